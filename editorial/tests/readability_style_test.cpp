// Readability indices, technical terms and the style rules, on small texts built to sit on each
// threshold.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "editorial/text/chars.hpp"
#include "editorial/text/readability.hpp"
#include "editorial/text/style.hpp"

namespace readability_style_test {

namespace {

namespace rd = editorial::text::readability;
namespace st = editorial::text::style;

// `n` copies of an ASCII word as one sentence, the first capitalised, ending in a stop.
std::string sentence_of(std::size_t n, const std::string& word = "sol") {
  // Capitalises by ASCII arithmetic, so the word must start with a lower-case letter from a to z.
  // Because the result is pure ASCII, its size() is also its length in characters, which the
  // position checks below depend on. With n = 0 it is just ".".
  std::string s;
  for (std::size_t k = 0; k < n; ++k) {
    std::string w = word;
    if (k == 0) w[0] = static_cast<char>(w[0] - 'a' + 'A');
    s += (k ? " " : "") + w;
  }
  return s + ".";
}

std::string join(const std::vector<std::string>& parts) {
  std::string s;
  // The separator depends on s being empty, so the first part gets no leading space.
  for (const auto& p : parts) s += (s.empty() ? "" : " ") + p;
  return s;
}

// Returns the first finding of a rule, or nullptr if it did not fire. The pointer leads into r, so
// the report must outlive it: tests that read the finding keep the report in a variable, while
// those that pass a temporary only compare the result with nullptr.
const st::StyleFinding* find_rule(const st::StyleReport& r, const std::string& rule) {
  for (const auto& f : r.findings)
    if (f.rule == rule) return &f;
  return nullptr;
}

TEST(Readability, HolaGivesTheSinglePrecisionIndices) {
  const auto r = rd::analyze("Hola.", 150, {});
  EXPECT_EQ(r.words, 1u);
  EXPECT_EQ(r.sentences, 1u);
  EXPECT_EQ(r.syllables, 2u);
  EXPECT_EQ(r.characters, 5u);
  EXPECT_EQ(r.avg_sentence_words, 1.0f);
  // Compared exactly, with the formula written in single precision and in the same order, because
  // double arithmetic or regrouped terms could change the last bits. One word of two syllables
  // gives 206.84 - 120 - 1.02 = 85.82. The other index is 206.835 - 124.6 - 1 = 81.235.
  EXPECT_EQ(r.fernandez_huerta, 206.84f - 0.6f * (100.0f * 2.0f / 1.0f) - 1.02f * 1.0f);
  EXPECT_NEAR(*r.fernandez_huerta, 85.82f, 1e-4f);
  EXPECT_NEAR(*r.szigriszt_pazos, 81.235f, 1e-4f);
  EXPECT_EQ(r.inflesz_level, "Muy fácil");
  EXPECT_EQ(r.estimated_seconds, 1.0f * 60.0f / 150.0f);
  EXPECT_EQ(r.pace_wpm, 150);
}

TEST(Readability, EmptyAndWordlessTextsKeepCountsZeroAndIndicesNull) {
  // The third text has characters but no words. The indices divide by words and sentences, so they
  // must be left null there and not computed. The pace of 0 is still raised to 80, even with
  // nothing to read.
  for (const std::string text : {"", "  \n", "— … —"}) {
    const auto r = rd::analyze(text, 0, {"x"});
    EXPECT_EQ(r.words, 0u) << text;
    EXPECT_EQ(r.sentences, 0u);
    EXPECT_FALSE(r.fernandez_huerta.has_value());
    EXPECT_FALSE(r.szigriszt_pazos.has_value());
    EXPECT_FALSE(r.inflesz_level.has_value());
    EXPECT_EQ(r.term_density, 0.0f);
    EXPECT_EQ(r.estimated_seconds, 0.0f);
    EXPECT_EQ(r.pace_wpm, 80);
    EXPECT_EQ(r.disclaimer, rd::kDisclaimer);
  }
  // Characters are code points: two dashes, an ellipsis and two spaces make 5, although the text
  // takes 11 bytes in UTF-8.
  EXPECT_EQ(rd::analyze("— … —", 100, {}).characters, 5u);
  // Written as nulls, not left out.
  const auto v = contracts::json::to_value(rd::analyze("", 100, {}));
  EXPECT_TRUE(v.at("szigriszt_pazos").is_null());
  EXPECT_TRUE(v.at("inflesz_level").is_null());
}

TEST(Readability, IndicesAreClampedAndBandedAtTheirEdges) {
  // Ten syllables in one word push both formulas far below zero, at 206.835 - 623 - 1 for the
  // second, so the result is held at 0.
  const auto hard = rd::analyze("Otorrinolaringología.", 150, {});
  EXPECT_EQ(hard.fernandez_huerta, 0.0f);
  EXPECT_EQ(hard.szigriszt_pazos, 0.0f);
  EXPECT_EQ(hard.inflesz_level, "Muy difícil");
  // Four sentences of one single-syllable word give 206.835 - 62.3 - 1 = 143.535, above the scale,
  // so the result is held at 100.
  const auto easy = rd::analyze("Sol. Sal. Pan. Mar.", 150, {});
  EXPECT_EQ(easy.fernandez_huerta, 100.0f);
  EXPECT_EQ(easy.szigriszt_pazos, 100.0f);
  // One sentence of W words with S syllables gives 206.835 - 62.3 S/W - W.
  const std::vector<std::pair<std::string, std::string>> bands = {
      {"Sol.", "Muy fácil"},                      // 100 after clamping
      {"Camino de casa.", "Bastante fácil"},      // 6/3: 79.235
      {"Camino largo casa.", "Normal"},           // 7/3: 58.47
      {"Camino largo.", "Algo difícil"},          // 5/2: 49.085
      {"Caminante pasa.", "Muy difícil"},         // 6/2: 17.935
  };
  for (const auto& [text, band] : bands) EXPECT_EQ(rd::analyze(text, 150, {}).inflesz_level, band) << text;
}

TEST(Readability, LongSentencesStartAtTwentySixWords) {
  // The two sentences sit on either side of the limit: 25 words is still acceptable and 26 is
  // reported.
  const std::string text = sentence_of(25) + " " + sentence_of(26);
  const auto r = rd::analyze(text, 150, {});
  EXPECT_EQ(r.max_sentence_words, 26u);
  ASSERT_EQ(r.long_sentences.size(), 1u);
  EXPECT_EQ(r.long_sentences[0].words, 26u);
  // Twenty-five words of three letters, 24 spaces and a stop make 100 characters, and the joining
  // space puts the second sentence at 101. It is 104 long, so its end is 205, one past its last
  // character.
  const auto first = static_cast<std::uint32_t>(sentence_of(25).size() + 1);
  EXPECT_EQ(r.long_sentences[0].char_start, first);
  EXPECT_EQ(r.long_sentences[0].char_end, first + sentence_of(26).size());
  // A line break ends a sentence even without a stop.
  EXPECT_EQ(rd::analyze("Una\nDos\nTres", 150, {}).sentences, 3u);
}

TEST(Readability, PaceIsClampedAndSetsTheSpeakingTime) {
  std::vector<std::string> w(130, "sol");
  const std::string text = join(w) + ".";
  // 130 words at 130 words a minute take exactly one minute. A pace outside 80 to 260 is moved to
  // the nearer bound, and the clamped value is the one reported.
  EXPECT_EQ(rd::analyze(text, 130, {}).estimated_seconds, 60.0f);
  EXPECT_EQ(rd::analyze(text, 0, {}).pace_wpm, 80);
  EXPECT_EQ(rd::analyze(text, 1000, {}).pace_wpm, 260);
  EXPECT_EQ(rd::analyze(text, 260, {}).pace_wpm, 260);
}

TEST(Readability, TechnicalWordsByRuleInOrder) {
  // The caller's own terms match whole words, ignoring case and accents, so "estatínas" counts. A
  // term of two words makes neither "dos" nor "palabras" technical by itself.
  const std::vector<std::string> terms = {"estatinas", "dos palabras"};
  struct Case {
    std::string word;
    bool technical;
  };
  // Several entries come in pairs that mark a limit: three capitals count but one or seven do not,
  // six digits count but five do not, and "carcinoma" counts while the bare ending "oma" does not.
  const std::vector<Case> cases = {
      {"OMS", true},           {"ADN", true},          {"IL6", true},           {"A", false},
      {"Sí", false},           {"ABCDEFG", false},     {"B12", true},           {"H1N1", true},
      {"responsabilidad", false}, {"otorrinolaringología", true}, {"100000", true}, {"12345", false},
      {"Estatinas", true},     {"estatínas", true},    {"cardiopatía", true},   {"hepatitis", true},
      {"carcinoma", true},     {"cardíaco", false},    {"neurona", true},       {"oma", false},
      {"hipoteca", true},      {"palabras", false},    {"información", false},  {"informacion", false},
      {"electroencefalograma", true}, {"dos", false},
  };
  for (const auto& c : cases) EXPECT_EQ(rd::is_technical(c.word, terms), c.technical) << c.word;
}

TEST(Readability, TermsAreCountedByLowerCaseFormAndCutToTwenty) {
  std::vector<std::string> words;
  // B10 to B34 are 25 different codes seen once, so with the other terms there are more than the
  // 20 the list can hold.
  for (int k = 0; k < 25; ++k) words.push_back(std::string("B") + std::to_string(10 + k));
  words.push_back("Cardiopatía");
  words.push_back("cardiopatía");
  words.push_back("cardiopatia");
  words.push_back("casa");
  const auto r = rd::analyze(join(words) + ".", 150, {});
  ASSERT_EQ(r.technical_terms.size(), 20u);
  // Counting lower-cases but keeps accents, so the capitalised form joins "cardiopatía" while
  // "cardiopatia" stays a separate term. The most frequent term comes first. The single ones
  // follow as b10, b11, where order of appearance and alphabetical order agree.
  EXPECT_EQ(r.technical_terms[0], (rd::TermCount{"cardiopatía", 2}));
  EXPECT_EQ(r.technical_terms[1], (rd::TermCount{"b10", 1}));
  EXPECT_EQ(r.technical_terms[2], (rd::TermCount{"b11", 1}));
  // Density counts every occurrence, before the list is cut: 25 codes and three spellings are 28
  // of the 29 words, "casa" being the one left out.
  EXPECT_EQ(r.term_density, 28.0f / 29.0f);
}

TEST(Style, FillersOverlapAndAreOrderedByPosition) {
  const auto r = st::analyze("Hoy en día, como es bien sabido, la salud importa.", {});
  ASSERT_EQ(r.findings.size(), 1u);
  const auto& f = r.findings[0];
  EXPECT_EQ(f.rule, "HOLLOW");
  EXPECT_EQ(f.weight, 18.0f);
  ASSERT_EQ(f.matches.size(), 3u);
  // Positions are code points with an exclusive end. "Hoy en día" ends at 10, where bytes would
  // give 11 because of the accent. The last two matches overlap and share their end, and both are
  // kept.
  EXPECT_EQ(f.matches[0], (st::StyleMatch{"Hoy en día", 0, 10}));
  EXPECT_EQ(f.matches[1], (st::StyleMatch{"como es bien sabido", 12, 31}));
  EXPECT_EQ(f.matches[2], (st::StyleMatch{"es bien sabido", 17, 31}));
  EXPECT_EQ(r.score, 18.0f);
  EXPECT_EQ(r.level, "Algunas señales");
}

TEST(Style, EmptyTextHasNoSignals) {
  // A forbidden expression made of spaces is empty once trimmed, and has to be discarded before
  // the search, since an empty phrase would be found everywhere.
  const auto r = st::analyze("", {"  "});
  EXPECT_TRUE(r.findings.empty());
  EXPECT_EQ(r.score, 0.0f);
  EXPECT_EQ(r.level, "Sin señales");
  EXPECT_EQ(r.disclaimer, st::kDisclaimer);
}

TEST(Style, WeightsAreCapped) {
  // Five listed phrases in three sentences. The finding is looked up by its rule, so another rule
  // firing on the same text would not upset the check.
  const auto r = st::analyze("En resumen, tapiz. En conclusión, es crucial. Piedra angular.", {});
  const auto* f = find_rule(r, "CLICHE");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->matches.size(), 5u);
  EXPECT_EQ(f->weight, 40.0f);
  EXPECT_EQ(r.level, "Muchas señales");
}

TEST(Style, RepetitionDependsOnTextLength) {
  // Places the repeated words first, then pads with "sol" up to the total. The padding is too
  // short to count as a repetition itself. If the repeated words already exceed the total, nothing
  // is cut.
  auto text_with = [](std::size_t total, const std::vector<std::string>& repeated, std::size_t each) {
    std::vector<std::string> w;
    for (const auto& r : repeated)
      for (std::size_t k = 0; k < each; ++k) w.push_back(r);
    while (w.size() < total) w.push_back("sol");
    return join(w) + ".";
  };
  // The same four occurrences are ordinary in 200 words but too many in 150, so the limit grows
  // with the text.
  EXPECT_EQ(find_rule(st::analyze(text_with(200, {"paciente"}, 4), {}), "REPETITION"), nullptr);
  const auto fired = st::analyze(text_with(150, {"paciente"}, 4), {});
  const auto* f = find_rule(fired, "REPETITION");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->explanation, "Palabras que se repiten mucho para la longitud del texto: «paciente» (4).");
  EXPECT_EQ(f->weight, 6.0f);
  EXPECT_EQ(f->matches.size(), 4u);
  // Digits, short words and common words never count.
  EXPECT_EQ(find_rule(st::analyze(text_with(20, {"COVID19", "casa", "también"}, 5), {}), "REPETITION"), nullptr);

