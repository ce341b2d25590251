/*
 * Turns an editorial request into a model call in two steps and turns the answer back into a typed
 * proposal. prepare checks that a provider exists, builds the kind-specific parts, hands the
 * request to the gateway and stores a context under the returned token. run takes that context
 * back by token, completes the call, parses the JSON and validates it against what was stored, so
 * it must follow a successful prepare in the same process. The two share the map behind pending().
 * status reports availability per kind, and register_commands exposes the three operations to the
 * router.
 */
#include "editorial/ai/ai.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "contracts/traits.hpp"
#include "core/store/stored.hpp"
#include "core/store/stored_evidence.hpp"
#include "core/store/stored_script.hpp"
#include "editorial/commands/text_commands.hpp"
#include "editorial/scripts/scripts.hpp"
#include "editorial/scripts/sources.hpp"
#include "editorial/text/adapt.hpp"

namespace editorial::ai {

namespace {

using contracts::AppError;
using contracts::ErrorCode;
using json = nlohmann::json;
namespace q = editorial::text::questions;

constexpr std::string_view kAgain = "Vuelve a prepararla.";

// Takes the error by value so that callers can build it, attach the recovery hint and return it in
// one expression.
AppError with_recovery(AppError e, std::string_view recovery) {
  e.recovery = std::string(recovery);
  return e;
}

// Shared by prepare and run, and used both when there is no gateway at all and when the gateway
// has no provider for the task.
AppError no_provider() {
  return with_recovery(AppError::make(ErrorCode::Unsupported, "No hay proveedor de IA configurado para esta tarea."),
                       "Puedes seguir con las herramientas sin conexión o conectar Lumivale Cloud en Ajustes › "
                       "Lumivale Cloud.");
}

std::string trim(std::string_view text) { return core::store::trim_unicode(text); }

std::string audience_line(contracts::Audience audience) {
  return "Audiencia: «" + std::string(editorial::scripts::audience_label(audience)) + "».";
}

// Counts UTF-8 code points by skipping continuation bytes, those of the form 10xxxxxx. "año" takes
// 4 bytes, but the second byte of ñ is skipped, so the result is 3. A plain size() would give
// accented text a larger rewrite budget than its length warrants.
std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

// The parts of a request that depend on the kind.
struct TaskParts {
  std::string user_text;
  std::optional<std::string> instruction;
  // Outside text such as source records or a pasted comment travels here as labelled blocks, apart
  // from user_text.
  std::vector<contracts::ai::UntrustedBlock> untrusted;
  // Ids the answer may cite. It is filled in step with the source blocks in untrusted, so the
  // model is offered exactly the sources it may name.
  std::vector<std::string> closed_set;
  // The text run later needs to compare with or classify. It stays empty for hooks and hard
  // questions, whose handling in run never reads it.
  std::string material;
  std::string platform;
  std::uint32_t budget = 0;
};

// Fills the parts for one kind and fails before anything reaches the gateway if an input is
// missing. The script is passed in already loaded, and is empty when the request named none; each
// case decides whether that matters.
Result<TaskParts> build_parts(AppContext& ctx, const EditorialAiPrepareArgs& args,
                              const std::optional<contracts::Script>& script) {
  // Blank text counts as absent, so "   " in a rewrite falls through to the block lookup, and in a
  // draft or comment reply it is an error.
  const std::optional<std::string> text =
      args.text && !trim(*args.text).empty() ? std::optional<std::string>(trim(*args.text)) : std::nullopt;
  const auto need_script = [&]() -> contracts::Status {
    if (!script) return contracts::fail(AppError::invalid("Esta propuesta necesita un guion."));
    return {};
  };
  TaskParts p;
  // A default that the rewrite and adaptation cases replace, because their budgets depend on the
  // input length or the platform limit.
  p.budget = fixed_budget(args.kind);
  switch (args.kind) {
    case EditorialAiKind::Hooks: {
      if (auto st = need_script(); !st) return contracts::fail(std::move(st).error());
      p.user_text = script_text(*script);
      if (args.topic && !trim(*args.topic).empty()) {
        p.instruction = "Tema en el que centrar los ganchos: " + trim(*args.topic);
      }
      break;
    }
    case EditorialAiKind::Rewrite: {
      std::string target;
      // Explicit text wins over block_id, and then no script is needed. Without it, both a script
      // and a block id are required.
      if (text) {
        target = *text;
      } else {
        if (auto st = need_script(); !st) return contracts::fail(std::move(st).error());
        if (!args.block_id) return contracts::fail(AppError::invalid("Indica el bloque a reescribir."));
        const contracts::ScriptBlock* found = nullptr;
        for (const auto& scene : script->scenes) {
          for (const auto& block : scene.blocks) {
            // The null test keeps the first match, since the loops run on after finding it. The
            // pointer refers into the caller's script, which outlives this function.
            if (found == nullptr && block.id == *args.block_id) found = &block;
          }
        }
        if (found == nullptr) return contracts::fail(AppError::not_found("bloque"));
        target = found->text;
      }
      // Needed for the block path: explicit text has already been found non-blank, but a stored
      // block may hold only whitespace.
      if (trim(target).empty()) return contracts::fail(AppError::invalid("El bloque está vacío."));
      p.user_text = target;
      p.material = target;
      // The audience comes from the arguments first, then from the script, and falls back to the
      // general public when neither gives one.
      p.instruction = audience_line(args.audience ? *args.audience
                                                  : (script ? script->audience : contracts::Audience::GeneralPublic));
      p.budget = rewrite_budget(scalar_count(target));
      break;
    }
    case EditorialAiKind::Draft: {
      if (!text) return contracts::fail(AppError::invalid("Escribe la idea o las notas de partida."));
      for (const auto& id : args.source_ids) {
        auto source = ctx.store->find<contracts::evidence::SourceRecord>(id);
        // A store failure aborts the draft, whereas an id with no record is skipped on the next
        // line. A skipped id never enters closed_set, so an answer citing it is rejected.
        if (!source) return contracts::fail(std::move(source).error());
        if (!*source) continue;
        p.untrusted.push_back(source_block_long(**source));
        p.closed_set.push_back((*source)->id);
      }
      p.user_text = *text;
      p.material = *text;
      p.instruction = audience_line(args.audience.value_or(contracts::Audience::GeneralPublic));
      break;
    }
    case EditorialAiKind::HardQuestions: {
      if (auto st = need_script(); !st) return contracts::fail(std::move(st).error());
      auto sources = editorial::scripts::sources_of(ctx, *script);
      if (!sources) return contracts::fail(std::move(sources).error());
      for (const auto& s : *sources) {
        p.untrusted.push_back(source_block_short(s));
        p.closed_set.push_back(s.id);
      }
      p.user_text = script_text(*script);
      break;
    }
    case EditorialAiKind::CommentReply: {
      if (!text) return contracts::fail(AppError::invalid("Pega el comentario al que quieres responder."));
      // The pasted comment goes in as an untrusted block, not as user_text, which carries the
      // script or a fixed text when there is none. A script is therefore optional here.
      p.untrusted.push_back(contracts::ai::UntrustedBlock{"comentario", *text});
      p.user_text = script ? script_text(*script) : std::string(kNoScriptUserText);
      p.material = *text;
      break;
    }
    case EditorialAiKind::Adaptation: {
      if (auto st = need_script(); !st) return contracts::fail(std::move(st).error());
      // A request without a platform is adapted for LinkedIn; a platform id that matches no spec
      // is an error, not a fallback.
      const std::string platform = args.platform.value_or("linkedin");
      auto specs = editorial::commands::platform_specs(ctx);
      if (!specs) return contracts::fail(std::move(specs).error());
      const editorial::text::adapt::PlatformTextSpec* spec = nullptr;
      for (const auto& s : *specs) {
        if (spec == nullptr && s.id == platform) spec = &s;
      }
      if (spec == nullptr) return contracts::fail(AppError::invalid("La plataforma no existe."));
      std::string line = "Plataforma de destino: " + spec->label;
      // A limit of 0 means none is stated. With max_chars 300 the line ends ", con un máximo de
      // 300 caracteres."; with 0 it ends right after the label.
      if (spec->max_chars > 0) line += ", con un máximo de " + std::to_string(spec->max_chars) + " caracteres";
      line += ".";
      p.instruction = std::move(line);
      p.user_text = script_text(*script);
      p.material = p.user_text;
      p.platform = platform;
      p.budget = adaptation_budget(spec->max_chars);
      break;
    }
  }
  return p;
}

Result<json> answer_value(const contracts::ai::AiTextResponse& response) { return answer_json(response, invalid_output); }

template <typename T>
Result<T> read_as(const json& value) {
  return read_answer<T>(value, invalid_output);
}

struct ScriptAndSources {
  std::optional<contracts::Script> script;
  std::vector<contracts::evidence::SourceRecord> sources;
};

// Loads the script and its sources afresh when run needs them. No id is a success with both
// members empty; an id whose script cannot be loaded is an error.
Result<ScriptAndSources> script_and_sources(AppContext& ctx, const std::optional<std::string>& script_id) {
  ScriptAndSources out;
  if (!script_id) return out;
  auto script = ctx.store->get<contracts::Script>(*script_id);
  if (!script) return contracts::fail(std::move(script).error());
  auto sources = editorial::scripts::sources_of(ctx, *script);
  if (!sources) return contracts::fail(std::move(sources).error());
  // The move comes last because sources_of above still reads the script.
  out.script = std::move(*script);
  out.sources = std::move(*sources);
  return out;
}

}  // namespace

// One map for the whole process, created on first use. prepare and run must both go through this
// reference, otherwise a token stored by one would be unknown to the other.
PendingMap<PendingCtx>& pending() {
  static PendingMap<PendingCtx> map;
  return map;
}

// The caller supplies the function that builds the error, so it chooses the message while the
// parser's own text is passed along as the detail.
Result<json> answer_json(const contracts::ai::AiTextResponse& response, InvalidOutput invalid) {
  auto parsed = contracts::ai::answer_as_json(response);
  if (!parsed) return contracts::fail(invalid(parsed.error().text()));
  return std::move(*parsed);
}

// The user-facing message stays fixed; what was wrong with the answer goes only into detail.
AppError invalid_output(std::string detail) {
  AppError e = AppError::make(ErrorCode::ProviderError,
                              "La propuesta de la IA no tenía el formato exigido y se ha descartado.");
  e.detail = std::move(detail);
  return with_recovery(std::move(e),
                       "Vuelve a intentarlo o usa las herramientas locales. No se ha aplicado ningún cambio.");
}

// Rejects the whole answer if even one cited id is not allowed, instead of dropping that id. With
// s1 and s2 allowed, citing s1, s9, s9 fails with a count of 2, since repeats are counted
// separately. Citing nothing passes. The detail carries the count, not the ids.
contracts::Status enforce_closed_set(const std::vector<std::string>& cited, const std::vector<std::string>& allowed) {
  std::size_t outside = 0;
  for (const auto& id : cited) {
    if (std::find(allowed.begin(), allowed.end(), id) == allowed.end()) ++outside;
  }
  if (outside == 0) return {};
  AppError e = AppError::make(ErrorCode::ProviderError,
                              "La propuesta citaba fuentes que no están en tu biblioteca y se ha descartado entera.");
  e.detail = std::to_string(outside) + " identificador(es) fuera del conjunto autorizado";
  return contracts::fail(with_recovery(std::move(e),
                                       "Lumivale no acepta referencias que no procedan de registros verificados. "
                                       "Importa la fuente en Revisión y vuelve a intentarlo."));
}

// Sorts in place from highest clarity to lowest. The strict comparison keeps ties in the model's
// order: 40, 70a, 70b becomes 70a, 40, 70b and then 70a, 70b, 40, where 70b stops because 70a is
// not lower.
void sort_by_clarity(std::vector<editorial::text::hooks::HookScore>& hooks) {
  // Insertion sort: a NaN compares false both ways, so it never moves past another hook.
  for (std::size_t i = 1; i < hooks.size(); ++i) {
    for (std::size_t j = i; j > 0 && hooks[j - 1].clarity < hooks[j].clarity; --j) std::swap(hooks[j - 1], hooks[j]);
  }
}

// Provider checks come before any store access, so a missing provider is reported ahead of a bad
// script id or absent text. Nothing is generated here: the result is the pending request, whose
// token the caller gives to run.
Result<contracts::ai::PendingAiRequest> prepare(AppContext& ctx, const EditorialAiPrepareArgs& args) {
  const auto gateway = ctx.services.ai();
  if (!gateway) return contracts::fail(no_provider());
  auto provider = gateway->provider_for(task_of(args.kind));
  if (!provider) return contracts::fail(std::move(provider).error());
  if (!*provider) return contracts::fail(no_provider());

  std::optional<contracts::Script> script;
  if (args.script_id) {
    auto got = ctx.store->get<contracts::Script>(*args.script_id);
    if (!got) return contracts::fail(std::move(got).error());
    script = std::move(*got);
  }
  auto parts = build_parts(ctx, args, script);
  if (!parts) return contracts::fail(std::move(parts).error());

  contracts::ai::AiTextRequest request;
  request.task = task_of(args.kind);
  request.system = system_prompt(ctx, instruction_of(args.kind));
  request.user_text = parts->user_text;
  request.untrusted = parts->untrusted;
  request.instruction = parts->instruction;
  // The same id set goes to three places: the request, the JSON schema and the stored context. run
  // checks citations against the stored copy, so the limit does not depend on the model respecting
  // the schema.
  request.allowed_source_ids = parts->closed_set;
  request.json_schema = schema_for(args.kind, parts->closed_set);
  request.max_output_tokens = parts->budget;
  if (script && script->project_id) request.project_id = script->project_id;

  auto prepared = gateway->prepare(std::move(request));
  // A request the gateway refuses leaves no entry in the pending map.
  if (!prepared) return prepared;
  auto& map = pending();
  // The members moved here were copied into the request or used for the schema earlier, so this
  // must stay after the request is built. The map's own clock stamps the entry for the expiry test
  // in run.
  map.store(prepared->token, PendingCtx{std::move(parts->material), std::move(parts->closed_set), args.script_id,
                                        std::move(parts->platform), args.kind, map.now()});
  return prepared;
}

// The token is the only input; kind, material, platform and allowed ids come from the stored
// context, so a caller cannot change them between the two steps.
Result<EditorialAiResult> run(AppContext& ctx, const std::string& token) {
  const auto gateway = ctx.services.ai();
  if (!gateway) return contracts::fail(no_provider());
  auto& map = pending();
  auto context = map.take(token);
  // An unknown token stops here and never reaches the gateway.
  if (!context) {
    return contracts::fail(
        with_recovery(AppError::make(ErrorCode::NotFound, "La propuesta ha caducado o ya se ha usado."), kAgain));
  }
  if (map.expired(*context)) {
    return contracts::fail(with_recovery(AppError::make(ErrorCode::Timeout, "La propuesta ha caducado."), kAgain));
  }
  contracts::traits::NoProgress progress;
  auto response = gateway->complete_pending(token, progress);
  if (!response) return contracts::fail(std::move(response).error());
  auto value = answer_value(*response);
  if (!value) return contracts::fail(std::move(value).error());
  const std::string model = response->model;

  switch (context->kind) {
    case EditorialAiKind::Hooks: {
      auto out = read_as<HooksOut>(*value);
      if (!out) return contracts::fail(std::move(out).error());
      std::vector<editorial::text::hooks::HookScore> scored;
      for (const auto& hook : out->hooks) {
        const std::string text = trim(hook);
        if (text.empty()) continue;
        // Blank hooks are skipped before this test and so do not use up a place. From ten hooks
        // with one blank, the first eight non-blank ones are kept, and sorting happens only
        // afterwards.
        if (scored.size() == 8) break;
        scored.push_back(editorial::text::hooks::score(text, model));
      }
      if (scored.empty()) return contracts::fail(invalid_output("sin ganchos"));
      sort_by_clarity(scored);
      return EditorialAiResult{result::Hooks{std::move(scored), model}};
    }
    case EditorialAiKind::Rewrite:
    case EditorialAiKind::Adaptation: {
      auto out = read_as<TextOut>(*value);
      if (!out) return contracts::fail(std::move(out).error());
      // Compares the proposal with the material saved by prepare, so a script edited in the
      // meantime does not alter the comparison.
      auto check = editorial::text::variant::check(context->material, out->text);
      if (context->kind == EditorialAiKind::Rewrite) {
        return EditorialAiResult{result::Rewrite{context->material, trim(out->text), std::move(check), model}};
      }
      return EditorialAiResult{
          result::Adaptation{context->material, trim(out->text), std::move(check), context->platform, model}};
    }
    case EditorialAiKind::Draft: {
      auto out = read_as<DraftOut>(*value);
      if (!out) return contracts::fail(std::move(out).error());
      std::vector<std::string> cited;
      for (const auto& b : out->blocks) cited.insert(cited.end(), b.source_ids.begin(), b.source_ids.end());
      // Citations are checked over all blocks before any is filtered out, so a note or blank block
      // citing an id outside the set still discards the whole draft.
      if (auto st = enforce_closed_set(cited, context->source_ids); !st) return contracts::fail(std::move(st).error());
      std::vector<DraftBlock> kept;
      for (auto& b : out->blocks) {
        if (b.kind == contracts::ScriptBlockKind::Note || trim(b.text).empty()) continue;
        kept.push_back(std::move(b));
      }
      if (kept.empty()) return contracts::fail(invalid_output("borrador vacío"));
      return EditorialAiResult{result::Draft{std::move(kept), model}};
    }
    case EditorialAiKind::HardQuestions: {
      auto out = read_as<QuestionsOut>(*value);
      if (!out) return contracts::fail(std::move(out).error());
      std::vector<std::string> cited;
      for (const auto& x : out->questions) cited.insert(cited.end(), x.source_ids.begin(), x.source_ids.end());
      if (auto st = enforce_closed_set(cited, context->source_ids); !st) return contracts::fail(std::move(st).error());
      // Sources are read again now, while the allowed ids date from prepare. A source no longer
      // attached to the script can pass the set check and still yield no reference below.
      auto held = script_and_sources(ctx, context->script_id);
      if (!held) return contracts::fail(std::move(held).error());
      std::vector<q::HardQuestion> questions;
      for (const auto& x : out->questions) {
        if (trim(x.question).empty()) continue;
        q::HardQuestion h;
        h.persona = x.persona;
        h.question = trim(x.question);
        h.answer_guidance = trim(x.answer_guidance);
        for (const auto& id : x.source_ids) {
          for (const auto& s : held->sources) {
            if (s.id == id) {
              h.references.push_back(editorial::text::adapt::short_reference(s));
              break;
            }
          }
        }
        // Backed means at least one cited id was matched to a current source. Otherwise the
        // question is marked hypothetical and its source_ids are left unset.
        h.support = h.references.empty() ? q::AnswerSupport::Hypothetical : q::AnswerSupport::Backed;
        if (!h.references.empty()) h.source_ids = x.source_ids;
        h.origin = model;
        questions.push_back(std::move(h));
      }
      return EditorialAiResult{result::HardQuestions{std::move(questions), model}};
    }
    case EditorialAiKind::CommentReply: {
      auto out = read_as<ReplyOut>(*value);
      if (!out) return contracts::fail(std::move(out).error());
      auto held = script_and_sources(ctx, context->script_id);
      if (!held) return contracts::fail(std::move(held).error());
      const contracts::Script* script = held->script ? &*held->script : nullptr;
      // The local rules run first and supply the comment's kind and initial warnings. Further down
      // only the reply text and origin are replaced with the model's, so those findings survive.
      auto reply = q::comment_reply(context->material, script, held->sources, true);
      std::vector<std::string> script_figures;
      if (script != nullptr) script_figures = editorial::text::variant::numbers(script_text(*script));
      std::string fresh;
      // Figures in the reply are matched as exact strings against those in the script. If the
      // script gives 20 and 35 and the reply 20 and 50, the warning names 50. Without a script,
      // every figure found is listed.
      for (const auto& figure : editorial::text::variant::numbers(out->reply)) {
        if (std::find(script_figures.begin(), script_figures.end(), figure) != script_figures.end()) continue;
        if (!fresh.empty()) fresh += ", ";
        fresh += figure;
      }
      if (!fresh.empty()) {
        reply.warnings.push_back("La propuesta incluye cifras que no están en tu guion (" + fresh +
                                 "): compruébalas o quítalas.");
      }
      if (reply.kind == q::CommentKind::Hostile) {
        reply.warnings.push_back("El comentario parece hostil: la recomendación es no responder.");
      }
      reply.reply = trim(out->reply);
      reply.origin = model;
      return EditorialAiResult{result::CommentReply{std::move(reply), model}};
    }
  }
  // Each case above returns, so this is reached only if the stored kind matches none of them.
  return contracts::fail(invalid_output("tipo desconocido"));
}

// Never fails: a missing gateway, a provider lookup error and an absent provider all show up as an
// unavailable task.
EditorialAiStatus status(AppContext& ctx) {
  const auto gateway = ctx.services.ai();
  EditorialAiStatus out;
  bool any = false;
  for (const auto kind : kEditorialAiKinds) {
    EditorialAiTaskStatus task{kind, false, std::nullopt, std::nullopt};
    if (gateway) {
      auto provider = gateway->provider_for(task_of(kind));
      if (provider && *provider) {
        task.available = true;
        task.provider_label = (*provider)->label;
        task.model = (*provider)->model;
        any = true;
      }
    }
    out.tasks.push_back(std::move(task));
  }
  const bool offline = ctx.egress && ctx.egress->offline_mode();
  // Offline mode is tested first, so its note wins even when a provider was found, and the overall
  // available flag is not raised.
  if (offline) {
    out.note = "Modo sin conexión: no se envía nada fuera del equipo. Plantillas, legibilidad, estilo y ganchos por "
               "reglas siguen disponibles.";
  } else if (any) {
    out.available = true;
    out.note = "Lumivale Cloud disponible para propuestas de texto. Antes de enviar verás el texto exacto y se "
               "comprobará si parece contener datos de pacientes.";
  } else {
    out.note = "Sin proveedor de IA configurado. Todo el Escritorio funciona con plantillas y reglas locales; puedes "
               "añadir un proveedor en Ajustes.";
  }
  return out;
}

// The handlers dereference the router's context and forward to the functions above. Preparing and
// running are separate commands, which lets the caller show the prepared request before sending
// it.
void register_commands(core::router::CommandRouter& router) {
  using core::router::Context;
  router.add<core::router::NoArgs>("editorial.ai_status",
                                   [](Context c, core::router::NoArgs) -> Result<EditorialAiStatus> { return status(*c); });
  router.add<EditorialAiPrepareArgs>("editorial.ai_prepare",
                                     [](Context c, EditorialAiPrepareArgs a) { return prepare(*c, a); });
  router.add<EditorialAiRunArgs>("editorial.ai_run", [](Context c, EditorialAiRunArgs a) { return run(*c, a.token); });
}

}  // namespace editorial::ai
