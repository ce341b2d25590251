// The check of a stopped session's recorded segments against its manifest: presence, SHA-256,
// one read-through of each track as a continuous stream, and the offset between audio and video
// at the start and at the end. The report is stored as the session's ingest state.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "contracts/error.hpp"
#include "contracts/media_records.hpp"
#include "contracts/traits.hpp"
#include "media/session/index.hpp"

namespace core::context {
struct AppContext;
}

namespace media::ingest {

inline constexpr std::string_view kStepIntegrity = "Comprobando integridad de los originales";
inline constexpr std::string_view kStepOffsets = "Midiendo desfase entre audio y vídeo";
inline constexpr std::string_view kStepDone = "Ingesta terminada";

// Checks, stores and returns the report. Never changes a recorded file. Cancellation is looked at
// before each segment.
contracts::Result<contracts::media::IngestReport> ingest(core::context::AppContext& ctx, std::string_view session_id,
                                                         contracts::traits::ProgressSink& progress);

// The real end of a track on the session clock: its last segment's start plus the measured
// duration of that file; none when it cannot be measured.
std::optional<std::int64_t> measured_end_ns(const session::SessionIndex& index, const session::Track& track);

// The accumulated drift of a track in milliseconds from its first sync entry (written order of
// the product): none without a reliable entry, 0 for a drift that is not finite or beyond 20000 ppm.
std::optional<double> track_drift_ms(const session::SessionIndex& index, std::string_view track_id);

}  // namespace media::ingest
