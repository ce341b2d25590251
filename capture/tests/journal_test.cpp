// The session journal, folder names, sealing and the media facts of a track.
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/recovery/media_info.hpp"
#include "capture/session/folder.hpp"
#include "capture/session/journal.hpp"
#include "capture_fixture.hpp"

namespace capture_test::journal_test {
namespace {

using namespace capture::session;
using contracts::ErrorCode;

// One entry of each kind the round trip covers, with values that are easy to lose: a line break in
// the label, a negative start, an empty optional and the largest int64, which a double can't hold
// exactly.
std::vector<JournalEntry> all_variants() {
  contracts::capture::Segment seg{3, "r02_000003.mka", 6'000'000'000, 8'000'000'000, 1234, std::string(64, 'f'), true};
  contracts::capture::SessionMarker marker;
  marker.id = "m1";
  marker.at_ns = 42;
  marker.kind = contracts::capture::MarkerKind::User;
  marker.label = "línea\nsegunda";
  contracts::capture::CaptureIncident incident{7, "2026-01-01T00:00:00Z", contracts::capture::IncidentKind::DiskLow,
                                               std::nullopt, "Poco disco", "Se detiene"};
  return {entry::Header{1, "s1", "2026-01-01T00:00:00Z"},
          entry::RunStarted{1, 0, "2026-01-01T00:00:01Z", 4242},
          entry::TrackStart{2, "t1", -5, "device-wallclock"},
          entry::Segment{2, "t1", seg},
          entry::Marker{marker},
          entry::Incident{incident},
          entry::Paused{10},
          entry::Resumed{20, 10},
          entry::Stopped{std::numeric_limits<std::int64_t>::max()}};
}

TEST(Journal, EveryVariantRoundTripsTagFirst) {
  test_support::TempDir tmp("lumivale-capture-journal");
  const auto entries = all_variants();
  for (const auto& e : entries) ASSERT_TRUE(append_journal(tmp.path(), e));
  std::ifstream in(tmp.path() / "journal.jsonl", std::ios::binary);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    EXPECT_EQ(line.rfind("{\"t\":\"", 0), 0u) << line;
    ++n;
  }
  // Nine entries, nine lines: the line break in the marker's label must be written escaped, or the
  // count would be 10 and both halves unreadable.
  EXPECT_EQ(n, 9);
  EXPECT_EQ(read_journal(tmp.path()), entries);
  EXPECT_EQ(journal_line(entry::Resumed{20, 10}), "{\"t\":\"resumed\",\"at_ns\":20,\"paused_from_ns\":10}\n");
}

TEST(Journal, HeaderOfANewSession) {
  test_support::TempDir tmp("lumivale-capture-journal-header");
  auto s = make_session(tmp.path(), RecordingState::Preflight);
  ASSERT_TRUE(write_header(tmp.path(), s));
  const auto got = read_journal(tmp.path());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::get<entry::Header>(got[0]), (entry::Header{1, s.id, s.started_at}));
}

// Appending must not create the session folder; reading the same missing folder gives an empty
// list instead of an error.
TEST(Journal, MissingFolderIsNotFoundAndCreatesNothing) {
  test_support::TempDir tmp("lumivale-capture-journal-missing");
  auto st = append_journal(tmp.path() / "no-existe", entry::Paused{1});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, ErrorCode::NotFound);
  EXPECT_FALSE(fs::exists(tmp.path() / "no-existe"));
  EXPECT_TRUE(read_journal(tmp.path() / "no-existe").empty());
}

