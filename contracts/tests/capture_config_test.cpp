// The recording request read from the arguments of "capture.preflight", and the device inventory
// and preflight checks written back: golden texts on both writing paths, value and array forms,
// and the reader's refusals.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "contracts/capture.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/tests/json_checks.hpp"

namespace capture_config_test {

using namespace contracts::capture;
using contracts::json::from_text;
using contracts::json::from_value;
using contracts::json::parse_value;
using contracts::json::to_text;
using contracts::json::to_value;
using json_checks::edit_at;
using json_checks::value_error;
using json_checks::value_text_error;

namespace {

using json_checks::value_text;

// `pattern` with one '*' standing for a text the reader chooses (a float's digits).
bool matches(const std::string& message, const std::string& pattern) {
  // The first '*' splits the pattern, and without one the whole message must be equal, so an empty
  // pattern accepts just an empty message. That is how a row with no expected error demands a
  // successful read.
  const auto star = pattern.find('*');
  if (star == std::string::npos) return message == pattern;
  const std::string head = pattern.substr(0, star);
  const std::string tail = pattern.substr(star + 1);
  // The length test comes first because `message.size() - tail.size()` is unsigned and would wrap
  // on a message shorter than the tail. It also stops head and tail from sharing characters:
  // pattern "ab*ba" needs at least four, so "aba" is refused even though it starts with "ab" and
  // ends with "ba".
  return message.size() >= head.size() + tail.size() && message.compare(0, head.size(), head) == 0 &&
         message.compare(message.size() - tail.size(), tail.size(), tail) == 0;
}

// What the recording page sends: the five required keys and a camera track.
nlohmann::json base_config() {
  // Builds a new value on each call, so a test can edit its copy without affecting the next case.
  // The request omits `project_id`, `destination_dir`, `record_clicks`, `script_queue` and the
  // track's `region`; adding one of them here would take away what the defaults test relies on.
  return parse_value(R"({"title":"Consulta","tracks":[{"kind":"CAMERA","device_id":"synthetic:camera",)"
                     R"("video_mode":{"width":1280,"height":720,"fps":30,"pixel_format":"yuyv422"},)"
                     R"("capture_cursor":false}],"segment_ms":2000,"video_kbps_estimate":8000,)"
                     R"("min_free_disk_mib":1024})")
      .value();
}

}  // namespace

// ---- reading the recording request -------------------------------------------------------------

TEST(RecordingConfigReader, OnlyRequiredKeysTakeTheDefaults) {
  auto config = from_value<RecordingConfig>(base_config());
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_FALSE(config->project_id);
  EXPECT_FALSE(config->destination_dir);
  EXPECT_FALSE(config->record_clicks);
  // An absent queue reads as an empty list, while an explicit null for the same key is refused in
  // the table below. `record_clicks` follows the same rule.
  EXPECT_TRUE(config->script_queue.empty());
  EXPECT_EQ(config->title, "Consulta");
  EXPECT_EQ(config->segment_ms, 2000u);
  EXPECT_EQ(config->min_free_disk_mib, 1024u);
  ASSERT_EQ(config->tracks.size(), 1u);
  const TrackRequest& camera = config->tracks[0];
  EXPECT_EQ(camera.kind, TrackKind::Camera);
  ASSERT_TRUE(camera.video_mode);
  EXPECT_EQ(camera.video_mode->fps, 30.0f);
  EXPECT_EQ(camera.video_mode->pixel_format, "yuyv422");
  EXPECT_FALSE(camera.region);
}

// Each row edits one key of the base request (no value: the key is removed) and expects the
// reader's message, empty when the request still reads.
TEST(RecordingConfigReader, AcceptedAndRefusedValues) {
  struct Case {
    std::string pointer;
    // `std::nullopt` takes the key away, while `nullptr` stores a JSON null in it, and the reader
    // tells them apart. For `/title` the first gives "missing field `title`" and the second
    // "invalid type: null, expected a string".
    std::optional<nlohmann::json> value;
    std::string error;
  };
  // Parsing text gives values that C++ integer literals cannot: `18446744073709551616` is one past
  // the u64 maximum, so the parser holds it as floating point and the reader complains of its
  // type, not its range.
  const auto j = [](const char* text) { return parse_value(text).value(); };
  // An integer outside the field's range is an "invalid value", as 4294967296 is for a u32 whose
  // largest value is 4294967295. Another JSON kind is an "invalid type", and that includes 2000.0
  // and 2e3 even though they are whole numbers. The region's `x` is i32, so -1920 reads, whereas
  // its `width` is u32 and refuses -1.
  const std::vector<Case> cases = {
      {"/project_id", nullptr, ""},
      {"/project_id", "", ""},
      {"/project_id", 5, "invalid type: integer `5`, expected a string"},
      {"/record_clicks", nullptr, "invalid type: null, expected a boolean"},
      {"/record_clicks", "true", "invalid type: string \"true\", expected a boolean"},
      {"/script_queue", nullptr, "invalid type: null, expected a sequence"},
      {"/script_queue", j(R"(["g1",2])"), "invalid type: integer `2`, expected a string"},
      {"/script_queue", j("{}"), "invalid type: map, expected a sequence"},
      {"/destination_dir", nullptr, ""},
      {"/segment_ms", 0, ""},
      {"/segment_ms", 4294967295u, ""},
      {"/segment_ms", -1, "invalid value: integer `-1`, expected u32"},
      {"/segment_ms", 4294967296u, "invalid value: integer `4294967296`, expected u32"},
      {"/segment_ms", j("2000.0"), "invalid type: floating point `*`, expected u32"},
      {"/segment_ms", j("2e3"), "invalid type: floating point `*`, expected u32"},
      {"/segment_ms", "2000", "invalid type: string \"2000\", expected u32"},
      {"/segment_ms", true, "invalid type: boolean `true`, expected u32"},
      {"/segment_ms", std::nullopt, "missing field `segment_ms`"},
      {"/video_kbps_estimate", std::nullopt, "missing field `video_kbps_estimate`"},
      {"/min_free_disk_mib", 18446744073709551615u, ""},
      {"/min_free_disk_mib", -1, "invalid value: integer `-1`, expected u64"},
      {"/min_free_disk_mib", j("18446744073709551616"), "invalid type: floating point `*`, expected u64"},
      {"/min_free_disk_mib", std::nullopt, "missing field `min_free_disk_mib`"},
      {"/title", std::nullopt, "missing field `title`"},
      {"/title", nullptr, "invalid type: null, expected a string"},
      {"/tracks", j("[]"), ""},
      {"/tracks", std::nullopt, "missing field `tracks`"},
      {"/tracks", j(R"({"kind":"CAMERA"})"), "invalid type: map, expected a sequence"},
      {"/tracks/0", "camara", "invalid type: string \"camara\", expected struct TrackRequest"},
      {"/tracks/0/device_id", std::nullopt, "missing field `device_id`"},
      {"/tracks/0/kind", std::nullopt, "missing field `kind`"},
      {"/tracks/0/kind", "camera",
       "unknown variant `camera`, expected one of `CAMERA`, `SCREEN`, `MICROPHONE`, `SYSTEM_AUDIO`, `CLICKS`"},
      {"/tracks/0/kind", j(R"({"CLICKS":null})"), ""},
      {"/tracks/0/kind", j(R"({"CLICKS":1})"), "invalid type: *"},
      {"/tracks/0/kind", 0, "invalid type: integer `0`, *"},
      {"/tracks/0/capture_cursor", nullptr, "invalid type: null, expected a boolean"},
      {"/tracks/0/capture_cursor", std::nullopt, ""},
      {"/tracks/0/video_mode", nullptr, ""},
      {"/tracks/0/video_mode", "1280x720", "invalid type: string \"1280x720\", expected struct VideoMode"},
      {"/tracks/0/video_mode/fps", 29.97, ""},
      {"/tracks/0/video_mode/fps", "30", "invalid type: string \"30\", expected f32"},
      {"/tracks/0/video_mode/fps", nullptr, "invalid type: null, expected f32"},
      {"/tracks/0/video_mode/fps", std::nullopt, "missing field `fps`"},
      {"/tracks/0/video_mode/width", -1, "invalid value: integer `-1`, expected u32"},
      {"/tracks/0/video_mode/pixel_format", std::nullopt, ""},
      {"/tracks/0/region", j(R"({"x":-1920,"y":0,"width":1280,"height":720})"), ""},
      {"/tracks/0/region", j(R"({"x":0,"y":0,"width":-1,"height":720})"), "invalid value: integer `-1`, expected u32"},
      {"/tracks/0/region", j(R"({"x":2147483648,"y":0,"width":1,"height":1})"),
       "invalid value: integer `2147483648`, expected i32"},
      {"/tracks/0/region", j(R"({"x":-2147483649,"y":0,"width":1,"height":1})"),
       "invalid value: integer `-2147483649`, expected i32"},
      {"/tracks/0/region", j("{}"), "missing field `x`"},
      {"/tracks/0/region", j(R"({"x":0,"y":0,"width":1})"), "missing field `height`"},
      {"/tracks/0/region", j("[1,2,3,4]"), ""},
      {"/tracks/0/region", true, "invalid type: boolean `true`, expected struct ScreenRegion"},
      // An unknown key is skipped whatever it holds; a key that differs only in case is unknown.
      {"/notas", j(R"([{"a":[null,{}]},1.5])"), ""},
      {"/Title", "Consulta", ""},
  };
  for (const auto& c : cases) {
    nlohmann::json config = base_config();
    // The edit can also add: `region`, `record_clicks` and `notas` are not in the base request, so
    // their rows insert a key, and the row on `/tracks/0` replaces the whole track.
    edit_at(config, c.pointer, c.value);
    const std::string message = value_error<RecordingConfig>(config);
    EXPECT_TRUE(matches(message, c.error))
        << c.pointer << " = " << (c.value ? c.value->dump() : "(removed)") << " -> " << message;
  }
}

// The reader stops at the first fault, so a request with several faults gives one message and the
// visiting order decides which. These cases fix that order: present keys first, then missing ones.
TEST(RecordingConfigReader, KeysAreVisitedInByteOrder) {
  // `segment_ms` sorts before `title`, so its fault is the one reported.
  nlohmann::json config = base_config();
  config["title"] = 1;
  config["segment_ms"] = "2000";
  EXPECT_EQ(value_error<RecordingConfig>(config), "invalid type: string \"2000\", expected u32");
  // A wrong type is found before any missing key is looked for.
  EXPECT_EQ(value_text_error<RecordingConfig>(R"({"title":1})"), "invalid type: integer `1`, expected a string");
  // "Title" is an unknown key: the real one is then missing.
  nlohmann::json renamed = base_config();
  // The value is copied under the new key before the old one is erased; in the other order there
  // would be nothing left to copy. "T" sorts ahead of lowercase letters, so the unknown key is met
  // and skipped before the lack of `title` is noticed.
  renamed["Title"] = renamed["title"];
  renamed.erase("title");
  EXPECT_EQ(value_error<RecordingConfig>(renamed), "missing field `title`");
  EXPECT_EQ(value_text_error<RecordingConfig>(R"("config")"),
            "invalid type: string \"config\", expected struct RecordingConfig");
  EXPECT_EQ(value_text_error<RecordingConfig>("null"), "invalid type: null, expected struct RecordingConfig");
}

TEST(RecordingConfigReader, RepeatedKeyIsRefusedBeforeTheReader) {
  // Arguments are parsed strictly: the later value never silently wins.
  const std::string text =
      R"({"title":"a","tracks":[],"segment_ms":2000,"video_kbps_estimate":0,"min_free_disk_mib":64,"title":"b"})";
  // A parsed object holds one value per key, so once parsing is over the repeat can no longer be
  // seen. The refusal has to come from `parse_value`.
  auto parsed = parse_value(text);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message.rfind("duplicate field `title`", 0), 0u) << parsed.error().message;
  // The check also reaches nested objects: here `kind` repeats inside a track. The "parse: "
  // prefix shows that the text failed before the reader saw it.
  EXPECT_EQ(value_text_error<RecordingConfig>(
                R"({"title":"a","tracks":[{"kind":"SCREEN","kind":"CAMERA","device_id":"d"}],"segment_ms":1,)"
                R"("video_kbps_estimate":0,"min_free_disk_mib":64})")
                .rfind("parse: duplicate field `kind`", 0),
            0u);
}

