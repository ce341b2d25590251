// Colour arithmetic of the brand kit over "#RRGGBB" texts: parsing, sRGB <-> OKLCH, WCAG 2
// contrast, lightness moves that reach a contrast target, mixing, a readable text colour for a
// background, and the likeness to the red reserved for the recording indicator. Pure functions;
// only `parse_hex` and `normalize` fail, every other one reads unparsable text as black.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "contracts/error.hpp"

namespace brand::color {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct Oklch {
  double l = 0;  // perceptual lightness, 0..1
  double c = 0;  // chroma, 0 or more
  double h = 0;  // hue in degrees, [0, 360)
};

inline constexpr std::string_view kRecReference = "#E33A37";

// Trims Unicode white space, then exactly "#" and six hexadecimal digits of either case.
// INVALID_INPUT "«{input}» no es un color válido. Usa el formato #RRGGBB." quoting the input untrimmed.
contracts::Result<Rgb> parse_hex(std::string_view text);
// The same colour as upper-case "#RRGGBB".
contracts::Result<std::string> normalize(std::string_view text);
// Black when the text does not parse.
Rgb rgb(std::string_view text);
std::string to_hex(Rgb c);

Oklch to_oklch(Rgb c);
// Always inside the sRGB gamut: an out-of-gamut chroma is reduced by bisection, L and H kept.
Rgb from_oklch(Oklch c);

// WCAG 2 relative luminance (0.03928 linearisation).
double luminance(Rgb c);
// 1..21, symmetric.
double contrast(Rgb a, Rgb b);
double contrast_hex(std::string_view a, std::string_view b);

// Nothing when fg already reaches `target` on bg; else the nearest OKLCH lightness of fg (hue and
// chroma kept as far as the gamut allows) on the side of bg that reaches it, white or black last.
std::optional<std::string> fix_contrast(std::string_view fg, std::string_view bg, double target);

// Per gamma-encoded channel, a + (b - a)·t rounded half away from zero; t is not clamped.
std::string mix(std::string_view a, std::string_view b, double t);

// The candidate of highest contrast on bg (the last on a tie; only exact "#RRGGBB" candidates
// count) when it reaches `min`, else white or black.
std::string readable_on(std::string_view bg, std::span<const std::string> candidates, double min);

// Could be taken for the REC red.
bool resembles_rec(std::string_view text);

}  // namespace brand::color
