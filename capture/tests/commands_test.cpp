// The recording commands through the router on a real context: argument records, the slot of the
// live recording across preflight, start, marker, pause, resume, stop and cancel, status and
// devices, with real FFmpeg over the synthetic sources.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "capture/engine/engine.hpp"
#include "capture/register.hpp"
#include "capture_fixture.hpp"
#include "core/router/router.hpp"

namespace capture_test::commands_test {
namespace {

using nlohmann::json;

// Drives recording commands as JSON through the router, with the engine that register_area hooks
// up to the fixture's context. call returns the raw result, while ok and err unwrap the side a
// test expects and report the other. The engine holds one live session: preflight fills that slot,
// start, pause and resume change its state, and stop or cancel empties it. The tests therefore
// depend on the order of their calls, and messages are compared word for word.
class CaptureCommands : public CaptureTest {
 protected:
  void SetUp() override {
    // The base SetUp must come first, since register_area takes the context it creates.
    CaptureTest::SetUp();
    engine_ = capture::register_area(*ctx_, router_);
  }

  // The default argument is a JSON null, not an empty object, so a command that needs fields
  // rejects it.
  contracts::Result<json> call(std::string_view name, const json& args = nullptr) {
    return router_.dispatch_value(ctx_, name, args);
  }
  // On failure the test is marked and a JSON null comes back, so a later at() on it throws rather
  // than reading stale data.
  json ok(std::string_view name, const json& args = nullptr) {
    auto r = call(name, args);
    EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error().display() + " " + r.error().detail.value_or(""));
    return r ? *r : json();
  }
  contracts::AppError err(std::string_view name, const json& args = nullptr) {
    auto r = call(name, args);
    EXPECT_FALSE(r) << name << " succeeded with " << (r ? r->dump() : "");
    return r ? contracts::AppError{} : r.error();
  }

  // Spells out the optional fields as null. With neither a project nor a destination given, the
  // choice of folder is left to the engine.
  static json request(json tracks) {
    return {{"config",
             {{"title", "Charla"},
              {"tracks", std::move(tracks)},
              {"segment_ms", 2000},
              {"video_kbps_estimate", 0},
              {"destination_dir", nullptr},
              {"min_free_disk_mib", 0},
              {"project_id", nullptr}}}};
  }

  core::router::CommandRouter router_;
  std::shared_ptr<capture::engine::Engine> engine_;
};

TEST_F(CaptureCommands, ArgumentsAreReadStrictly) {
  struct Case {
    std::string command;
    json args;
    std::string detail_start;
  };
  // These fail while the arguments are read, before the session is looked up: otherwise session x
  // would give the not-active message. The second marker case lacks only its label, which shows
  // that an empty label is allowed but a missing one is not.
  const std::vector<Case> cases = {
      {"capture.start", nullptr, "capture.start: "},
      {"capture.marker", {{"session_id", "x"}, {"kind", "NO_EXISTE"}, {"label", ""}}, "capture.marker: "},
      {"capture.marker", {{"session_id", "x"}, {"kind", "USER"}}, "capture.marker: "},
      {"capture.preflight", json::object(), "capture.preflight: "},
      {"capture.devices", {{"kind", "TECLADO"}}, "capture.devices: "},
  };
  for (const auto& c : cases) {
    auto e = err(c.command, c.args);
    EXPECT_EQ(e.code, contracts::ErrorCode::InvalidInput) << c.command << " " << c.args.dump();
    // The message is the same for these commands; the command name appears only at the start of
    // the detail.
    EXPECT_EQ(e.message, "Los argumentos del comando no son válidos.");
    EXPECT_TRUE(e.detail.value_or("").starts_with(c.detail_start)) << e.detail.value_or("");
  }
  // Unknown keys pass; a null script id reads as absent; the session is simply not live.
  for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
           {"capture.start", {{"session_id", "x"}, {"otra", 1}}},
           {"capture.marker", {{"session_id", "x"}, {"kind", "USER"}, {"label", "a"}, {"script_id", nullptr}}},
           {"capture.cancel", json::array({"x"})}}) {
    // Reaching the not-active error proves that the arguments were accepted. The cancel case
    // passes an array, so x is taken by position as the session id.
    auto e = err(command, args);
    EXPECT_EQ(e.message, "Esa sesión no está activa en este momento.") << command;
    EXPECT_EQ(e.recovery, "Prepara de nuevo la grabación o recupera la sesión desde Inicio.");
    EXPECT_FALSE(e.detail);
  }
  // Status without a live recording.
  const auto none = ok("capture.status");
  // Whole-object equality also checks that the empty fields are present as null or an empty array
  // instead of being left out.
  EXPECT_EQ(none, (json{{"active", false}, {"meters", nullptr}, {"preview_streams", json::array()}, {"session", nullptr}}));
}