TEST(RecordingConfigReader, ScreenTrackAndOptionalsRead) {
  // The request's optional keys all have values here, and the second track fills in its mode,
  // region and cursor flag. An empty `title` and a zero `segment_ms` also read: the reader checks
  // types and ranges, not whether the values make sense for a recording.
  auto config = from_value<RecordingConfig>(parse_value(
      R"({"project_id":"p1","title":"","tracks":[{"kind":"SCREEN","device_id":"synthetic:screen"},)"
      R"({"kind":"MICROPHONE","device_id":"synthetic:mic","video_mode":{"width":1,"height":1,"fps":1},)"
      R"("region":{"x":-1920,"y":0,"width":1280,"height":720},"capture_cursor":true}],)"
      R"("segment_ms":0,"video_kbps_estimate":0,"destination_dir":"/home/u/Vídeos","record_clicks":true,)"
      R"("script_queue":["g2","g1"],"min_free_disk_mib":64})")
                                                .value());
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(config->project_id, "p1");
  EXPECT_EQ(config->title, "");
  EXPECT_EQ(config->destination_dir, "/home/u/Vídeos");
  EXPECT_TRUE(config->record_clicks);
  EXPECT_EQ(config->script_queue, (std::vector<std::string>{"g2", "g1"}));
  ASSERT_EQ(config->tracks.size(), 2u);
  // Fields are given by position: kind, device, mode, region, cursor. The last three stand for
  // keys the first track leaves out, so the comparison checks their defaults too.
  const TrackRequest screen{TrackKind::Screen, "synthetic:screen", std::nullopt, std::nullopt, false};
  EXPECT_EQ(config->tracks[0], screen);
  // Nothing ties the mode or region to the track's kind.
  const TrackRequest mic{TrackKind::Microphone, "synthetic:mic", VideoMode{1, 1, 1.0f, std::nullopt},
                         ScreenRegion{-1920, 0, 1280, 720}, true};
  EXPECT_EQ(config->tracks[1], mic);
}

