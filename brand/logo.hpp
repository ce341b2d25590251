// The monogram the program draws itself: the user's design choices, and the rules for its
// initials and their colour.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "brand/palette.hpp"
#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"

namespace brand::logo {

enum class LogoShape : std::uint8_t { Circle, RoundedSquare, None };
LUMI_JSON_ENUM(LogoShape, (Circle, "CIRCLE"), (RoundedSquare, "ROUNDED_SQUARE"), (None, "NONE"))

enum class LogoLayout : std::uint8_t { Mark, Horizontal, Stacked };
LUMI_JSON_ENUM(LogoLayout, (Mark, "MARK"), (Horizontal, "HORIZONTAL"), (Stacked, "STACKED"))

// The palette colour the mark takes.
enum class MarkColor : std::uint8_t { Primary, Accent, Text };
LUMI_JSON_ENUM(MarkColor, (Primary, "PRIMARY"), (Accent, "ACCENT"), (Text, "TEXT"))

struct LogoDesign {
  std::string initials;  // as the user typed them; checked and trimmed by kit validation
  LogoShape shape = LogoShape::Circle;
  LogoLayout layout = LogoLayout::Horizontal;
  MarkColor color = MarkColor::Primary;
  bool show_tagline = true;

  friend bool operator==(const LogoDesign&, const LogoDesign&) = default;
};
LUMI_JSON_RECORD(LogoDesign, initials, shape, layout, color, show_tagline)

// Initials proposed from a public name: the first character of the first two words that are not
// particles ("de", "la", "Dr", ...), upper-cased; empty when no word is left.
std::string default_initials(std::string_view public_name);

// The initials trimmed, 1 to 3 letters, digits, "&" or "+", in the user's own case.
contracts::Result<std::string> validate_initials(std::string_view initials);

// The palette colour the design's mark takes.
const std::string& mark_color(const LogoDesign& design, const palette::Palette& palette);

// The readable colour for initials on the mark colour (3:1 against it).
std::string on_mark_color(const LogoDesign& design, const palette::Palette& palette);

}  // namespace brand::logo
