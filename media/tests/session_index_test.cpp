/*
 * Checks how a recorded session becomes input for FFmpeg: the concat list of a track's files, the
 * checked path of each file, the resample filter that makes up for clock drift, and the
 * directories for derived files. The pure operations run on an index assembled in memory from
 * tracks and, for the filter, drift fits. The loading tests go the longer way: they store a
 * session in the database, write sync.json into its folder, and read both back through
 * SessionIndex::load. Generated texts are compared whole, so a change of one character fails a
 * test.
 */
#include <clocale>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "contracts/json/dialect.hpp"
#include "core/projects/projects.hpp"
#include "core/store/db.hpp"
#include "media/session/index.hpp"
#include "media/session/text.hpp"
#include "media/tests/media_fixture.hpp"

namespace session_index_test {

using namespace media_test;
using media::session::ConcatSpec;
using media::session::SessionIndex;
using media::sync::TrackSync;
using contracts::capture::TimeRange;
using contracts::ErrorCode;

// An index built by hand: the pure operations need no database.
SessionIndex index_of(std::vector<Track> tracks, std::optional<media::sync::SessionSync> sync = {}) {
  SessionIndex idx;
  // The session root and session_dir hold the same path, so expected paths start with /datos/ses
  // whichever of the two an operation reads.
  idx.session = session("s1", "/datos/ses", std::move(tracks));
  idx.session_dir = "/datos/ses";
  idx.sync = std::move(sync);
  return idx;
}

// A file's duration runs to the start of the next chosen file; the last one gets its own length.
// With files at 0..2 s and 3..5 s the first is written as 3.000000, so the second still begins at
// 3 s in the joined stream. A duration that is zero or negative is left out.
TEST(ConcatSpec, Goldens) {
  struct Case {
    const char* name;
    std::vector<Segment> segments;
    // None selects the whole track. A range is half open: its end is excluded, as is the end of
    // each segment.
    std::optional<TimeRange> range;
    std::string text;
    // The span of the chosen files, not of the requested range: asking for 1..2 s of a file
    // covering 0..2 s yields 0 and 2 s, so a caller has to seek inside the result.
    std::int64_t start, end;
  };
  // In the zero-length case the first file lasts 2 s - 1 s = 1 s although its own length is zero,
  // the next two start together and so differ by 0, and the last ends before it starts. In the
  // quote case the name closes the quoted string, adds an escaped quote and reopens it. Its length
  // of 1 ns prints as 0.000000 but is still written, because the nanosecond value is above zero.
  const std::vector<Case> cases = {
      {"contiguous",
       {segment(0, "a.mkv", 0, 2 * kSec), segment(1, "b.mkv", 2 * kSec, 4 * kSec)},
       std::nullopt,
       "ffconcat version 1.0\nfile '/datos/ses/cam/a.mkv'\nduration 2.000000\nfile '/datos/ses/cam/b.mkv'\nduration 2.000000\n",
       0, 4 * kSec},
      {"gap belongs to the earlier file",
       {segment(0, "a.mkv", 0, 2 * kSec), segment(1, "b.mkv", 3 * kSec, 5 * kSec)},
       std::nullopt,
       "ffconcat version 1.0\nfile '/datos/ses/cam/a.mkv'\nduration 3.000000\nfile '/datos/ses/cam/b.mkv'\nduration 2.000000\n",
       0, 5 * kSec},
      {"overlap shortens",
       {segment(0, "a.mkv", 0, 2 * kSec), segment(1, "b.mkv", 1500000000, 4 * kSec)},
       std::nullopt,
       "ffconcat version 1.0\nfile '/datos/ses/cam/a.mkv'\nduration 1.500000\nfile '/datos/ses/cam/b.mkv'\nduration 2.500000\n",
       0, 4 * kSec},
      {"zero length and equal start get no duration",
       {segment(0, "a.mkv", kSec, kSec), segment(1, "b.mkv", 2 * kSec, 3 * kSec), segment(2, "c.mkv", 2 * kSec, kSec)},
       std::nullopt,
       "ffconcat version 1.0\nfile '/datos/ses/cam/a.mkv'\nduration 1.000000\nfile '/datos/ses/cam/b.mkv'\n"
       "file '/datos/ses/cam/c.mkv'\n",
       kSec, kSec},
      {"quote",
       {segment(0, "it's.mkv", 0, 1)},
       std::nullopt,
       "ffconcat version 1.0\nfile '/datos/ses/cam/it'\\''s.mkv'\nduration 0.000000\n",
       0, 1},
      {"touching range takes only the later segment",
       {segment(0, "a.mkv", 0, 2 * kSec), segment(1, "b.mkv", 2 * kSec, 4 * kSec)},
       TimeRange{2 * kSec, 2 * kSec + 1},
       "ffconcat version 1.0\nfile '/datos/ses/cam/b.mkv'\nduration 2.000000\n",
       2 * kSec, 4 * kSec},
      {"range ending where a segment starts",
       {segment(0, "a.mkv", 0, 2 * kSec), segment(1, "b.mkv", 2 * kSec, 4 * kSec)},
       TimeRange{kSec, 2 * kSec},
       "ffconcat version 1.0\nfile '/datos/ses/cam/a.mkv'\nduration 2.000000\n",
       0, 2 * kSec},
  };
  for (const auto& c : cases) {
    auto idx = index_of({track("cam", TrackKind::Camera, "cam", c.segments)});
    auto spec = idx.concat_spec(idx.session.tracks[0], c.range);
    // ASSERT leaves the test here on failure, before spec is dereferenced below.
    ASSERT_TRUE(spec) << c.name << ": " << spec.error().log_text();
    EXPECT_EQ(spec->text, c.text) << c.name;
    EXPECT_EQ(spec->start_ns, c.start) << c.name;
    EXPECT_EQ(spec->end_ns, c.end) << c.name;
  }
}

// A gap counts towards the earlier file's duration in the list, yet it does not make that file
// match a range. Selection looks at the segments' own bounds.
TEST(ConcatSpec, NoMaterial) {
  auto idx = index_of({track("cam", TrackKind::Camera, "cam", {segment(0, "a.mkv", 0, 2 * kSec), segment(1, "b.mkv", 4 * kSec, 6 * kSec)}),
                       track("mic", TrackKind::Microphone, "mic", {})});
  // With material at 0..2 s and 4..6 s, the first range fills the gap exactly and touches both
  // neighbours, the second lies inside it, and the third starts at the excluded end of the last
  // segment.
  for (const auto& r : {std::optional<TimeRange>(TimeRange{2 * kSec, 4 * kSec}),
                        std::optional<TimeRange>(TimeRange{3 * kSec, 3 * kSec + 1}),
                        std::optional<TimeRange>(TimeRange{6 * kSec, 6 * kSec + 1})}) {
    auto spec = idx.concat_spec(idx.session.tracks[0], r);
    ASSERT_FALSE(spec);
    EXPECT_EQ(spec.error(), media::session::no_material());
  }
  // A track without segments gives the same error even when no range is asked for.
  auto empty = idx.concat_spec(idx.session.tracks[1]);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "No hay material grabado en ese tramo de la pista.");
  EXPECT_EQ(empty.error().code, ErrorCode::NotFound);
}

