/*
 * Groups the small steps that surround a session's analysis: turning a job payload into a request,
 * queueing the job, describing local abilities, vetting probed media and choosing an engine.
 * Payload readers insist on the session id but let malformed optional values fall away, so a
 * request can reach the engine choice without a mode and take the stored one. Failures travel back
 * as AppError values with Spanish text for the user. The functions here keep no state of their
 * own; what they need comes from the context, its store, its job queue and its service registry.
 */
#include <algorithm>
#include <array>

#include "analysis/cloud/engine.hpp"
#include "analysis/engine/whisper_engine.hpp"
#include "analysis/models/catalogue.hpp"
#include "analysis/pipeline/pipeline.hpp"
#include "core/context/context.hpp"
#include "core/proc/text.hpp"
#include "core/proc/tools.hpp"
#include "core/store/stored_capture.hpp"
#include "core/store/stored_media.hpp"

namespace analysis {

using contracts::AppError;
using contracts::ErrorCode;
using contracts::fail;
using contracts::capability::Availability;
using contracts::capability::Capability;

namespace {
// Matched exactly and in lower case. A probe can report several aliases for one format, such as
// "mov,mp4,m4a,3gp,3g2,mj2", and is_media_container wants every alias listed, so removing one
// entry here refuses the whole family.
constexpr std::array<std::string_view, 23> kContainers = {
    "mov", "mp4", "m4a", "3gp", "3g2", "mj2", "mp3", "wav",  "w64",  "ogg",  "aac",    "avi",
    "asf", "caf", "amr", "ac3", "webm", "flac", "mpeg", "aiff", "opus", "mpegts", "matroska"};
}  // namespace

contracts::Result<std::string> payload_session(const nlohmann::json& payload) {
  if (payload.is_object()) {
    const auto it = payload.find("session_id");
    // Only the type is checked: an empty string is returned as it stands, while a number counts as
    // missing and is not converted.
    if (it != payload.end() && it->is_string()) return it->get<std::string>();
  }
  return fail(AppError::invalid("Falta la sesión."));
}

// Reads the session first because its success also proves that the payload is an object, which the
// lookups below rely on.
contracts::Result<TranscribeArgs> payload_transcribe(const nlohmann::json& payload) {
  auto session = payload_session(payload);
  if (!session) return fail(std::move(session.error()));
  TranscribeArgs args;
  args.session_id = std::move(*session);
  auto text = [&](const char* key) -> std::optional<std::string> {
    const auto it = payload.find(key);
    if (it != payload.end() && it->is_string()) return it->get<std::string>();
    return std::nullopt;
  };
  args.language = text("language");
  args.model_id = text("model_id");
  if (const auto it = payload.find("mode"); it != payload.end()) {
    // A mode that cannot be read is dropped without an error and args.mode stays empty; engine_for
    // then falls back to the stored mode.
    if (auto mode = contracts::json::from_value<cloud::TranscriptionMode>(*it)) args.mode = *mode;
  }
  if (const auto it = payload.find("only_good_takes"); it != payload.end() && it->is_boolean()) {
    args.only_good_takes = it->get<bool>();
  }
  return args;
}

// Reads the session before queueing because the job needs its title and project, and so that an
// unknown id ends here. Label "Cortes" and title "Demo" give the job title "Cortes: Demo".
contracts::Result<contracts::jobs::JobStatus> submit(const std::shared_ptr<core::context::AppContext>& ctx,
                                                     std::string_view kind, std::string_view label,
                                                     std::string_view session_id, const nlohmann::json& payload) {
  auto session = ctx->store->get<contracts::capture::RecordingSession>(session_id);
  if (!session) return fail(std::move(session.error()));
  return ctx->jobs->submit(ctx, kind, std::string(label) + ": " + session->title, session->project_id,
                           "session:" + std::string(session_id), payload);
}

Capability vad_capability(core::context::AppContext& ctx) {
  const auto* silero = *models::spec(models::kVadModelId);
  // Silero needs both its model file and the worker program; with either one missing the row
  // describes the energy detector. Both rows say Available because the energy detector needs no
  // model.
  const bool with_silero =
      models::installed_path(*ctx.paths, *silero).has_value() && core::proc::find_tool(engine::kWorkerName).has_value();
  if (with_silero) {
    return Capability{"vad.local", "Detección de voz y silencios", Availability::Available,
                      "Detector Silero local instalado; si falla se usa el detector por energía integrado.",
                      std::string("Silero VAD (whisper.cpp) + energía")};
  }
  return Capability{"vad.local", "Detección de voz y silencios", Availability::Available,
                    "Detector determinista por energía, sin modelos. Opcional: modelo Silero en Ajustes › "
                    "Transcripción.",
                    std::string("energía (reglas)")};
}

// A constant row: it takes no context because nothing installed on the computer changes the
// answer.
Capability diarization_capability() {
  return Capability{"asr.diarization", "Separación de hablantes", Availability::Unsupported,
                    "No incluida: no hay una implementación local validada. Las grabaciones se tratan como un único "
                    "hablante.",
                    std::nullopt};
}

namespace media_io {

// Walks the list piece by piece. "mp4, mov" passes after trimming, "mp4,foo" fails at its second
// piece, and "" or "," fails because no piece ever sets `any`.
bool is_media_container(std::string_view format_name) {
  bool any = false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = format_name.find(',', start);
    const std::string_view piece =
        core::proc::trim_ws(format_name.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                                       : comma - start));
    if (!piece.empty()) {
      if (std::find(kContainers.begin(), kContainers.end(), piece) == kContainers.end()) return false;
      any = true;
    }
    // The exit test comes after the piece is checked, since the last name has no comma behind it;
    // testing earlier would leave that name unchecked.
    if (comma == std::string_view::npos) break;
    // With a trailing comma, start becomes the length of the text, which substr still accepts and
    // answers with an empty piece.
    start = comma + 1;
  }
  return any;
}