  // "paciente" is listed twice and so appears 8 times, and the capitalised "Estudio" added at the
  // end brings that word to 5.
  const auto four = st::analyze(
      text_with(100, {"paciente", "paciente", "tratamiento", "dosis", "fármaco", "estudio"}, 4) + " Estudio.", {});
  const auto* g = find_rule(four, "REPETITION");
  ASSERT_NE(g, nullptr);
  // Five words repeat, but three are named and weighed: 3 times the 6 of a single word is 18. The
  // tie at 4 goes to "dosis", although "tratamiento" comes earlier in the text, so ties are
  // settled alphabetically. The matches cover the three named words only.
  EXPECT_EQ(g->weight, 18.0f);
  EXPECT_EQ(g->explanation,
            "Palabras que se repiten mucho para la longitud del texto: «paciente» (8), «estudio» (5), «dosis» (4).");
  EXPECT_EQ(g->matches.size(), 8u + 5u + 4u);
}

TEST(Style, RepeatedOpeningsNeedThreeSentences) {
  const auto r = st::analyze("Además, el ensayo. Además hay más. Además sí.", {});
  const auto* f = find_rule(r, "REPEATED_OPENING");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->matches.size(), 3u);
  // The comma is ignored when openings are compared, but the excerpt is the text as written, so
  // the first match is one character longer than the second.
  EXPECT_EQ(f->matches[0], (st::StyleMatch{"Además,", 0, 7}));
  EXPECT_EQ(f->matches[1].excerpt, "Además");
  EXPECT_EQ(find_rule(st::analyze("Además, el ensayo. Además hay más. Luego sí.", {}), "REPEATED_OPENING"), nullptr);
}

