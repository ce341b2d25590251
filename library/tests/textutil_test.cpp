/*
 * Fixes the exact results of the text helpers, mostly with tables of inputs and expected values.
 * The cases lean on the edges: dates that nearly parse, accents and white space beyond ASCII, and
 * limits met exactly. The same rules return at several levels, since word sets, similarity and
 * term search all have to ignore case and acute accents. The tests share no state and can run in
 * any order.
 */
#include "library/textutil/textutil.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contracts/capture.hpp"
#include "contracts/piece_records.hpp"

namespace textutil_test {

namespace tu = library::textutil;
using std::chrono::day;
using std::chrono::month;
using std::chrono::year;

// The std::chrono types have explicit constructors, so this lets the tables use plain numbers.
tu::Date ymd(int y, unsigned m, unsigned d) { return tu::Date{year{y}, month{m}, day{d}}; }

TEST(TextUtilDates, ParseTable) {
  struct Case {
    std::string text;
    std::optional<tu::Date> want;
  };
  // One plus sign and missing or extra zeros are accepted, and years run from 0 to 9999. A day of
  // 256 does not fit in a byte, nor the longest year in 32 bits; both must be refused, not
  // wrapped.
  const std::vector<Case> cases = {
      {"2024-02-29", ymd(2024, 2, 29)},  {"+2024-+3-+5", ymd(2024, 3, 5)},  {"2024-3-5", ymd(2024, 3, 5)},
      {"2024-03-005", ymd(2024, 3, 5)},  {"0000-02-29", ymd(0, 2, 29)},     {"9999-12-31", ymd(9999, 12, 31)},
      {"2023-02-29", std::nullopt},      {"2025-02-30", std::nullopt},      {"2024-13-01", std::nullopt},
      {"2024-01-02-03", std::nullopt},   {"", std::nullopt},                {"hoy", std::nullopt},
      {" 2024-03-05", std::nullopt},     {"2024-03-05T10:00", std::nullopt}, {"2024/03/05", std::nullopt},
      {"10000-01-01", std::nullopt},     {"2025--03", std::nullopt},        {"2024-03-256", std::nullopt},
      {"++2024-03-05", std::nullopt},    {"2024-0x3-05", std::nullopt},     {"99999999999-01-01", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tu::parse_date(c.text), c.want) << c.text;
}

TEST(TextUtilDates, FormatAndArithmetic) {
  EXPECT_EQ(tu::format_date(ymd(987, 1, 9)), "0987-01-09");
  EXPECT_EQ(tu::format_date(ymd(2025, 3, 5)), "2025-03-05");
  // Eleven days lead to 31 December and the other ten to 10 January. The same step from the year
  // 9999 leaves the four-digit range and gives no date.
  EXPECT_EQ(tu::add_days(ymd(2024, 12, 20), 21), ymd(2025, 1, 10));
  EXPECT_EQ(tu::add_days(ymd(9999, 12, 20), 21), std::nullopt);
}

TEST(TextUtilDates, Timestamps) {
  // 120000000 nanoseconds are 0.12 seconds, and the trailing zeros are dropped.
  tu::Timestamp t{ymd(2025, 3, 5), 9, 7, 3, 120000000, 0};
  EXPECT_EQ(tu::format_ts(t), "2025-03-05T09:07:03.12Z");
  t.nanos = 0;
  t.offset_seconds = -(5 * 3600 + 30 * 60);
  EXPECT_EQ(tu::format_ts(t), "2025-03-05T09:07:03-05:30");
  // An offset of 61 seconds cannot be written as hours and minutes, so the result is empty instead
  // of rounded.
  t.offset_seconds = 61;
  EXPECT_EQ(tu::format_ts(t), "");
  t.offset_seconds = 3600;
  t.nanos = 1;
  EXPECT_EQ(tu::format_ts(t), "2025-03-05T09:07:03.000000001+01:00");
}

TEST(TextUtilWords, NormalizeTable) {
  // Acute accents are folded, but ñ and ã stay letters of their own. Runs of anything else shrink
  // to one space, with none at the ends.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  Árbol,  ÑANDÚ!! ", "arbol ñandu"},
      {"São Paulo", "são paulo"},
      {"¿Qué es la COVID-19?", "que es la covid 19"},
      {" - -- - ", ""},
      {"İstanbul", "i stanbul"},        // İ lower-cases to i and a combining dot, which is no letter
      {"cafe\xCC\x81 solo", "cafe solo"},  // a combining acute accent is no letter
      {"ΟΔΟΣ", "οδοσ"},                 // per character: no final sigma
      {"a\u00A0b", "a b"},              // NBSP is white space
      {"Ⅻ años", "ⅻ años"},             // a letter number stays
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(tu::normalize(in), want) << in;
}

TEST(TextUtilWords, TokensJaccardAndTerms) {
  // The single letter D drops out along with the short function words, while ñ stays.
  EXPECT_EQ(tu::tokens("La vitamina D y el ñ sol"), (std::set<std::string>{"vitamina", "ñ", "sol"}));
  EXPECT_EQ(tu::jaccard("", ""), 0.0f);
  // Identical texts still score 0 when no word is left to compare.
  EXPECT_EQ(tu::jaccard("de la", "de la"), 0.0f);
  EXPECT_EQ(tu::jaccard("Vitamina D y salud ósea", "salud osea, vitamina D"), 1.0f);
  // Nine shared words out of ten: exactly 0.9f, below the double 0.9.
  const std::string nine = "uno dos tres cuatro cinco seis siete ocho nueve";
  // The float nearest to 0.9 lies slightly below the double, so a threshold written as a double
  // would reject this pair.
  const float j = tu::jaccard(nine + " diez", nine);
  EXPECT_EQ(j, 0.9f);
  EXPECT_GE(j, 0.9f);
  EXPECT_LT(static_cast<double>(j), 0.9);
  // Word sets as numbers of one WordIds give the same similarity as the texts.
  tu::WordIds ids;
  // The fourth pair shares one word out of six, so a partial match is compared as well.
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {nine + " diez", nine}, {"de la", "de la"}, {"Vitamina D y salud ósea", "salud osea, vitamina D"},
      {"uno dos tres cuatro", "cinco uno seis"}, {"", "uno"}};
  for (const auto& [a, b] : pairs) EXPECT_EQ(tu::jaccard(ids.set_of(a), ids.set_of(b)), tu::jaccard(a, b)) << a;
  // The no-break space, the ideographic space and U+0085 all separate words, and a run of them
  // counts once.
  EXPECT_EQ(tu::ws_word_count(" ¿Sí?\u00a0no\u3000\u0085  vale. "), 3u);
  EXPECT_TRUE(tu::haystack_contains(tu::term_haystack("La vitamina D…"), "Vitamina d"));
  EXPECT_TRUE(tu::contains_term("La vitamina D…", "vitamina d"));
  // Terms match whole words only, although this one is a prefix of the text.
  EXPECT_FALSE(tu::contains_term("vitamina dos", "vitamina d"));
  EXPECT_TRUE(tu::contains_term("casos de COVID-19", "covid 19"));
  EXPECT_FALSE(tu::contains_term("anticuerpos", "cuerpo"));
  // A term without letters or digits matches nothing, not even itself.
  EXPECT_FALSE(tu::contains_term("¡¿?!", "¡¿?!"));
  EXPECT_TRUE(tu::is_uncertainty_sentence("Los datos NO DEMUESTRAN causalidad."));
  EXPECT_TRUE(tu::is_uncertainty_sentence("Parecen mejorar."));
  EXPECT_FALSE(tu::is_uncertainty_sentence("Es un estudio aleatorizado."));
  EXPECT_FALSE(tu::is_uncertainty_sentence("Aparece en verano."));  // the expression starts a word
}

TEST(TextUtilSentences, SplitTable) {
  using V = std::vector<std::string>;
  // Known abbreviations do not end a sentence, but their case matters: `núm.` holds it together
  // and `Num.` splits it. A dot between digits does not split, and closing quotes stay with their
  // sentence.
  const std::vector<std::pair<std::string, V>> cases = {
      {"Hola. ¿Qué tal? Bien…", {"Hola.", "¿Qué tal?", "Bien…"}},
      {"Ver fig. 2 y núm. 3. Fin", {"Ver fig. 2 y núm. 3.", "Fin"}},
      {"Ver Num. 3. Fin", {"Ver Num.", "3.", "Fin"}},
      {"Cuesta 2.500 euros. Fin.", {"Cuesta 2.500 euros.", "Fin."}},
      {"EE.UU. crece.", {"EE.UU.", "crece."}},
      {"Dijo «basta». Luego", {"Dijo «basta».", "Luego"}},
      {"¿En serio?! Sí.", {"¿En serio?!", "Sí."}},
      {" \n\t ", {}},
      {"Sin punto final", {"Sin punto final"}},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(tu::sentences(in), want) << in;
  // Two sentences of four characters and the space between them make exactly 9, so the limit is
  // inclusive.
  EXPECT_EQ(tu::fit_sentences("Uno. Dos. Tres.", 9), (tu::Fitted{"Uno. Dos.", {"Tres."}}));
  EXPECT_EQ(tu::fit_sentences("Uno. Dos. Tres.", 3), (tu::Fitted{"", {"Uno.", "Dos.", "Tres."}}));
  // A later sentence that would fit stays behind the first refused one.
  EXPECT_EQ(tu::fit_sentences("Uno. Larguísima. A.", 8), (tu::Fitted{"Uno.", {"Larguísima.", "A."}}));
}

TEST(TextUtilHelpers, EnumTextAndCharacters) {
  EXPECT_EQ(tu::enum_text(contracts::ReviewStatus::NoEvaluado), "NO_EVALUADO");
  EXPECT_EQ(tu::enum_text(contracts::WorkflowStatus::ReadyToRecord), "READY_TO_RECORD");
  EXPECT_EQ(tu::enum_text(contracts::capture::RecordingState::ReadyToEdit), "READY_TO_EDIT");
  EXPECT_EQ(tu::trim_ws("\u00A0\u3000 hola \u2029"), "hola");
  EXPECT_EQ(tu::trim_ws("\uFEFFhola\u200B"), "\uFEFFhola\u200B");  // not White_Space
  // Characters are counted, not bytes: this word takes seven bytes in UTF-8.
  EXPECT_EQ(tu::char_count("ñandú"), 5u);
  EXPECT_EQ(tu::take_chars("ñandú", 2), "ña");
  EXPECT_EQ(tu::lower_full("İ"), "i\u0307");
  EXPECT_EQ(tu::lower_full("ΟΔΟΣ"), "οδος");  // the whole text: final sigma
  // Only ASCII letters are compared without case, so Á and á differ.
  EXPECT_TRUE(tu::ascii_ieq("Gripe", "GRIPE"));
  EXPECT_FALSE(tu::ascii_ieq("Ámbito", "ámbito"));
}

}  // namespace textutil_test
