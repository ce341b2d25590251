/*
 * Carries an AI proposal for a PubMed strategy from request to stored query. `prepare` builds the
 * request, hands it to the gateway and stores the conditions for judging the answer in
 * library_ai_pending, under the token the gateway returned. `run` needs that row: it fetches the
 * answer, deletes the row and returns a proposal without touching the strategy. `accept` takes a
 * strategy id and a query, not a token, so it validates the query afresh before it saves the
 * strategy. `availability` only reports whether a provider can be asked.
 */
#include <fmt/format.h>

#include "contracts/ids.hpp"
#include "core/projects/default_project.hpp"
#include "core/store/stored_library.hpp"
#include "evidence/providers/strategies.hpp"
#include "library/areas/areas.hpp"
#include "library/areas/sql.hpp"
#include "library/textutil/textutil.hpp"

namespace library::areas::ai {

using contracts::ErrorCode;
using contracts::fail;

namespace {

// One day, 24 × 3600 seconds. Rows older than this are removed by the next `prepare` that gets as
// far as storing its own.
constexpr std::int64_t kPendingLifetimeSecs = 86400;

// The lookup has two layers: a failed read is passed on as it is, while a successful read that
// finds no area becomes a not-found error with advice for the user.
Result<FocusArea> strategy_area(AppContext& ctx, const SearchStrategy& s) {
  auto area = strategies::area_of(ctx, s);
  if (!area) return fail(std::move(area.error()));
  if (!*area) {
    return fail(AppError::not_found("área de la estrategia")
                    .with_recovery("El área ya no existe: elimina la estrategia o vuelve a crear el área."));
  }
  return std::move(**area);
}

AppError pubmed_only() {
  return AppError::invalid("La propuesta con IA solo está disponible para las estrategias de PubMed.");
}

// The time stamp one day before now, in the form `now_ts` writes.
std::string day_ago() {
  const auto then = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) -
                    std::chrono::seconds(kPendingLifetimeSecs);
  // Splits the instant into a calendar day and the time within it. Called at 10:30:15 UTC on 2
  // May, this gives 1 May and then 10, 30 and 15.
  const auto days = std::chrono::floor<std::chrono::days>(then);
  const std::chrono::hh_mm_ss hms{then - days};
  textutil::Timestamp ts;
  ts.date = textutil::Date{days};
  ts.hour = static_cast<std::uint8_t>(hms.hours().count());
  ts.minute = static_cast<std::uint8_t>(hms.minutes().count());
  ts.second = static_cast<std::uint8_t>(hms.seconds().count());
  return textutil::format_ts(ts);
}

}  // namespace

StrategyAiAvailability availability(AppContext& ctx) {
  auto gateway = ctx.services.ai();
  if (!gateway) {
    return {false, "Lumivale Cloud sin conectar: las estrategias se generan por reglas y puedes editarlas a mano."};
  }
  // Must be the task that `prepare` puts in its request, or the provider named to the user might
  // not be the one asked.
  auto provider = gateway->provider_for(contracts::ai::AiTask::TopicAnalysis);
  if (!provider) return {false, provider.error().message};
  // The lookup can succeed and still hold no provider for this task, which is reported apart from
  // a failed lookup.
  if (!*provider) {
    return {false,
            "Lumivale Cloud sin conectar para esta tarea: las estrategias se generan por reglas y puedes editarlas a "
            "mano."};
  }
  return {true, fmt::format("Puedes pedir una propuesta a {} ({}). Solo sale texto (el nombre del área, tus palabras "
                            "clave y los descriptores), con tu autorización, y la consulta resultante sigue siendo "
                            "visible y editable.",
                            (*provider)->label, (*provider)->model)};
}

Result<contracts::ai::PendingAiRequest> prepare(AppContext& ctx, std::string_view strategy_id) {
  auto gateway = ctx.services.ai();
  if (!gateway) {
    return fail(AppError::make(ErrorCode::Unsupported, "Lumivale Cloud no está conectado: las estrategias se generan "
                                                       "por reglas.")
                    .with_recovery("Conéctalo en Ajustes o edita la consulta a mano."));
  }
  auto s = ctx.store->get<SearchStrategy>(strategy_id);
  if (!s) return fail(std::move(s.error()));
  if (s->provider != strategies::kPubmed) return fail(pubmed_only());
  auto area = strategy_area(ctx, *s);
  if (!area) return fail(std::move(area.error()));
  auto details = mesh_details(ctx, *area);
  if (!details) return fail(std::move(details.error()));
  const auto rules = strategies::build(*area, *details);
  // The rule query is rebuilt from the area as it is now, because s->query may hold a manual edit
  // or an earlier proposal. The stored query serves only when no rule matches both the provider
  // and the purpose.
  std::string rule_query = s->query;
  for (const auto& b : rules) {
    if (b.provider == strategies::kPubmed && b.purpose == s->purpose) {
      rule_query = b.query;
      break;
    }
  }
  // Names, purpose and window are fixed at this moment, so `run` judges the answer by what was
  // asked even if the area or strategy changes in between.
  PendingContext context{s->id, {}, s->purpose, s->recency_days};
  for (const auto& t : area->mesh_terms) context.allowed_mesh.push_back(t.name);
  auto project = core::projects::ensure_default(*ctx.db, *ctx.paths);
  if (!project) return fail(std::move(project.error()));

  contracts::ai::AiTextRequest request;
  request.task = contracts::ai::AiTask::TopicAnalysis;
  request.system = std::string(kSystemText);
  request.user_text = area_text(*area);
  request.untrusted = descriptor_blocks(*area, *details);
  request.instruction = goal_text(s->purpose, s->recency_days, rule_query);
  request.json_schema = output_schema();
  request.max_output_tokens = kMaxOutputTokens;
  request.project_id = project->id;
  // Comes before the insert because the row is keyed by the token this call returns.
  auto pending = gateway->prepare(std::move(request));
  if (!pending) return fail(std::move(pending.error()));

  // The time stamps are compared as stored, which is why day_ago must write the same form as
  // now_ts.
  if (auto st = sql::exec(ctx, "DELETE FROM library_ai_pending WHERE created_at < ?", day_ago()); !st) {
    return fail(std::move(st.error()));
  }
  const std::string text = contracts::json::to_text(context);
  if (auto st = sql::exec(ctx, "INSERT OR REPLACE INTO library_ai_pending(token, context, created_at) VALUES (?,?,?)",
                          pending->token, text, contracts::ids::now_ts());
      !st) {
    return fail(std::move(st.error()));
  }
  return std::move(*pending);
}

