// A real application context on a temporary data directory, with helpers that lay out session
// folders the way a recording leaves them.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "capture/recovery/recovery.hpp"
#include "capture/session/session_files.hpp"
#include "contracts/capture_records.hpp"
#include "contracts/ids.hpp"
#include "core/context/context.hpp"
#include "core/log/log.hpp"
#include "core/projects/projects.hpp"
#include "core/secrets/secrets.hpp"
#include "core/store/stored_capture.hpp"
#include "core/tests/log_capture.hpp"
#include "core/tests/temp_dir.hpp"

namespace capture_test {

namespace fs = std::filesystem;
using contracts::capture::RecordingSession;
using contracts::capture::RecordingState;
using contracts::capture::Track;
using contracts::capture::TrackKind;

// Gives capture tests a real AppContext on a scratch directory and builds the sessions they act
// on. make_session fills a record in memory, lay_out and add_segment put its folder on disk, and
// store writes the row, so a test can leave disk and store out of step on purpose. scan then runs
// the startup recovery over that state, after which manifest reads the result from disk and stored
// reads it from the store. The members that use ctx_ need SetUp to have succeeded.
inline void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Camera and Screen get h264 and a frame rate; other kinds, Clicks included, fall to the PCM
// branch with a sample rate. A microphone track therefore has sample_rate 48000 and no fps. dir is
// a bare folder name, to be joined to the session folder.
inline Track make_track(const std::string& session_id, TrackKind kind) {
  Track t;
  t.id = contracts::ids::new_id();
  t.session_id = session_id;
  t.kind = kind;
  t.backend = contracts::capture::CaptureBackend::Synthetic;
  t.device_id = "synthetic:test";
  t.device_label = "Fuente de prueba";
  t.dir = std::string(contracts::capture::track_dir_name(kind));
  const bool video = kind == TrackKind::Camera || kind == TrackKind::Screen;
  t.codec = video ? "h264" : "pcm_s24le";
  t.container = "matroska";
  if (video) t.fps = 30.0f;
  if (!video) t.sample_rate = 48000;
  t.clock_source = "ffmpeg-realtime";
  t.synthetic = true;
  return t;
}

// A session with a camera and a microphone track whose folder is `folder`.
inline RecordingSession make_session(const fs::path& folder, RecordingState state,
                                     std::optional<std::string> project_id = std::nullopt) {
  RecordingSession s;
  // The id has to be set before the tracks are built below, because make_track copies it into
  // their session_id.
  s.id = contracts::ids::new_id();
  s.project_id = std::move(project_id);
  s.title = "Charla de prueba";
  s.state = state;
  s.root_dir = folder.string();
  s.started_at = contracts::ids::now_ts();
  s.segment_ms = 2000;
  // The camera comes first, and add_segment relies on that when it writes its .mkv into the front
  // track's folder.
  s.tracks = {make_track(s.id, TrackKind::Camera), make_track(s.id, TrackKind::Microphone)};
  s.app_version = "1.0.0";
  s.platform = "linux/x11";
  return s;
}

// Creates the folder with its track folders and writes the manifest.
inline void lay_out(const RecordingSession& s, const fs::path& folder) {
  for (const auto& t : s.tracks) fs::create_directories(folder / t.dir);
  auto w = capture::session::SessionFiles(folder).write_manifest(s);
  // A failed ASSERT returns from this helper only: the journal is not written, but the calling
  // test carries on.
  ASSERT_TRUE(w) << w.error().display();
  write_file(folder / "journal.jsonl", "{\"t\":\"header\"}\n");
}

// The file holds filler bytes, not playable Matroska, and zero bytes gives an empty file. The name
// is fixed, so a second call replaces the first segment. The session must have at least one track.
inline void add_segment(const RecordingSession& s, const fs::path& folder, std::size_t bytes = 64) {
  write_file(folder / s.tracks.front().dir / "r01_000000.mkv", std::string(bytes, 'x'));
}

// Permission bits do not stop the superuser, so tests of unreadable folders skip under it.
inline bool permissions_apply() { return ::geteuid() != 0; }

using test_support::LogCapture;

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The database and projects live below dir_, and secrets stay in a memory store, so a test
    // leaves the user's own data alone.
    auto ctx = core::context::AppContext::init({dir_ / "datos", std::make_shared<core::secrets::MemorySecretStore>(),
                                                false, false});
    ASSERT_TRUE(ctx) << ctx.error().display() << " " << ctx.error().detail.value_or("");
    ctx_ = *ctx;
  }
  void TearDown() override {
    // Drop the fixture's hold on the context before its directory is walked and removed.
    ctx_.reset();
    std::error_code ec;
    // Give back permissions a test took away so that the scratch folder can go.
    for (auto it = fs::recursive_directory_iterator(dir_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      // Access is granted before increment steps into the entry, so a locked folder can still be
      // descended into.
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
      // A chmod that fails must not end the walk; only an error from increment does.
      ec.clear();
    }
  }

  // Helpers that return a value cannot use ASSERT, so a failure is recorded with EXPECT and a
  // blank Project is returned.
  contracts::Project project(const std::string& name = "Proyecto") {
    auto p = core::projects::create(*ctx_->db, *ctx_->paths, name, "", std::nullopt, std::nullopt);
    EXPECT_TRUE(p) << (p ? "" : p.error().display());
    return p ? *p : contracts::Project{};
  }

  fs::path originales(const contracts::Project& p) { return fs::path(p.root_dir) / "originales"; }

  void store(const RecordingSession& s) {
    auto put = ctx_->store->put(s);
    ASSERT_TRUE(put) << put.error().display();
  }

  // A missing row gives nullopt without failing the test; only a store error does.
  std::optional<RecordingSession> stored(const std::string& id) {
    auto found = ctx_->store->find<RecordingSession>(id);
    EXPECT_TRUE(found) << (found ? "" : found.error().display());
    return found ? *found : std::nullopt;
  }

  RecordingSession manifest(const fs::path& folder) {
    auto m = capture::session::SessionFiles(folder).read_manifest();
    EXPECT_TRUE(m) << (m ? "" : m.error().display() + " " + m.error().detail.value_or(""));
    return m ? *m : RecordingSession{};
  }

  // Returns the count reported by the recovery scan. A failed scan also yields 0, but marks the
  // test as failed.
  std::uint32_t scan() {
    auto count = capture::recovery::startup_scan(*ctx_);
    EXPECT_TRUE(count) << (count ? "" : count.error().display() + " " + count.error().detail.value_or(""));
    return count ? *count : 0;
  }

  void sql(const std::string& text) {
    auto lease = ctx_->db->acquire();
    ASSERT_TRUE(lease);
    ASSERT_TRUE((**lease).exec_script(text)) << text;
  }

  // Declared first, so dir_ can be initialised from it and the directory outlives ctx_ on
  // destruction.
  test_support::TempDir tmp_{"lumivale-capture"};
  fs::path dir_ = tmp_.path();
  std::shared_ptr<core::context::AppContext> ctx_;
};

}  // namespace capture_test
