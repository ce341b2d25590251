/*
 * Connects transcription and cut detection to the command router and the job scheduler. A start
 * command packs its arguments into a JSON payload and submits a job; the body registered for that
 * kind later parses the payload, calls the pipeline and returns a small JSON result. The payload
 * is the contract between the two halves, so its keys have to agree on both sides. Importing a
 * talk uses no job: its command calls the import directly.
 */
#include "analysis/jobs.hpp"

#include "analysis/engine/whisper_engine.hpp"
#include "analysis/import/import.hpp"
#include "analysis/pipeline/pipeline.hpp"
#include "core/context/context.hpp"
#include "core/jobs/scheduler.hpp"
#include "core/router/router.hpp"
#include "core/settings/settings.hpp"

namespace analysis::jobs {

using contracts::fail;
using Context = std::shared_ptr<core::context::AppContext>;

namespace {
// Searched for inside a transcript's model text, so it has to match what is written there;
// otherwise estimated timings are reported as "engine".
constexpr std::string_view kEstimated = "tiempos por palabra estimados";
constexpr std::string_view kEstimatedNote =
    "Tiempos por palabra estimados: el servicio devuelve tiempos por frase y la aplicación los reparte entre las "
    "palabras.";
constexpr std::string_view kCloudEngine = "lumivale-cloud";
constexpr std::string_view kCloudLastRun = "cloud.last_run";

// Absent values become an explicit null, so the payload has the same keys whatever the user left
// out.
nlohmann::json null_or(const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(); }
}  // namespace

void set_engine(const Context& ctx) {
  // The context holds the services and they hold the engine, so a shared pointer back to the
  // context would form a cycle that is never freed.
  ctx->services.set_transcription(std::make_shared<engine::WhisperCppEngine>(std::weak_ptr(ctx)));
}

contracts::Result<nlohmann::json> transcribe_result(core::context::AppContext& ctx,
                                                    const contracts::media::TimecodedTranscript& t) {
  const bool estimated = t.model && t.model->find(kEstimated) != std::string::npos;
  nlohmann::json cloud;
  // Other engines leave "cloud" as null and the setting unread.
  if (t.engine == kCloudEngine) {
    auto raw = core::settings::get_raw(*ctx.db, kCloudLastRun);
    if (!raw) return fail(std::move(raw.error()));
    // Two layers: the outer result says whether the read worked, the inner optional whether a
    // value is set. An unset value also leaves "cloud" null.
    if (*raw) cloud = std::move(**raw);
  }
  return nlohmann::json{{"transcript_id", t.id},
                        {"engine", t.engine},
                        {"segments", t.segments.size()},
                        {"word_timing", estimated ? "estimated" : "engine"},
                        {"note", estimated ? nlohmann::json(std::string(kEstimatedNote)) : nlohmann::json()},
                        {"cloud", cloud}};
}

contracts::Result<nlohmann::json> transcribe_body(const Context& ctx, core::jobs::JobHandle& handle,
                                                  const nlohmann::json& payload) {
  auto args = payload_transcribe(payload);
  if (!args) return fail(std::move(args.error()));
  auto transcript = pipeline::transcribe_session(*ctx, handle, *args);
  if (!transcript) return fail(std::move(transcript.error()));
  return transcribe_result(*ctx, *transcript);
}

contracts::Result<nlohmann::json> detect_cuts_body(const Context& ctx, core::jobs::JobHandle& handle,
                                                   const nlohmann::json& payload) {
  auto session = payload_session(payload);
  if (!session) return fail(std::move(session.error()));
  auto cuts = pipeline::detect_cuts(*ctx, *session, handle);
  if (!cuts) return fail(std::move(cuts.error()));
  // The job result carries only the number of cuts, not the cuts themselves.
  return nlohmann::json{{"count", cuts->size()}};
}

void register_kinds(core::context::AppContext& ctx) {
  ctx.jobs->register_kind(std::string(kTranscribeKind), contracts::jobs::JobClass::Heavy, transcribe_body);
  ctx.jobs->register_kind(std::string(kDetectCutsKind), contracts::jobs::JobClass::Heavy, detect_cuts_body);
}

void add_transcribe_start(core::router::CommandRouter& router) {
  router.add<TranscribeArgs>("analysis.transcribe_start", [](Context c, TranscribeArgs a) {
    const nlohmann::json payload{
        {"session_id", a.session_id},
        {"language", null_or(a.language)},
        {"model_id", null_or(a.model_id)},
        {"mode", a.mode ? contracts::json::to_value(*a.mode) : nlohmann::json()},
        {"only_good_takes", a.only_good_takes ? nlohmann::json(*a.only_good_takes) : nlohmann::json()}};
    return submit(c, kTranscribeKind, "Transcribir", a.session_id, payload);
  });
}

void add_detect_cuts_start(core::router::CommandRouter& router) {
  router.add<SessionArg>("analysis.detect_cuts_start", [](Context c, SessionArg a) {
    // The session id goes in twice: as an argument of the submission and inside the payload, which
    // is where the job body reads it.
    return submit(c, kDetectCutsKind, "Detectar silencios y muletillas", a.session_id,
                  nlohmann::json{{"session_id", a.session_id}});
  });
}

void add_import_talk(core::router::CommandRouter& router) {
  router.add<import::ImportTalkArgs>("analysis.import_talk",
                                     [](Context c, import::ImportTalkArgs a) { return import::import_talk(*c, a); });
}

}  // namespace analysis::jobs