TEST(Style, ParallelismNeedsFourSentencesAndAThirdOfThem) {
  const std::string triad = "Comer fruta, dormir bien y andar.";
  const std::string plain = "Esto es una frase normal.";
  const std::string nosolo = "No solo ayuda, sino que cura.";
  // Two of three sentences follow a pattern, a high share, but the text is too short for the rule.
  EXPECT_EQ(find_rule(st::analyze(triad + " " + nosolo + " " + plain, {}), "PARALLELISM"), nullptr);
  const auto four = st::analyze(triad + " " + plain + " " + nosolo + " " + plain, {});
  const auto* f = find_rule(four, "PARALLELISM");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->explanation, "2 de 4 oraciones usan tríadas («X, Y y Z») o «no solo… sino». Repetido, el patrón suena a plantilla.");
  // The match is the whole sentence with its stop. The size in bytes can stand for the length here
  // because the sentence is ASCII.
  EXPECT_EQ(f->matches[0], (st::StyleMatch{triad, 0, static_cast<std::uint32_t>(triad.size())}));
  // Two of six is exactly a third, and that is not enough: the share has to be greater.
  EXPECT_EQ(find_rule(st::analyze(join({triad, plain, triad, plain, plain, plain}), {}), "PARALLELISM"), nullptr);
  // The triad pattern works on the folded text with Unicode letters.
  EXPECT_NE(find_rule(st::analyze(join({"Ñandú, pingüino e águila.", plain, "Él, ella o ellos.", plain}), {}), "PARALLELISM"),
            nullptr);
}

