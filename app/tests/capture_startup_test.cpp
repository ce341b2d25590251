/*
 * Checks that a recording left in the RECORDING state by one run is RECOVERABLE after the next
 * build of the application. The first application writes the session twice, as a manifest in its
 * folder and as a row in the store, and goes out of scope without finishing it. The second, built
 * on the same data directory, must have changed both copies and must list the session through the
 * router.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/build.hpp"
#include "capture/session/session_files.hpp"
#include "contracts/capture_records.hpp"
#include "contracts/ids.hpp"
#include "core/projects/projects.hpp"
#include "core/secrets/secrets.hpp"
#include "core/store/stored_capture.hpp"

namespace capture_startup_test {

namespace fs = std::filesystem;
using contracts::capture::RecordingSession;
using contracts::capture::RecordingState;

namespace {

// A failed build is recorded as a test failure and gives an empty App, so callers must assert on
// ctx before they use it.
app::App build(const fs::path& dir) {
  auto built = app::build({dir, std::make_shared<core::secrets::MemorySecretStore>(), false, false});
  EXPECT_TRUE(built) << built.error().display() << " " << built.error().detail.value_or("");
  return built ? *built : app::App{};
}

}  // namespace

// A recording cut short by a crash is offered for recovery by the next start, before any
// command can be called.
TEST(CaptureStartup, InterruptedRecordingIsRecoverableAfterTheNextStart) {
  // The process id keeps runs in parallel apart; the folder is cleared first in case an earlier
  // process with the same id left one.
  const fs::path dir = fs::temp_directory_path() / ("lumivale-app-capture-" + std::to_string(::getpid()));
  fs::remove_all(dir);

  RecordingSession s;
  fs::path folder;
  {
    auto first = build(dir);
    ASSERT_TRUE(first.ctx);
    auto project = core::projects::create(*first.ctx->db, *first.ctx->paths, "Charlas", "", std::nullopt, std::nullopt);
    ASSERT_TRUE(project);
    folder = fs::path(project->root_dir) / "originales" / "sesion";
    s.id = contracts::ids::new_id();
    s.project_id = project->id;
    s.title = "Charla";
    s.state = RecordingState::Recording;
    s.root_dir = folder.string();
    s.started_at = contracts::ids::now_ts();
    s.segment_ms = 2000;
    contracts::capture::Track t;
    t.id = contracts::ids::new_id();
    t.session_id = s.id;
    t.kind = contracts::capture::TrackKind::Microphone;
    t.dir = "microfono";
    t.codec = "pcm_s24le";
    t.container = "matroska";
    t.clock_source = "ffmpeg-realtime";
    s.tracks.push_back(t);
    s.app_version = "1.0.0";
    s.platform = "linux/x11";
    fs::create_directories(folder / "microfono");
    // Plain text in place of a real segment: marking the session as recoverable must not depend on
    // audio that decodes.
    std::ofstream(folder / "microfono" / "r01_000000.mka") << "audio";
    ASSERT_TRUE(capture::session::SessionFiles(folder).write_manifest(s));
    ASSERT_TRUE(first.ctx->store->put(s));
  }

  auto second = build(dir);
  ASSERT_TRUE(second.ctx);
  auto row = second.ctx->store->get<RecordingSession>(s.id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->state, RecordingState::Recoverable);
  auto manifest = capture::session::SessionFiles(folder).read_manifest();
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->state, RecordingState::Recoverable);
  auto answer = second.router->dispatch_value(second.ctx, "store.sessions", {{"key", "state"}, {"value", "RECOVERABLE"}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->size(), 1u);
  // Lets go of the context, and the database with it, before the folder is deleted.
  second = {};
  fs::remove_all(dir);
}

}  // namespace capture_startup_test
