// Platform adaptation, thread splitting, short references, hard questions and comment replies.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "editorial/text/adapt.hpp"
#include "editorial/text/questions.hpp"

namespace adapt_questions_test {

namespace {

namespace ad = editorial::text::adapt;
namespace qs = editorial::text::questions;
using contracts::Script;
using contracts::ScriptBlock;
using contracts::ScriptBlockKind;
using contracts::evidence::SourceRecord;
using Strings = std::vector<std::string>;

ScriptBlock block(std::string id, ScriptBlockKind kind, std::string text, Strings sources = {}) {
  ScriptBlock b;
  b.id = std::move(id);
  b.kind = kind;
  b.text = std::move(text);
  b.source_ids = std::move(sources);
  return b;
}

// Puts all blocks into a single scene, so these tests exercise block order but not the crossing
// from one scene to the next.
Script script_of(std::vector<ScriptBlock> blocks, std::string title = "Título") {
  Script s;
  s.id = "s1";
  s.title = std::move(title);
  contracts::Scene scene;
  scene.id = "sc1";
  scene.blocks = std::move(blocks);
  s.scenes.push_back(std::move(scene));
  return s;
}

SourceRecord source(std::string id, std::string title) {
  SourceRecord s;
  s.id = std::move(id);
  s.title = std::move(title);
  // Reads s.id because the parameter has already been moved from. The address follows from the id,
  // which lets the expected references below be written by hand.
  s.canonical_url = "https://example.org/" + s.id;
  return s;
}

// Returns a copy, so a test can change its spec freely. An unknown id gives a default spec instead
// of an error, and a mistyped id then shows up as failed expectations.
ad::PlatformTextSpec spec(std::string id) {
  for (auto& s : ad::default_specs())
    if (s.id == id) return s;
  return {};
}

// One record is stripped step by step, so each expectation depends on the changes made before it.
// The identifier goes from DOI to PMID to address as the better ones disappear.
TEST(ShortReference, PartsTrimmedJoinedAndIdentifierByPreference) {
  SourceRecord s = source("a", "Efecto del ejercicio.");
  s.authors = {{"Apellido", std::nullopt, std::nullopt}, {"Otro", std::nullopt, std::nullopt}};
  s.journal = "Rev Clin";
  s.year = 2021;
  s.doi = "10.1000/abc";
  s.pmid = "123";
  // Two authors shorten to the first one plus "et al."; the title's own full stop is dropped
  // before joining, so it isn't doubled.
  EXPECT_EQ(ad::short_reference(s), "Apellido et al. Efecto del ejercicio. Rev Clin. 2021. doi:10.1000/abc");
  s.authors.resize(1);
  s.doi.reset();
  EXPECT_EQ(ad::short_reference(s), "Apellido. Efecto del ejercicio. Rev Clin. 2021. PMID 123");
  s.authors.clear();
  s.pmid.reset();
  // A journal of blanks counts as absent, and all three dots of the title go, leaving the single
  // one that the join adds.
  s.journal = "  ";
  s.title = "Resultados...";
  s.year.reset();
  EXPECT_EQ(ad::short_reference(s), "Resultados. https://example.org/a");
  // Only the first author is looked at: when that name is empty the author part is left out,
  // although a second author has one.
  s.authors = {{"", std::nullopt, std::nullopt}, {"B", std::nullopt, std::nullopt}};
  EXPECT_EQ(ad::short_reference(s), "Resultados. https://example.org/a");
}

// The budgets named below fit the limit less seven characters, but no lower than 20: 30 gives 23,
// and 10 gives 20 instead of 3. The difference leaves room for numbering such as " 1/2". With a
// limit as small as 10 the items may therefore be longer than the limit.
TEST(SplitThread, BudgetNumberingAndUnbreakableWords) {
  EXPECT_TRUE(ad::split_thread("", 280).empty());
  // Paragraphs holding only blanks produce no item, not an empty one.
  EXPECT_TRUE(ad::split_thread("\n\n \n\n", 280).empty());
  EXPECT_EQ(ad::split_thread("Una frase. Otra.", 280), (Strings{"Una frase. Otra."}));  // no " 1/1"
  // Limit 30: budget 23. "Aaaa bbbb cccc dddd ee." is 23 characters and stays whole.
  EXPECT_EQ(ad::split_thread("Aaaa bbbb cccc dddd ee. Fin.", 30), (Strings{"Aaaa bbbb cccc dddd ee. 1/2", "Fin. 2/2"}));
  // One character more: the sentence is packed by words, and the next sentence joins the last piece.
  EXPECT_EQ(ad::split_thread("Aaaa bbbb cccc dddd eee. Fin.", 30),
            (Strings{"Aaaa bbbb cccc dddd 1/2", "eee. Fin. 2/2"}));
  // Limit 10: budget 20.
  EXPECT_EQ(ad::split_thread("Aaaa bbbb cccc dddd. Ee.", 10), (Strings{"Aaaa bbbb cccc dddd. 1/2", "Ee. 2/2"}));
  // Paragraphs never share an item.
  EXPECT_EQ(ad::split_thread("A.\n\nB.", 280), (Strings{"A. 1/2", "B. 2/2"}));
  // The address has 14 + 286 = 300 characters, more than a limit of 280 allows. It is kept whole
  // in an item of its own, since a cut link would no longer work, and that item ends up at 304
  // characters with its number.
  const std::string url = "https://e.org/" + std::string(286, 'x');
  const auto items = ad::split_thread("Mira " + url, 280);
  EXPECT_EQ(items, (Strings{"Mira 1/2", url + " 2/2"}));
}

TEST(Adapt, SingleTextWithReferencesAndStatements) {
  // The note lies between the two spoken blocks and cites an id that no source has. Neither its
  // text nor its citation may leave a trace: the item skips it, its id is missing from
  // source_block_ids, and no warning about a missing source appears.
  const auto s = script_of({block("b1", ScriptBlockKind::Hook, " A. ", {"r1"}),
                            block("n", ScriptBlockKind::Note, "Nota 99.", {"zz"}),
                            block("b2", ScriptBlockKind::EvidenceLimits, "B.", {"r2", "r1"})});
  const auto r = ad::adapt(s, spec("linkedin"), {source("r1", "R1"), source("r2", "R2")}, {"S"}, "");
  // Asserts instead of expecting, because the next lines index the first item and would read past
  // the end of an empty list.
  ASSERT_EQ(r.items.size(), 1u);
  // References are numbered by first citation and listed once, so r1 stays first although the
  // second block cites it again after r2. The comparison is exact down to the three line breaks
  // before the statements.
  EXPECT_EQ(r.items[0],
            "A.\n\nB.\n\nReferencias:\n1. R1. https://example.org/r1\n2. R2. https://example.org/r2\n\n\nConflictos de "
            "intereses: S");
  // Byte length and character count agree here only because the whole text is ASCII; with an
  // accent in it this line would fail.
  EXPECT_EQ(r.char_counts[0], r.items[0].size());
  EXPECT_EQ(r.source_block_ids, (Strings{"b1", "b2"}));
  EXPECT_TRUE(r.warnings.empty());
  EXPECT_EQ(r.limit, 3000u);
  EXPECT_EQ(r.coi_statements, (Strings{"S"}));

  // Without statements the text ends at the last reference, with no line breaks left over.
  const auto two = ad::adapt(s, spec("linkedin"), {source("r1", "R1"), source("r2", "R2")}, {}, "");
  EXPECT_EQ(two.items[0], "A.\n\nB.\n\nReferencias:\n1. R1. https://example.org/r1\n2. R2. https://example.org/r2");
}

TEST(Adapt, EmptyScriptsLimitsCtaAndMissingSources) {
  // A note and a block of blanks both count as nothing to adapt. The result still has one item, an
  // empty one with count 0, so callers can rely on a first item.
  const auto empty = script_of({block("n", ScriptBlockKind::Note, "Solo nota."), block("b", ScriptBlockKind::Free, "  ")});
  auto r = ad::adapt(empty, spec("linkedin"), {}, {}, "");
  EXPECT_EQ(r.warnings, (Strings{"El guion está vacío: no hay nada que adaptar."}));
  EXPECT_EQ(r.items, (Strings{""}));
  EXPECT_EQ(r.char_counts, (std::vector<std::uint32_t>{0}));
  // The call to action passed in is trimmed and becomes the whole text when the script adds
  // nothing.
  r = ad::adapt(empty, spec("linkedin"), {}, {}, "  Sígueme.  ");
  EXPECT_EQ(r.items, (Strings{"Sígueme."}));

  // Blank limits and call-to-action blocks are treated as if they weren't there: the first brings
  // the warning about missing limits, and neither id is reported as a source block. Source "a" is
  // cited twice but listed once, and "b" has no record, which makes the count in the second
  // warning 1.
  const auto blank_limits = script_of({block("a", ScriptBlockKind::Hook, "Hola.", {"a"}),
                                       block("l", ScriptBlockKind::EvidenceLimits, "   "),
                                       block("c", ScriptBlockKind::CallToAction, " "),
                                       block("d", ScriptBlockKind::Free, "Más.", {"a", "b"})});
  r = ad::adapt(blank_limits, spec("x"), {source("a", "Fuente")}, {"Declaro."}, "Sígueme.");
  EXPECT_EQ(r.warnings,
            (Strings{"El guion no tiene un bloque de «límites de la evidencia». Considera añadirlo antes de publicar.",
                     "1 referencia(s) enlazada(s) no se han encontrado en tu biblioteca y no se incluyen.",
                     "Esta plataforma no incluye las referencias en el texto: publícalas en una respuesta o en el "
                     "enlace."}));
  // The references are still returned when the platform leaves them out of the text, so they can
  // be published elsewhere.
  EXPECT_EQ(r.references, (Strings{"Fuente. https://example.org/a"}));
  EXPECT_EQ(r.items, (Strings{"Hola.\n\nMás.\n\nSígueme.\n\nConflictos de intereses: Declaro."}));
  EXPECT_EQ(r.source_block_ids, (Strings{"a", "d"}));
}

TEST(Adapt, ThreadsAndLimits) {
  // A title of 300 characters makes the second reference too long for a thread item, which forces
  // the over-limit path.
  std::string long_ref_title(300, 'r');
  const auto s = script_of({block("a", ScriptBlockKind::EvidenceLimits, "Primera frase. Segunda frase.", {"a", "b"})});
  const auto r = ad::adapt(s, spec("x_thread"), {source("a", "Corta"), source("b", long_ref_title)}, {"S1", "S2"}, "");
  // The body, each of the two references and the statements take one item apiece. The body fits in
  // one piece and so carries no "1/1", and the statements share an item, joined by a space.
  ASSERT_EQ(r.items.size(), 4u);
  EXPECT_EQ(r.items[0], "Primera frase. Segunda frase.");
  EXPECT_EQ(r.items[1], "Referencias:\n1. Corta. https://example.org/a");
  EXPECT_EQ(r.items[2].substr(0, 4), "2. r");
  EXPECT_EQ(r.items[3], "\n\nConflictos de intereses: S1 S2");
  EXPECT_TRUE(r.over_limit);
  // The length is in bytes: the prefix has 44 characters, and the "í" takes two bytes in UTF-8,
  // which makes 45.
  EXPECT_EQ(r.warnings.back().substr(0, 45), "Supera el límite configurado para X (hilo) (");

  // No limit: one item, never over.
  const auto big = script_of({block("a", ScriptBlockKind::EvidenceLimits, std::string(10000, 'a') + ".")});
  const auto n = ad::adapt(big, spec("newsletter"), {}, {}, "");
  EXPECT_EQ(n.items.size(), 1u);
  EXPECT_FALSE(n.over_limit);
  auto threaded_zero = spec("x_thread");
  // Zero means no limit, and that wins over threading: the 10,001 characters stay in one item.
  threaded_zero.max_chars = 0;
  EXPECT_EQ(ad::adapt(big, threaded_zero, {}, {}, "").items.size(), 1u);
  // Characters are code points: "á" counts one, CR LF two.
  const auto accents = script_of({block("a", ScriptBlockKind::EvidenceLimits, "á\r\nb")});
  // The same text is five bytes long, so a count of bytes would give 5 here.
  EXPECT_EQ(ad::adapt(accents, spec("linkedin"), {}, {}, "").char_counts, (std::vector<std::uint32_t>{4}));
}

TEST(DefaultSpecs, SevenInOrder) {
  const auto s = ad::default_specs();
  Strings ids;
  for (const auto& x : s) {
    ids.push_back(x.id);
    // All specs are expected to carry the same value, so changing it in a single spec fails here.
    EXPECT_EQ(x.reviewed_on, "2026-11-21");
  }
  EXPECT_EQ(ids, (Strings{"linkedin", "instagram", "x", "x_thread", "facebook", "newsletter", "video_caption"}));
}

TEST(HardQuestions, ClaimsThenSixGeneralQuestions) {
  // 7 + 150 + 1 + 48 + 1 = 207 characters, long enough to be shortened when quoted.
  const std::string long_claim = "Reduce " + std::string(150, 'a') + " " + std::string(48, 'b') + ".";
  const auto s = script_of(
      {block("n", ScriptBlockKind::Note, "Baja un 30 %."),
       block("b1", ScriptBlockKind::Explanation, "Baja un 30 % el riesgo. Hola. Debes caminar.", {"a", "missing"}),
       block("b2", ScriptBlockKind::Explanation, "Reduce 5 puntos.", {"missing"}),
       block("l", ScriptBlockKind::EvidenceLimits, "   ")},
      "  Sal  ");
  const auto q = qs::hard_questions(s, {source("a", "Fuente")}, {});
  // The first five come from three claims. A sentence with a figure brings a Critic and a
  // Colleague question, one without brings only the Critic: 2 for the 30 %, 1 for "Debes caminar."
  // and 2 for the 5 points. "Hola." is no claim, and the note's figure is ignored. The general
  // questions therefore start at index 5.
  ASSERT_EQ(q.size(), 5u + 6u);
  EXPECT_EQ(q[0].persona, qs::QuestionPersona::Critic);
  EXPECT_EQ(q[0].question, "¿En qué estudio te basas para decir «Baja un 30 % el riesgo.»?");
  // One citation with a record is enough for Backed. source_ids keeps the missing id too, while
  // references lists only what was found.
  EXPECT_EQ(q[0].support, qs::AnswerSupport::Backed);
  EXPECT_EQ(q[0].source_ids, (Strings{"a", "missing"}));
  EXPECT_EQ(q[0].references, (Strings{"Fuente. https://example.org/a"}));
  EXPECT_EQ(q[0].block_id, "b1");
  EXPECT_EQ(q[1].persona, qs::QuestionPersona::Colleague);
  EXPECT_EQ(q[2].persona, qs::QuestionPersona::Critic);  // "Debes caminar." has no figures
  EXPECT_EQ(q[2].about_sentence, "Debes caminar.");
  // The block does cite an id, but no record exists for it, so the claim counts as unsupported and
  // the id isn't passed on.
  EXPECT_EQ(q[3].support, qs::AnswerSupport::Unsupported);
  EXPECT_TRUE(q[3].source_ids.empty());
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // check.
  EXPECT_EQ(q[3].answer_guidance.rfind("Esta afirmación no tiene fuente enlazada.", 0), 0u);
  EXPECT_EQ(q[4].persona, qs::QuestionPersona::Colleague);
  // The title is trimmed before it is quoted.
  EXPECT_EQ(q[6].question, "He leído lo contrario en redes sobre «Sal». ¿A quién creo?");
  // A limits block holding only blanks counts as having none.
  EXPECT_EQ(q[9].answer_guidance, "Tu guion no tiene bloque de límites de la evidencia. Añádelo antes de grabar.");
  EXPECT_EQ(q[10].answer_guidance.substr(0, 20), "No hay declaraciones");
  for (std::size_t k = 5; k < q.size(); ++k) {
    EXPECT_EQ(q[k].support, qs::AnswerSupport::Hypothetical);
    EXPECT_FALSE(q[k].about_sentence.has_value());
  }
  const auto v = contracts::json::to_value(q[5]);
  // Absent values are written as null and not left out, so readers of the JSON find both keys.
  EXPECT_TRUE(v.at("about_sentence").is_null());
  EXPECT_TRUE(v.at("block_id").is_null());

  const auto quoted = qs::hard_questions(script_of({block("b", ScriptBlockKind::Free, long_claim)}), {}, {"x"});
  // The quote stops after 140 characters, 7 + 133, even in the middle of a word, and then takes
  // the ellipsis. The full sentence stays available in about_sentence.
  EXPECT_EQ(quoted[0].question, "¿En qué estudio te basas para decir «Reduce " + std::string(133, 'a') + "…»?");
  EXPECT_EQ(quoted[0].about_sentence, long_claim);
  EXPECT_EQ(quoted.back().answer_guidance.substr(0, 26), "Tienes declaraciones regis");

  std::string eight;
  // Eight claims without figures would bring eight questions; the expected total of 12 holds them
  // to six beside the six general ones. The question about limits then sits at 6 + 4 = 10, where
  // it was at 5 + 4 = 9 above.
  for (int k = 0; k < 8; ++k) eight += "Debes caminar. ";
  const auto capped = qs::hard_questions(script_of({block("b", ScriptBlockKind::Free, eight),
                                                    block("l", ScriptBlockKind::EvidenceLimits, "Límites.")}),
                                         {}, {});
  EXPECT_EQ(capped.size(), 6u + 6u);
  EXPECT_EQ(capped[10].answer_guidance.substr(0, 31), "Tu guion ya tiene un bloque de ");
}

TEST(CommentReply, KindsRepliesAndWarnings) {
  const auto s = script_of({block("a", ScriptBlockKind::Free, "x", {"a", "a", "b"}),
                            block("b", ScriptBlockKind::Free, "y", {"c", "a"})});
  const std::vector<SourceRecord> three = {source("a", "A"), source("b", "B"), source("c", "C")};
  const auto no_sources = script_of({block("a", ScriptBlockKind::Free, "x")});
  struct Case {
    std::string comment;
    const Script* script;
    qs::CommentKind kind;
    Strings warnings;
  };
  using K = qs::CommentKind;
  const std::string personal = "El comentario parece una consulta personal: la respuesta no debe contener consejo médico individual.";
  const std::string nosrc = "El guion no tiene fuentes enlazadas: la respuesta no cita ninguna.";
  const std::string at = "El comentario contiene lo que parece un correo o un usuario: no lo reproduzcas en la respuesta.";
  // Several rows match more than one kind and fix which one wins: an insult over thanks, a
  // question over thanks, misinformation over disagreement. A null script brings no warning about
  // missing sources, since that warning needs a script without any; hostile comments and thanks
  // don't get it either. When several warnings apply their order is fixed, as the last row shows.
  const std::vector<Case> cases = {
      {"Gracias, idiota", &no_sources, K::Hostile, {}},
      {"¿Y mi madre?", nullptr, K::PersonalMedicalQuestion, {personal}},
      {"¿Gracias?", &no_sources, K::GeneralQuestion, {nosrc}},
      {"Gracias", &no_sources, K::Thanks, {}},
      {"Es un negocio, discrepo", nullptr, K::Misinformation, {}},
      {"Discrepo", &no_sources, K::Disagreement, {nosrc}},
      {"", nullptr, K::Other, {}},
      {"Tengo dudas, escribe a a@b.es", &no_sources, K::PersonalMedicalQuestion, {personal, nosrc, at}},
  };
  for (const auto& c : cases) {
    const auto r = qs::comment_reply(c.comment, c.script, c.script ? three : std::vector<SourceRecord>{}, false);
    // The comment text is added to the message because the loop goes on after a failure, and the
    // row would otherwise be unknown.
    EXPECT_EQ(r.kind, c.kind) << c.comment;
    EXPECT_EQ(r.warnings, c.warnings) << c.comment;
    EXPECT_EQ(r.origin, "template");
    if (c.kind == K::Hostile) {
      // A hostile comment gets its kind but no suggested answer.
      EXPECT_EQ(r.reply, "");
    }
  }
  const auto with = qs::comment_reply("¿Seguro?", &s, three, true);
  // The script also cites "c", which has a record, yet only the first two different references
  // come back, and the reply names just the first of them as the main source.
  EXPECT_EQ(with.references, (Strings{"A. https://example.org/a", "B. https://example.org/b"}));
  EXPECT_EQ(with.reply,
            "Buena pregunta. Lo que se sabe está en la pieza y en su fuente. La fuente principal es: A. "
            "https://example.org/a. Si algo no queda claro, dime qué parte y lo aclaro.");
  // A repeat that is not consecutive yields the same reference twice.
  const auto again = script_of({block("a", ScriptBlockKind::Free, "x", {"a", "z", "a"})});
  EXPECT_EQ(qs::comment_reply("Hola", &again, three, false).references,
            (Strings{"A. https://example.org/a", "A. https://example.org/a"}));
  // The last argument chooses the voice of this reply: true speaks as one person, false as a
  // group.
  EXPECT_NE(qs::comment_reply("Tengo tos", nullptr, {}, true).reply.find("no puedo valorar"), std::string::npos);
  EXPECT_NE(qs::comment_reply("Tengo tos", nullptr, {}, false).reply.find("no podemos valorar"), std::string::npos);
  // With no source to cite, a remark in brackets takes its place, so the sentence stays complete.
  EXPECT_EQ(qs::comment_reply("Eso es falso", &no_sources, {}, false).reply,
            "Gracias por el matiz. Me baso en esto: (aún no tengo una fuente enlazada en este guion) Si tienes otra "
            "referencia, compártela y la reviso.");
}

}  // namespace

}  // namespace adapt_questions_test