TEST_F(CaptureCommands, RecordingThroughTheCommands) {
  const auto devices = ok("capture.devices", {{"kind", "MICROPHONE"}});
  ASSERT_TRUE(devices.is_array());
  EXPECT_EQ(devices.at(0).at("id"), "synthetic:mic");

  const auto prepared = ok("capture.preflight", request(json::array(
      {{{"kind", "CAMERA"}, {"device_id", "synthetic:camera"}, {"video_mode", {{"width", 320}, {"height", 180}, {"fps", 30}, {"pixel_format", nullptr}}}, {"region", nullptr}},
       {{"kind", "MICROPHONE"}, {"device_id", "synthetic:mic"}, {"video_mode", nullptr}, {"region", nullptr}}})));
  ASSERT_EQ(prepared.at("ready"), true) << prepared.dump();
  const std::string id = prepared.at("session").at("id");
  EXPECT_EQ(prepared.at("session").at("state"), "READY");
  // Only the camera has a preview stream; the microphone adds no entry.
  EXPECT_EQ(prepared.at("preview_streams"),
            json::array({{{"kind", "CAMERA"}, {"stream_id", "captura-" + id + "-camara"}}}));
  const json sid = {{"session_id", id}};

  auto early = err("capture.marker", {{"session_id", id}, {"kind", "USER"}, {"label", "x"}});
  EXPECT_EQ(early.message, "No se puede añadir un marcador en el estado actual de la sesión.");
  // The detail carries the state as Ready, while the session's JSON field spells it READY.
  EXPECT_EQ(early.detail, "Ready");

  EXPECT_EQ(ok("capture.start", sid).at("state"), "RECORDING");
  // A label of blanks is trimmed to an empty string and still accepted, and scene_id comes back
  // unchanged.
  const auto marker = ok("capture.marker", {{"session_id", id}, {"kind", "GOOD_TAKE"}, {"label", "   "}, {"scene_id", "e1"}});
  EXPECT_EQ(marker.at("label"), "");
  EXPECT_EQ(marker.at("scene_id"), "e1");
  // Once recording has begun, cancel is refused and the session stays live, as the status call
  // below confirms.
  EXPECT_EQ(err("capture.cancel", sid).message, "La sesión ya tiene material grabado: detenla en lugar de cancelarla.");
  const auto live = ok("capture.status");
  EXPECT_EQ(live.at("active"), true);
  EXPECT_EQ(live.at("session").at("id"), id);
  EXPECT_TRUE(live.at("meters").is_object());
  // The refused preflight must not disturb the slot: the pause that follows still works on the
  // first session.
  EXPECT_EQ(err("capture.preflight", request(json::array({{{"kind", "MICROPHONE"}, {"device_id", "synthetic:mic"}, {"video_mode", nullptr}, {"region", nullptr}}}))).message,
            "Ya hay una grabación en curso.");

  EXPECT_EQ(ok("capture.pause", sid).at("state"), "PAUSED");
  // A live session is not recovered behind the recorder's back.
  const auto busy = err("capture.recover", sid);
  EXPECT_EQ(busy.code, contracts::ErrorCode::Conflict);
  EXPECT_EQ(busy.message, "La sesión está activa: detén la grabación en lugar de recuperarla.");
  // The paused session is unfinished, yet it is not offered for recovery while the engine holds
  // it.
  EXPECT_EQ(ok("capture.recoverable"), json::array());
  auto twice = err("capture.pause", sid);
  EXPECT_EQ(twice.message, "No se puede pausar en el estado actual de la sesión.");
  EXPECT_EQ(twice.detail, "Paused");
  EXPECT_EQ(ok("capture.resume", sid).at("state"), "RECORDING");
  // Paused a second time so that stop is exercised from PAUSED rather than from RECORDING.
  EXPECT_EQ(ok("capture.pause", sid).at("state"), "PAUSED");
  const auto stopped = ok("capture.stop", sid);
  EXPECT_EQ(stopped.at("state"), "READY_TO_EDIT");
  // Stop has emptied the slot, so even cancel now reports an inactive session instead of its
  // recorded-material refusal.
  for (const auto* c : {"capture.start", "capture.pause", "capture.resume", "capture.stop", "capture.cancel"}) {
    EXPECT_EQ(err(c, sid).message, "Esa sesión no está activa en este momento.") << c;
  }
  // With an id, status still finds the finished session although it is no longer live; meters is
  // null because nothing is running.
  const auto after = ok("capture.status", sid);
  EXPECT_EQ(after.at("active"), false);
  EXPECT_EQ(after.at("session").at("state"), "READY_TO_EDIT");
  EXPECT_EQ(after.at("meters"), nullptr);
  EXPECT_EQ(err("capture.recover", sid).message, "La sesión ya está completa: no necesita recuperación.");

  // A new preparation may follow, and its cancel answers null and empties the slot.
  const auto next = ok("capture.preflight", request(json::array({{{"kind", "MICROPHONE"}, {"device_id", "synthetic:mic"}, {"video_mode", nullptr}, {"region", nullptr}}})));
  ASSERT_EQ(next.at("ready"), true);
  const json next_id = {{"session_id", next.at("session").at("id")}};
  EXPECT_EQ(ok("capture.cancel", next_id), nullptr);
  EXPECT_EQ(err("capture.start", next_id).message, "Esa sesión no está activa en este momento.");
}

TEST_F(CaptureCommands, CapabilityRowsReachTheRegistry) {
  std::vector<std::string> ids;
  for (const auto& row : ctx_->services.capabilities()) ids.push_back(row.id);
  for (const auto* id : {"capture.synthetic", "capture.recovery", "encode.hw", "capture.browser"}) {
    // Checks presence only, because availability and the other rows can differ between machines.
    EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
  }
}

}  // namespace
}  // namespace capture_test::commands_test
