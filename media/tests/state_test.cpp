/*
 * Covers the record of files derived from a session: its JSON form, the database columns that hold
 * it, and the decision whether it still describes the session. A record is stored with a
 * fingerprint of the tracks; media::derive::current returns it only while that fingerprint matches
 * and the video files it names exist. The other tests fix the names of temporary files and the
 * rename that puts a finished file in its final place.
 */
#include <gtest/gtest.h>

#include "contracts/json/dialect.hpp"
#include "contracts/media_records.hpp"
#include "media/state/state.hpp"
#include "media/tests/media_fixture.hpp"

namespace state_test {

using namespace media_test;
using media::derive::Derivatives;
using media::state::StateColumn;

// Preview and its track id stay unset, so the written text shows them as null. The database test
// starts from the same record but replaces the video paths and fingerprint with ones that can
// match.
Derivatives sample() {
  Derivatives d;
  d.session_id = "s1";
  d.built_at = "2026-01-01T00:00:00Z";
  d.duration_ns = 24 * kSec;
  d.preview_has_video = true;
  d.tracks.push_back({"scr", TrackKind::Screen, "/p/pista-scr.mp4", 960, 540});
  d.waveforms.push_back({"mic", "/p/onda-mic.json", 40});
  d.thumbs.push_back({"cam", "/p/miniaturas-cam", 5000, 5});
  d.fingerprint = "cam:1:2";
  return d;
}

TEST(DerivativesText, WriterAndReader) {
  // The text is compared whole, which pins the order of the keys, the upper-case kind and the
  // writing of unset values as null instead of leaving the key out.
  EXPECT_EQ(contracts::json::to_text(sample()),
            R"({"session_id":"s1","built_at":"2026-01-01T00:00:00Z","duration_ns":24000000000,"preview":null,)"
            R"("preview_has_video":true,"preview_track_id":null,"tracks":[{"track_id":"scr","kind":"SCREEN",)"
            R"("path":"/p/pista-scr.mp4","width":960,"height":540}],"waveforms":[{"track_id":"mic",)"
            R"("path":"/p/onda-mic.json","bucket_ms":40}],"thumbs":[{"track_id":"cam","dir":"/p/miniaturas-cam",)"
            R"("interval_ms":5000,"count":5}],"fingerprint":"cam:1:2"})");
  // Leaves out thumbs, which each case adds or omits, and the two optional preview keys, whose
  // absence is accepted.
  const std::string base = R"("session_id":"s","built_at":"t","duration_ns":0,"preview_has_video":false,"tracks":[],"waveforms":[],"fingerprint":"")";
  struct Case {
    std::string text;
    bool reads;
  };
  // Unknown keys are ignored, but a required key must be there and none may appear twice. The
  // positional form needs all ten values in field order, so nine are refused. A count must be a
  // whole number that is not negative.
  const std::vector<Case> cases = {
      {"{" + base + R"(,"thumbs":[],"extra":{"a":1}})", true},
      {"{" + base + R"(,"thumbs":[],"preview":"/p/previa.mp4","preview_track_id":null})", true},
      {"{" + base + "}", false},                                          // no thumbs
      {"{" + base + R"(,"thumbs":[],"thumbs":[]})", false},              // repeated key
      {"{" + base + R"(,"thumbs":[]} x)", false},                        // trailing text
      {R"(["s","t",0,null,false,null,[],[],[],""])", true},              // positional
      {R"(["s","t",0,null,false,null,[],[],[]])", false},
      {"{" + base + R"(,"thumbs":[{"track_id":"c","dir":"d","interval_ms":5000,"count":-1}]})", false},
      {"{" + base + R"(,"thumbs":[{"track_id":"c","dir":"d","interval_ms":5000,"count":1.5}]})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(contracts::json::from_text<Derivatives>(c.text).has_value(), c.reads) << c.text;
}

// The temporary name is a dot, the full file name, ".parcial" and the last extension again, so a
// tool that picks its format by extension still sees the right one. It stays in the same
// directory, which lets a plain rename finish the job.
TEST(TmpOf, Names) {
  using media::derive::tmp_of;
  // Only the last extension is repeated: "a.tar.gz" ends in ".gz". A name without one, or with
  // just a leading dot, gets ".tmp". An empty name, ".." and a name that is not valid UTF-8 are
  // replaced by "salida".
  const std::pair<const char*, const char*> cases[] = {
      {"/p/previa.mp4", "/p/.previa.mp4.parcial.mp4"},
      {"/p/analisis-mic.wav", "/p/.analisis-mic.wav.parcial.wav"},
      {"/p/x", "/p/.x.parcial.tmp"},
      {"/p/a.", "/p/.a..parcial."},
      {"/p/.bashrc", "/p/..bashrc.parcial.tmp"},
      {"/p/..", "/p/.salida.parcial.tmp"},
      {"/p/", "/p/.salida.parcial.tmp"},
      {"/p/\xff.mp4", "/p/.salida.parcial.tmp"},
      {"/p/a.tar.gz", "/p/.a.tar.gz.parcial.gz"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(tmp_of(in).string(), want) << in;
}

// Each track gives its id, its number of segments and a time in nanoseconds, here 2 s for segments
// covering 0..2 s. Tracks without segments still appear with zeros, so adding an empty track
// changes the text.
TEST(Fingerprint, Texts) {
  auto s = session("s1", "/x", {track("A", TrackKind::Camera, "a", {segment(0, "0", 0, kSec), segment(1, "1", kSec, 2 * kSec)}),
                                track("B", TrackKind::Clicks, "b", {})});
  EXPECT_EQ(media::derive::fingerprint(s), "A:2:2000000000|B:0:0");
  EXPECT_EQ(media::derive::fingerprint(session("s", "/x", {})), "");
}

class StateDb : public ContextTest {};

TEST_F(StateDb, ColumnsAndCurrent) {
  using media::state::get;
  using media::state::set;
  // The outer result tells whether the read worked, the inner optional whether there is a record.
  // A session with no stored state is empty, not an error.
  EXPECT_FALSE(*get<Derivatives>(ctx(), "s1", StateColumn::Derivatives));
  contracts::media::IngestReport report;
  report.session_id = "s1";
  report.passed = true;
  // Setting one column creates the state entry for the session; the other column stays NULL.
  ASSERT_TRUE(set(ctx(), "s1", StateColumn::Ingest, report));
  EXPECT_FALSE(*get<Derivatives>(ctx(), "s1", StateColumn::Derivatives));  // NULL column
  EXPECT_EQ(get<contracts::media::IngestReport>(ctx(), "s1", StateColumn::Ingest)->value(), report);
  // Text that is not a valid record reads as empty, so damaged state looks like missing state. The
  // ingest column is not affected.
  ASSERT_TRUE(media::state::set_text(ctx(), "s1", StateColumn::Derivatives, "{not a record"));
  EXPECT_FALSE(*get<Derivatives>(ctx(), "s1", StateColumn::Derivatives));
  EXPECT_TRUE(get<contracts::media::IngestReport>(ctx(), "s1", StateColumn::Ingest)->has_value());

  // current: files and fingerprint decide.
  const fs::path proxies = root() / "proxies";
  auto s = session("s1", root() / "ses", {track("cam", TrackKind::Camera, "cam", {segment(0, "0", 0, 2 * kSec)}),
                                          track("scr", TrackKind::Screen, "scr", {segment(0, "0", 0, 2 * kSec)})});
  Derivatives d = sample();
  // The sample paths are moved below the test's own directory, where the files can be created and
  // removed.
  d.preview = (proxies / "previa.mp4").string();
  d.tracks[0].path = (proxies / "pista-scr.mp4").string();
  d.fingerprint = media::derive::fingerprint(s);
  ASSERT_TRUE(set(ctx(), "s1", StateColumn::Derivatives, d));
  EXPECT_FALSE(*media::derive::current(ctx(), s));  // files missing
  write_file(proxies / "previa.mp4", "v");
  write_file(proxies / "pista-scr.mp4", "v");
  EXPECT_EQ(media::derive::current(ctx(), s)->value(), d);  // no waveform file needed
  // A further segment turns the screen track's part from one segment and 2 s into two and 4 s. The
  // stored fingerprint no longer matches, although all the files are still there.
  auto longer = s;
  longer.tracks[1].segments.push_back(segment(1, "1", 2 * kSec, 4 * kSec));
  EXPECT_FALSE(*media::derive::current(ctx(), longer));
  fs::remove(proxies / "pista-scr.mp4");
  // A directory with the expected name does not count as the file.
  fs::create_directory(proxies / "pista-scr.mp4");
  EXPECT_FALSE(*media::derive::current(ctx(), s));
  fs::remove(proxies / "pista-scr.mp4");
  // The file is put back so that the empty result after clearing cannot come from a missing file.
  write_file(proxies / "pista-scr.mp4", "v");

  // Clears the derivatives column alone: the ingest report is still readable afterwards. Clearing
  // an unknown session succeeds as well.
  ASSERT_TRUE(media::state::clear_derivatives(ctx(), "s1"));
  EXPECT_FALSE(*media::derive::current(ctx(), s));
  EXPECT_TRUE(get<contracts::media::IngestReport>(ctx(), "s1", StateColumn::Ingest)->has_value());
  ASSERT_TRUE(media::state::clear_derivatives(ctx(), "nadie"));
}

// The rename replaces an existing final file. It also uses up the temporary one, so the second
// call has no source, reports NotFound and leaves the final content as it was.
TEST(Commit, RenameAndFailures) {
  test_support::TempDir dir{"media-commit"};
  write_file(dir.path() / "final", "old");
  write_file(dir.path() / ".t", "new");
  ASSERT_TRUE(media::derive::commit(dir.path() / ".t", dir.path() / "final"));
  EXPECT_EQ(read_file(dir.path() / "final"), "new");
  auto missing = media::derive::commit(dir.path() / ".t", dir.path() / "final");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, contracts::ErrorCode::NotFound);
  EXPECT_EQ(read_file(dir.path() / "final"), "new");
}

}  // namespace state_test
