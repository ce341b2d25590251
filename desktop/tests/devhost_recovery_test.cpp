// A recording interrupted by a crash of the development host, as a new user meets it: the host
// is killed outright mid-recording and started again on the same data, and the session comes
// back through the recovery commands with the segments of both runs and its notes.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "desktop/tests/devhost_fixture.hpp"

namespace devhost_recovery_test {

namespace {

using devhost_test::DevHost;
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

json track(const char* kind, const char* device, json video_mode) {
  return {{"kind", kind}, {"device_id", device}, {"video_mode", std::move(video_mode)}, {"region", nullptr}};
}

// The runs ("r01", "r02", ...) that a track's segments come from.
std::set<std::string> runs_of(const json& track) {
  std::set<std::string> runs;
  for (const auto& seg : track.at("segments")) runs.insert(seg.at("file").get<std::string>().substr(0, 3));
  return runs;
}

TEST_F(DevHost, ARecordingCutByACrashIsRecoveredAfterRestart) {
  const json config = {{"title", "Charla interrumpida"},
                       {"tracks", json::array({track("CAMERA", "synthetic:camera",
                                                     {{"width", 320}, {"height", 180}, {"fps", 30}, {"pixel_format", nullptr}}),
                                               track("MICROPHONE", "synthetic:mic", nullptr)})},
                       {"segment_ms", 2000},
                       {"video_kbps_estimate", 0},
                       {"destination_dir", nullptr},
                       {"min_free_disk_mib", 0},
                       {"project_id", nullptr}};
  const json prepared = data("capture.preflight", {{"config", config}});
  ASSERT_EQ(prepared.at("ready"), true) << prepared.dump();
  const std::string id = prepared.at("session").at("id");
  const fs::path folder = prepared.at("session").at("root_dir").get<std::string>();
  const json sid = {{"session_id", id}};

  ASSERT_EQ(data("capture.start", sid).at("state"), "RECORDING");
  std::this_thread::sleep_for(4500ms);
  data("capture.notes_set", {{"session_id", id}, {"text", "Repetir la segunda parte con más calma."}});
  ASSERT_EQ(data("capture.pause", sid).at("state"), "PAUSED");
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(data("capture.resume", sid).at("state"), "RECORDING");
  std::this_thread::sleep_for(4500ms);
  std::string recorder;
  std::ifstream(folder / "captura.pid") >> recorder;
  ASSERT_FALSE(recorder.empty());

  stop_host(SIGKILL);
  launch();
  ASSERT_FALSE(HasFatalFailure());

  const json listed = data("capture.recoverable");
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed.at(0).at("id"), id);
  EXPECT_EQ(listed.at(0).at("state"), "RECOVERABLE");
  EXPECT_EQ(data("capture.status", sid).at("active"), false);

  const json report = data("capture.recover", sid);
  const json& session = report.at("session");
  EXPECT_EQ(session.at("state"), "READY_TO_EDIT") << report.dump();
  EXPECT_EQ(session.at("recovered"), true);
  EXPECT_GT(report.at("segments_verified").get<int>() + report.at("segments_recovered").get<int>(), 4);
  EXPECT_EQ(report.at("segments_damaged"), json::array());
  ASSERT_EQ(session.at("tracks").size(), 2u);
  for (const auto& t : session.at("tracks")) {
    EXPECT_EQ(runs_of(t), (std::set<std::string>{"r01", "r02"})) << t.at("kind") << " " << t.at("segments").dump();
  }
  // About nine seconds were recorded in the two runs; the longest track holds most of them.
  EXPECT_GT(report.at("recovered_ms").get<double>(), 5000.0);
  EXPECT_LT(report.at("recovered_ms").get<double>(), 15000.0);
  ASSERT_FALSE(session.at("incidents").empty());
  EXPECT_EQ(session.at("incidents").back().at("kind"), "PROCESS_CRASHED");
  EXPECT_EQ(session.at("incidents").back().at("message"), "La grabación se interrumpió por un cierre inesperado.");
  EXPECT_FALSE(fs::exists(folder / "captura.pid"));
  EXPECT_TRUE(fs::exists(folder / "sync.json"));

  EXPECT_EQ(data("capture.notes_get", sid).at("text"), "Repetir la segunda parte con más calma.");
  EXPECT_EQ(data("capture.recoverable"), json::array());
  EXPECT_EQ(data("capture.status", sid).at("session").at("state"), "READY_TO_EDIT");
  const json again = rpc("capture.recover", sid);
  EXPECT_EQ(again.at("ok"), false);
  EXPECT_NE(again.dump().find("La sesión ya está completa: no necesita recuperación."), std::string::npos)
      << again.dump();

  // No recorder of the dead host is left working in the session folder.
  std::error_code ec;
  const auto cwd = fs::read_symlink("/proc/" + recorder + "/cwd", ec);
  EXPECT_TRUE(ec || cwd != folder) << "FFmpeg " << recorder << " still works in " << folder;
}

}  // namespace

}  // namespace devhost_recovery_test
