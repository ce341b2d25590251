/*
 * Builds the pieces of a model request for the editorial kinds: Spanish instructions, the system
 * prompt, script and source text, size budgets and the JSON schema of the answer. An instruction
 * chosen by kind goes through system_prompt, which looks up the author's profile and hands the
 * voice to system_text. The same kind picks the schema, so instruction and schema must agree on
 * the answer's key, which is also what the answer structs in ai.hpp read. No state is kept between
 * calls; only system_prompt needs the application context.
 */
#include "editorial/ai/prompts.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/store/stored.hpp"
#include "editorial/profile/profile.hpp"
#include "editorial/scripts/scripts.hpp"
#include "editorial/text/adapt.hpp"

namespace editorial::ai {

namespace {

using contracts::ai::AiTask;
using json = nlohmann::json;

// Computes ceil((size / 2.5 + 120) * 1.25) and clamps it before the cast, so the result always
// fits the integer. With bounds 400 and 900, a size of 1000 gives (400 + 120) * 1.25 = 650; sizes
// up to 500 give 400, and sizes from 1500 give 900.
std::uint32_t budget_between(double size, double low, double high) {
  const double wanted = std::ceil((size / 2.5 + 40.0 + 80.0) * 1.25);
  return static_cast<std::uint32_t>(std::clamp(wanted, low, high));
}

// Limits cited ids to the closed set by listing them as an enum. With no sources the array must be
// empty instead, since an enum without values is not a usable schema.
json ids_schema(const std::vector<std::string>& closed_set) {
  if (closed_set.empty()) return json{{"type", "array"}, {"maxItems", 0}};
  return json{{"type", "array"}, {"items", json{{"type", "string"}, {"enum", closed_set}}}};
}

// Wraps a schema in an object whose single property is both required and the only one allowed, so
// an answer with extra keys doesn't match.
json frame(const char* key, json schema) {
  return json{{"type", "object"},
              {"required", json::array({key})},
              {"additionalProperties", false},
              {"properties", json{{key, std::move(schema)}}}};
}

}  // namespace

// The switch has no default, so compilers can warn when a new kind is left out; the final return
// only serves values outside the enum.
AiTask task_of(EditorialAiKind kind) noexcept {
  switch (kind) {
    case EditorialAiKind::Hooks: return AiTask::HookAlternatives;
    case EditorialAiKind::Rewrite: return AiTask::Rewrite;
    case EditorialAiKind::Draft: return AiTask::ScriptDraft;
    case EditorialAiKind::HardQuestions: return AiTask::HardQuestions;
    case EditorialAiKind::CommentReply: return AiTask::CommentReply;
    case EditorialAiKind::Adaptation: return AiTask::PlatformAdaptation;
  }
  return AiTask::Rewrite;
}

// The views point to string literals and stay valid for the whole run. Each text names the JSON
// key that schema_for requires, so change both together. Audience and platform are only referred
// to here: the request itself has to state them.
std::string_view instruction_of(EditorialAiKind kind) noexcept {
  switch (kind) {
    case EditorialAiKind::Hooks:
      return "Propón hasta 6 ganchos alternativos de una sola frase para abrir la pieza. Deben ser claros, no "
             "engañosos, sin promesas ni cifras que no estén en el texto. Devuelve {\"hooks\": [..]}.";
    case EditorialAiKind::Rewrite:
      return "Reescribe el texto para la audiencia que indique la petición haciéndolo más claro para decirlo en voz "
             "alta. Mismos hechos, mismas cifras, misma certeza y mismas condiciones. Devuelve {\"text\": \"…\"}.";
    // These block names repeat the enum in the Draft schema; a name added to only one of them
    // would be asked for but not allowed, or allowed but never asked for.
    case EditorialAiKind::Draft:
      return "Redacta un borrador de guion para la audiencia que indique la petición con bloques HOOK, CONTEXT, "
             "THESIS, EXPLANATION, EVIDENCE_LIMITS, CLOSING y CALL_TO_ACTION a partir de las notas del autor. Solo "
             "puedes afirmar hechos presentes en las notas o en las fuentes, y en `source_ids` solo puedes usar "
             "identificadores de las fuentes proporcionadas (lista vacía si el bloque no se apoya en ninguna). Si "
             "solo hay resumen, no cites frases literales. Devuelve {\"blocks\": [..]}.";
    case EditorialAiKind::HardQuestions:
      return "Formula preguntas difíciles que harían un paciente, un crítico, un colega, un periodista y un comité "
             "científico sobre este guion. Para cada una da una guía breve para preparar la respuesta (no la "
             "respuesta) y, solo si una de las fuentes proporcionadas la respalda, su identificador en "
             "`source_ids`; si no, lista vacía. Devuelve {\"questions\": [..]}.";
    case EditorialAiKind::CommentReply:
      return "Redacta una respuesta breve (máx. 500 caracteres), empática y moderada al comentario, basada solo en el "
             "guion del autor. Si el comentario plantea un caso personal, no lo valores: remite a su médico. No "
             "incluyas cifras que no estén en el guion. Devuelve {\"reply\": \"…\"}.";
    case EditorialAiKind::Adaptation:
      return "Adapta el guion a un texto para la plataforma que indique la petición. Es una adaptación editorial: no "
             "añadas hechos, cifras ni recomendaciones nuevas y conserva las cautelas. No incluyas referencias (se "
             "añaden aparte). Devuelve {\"text\": \"…\"}.";
  }
  return {};
}

// Budgets that ignore the length of the text. Rewrite and Adaptation get 900 and 1400, the same
// values as the ceilings in rewrite_budget and adaptation_budget.
std::uint32_t fixed_budget(EditorialAiKind kind) noexcept {
  switch (kind) {
    case EditorialAiKind::Hooks: return 500;
    case EditorialAiKind::Draft: return 1800;
    case EditorialAiKind::HardQuestions: return 1500;
    case EditorialAiKind::CommentReply: return 400;
    case EditorialAiKind::Rewrite: return 900;
    case EditorialAiKind::Adaptation: return 1400;
  }
  return 400;
}

// Allows for a rewrite 30 % longer than its source. 1000 characters become 1300, then (520 + 120)
// * 1.25 = 800. Up to 385 characters the floor of 400 applies, and from 1154 the ceiling of 900.
std::uint32_t rewrite_budget(std::size_t chars) noexcept {
  const double scaled = static_cast<double>(chars) * 1.3;
  const double n = scaled >= 4294967295.0 ? 4294967295.0 : std::trunc(scaled);
  return budget_between(n, 400.0, 900.0);
}

std::uint32_t adaptation_budget(std::uint32_t max_chars) noexcept {
  // Zero means no usable limit and takes the ceiling; the formula would otherwise give it the
  // floor of 400. A limit of 1000 gives 650, and 2500 or more gives 1400.
  if (max_chars == 0) return 1400;
  return budget_between(static_cast<double>(max_chars), 400.0, 1400.0);
}

// The title and audience header is written even when no block qualifies, so an empty result can't
// be used to detect a script without content.
std::string script_text(const contracts::Script& script) {
  std::string out = "Título: " + script.title + "\nAudiencia: " +
                    std::string(editorial::scripts::audience_label(script.audience)) + "\n\n";
  for (const auto& scene : script.scenes) {
    for (const auto& block : scene.blocks) {
      // Note blocks stay out of the text given to the model, and so do blocks that are blank after
      // trimming.
      if (block.kind == contracts::ScriptBlockKind::Note) continue;
      const std::string text = core::store::trim_unicode(block.text);
      if (text.empty()) continue;
      out += "[" + std::string(contracts::script_block_kind_label(block.kind)) + "] " + text + "\n\n";
    }
  }
  return out;
}

// Order is fixed rules, task, then voice. "Tarea: " follows kFixedRules with no separator added
// here, so any line break between them has to come from that constant. A null voice leaves out the
// voice lines altogether.
std::string system_text(std::string_view instruction, const contracts::BrandVoice* voice) {
  std::string out(kFixedRules);
  out += "Tarea: ";
  out += instruction;
  out += '\n';
  if (voice != nullptr) {
    out += "Voz del autor: formalidad " + std::to_string(voice->formality) + "/5, nivel técnico " +
           std::to_string(voice->technical_level) + "/5, " +
           (voice->grammatical_person == contracts::GrammaticalPerson::First ? "primera" : "tercera") + " persona.\n";
    if (!voice->forbidden_expressions.empty()) {
      out += "Expresiones que el autor no usa: ";
      for (std::size_t i = 0; i < voice->forbidden_expressions.size(); ++i) {
        if (i > 0) out += "; ";
        out += voice->forbidden_expressions[i];
      }
      out += ".\n";
    }
  }
  // Each part above ends in a line break, so the prompt would otherwise always finish with one.
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ' || out.back() == '\t' || out.back() == '\r')) {
    out.pop_back();
  }
  return out;
}

