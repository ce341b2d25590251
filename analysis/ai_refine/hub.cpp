// The prepare and run steps of an AI clip refinement, against the application's AI gateway and the
// session's stored transcript, cuts and candidates.
#include <utility>

#include <fmt/format.h>

#include "analysis/ai_refine/ai_refine.hpp"
#include "analysis/pipeline/pipeline.hpp"
#include "contracts/capture_records.hpp"
#include "contracts/ids.hpp"
#include "contracts/traits.hpp"
#include "core/context/context.hpp"
#include "core/store/stored_capture.hpp"
#include "core/store/stored_media.hpp"

namespace analysis::ai_refine {

using contracts::AppError;
using contracts::ErrorCode;
using contracts::fail;
using contracts::media::CandidateStatus;
using contracts::media::ClipCandidate;

namespace {

constexpr std::uint32_t kOutputTokens = 1200;
// 0.2 s in nanoseconds, set on both sides of a candidate's range.
constexpr std::int64_t kHandleNs = 200'000'000;

ClipsAiPrepared unavailable(std::string reason) { return ClipsAiPrepared{false, std::move(reason), std::nullopt}; }

}  // namespace

contracts::Result<ClipsAiPrepared> AiRefineHub::prepare(core::context::AppContext& ctx, std::string_view session_id) {
  // Comes before the early returns, so old entries are cleared even when no gateway or provider is
  // found.
  expire();
  const auto gateway = ctx.services.ai();
  if (!gateway) {
    return unavailable("Lumivale Cloud no está conectado. Las propuestas por reglas siguen disponibles sin conexión.");
  }
  auto provider = gateway->provider_for(contracts::ai::AiTask::ClipProposal);
  if (!provider) return fail(std::move(provider).error());
  // The test above is for a lookup that failed, this one for a lookup that worked and found no
  // provider.
  if (!*provider) {
    return unavailable("Ningún proveedor está asignado a la tarea «propuestas de clip» (Ajustes › Lumivale Cloud).");
  }

  auto transcript = pipeline::transcript_for(ctx, session_id);
  if (!transcript) return fail(std::move(transcript).error());
  if (!*transcript) {
    return fail(AppError::make(ErrorCode::NotFound, "Aún no hay transcripción de esta sesión.")
                    .with_recovery("Transcribe la sesión antes de pedir propuestas."));
  }
  // The table, the schema's names and the user text below come from this one reading of the
  // transcript, which keeps s5 on the same sentence in all three.
  LabelTable table = labels(**transcript);
  if (table.empty()) return fail(AppError::invalid("La transcripción está vacía."));

  auto session = ctx.store->get<contracts::capture::RecordingSession>(session_id);
  if (!session) return fail(std::move(session).error());

  std::vector<std::string> names;
  names.reserve(table.size());
  for (const Label& l : table) names.push_back(l.label);

  contracts::ai::AiTextRequest request;
  request.task = contracts::ai::AiTask::ClipProposal;
  request.system = std::string(kSystemText);
  request.user_text = numbered_transcript(**transcript);
  request.json_schema = schema(names);
  request.max_output_tokens = kOutputTokens;
  request.project_id = session->project_id;

  auto pending = gateway->prepare(std::move(request));
  if (!pending) return fail(std::move(pending).error());
  // The token comes from the gateway, so the labels can be kept only after its prepare succeeds; a
  // failure there leaves no entry. The token is copied here because *pending is moved into the
  // answer on the next line.
  insert(pending->token, PendingRefine{std::string(session_id), std::move(table), Clock::now()});
  return ClipsAiPrepared{true, std::nullopt, std::move(*pending)};
}

contracts::Result<std::vector<ClipCandidate>> AiRefineHub::run(core::context::AppContext& ctx, std::string_view token) {
  // Taken before the other steps can fail: from here on an error, even a missing gateway, has used
  // the token up and the user must prepare again.
  auto entry = take(token);
  if (!entry) {
    return fail(AppError::make(ErrorCode::NotFound, "La petición ha caducado o ya se ha usado.")
                    .with_recovery("Vuelve a pedir las propuestas."));
  }
  const auto gateway = ctx.services.ai();
  if (!gateway) return fail(AppError::make(ErrorCode::Unsupported, "Lumivale Cloud no está conectado."));

  contracts::traits::NoProgress quiet;
  auto answer = gateway->complete_pending(token, quiet);
  if (!answer) return fail(std::move(answer).error());

  // Read after the answer has arrived, so clip times come from the transcript as it stands now and
  // not from the one the model was sent.
  auto transcript = pipeline::transcript_for(ctx, entry->session_id);
  if (!transcript) return fail(std::move(transcript).error());
  if (!*transcript) return fail(AppError::not_found("transcripción"));

  auto value = contracts::ai::answer_as_json(*answer);
  // An answer that cannot be read as JSON gives the same error as one of the wrong shape; the
  // reader's own error is dropped.
  if (!value) return fail(invalid_output());
  auto proposals = parse_output(*value, entry->labels, **transcript);
  if (!proposals) return fail(std::move(proposals).error());

  // Read once, so the clips of this answer are evaluated against the same cuts.
  auto cuts = pipeline::accepted_cut_ranges(ctx, entry->session_id);
  if (!cuts) return fail(std::move(cuts).error());

  const std::string kind = provider_name(*answer);
  std::vector<ClipCandidate> out;
  out.reserve(proposals->size());
  for (RefinedClip& clip : *proposals) {
    ClipCandidate c;
    c.id = contracts::ids::new_id();
    c.session_id = entry->session_id;
    c.title = std::move(clip.title);
    c.range = clip.range;
    c.handle_before_ns = kHandleNs;
    c.handle_after_ns = kHandleNs;
    // The provider's kind may be empty, which leaves "()" after the model name.
    c.rationale = fmt::format(
        "Propuesto por {} ({}). Motivo indicado por el modelo: {} · Seguridad y puntuaciones calculadas en local con "
        "reglas.",
        answer->model, kind, clip.reason);
    c.proposed_by = answer->model;
    c.status = CandidateStatus::Proposed;
    c.created_at = contracts::ids::now_ts();
    // Has to come after the range is set and before put(), so that the stored record carries the
    // evaluation.
    pipeline::apply_evaluation(c, **transcript, *cuts);
    // The first failed write ends the run, so the remaining clips are neither evaluated nor
    // stored.
    if (auto st = ctx.store->put(c); !st) return fail(std::move(st).error());
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace analysis::ai_refine
