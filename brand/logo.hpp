// The monogram the program draws itself: the user's design choices, and the rules for its
// initials and their colour.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// ---- imported logo checks ----

struct SanitizedSvg {
  std::string svg;                 // the rewritten document, ending in one line feed
  std::vector<std::string> notes;  // what was removed, for the user
  std::uint32_t width = 0;         // the declared size, rounded and clamped to 1..100000
  std::uint32_t height = 0;
};

// What one walk over a document removed and kept.
struct SanitizeReport {
  std::set<std::string> unsupported;
  std::uint32_t scripts = 0, event_handlers = 0, external_refs = 0, embedded_images = 0, stylesheets = 0, drawn = 0,
                elements = 0;
};

// An SVG document rewritten from the drawing allow-list, with notes on what was removed.
contracts::Result<SanitizedSvg> sanitize_svg(std::string_view bytes);
// The width and height of a PNG from its header: sides 1..8192.
contracts::Result<std::pair<std::uint32_t, std::uint32_t>> png_size(std::string_view bytes);
// An imported logo PNG decodes to at most 4096 × 4096 pixels' worth (64 MiB in RGBA).
inline constexpr std::uint64_t kMaxLogoPixels = 16'777'216;
// png_size, and at most kMaxLogoPixels pixels.
contracts::Result<std::pair<std::uint32_t, std::uint32_t>> logo_png_size(std::string_view bytes);
// A value or stylesheet that names nothing outside the document and runs nothing.
bool value_is_safe(std::string_view text);
// A width or height in user units ("120", "120px"); nothing for other units or non-positive values.
std::optional<double> svg_length(std::string_view text);
// Without white space and control characters, lower-cased.
std::string compact(std::string_view text);

}  // namespace brand::logo