// A profile that can't be obtained is not an error: the prompt is then built without voice lines.
// The pointer refers into the local profile, which outlives the call, and the returned string
// holds its own copy.
std::string system_prompt(core::context::AppContext& ctx, std::string_view instruction) {
  auto profile = editorial::profile::get(ctx);
  return system_text(instruction, profile ? &profile->voice : nullptr);
}

// Unlike the short form, this one adds the title and the text availability, which tells the model
// whether it has only an abstract, the case where the Draft instruction forbids literal quotes.
// The placeholder replaces an absent abstract, not one that is present but empty.
contracts::ai::UntrustedBlock source_block_long(const contracts::evidence::SourceRecord& source) {
  std::string text = "Título: " + source.title + "\nReferencia: " + editorial::text::adapt::short_reference(source) +
                     "\nDisponibilidad: " +
                     std::string(contracts::json::Codec<contracts::evidence::TextAvailability>::text(
                         source.text_availability)) +
                     "\nResumen: " + source.abstract_text.value_or(std::string(kNoAbstract));
  return contracts::ai::UntrustedBlock{"source:" + source.id, std::move(text)};
}

contracts::ai::UntrustedBlock source_block_short(const contracts::evidence::SourceRecord& source) {
  std::string text = "Referencia: " + editorial::text::adapt::short_reference(source) +
                     "\nResumen: " + source.abstract_text.value_or(std::string(kNoAbstract));
  return contracts::ai::UntrustedBlock{"source:" + source.id, std::move(text)};
}

