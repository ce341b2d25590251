// The processing of a stopped session as one job: the ingest check, derivatives, transcription,
// cut detection and clip proposals, each submitted as a job of its own kind and awaited, with a
// status saved after every change.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "contracts/capture_records.hpp"
#include "contracts/error.hpp"
#include "contracts/jobs.hpp"
#include "contracts/json/dialect.hpp"

namespace core::context {
struct AppContext;
}
namespace core::jobs {
class JobHandle;
}

namespace media::pipeline {

enum class StepState { Pending, Running, Done, Warning, Skipped, Failed, Cancelled };
LUMI_JSON_ENUM(StepState, (Pending, "PENDING"), (Running, "RUNNING"), (Done, "DONE"), (Warning, "WARNING"),
               (Skipped, "SKIPPED"), (Failed, "FAILED"), (Cancelled, "CANCELLED"))

struct PipelineStep {
  std::string id;
  std::string label;
  StepState state = StepState::Pending;
  std::optional<std::string> job_id;
  std::optional<std::string> message;
  friend bool operator==(const PipelineStep&, const PipelineStep&) = default;
};
LUMI_JSON_RECORD(PipelineStep, id, label, state, job_id, message)
LUMI_JSON_EXTERN(PipelineStep)

struct PipelineStatus {
  std::string session_id;
  std::vector<PipelineStep> steps;
  bool running = false;
  std::optional<std::string> job_id;
  std::string updated_at;
  friend bool operator==(const PipelineStatus&, const PipelineStatus&) = default;
};
LUMI_JSON_RECORD(PipelineStatus, session_id, steps, running, job_id, updated_at)
LUMI_JSON_EXTERN(PipelineStatus)

inline constexpr std::string_view kPipelineKind = "media.pipeline";
inline constexpr std::string_view kIngestKind = "media.ingest";
inline constexpr std::string_view kDerivativesKind = "media.derivatives";
// How many pipelines run at once: they take no LIGHT permit (they wait for LIGHT jobs they submit).
inline constexpr std::size_t kConcurrentPipelines = 4;
// Time between two reads of an awaited step job.
inline constexpr int kPollMs = 250;

struct StepRow {
  std::string_view id;
  std::string_view label;
  std::string_view kind;
};
inline constexpr StepRow kSteps[] = {
    {"ingest", "Comprobar originales", "media.ingest"},
    {"derivatives", "Proxies y forma de onda", "media.derivatives"},
    {"transcribe", "Transcripción", "analysis.transcribe"},
    {"cuts", "Silencios y muletillas", "analysis.detect_cuts"},
    {"clips", "Propuestas de clip", "analysis.propose_clips"},
};

inline constexpr std::string_view kNeedsTranscript = "Requiere una transcripción. Puedes cortar y montar a mano.";
inline constexpr std::string_view kNotInstalled = "El módulo de análisis local no está disponible en esta instalación.";
inline constexpr std::string_view kNoReadableTrack =
    "Ninguna pista de la sesión es legible. Los originales no se han tocado.";
inline constexpr std::string_view kStepUnfinished = "El paso no ha terminado.";
inline constexpr std::string_view kInterrupted = "Interrumpido al cerrarse la aplicación. Vuelve a procesar la sesión.";
inline constexpr std::string_view kDone = "Sesión procesada";
inline constexpr std::string_view kKeptCorrected =
    "Se conserva la transcripción corregida a mano: los cortes y las propuestas se calculan sobre ella.";
inline constexpr std::string_view kUsesStoredTranscript =
    "Los cortes y las propuestas se calculan sobre la transcripción que ya tenía la sesión.";

// What a run does with a transcript the user corrected: keep it (the default) or transcribe again
// and replace it.
struct RunOptions {
  bool replace_transcript = false;
};

// The arguments of "media.pipeline_start" (and the pipeline job's payload).
struct StartArgs {
  std::string session_id;
  std::optional<bool> replace_transcript;
};
LUMI_JSON_RECORD(StartArgs, session_id, replace_transcript)

// Five PENDING steps, not running, updated now.
PipelineStatus empty(std::string_view session_id);
// Stamps updated_at, writes the column and announces ENTITY_CHANGED "pipeline".
contracts::Status save(core::context::AppContext& ctx, PipelineStatus& status);
// The stored status (the empty one when absent or unreadable, not saved); a status left
// running by a job that is gone or finished is repaired, saved and announced, unless another
// writer changed the column meanwhile (then that text is answered).
contracts::Result<PipelineStatus> status(core::context::AppContext& ctx, std::string_view session_id);
// The body of the "media.pipeline" job. The transcription step is not run while the session's
// newest transcript has segments corrected by hand, unless `options` asks to replace it; cut
// detection and clip proposals then work on that transcript. A transcription that fails leaves
// the stored transcript, if there is one, for the two steps after it.
contracts::Result<nlohmann::json> run(const std::shared_ptr<core::context::AppContext>& ctx,
                                      core::jobs::JobHandle& handle, std::string_view session_id,
                                      RunOptions options = {});
// Submits a job of `kind` for the session: subject "session:{id}", the session's project,
// payload {"session_id": id}; an active job of the same kind and subject is answered instead.
contracts::Result<contracts::jobs::JobStatus> submit_for(const std::shared_ptr<core::context::AppContext>& ctx,
                                                         std::string_view kind, std::string_view title,
                                                         const contracts::capture::RecordingSession& session);
// Queues the session's pipeline job (or answers the active one); its payload carries
// "replace_transcript" when the options ask for it.
contracts::Result<contracts::jobs::JobStatus> start(const std::shared_ptr<core::context::AppContext>& ctx,
                                                    std::string_view session_id, RunOptions options = {});

}  // namespace media::pipeline
