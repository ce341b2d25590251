/*
 * Builds the template list from literals in code and turns a template's scenes into scenes of a
 * real script. A list entry is assembled by the two local helpers, which pair each block kind with
 * its hint text. Script creation picks one entry from a fresh list and passes each of its scenes
 * through the instantiation step, which assigns new ids. No state is shared between calls, so a
 * caller may change the list it gets without affecting the next one.
 */
#include "editorial/scripts/templates.hpp"

#include <initializer_list>

#include "contracts/ids.hpp"

namespace editorial::scripts {

namespace {

using contracts::PieceKind;
using K = contracts::ScriptBlockKind;

// Takes the hint for each block from guidance(), so a template can't carry wording of its own for
// a kind. The order of the kinds is the order of the blocks in the finished script.
TemplateScene scene(std::string title, std::initializer_list<K> kinds) {
  TemplateScene s;
  s.title = std::move(title);
  for (K k : kinds) s.blocks.push_back(TemplateBlock{k, std::string(guidance(k))});
  return s;
}

// Leaves publication_kind unset, so a template built here has no such key in its JSON.
ScriptTemplate make(std::string id, std::string label, PieceKind kind, std::string description,
                    std::vector<TemplateScene> scenes) {
  ScriptTemplate t;
  t.id = std::move(id);
  t.label = std::move(label);
  t.kind = kind;
  t.description = std::move(description);
  t.scenes = std::move(scenes);
  return t;
}

}  // namespace

// The views point at string literals and stay valid for the whole run; a caller that needs an
// owned string copies it, as scene() does.
std::string_view guidance(contracts::ScriptBlockKind kind) noexcept {
  switch (kind) {
    case K::Hook: return "Gancho: una sola idea, clara, que anuncie de qué va. Sin promesas.";
    case K::Context: return "Contexto: por qué importa ahora y a quién afecta.";
    case K::Thesis: return "Tesis: la afirmación principal. Enlaza la fuente que la respalda.";
    case K::Explanation: return "Explicación: cómo lo sabemos. Población, comparación, magnitud.";
    case K::EvidenceLimits:
      return "Límites de la evidencia: qué no se sabe, a quién no aplica, qué tipo de estudio es.";
    case K::Closing: return "Mensaje final: la idea que debe quedar, con la misma cautela que la tesis.";
    case K::CallToAction:
      return "Llamada a la acción no engañosa: qué puede hacer la audiencia (consultar, leer la fuente).";
    case K::Note: return "Nota para improvisar: no se lee en el teleprompter.";
    case K::Free: return "Texto libre.";
  }
  // Reached only by a value outside the cases above, such as an integer cast to the enum; it gets
  // the same text as Free.
  return "Texto libre.";
}

// The order carries meaning for create(): with neither a template id nor a kind it takes the first
// entry, and with a kind no template has it takes the last, so new entries belong between the two.
// Ids and kinds are each unique here. A repeated kind would hide the later entry, while a repeated
// id would hide the earlier one, because only the search by kind stops at its first match.
std::vector<ScriptTemplate> templates() {
  std::vector<ScriptTemplate> out;
  // Only avoids reallocations; an eleventh entry would still be added correctly.
  out.reserve(10);
  out.push_back(make("video_corto", "Vídeo corto vertical", PieceKind::ShortVideoVertical,
                     "60\u201390 s. Gancho, contexto, tesis, explicación, límites, cierre y llamada a la acción.",
                     {scene("Toma única", {K::Hook, K::Context, K::Thesis, K::Explanation, K::EvidenceLimits,
                                           K::Closing, K::CallToAction})}));
  // A kind may occur twice in one scene, as Explanation does here; the copies become separate
  // blocks with their own ids.
  out.push_back(make("video_largo", "Vídeo largo horizontal", PieceKind::LongVideoHorizontal,
                     "Varias escenas: apertura, desarrollo en dos partes y cierre.",
                     {scene("Apertura", {K::Hook, K::Context, K::Thesis}),
                      scene("Qué dice la evidencia", {K::Explanation, K::Explanation}),
                      scene("Límites y matices", {K::EvidenceLimits, K::Note}),
                      scene("Cierre", {K::Closing, K::CallToAction})}));
  out.push_back(make("tutorial_pantalla", "Tutorial de pantalla", PieceKind::ScreenTutorial,
                     "Pasos numerados con notas para improvisar sobre la pantalla.",
                     {scene("Presentación", {K::Hook, K::Context}),
                      scene("Paso a paso", {K::Explanation, K::Note, K::Explanation, K::Note}),
                      scene("Cierre", {K::Closing, K::CallToAction})}));
  out.push_back(make("post_linkedin", "Post de LinkedIn", PieceKind::PostLinkedin,
                     "Post profesional con tesis, explicación y límites.",
                     {scene("Post", {K::Hook, K::Thesis, K::Explanation, K::EvidenceLimits, K::CallToAction})}));
  out.push_back(make("hilo", "Hilo", PieceKind::Thread,
                     "Idea por elemento; el hilo se parte respetando el límite configurado.",
                     {scene("Hilo", {K::Hook, K::Context, K::Thesis, K::Explanation, K::EvidenceLimits, K::Closing})}));
  out.push_back(make("newsletter", "Newsletter", PieceKind::Newsletter,
                     "Entradilla, desarrollo con subtítulos y despedida.",
                     {scene("Entradilla", {K::Hook, K::Context}),
                      scene("Desarrollo", {K::Thesis, K::Explanation, K::EvidenceLimits}),
                      scene("Despedida", {K::Closing, K::CallToAction})}));
  out.push_back(make("carrusel", "Carrusel", PieceKind::Carousel,
                     "Una idea por lámina; la última lleva bibliografía y conflictos de intereses.",
                     {scene("Portada", {K::Hook}),
                      scene("Vazirud", {K::Context, K::Thesis, K::Explanation, K::EvidenceLimits}),
                      scene("Cierre", {K::Closing, K::CallToAction})}));
  out.push_back(make("congreso", "Charla o ponencia", PieceKind::SlideDeck,
                     "Guion de una charla: pregunta, métodos de la evidencia, resultados, límites y mensaje para casa.",
                     {scene("Pregunta", {K::Hook, K::Context}),
                      scene("Evidencia", {K::Thesis, K::Explanation, K::Explanation}),
                      scene("Límites", {K::EvidenceLimits}), scene("Mensaje para casa", {K::Closing})}));
  out.push_back(make("resumen_investigacion", "Resumen de investigación", PieceKind::ResearchSummary,
                     "Qué se preguntó, qué se encontró, qué no se puede concluir.",
                     {scene("Resumen", {K::Context, K::Thesis, K::Explanation, K::EvidenceLimits, K::Closing})}));
  // Also the fallback for a kind without a template. The new script still keeps the kind that was
  // asked for, not the one named here.
  out.push_back(make("en_blanco", "En blanco", PieceKind::Script, "Una escena con un bloque libre.",
                     {scene("Escena 1", {K::Free})}));
  return out;
}

// Each call draws new ids, so two scripts made from one template share no scene or block id. Block
// texts stay empty because the hints are advice to the writer and must not count as script
// content.
contracts::Scene instantiate(const TemplateScene& tpl) {
  contracts::Scene s;
  s.id = contracts::ids::new_id();
  s.title = tpl.title;
  for (const auto& b : tpl.blocks) {
    contracts::ScriptBlock block;
    block.id = contracts::ids::new_id();
    block.kind = b.kind;
    s.blocks.push_back(std::move(block));
  }
  return s;
}

}  // namespace editorial::scripts
