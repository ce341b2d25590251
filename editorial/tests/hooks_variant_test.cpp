// Hook scoring and proposals, the variant faithfulness check, figures and audience profiles.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "editorial/text/hooks.hpp"
#include "editorial/text/variant.hpp"

namespace hooks_variant_test {

namespace {

namespace hk = editorial::text::hooks;
namespace vr = editorial::text::variant;
using contracts::Audience;
using contracts::GrammaticalPerson;
using Strings = std::vector<std::string>;

// The expected clarities start from 70 and add or take points per reason, so most rows can be
// rebuilt from their list. The last row has six words: 70 plus 12 for length is 82, minus 10 for
// the commas and semicolon, plus 6 for plain vocabulary, giving 78. The reasons are compared as an
// ordered list, so moving a rule in the scorer breaks rows even when the number stays the same.
TEST(HookScore, RulesInOrder) {
  struct Case {
    std::string text;
    float clarity;
    Strings reasons;
    bool misleading;
  };
  // Near-identical rows isolate one rule. The question earns 5 points with its opening «¿» and
  // none without it; two exclamations cost 8 and one costs nothing; SALUD YA is all capitals but
  // gets no shouting reason, while the four-word row loses 12. Both misleading rows end at 45,
  // although their other reasons alone would give 76 and 88.
  const std::vector<Case> cases = {
      {" \n\t ", 0, {"Está vacío."}, false},
      {"Caminos largos tienen sentido", 70, {}, false},  // 10 syllables / 4 words = 2.5
      {"El ajo cura la gripe",
       45,
       {"Vocabulario llano.", "Afirmaciones absolutas (cura): rara vez las respalda un estudio."},
       true},
      {"Un truco increíble y impactante para la tos de hoy",
       45,
       {"Longitud adecuada para decirlo de una vez (10 palabras).", "Vocabulario llano.",
        "Fórmulas de cebo (increíble, impactante, truco): prometen más de lo que la evidencia permite."},
       true},
      {"¿Sirve la vitamina D?", 70 + 6 + 5, {"Vocabulario llano.", "Plantea una pregunta que la pieza responde."}, false},
      {"Sirve la vitamina D?", 76, {"Vocabulario llano."}, false},
      {"SALUD YA", 61, {"Demasiado corto para anunciar de qué va la pieza.", "Vocabulario llano."}, false},
      {"SALUD HOY YA SI",
       70 + 6 - 12,
       {"Vocabulario llano.", "Todo en mayúsculas: se lee como un grito."},
       false},
      {"¡Come fruta cada día!", 76, {"Vocabulario llano."}, false},
      {"Come fruta cada día! Ya!", 76 - 8, {"Vocabulario llano.", "Varias exclamaciones."}, false},
      {"Hipercolesterolemia farmacogenética", 45,
       {"Demasiado corto para anunciar de qué va la pieza.",
        "Palabras largas o técnicas: comprueba que tu audiencia las entiende."},
       false},
      {"Uno, dos, tres; cuatro y cinco.", 82 - 10 + 6,
       {"Longitud adecuada para decirlo de una vez (6 palabras).", "Varias subordinadas: simplifica a una idea.",
        "Vocabulario llano."},
       false},
  };
  for (const auto& c : cases) {
    const auto h = hk::score(c.text, "user");
    // Comparing floats for equality works here because the expected scores are whole numbers,
    // which a float holds exactly.
    EXPECT_EQ(h.clarity, c.clarity) << c.text;
    EXPECT_EQ(h.reasons, c.reasons) << c.text;
    EXPECT_EQ(h.misleading, c.misleading) << c.text;
    EXPECT_EQ(h.origin, "user");
  }
  // The returned text loses its outer spaces, while the inner space and the capital stay as typed.
  EXPECT_EQ(hk::score("  Hola mundo  ", "x").text, "Hola mundo");
}

TEST(HookScore, ClarityNeverGoesBelowZero) {
  std::string t = "Increíble. Siempre. ";
  // The finished text has 28 words: the bait word, the absolute, 25 repetitions and «Otra». It
  // combines excess length, several sentences and misleading wording, and the result has to stop
  // at 0 instead of turning negative.
  for (int k = 0; k < 25; ++k) t += "palabra ";
  t += ". Otra.";
  const auto h = hk::score(t, "user");
  EXPECT_EQ(h.clarity, 0.0f);
  EXPECT_TRUE(h.misleading);
}

// The averages climb from 1.8 to 3.4 with five words throughout, a count that earns no length
// points, so 76, 70 and 60 differ by vocabulary alone. The limits must be float too: 12 / 5 in
// single precision is about 2.4000001, which is above a double 2.4 and would lose the 6 points. In
// the same way 16 / 5 would pass a double 3.2 and cost 10.
TEST(HookScore, SyllableEdgesAreSinglePrecision) {
  // 12 syllables over 5 words is 2.4f exactly: plain; 16 over 5 is 3.2f exactly: neither.
  EXPECT_EQ(hk::score("Casa mesa perro gato flor", "u").clarity, 70 + 6);  // 2+2+2+2+1 = 9 -> 1.8
  EXPECT_EQ(hk::score("Camino mesa perro gato sol", "u").clarity, 76);    // 10 -> 2.0
  EXPECT_EQ(hk::score("Camino mesita perro gatito sol", "u").clarity, 76);  // 12 -> 2.4
  EXPECT_EQ(hk::score("Caminante mesita perrito gatito sol", "u").clarity, 70);  // 14 -> 2.8
  EXPECT_EQ(hk::score("Caminante mesita perrito gatito gatito", "u").clarity, 70);  // 16 -> 3.2
  EXPECT_EQ(hk::score("Caminante mesita perrito gatito caminante", "u").clarity, 60);  // 17 -> 3.4
}

TEST(HookGenerate, CandidatesFromTopicAudienceVoiceThesisAndAllowedHooks) {
  // The topic arrives with outer spaces and a full stop, and both must go before it enters a
  // template. With no thesis, no allowed hooks and the third person, the five templates are all
  // that is left.
  const auto out = hk::generate("  EPOC.  ", "", Audience::Press, GrammaticalPerson::Third, {});
  Strings texts;
  for (const auto& h : out) {
    texts.push_back(h.text);
    EXPECT_EQ(h.origin, "template");
  }
  for (const std::string expected : {"EPOC: ¿qué sabemos de verdad?", "EPOC: lo que sabemos y lo que todavía no.",
                                     "EPOC: dudas frecuentes y lo que dice la evidencia.",
                                     "Si vas a informar sobre esto, esto te interesa: EPOC.",
                                     "EPOC, explicado sin exagerar."})
    EXPECT_NE(std::find(texts.begin(), texts.end(), expected), texts.end()) << expected;
  // Together with the five distinct texts found above, this size proves there is no extra
  // candidate.
  EXPECT_EQ(out.size(), 5u);
  // The list comes back sorted by clarity, highest first, which is why the texts are searched for
  // instead of compared by position.
  for (std::size_t k = 1; k < out.size(); ++k) EXPECT_GE(out[k - 1].clarity, out[k].clarity);

  // Eight candidates are expected: five templates, one for the first person, the six-word thesis
  // and one of the four allowed hooks. «sin marcador» has no {tema} to fill in, the third hook
  // equals the first template once case is folded, and the fourth has neither a marker nor a new
  // folded text. The topic is lowercased inside a sentence here, while EPOC above kept its
  // capitals.
  const auto first = hk::generate("Dieta mediterránea", "La dieta reduce el riesgo cardiovascular.", Audience::Patients,
                                  GrammaticalPerson::First,
                                  {"  ¿Y {tema}? Hablemos de {tema}  ", "sin marcador", "{tema}: ¿QUÉ SABEMOS DE VERDAD?",
                                   "DIETA MEDITERRANEA: ¿que sabemos de verdad?"});
  texts.clear();
  for (const auto& h : first) texts.push_back(h.text);
  // The order of this list matters: it is generation order, and the tie check below uses positions
  // in it as the reference.
  const Strings expected = {"Dieta mediterránea: ¿qué sabemos de verdad?",
                            "Dieta mediterránea: lo que sabemos y lo que todavía no.",
                            "Dieta mediterránea: dudas frecuentes y lo que dice la evidencia.",
                            "Si convives con esto, esto te interesa: dieta mediterránea.",
                            "Dieta mediterránea, explicado sin exagerar.",
                            "Me lo preguntan mucho en consulta: dieta mediterránea.",
                            "La dieta reduce el riesgo cardiovascular.",
                            "¿Y dieta mediterránea? Hablemos de dieta mediterránea"};
  EXPECT_EQ(texts.size(), expected.size());
  for (const auto& e : expected) EXPECT_NE(std::find(texts.begin(), texts.end(), e), texts.end()) << e;
  // Stable order among equal clarities: generation order.
  for (std::size_t k = 1; k < first.size(); ++k) {
    // Neighbours with different clarity are skipped, since sorting may have swapped them. On a tie
    // the earlier generated text must come first, which an unstable sort would not guarantee.
    if (first[k - 1].clarity == first[k].clarity) {
      const auto a = std::find(expected.begin(), expected.end(), first[k - 1].text);
      const auto b = std::find(expected.begin(), expected.end(), first[k].text);
      EXPECT_LT(a, b);
    }
  }
  // A topic made of spaces and punctuation has nothing left after cleaning, so the result is empty
  // even though the five-word thesis and the hook would qualify by themselves.
  EXPECT_TRUE(hk::generate(" .!? ", "Una tesis de cinco palabras.", Audience::Press, GrammaticalPerson::First,
                           {"{tema}"})
                  .empty());
}

TEST(HookGenerate, ThesisFirstSentenceNeedsFourToTwentyWords) {
  // Returns how many candidates a thesis with a first sentence of the given length yields. Five is
  // the template count, so 6 means the sentence was accepted. The second sentence adds three
  // words: if the whole thesis were counted, 3 would become 6 and pass, and 20 would become 23 and
  // fail, so the limits below also prove that only the first sentence is measured.
  auto with_thesis = [](std::size_t words) {
    std::string t;
    for (std::size_t k = 0; k < words; ++k) t += k ? " sol" : "Sol";
    return hk::generate("Tema", t + ". Segunda frase aquí.", Audience::GeneralPublic, GrammaticalPerson::Third, {})
        .size();
  };
  EXPECT_EQ(with_thesis(3), 5u);
  EXPECT_EQ(with_thesis(4), 6u);
  EXPECT_EQ(with_thesis(20), 6u);
  EXPECT_EQ(with_thesis(21), 5u);
}

TEST(Numbers, NormalisesSeparatorsAndPercent) {
  // Figures are compared as text, not as values. A comma between digits becomes a point, so
  // «1,000» and «1.000» give the same string, whether it was meant as thousands or decimals. A
  // separator with no digit after it is dropped («3,5,» gives 3.5), signs and fractions are not
  // joined («-5 y 1/3» gives 5, 1 and 3), and repeated figures are kept.
  const std::vector<std::pair<std::string, Strings>> cases = {
      {"", {}},
      {"un 12,5 % menos", {"12.5%"}},
      {"un 12.5% menos", {"12.5%"}},
      {"1.000 y 1,000 personas.", {"1.000", "1.000"}},
      {"En 2020.", {"2020"}},
      {"-5 y 1/3", {"5", "1", "3"}},
      {"ABC123x", {"123"}},
      {"12\xC2\xA0%", {"12"}},  // only plain spaces before the sign
      {"12  %% 7", {"12%", "7"}},
      {"3,5,", {"3.5"}},
  };
  for (const auto& [text, figs] : cases) EXPECT_EQ(vr::numbers(text), figs) << text;
}

TEST(Present, TrailingSpacePhrasesNeedASpaceAfterThem) {
  // The first two phrases end in a space and match whole words only; the other two have no such
  // limit.
  const Strings phrases = {"si ", "cuando ", "en adultos", "puede"};
  // Accents and case are folded on the text, so «Sí» matches «si ».
  EXPECT_EQ(vr::present("Sí tomas", phrases), (Strings{"si "}));
  EXPECT_EQ(vr::present("Vale si, claro", phrases), Strings{});
  EXPECT_EQ(vr::present("si", phrases), (Strings{"si "}));  // the ends of the text count as spaces
  // A newline does not count as a space on either side: «sí» has one after it, and «cuando» has
  // one before it although the end of the text follows.
  EXPECT_EQ(vr::present("Ir sí\ncuando", phrases), Strings{});
  // Matches come back in the order of the phrase list, not of the text, where «cuando» stands
  // after «En ADULTOS». The parentheses around the braces keep the macro from splitting its
  // arguments at the commas.
  EXPECT_EQ(vr::present("En ADULTOS, cuando puede", phrases), (Strings{"cuando ", "en adultos", "puede"}));
  EXPECT_EQ(vr::present("cuando llueve", phrases), (Strings{"cuando "}));
}

// The table pins which rules fire, in what order and with which items. Adding a figure, or losing
// a hedge, a negation or a condition, clears preserved; a missing figure alone does not. «12»
// turned into «12%» counts as one figure added and another missing. A hedge may be swapped for
// another one, as «Puede» for «Podría», without a warning.
TEST(VariantCheck, RulesInTableOrder) {
  struct Case {
    std::string original, variant;
    std::vector<std::pair<std::string, Strings>> warnings;  // rule, items
    bool preserved;
  };
  const std::vector<Case> cases = {
      {"", "", {}, true},
      {"un 12,5 % menos", "un 12.5% menos", {}, true},
      {"Baja 12 puntos.", "Baja 12 puntos en 2024 y 2024.", {{"NUMBER_ADDED", {"2024"}}}, false},
      {"Baja 12 puntos en 2024.", "Baja 12 puntos.", {{"NUMBER_MISSING", {"2024"}}}, true},
      {"Baja 12.", "Baja 12%.", {{"NUMBER_ADDED", {"12%"}}, {"NUMBER_MISSING", {"12"}}}, false},
      {"Puede ayudar.", "Podría ayudar.", {}, true},
      {"Puede ayudar en algunos casos.", "Ayuda.", {{"HEDGE_LOST", {"puede", "en algunos casos"}}}, false},
      {"Ningún estudio lo prueba.", "Los estudios lo prueban.", {{"NEGATION_LOST", {"1 en el original"}}}, false},
      {"Tómalo si duele.", "Tómalo.", {{"CONDITION_LOST", {"si"}}}, false},
      {"Tómalo si, claro.", "Tómalo.", {}, true},
      {"Siempre ayuda.", "Siempre ayuda.", {}, true},
      {"Ayuda.", "Nunca falla y siempre cura.", {{"NEGATION_LOST", {}}}, false},  // placeholder, replaced below
      {"Ningún fármaco, si se tolera, puede bajar 5 puntos.", "Todos bajan 6 puntos.",
       {{"NUMBER_ADDED", {"6"}},
        {"NUMBER_MISSING", {"5"}},
        {"HEDGE_LOST", {"puede"}},
        {"NEGATION_LOST", {"1 en el original"}},
        {"CONDITION_LOST", {"si"}},
        {"ABSOLUTE_ADDED", {"todos"}}},
       false},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    // The row is copied because the table is const and the «Ayuda.» row receives its warnings
    // here. Those items follow the vocabulary's order, since the text itself has «Nunca» before
    // «siempre».
    auto c = cases[k];
    if (c.original == "Ayuda.") c.warnings = {{"ABSOLUTE_ADDED", {"siempre", "nunca", "cura"}}};
    const auto r = vr::check(c.original, c.variant);
    std::vector<std::pair<std::string, Strings>> got;
    // Flattened to rule and items so that one comparison covers order and content; message and
    // blocking are checked separately below.
    for (const auto& w : r.warnings) got.emplace_back(w.rule, w.items);
    EXPECT_EQ(got, c.warnings) << c.original << " | " << c.variant;
    EXPECT_EQ(r.preserved, c.preserved) << c.original << " | " << c.variant;
  }
  const auto missing = vr::check("Son 5.", "Son.");
  // ASSERT stops the test here, because the next lines index the first warning and would read past
  // an empty list.
  ASSERT_EQ(missing.warnings.size(), 1u);
  EXPECT_FALSE(missing.warnings[0].blocking);
  EXPECT_EQ(missing.warnings[0].message, "Faltan cifras del original. Comprueba que el mensaje no cambia al omitirlas.");
}

TEST(AudienceProfiles, SevenInVocabularyOrder) {
  const auto p = vr::audience_profiles();
  ASSERT_EQ(p.size(), 7u);
  EXPECT_EQ(p.front().audience, Audience::GeneralPublic);
  EXPECT_EQ(p.back().audience, Audience::Congress);
  // A profile's position must equal the numeric value of its audience, so code may index the list
  // by the enum. Reordering either side without the other breaks this.
  for (std::size_t k = 0; k < p.size(); ++k) EXPECT_EQ(static_cast<std::size_t>(p[k].audience), k);
  EXPECT_EQ(p[2].label, "Residentes (MIR)");
  EXPECT_EQ(p[2].max_term_density, 0.14f);
  EXPECT_EQ(p, vr::audience_profiles());
}

}  // namespace

}  // namespace hooks_variant_test
