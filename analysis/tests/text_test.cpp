// The Spanish word utilities on the texts the detectors and reviews meet: accents, inverted
// marks, runs of white space, sentence ends behind quotes, and near-identical words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/text/text.hpp"
#include "analysis/text/unicode.hpp"

namespace text_test {

namespace {

namespace t = analysis::text;
using Words = std::vector<std::string>;

TEST(TextFold, LatinOneTableAndLowerCaseFallback) {
  struct Case {
    char32_t in;
    char32_t out;
  };
  const Case cases[] = {
      {U'Á', U'a'}, {U'ä', U'a'}, {U'Ç', U'c'}, {U'ë', U'e'}, {U'Í', U'i'}, {U'Ñ', U'n'},
      {U'ñ', U'n'}, {U'Ö', U'o'}, {U'ü', U'u'}, {U'Ü', U'u'}, {U'Z', U'z'}, {U'7', U'7'},
      {U'¿', U'¿'}, {U'ª', U'ª'}, {U'º', U'º'},
      // In the Latin-1 range but not accent-stripped: only lower-cased.
      {U'Ã', U'ã'}, {U'Å', U'å'}, {U'Ø', U'ø'}, {U'ß', U'ß'}, {U'×', U'×'}, {U'÷', U'÷'},
      // Above the range: the Unicode lower-case mapping.
      {U'Ā', U'ā'}, {U'Σ', U'σ'}, {U'İ', U'i'},
  };
  for (const auto& c : cases) EXPECT_EQ(t::fold(c.in), c.out) << std::hex << static_cast<unsigned>(c.in);
}

TEST(TextNorm, KeepsFoldedLettersAndDigitsOnly) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"¿Según,", "segun"},
      {"Ñandú", "nandu"},
      {"Ã", "ã"},
      {"...", ""},
      {"", ""},
      {"bien-estar", "bienestar"},
      {"30%", "30"},
      {"l'amic", "lamic"},
      {"pingüino", "pinguino"},
      {"½", "½"},                 // a number of category No is kept
      {"e\u0301", "e"},           // a combining accent is dropped
      {"dos palabras", "dospalabras"},  // never split
      {"\xff" "ab", "ab"},        // an invalid byte is dropped
  };
  for (const auto& c : cases) EXPECT_EQ(t::norm(c.in), c.out) << c.in;
}

TEST(TextNormWords, SplitsAtUnicodeWhiteSpace) {
  struct Case {
    const char* in;
    Words out;
  };
  const std::vector<Case> cases = {
      {"  ¡Hola,   qué tal!  ", {"hola", "que", "tal"}},
      {" ¿ - ... ! ", {}},
      {"", {}},
      {"uno\u00A0dos\u2003tres\u0085cuatro\tcinco\nseis", {"uno", "dos", "tres", "cuatro", "cinco", "seis"}},
      {"a\uFEFFb", {"ab"}},  // the zero-width no-break space is not white space
  };
  for (const auto& c : cases) EXPECT_EQ(t::norm_words(c.in), c.out) << c.in;
}

