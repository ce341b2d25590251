// Words, sentences and syllables of Spanish text, with the Unicode corner cases that change them.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "editorial/text/tokenize.hpp"

namespace editorial::text::tokenize {
// Must stay in the namespace of Sentence, where GoogleTest finds it by argument-dependent lookup.
// Failed comparisons then show the text and range instead of raw bytes.
void PrintTo(const Sentence& s, std::ostream* os) { *os << "{\"" << s.text << "\", " << s.start << ", " << s.end << "}"; }
}  // namespace editorial::text::tokenize

namespace tokenize_test {

namespace {

namespace tk = editorial::text::tokenize;
using Words = std::vector<std::string>;

TEST(Words, CutsAtPunctuationKeepingApostrophesAndDigitSeparators) {
  struct Case {
    std::string text;
    Words words;
  };
  // A comma or stop stays inside a number only when the number goes on after it: 1.000 keeps its
  // first stop and loses the one that ends the sentence. The straight apostrophe joins two
  // letters, while the typographic one separates them.
  const std::vector<Case> cases = {
      {"", {}},
      {"l'arbre d'Ors, 3,5% y 1.000.", {"l'arbre", "d'Ors", "3,5", "y", "1.000"}},
      {"bien-estar \xE2\x80\x99hola\xE2\x80\x99", {"bien", "estar", "hola"}},
      {"COVID-19", {"COVID", "19"}},
      {"10.000,5 y 1.000.000", {"10.000,5", "y", "1.000.000"}},
      {"En 2020. Luego", {"En", "2020", "Luego"}},
      {"dos' 'tres", {"dos", "tres"}},            // leading apostrophe dropped, trailing trimmed
      {"hola,adiós.fin", {"hola", "adiós", "fin"}},  // a stop after a letter ends the word
      {"2.ª edición", {"2.ª", "edición"}},        // ª is a letter and joins the number
      {"x²+½", {"x²", "½"}},                      // superscripts and fractions are numbers
      {"50\xC2\xA0%", {"50"}},                    // NBSP is a separator
      {"50\xE2\x80\xAF%", {"50"}},                // so is the narrow NBSP
      {"a\xCC\x81rbol", {"a", "rbol"}},            // no normalisation: a combining acute splits
      {"\xF0\x9F\x98\x80salud\xF0\x9F\x98\x80", {"salud"}},  // emoji separate
      {"ΟΔΟΣ ya", {"ΟΔΟΣ", "ya"}},
      {"l\xE2\x80\x99" "arbre", {"l", "arbre"}},
  };
  for (const auto& c : cases) EXPECT_EQ(tk::words(c.text), c.words) << c.text;
}

TEST(Sentences, EndsAtTerminatorsUnlessAbbreviationDecimalOrLowerCaseFollows) {
  struct Case {
    std::string text;
    std::vector<std::string> texts;
  };
  // A question mark closes the sentence even before a lower-case word, but a stop or an ellipsis
  // does not. Closing quotes and brackets stay with the sentence they follow. Pieces without any
  // word, such as a row of asterisks, are dropped, and so is a dash left over at the end.
  const std::vector<Case> cases = {
      {"", {}},
      {"El Dr. Pérez llegó. Luego habló.", {"El Dr. Pérez llegó.", "Luego habló."}},
      {"Lo dijo el Dr.", {"Lo dijo el Dr."}},
      {"Cuesta 3.50 euros. Nada más.", {"Cuesta 3.50 euros.", "Nada más."}},
      {"Son 3. Luego.", {"Son 3.", "Luego."}},
      {"Véase p. 12 y fig. 3.", {"Véase p. 12 y fig. 3."}},
      {"«¿Vienes?» dijo.", {"«¿Vienes?»", "dijo."}},
      {"«¿Vienes?», dijo él.", {"«¿Vienes?»", ", dijo él."}},
      {"Espera... y verás.", {"Espera... y verás."}},
      {"Espera... Verás.", {"Espera...", "Verás."}},
      {"hola… y luego", {"hola… y luego"}},
      {"fin.el resto", {"fin.el resto"}},
      {"etc... Luego", {"etc... Luego"}},
      {"Vino de EE.UU. Ayer.", {"Vino de EE.", "UU.", "Ayer."}},
      {"J. R. García llegó.", {"J. R. García llegó."}},
      {"2.ª edición. Otra.", {"2.ª edición.", "Otra."}},
      {"¿Sí?! No.", {"¿Sí?!", "No."}},
      {"Fin.) Sigue.", {"Fin.)", "Sigue."}},
      {"Dijo «basta.» Calló.", {"Dijo «basta.»", "Calló."}},
      {"Dijo “basta.” Calló.", {"Dijo “basta.”", "Calló."}},
      {"Uno\n***\nDos", {"Uno", "Dos"}},
      {"Uno\r\nDos", {"Uno", "Dos"}},               // CR is white space, LF ends
      {"Uno\xC2\x85" "Dos", {"Uno\xC2\x85" "Dos"}},  // NEL is white space, not a line break
      {"Uno.\xE2\x80\xA8" "Dos.", {"Uno.", "Dos."}},  // U+2028 is skipped as white space
      {"Uno. \xC2\xA0" "dos.", {"Uno. \xC2\xA0" "dos."}},  // NBSP skipped before the lower case
      {"Dato.\xE2\x80\xAF" "Otro", {"Dato.", "Otro"}},
      {"Hola — … —", {"Hola — …"}},
      {"— …\nHola", {"Hola"}},
      {"Ir a İstanbul. Bien.", {"Ir a İstanbul.", "Bien."}},
      {"ΟΔΟΣ. Bien.", {"ΟΔΟΣ.", "Bien."}},
      {"Una\nDos\nTres", {"Una", "Dos", "Tres"}},
  };
  for (const auto& c : cases) {
    // Only the texts are compared here; the ranges have their own test below.
    std::vector<std::string> got;
    for (const auto& s : tk::sentences(c.text)) got.push_back(s.text);
    EXPECT_EQ(got, c.texts) << c.text;
  }
}

// The capital sigma has two lower-case forms, and the one chosen depends on whether the word ends
// there, so letters cannot be folded one by one without looking at their neighbours.
TEST(Fold, FinalSigmaAndLengtheningCapitals) {
  EXPECT_EQ(tk::fold("ΟΔΟΣ"), "οδος");  // final sigma at the end of a word
  EXPECT_EQ(tk::fold("ΟΔΟΣ ΟΔΟΣ."), "οδος οδος.");
  EXPECT_EQ(tk::fold("Ir a İSTANBUL"), "ir a i\xCC\x87stanbul");
}

TEST(Sentences, RangesCountCodePointsOfTheWholeInput) {
  using S = tk::Sentence;
  // The first sentence fills positions 0 to 12, the two line breaks are 13 and 14, and the second
  // starts at 15. The end is one past the last character, and the accented í counts once although
  // it takes two bytes.
  EXPECT_EQ(tk::sentences("Primera línea\n\nSegunda línea"),
            (std::vector<S>{{"Primera línea", 0, 13}, {"Segunda línea", 15, 28}}));
  EXPECT_EQ(tk::sentences("  Hola."), (std::vector<S>{{"Hola.", 2, 7}}));
  // The emoji inside the sentence counts as one position, which gives an end of 10. The one after
  // the stop has no word beside it and yields no sentence.
  EXPECT_EQ(tk::sentences("Á\xC2\xA0" "b, \xF0\x9F\x98\x80 Ñu. \xF0\x9F\x98\x80"),
            (std::vector<S>{{"Á\xC2\xA0" "b, \xF0\x9F\x98\x80 Ñu.", 0, 10}}));
  EXPECT_EQ(tk::sentences("Sí. Vale."), (std::vector<S>{{"Sí.", 0, 3}, {"Vale.", 4, 9}}));
}

TEST(Syllables, CountsSpanishVowelGroupsAndDigits) {
  // Strong vowels split, as in poeta, and an accented weak vowel splits from its neighbour, as in
  // día. The u of guerra and queso is silent, but ü sounds. Digits count one each up to 6, so
  // 1234567 gives 6, and they add nothing to a word with letters: COVID19 gives 2. Letters without
  // a vowel still count as one.
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"hoy", 1},      {"ayer", 2},     {"queso", 2},    {"guerra", 2},  {"pingüino", 3}, {"día", 2},
      {"país", 2},     {"ciudad", 2},   {"aeropuerto", 5}, {"y", 1},     {"Y", 1},        {"2024", 4},
      {"1234567", 6},  {"3,5", 2},      {"1.000.000", 6}, {"", 0},       {"—", 0},        {"pst", 1},
      {"muy", 1},      {"rey", 1},      {"guiso", 2},    {"guí", 1},     {"quiso", 2},    {"púa", 2},
      {"aéreo", 4},    {"leer", 2},     {"poeta", 3},    {"baúl", 2},    {"reúne", 3},    {"fuego", 2},
      {"buey", 1},     {"búho", 2},     {"yo", 1},       {"HOY", 1},     {"COVID19", 2},  {"a\xCC\x81rbol", 2},
      {"leyes", 2},    {"Uruguay", 3},  {"guerra'", 2},  {"l'huile", 2},
  };
  for (const auto& [word, n] : cases) EXPECT_EQ(tk::syllables(word), n) << word;
}

}  // namespace

}  // namespace tokenize_test