// Damaged lines go one by one; the lines around them stay.
TEST(Journal, ReadSkipsDamagedLines) {
  test_support::TempDir tmp("lumivale-capture-journal-damaged");
  const std::string good_a = "{\"t\":\"paused\",\"at_ns\":5}";
  // Unknown keys and a tag that isn't first are accepted on reading, though the writer puts the
  // tag first.
  const std::string good_b = "{\"at_ns\":7,\"extra\":true,\"t\":\"stopped\"}";
  // Refused here: a missing field, a tag in another case or unknown, a run below 0 or above 32
  // bits (4294967296 is 2^32), a repeated key, text after the object, JSON that is not an object,
  // a number given as text, and byte 0xff, which is not valid UTF-8.
  const std::vector<std::string> bad = {
      "{\"t\":\"paused\"}",
      "{\"t\":\"Paused\",\"at_ns\":5}",
      "{\"t\":\"run_started\",\"run\":-1,\"at_ns\":0,\"wallclock\":\"x\",\"pid\":1}",
      "{\"t\":\"run_started\",\"run\":4294967296,\"at_ns\":0,\"wallclock\":\"x\",\"pid\":1}",
      "{\"t\":\"paused\",\"at_ns\":5,\"at_ns\":6}",
      "{\"t\":\"paused\",\"at_ns\":5} x",
      "[\"paused\"",
      "\"paused\"",
      "{\"t\":\"paused\",\"at_ns\":\"5\"}",
      "{\"t\":\"nuevo\",\"at_ns\":5}",
      "{\"t\":\"marker\",\"marker\":{\"label\":\"\xff\"}}",
  };
  // Windows line ends and blank lines must not cost the good line before them.
  std::string text = good_a + "\r\n\n   \n";
  for (const auto& b : bad) text += b + "\n";
  text += good_b + "\n{\"t\":\"paused\",\"at";  // cut by a crash
  write_file(tmp.path() / "journal.jsonl", text);
  const auto got = read_journal(tmp.path());
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(std::get<entry::Paused>(got[0]).at_ns, 5);
  EXPECT_EQ(std::get<entry::Stopped>(got[1]).at_ns, 7);
}

TEST(SessionFolder, DirName) {
  using namespace std::chrono;
  const auto at = sys_days{year{2025} / 3 / 4} + hours{5} + minutes{6} + seconds{7};
  struct Case {
    std::string title;
    std::string id;
    std::string want;
  };
  const std::string long_title(70, 'a');
  // Date and time come first, then the title, then the last 8 characters of the id, or all of a
  // shorter one. ":" and "/" become "-", an empty title becomes sin-titulo, and the title stops at
  // 60 characters: 70 letters leave 60.
  const std::vector<Case> cases = {
      {"Consulta: dolor/lumbar", "0190a1b2-c3d4-7e5f-8a9b-0c1d5e6f7a8b",
       "20250304-050607 Consulta- dolor-lumbar [5e6f7a8b]"},
      {"", "0190a1b2-c3d4-7e5f-8a9b-0c1d5e6f7a8b", "20250304-050607 sin-titulo [5e6f7a8b]"},
      {"x", "abc", "20250304-050607 x [abc]"},
      {long_title, "12345678", "20250304-050607 " + std::string(60, 'a') + " [12345678]"},
      // A space left at the cut is trimmed: never two spaces before "[".
      {std::string(59, 'b') + " c", "12345678", "20250304-050607 " + std::string(59, 'b') + " [12345678]"},
      {std::string(61, 'n') + "ñ", "12345678", "20250304-050607 " + std::string(60, 'n') + " [12345678]"},
      {"ñandú ñandú", "12345678", "20250304-050607 ñandú ñandú [12345678]"},
  };
  for (const auto& c : cases) EXPECT_EQ(session_dir_name(c.title, c.id, at), c.want) << c.title;
}

