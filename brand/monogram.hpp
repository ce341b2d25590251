// The monogram the program draws itself from a logo design: the initials (and, by layout, the
// public name and tagline) turned into outline paths from the kit's own font files, in a circle,
// a rounded square or alone, in three colour variants, as self-contained SVG documents.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brand/logo.hpp"
#include "brand/palette.hpp"
#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"

namespace brand::logo {

enum class LogoVariant : std::uint8_t { Color, Mono, Negative };
LUMI_JSON_ENUM(LogoVariant, (Color, "COLOR"), (Mono, "MONO"), (Negative, "NEGATIVE"))

enum class LogoLayerRole : std::uint8_t { Shape, Initials, Name, Tagline };
LUMI_JSON_ENUM(LogoLayerRole, (Shape, "SHAPE"), (Initials, "INITIALS"), (Name, "NAME"), (Tagline, "TAGLINE"))

struct LogoLayer {
  LogoLayerRole role = LogoLayerRole::Initials;
  std::string d;  // SVG path data
  std::string fill;
  bool knockout = false;  // cut out of the shape instead of painted
};
LUMI_JSON_RECORD(LogoLayer, role, d, fill, knockout)

struct LogoArt {
  LogoVariant variant = LogoVariant::Color;
  double width = 0;
  double height = 0;
  double clear_space = 64;
  std::vector<LogoLayer> layers;
  std::string svg;
  std::string backdrop;
};
LUMI_JSON_RECORD(LogoArt, variant, width, height, clear_space, layers, svg, backdrop)

struct LogoSet {
  std::vector<LogoArt> variants;  // COLOR, MONO, NEGATIVE
  LogoArt mark;                   // the COLOR mark alone
  std::vector<std::string> notes;
};
LUMI_JSON_RECORD(LogoSet, variants, mark, notes)

// Hundredths, half away from zero, no negative zero, trailing zeros and point removed.
std::string num(double x);
// "&", "<", ">" and the double quote as entity references.
std::string xml_escape(std::string_view text);
// The same, appended to `out`.
void append_xml_escaped(std::string& out, std::string_view text);
// Adds dx to the x coordinates of M, L, Q, C, H and the end point of A.
std::string translate_path(std::string_view d, double dx);

// The set for a design, with the heading font (initials and name) and the body font (tagline).
contracts::Result<LogoSet> generate(const LogoDesign& design, std::string_view public_name, std::string_view tagline,
                                    const palette::Palette& palette, std::string_view heading_font,
                                    std::string_view body_font);

}  // namespace brand::logo