TEST(RecordingConfigReader, ArrayAndOneKeyForms) {
  // In array form the position names the field, in declaration order: `[1920,1080,29.97,null]` is
  // width, height, fps and pixel format. An enum may be a one-key object whose value is null, so
  // `{"SCREEN":null}` reads like "SCREEN". Moving a struct field would therefore change what such
  // arrays mean.
  auto config = from_value<RecordingConfig>(parse_value(
      R"([null,"t",[[{"SCREEN":null},"synthetic:screen",[1920,1080,29.97,null],[0,0,1280,720],true]],)"
      R"(2000,8000,null,false,[],1024])")
                                                .value());
  ASSERT_TRUE(config) << config.error().message;
  ASSERT_EQ(config->tracks.size(), 1u);
  EXPECT_EQ(config->tracks[0].kind, TrackKind::Screen);
  // The JSON number is read to the nearest float, so it equals the literal `29.97f`; comparing
  // with the double 29.97 would fail.
  EXPECT_EQ(config->tracks[0].video_mode->fps, 29.97f);
  EXPECT_EQ(config->tracks[0].region, (ScreenRegion{0, 0, 1280, 720}));

  // An array may end early only where every field left off has a default: `capture_cursor` may
  // be left off, the defaulted keys in the middle of the request may not.
  EXPECT_EQ(value_text_error<RecordingConfig>(R"([null,"t",[],2000,8000,null,false,[]])"),
            "invalid length 8, expected struct RecordingConfig with 9 elements");
  // Six elements end the array just before `record_clicks`. The reported length is left open by
  // the '*', so this check fixes the refusal and the expected nine, not the number the reader
  // names.
  EXPECT_TRUE(matches(value_text_error<RecordingConfig>(R"([null,"t",[],2000,8000,null])"),
                      "invalid length *, expected struct RecordingConfig with 9 elements"));
  auto short_track = from_value<TrackRequest>(parse_value(R"(["CAMERA","d",null,null])").value());
  ASSERT_TRUE(short_track) << short_track.error().message;
  EXPECT_FALSE(short_track->capture_cursor);
  // `region` may be absent as a key, yet its position must be filled in an array, with null if
  // there is none. The accepted four-element track above lacks just the cursor flag.
  EXPECT_EQ(value_text_error<TrackRequest>(R"(["CAMERA","d",null])"),
            "invalid length 3, expected struct TrackRequest with 5 elements");
  EXPECT_EQ(value_text_error<VideoMode>("[1,2,3]"), "invalid length 3, expected struct VideoMode with 4 elements");
  EXPECT_EQ(value_text_error<ScreenRegion>("[1,2,3,4,5]"), "invalid length 5, expected fewer elements in array");
}

