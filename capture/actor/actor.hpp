// The recording actor: the single owner of one active recording session. One thread per session
// owns the `Actor` (manifest in memory, the preview and run FFmpeg processes, the session clock)
// and serves, one at a time, the commands sent through its `ActorHandle` and a 200-ms tick that
// drives previews, meters, sealing and the recording watch.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/ffargs/ffargs.hpp"
#include "capture/process/stderr_text.hpp"
#include "contracts/capture_records.hpp"
#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"
#include "core/context/context.hpp"

namespace capture::actor {

// One live preview of a session.
struct PreviewStream {
  std::string stream_id;
  contracts::capture::TrackKind kind = contracts::capture::TrackKind::Camera;
  friend bool operator==(const PreviewStream&, const PreviewStream&) = default;
};
LUMI_JSON_RECORD(PreviewStream, stream_id, kind)

// The arguments of "capture.marker", passed whole to the actor.
struct MarkerArgs {
  std::string session_id;
  contracts::capture::MarkerKind kind = contracts::capture::MarkerKind::User;
  std::string label;
  std::optional<std::string> script_id;
  std::optional<std::string> scene_id;
  friend bool operator==(const MarkerArgs&, const MarkerArgs&) = default;
};
LUMI_JSON_RECORD(MarkerArgs, session_id, kind, label, script_id, scene_id)

struct Snapshot {
  contracts::capture::RecordingSession session;
  contracts::capture::CaptureMeters meters;
  std::optional<process::Classified> failure;
  std::uint64_t preview_frames = 0;
  // Level figures seen so far (the preflight's silence check reads them).
  std::optional<float> peak_db;
};

// What the preflight hands over to a new actor.
struct ActorSetup {
  std::shared_ptr<core::context::AppContext> ctx;
  contracts::capture::RecordingSession session;  // in PREFLIGHT, track folders made
  contracts::capture::RecordingConfig config;    // normalised
  std::vector<ffargs::InputPlan> plans;
  std::filesystem::path root_dir;
  bool legacy_vsync = false;
};

// "captura-{session}-{camara|pantalla}" for each video plan, primary first.
std::vector<PreviewStream> preview_streams(const std::vector<ffargs::InputPlan>& plans, std::string_view session_id);

// CONFLICT "No se puede {action} en el estado actual de la sesión." with the state's debug name.
contracts::AppError wrong_state(std::string_view action, contracts::capture::RecordingState state);
// CONFLICT "La sesión de grabación ya no está activa."
contracts::AppError gone();

namespace detail {
struct Channel;
}

class ActorHandle {
 public:
  const std::string& session_id() const { return session_id_; }
  const std::vector<PreviewStream>& previews() const { return previews_; }

  contracts::Result<contracts::capture::RecordingSession> ready() const;
  contracts::Result<contracts::capture::RecordingSession> start() const;
  contracts::Result<contracts::capture::RecordingSession> pause() const;
  contracts::Result<contracts::capture::RecordingSession> resume() const;
  contracts::Result<contracts::capture::RecordingSession> stop() const;
  contracts::Status cancel() const;
  contracts::Result<contracts::capture::SessionMarker> marker(MarkerArgs args) const;
  contracts::Result<Snapshot> snapshot() const;
  // As snapshot(), giving up with gone() when no reply came within `limit`.
  contracts::Result<Snapshot> snapshot_within(std::chrono::milliseconds limit) const;

  // True once the actor's thread has finished (or is about to).
  bool ended() const;
  // Waits until the actor's thread has finished.
  void wait_ended() const;

 private:
  friend contracts::Result<ActorHandle> spawn_actor(ActorSetup setup);
  std::string session_id_;
  std::vector<PreviewStream> previews_;
  std::shared_ptr<detail::Channel> channel_;
  std::shared_ptr<void> sender_;  // the last copy dropped closes the channel for the actor
};

// Writes the journal header and the first manifest, starts the preview process and the actor's
// thread. Any error drops the actor (its preview stopped) and is returned.
contracts::Result<ActorHandle> spawn_actor(ActorSetup setup);

}  // namespace capture::actor
