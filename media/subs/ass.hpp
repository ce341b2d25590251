// The burned-in text layers as Advanced SubStation Alpha documents (script type v4.00+): the
// routines every document shares (escaping, colours, font names, timestamps, the two Format
// lines), the main text document of a render, the click discs and the layout metrics derived from
// the output frame and the brand identity. Pure functions that never fail.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "contracts/brand_records.hpp"
#include "contracts/edl_records.hpp"

namespace media::subs {

inline constexpr std::string_view kDefaultFontFamily = "IBM Plex Sans";
inline constexpr std::string_view kStyleFormat =
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
    "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, "
    "MarginV, Encoding";
inline constexpr std::string_view kEventFormat =
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text";

// ---- routines --------------------------------------------------------------------------------------

// Text for the Text field of a Dialogue line: a backslash is kept, followed by U+2060 where it
// would otherwise start an escape ("\N", "\n", "\h") or end the text; braces become parentheses,
// "\r\n" and then "\n" become "\N".
std::string ass_text(std::string_view text);
// "#RRGGBB" (blanks and any number of leading "#" allowed) as "&HAABBGGRR"; unreadable: white.
std::string ass_color(std::string_view color, std::uint8_t alpha);
// Line breaks and commas removed, trimmed; empty: "IBM Plex Sans".
std::string font_name(std::string_view name);
// "H:MM:SS.cc", rounded to the nearest centisecond; negative times are 0.
std::string ass_time(std::int64_t ns);
// The shortest decimal that reads back to the same double, without exponent or ".0".
std::string ass_real(double value);
// Full Unicode upper-casing with the root locale ("ß" gives "SS").
std::string upper_full(std::string_view text);
// Rounds half away from zero into 0..4294967295 (NaN gives 0).
std::uint32_t round_u32(double value);
// Rounds half away from zero, saturating at the i64 limits (NaN gives 0).
std::int64_t round_i64(double value);

// ---- layout --------------------------------------------------------------------------------------

// The left and right safe margin in pixels: the percentage limited to 3..20 and divided by 100 in
// single precision, then at least 0.06, times the shorter side, rounded half away from zero. A
// percentage that is not a number acts as 6.
std::uint32_t safe_margin_px(float pct, std::uint32_t width, std::uint32_t height);

struct SafeMargins {
  std::uint32_t side = 0;
  std::uint32_t top = 0;
  std::uint32_t bottom = 0;
};
// The side margin, and for 9:16 the top and bottom margins of 10 % and 16 % of the height
// (otherwise both equal the side margin).
SafeMargins safe_margins(float pct, std::uint32_t width, std::uint32_t height, contracts::media::AspectPreset aspect);

// The lower-third style without a brand identity.
contracts::LowerThirdStyle default_lower_third_style();

// Where the brand logo stands beside a lower third, in pixels of the frame: a square as tall as a
// one-line bar, its bottom on the bar's bottom, at the left safe margin; the bar's text then starts
// after it.
struct PixelBox {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  friend bool operator==(const PixelBox&, const PixelBox&) = default;
};
PixelBox lower_third_logo_box(std::uint32_t width, std::uint32_t height, const contracts::VisualIdentity* identity,
                              contracts::media::AspectPreset aspect);

// Whether a render of the list draws the logo beside its lower thirds: the identity asks for it,
// names a logo, and the list shows at least one lower third.
bool shows_lower_third_logo(const contracts::media::EditDecisionList& list, const contracts::VisualIdentity* identity);
// The enable expression of the lower thirds the list shows ("between(t,a,b)+..."), empty for none.
std::string lower_third_enable(const contracts::media::EditDecisionList& list);

// ---- documents -----------------------------------------------------------------------------------

// Every text burned into a render of the list at width × height: subtitles (only with `burn`),
// titles, lower thirds, end cards, chapter labels, citations and context cards, in the identity's
// look (or the defaults without one).
// With `lower_third_logo` the lower thirds leave room at their left for the logo the render draws
// in `lower_third_logo_box`.
std::string ass_document(const contracts::media::EditDecisionList& list, std::uint32_t width, std::uint32_t height,
                         const contracts::VisualIdentity* identity, bool burn, bool lower_third_logo = false);

// A click on the timeline at a position in fractions of the output frame.
struct ClickPoint {
  std::int64_t at_ns = 0;
  double x = 0;
  double y = 0;
  friend bool operator==(const ClickPoint&, const ClickPoint&) = default;
};

// A translucent disc for half a second at each click; `radius_rel` of the shorter side, limited to
// 0.005..0.2.
std::string click_highlight_ass(std::span<const ClickPoint> points, std::uint32_t width, std::uint32_t height,
                                std::string_view color, float radius_rel);

}  // namespace media::subs