// A path is the session directory, the track directory and the file name joined as written: "."
// components are accepted and kept, not normalised away. Any ".." is refused, even "../x.mkv"
// under "cam", which would still land inside the session.
TEST(SegmentPath, Refusals) {
  struct Case {
    std::string dir, file;
    std::optional<std::string> path;  // none: refused
  };
  // Absolute parts are refused because joining one would discard the session directory in front of
  // it. Control characters are refused too; a line break in a name could otherwise add a directive
  // to the concat list. The row with a NUL byte passes the length 7, since a string built from the
  // bare literal would stop after "x".
  const std::vector<Case> cases = {
      {"cam", "seg_000000.mkv", "/datos/ses/cam/seg_000000.mkv"},
      {"cam", "a/./b.mkv", "/datos/ses/cam/a/./b.mkv"},
      {"./cam", "x.mkv", "/datos/ses/./cam/x.mkv"},
      {"cam", "../x.mkv", std::nullopt},
      {"cam/../..", "x.mkv", std::nullopt},
      {"/abs", "x.mkv", std::nullopt},
      {"cam", "/etc/passwd", std::nullopt},
      {"cam", "a\nduration 100.mkv", std::nullopt},
      {"ca\rm", "x.mkv", std::nullopt},
      {"cam", std::string("x\0y.mkv", 7), std::nullopt},
      {"cam", "x\x7F.mkv", std::nullopt},
      {"cam", "x\x1F.mkv", std::nullopt},
  };
  for (const auto& c : cases) {
    // The track needs no segments, as segment_path takes the file name as an argument.
    auto idx = index_of({track("cam", TrackKind::Camera, c.dir, {})});
    auto p = idx.segment_path(idx.session.tracks[0], c.file);
    if (c.path) {
      ASSERT_TRUE(p) << c.dir << " " << c.file;
      EXPECT_EQ(p->string(), *c.path);
    } else {
      ASSERT_FALSE(p) << c.dir << " " << c.file;
      EXPECT_EQ(p.error().code, ErrorCode::Integrity);
      EXPECT_EQ(p.error().message, "El manifiesto de la sesión contiene una ruta no válida.");
      EXPECT_TRUE(p.error().detail.has_value());
    }
  }
  // concat_spec passes on the refusal of segment_path, so one bad name fails the whole list. The
  // detail holds the path relative to the session.
  auto idx = index_of({track("cam", TrackKind::Camera, "cam", {segment(0, "../../fuera.mkv", 0, kSec)})});
  EXPECT_EQ(idx.concat_spec(idx.session.tracks[0]).error().detail, "cam/../../fuera.mkv");
}

