/*
 * Checks colour parsing, contrast, mixing, OKLCH conversion and the choice of readable colours.
 * Most tests pin exact results for fixed inputs, while the fix_contrast grid checks properties
 * over seven foregrounds, six backgrounds and three targets. Colours travel either as #RRGGBB text
 * or as Rgb values, and rgb() leads from the first to the second.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "brand/color.hpp"

namespace color_test {
using namespace brand::color;

TEST(BrandColor, ParsesAndNormalisesColourText) {
  struct Case {
    std::string in;
    bool ok;
    Rgb rgb;
  };
  // Blanks around the text are ignored, the no-break space included, and either letter case is
  // accepted. The short form, the form with alpha and text without # are refused.
  const Case cases[] = {
      {" #a1b2c3\n", true, {0xA1, 0xB2, 0xC3}}, {"#000000", true, {0, 0, 0}}, {"\u00A0#FFFFFF", true, {255, 255, 255}},
      {"#ABC", false, {}}, {"A1B2C3", false, {}}, {"#A1B2C3FF", false, {}}, {"#G1B2C3", false, {}}, {"", false, {}},
  };
  for (const auto& c : cases) {
    auto r = parse_hex(c.in);
    ASSERT_EQ(r.has_value(), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(*r, c.rgb) << c.in;
    }
  }
  EXPECT_EQ(*normalize(" #a1b2c3\n"), "#A1B2C3");
  auto bad = normalize(" #abc");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, contracts::ErrorCode::InvalidInput);
  // The message quotes the text as given, leading blank included.
  EXPECT_EQ(bad.error().message, "« #abc» no es un color válido. Usa el formato #RRGGBB.");
  EXPECT_FALSE(bad.error().detail);
  EXPECT_FALSE(bad.error().retryable);
  // Unlike parse_hex, rgb() reports no error: unreadable text becomes black.
  EXPECT_EQ(rgb("rojo"), (Rgb{0, 0, 0}));
}

TEST(BrandColor, CrossCheckValues) {
  EXPECT_EQ(contrast(rgb("#000000"), rgb("#FFFFFF")), 21.0);
  EXPECT_EQ(contrast(rgb("#1F5FA8"), rgb("#1F5FA8")), 1.0);
  EXPECT_EQ(contrast_hex("#1F5FA8", "#FBFBF9"), contrast_hex("#FBFBF9", "#1F5FA8"));
  EXPECT_NEAR(contrast_hex("#1F5FA8", "#FBFBF9"), 6.2163, 1e-4);
  // Halfway from 0 to 255 is 127.5, which rounds up to 128, or 80 in hex.
  EXPECT_EQ(mix("#000000", "#FFFFFF", 0.5), "#808080");
  EXPECT_EQ(mix("#FBFBF9", "#16171A", 0.1), "#E4E4E3");
  EXPECT_EQ(mix("#000000", "#FFFFFF", 0), "#000000");
  // A share above 1 counts as 1.
  EXPECT_EQ(mix("#000000", "#FFFFFF", 2), "#FFFFFF");

  const Oklch grey = to_oklch(rgb("#808080"));
  EXPECT_LT(grey.c, 0.0001);
  // A grey has no meaningful hue, so exactly 0 is expected instead of rounding noise.
  EXPECT_EQ(grey.h, 0);
  const Oklch rec = to_oklch(rgb("#E33A37"));
  EXPECT_NEAR(rec.l, 0.60590, 1e-5);
  EXPECT_NEAR(rec.c, 0.20606, 1e-5);
  EXPECT_NEAR(rec.h, 26.666, 1e-3);

  // This chroma lies outside sRGB, so the result is brought into range and red ends at 0.
  EXPECT_EQ(from_oklch({0.6, 0.4, 250}), (Rgb{0, 131, 224}));
  EXPECT_EQ(from_oklch({1.2, 0.05, 100}), from_oklch({1.0, 0.05, 100}));
  EXPECT_EQ(from_oklch({0.6, 0.1, 370}), from_oklch({0.6, 0.1, 10}));
  EXPECT_EQ(from_oklch({0.6, 0.1, -30}), from_oklch({0.6, 0.1, 330}));

  EXPECT_EQ(*fix_contrast("#1F5FA8", "#16171A", 3.0), "#2565AE");
  EXPECT_EQ(*fix_contrast("#FFE600", "#FBFBF9", 3.0), "#A49300");
  // Contrast cannot exceed 21, so a target of 22 ends at the extreme, white.
  EXPECT_EQ(*fix_contrast("#000000", "#000000", 22), "#FFFFFF");
  // Black on white already passes, and an empty result means that no change is needed.
  EXPECT_FALSE(fix_contrast("#000000", "#FFFFFF", 4.5));

  const std::array<std::string, 2> two{"#FBFBF9", "#16171A"};
  EXPECT_EQ(readable_on("#1F5FA8", two, 4.5), "#FBFBF9");
}

TEST(BrandColor, FixContrastStaysOnItsSideAndReachesTheTarget) {
  const char* fgs[] = {"#1F5FA8", "#FFE600", "#E33A37", "#777777", "#00FF00", "#101114", "#F4F4F2"};
  const char* bgs[] = {"#FFFFFF", "#000000", "#FBFBF9", "#16171A", "#808080", "#1F5FA8"};
  for (const char* fg : fgs) {
    for (const char* bg : bgs) {
      for (double target : {3.0, 4.5, 7.0}) {
        const auto fix = fix_contrast(fg, bg, target);
        if (contrast_hex(fg, bg) >= target) {
          EXPECT_FALSE(fix) << fg << " " << bg;
          continue;
        }
        ASSERT_TRUE(fix) << fg << " " << bg;
        // White and black are the last resort and may miss the target: on #808080 they reach about
        // 3.9 and 5.3, short of 7.
        if (*fix == "#FFFFFF" || *fix == "#000000") continue;
        EXPECT_GE(contrast_hex(*fix, bg), target) << fg << " " << bg << " " << *fix;
        EXPECT_NE(luminance(rgb(*fix)), luminance(rgb(bg)));
      }
    }
  }
}

TEST(BrandColor, ReadableOnPicksTheBestCandidateOrWhiteOrBlack) {
  struct Case {
    std::string bg;
    std::vector<std::string> candidates;
    double min;
    std::string want;
  };
  // Unreadable candidates are skipped and the others normalised. On #777777 white reaches only
  // about 4.48, so black, at about 4.69, wins.
  const Case cases[] = {
      {"#1F5FA8", {}, 4.5, "#FFFFFF"},
      {"#FBFBF9", {"#abc", " #000000", "nada"}, 4.5, "#000000"},
      {"#FFFFFF", {"#abcdef", "#123456"}, 4.5, "#123456"},
      {"#000000", {"#abcdef"}, 4.5, "#ABCDEF"},
      {"#000000", {"#abcdef", "#ABCDEF"}, 4.5, "#ABCDEF"},
      {"#777777", {"#767676"}, 4.5, "#000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(readable_on(c.bg, c.candidates, c.min), c.want) << c.bg;
}

TEST(BrandColor, ResemblesRec) {
  struct Case {
    const char* color;
    bool want;
  };
  // Being red is not enough: the dark #8B0000 does not count.
  const Case cases[] = {{"#E33A37", true}, {"#808080", false}, {"#D62828", true},
                        {"#8B0000", false}, {"#FF0000", true}, {"#1F5FA8", false}};
  for (const auto& c : cases) EXPECT_EQ(resembles_rec(c.color), c.want) << c.color;
}

}  // namespace color_test
