// The media area's commands, job kinds and its part of the application's start-up.
//
// `register_area` (called by `app::build` between capture and analysis) puts, in this order: the
// `MediaProcessor` in the video slot (analysis audio with sample 0 at session time 0, reused only
// while its "data" chunk holds a sample and it is newer than "session.json"; single frames; one
// producer per output file), the capability source (one look at FFmpeg, taken when the rows are
// first asked for), the job kinds "media.ingest" and
// "media.derivatives" (HEAVY) and "media.pipeline" (a limit of four of its own instead of a LIGHT
// permit, since it waits for the LIGHT jobs it submits), then the commands
// "media.session_overview", "media.pipeline_start", "media.pipeline_status",
// "media.pipeline_cancel", "media.ingest", "media.build_derivatives", "media.derivatives",
// "media.clean_proxies", "media.clicks", "media.dev_fixture_session" (development host only),
// "media.capabilities" and last the editing assistant's six (`media/assistant/hub.hpp`). Every
// FFmpeg run of the area is under `nice`; ffprobe runs at normal priority. The pipeline polls its
// jobs every 250 ms and saves its status after each change; `status` repairs a run left marked
// running with a write conditioned on the text it read.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/capability.hpp"
#include "contracts/error.hpp"
#include "contracts/jobs.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/media_records.hpp"
#include "core/router/router.hpp"

namespace core::context {
struct AppContext;
}

namespace media::commands {

// The argument of every session command: {"session_id": "..."} or ["..."].
struct SessionArg {
  std::string session_id;
  friend bool operator==(const SessionArg&, const SessionArg&) = default;
};
LUMI_JSON_RECORD(SessionArg, session_id)

// The payload of a session job, read by the job bodies.
struct SessionArgOwned {
  std::string session_id;
  friend bool operator==(const SessionArgOwned&, const SessionArgOwned&) = default;
};
LUMI_JSON_RECORD(SessionArgOwned, session_id)

struct DevFixtureArgs {
  std::optional<std::uint32_t> seconds;
  bool with_screen = false;
  bool tutorial = false;
  bool fillers = false;  // the talk said with hesitations and filler words
};
LUMI_JSON_RECORD_X(DevFixtureArgs, positional_tail(4), seconds, (with_screen, defaulted), (tutorial, defaulted),
                   (fillers, defaulted))

inline constexpr std::string_view kIngestLabel = "Comprobar originales";
inline constexpr std::string_view kDerivativesLabel = "Proxies y forma de onda";
inline constexpr std::string_view kDevOnly = "Las sesiones sintéticas solo existen en el modo de desarrollo.";

// Queues a job of `kind` titled "{label} · {session title}" for the session, or answers the
// active one of the same kind and subject; NOT_FOUND "No se ha encontrado: session".
contracts::Result<contracts::jobs::JobStatus> submit_session_job(const std::shared_ptr<core::context::AppContext>& ctx,
                                                                 std::string_view kind, std::string_view label,
                                                                 std::string_view session_id);

// The session's newest transcript (latest parsed updated_at, then the greater id), or none.
contracts::Result<std::optional<contracts::media::TimecodedTranscript>> transcript_for(core::context::AppContext& ctx,
                                                                                       std::string_view session_id);

// The four media capability rows from one look at FFmpeg's encoder list.
std::vector<contracts::capability::Capability> capabilities();
// The rows for an encoder listing (the probe's standard output).
std::vector<contracts::capability::Capability> capabilities_from_listing(std::string_view listing);

// The media area's start-up, in its fixed order: the video-processor slot, the capability source
// (one FFmpeg run), the job kinds "media.ingest" and "media.derivatives" (HEAVY) and
// "media.pipeline", then the area's commands.
void register_area(const std::shared_ptr<core::context::AppContext>& ctx, core::router::CommandRouter& router);

}  // namespace media::commands
