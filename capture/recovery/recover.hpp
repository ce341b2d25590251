// Rebuilding a recording session that a crash interrupted, from what its folder holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/capture_records.hpp"
#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"
#include "core/context/context.hpp"

namespace capture::recovery {

struct RecoveryReport {
  contracts::capture::RecordingSession session;
  std::uint32_t segments_verified = 0;
  std::uint32_t segments_recovered = 0;
  std::vector<std::string> segments_damaged;
  std::vector<std::string> unreadable_files;
  double recovered_ms = 0;
  bool orphan_process_stopped = false;
  friend bool operator==(const RecoveryReport&, const RecoveryReport&) = default;
};
LUMI_JSON_RECORD(RecoveryReport, session, segments_verified, segments_recovered, segments_damaged, unreadable_files,
                 recovered_ms, orphan_process_stopped)

inline constexpr std::string_view kCrashMessage = "La grabación se interrumpió por un cierre inesperado.";
inline constexpr std::string_view kNothingRecovered = "No había ningún segmento legible que recuperar.";
inline constexpr std::string_view kAlreadyComplete = "La sesión ya está completa: no necesita recuperación.";

// The run of a segment name "r{run}_{index}.ext": the text between "r" and the first "_".
std::optional<std::uint32_t> segment_run(std::string_view file);
// The index: the second "_" piece up to its first ".".
std::optional<std::uint32_t> segment_index(std::string_view file);

// The outcome text of the recovery incident, the seconds with one decimal whatever the locale.
std::string recovery_summary(std::uint32_t verified, std::uint32_t recovered, double recovered_ms);

// Rebuilds the stored session `session_id` from its folder: stops the session's orphan FFmpeg,
// verifies the sealed segments, takes in readable segments that were never sealed, replays the
// journal, and leaves the session READY_TO_EDIT (FAILED when no segment was saved) in the
// manifest, "sync.json" and the store. Never changes a media file. One recovery runs at a time
// in the process. The caller makes sure no recording actor holds the session. Blocking.
contracts::Result<RecoveryReport> recover(core::context::AppContext& ctx, const std::string& session_id);

}  // namespace capture::recovery