TEST(TextSplitWs, PiecesKeepTheirBytes) {
  struct Case {
    const char* in;
    Words out;
  };
  const std::vector<Case> cases = {
      {"  ¡Hola,   qué tal!  ", {"¡Hola,", "qué", "tal!"}},
      {"uno\u00A0dos\u2003tres\u0085cuatro", {"uno", "dos", "tres", "cuatro"}},
      {"a\uFEFFb", {"a\uFEFFb"}},
      {"\xff" "ab \xc3", {"\xff" "ab", "\xc3"}},  // invalid bytes stay in their piece
      {" \t\n ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(t::split_ws(c.in), c.out) << c.in;
}

TEST(TextFoldText, SingleSpacesWithoutPunctuation) {
  EXPECT_EQ(t::fold_text("El   Niño,  ¿vale?"), "el nino vale");
  EXPECT_EQ(t::fold_text(" ¿ - ... ! "), "");
  EXPECT_EQ(t::fold_text("Sin embargo, NO."), "sin embargo no");
}

TEST(TextStopwords, LengthRuleThenExactSetMembership) {
  struct Case {
    const char* word;
    bool stop;
  };
  const Case cases[] = {
      {"", true},      {"y", true},       {"xy", true},     {"de", true},      {"vale", true},
      {"Vale", false}, {"más", false},    {"mas", true},    {"ustedes", true}, {"bueno", true},
      {"estudio", false}, {"ñu", true},  // two characters, three bytes
      {"año", false},
  };
  for (const auto& c : cases) EXPECT_EQ(t::is_stopword(c.word), c.stop) << c.word;
}

TEST(TextStopwords, ContentWordsDropThemInOrder) {
  EXPECT_EQ(t::content_words("Pero el estudio no es concluyente"), (Words{"estudio", "concluyente"}));
  EXPECT_EQ(t::content_words("Bueno, vale, pues nada."), Words{});
}

TEST(TextEndsSentence, TrailingClosersAndEllipses) {
  struct Case {
    const char* text;
    bool ends;
  };
  const Case cases[] = {
      {"dijo.", true},
      {"¿verdad?»", true},
      {"fin.\" )", true},
      {"¡ya!\u201D", true},
      {"..", true},  // fewer than three bytes
      {".", true},
      {"y...", false},
      {"...", false},
      {"y…", false},
      {"", false},
      {")", false},
      {"  \"» ", false},
      {"hola:", false},
      {"hola;", false},
      {"dijo.'", false},  // single quotes are not dropped
      {"dijo.]", false},
      {"hola", false},
  };
  for (const auto& c : cases) EXPECT_EQ(t::ends_sentence(c.text), c.ends) << c.text;
}

TEST(TextEditDistance, BoundedLevenshteinOverCharacters) {
  struct Case {
    const char* a;
    const char* b;
    std::size_t max;
    bool within;
  };
  const Case cases[] = {
      {"casa", "casas", 0, false},
      {"casa", "casas", 1, true},
      {"", "ab", 2, true},
      {"", "ab", 1, false},
      {"gato", "pato", 1, true},
      {"gato", "pato", 0, false},
      {"año", "ano", 1, true},  // one character differs, though two bytes do
      {"año", "ano", 0, false},
      {"kitten", "sitting", 3, true},
      {"kitten", "sitting", 2, false},
      {"abc", "abc", 0, true},
      {"abcdef", "fedcba", 6, true},
      {"abcdef", "fedcba", 5, false},
      // Words of up to 48 bytes are measured on the stack, longer ones on the heap: the same rule.
      {"ñññññññññññññññññññññññ", "ñññññññññññññññññññññña", 1, true},    // 46 and 45 bytes
      {"ñññññññññññññññññññññññ", "ñññññññññññññññññññññaa", 1, false},
      {"ññññññññññññññññññññññññññ", "ñññññññññññññññññññññññññña", 1, true},  // 52 and 51 bytes
      {"ññññññññññññññññññññññññññ", "ñññññññññññññññññññññññññaa", 1, false},
      {"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuv", "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwx", 2,
       true},  // 48 and 50 bytes: one on each path
      {"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuv", "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxy", 2,
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(t::edit_distance_within(c.a, c.b, c.max), c.within) << c.a << "/" << c.b;
}

TEST(TextSimilar, ThresholdsByShorterLength) {
  struct Case {
    const char* a;
    const char* b;
    bool similar;
  };
  const Case cases[] = {
      {"gato", "pato", false},                 // m = 4
      {"gatos", "patos", true},                // m = 5, one edit
      {"aspirina", "aspirinas", true},         // m = 8, one edit
      {"abcdefgh", "abcdefxy", false},         // m = 8, two edits
      {"hipertension", "hipertensivo", true},  // m = 12, two edits
      {"tratamiento", "tratamientos", true},
      {"tratamiento", "tratamentoss", false},  // three edits
      {"dijo", "dijó", false},
      {"sol", "sol", true},
      {"", "", true},
      {"estudio", "estudios", true},
      {"añoñ", "añoña", false},   // five bytes, four characters: too short
      {"ñañañ", "ñañaña", true},  // five characters in ten bytes
  };
  for (const auto& c : cases) EXPECT_EQ(t::similar(c.a, c.b), c.similar) << c.a << "/" << c.b;
}

TEST(TextCodePoints, LengthAndPrefixNeverSplitACharacter) {
  EXPECT_EQ(t::cp_len("Ñandú"), 5u);
  EXPECT_EQ(t::cp_len(""), 0u);
  EXPECT_EQ(t::cp_prefix("Ñandú", 2), "Ña");
  EXPECT_EQ(t::cp_prefix("añob", 3), "año");
  EXPECT_EQ(t::cp_prefix("ab", 9), "ab");
  EXPECT_TRUE(t::is_ws(U'\u00A0'));
  EXPECT_FALSE(t::is_ws(U'\uFEFF'));
  EXPECT_FALSE(t::is_alnum_cp(U'\u00A9'));  // ©, below the first letter of Latin-1
  EXPECT_TRUE(t::is_alnum_cp(U'\u00B2'));   // ², other number
  EXPECT_TRUE(t::is_alnum_cp(U'\u2163'));   // Ⅳ, letter number
}

}  // namespace

}  // namespace text_test