TEST(Style, ConnectorsNeedFiveSentences) {
  const std::string plain = "Vale la frase.";
  const auto five = st::analyze(join({"Sin embargo, vale.", plain, "Sin embargo no.", plain, plain}), {});
  const auto* f = find_rule(five, "CONNECTORS");
  ASSERT_NE(f, nullptr);
  // Only the connector is marked, without the comma after it.
  EXPECT_EQ(f->matches[0], (st::StyleMatch{"Sin embargo", 0, 11}));
  EXPECT_EQ(f->explanation, "2 de 5 oraciones empiezan con un conector («además», «sin embargo»…).");
  // Two of four is a larger share than the two of five above, so it is the minimum number of
  // sentences that keeps the rule quiet.
  EXPECT_EQ(find_rule(st::analyze(join({"Sin embargo, vale.", "Además no.", plain, plain}), {}), "CONNECTORS"), nullptr);
  // A plain prefix: "Finalmentes" counts.
  EXPECT_NE(find_rule(st::analyze(join({"Finalmentes va.", "Además no.", plain, plain, plain}), {}), "CONNECTORS"), nullptr);
}

TEST(Style, UniformRhythmNeedsSixLongSimilarSentences) {
  // Six sentences of 12 words meet all the conditions. The two negative cases below drop one each:
  // a mean of 9 words is too short, and five sentences are too few.
  std::vector<std::string> twelve(6, sentence_of(12, "casa"));
  const auto r = st::analyze(join(twelve), {});
  const auto* f = find_rule(r, "UNIFORM_RHYTHM");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->explanation, "Todas las oraciones tienen una longitud parecida (media de 12 palabras).");
  // The finding is about the text as a whole, so there is no passage to point at.
  EXPECT_TRUE(f->matches.empty());
  EXPECT_EQ(find_rule(st::analyze(join(std::vector<std::string>(6, sentence_of(9, "casa"))), {}), "UNIFORM_RHYTHM"), nullptr);
  EXPECT_EQ(find_rule(st::analyze(join(std::vector<std::string>(5, sentence_of(12, "casa"))), {}), "UNIFORM_RHYTHM"), nullptr);
  // Mean 12.5 on six sentences (12 and 13 words) is printed as the even 12.
  const auto half = st::analyze(join({sentence_of(12, "casa"), sentence_of(13, "casa"), sentence_of(12, "casa"),
                                      sentence_of(13, "casa"), sentence_of(12, "casa"), sentence_of(13, "casa")}),
                                {});
  ASSERT_NE(find_rule(half, "UNIFORM_RHYTHM"), nullptr);
  EXPECT_EQ(find_rule(half, "UNIFORM_RHYTHM")->explanation,
            "Todas las oraciones tienen una longitud parecida (media de 12 palabras).");
}

