/*
 * Turns a script into likely audience questions with advice for answering, and a received comment
 * into a kind, a suggested reply and moderation notes. Both paths look for fixed Spanish phrases
 * in folded text and resolve the source ids of script blocks against the caller's list, so an id
 * absent from that list gives no reference. hard_questions goes through the script sentence by
 * sentence, then adds questions not tied to a claim. comment_reply classifies first, then gathers
 * references, and picks the wording last because most replies embed the citation. No state is kept
 * between calls.
 */
#include "editorial/text/questions.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "editorial/text/adapt.hpp"
#include "editorial/text/chars.hpp"
#include "editorial/text/tokenize.hpp"
#include "editorial/text/variant.hpp"

namespace editorial::text::questions {

namespace {

namespace tk = editorial::text::tokenize;
using contracts::ScriptBlockKind;

// A sentence with one of these counts as a claim even without a figure. Each added verb therefore
// makes more sentences compete for the six claim places in hard_questions.
const std::vector<std::string> kEffectVerbs = {
    "causa",    "causan",    "causar",    "provoca",   "provocan",  "provocar",  "produce",   "producen",
    "evita",    "evitan",    "evitar",    "previene",  "previenen", "prevenir",  "reduce",    "reducen",
    "reducir",  "aumenta",   "aumentan",  "aumentar",  "mejora",    "mejoran",   "mejorar",   "protege",
    "protegen", "proteger",  "cura",      "curan",     "curar",     "baja",      "bajan",     "bajar",
    "disminuye", "disminuyen", "disminuir", "se asocia", "se asocian", "elimina", "eliminan"};

// "evita" is also an effect verb; the overlap has no effect, as the two tables are joined by a
// logical or.
const std::vector<std::string> kRecommendations = {"debes",        "deberías",      "hay que", "conviene", "recomiendo",
                                                   "recomendamos", "se recomienda", "toma",    "evita",    "deja de"};

const std::vector<std::string> kHostile = {
    "vendido",  "vendida",  "vendidos", "vendidas",  "asesino",    "asesinos", "mentiroso", "mentirosa",
    "mentirosos", "idiota", "idiotas",  "imbécil",   "imbéciles",  "farsante", "farsantes", "payaso",
    "payasos",  "estafador", "estafadores", "comprado por", "comprados por", "os pagan"};

// Some entries are broad: "Tengo una duda" already counts as personal because of "tengo". The cost
// is a more cautious reply, as that kind declines to assess individual cases.
const std::vector<std::string> kPersonal = {
    "me duele",     "tengo",        "mi madre",        "mi padre",       "mi hijo",     "mi hija",
    "mi marido",    "mi mujer",     "mi abuelo",       "mi abuela",      "estoy tomando", "tomo",
    "me han recetado", "me recetaron", "debo tomar",   "puedo tomar",    "puedo dejar", "qué dosis",
    "que dosis",    "mi caso",      "me han diagnosticado", "me diagnosticaron", "mis análisis", "mis analisis",
    "me operaron"};

const std::vector<std::string> kMisinformation = {"es un negocio", "nos ocultan", "no quieren que",
                                                  "la verdad que ocultan", "plandemia", "chemtrails", "veneno",
                                                  "lo cura todo", "cura el cáncer", "las farmacéuticas"};

const std::vector<std::string> kDisagreement = {"no estoy de acuerdo", "eso no es así", "eso es falso", "te equivocas",
                                                "se equivoca", "no es cierto", "discrepo"};

const std::vector<std::string> kThanks = {"gracias", "muy claro", "muy útil", "me ha ayudado", "enhorabuena",
                                          "excelente", "genial"};

// `folded` must already have gone through fold_cps; the phrases are folded here on each call, so
// the tables can keep their normal spelling. Stops at the first match, and the order within a
// table does not affect the result.
bool any_in(const std::u32string& folded, const std::vector<std::string>& phrases) {
  for (const auto& p : phrases) {
    const std::u32string needle = tk::fold_cps(chars::trim(chars::decode(p)));
    if (!tk::find_folded(folded, needle).empty()) return true;
  }
  return false;
}

bool blank(std::string_view s) { return chars::trim(chars::decode(s)).empty(); }

// Shortens a sentence for quoting inside a question. It counts code points rather than bytes, so
// the cut cannot split a UTF-8 sequence: 140 are returned unchanged, 141 are cut to at most 140
// plus the ellipsis.
std::string excerpt(const std::string& sentence) {
  const std::u32string cps = chars::decode(sentence);
  if (cps.size() <= 140) return sentence;
  // Steps back over spaces at the cut so that the ellipsis follows a visible character.
  std::size_t e = 140;
  while (e > 0 && chars::space(cps[e - 1])) --e;
  return chars::encode(std::u32string_view(cps).substr(0, e)) + "…";
}

// Leaves about_sentence and block_id unset, which tells these questions apart from the ones raised
// by a claim.
HardQuestion general(QuestionPersona persona, std::string question, std::string guidance) {
  HardQuestion q;
  q.persona = persona;
  q.question = std::move(question);
  q.support = AnswerSupport::Hypothetical;
  q.answer_guidance = std::move(guidance);
  q.origin = "template";
  return q;
}

}  // namespace

// Claim questions come first, in script order, with the critic's before the colleague's for the
// same sentence. With six claims that all hold figures the result has 6 × 2 + 6 = 18 entries; an
// empty script still gives the six general ones.
std::vector<HardQuestion> hard_questions(const contracts::Script& script,
                                         const std::vector<contracts::evidence::SourceRecord>& sources,
                                         const std::vector<std::string>& coi_statements) {
  std::vector<HardQuestion> out;
  std::size_t claims = 0;
  bool has_limits = false;
  for (const auto& scene : script.scenes) {
    for (const auto& b : scene.blocks) {
      // Checked before the skip below and apart from the claim limit, so a limits block at the
      // very end still changes the committee's guidance. A blank one does not count. Its sentences
      // are also searched for claims.
      if (b.kind == ScriptBlockKind::EvidenceLimits && !blank(b.text)) has_limits = true;
      if (b.kind == ScriptBlockKind::Note || blank(b.text)) continue;
      for (const auto& s : tk::sentences(b.text)) {
        // Kept in a variable because it is used twice: a figure makes the sentence a claim, and it
        // later decides whether the colleague asks too. "Debes dormir más" gets just the critic's
        // question, through "debes".
        const bool figures = !variant::numbers(s.text).empty();
        const std::u32string folded = tk::fold_cps(chars::decode(s.text));
        if (!figures && !any_in(folded, kEffectVerbs) && !any_in(folded, kRecommendations)) continue;
        // The increment comes first, so claims one to six pass and the seventh is dropped. The
        // outer loops still go on to later blocks.
        if (++claims > 6) continue;
        std::vector<std::string> refs;
        for (const auto& id : b.source_ids) {
          // Ids without a matching record are passed over. If two records share an id, the first
          // one is used.
          const auto it = std::find_if(sources.begin(), sources.end(), [&](const auto& src) { return src.id == id; });
          if (it != sources.end()) refs.push_back(adapt::short_reference(*it));
        }
        HardQuestion base;
        // Backed means that at least one source linked to the block was found, not that the source
        // was compared with the sentence. All the claims in a block therefore get the same
        // support.
        base.support = refs.empty() ? AnswerSupport::Unsupported : AnswerSupport::Backed;
        base.about_sentence = s.text;
        base.block_id = b.id;
        // Copies the block's whole id list once one id resolves, so source_ids can be longer than
        // references: with ids a and x and a record only for a, it holds two ids and one
        // reference.
        if (!refs.empty()) base.source_ids = b.source_ids;
        base.references = refs;
        base.origin = "template";
        const std::string quoted = excerpt(s.text);

        HardQuestion critic = base;
        critic.persona = QuestionPersona::Critic;
        critic.question = fmt::format("¿En qué estudio te basas para decir «{}»?", quoted);
        critic.answer_guidance =
            refs.empty() ? "Esta afirmación no tiene fuente enlazada. Enlaza una fuente verificada o reformúlala como "
                           "opinión antes de grabar."
                         : "Cita la fuente enlazada, di qué tipo de estudio es y a qué población se refiere. Si solo "
                           "has leído el resumen, dilo.";
        out.push_back(std::move(critic));
        // The question about absolute or relative reduction, comparator and time makes sense only
        // where the sentence gives a figure.
        if (figures) {
          HardQuestion colleague = base;
          colleague.persona = QuestionPersona::Colleague;
          colleague.question = fmt::format(
              "Sobre «{}»: ¿es una reducción absoluta o relativa, con qué comparador y en cuánto tiempo?", quoted);
          colleague.answer_guidance =
              "Ten a mano la magnitud absoluta, el intervalo de confianza y el comparador tal como aparecen en la "
              "fuente. No conviertas cifras de memoria.";
          out.push_back(std::move(colleague));
        }
      }
    }
  }
  const std::string title = chars::encode(chars::trim(chars::decode(script.title)));
  out.push_back(general(QuestionPersona::Patient, "¿Esto significa que tengo que cambiar mi tratamiento?",
                        "No valores casos personales. Explica que la información es general y que cualquier cambio se "
                        "decide con su médico."));
  out.push_back(general(QuestionPersona::Patient,
                        fmt::format("He leído lo contrario en redes sobre «{}». ¿A quién creo?", title),
                        "Reconoce la duda, explica en qué se basa lo que cuentas y qué no se sabe todavía. No "
                        "ridiculices otras fuentes."));
  out.push_back(general(QuestionPersona::Journalist, "¿Puede resumirlo en un titular sin exagerar?",
                        "Prepara una frase que conserve la cautela del estudio (población, magnitud, incertidumbre)."));
  out.push_back(general(QuestionPersona::Journalist, "¿A cuántas personas afecta esto y desde cuándo se sabe?",
                        "Solo da cifras que tengas enlazadas a una fuente. Si no las tienes, dilo y ofrece enviarlas "
                        "después."));
  // The question is the same in both cases; has_limits only decides whether the advice is to
  // extend the existing limits block or to add one.
  out.push_back(general(
      QuestionPersona::ScientificCommittee,
      "¿Qué limitaciones tiene la evidencia que presentas y a quién no es aplicable?",
      has_limits ? "Tu guion ya tiene un bloque de límites: amplíalo con diseño del estudio, sesgos y poblaciones no "
                   "incluidas."
                 : "Tu guion no tiene bloque de límites de la evidencia. Añádelo antes de grabar."));
  // The guidance tells the user that the statements match this topic, yet nothing here compares
  // them with the script. The caller must pass only those that do match.
  out.push_back(general(
      QuestionPersona::ScientificCommittee, "¿Tienes algún conflicto de intereses relacionado con este tema?",
      !coi_statements.empty()
          ? "Tienes declaraciones registradas que coinciden con este tema: léelas tal cual y decláralas en la pieza."
          : "No hay declaraciones de conflicto de intereses que coincidan con este guion. Si existe alguna relación, "
            "regístrala en Perfil."));
  return out;
}

// The first matching table wins, so the order of the tests sets the priority. "Gracias, ¿puedo
// tomar esto?" matches thanks, a question mark and "puedo tomar", and becomes a personal question.
// Moving thanks up would give it a reply without the advice to see a doctor.
CommentKind classify_comment(std::string_view comment) {
  const std::u32string folded = tk::fold_cps(chars::decode(comment));
  if (any_in(folded, kHostile)) return CommentKind::Hostile;
  if (any_in(folded, kPersonal)) return CommentKind::PersonalMedicalQuestion;
  if (any_in(folded, kMisinformation)) return CommentKind::Misinformation;
  if (any_in(folded, kDisagreement)) return CommentKind::Disagreement;
  // A byte search works here because in UTF-8 an ASCII byte cannot occur inside a longer
  // character. Only the closing mark is looked for, so a question typed without "¿" is found as
  // well.
  if (comment.find('?') != std::string_view::npos) return CommentKind::GeneralQuestion;
  if (any_in(folded, kThanks)) return CommentKind::Thanks;
  return CommentKind::Other;
}

// `script` may be null, for a comment not tied to one; the reply then has no references and no
// warning about missing sources.
CommentReply comment_reply(std::string_view comment, const contracts::Script* script,
                           const std::vector<contracts::evidence::SourceRecord>& sources, bool first_person) {
  CommentReply r;
  r.kind = classify_comment(comment);
  r.origin = "template";
  if (script != nullptr) {
    // Ids are gathered in script order, which makes the first one that resolves the source the
    // reply names as the main one.
    std::vector<std::string> ids;
    for (const auto& scene : script->scenes)
      for (const auto& b : scene.blocks)
        for (const auto& id : b.source_ids)
          if (ids.empty() || ids.back() != id) ids.push_back(id);
    for (const auto& id : ids) {
      const auto it = std::find_if(sources.begin(), sources.end(), [&](const auto& s) { return s.id == id; });
      if (it == sources.end()) continue;
      r.references.push_back(adapt::short_reference(*it));
      // Counts resolved references, not ids tried, so unknown ids do not use up the two places.
      // The reply text cites the first; the second is just listed in references.
      if (r.references.size() == 2) break;
    }
  }
  // Starts with a space and ends with a full stop so that it fits straight after a sentence in the
  // templates. When empty, it leaves no gap.
  const std::string citation =
      r.references.empty() ? std::string() : fmt::format(" La fuente principal es: {}.", r.references.front());
  switch (r.kind) {
    case CommentKind::PersonalMedicalQuestion:
      r.reply = fmt::format(
          "Gracias por contarlo. Por aquí {} valorar casos personales: cada situación necesita ver la historia "
          "completa. Lo que explico en la pieza es información general.{} Coméntalo con tu médico, que conoce tu caso.",
          first_person ? "no puedo" : "no podemos", citation);
      r.moderation =
          "Responder sin dar indicaciones individuales. Si el comentario incluye datos de salud identificables, valora "
          "ocultarlo o pedir que lo borre.";
      break;
    case CommentKind::GeneralQuestion:
      r.reply = fmt::format(
          "Buena pregunta. Lo que se sabe está en la pieza y en su fuente.{} Si algo no queda claro, dime qué parte y "
          "lo aclaro.",
          citation);
      r.moderation = "Responder. Si la respuesta exige datos que no están en tus fuentes, dilo en lugar de improvisar cifras.";
      break;
    case CommentKind::Disagreement:
      // This sentence ends in a colon, so an empty citation would leave it unfinished; a note that
      // no source is linked yet takes its place.
      r.reply = fmt::format("Gracias por el matiz. Me baso en esto:{} Si tienes otra referencia, compártela y la reviso.",
                            citation.empty() ? " (aún no tengo una fuente enlazada en este guion)" : citation);
      r.moderation = "Responder una vez, con la fuente. No entrar en una discusión de varios mensajes.";
      break;
    case CommentKind::Misinformation:
      r.reply = fmt::format(
          "Entiendo la desconfianza. Lo que puedo aportar es lo que está comprobado y su fuente.{} Lo que no se sabe, "
          "también lo digo en la pieza.",
          citation);
      r.moderation =
          "Responder una vez sin repetir el bulo ni ridiculizar. Si incita a abandonar tratamientos, valora ocultarlo "
          "según las normas de la plataforma.";
      break;
    case CommentKind::Thanks:
      r.reply = "Gracias a ti por verlo. Me alegra que te haya servido.";
      r.moderation = "Respuesta opcional.";
      break;
    // `reply` stays empty, as the advice is not to answer. Callers must expect a result that has
    // moderation text but no reply.
    case CommentKind::Hostile:
      r.moderation =
          "No responder. Si contiene insultos o acusaciones, ocúltalo o denúncialo según las normas de la plataforma. "
          "Si alude a conflictos de intereses, comprueba que tu declaración está visible.";
      break;
    case CommentKind::Other:
      r.reply = fmt::format("Gracias por el comentario.{}", citation);
      r.moderation = "Respuesta opcional.";
      break;
  }
  if (r.kind == CommentKind::PersonalMedicalQuestion)
    r.warnings.push_back("El comentario parece una consulta personal: la respuesta no debe contener consejo médico individual.");
  // Covers both a script without ids and one whose ids match no record. Thanks and hostile
  // comments are left out because their results cite nothing in any case.
  if (script != nullptr && r.references.empty() && r.kind != CommentKind::Thanks && r.kind != CommentKind::Hostile)
    r.warnings.push_back("El guion no tiene fuentes enlazadas: la respuesta no cita ninguna.");
  // Independent of the kind, so it can come on top of the other warnings, even for a hostile
  // comment.
  if (comment.find('@') != std::string_view::npos)
    r.warnings.push_back("El comentario contiene lo que parece un correo o un usuario: no lo reproduzcas en la respuesta.");
  return r;
}

}  // namespace editorial::text::questions
