/*
 * Checks the drawing of monogram logos: generate takes a design, the texts, a palette and the
 * bytes of two fonts, and returns the mark alone plus the variants of the chosen composition, each
 * as layers and as a finished SVG. The tests look at the result from three sides: number and path
 * helpers, relations between layers and sizes over combinations of shape and layout, and whole
 * documents kept on disk. Positions are in the units of a mark 384 high, where most expected
 * numbers come from.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "brand/builtin_fonts.hpp"
#include "brand/monogram.hpp"
#include "contracts/testing/dirs.hpp"

namespace monogram_test {
using namespace brand::logo;

// An unknown file name gives an empty view, not an error, so a renamed font shows up at the
// ASSERT_FALSE on sans or as a failure in generate.
std::string_view face(std::string_view file) {
  for (const auto& f : brand::builtin_fonts())
    if (f.file_name == file) return f.data;
  return {};
}
// The fifth colour, #FBFBF9, is expected back as the backdrop of the first variant, while the
// second has plain white.
const brand::palette::Palette kPalette{"#1F5FA8", "#E4E4E3", "#1F5FA8", "#16171A", "#FBFBF9"};

// The x coordinates of M/L commands and the endpoints of Q/C in path data.
std::pair<double, double> x_extent(const std::string& d) {
  // The limits start inverted, so the first coordinate replaces both; a path without these
  // commands returns them as they are.
  double lo = 1e9, hi = -1e9;
  char cmd = 0;
  int index = 0;
  for (std::size_t i = 0; i < d.size();) {
    if (std::isalpha(static_cast<unsigned char>(d[i]))) {
      cmd = d[i++];
      index = 0;
      continue;
    }
    // Numbers may be separated by spaces alone. from_chars does not advance on a comma, so the
    // loop would stay at that place.
    if (d[i] == ' ') {
      ++i;
      continue;
    }
    double v = 0;
    auto r = std::from_chars(d.data() + i, d.data() + d.size(), v);
    i = static_cast<std::size_t>(r.ptr - d.data());
    // Coordinates come in pairs, so an even index is an x. Control points count too: in "Q x1 y1 x
    // y" indices 0 and 2 are both taken.
    if ((cmd == 'M' || cmd == 'L' || cmd == 'Q' || cmd == 'C') && index % 2 == 0) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    ++index;
  }
  return {lo, hi};
}

TEST(BrandMonogram, NumbersAndPathShifts) {
  struct Case {
    double x;
    const char* want;
  };
  // At most two decimals are written, without trailing zeros, and a tiny negative number becomes
  // "0", not "-0". 0.285 gives 0.28 because the nearest double lies just under 0.285.
  for (auto [x, want] : {Case{64, "64"}, Case{281.599999, "281.6"}, Case{-0.001, "0"}, Case{1200, "1200"},
                         Case{0.285, "0.28"}, Case{-12.5, "-12.5"}}) {
    EXPECT_EQ(num(x), want) << x;
  }
  EXPECT_EQ(xml_escape(R"(a&b<c>"d' )"), "a&amp;b&lt;c&gt;&quot;d' ");
  // The shift changes horizontal positions and nothing else: M 64 becomes 74 and H 10 becomes 20,
  // V 5 stays, and of the arc's seven numbers just the end point's x moves, 320 to 330, not its
  // radii or flags.
  EXPECT_EQ(translate_path("M64 192A128 128 0 1 0 320 192H10V5Z", 10), "M74 192A128 128 0 1 0 330 192H20V5Z");
  EXPECT_EQ(translate_path("M1 2", 0), "M1 2");
}

TEST(BrandMonogram, LayersSizesAndVariantsOverShapesAndLayouts) {
  const auto sans = face("IBMPlexSans-SemiBold.ttf");
  const auto body = face("IBMPlexSans-Regular.ttf");
  ASSERT_FALSE(sans.empty());
  for (auto shape : {LogoShape::Circle, LogoShape::RoundedSquare, LogoShape::None}) {
    for (auto layout : {LogoLayout::Mark, LogoLayout::Horizontal, LogoLayout::Stacked}) {
      const LogoDesign design{"AR", shape, layout, MarkColor::Primary, true};
      auto set = generate(design, "Ana Ruiz", "Cardiología", kPalette, sans, body);
      ASSERT_TRUE(set) << set.error().message;
      ASSERT_EQ(set->variants.size(), 3u);
      const bool has_shape = shape != LogoShape::None;
      for (const auto& art : set->variants) {
        ASSERT_FALSE(art.layers.empty());
        // The shape has to come first, since later layers are painted over earlier ones.
        EXPECT_EQ(art.layers.front().role == LogoLayerRole::Shape, has_shape);
        std::size_t initials = 0;
        for (const auto& l : art.layers) {
          initials += l.role == LogoLayerRole::Initials;
          // Outside the colour variant the initials are cut out of the shape instead of painted on
          // it; with no shape there is nothing to cut them from.
          EXPECT_EQ(l.knockout, has_shape && l.role == LogoLayerRole::Initials && art.variant != LogoVariant::Color);
        }
        EXPECT_EQ(initials, 1u);
        // Every layout has the initials, and the two with text add two layers: a circle with Mark
        // gives 1 + 1 + 0 = 2, no shape with Horizontal gives 0 + 1 + 2 = 3.
        EXPECT_EQ(art.layers.size(), (has_shape ? 1u : 0u) + 1u + (layout == LogoLayout::Mark ? 0u : 2u));
        // Variants differ in colour and knockout, not in geometry, so they share their width and
        // the path of the last layer.
        EXPECT_EQ(art.width, set->variants[0].width);
        EXPECT_EQ(art.layers.back().d, set->variants[0].layers.back().d);
        const std::string box = "viewBox=\"0 0 " + num(art.width) + " " + num(art.height) + "\"";
        EXPECT_NE(art.svg.find(box), std::string::npos);
        EXPECT_EQ(art.svg.find("<defs><mask id=\"calado\"") != std::string::npos,
                  has_shape && art.variant != LogoVariant::Color);
      }
      EXPECT_EQ(set->variants[0].height,
                layout == LogoLayout::Stacked ? 515.84 : 384.0);
      // The mark is returned next to the variants and keeps its height of 384 even when the
      // stacked composition grows to 515.84.
      EXPECT_EQ(set->mark.height, 384.0);
      EXPECT_EQ(set->variants[1].backdrop, "#FFFFFF");
      EXPECT_EQ(set->variants[0].backdrop, "#FBFBF9");
      if (layout == LogoLayout::Mark && has_shape) {
        EXPECT_EQ(set->variants[0].width, 384.0);
      }
    }
  }
}

TEST(BrandMonogram, WideInitialsFillTheCircleLimit) {
  const auto sans = face("IBMPlexSans-SemiBold.ttf");
  auto set = generate({"WW", LogoShape::Circle, LogoLayout::Mark, MarkColor::Primary, false}, "", "", kPalette, sans,
                      sans);
  ASSERT_TRUE(set);
  // Index 0 is the circle, so the initials are the second layer.
  const auto& initials = set->mark.layers[1];
  ASSERT_EQ(initials.role, LogoLayerRole::Initials);
  const auto [lo, hi] = x_extent(initials.d);
  // The widest the initials get in a circle is 153.6, which is 40 % of 384, and they are centred
  // on 192, half of it. The tolerance covers coordinates rounded to two decimals.
  EXPECT_NEAR(hi - lo, 153.6, 0.02);
  EXPECT_NEAR((hi + lo) / 2, 192, 0.02);
  EXPECT_EQ(set->notes.empty(), true);
  EXPECT_NE(set->mark.svg.find("aria-label=\"Monograma WW\""), std::string::npos);
}

TEST(BrandMonogram, NotesAndFailures) {
  const auto sans = face("IBMPlexSans-SemiBold.ttf");
  auto set = generate({"A", LogoShape::Circle, LogoLayout::Horizontal, MarkColor::Primary, true}, " ", "", kPalette,
                      sans, sans);
  ASSERT_TRUE(set);
  // A blank name is no failure: the result falls back to the mark alone, 384 wide as checked
  // below, and the notes tell the user why.
  EXPECT_EQ(set->notes, (std::vector<std::string>{
                            "Sin nombre público solo se puede dibujar el monograma. Escribe tu nombre para usar esta "
                            "composición.",
                            "No hay lema que añadir bajo el nombre."}));
  EXPECT_EQ(set->variants[0].width, 384.0);
  auto missing = generate({"中", LogoShape::Circle, LogoLayout::Mark, MarkColor::Primary, true}, "", "", kPalette, sans,
                          sans);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "La tipografía de titulares no tiene el carácter «中». Cámbialo o elige otra tipografía.");
  // The font argument is the file's bytes, so "nope" stands for a font that cannot be parsed; the
  // technical cause goes into detail, apart from the message.
  auto bad = generate({"A", LogoShape::Circle, LogoLayout::Mark, MarkColor::Primary, true}, "", "", kPalette, "nope",
                      sans);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "No se ha podido leer la tipografía de titulares para dibujar el logotipo.");
  EXPECT_TRUE(bad.error().detail);
}

// Whole SVG documents compared byte for byte with the files of brand/tests/golden. After a change
// to the drawing that is meant, write them again and review the difference:
//   LUMIVALE_WRITE_GOLDEN=1 build/tests/brand_tests --gtest_filter=BrandMonogram.GoldenDocuments
TEST(BrandMonogram, GoldenDocuments) {
  struct Case {
    const char* file;
    LogoShape shape;
    LogoLayout layout;
    MarkColor color;
    LogoVariant variant;
  };
  const Case cases[] = {
      {"circulo-monograma-color.svg", LogoShape::Circle, LogoLayout::Mark, MarkColor::Primary, LogoVariant::Color},
      {"cuadrado-horizontal-monocromo.svg", LogoShape::RoundedSquare, LogoLayout::Horizontal, MarkColor::Accent,
       LogoVariant::Mono},
      {"sin-forma-apilado-negativo.svg", LogoShape::None, LogoLayout::Stacked, MarkColor::Text, LogoVariant::Negative},
      {"circulo-apilado-negativo.svg", LogoShape::Circle, LogoLayout::Stacked, MarkColor::Primary,
       LogoVariant::Negative},
  };
  const auto sans = face("IBMPlexSans-SemiBold.ttf");
  const auto body = face("IBMPlexSans-Regular.ttf");
  // The presence of the variable counts, not its value: setting it to 0 also rewrites the files.
  const bool write = std::getenv("LUMIVALE_WRITE_GOLDEN") != nullptr;
  const std::string dir = test_paths::source_dir() + "/brand/tests/golden/";
  for (const auto& c : cases) {
    auto set = generate({"AR", c.shape, c.layout, c.color, true}, "Ana Ruiz", "Cardiología & divulgación", kPalette,
                        sans, body);
    ASSERT_TRUE(set) << c.file;
    // The variants are stored in the order of the LogoVariant values, so the value serves as the
    // index.
    const auto& svg = set->variants.at(static_cast<std::size_t>(c.variant)).svg;
    // In this mode nothing is compared, so a passing run says nothing about the drawing.
    if (write) {
      std::ofstream(dir + c.file, std::ios::binary) << svg;
      continue;
    }
    std::ifstream in(dir + c.file, std::ios::binary);
    ASSERT_TRUE(in) << dir + c.file;
    // Braces are needed here: with parentheses this line would declare a function.
    const std::string want{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(svg, want) << c.file;
  }
}

}  // namespace monogram_test
