/*
 * Reads a recording session from JSON text and writes it back, expecting the same bytes, then
 * checks which keys may be left out and which texts are refused. The sample session is assembled
 * from texts for a segment, a track, a marker and an incident, so those parts must be defined
 * above the whole. Inputs for the defaults and refusal tests are mainly derived from it with
 * `replace`, which cuts or changes one piece at a time. The last test reads parts by themselves in
 * array form.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contracts/capture_records.hpp"
#include "contracts/json/dialect.hpp"

namespace capture_records_test {

namespace {

using namespace contracts::capture;
namespace json = contracts::json;

// Key order and spacing matter in these texts: the round trip compares byte for byte, so they
// follow the writer's order with no spaces between tokens.
const std::string kSegment =
    R"({"index":0,"file":"r01_000000.mkv","start_ns":0,"end_ns":2000000000,"size_bytes":10,"sha256":"ab","recovered":false})";
const std::string kTrack =
    R"({"id":"t1","session_id":"s1","kind":"CAMERA","backend":"SYNTHETIC","device_id":"synthetic:cam",)"
    R"("device_label":"Cam","dir":"camara","codec":"h264","container":"matroska","width":1920,"height":1080,)"
    R"("fps":29.97,"sample_rate":null,"channels":null,"offset_ns":0,"clock_source":"ffmpeg-realtime",)"
    R"("health":"OK","segments":[)" + kSegment + R"(],"frames_captured":60,"frames_dropped":0,"synthetic":true})";
const std::string kMarker =
    R"({"id":"m1","at_ns":5,"kind":"GOOD_TAKE","label":"Buena","script_id":null,"scene_id":null})";
const std::string kIncident =
    R"({"at_ns":7,"wallclock":"2025-01-01T00:00:00Z","kind":"DISK_LOW","track_id":null,"message":"m","outcome":"o"})";
const std::string kSession =
    R"({"schema_version":1,"id":"s1","project_id":"p1","title":"Charla","state":"RECORDING",)"
    R"("root_dir":"/d/originales/x","started_at":"2025-01-01T00:00:00Z","ended_at":null,"duration_ns":-5,)"
    R"("segment_ms":2000,"tracks":[)" + kTrack + R"(],"markers":[)" + kMarker + R"(],"incidents":[)" + kIncident +
    R"(],"pauses":[{"start_ns":1,"end_ns":2}],"recovered":false,"app_version":"1.0.0","platform":"linux/x11"})";

// `s` is taken by value, so the shared constants stay intact. Just the first match changes, and a
// pattern that is not found fails the running test, because an unchanged text would no longer
// exercise its case.
std::string replace(std::string s, const std::string& from, const std::string& to) {
  auto p = s.find(from);
  EXPECT_NE(p, std::string::npos) << from;
  if (p != std::string::npos) s.replace(p, from.size(), to);
  return s;
}

TEST(RecordingSessionRecord, CompactTextRoundTripsInKeyOrder) {
  auto s = json::from_text<RecordingSession>(kSession);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(json::to_text(*s), kSession);
  EXPECT_EQ(s->tracks.at(0).fps, 29.97f);
  EXPECT_FALSE(s->tracks.at(0).sample_rate);
  EXPECT_EQ(s->duration_ns, -5);
  // The value form sorts keys and widens the frame rate.
  auto v = json::to_value(*s);
  // Widening keeps the float's exact value, so the expected double is `29.97f` cast up, not the
  // literal 29.97.
  EXPECT_EQ(v["tracks"][0]["fps"].get<double>(), static_cast<double>(29.97f));
  EXPECT_EQ(v.begin().key(), "app_version");
}

TEST(RecordingSessionRecord, DefaultsForAbsentOptionalKeys) {
  std::string text = replace(kSession, R"("project_id":"p1",)", "");
  text = replace(text, R"("ended_at":null,)", "");
  // The trailing comma picks the session's flag: in the segment, `recovered` is the last key and
  // is followed by a brace.
  text = replace(text, R"("recovered":false,)", "");
  text = replace(text, R"(,"synthetic":true)", "");
  text = replace(text, R"(,"recovered":false})", "}");  // the segment's
  auto s = json::from_text<RecordingSession>(text);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_FALSE(s->project_id);
  EXPECT_FALSE(s->recovered);
  EXPECT_FALSE(s->tracks[0].synthetic);
  EXPECT_FALSE(s->tracks[0].segments[0].recovered);
  // Writing restores the keys that were cut, as null or false, so a text read with gaps does not
  // come back unchanged.
  const std::string back = json::to_text(*s);
  EXPECT_NE(back.find(R"("project_id":null)"), std::string::npos);
  EXPECT_NE(back.find(R"("ended_at":null)"), std::string::npos);
  EXPECT_NE(back.find(R"("synthetic":false)"), std::string::npos);
}

TEST(RecordingSessionRecord, RefusedDocuments) {
  struct Case {
    std::string text;
    std::string error;  // a part of the reader's description
  };
  // Patterns take in a neighbouring key where the name alone is ambiguous, such as `recovered`
  // followed by `app_version`. With both `id` and `platform` gone, `id` is the one reported. A
  // flag may be absent but not null, and 256 is one past the u8 limit of `channels`. The byte
  // order mark row expects an empty part, which any message contains, so it checks just the
  // refusal.
  const std::vector<Case> cases = {
      {replace(replace(kSession, R"("id":"s1",)", ""), R"(,"platform":"linux/x11")", ""), "missing field `id`"},
      {replace(kSession, R"("title":"Charla",)", R"("Title":"Charla",)"), "missing field `title`"},
      {replace(kSession, R"("app_version")", R"("duration_ns":1,"app_version")"), "duplicate field `duration_ns`"},
      {replace(kSession, R"("recovered":false,"app_version")", R"("recovered":null,"app_version")"), "null"},
      {replace(kSession, R"("RECORDING")", R"("recording")"), "unknown variant `recording`"},
      {replace(kSession, R"("schema_version":1)", R"("schema_version":1.5)"), "floating point"},
      {replace(kSession, R"("segment_ms":2000)", R"("segment_ms":4294967296)"), "u32"},
      {replace(kSession, R"("channels":null)", R"("channels":256)"), "u8"},
      {replace(kSession, R"("width":1920)", R"("width":-1)"), "u32"},
      {replace(kSession, R"("synthetic":true)", R"("synthetic":null)"), "null"},
      {replace(kSession, R"("kind":"CAMERA","backend")", R"("backend")"), "missing field `kind`"},
      {replace(kSession, R"("dir":"camara",)", R"("dir":"camara","dir":"camara",)"), "duplicate field `dir`"},
      {replace(kSession, R"("kind":"GOOD_TAKE")", R"("kind":"OTHER")"), "unknown variant `OTHER`"},
      {replace(kSession, R"("index":0,)", R"("index":-1,)"), "u32"},
      {kSession + " x", "trailing characters"},
      {"\xEF\xBB\xBF" + kSession, ""},
      {"\"sesion\"", "struct RecordingSession"},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<RecordingSession>(c.text);
    ASSERT_FALSE(r) << c.error;
    EXPECT_NE(r.error().text().find(c.error), std::string::npos) << r.error().text();
  }
}

TEST(RecordingSessionRecord, ArrayFormsOfParts) {
  // Six of seven elements suffice because the last, `recovered`, has a default; the five-element
  // array below also lacks `sha256` and is refused.
  auto seg = json::from_text<Segment>(R"([1,"a.mkv",0,1,2,"h"])");
  ASSERT_TRUE(seg) << seg.error().text();
  EXPECT_FALSE(seg->recovered);
  auto short_seg = json::from_text<Segment>(R"([1,"a.mkv",0,1,2])");
  ASSERT_FALSE(short_seg);
  EXPECT_NE(short_seg.error().text().find("struct Segment with 7 elements"), std::string::npos)
      << short_seg.error().text();
  auto marker = json::from_text<SessionMarker>(R"(["m",1,{"USER":null},"",null,null])");
  ASSERT_TRUE(marker) << marker.error().text();
  EXPECT_EQ(marker->kind, MarkerKind::User);
  auto range = json::from_text<TimeRange>("[5,10]");
  ASSERT_TRUE(range);
  EXPECT_EQ(range->end_ns, 10);
}

}  // namespace

}  // namespace capture_records_test