TEST(Style, DashesCountAgainstTheWords) {
  // Puts a dash after the first `dashes` words, so asking for more dashes than words yields only
  // as many as there are words.
  auto text = [](std::size_t dashes, std::size_t words) {
    std::string s;
    for (std::size_t k = 0; k < words; ++k) s += k < dashes ? "sol — " : "sol ";
    return s;
  };
  const auto four = st::analyze(text(4, 100), {});
  const auto* f = find_rule(four, "DASHES");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->explanation, "Hay 4 rayas (—) en un texto corto.");
  // "sol " takes positions 0 to 3, so the first dash is at 4. It is one character long here,
  // though three bytes in UTF-8.
  EXPECT_EQ(f->matches[0], (st::StyleMatch{"—", 4, 5}));
  EXPECT_EQ(find_rule(st::analyze(text(4, 300), {}), "DASHES"), nullptr);
  const auto twelve = st::analyze(text(12, 100), {});
  ASSERT_NE(find_rule(twelve, "DASHES"), nullptr);
  // The listed matches stop at ten even though the text has twelve dashes.
  EXPECT_EQ(find_rule(twelve, "DASHES")->matches.size(), 10u);
  // Four en dashes and a hyphen in a very short text: only the long dash counts.
  EXPECT_EQ(find_rule(st::analyze("a – b - c – d – e –", {}), "DASHES"), nullptr);
}

