/*
 * Checks the colour proposals made from one seed colour, and the cleaning of colours typed by
 * hand. A seed yields a list with the light schemes first and the dark ones after them, in the
 * same order of harmonies, so a proposal can be found by its index. Exact colours are compared, so
 * a change in the colour arithmetic shows up here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brand/palette.hpp"

namespace palette_test {
using namespace brand::palette;

std::vector<std::string> ids(const std::vector<PaletteProposal>& ps) {
  std::vector<std::string> out;
  for (const auto& p : ps) out.push_back(p.id);
  return out;
}

TEST(BrandPalette, ProposalsForBlueGreyAndYellowSeeds) {
  struct Case {
    std::string seed;
    std::size_t count;
    bool adjusted_light, adjusted_dark;
  };
  // A coloured seed gets five harmonies in two schemes, 10 proposals; the grey gets two harmonies,
  // so 4. The flags say in which scheme the seed had to be changed to serve as primary: #1F5FA8 in
  // the dark ones, #FFE600 in the light ones.
  const Case cases[] = {
      {"#1F5FA8", 10, false, true}, {"#FFE600", 10, true, false}, {"#2563EB", 10, false, false},
      {"#808080", 4, false, false},
  };
  for (const auto& c : cases) {
    auto ps = propose(c.seed);
    ASSERT_TRUE(ps) << c.seed;
    ASSERT_EQ(ps->size(), c.count) << c.seed;
    for (const auto& p : *ps) {
      EXPECT_EQ(p.primary_adjusted, p.scheme == Scheme::Light ? c.adjusted_light : c.adjusted_dark) << p.id;
      if (!p.primary_adjusted) {
        EXPECT_EQ(p.palette.primary, c.seed);
      }
    }
  }
  EXPECT_EQ(ids(*propose("#808080")),
            (std::vector<std::string>{"MONOCHROME_LIGHT", "ANALOGOUS_LIGHT", "MONOCHROME_DARK", "ANALOGOUS_DARK"}));
  EXPECT_EQ(ids(*propose("#1F5FA8")),
            (std::vector<std::string>{"MONOCHROME_LIGHT", "ANALOGOUS_LIGHT", "COMPLEMENTARY_LIGHT",
                                      "SPLIT_COMPLEMENTARY_LIGHT", "TRIADIC_LIGHT", "MONOCHROME_DARK",
                                      "ANALOGOUS_DARK", "COMPLEMENTARY_DARK", "SPLIT_COMPLEMENTARY_DARK",
                                      "TRIADIC_DARK"}));
}

TEST(BrandPalette, ProposalColoursAndTexts) {
  // Blanks and lower case in the seed make no difference. Index 5 is the first dark proposal,
  // after five light ones.
  const auto blue = *propose(" #1f5fa8 ");
  EXPECT_EQ(blue[0].palette, (Palette{"#1F5FA8", "#D9EAFF", "#274972", "#131B26", "#F7FAFF"}));
  EXPECT_FALSE(blue[0].primary_adjusted);
  EXPECT_EQ(blue[0].label, "Monocromática · fondo claro");
  EXPECT_EQ(blue[0].description, "Un solo tono en varias luminosidades. Sobria y fácil de mantener.");
  EXPECT_EQ(blue[5].id, "MONOCHROME_DARK");
  EXPECT_EQ(blue[5].palette, (Palette{"#2362AB", "#1A2737", "#ADD1FF", "#EEF2F7", "#0F141A"}));
  EXPECT_TRUE(blue[5].primary_adjusted);
  EXPECT_EQ(blue[8].label, "Complementaria dividida · fondo oscuro");
  const auto grey = *propose("#808080");
  EXPECT_EQ(grey[0].palette, (Palette{"#808080", "#E8E8E8", "#484848", "#1B1B1B", "#FAFAFA"}));
  // The first 70 characters are enough to fix the order of the keys and the spelling of the enum
  // values.
  EXPECT_EQ(contracts::json::to_text(blue[0]).substr(0, 70),
            R"({"id":"MONOCHROME_LIGHT","harmony":"MONOCHROME","scheme":"LIGHT","labe)");
}

TEST(BrandPalette, RefusesBadColours) {
  // The message quotes the seed as it was given, with the leading blank of " azul".
  for (std::string seed : {"#abc", "", " azul"}) {
    auto r = propose(seed);
    ASSERT_FALSE(r) << seed;
    EXPECT_EQ(r.error().message, "«" + seed + "» no es un color válido. Usa el formato #RRGGBB.");
  }
  // Two fields are wrong, and the error names the first of them.
  const Palette bad{"#12", "#FFFFFF", "#000000", "xx", "#FFFFFF"};
  auto n = bad.normalized();
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message, "«#12» no es un color válido. Usa el formato #RRGGBB.");
  const Palette lower{"#aabbcc", " #FFFFFF", "#000000\n", "#123abc", "#ffffff"};
  EXPECT_EQ(*lower.normalized(), (Palette{"#AABBCC", "#FFFFFF", "#000000", "#123ABC", "#FFFFFF"}));
}

}  // namespace palette_test
