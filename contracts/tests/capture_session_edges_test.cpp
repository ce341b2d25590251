// Edge cases of the track and session records on top of the session round trips: the pretty form,
// absent and null optional numbers, keys matched with their case, integer fields given other
// numbers, and a broken element failing the whole document.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contracts/capture_records.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/tests/json_checks.hpp"

namespace capture_session_edges_test {

using namespace contracts::capture;
using contracts::json::from_text;
using contracts::json::pretty_text;
using contracts::json::to_text;
using contracts::json::to_value;
using contracts::json::write_value;
using json_checks::text_error;

namespace {

// One complete track in the writer's own key order and without spaces, so that written text can be
// compared with it byte for byte. The cases below cut and swap pieces of it by exact text, so a
// change of order or spacing here breaks their search patterns.
const std::string kMic =
    R"({"id":"t2","session_id":"s1","kind":"MICROPHONE","backend":"SYNTHETIC","device_id":"synthetic:mic",)"
    R"("device_label":"Micro","dir":"microfono","codec":"pcm_s24le","container":"matroska","width":null,)"
    R"("height":null,"fps":null,"sample_rate":48000,"channels":null,"offset_ns":0,)"
    R"("clock_source":"ffmpeg-realtime","health":"OK","segments":[],"frames_captured":0,"frames_dropped":0,)"
    R"("synthetic":true})";

// The tracks go bare between the brackets: the caller puts commas between them, and an empty
// string gives an empty list. The head stands first and carries no comma at its end, because the
// piece after it opens with one.
std::string session_with(const std::string& tracks, const std::string& head = R"("schema_version":1)") {
  return "{" + head +
         R"(,"id":"s1","project_id":null,"title":"T","state":"READY","root_dir":"/r","started_at":"2026-01-01T00:00:00Z",)"
         R"("ended_at":null,"duration_ns":0,"segment_ms":2000,"tracks":[)" +
         tracks + R"(],"markers":[],"incidents":[],"pauses":[],"recovered":false,"app_version":"1","platform":"linux"})";
}

// Swaps the first match and no later one. A pattern that is not found fails the test at once;
// otherwise an edit that changed nothing could pass as a case that reads. The check is EXPECT
// because ASSERT cannot be used in a function that returns a value.
std::string with(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

}  // namespace

TEST(TrackRecord, OptionalNumbersAreAlwaysWritten) {
  auto track = from_text<Track>(kMic);
  ASSERT_TRUE(track) << track.error().text();
  EXPECT_FALSE(track->width);
  EXPECT_FALSE(track->fps);
  EXPECT_EQ(track->sample_rate, 48000u);
  EXPECT_EQ(to_text(*track), kMic);
  // Absent optional numbers read as none and are written back as null.
  auto absent = from_text<Track>(with(with(kMic, R"("width":null,"height":null,)", ""), R"("channels":null,)", ""));
  ASSERT_TRUE(absent) << absent.error().text();
  EXPECT_EQ(to_text(*absent), kMic);
  // In the value form the keys stand in byte order, which makes these two neighbours. In the text
  // form offset_ns lies between them, so this search would not match there.
  EXPECT_NE(write_value(to_value(*absent)).find(R"("channels":null,"clock_source")"), std::string::npos);
}

TEST(TrackRecord, FrameRateForms) {
  struct Case {
    const char* fps;
    float value;
    const char* text;   // as written back
    const char* value_text;
  };
  // The text form gives the short digits of the 32-bit float, the value form those of the same
  // float widened to a double: 29.97 becomes 29.969999313354492. A whole 30 reads as a float and
  // gains its fraction when written.
  const Case cases[] = {
      {"30", 30.0f, "30.0", "30.0"},
      {"29.97", 29.97f, "29.97", "29.969999313354492"},
      {"0.1", 0.1f, "0.1", "0.10000000149011612"},
  };
  for (const auto& c : cases) {
    auto track = from_text<Track>(with(kMic, R"("fps":null)", std::string(R"("fps":)") + c.fps));
    ASSERT_TRUE(track) << c.fps << ": " << track.error().text();
    EXPECT_EQ(track->fps, c.value);
    // The comma pins the end of the number. Without it a search for 0.1 would also match the
    // widened 0.10000000149011612 and could not tell the two forms apart.
    EXPECT_NE(to_text(*track).find(std::string(R"("fps":)") + c.text + ","), std::string::npos) << c.fps;
    EXPECT_NE(write_value(to_value(*track)).find(std::string(R"("fps":)") + c.value_text + ","), std::string::npos)
        << c.fps;
    // The pretty form reads back equal, field for field.
    EXPECT_EQ(from_text<Track>(pretty_text(to_text(*track))).value(), *track);
  }
  // A frame rate that is not finite is written as null and comes back as none.
  Track broken = from_text<Track>(kMic).value();
  broken.fps = std::numeric_limits<float>::infinity();
  auto back = from_text<Track>(to_text(broken));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_FALSE(back->fps);
}

TEST(TrackRecord, RefusedAndSkippedKeys) {
  struct Case {
    std::string text;
    std::string error;  // the start of the message; empty when the track reads
  };
  // A key in another case, such as Id, counts as unknown and is skipped, so what gets reported is
  // the missing id. With kind and health both gone, kind is named. The number 256 is one past the
  // largest u8, and 48000.0 is refused for its form although its value is whole.
  const std::vector<Case> cases = {
      {with(kMic, R"("segments":[],)", ""), "missing field `segments`"},
      {with(kMic, R"("segments":[])", R"("segments":null)"), "invalid type: null, expected a sequence"},
      {with(kMic, R"("id":"t2")", R"("Id":"t2")"), "missing field `id`"},
      {with(with(kMic, R"("kind":"MICROPHONE",)", ""), R"("health":"OK",)", ""), "missing field `kind`"},
      {with(kMic, R"("dir":"microfono")", R"("dir":"microfono","dir":"microfono")"), "duplicate field `dir`"},
      {with(kMic, R"("synthetic":true)", R"("synthetic":true,"notas":{"a":[1,{"b":null}]})"), ""},
      {with(kMic, R"("synthetic":true)", R"("synthetic":true,"notas":[])"), ""},
      {with(kMic, R"("synthetic":true)", R"("synthetic":true,"notas":null)"), ""},
      {with(kMic, R"("channels":null)", R"("channels":2)"), ""},
      {with(kMic, R"("channels":null)", R"("channels":256)"), "invalid value: integer `256`, expected u8"},
      {with(kMic, R"("sample_rate":48000)", R"("sample_rate":48000.0)"), "invalid type: floating point"},
      {with(kMic, R"("fps":null)", R"("fps":"30")"), "invalid type: string \"30\", expected f32"},
      {with(kMic, R"("backend":"SYNTHETIC")", R"("backend":"synthetic")"), "unknown variant `synthetic`"},
      {with(kMic, R"("health":"OK")", R"("health":{"LOST":null})"), ""},
      {"[]", "invalid length 0, expected struct Track with 21 elements"},
      {"true", "invalid type: boolean `true`, expected struct Track"},
  };
  for (const auto& c : cases) {
    const std::string error = text_error<Track>(c.text);
    // An empty expectation needs its own branch: a search for an empty prefix matches at position
    // 0 of whatever text it is given, so a refused track would pass.
    if (c.error.empty()) {
      EXPECT_EQ(error, "") << c.text;
    } else {
      // Searching backwards from position 0 can match at the start alone, which makes this a
      // prefix test. The rows may leave out the end of a message, such as the digits of a number.
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << " -> " << error;
    }
  }
}

TEST(RecordingSessionRecord, IntegerFieldsAndTheWholeDocument) {
  // The three tracks share one id and the session still reads, so uniqueness of ids is not
  // something the reader checks.
  const std::string good = session_with(kMic + "," + kMic + "," + kMic);
  auto session = from_text<RecordingSession>(good);
  ASSERT_TRUE(session) << session.error().text();
  EXPECT_EQ(session->tracks.size(), 3u);
  // Another schema version reads as well; the reader checks that the number fits its type and not
  // which version it names.
  EXPECT_TRUE(from_text<RecordingSession>(session_with("", R"("schema_version":2)")));
  EXPECT_TRUE(from_text<RecordingSession>(good + " \n\t\r\n"));

  struct Case {
    std::string text;
    std::string error;
  };
  // The number 4294967296 is 2^32, one past the largest u32. The form 1e3 is refused although it
  // equals 1000, because an exponent makes it floating point. With id and platform both missing,
  // id is named.
  const std::vector<Case> cases = {
      // The third track is broken: nothing of the session is read.
      {session_with(kMic + "," + kMic + "," + with(kMic, R"("health":"OK")", R"("health":"ok")")),
       "unknown variant `ok`"},
      {session_with("", R"("schema_version":-1)"), "invalid value: integer `-1`, expected u32"},
      {session_with("", R"("schema_version":4294967296)"), "invalid value: integer `4294967296`, expected u32"},
      {session_with("", R"("schema_version":1.5)"), "invalid type: floating point"},
      {session_with("", R"("schema_version":"1")"), "invalid type: string \"1\", expected u32"},
      {with(session_with(""), R"("segment_ms":2000)", R"("segment_ms":-1)"), "invalid value: integer `-1`, expected u32"},
      {with(session_with(""), R"("segment_ms":2000)", R"("segment_ms":1e3)"), "invalid type: floating point"},
      {with(session_with(""), R"("segment_ms":2000)", R"("segment_ms":"2000")"),
       "invalid type: string \"2000\", expected u32"},
      {with(session_with(""), R"("title":"T")", R"("title":"T","title":"T")"), "duplicate field `title`"},
      {with(with(session_with(""), R"("id":"s1",)", ""), R"(,"platform":"linux")", ""), "missing field `id`"},
      {session_with("") + " }", "trailing characters"},
  };
  for (const auto& c : cases) {
    const std::string error = text_error<RecordingSession>(c.text);
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << " -> " << error;
  }
}

TEST(RecordingSessionRecord, PrettyFormOfASessionWithoutMarkers) {
  auto session = from_text<RecordingSession>(session_with(""));
  ASSERT_TRUE(session) << session.error().text();
  const std::string pretty = pretty_text(to_text(*session));
  // An empty list stays on one line as a pair of brackets, while the members around it are
  // indented by two spaces.
  EXPECT_NE(pretty.find("\n  \"markers\": [],\n"), std::string::npos) << pretty;
  EXPECT_NE(pretty.find("{\n  \"schema_version\": 1,\n  \"id\": \"s1\",\n"), std::string::npos) << pretty;
  // The check has to stop the test here, since back() on an empty string is undefined.
  ASSERT_FALSE(pretty.empty());
  EXPECT_EQ(pretty.back(), '}');
  EXPECT_EQ(from_text<RecordingSession>(pretty).value(), *session);
}

}  // namespace capture_session_edges_test