TEST(Style, ForbiddenExpressionsAreTrimmedAndFolded) {
  // The configured phrase is trimmed and compared without case or accents, so "sin dúda" matches
  // at 10 to 18. "Sinduda" does not, because the space belongs to the phrase. The blank entry adds
  // nothing.
  const auto r = st::analyze("Sin duda, sin dúda. Sinduda.", {"  Sin duda ", "   "});
  const auto* f = find_rule(r, "FORBIDDEN_EXPRESSION");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->matches.size(), 2u);
  EXPECT_EQ(f->matches[1], (st::StyleMatch{"sin dúda", 10, 18}));
  EXPECT_EQ(f->weight, 20.0f);
}

TEST(Style, MatchesAfterALengtheningCharacterCarryTheInputsPositions) {
  // "İ" lower-cases to two code points, so every position past one runs ahead in the folded text;
  // findings report positions in the input's code points and their excerpt is the input there.
  struct Case {
    std::string text;
    std::vector<std::string> forbidden;
    std::string rule;
    std::size_t index;
    st::StyleMatch want;
  };
  // In "İ tapiz" the word starts at 2, but at 3 once the first letter has become two code points,
  // so an unmapped result would be 3 to 8. The shift adds up: in the text with three "sin duda",
  // six such letters precede the last one, which would be reported at 36 instead of 30. The other
  // cases take matches through different rules, since each must map its positions back.
  const std::vector<Case> cases = {
      {"İ tapiz", {"tapiz"}, "FORBIDDEN_EXPRESSION", 0, {"tapiz", 2, 7}},
      {"İ tapiz", {}, "CLICHE", 0, {"tapiz", 2, 7}},
      {"tapiz İİİİ", {"İİİİ"}, "FORBIDDEN_EXPRESSION", 0, {"İİİİ", 6, 10}},
      {"İİ İstanbul, tapiz.", {"İSTANBUL"}, "FORBIDDEN_EXPRESSION", 0, {"İstanbul", 3, 11}},
      {"İİ İstanbul, tapiz.", {}, "CLICHE", 0, {"tapiz", 13, 18}},
      {"İ sin duda İİ, sin duda İİİ y sin duda.", {"sin duda"}, "FORBIDDEN_EXPRESSION", 2, {"sin duda", 30, 38}},
      {"İİ paciente İ paciente İİ paciente İİİ paciente.", {}, "REPETITION", 3, {"paciente", 39, 47}},
      {"İİ hoy. Además sol. Además sol. Además sol. Además sol.", {}, "CONNECTORS", 3, {"Además", 44, 50}},
      {"İzmir sol. İzmir sol. İzmir sol.", {}, "REPEATED_OPENING", 2, {"İzmir", 22, 27}},
  };
  for (const auto& c : cases) {
    const auto r = st::analyze(c.text, c.forbidden);
    const auto* f = find_rule(r, c.rule);
    ASSERT_NE(f, nullptr) << c.text << " / " << c.rule;
    // Stops the test before the index is used, because a rule that finds fewer matches would
    // otherwise be read past its end.
    ASSERT_LT(c.index, f->matches.size()) << c.text << " / " << c.rule;
    EXPECT_EQ(f->matches[c.index], c.want) << c.text << " / " << c.rule;
    // Every match of every rule is the input's own text at its positions.
    const std::u32string cps = editorial::text::chars::decode(c.text);
    for (const auto& g : r.findings) {
      for (const auto& m : g.matches) {
        // These bounds come before the excerpt check because the length is an unsigned subtraction
        // that would wrap around if the end preceded the start, and substr throws for a start
        // beyond the text.
        ASSERT_LE(m.char_start, m.char_end) << g.rule;
        ASSERT_LE(m.char_end, cps.size()) << c.text << " / " << g.rule;
        EXPECT_EQ(m.excerpt, editorial::text::chars::encode(cps.substr(m.char_start, m.char_end - m.char_start)))
            << c.text << " / " << g.rule;
      }
    }
  }
  // collect maps the same way.
  EXPECT_EQ(st::collect("İİİ es bien sabido", {"es bien sabido"}), (std::vector<st::StyleMatch>{{"es bien sabido", 4, 18}}));
}

