// Folding, whole-word phrase search and the strict Base64 reader.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "editorial/commands/b64.hpp"
#include "editorial/text/tokenize.hpp"

namespace text_test {

namespace {

using editorial::text::tokenize::find_phrase;
using editorial::text::tokenize::fold;

TEST(Fold, LowerCasesAndDropsOnlyTheSpanishAcuteAccentsAndDiaeresis) {
  // The ñ must survive, or the phrase search below would find España in Espana. The last letter
  // case shows that folding can lengthen a text, so positions in the folded form need not equal
  // those in the original.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Salud MENTAL", "salud mental"},
      {"Nutrición", "nutricion"},
      {"ÁÉÍÓÚÜ áéíóúü", "aeiouu aeiouu"},
      {"Niño", "niño"},      // ñ stays
      {"ÀÇÂ", "àçâ"},        // other accents stay, lower-cased
      {"e\xCC\x81", "e\xCC\x81"},  // decomposed é (NFD) is not folded
      {"İ", "i\xCC\x87"},    // full lower-case mapping (one character becomes two)
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(fold(in), out) << in;
}

TEST(FindPhrase, FindsWholeFoldedWordsByCodePoint) {
  using Hits = std::vector<std::pair<std::size_t, std::size_t>>;
  struct Case {
    std::string text, phrase;
    Hits hits;
  };
  // Hits are half-open ranges of characters. In the first case the plural at 4 is skipped because
  // an s follows the phrase, and the singular runs from 18 up to, but not including, 26.
  const std::vector<Case> cases = {
      {"Las estatinas, la estatina.", "estatina", {{18, 26}}},
      {"estatinas", "estatina", {}},
      {"anticoagulacion oral", "Anticoagulación", {{0, 15}}},
      {"Espana", "España", {}},
      {"Colaboro con LABORATORIOS EJEMPLO.", "Laboratorios Ejemplo", {{13, 33}}},
      {"LaboratoriosEjemplo", "Laboratorios Ejemplo", {}},
      {"ñandú y más", "  ÑANDÚ  ", {{0, 5}}},  // positions count characters, not bytes
      {"aa aa", "aa", {{0, 2}, {3, 5}}},
      {"aaa", "aa", {}},              // a rejected place moves on by one character
      {"x2 ibuprofeno", "x2", {{0, 2}}},
      {"ibuprofeno2", "ibuprofeno", {}},  // digits count as word characters
      {"abc", "", {}},
      {"abc", "   ", {}},
      {"ab", "abc", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(find_phrase(c.text, c.phrase), c.hits) << c.text << " / " << c.phrase;
}

TEST(Base64, StrictStandardAlphabetWithPadding) {
  using editorial::commands::b64;
  // White space is dropped at both ends only; the same blank inside the data is refused below.
  const std::vector<std::pair<std::string, std::string>> good = {
      {"", ""},        {" \n\t ", ""},       {"TWFu", "Man"},      {"TWE=", "Ma"},
      {"TQ==", "M"},   {"  TWFu\r\n", "Man"}, {"+/+/", "\xfb\xff\xbf"},
  };
  for (const auto& [in, out] : good) {
    auto r = b64(in);
    ASSERT_TRUE(r) << in << ": " << r.error().detail.value_or("");
    EXPECT_EQ(*r, out) << in;
  }
  // Besides missing or surplus padding and foreign characters, TR== and TWF= fail because their
  // last letter carries bits that no output byte uses. TQ== and TWE= leave those bits at zero and
  // pass.
  for (const std::string bad : {"TWE", "TQ", "TW Fu", "TWFu=", "T===", "TQ=A", "TW=u", "-_-_", "TR==", "TWF=",
                                "TWFu\xC3\xA9"}) {
    auto r = b64(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().code, contracts::ErrorCode::InvalidInput);
    EXPECT_EQ(r.error().message, "El contenido del archivo no se ha podido leer.");
    // The message is the same for every refusal, so the detail must say something about the cause.
    EXPECT_TRUE(r.error().detail.has_value() && !r.error().detail->empty()) << bad;
    EXPECT_FALSE(r.error().retryable);
  }
}

}  // namespace

}  // namespace text_test
