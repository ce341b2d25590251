// The capture engine: the platform's capture adapters, the one recording actor that may exist at
// a time, and the operations the capture commands call (capabilities, device listing, preflight,
// recording control and status). One engine per program, shared by the command handlers and the
// capability source.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/actor/actor.hpp"
#include "capture/adapters/adapters.hpp"
#include "capture/types/types.hpp"
#include "contracts/capability.hpp"
#include "contracts/capture_records.hpp"
#include "core/context/context.hpp"

namespace capture::engine {

// One preflight check.
contracts::capture::PreflightCheck check(std::string id, std::string label, contracts::capture::CheckOutcome outcome,
                                         std::string message, std::optional<std::string> recovery = std::nullopt);

// True when `ffmpeg -hide_banner -encoders` lists the encoder (second word of a line); a missing
// or failing FFmpeg counts as false. Blocking.
bool has_encoder(std::string_view name);
// The same over a listing already read.
bool lists_encoder(std::string_view listing, std::string_view name);

// The request as the preflight uses it: segment length 0 → 2000 then within 1000..10000, the
// title trimmed ("Sesión sin título" when blank), CLICKS tracks dropped. INVALID_INPUT when no
// track is left or two tracks share a kind.
contracts::Result<contracts::capture::RecordingConfig> normalise(contracts::capture::RecordingConfig config);

// Bytes per minute the tracks write: camera K × 7500, screen K × 4500, 17 280 000 per audio track,
// K the kbit/s estimate or 8000 when it is 0.
std::int64_t bytes_per_minute(const contracts::capture::RecordingConfig& config);

// The "disk" check and the minute estimate for `free_bytes` (-1: unreadable), keeping
// `reserve_mib` MiB free. The reserve arithmetic saturates.
std::pair<contracts::capture::PreflightCheck, double> disk_check(std::int64_t free_bytes, std::uint64_t reserve_mib,
                                                                 std::int64_t per_minute);

// Free bytes for the user on the volume holding `dir`; -1 when it cannot be read.
std::int64_t free_bytes_at(const std::filesystem::path& dir);

// Capability rows merged by id (a later row replaces an earlier one only with a strictly better
// availability, keeping its place), then the engine's own six rows.
std::vector<contracts::capability::Capability> merge_capabilities(
    const std::vector<std::vector<contracts::capability::Capability>>& per_adapter);

class Engine {
 public:
  explicit Engine(std::vector<adapters::AdapterPtr> adapters) : adapters_(std::move(adapters)) {}

  const std::vector<adapters::AdapterPtr>& adapters() const { return adapters_; }

  std::vector<contracts::capability::Capability> capabilities() const;

  // The active actor's handle (for that session when an id is given); an ended actor is dropped.
  std::optional<actor::ActorHandle> handle(const std::optional<std::string>& session_id = std::nullopt);
  // CONFLICT "Esa sesión no está activa en este momento." when handle(id) gives nothing.
  contracts::Result<actor::ActorHandle> require(std::string_view session_id);

  // Where a new session's folder goes and the project it belongs to. Creates nothing on disk
  // (except a missing default project). Blocking.
  contracts::Result<std::pair<std::filesystem::path, std::string>> session_root(
      core::context::AppContext& ctx, const contracts::capture::RecordingConfig& config, std::string_view session_id);

  // Validates and checks the request and, when nothing blocks, prepares the session with its live
  // preview and keeps its actor. One preflight at a time. Blocking (up to about 6 s for devices).
  contracts::Result<types::PreflightResult> preflight(std::shared_ptr<core::context::AppContext> ctx,
                                                      contracts::capture::RecordingConfig config);

  contracts::Result<contracts::capture::RecordingSession> start(std::string_view session_id);
  contracts::Result<contracts::capture::RecordingSession> pause(std::string_view session_id);
  contracts::Result<contracts::capture::RecordingSession> resume(std::string_view session_id);
  // Empties the slot once the actor finished the recording.
  contracts::Result<contracts::capture::RecordingSession> stop(std::string_view session_id);
  contracts::Status cancel(std::string_view session_id);
  contracts::Result<contracts::capture::SessionMarker> marker(actor::MarkerArgs args);

  // The live session (its snapshot, waited for at most 2 s) or the stored one.
  contracts::Result<types::CaptureStatus> status(core::context::AppContext& ctx,
                                                 const std::optional<std::string>& session_id);
  // Devices of one kind or of all five, adapter by adapter; a failing adapter is logged and skipped.
  std::vector<contracts::capture::CaptureDevice> devices(std::optional<contracts::capture::DeviceKind> kind);

  // Replaces the session's notes (one upsert; the session itself is not looked up). INVALID_INPUT
  // "Las notas son demasiado largas." over kMaxNotesBytes bytes, with nothing written.
  contracts::Result<types::SessionNotes> notes_set(core::context::AppContext& ctx, std::string session_id,
                                                   std::string text);

 private:
  // Empties the slot when it holds that session's actor.
  void release(std::string_view session_id);

  const std::vector<adapters::AdapterPtr> adapters_;
  std::mutex active_m_;
  std::optional<actor::ActorHandle> active_;
  std::mutex preflight_m_;
};

inline constexpr std::chrono::milliseconds kStatusWait{2000};
inline constexpr std::size_t kMaxNotesBytes = 200000;

// The session's notes; any id is answered, an unknown one with "" and no timestamp.
contracts::Result<types::SessionNotes> notes_get(core::context::AppContext& ctx, std::string session_id);

}  // namespace capture::engine