TEST(Style, AllRulesAtTheirCapsScoreOneHundred) {
  // The sentence repeated six times feeds several rules at once: the same connector and opening, a
  // triad, clichés, a filler, two dashes and a repeated word. The closing sentence adds more set
  // phrases and the forbidden "malo" three times.
  std::vector<std::string> s;
  for (int k = 0; k < 6; ++k)
    s.push_back("Además, comer fruta, dormir bien y andar mucho es crucial, tapiz, hoy en día — — paciente paciente.");
  s.push_back("En resumen, cada vez más, dicho esto, es fundamental, piedra angular, malo malo malo.");
  const auto r = st::analyze(join(s), {"malo"});
  // Exact equality: with so many rules firing together the score must still end on the top of its
  // scale.
  EXPECT_EQ(r.score, 100.0f);
  EXPECT_EQ(r.level, "Muchas señales");
}

TEST(Collect, SortsByStartKeepingPhraseOrderOnTies) {
  // The phrases are given out of text order. The match at 0 comes first although it was listed
  // second. The other two both start at 5 and keep the order of the phrase list, so the sort must
  // be stable: "es bien sabido" precedes "es bien" because it was listed earlier, not because it
  // is longer.
  const auto m = st::collect("como es bien sabido", {"es bien sabido", "como es bien sabido", "es bien"});
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].excerpt, "como es bien sabido");
  EXPECT_EQ(m[1].excerpt, "es bien sabido");
  EXPECT_EQ(m[2].excerpt, "es bien");
}

}  // namespace

}  // namespace readability_style_test