// Compensation needs a reliable, finite fit for this track, at most 20000 ppm in size, and at
// least 20 ms of drift accumulated over the span. Otherwise the plain filter is returned.
TEST(ResampleFilter, Cases) {
  struct Case {
    // A list, so that a case can repeat a track id or name another track.
    std::vector<TrackSync> fits;
    std::optional<std::uint32_t> rate;
    std::string want;
  };
  const std::string plain = "aresample=16000:async=1:first_pts=0";
  // The defaults describe a reliable fit for "mic", the track used in the loop below. Passing
  // "cam" therefore leaves that track without a fit.
  auto fit = [](double ppm, double span, bool reliable = true, std::string id = "mic") {
    return TrackSync{std::move(id), reliable, 10, span, ppm};
  };
  // Accumulated drift in ms is ppm times seconds over 1000: 40 ppm over 500 s gives 20 ms and
  // passes, 19.99 ppm over 1000 s gives 19.99 ms and does not. 20001 ppm over 1 s reaches 20 ms
  // but exceeds the ppm limit. The sign of the drift does not change the filter, and a missing
  // sample rate gives the same text as 48000.
  const std::vector<Case> cases = {
      {{fit(50, 600)}, 48000, "aresample=16000:async=10:min_comp=0.001:first_pts=0:flags=res"},
      {{fit(100, 600)}, 48000, "aresample=16000:async=20:min_comp=0.001:first_pts=0:flags=res"},
      {{fit(-100, 600)}, 48000, "aresample=16000:async=20:min_comp=0.001:first_pts=0:flags=res"},
      {{fit(20000, 1)}, 48000, "aresample=16000:async=3840:min_comp=0.001:first_pts=0:flags=res"},
      {{fit(20001, 1)}, 48000, plain},
      {{fit(19.99, 1000)}, 48000, plain},
      {{fit(20, 1000)}, 48000, "aresample=16000:async=10:min_comp=0.001:first_pts=0:flags=res"},
      {{fit(40, 500)}, 48000, "aresample=16000:async=10:min_comp=0.001:first_pts=0:flags=res"},
      {{fit(100, 600, false)}, 48000, plain},
      {{fit(100, 600, true, "cam")}, 48000, plain},
      {{fit(std::numeric_limits<double>::infinity(), 600)}, 48000, plain},
      {{fit(10, 1, true), fit(100, 600)}, 48000, plain},  // only the first entry of the id counts
      {{fit(100, 600)}, std::nullopt, "aresample=16000:async=20:min_comp=0.001:first_pts=0:flags=res"},
      {{fit(100, 600)}, 4000, "aresample=16000:async=4:min_comp=0.001:first_pts=0:flags=res"},
      {{fit(25, 1000)}, 8000, "aresample=16000:async=2:min_comp=0.001:first_pts=0:flags=res"},
  };
  for (const auto& c : cases) {
    auto idx = index_of({track("mic", TrackKind::Microphone, "mic", {}, c.rate)}, media::sync::SessionSync{1, c.fits});
    EXPECT_EQ(idx.audio_resample_filter(idx.session.tracks[0], 16000), c.want) << c.fits[0].drift_ppm;
  }
  // Without sync data the plain filter is used, and the rate asked for by the caller appears in
  // it.
  auto no_sync = index_of({track("mic", TrackKind::Microphone, "mic", {}, 48000)});
  EXPECT_EQ(no_sync.audio_resample_filter(no_sync.session.tracks[0], 48000), "aresample=48000:async=1:first_pts=0");
  // The written order of the threshold lands just below 20 ms for a round boundary.
  EXPECT_LT(20.0 * 1e-6 * 1000.0 * 1000.0, 20.0);
  // The helper has to return exactly 20.0. A result just below it, like the product above, would
  // put the case of 20 ppm over 1000 s under the limit.
  EXPECT_EQ(media::session::accumulated_drift_ms(20, 1000), 20.0);
}