// An empty file is sealed like one with content, with size 0 and the digest of no bytes; a missing
// file is the error case.
TEST(SessionFolder, SealFile) {
  test_support::TempDir tmp("lumivale-capture-seal");
  write_file(tmp.path() / "vacio.mkv", "");
  auto empty = seal_file(tmp.path() / "vacio.mkv");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size_bytes, 0);
  EXPECT_EQ(empty->sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  write_file(tmp.path() / "abc.mkv", "abc");
  auto abc = seal_file(tmp.path() / "abc.mkv");
  ASSERT_TRUE(abc);
  EXPECT_EQ(abc->size_bytes, 3);
  EXPECT_EQ(abc->sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  auto missing = seal_file(tmp.path() / "no.mkv");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
}

TEST(SessionFolder, ReadableSecondsFromPackets) {
  struct Case {
    const char* csv;
    std::optional<double> want;
  };
  // The answer is the largest start plus duration, not the last line's: 1.5 + 0.5 = 2.0 beats 0.2
  // + 0.1 in the third row. A line whose start isn't a number is skipped, and a result that is not
  // above 0 gives no value, as with -5 + 1.
  const Case cases[] = {
      {"", std::nullopt},
      {"0.000000,0.021333\n0.021333,0.021333\n", 0.042666},
      {"1.5,0.5\r\n0.2,0.1\n", 2.0},
      {"N/A,0.5\nabc\n", std::nullopt},
      {"0.000000\n", std::nullopt},       // one packet, but nothing above 0
      {"2.0,N/A\n", 2.0},                 // duration that does not read counts as 0
      {" 3.0 , 1.0 \n", 4.0},
      {"-5,1\n", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = readable_seconds_from_packets(c.csv);
    // Stops the test on a mismatch, so both optionals hold a value when they are compared below.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.csv;
    if (got) {
      EXPECT_NEAR(*got, *c.want, 1e-9) << c.csv;
    }
  }
}

TEST(MediaInfo, AppliesProbeFields) {
  // Width 10 and 1 fps stand out from the probed values, which shows whether a field was kept or
  // overwritten.
  auto base = make_track("s", TrackKind::Camera);
  base.width = 10;
  base.fps = 1.0f;
  struct Case {
    const char* json;
    std::function<void(const Track&)> check;
  };
  // Bad values leave the track as it was: width -1 and the rate 30/0, which has no quotient, keep
  // 10 and 1.0. Types are strict: sample_rate is read from text, as ffprobe writes it, and height
  // from a number, so "720" and 48000 are passed over. 300 channels is refused as well.
  const std::vector<Case> cases = {
      {R"({"streams":[{"codec_name":"h264","codec_type":"video","width":1280,"height":720,"r_frame_rate":"30000/1001"}]})",
       [](const Track& t) {
         EXPECT_EQ(t.codec, "h264");
         EXPECT_EQ(t.width, 1280u);
         EXPECT_EQ(t.height, 720u);
         EXPECT_NEAR(*t.fps, 29.97f, 0.001f);
       }},
      {R"({"streams":[{"codec_type":"video","width":-1,"height":"720","r_frame_rate":"30/0"}]})",
       [](const Track& t) {
         EXPECT_EQ(t.codec, "h264");  // from make_track, kept
         EXPECT_EQ(t.width, 10u);
         EXPECT_FALSE(t.height);
         EXPECT_EQ(t.fps, 1.0f);
       }},
      {R"({"streams":[{"codec_name":"pcm_s24le","codec_type":"audio","sample_rate":"48000","channels":2}]})",
       [](const Track& t) {
         EXPECT_EQ(t.codec, "pcm_s24le");
         EXPECT_EQ(t.sample_rate, 48000u);
         EXPECT_EQ(t.channels, 2u);
       }},
      {R"({"streams":[{"sample_rate":48000,"channels":300}]})",
       [](const Track& t) {
         EXPECT_FALSE(t.channels);
         EXPECT_FALSE(t.sample_rate);
       }},
      {R"({"streams":[]})", [](const Track& t) { EXPECT_EQ(t.width, 10u); }},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, since apply_media_info changes the track in place.
    Track t = base;
    capture::recovery::apply_media_info(t, nlohmann::json::parse(c.json));
    c.check(t);
  }
}

}  // namespace
}  // namespace capture_test::journal_test