AppError not_media_error(std::string detail) {
  return AppError::invalid("El archivo no es un audio o vídeo que se pueda importar.")
      .with_detail(std::move(detail))
      .with_recovery(
          "Elige un archivo de audio o vídeo (MP4, MOV, MKV, WebM, MP3, M4A, WAV…). Las listas de reproducción y los "
          "enlaces no se admiten.");
}

}  // namespace media_io

namespace import {

// The result points into `probe`, so it is valid only while that object lives unchanged. Null
// covers both a malformed probe and one with no matching stream; entries of the wrong shape are
// skipped, not reported.
const nlohmann::json* stream(const nlohmann::json& probe, std::string_view kind) {
  if (!probe.is_object()) return nullptr;
  const auto streams = probe.find("streams");
  if (streams == probe.end() || !streams->is_array()) return nullptr;
  for (const auto& s : *streams) {
    if (!s.is_object()) continue;
    const auto type = s.find("codec_type");
    if (type == s.end() || !type->is_string() || type->get<std::string>() != kind) continue;
    // Cover art is probed as a video stream marked attached_pic, so without this test an MP3 with
    // a cover would seem to contain video. A missing or non-integer mark counts as not attached.
    bool attached = false;
    if (const auto d = s.find("disposition"); d != s.end() && d->is_object()) {
      if (const auto a = d->find("attached_pic"); a != d->end() && a->is_number_integer()) {
        attached = a->get<std::int64_t>() != 0;
      }
    }
    if (!attached) return &s;
  }
  return nullptr;
}

}  // namespace import

namespace cloud {

contracts::Result<std::shared_ptr<contracts::traits::TranscriptionEngine>> engine_for(
    core::context::AppContext& ctx, std::optional<TranscriptionMode> requested) {
  TranscriptionMode chosen = TranscriptionMode::Local;
  if (requested) {
    chosen = *requested;
  } else {
    // The stored mode is read only when the request names none, so a failing read cannot stop a
    // run that states its mode.
    auto stored = mode(ctx);
    if (!stored) return fail(std::move(stored.error()));
    chosen = *stored;
  }
  if (chosen == TranscriptionMode::Cloud) {
    return std::shared_ptr<contracts::traits::TranscriptionEngine>(std::make_shared<CloudTranscriptionEngine>(ctx));
  }
  auto engine = ctx.services.transcription();
  // The registry slot can be empty; turning that into an error here means a successful result for
  // the local mode holds a real engine.
  if (!engine) return fail(engine::worker_missing());
  return engine;
}

AppError actionable(core::context::AppContext& ctx, AppError error, const ToolFinder& find_tool) {
  // The listed codes go on to receive the local hint; a new error code lands in the default branch
  // and is returned untouched until it is added here.
  switch (error.code) {
    case ErrorCode::PermissionDenied:
    case ErrorCode::Timeout:
    case ErrorCode::Network:
    case ErrorCode::Offline:
    case ErrorCode::RateLimited:
    case ErrorCode::ProviderError:
    case ErrorCode::EgressBlocked:
      break;
    default:
      return error;
  }
  bool ready = false;
  // A finder passed by the caller replaces the real tool lookup, which lets the outcome be set
  // without the program installed.
  const auto program = find_tool ? find_tool("lumivale-asr") : core::proc::find_tool("lumivale-asr");
  if (program) {
    auto model = models::default_asr_model(ctx);
    // A failed model lookup counts as not ready, so the cloud error being described is never
    // replaced by a second one.
    ready = model && *model != nullptr;
  }
  // The suffix goes after what is already there: "x" becomes "x; local_ready=true", and an absent
  // detail starts as "cloud".
  error.detail = error.detail.value_or("cloud") + "; local_ready=" + (ready ? "true" : "false");
  const std::string hint =
      ready ? "También puedes transcribir en este equipo ahora mismo: elige «En este equipo (sin conexión)» en "
              "Ajustes › Transcripción y vuelve a lanzar la transcripción."
            : "Para transcribir sin conexión, instala un modelo en Ajustes › Transcripción y elige «En este equipo "
              "(sin conexión)».";
  // Trimming removes the joining space that would lead the text when the error had no recovery of
  // its own.
  error.recovery = std::string(core::proc::trim_ws(error.recovery.value_or("") + " " + hint));
  return error;
}

}  // namespace cloud

namespace pipeline {

// Two levels of result: an error means the store failed, an empty optional means the session has
// no transcript. The choice of the current one rests wholly on the order in which list_by returns
// the rows.
contracts::Result<std::optional<contracts::media::TimecodedTranscript>> transcript_for(core::context::AppContext& ctx,
                                                                                        std::string_view session_id) {
  auto list = ctx.store->list_by<contracts::media::TimecodedTranscript>("session_id", session_id);
  if (!list) return fail(std::move(list.error()));
  if (list->empty()) return std::optional<contracts::media::TimecodedTranscript>();
  return std::optional<contracts::media::TimecodedTranscript>(std::move(list->front()));
}

}  // namespace pipeline
}  // namespace analysis