TEST(SessionIndexPure, EndAndPrimaryAudio) {
  // Clicks do not extend the session: their segment ends at 9 s, but the result is 0 because the
  // camera track has no segments. With no audio track, primary_audio returns a null pointer.
  auto clicks_only = index_of({track("k", TrackKind::Clicks, "clics", {segment(0, "c.jsonl", 0, 9 * kSec)}),
                               track("cam", TrackKind::Camera, "cam", {})});
  EXPECT_EQ(clicks_only.end_ns(), 0);
  EXPECT_EQ(clicks_only.primary_audio(), nullptr);
  // The first microphone is passed over because it has no segments. The second one wins over the
  // system audio listed before it, so kind comes before list order. The end is the largest of 3 s,
  // 5 s and 1 s.
  auto idx = index_of({track("mic", TrackKind::Microphone, "mic", {}),
                       track("sys", TrackKind::SystemAudio, "sys", {segment(0, "a", 0, 3 * kSec)}),
                       track("cam", TrackKind::Camera, "cam", {segment(0, "a", 0, 9 * kSec), segment(1, "b", kSec, 5 * kSec)}),
                       track("mic2", TrackKind::Microphone, "mic2", {segment(0, "a", 0, kSec)})});
  EXPECT_EQ(idx.end_ns(), 5 * kSec);  // the last listed segment, not the latest ending one
  ASSERT_NE(idx.primary_audio(), nullptr);
  EXPECT_EQ(idx.primary_audio()->id, "mic2");
  EXPECT_EQ(idx.track("sys").value()->id, "sys");
  // Track ids are matched with case, so "SYS" is not found.
  EXPECT_EQ(idx.track("SYS").error().message, "No se ha encontrado: pista de la sesión");
}

TEST(Numbers, UnchangedUnderASpanishLocale) {
  const char* old = std::setlocale(LC_ALL, nullptr);
  // Copied at once, because a later setlocale call may overwrite the string it returned earlier.
  const std::string saved = old ? old : "C";
  // A failed call leaves the locale unchanged, so skipping here needs no restore. The Spanish
  // locale writes decimals with a comma, which would break the numbers in the list.
  if (!std::setlocale(LC_ALL, "es_ES.UTF-8")) GTEST_SKIP() << "es_ES.UTF-8 is not installed";
  EXPECT_EQ(media::session::seconds6(2500000000), "2.500000");
  auto idx = index_of({track("cam", TrackKind::Camera, "cam", {segment(0, "a.mkv", 0, 2 * kSec)})});
  EXPECT_EQ(idx.concat_spec(idx.session.tracks[0])->text, "ffconcat version 1.0\nfile '/datos/ses/cam/a.mkv'\nduration 2.000000\n");
  // The locale belongs to the whole process and would otherwise carry over into later tests. The
  // comparisons above use EXPECT, so a mismatch does not skip this line.
  std::setlocale(LC_ALL, saved.c_str());
}

class SessionIndexLoad : public ContextTest {
 protected:
  contracts::Status put(const RecordingSession& s) { return ctx().store->put(s); }
  // Runs raw SQL to reach states the test sets up directly. A failed ASSERT returns from this
  // helper only; the calling test goes on.
  void exec(const std::string& sql) {
    auto lease = ctx().db->acquire();
    ASSERT_TRUE(lease);
    ASSERT_TRUE((*lease)->exec_script(sql));
  }
};