// ---- the modes, devices and checks written back ---------------------------------------------------

TEST(VideoModeWriter, BothPathsAndReadBack) {
  struct Case {
    VideoMode mode;
    std::string text;   // stored and event text: declaration order, shortest f32
    std::string value;  // command answer: sorted keys, f32 widened
  };
  // 29.97f is not exactly 29.97. The text form has the shortest digits that give the same float,
  // while widening to double exposes 29.969999313354492. NaN has no JSON number and becomes null
  // on both paths, and an empty `pixel_format` stays "" rather than turning into null.
  const std::vector<Case> cases = {
      {{1920, 1080, 29.97f, "nv12"},
       R"({"width":1920,"height":1080,"fps":29.97,"pixel_format":"nv12"})",
       R"({"fps":29.969999313354492,"height":1080,"pixel_format":"nv12","width":1920})"},
      {{640, 480, 30.0f, std::nullopt},
       R"({"width":640,"height":480,"fps":30.0,"pixel_format":null})",
       R"({"fps":30.0,"height":480,"pixel_format":null,"width":640})"},
      {{0, 0, 0.1f, ""},
       R"({"width":0,"height":0,"fps":0.1,"pixel_format":""})",
       R"({"fps":0.10000000149011612,"height":0,"pixel_format":"","width":0})"},
      {{4294967295u, 1, std::nanf(""), std::nullopt},
       R"({"width":4294967295,"height":1,"fps":null,"pixel_format":null})",
       R"({"fps":null,"height":1,"pixel_format":null,"width":4294967295})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_text(c.mode), c.text);
    EXPECT_EQ(value_text(c.mode), c.value);
    // NaN cannot make the trip back: it is written as null, which the f32 field refuses, and NaN
    // compares unequal even to itself.
    if (!std::isfinite(c.mode.fps)) continue;
    // The front end sends a listed mode back unchanged: the widened value gives the same float.
    EXPECT_EQ(from_value<VideoMode>(to_value(c.mode)).value(), c.mode);
    EXPECT_EQ(from_text<VideoMode>(c.text).value(), c.mode);
  }
  EXPECT_EQ(to_text(ScreenRegion{-1920, 0, 1280, 720}), R"({"x":-1920,"y":0,"width":1280,"height":720})");
  EXPECT_EQ(value_text(ScreenRegion{-1920, 0, 1280, 720}), R"({"height":720,"width":1280,"x":-1920,"y":0})");
}

TEST(CaptureDeviceWriter, BothPaths) {
  // The initialiser is positional and ends in two bools, `latency_uncalibrated` and `synthetic`,
  // that could be swapped without a compile error. Both are false here; the two devices further
  // down set one each, which would reveal a swap.
  const CaptureDevice camera{"avf:video:0",
                             DeviceKind::Camera,
                             CaptureBackend::MacosAvfoundation,
                             "FaceTime HD",
                             true,
                             {{1280, 720, 29.97f, "nv12"}, {640, 480, 30.0f, std::nullopt}},
                             false,
                             false};
  EXPECT_EQ(to_text(camera),
            R"({"id":"avf:video:0","kind":"CAMERA","backend":"MACOS_AVFOUNDATION","label":"FaceTime HD",)"
            R"("is_default":true,"video_modes":[{"width":1280,"height":720,"fps":29.97,"pixel_format":"nv12"},)"
            R"({"width":640,"height":480,"fps":30.0,"pixel_format":null}],"latency_uncalibrated":false,)"
            R"("synthetic":false})");
  // Sorting applies inside the nested modes as well, so a mode's `fps` moves ahead of its
  // `height`, but the list of modes keeps its order.
  EXPECT_EQ(value_text(camera),
            R"({"backend":"MACOS_AVFOUNDATION","id":"avf:video:0","is_default":true,"kind":"CAMERA",)"
            R"("label":"FaceTime HD","latency_uncalibrated":false,"synthetic":false,"video_modes":[)"
            R"({"fps":29.969999313354492,"height":720,"pixel_format":"nv12","width":1280},)"
            R"({"fps":30.0,"height":480,"pixel_format":null,"width":640}]})");

  // A device with no modes must give `[]`, so that `video_modes` still holds a list and not null.
  const CaptureDevice airpods{"avf:audio:1", DeviceKind::Microphone, CaptureBackend::MacosAvfoundation,
                              "AirPods de Ana", false, {}, true, false};
  EXPECT_EQ(to_text(airpods),
            R"({"id":"avf:audio:1","kind":"MICROPHONE","backend":"MACOS_AVFOUNDATION","label":"AirPods de Ana",)"
            R"("is_default":false,"video_modes":[],"latency_uncalibrated":true,"synthetic":false})");
  // The microphone goes first and must stay first: sorting concerns object keys, not the devices
  // in a list.
  const std::vector<CaptureDevice> inventory{
      airpods, {"synthetic:screen", DeviceKind::Screen, CaptureBackend::Synthetic, "Pantalla de prueba", false,
                {{1920, 1080, 30.0f, std::nullopt}}, false, true}};
  EXPECT_EQ(value_text(inventory),
            R"([{"backend":"MACOS_AVFOUNDATION","id":"avf:audio:1","is_default":false,"kind":"MICROPHONE",)"
            R"("label":"AirPods de Ana","latency_uncalibrated":true,"synthetic":false,"video_modes":[]},)"
            R"({"backend":"SYNTHETIC","id":"synthetic:screen","is_default":false,"kind":"SCREEN",)"
            R"("label":"Pantalla de prueba","latency_uncalibrated":false,"synthetic":true,"video_modes":[)"
            R"({"fps":30.0,"height":1080,"pixel_format":null,"width":1920}]}])");
}

TEST(PreflightCheckWriter, RecoveryIsAlwaysWritten) {
  struct Case {
    PreflightCheck check;
    std::string text;
    std::string value;
  };
  // `recovery` has three states to keep apart: no advice is null, given advice is its text, and an
  // empty string stays "". The value form also puts `message` before `outcome`, the reverse of the
  // declaration order.
  const std::vector<Case> cases = {
      {{"disk", "Espacio en disco", CheckOutcome::Warning, "Caben unos 12 minutos.", std::nullopt},
       R"({"id":"disk","label":"Espacio en disco","outcome":"WARNING","message":"Caben unos 12 minutos.",)"
       R"("recovery":null})",
       R"({"id":"disk","label":"Espacio en disco","message":"Caben unos 12 minutos.","outcome":"WARNING",)"
       R"("recovery":null})"},
      {{"destination", "Carpeta de destino", CheckOutcome::Error, "No se puede escribir.", "Elige otra carpeta."},
       R"({"id":"destination","label":"Carpeta de destino","outcome":"ERROR","message":"No se puede escribir.",)"
       R"("recovery":"Elige otra carpeta."})",
       R"({"id":"destination","label":"Carpeta de destino","message":"No se puede escribir.","outcome":"ERROR",)"
       R"("recovery":"Elige otra carpeta."})"},
      {{"latency", "Latencia", CheckOutcome::NotApplicable, "", ""},
       R"({"id":"latency","label":"Latencia","outcome":"NOT_APPLICABLE","message":"","recovery":""})",
       R"({"id":"latency","label":"Latencia","message":"","outcome":"NOT_APPLICABLE","recovery":""})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_text(c.check), c.text);
    EXPECT_EQ(value_text(c.check), c.value);
  }
  // An empty list is still written as an array, not as null.
  EXPECT_EQ(value_text(std::vector<PreflightCheck>{}), "[]");
}

}  // namespace capture_config_test