Result<StrategyProposal> run(AppContext& ctx, std::string_view token) {
  auto gateway = ctx.services.ai();
  if (!gateway) return fail(AppError::make(ErrorCode::Unsupported, "Lumivale Cloud no está conectado."));
  // Read before the gateway is called, so an unknown token ends here and no answer is requested
  // that could not be judged.
  auto row = sql::first_text(ctx, "SELECT context FROM library_ai_pending WHERE token = ?", token);
  if (!row) return fail(std::move(row.error()));
  if (!*row) return fail(AppError::not_found("petición pendiente"));
  auto context = contracts::json::from_text<PendingContext>(**row);
  if (!context) return fail(AppError::from_json(context.error().text()));
  contracts::traits::NoProgress progress;
  auto answer = gateway->complete_pending(token, progress);
  if (!answer) return fail(std::move(answer.error()));
  // Deleted once an answer has arrived but before it is judged. After a gateway error the row
  // remains and the token can be tried again; after a refused answer it is gone, and a new
  // `prepare` is needed.
  if (auto st = sql::exec(ctx, "DELETE FROM library_ai_pending WHERE token = ?", token); !st) {
    return fail(std::move(st.error()));
  }
  auto value = contracts::ai::answer_as_json(*answer);
  // Unreadable JSON ends in the same refusal as an answer that breaks the conditions.
  if (!value) return fail(reject("la respuesta no es JSON válido"));
  return parse_output(*value, *context);
}

// The query comes from the caller and may differ from what `run` returned, so the checks are made
// again, this time with the area's present descriptors and the strategy's present purpose and
// window. Nothing is written until they have passed.
Result<StrategyView> accept(AppContext& ctx, const StrategyAiAcceptArgs& args) {
  auto got = ctx.store->get<SearchStrategy>(args.strategy_id);
  if (!got) return fail(std::move(got.error()));
  SearchStrategy s = std::move(*got);
  if (s.provider != strategies::kPubmed) return fail(pubmed_only());
  auto area = strategy_area(ctx, s);
  if (!area) return fail(std::move(area.error()));
  std::vector<std::string> allowed;
  for (const auto& t : area->mesh_terms) allowed.push_back(t.name);
  auto checked = validate_query(args.query, allowed, s.purpose == StrategyPurpose::Guidelines, s.recency_days);
  if (!checked) {
    // A syntax sentence of the provider is a whole sentence: it reads as the save refusal does.
    const bool rule_reason = checked.error().starts_with("usa como MeSH") || checked.error().starts_with("ha quitado");
    if (!rule_reason) {
      return fail(AppError::invalid(fmt::format("La consulta no se puede guardar: {}", checked.error()))
                      .with_recovery("Corrígela o restablece la generada por reglas."));
    }
    return fail(AppError::invalid(fmt::format("La consulta {}.", checked.error()))
                    .with_recovery("Edita la consulta a mano si quieres usar otros términos: constará como editada "
                                   "por ti."));
  }
  const std::string q(textutil::trim_ws(*checked));
  // A query must also pass the strategies' own validation, in the form in which it will be stored.
  if (auto ok = strategies::validate_query(s.provider, q); !ok) return fail(std::move(ok.error()));
  s.query = q;
  // Keeps the stored number in step with the window written in the query. A strategy with 0 days,
  // for example, has had a window of 1 day requested by validate_query.
  if (auto days = strategies::clause_days(q)) s.recency_days = *days;
  s.origin = StrategyOrigin::AiProposed;
  s.explanation =
      "Consulta propuesta por la IA y aceptada por ti. Solo usa descriptores MeSH que la NLM devolvió para esta "
      "área; se envía tal cual la ves.";
  // The last outcome and count belong to the replaced query and would be misleading beside the new
  // one.
  s.last_outcome.reset();
  s.last_result_count.reset();
  s.updated_at = contracts::ids::now_ts();
  // Done before the save, so if the clearing fails the stored strategy still has its former query.
  if (auto st = strategies::clear_provider_feedback(ctx, s.id); !st) return fail(std::move(st.error()));
  if (auto st = ctx.store->put(s); !st) return fail(std::move(st.error()));
  return strategies::view_one(ctx, s);
}

}  // namespace library::areas::ai