// The limits leave slack over the instructions: 8 hooks against the 6 asked for, and 900
// characters of reply against 500. The id list matters only for Draft and HardQuestions, and each
// moves it at most once before returning.
json schema_for(EditorialAiKind kind, const std::vector<std::string>& closed_set) {
  json ids = ids_schema(closed_set);
  switch (kind) {
    case EditorialAiKind::Hooks:
      return frame("hooks", json{{"type", "array"},
                                 {"minItems", 1},
                                 {"maxItems", 8},
                                 {"items", json{{"type", "string"}, {"maxLength", 240}}}});
    case EditorialAiKind::Rewrite:
    case EditorialAiKind::Adaptation:
      return frame("text", json{{"type", "string"}, {"minLength", 1}});
    case EditorialAiKind::CommentReply:
      return frame("reply", json{{"type", "string"}, {"minLength", 1}, {"maxLength", 900}});
    case EditorialAiKind::Draft: {
      json block{{"type", "object"},
                 {"required", json::array({"kind", "text", "source_ids"})},
                 {"additionalProperties", false},
                 {"properties",
                  json{{"kind", json{{"type", "string"},
                                     {"enum", json::array({"HOOK", "CONTEXT", "THESIS", "EXPLANATION",
                                                           "EVIDENCE_LIMITS", "CLOSING", "CALL_TO_ACTION"})}}},
                       {"text", json{{"type", "string"}, {"minLength", 1}}},
                       {"source_ids", std::move(ids)}}}};
      return frame("blocks",
                   json{{"type", "array"}, {"minItems", 1}, {"maxItems", 14}, {"items", std::move(block)}});
    }
    // Stricter than the reader: answer_guidance and source_ids are required here, while
    // QuestionOut falls back to defaults when they are missing.
    case EditorialAiKind::HardQuestions: {
      json question{
          {"type", "object"},
          {"required", json::array({"persona", "question", "answer_guidance", "source_ids"})},
          {"additionalProperties", false},
          {"properties",
           json{{"persona", json{{"type", "string"},
                                 {"enum", json::array({"PATIENT", "CRITIC", "COLLEAGUE", "JOURNALIST",
                                                       "SCIENTIFIC_COMMITTEE"})}}},
                {"question", json{{"type", "string"}, {"minLength", 1}, {"maxLength", 300}}},
                {"answer_guidance", json{{"type", "string"}, {"maxLength", 600}}},
                {"source_ids", std::move(ids)}}}};
      return frame("questions",
                   json{{"type", "array"}, {"minItems", 1}, {"maxItems", 12}, {"items", std::move(question)}});
    }
  }
  // Reached only by a value outside the enum; an empty schema puts no constraint on the answer.
  return json::object();
}

}  // namespace editorial::ai