// Follows one session through three states: without a project its files go to the cache, with a
// live project to the project's folder, and after the project is marked deleted back to the cache.
TEST_F(SessionIndexLoad, LayoutsAndSync) {
  const fs::path ses = root() / "ses";
  auto s = session("s1", ses, {track("mic", TrackKind::Microphone, "mic", {segment(0, "a", 0, kSec)})});
  ASSERT_TRUE(put(s));
  // A sync.json that cannot be parsed does not fail the load; the index just has no sync data.
  write_file(ses / "sync.json", "not json");
  auto idx = SessionIndex::load(ctx(), "s1");
  ASSERT_TRUE(idx) << idx.error().log_text();
  EXPECT_EQ(idx->session_dir, ses);
  EXPECT_EQ(idx->proxies_dir, ctx().paths->cache_dir / "sesiones" / "s1" / "proxies");
  EXPECT_EQ(idx->derived_dir, ctx().paths->cache_dir / "sesiones" / "s1" / "derivados");
  EXPECT_EQ(idx->exports_dir, ctx().paths->exports_dir);
  EXPECT_FALSE(idx->sync);
  // Loading only computes the paths. The directories appear when ensure_dirs is called further
  // down.
  EXPECT_FALSE(fs::exists(idx->proxies_dir));

  write_file(ses / "sync.json", R"({"tracks":[{"track_id":"mic","reliable":true,"span_s":600,"drift_ppm":50}]})");
  auto project = core::projects::create(*ctx().db, *ctx().paths, "Proyecto", "", std::nullopt, std::nullopt);
  ASSERT_TRUE(project) << project.error().log_text();
  const fs::path proy = project->root_dir;
  s.project_id = project->id;
  // Storing the same id again replaces the session's data, so the next load sees its project.
  ASSERT_TRUE(put(s));
  idx = SessionIndex::load(ctx(), "s1");
  ASSERT_TRUE(idx) << idx.error().log_text();
  EXPECT_EQ(idx->proxies_dir, proy / "proxies" / "s1");
  EXPECT_EQ(idx->derived_dir, proy / "derivados" / "s1");
  EXPECT_EQ(idx->exports_dir, proy / "exportaciones");
  ASSERT_TRUE(idx->sync);
  EXPECT_EQ(idx->sync->tracks.at(0).drift_ppm, 50.0);
  ASSERT_TRUE(idx->ensure_dirs());
  EXPECT_TRUE(fs::is_directory(idx->proxies_dir));
  EXPECT_TRUE(fs::is_directory(idx->derived_dir));

  // The project row stays and only gets a deletion time, so load has to look at that column and
  // not just at whether the row exists.
  exec("UPDATE projects SET deleted_at = '2026-02-01T00:00:00Z' WHERE id = '" + project->id + "'");
  idx = SessionIndex::load(ctx(), "s1");
  ASSERT_TRUE(idx);
  EXPECT_EQ(idx->proxies_dir, ctx().paths->cache_dir / "sesiones" / "s1" / "proxies");
  EXPECT_EQ(idx->exports_dir, ctx().paths->exports_dir);

  auto missing = SessionIndex::load(ctx(), "nadie");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No se ha encontrado: session");
}

// The session id becomes a directory name below the cache or project, so a separator or ".." in it
// would lead elsewhere. Track ids obey the same rule, and the session root must be absolute.
TEST_F(SessionIndexLoad, RefusesIdsThatAreNotOnePathComponent) {
  struct Case {
    std::string session_id, track_id, root;
    std::string detail;
  };
  const std::string abs = (root() / "ses").string();
  // Each row uses its own session id, so no row replaces another in the store. The last column is
  // the refused value, which the error returns unchanged as its detail.
  const std::vector<Case> cases = {
      {"..", "mic", abs, ".."},
      {"a/b", "mic", abs, "a/b"},
      {"ok", "", abs, ""},
      {"ok2", ".", abs, "."},
      {"ok3", "../x", abs, "../x"},
      {"ok4", "m\nic", abs, "m\nic"},
      {"ok5", "mic", "relativa/ses", "relativa/ses"},
  };
  for (const auto& c : cases) {
    auto s = session(c.session_id, c.root, {track(c.track_id, TrackKind::Microphone, "mic", {})});
    s.root_dir = c.root;
    // Storing succeeds for every row, so the refusal comes from load.
    ASSERT_TRUE(put(s));
    auto idx = SessionIndex::load(ctx(), c.session_id);
    ASSERT_FALSE(idx) << c.session_id << " " << c.track_id;
    EXPECT_EQ(idx.error().code, ErrorCode::Integrity);
    EXPECT_EQ(idx.error().message, "El manifiesto de la sesión contiene una ruta no válida.");
    EXPECT_EQ(idx.error().detail, c.detail);
  }
}

}  // namespace session_index_test
