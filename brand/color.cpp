/*
 * Converts between 8-bit sRGB and OKLCH, measures WCAG contrast, and builds on both to pick or
 * adjust colours. Text comes in through rgb, except for the candidates of readable_on, and results
 * go out through to_hex. fix_contrast varies the lightness and judges each candidate after
 * from_oklch has reduced and rounded it, so the ratio tested is that of the colour returned.
 * Nothing here keeps state between calls.
 */
#include "brand/color.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/proc/text.hpp"

namespace brand::color {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exactly "#" and six hexadecimal digits, nothing trimmed.
std::optional<Rgb> read_exact(std::string_view t) {
  if (t.size() != 7 || t[0] != '#') return std::nullopt;
  std::array<std::uint8_t, 3> v{};
  for (int i = 0; i < 3; ++i) {
    // The digits of channel i sit at 1 + 2i and 2 + 2i: "#E33A37" gives 14·16 + 3 = 227, then 58
    // and 55.
    const int hi = hex_digit(t[1 + 2 * i]);
    const int lo = hex_digit(t[2 + 2 * i]);
    if (hi < 0 || lo < 0) return std::nullopt;
    v[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return Rgb{v[0], v[1], v[2]};
}

// The threshold differs from that of srgb_linear, yet both functions agree on 8-bit input: 10/255
// = 0.0392 lies below both thresholds and 11/255 = 0.0431 above both.
double wcag_linear(std::uint8_t v) {
  const double x = v / 255.0;
  return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
}
double srgb_linear(std::uint8_t v) {
  const double x = v / 255.0;
  return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
}
std::uint8_t encode(double x) {
  // The gamut test lets through channels from -0.0005 to 1.0005; this brings them back to 0..1
  // before the transfer curve.
  x = std::clamp(x, 0.0, 1.0);
  const double e = x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
  return static_cast<std::uint8_t>(std::clamp(std::round(e * 255.0), 0.0, 255.0));
}

struct Linear {
  double r, g, b;
};

// Results are not clamped: a channel outside 0..1 is how from_oklch learns that sRGB cannot show
// the colour.
Linear oklab_to_linear(double L, double a, double b) {
  const double l_ = L + 0.3963377774 * a + 0.2158037573 * b;
  const double m_ = L - 0.1055613458 * a - 0.0638541728 * b;
  const double s_ = L - 0.0894841775 * a - 1.2914855480 * b;
  const double l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
  return {4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
          -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
          -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s};
}

// The slack absorbs rounding in the matrices; without it white or a pure primary could count as
// out of gamut and lose chroma.
bool channel_in_gamut(double x) { return x >= -0.0005 && x <= 1.0005; }
bool in_gamut(const Linear& c) { return channel_in_gamut(c.r) && channel_in_gamut(c.g) && channel_in_gamut(c.b); }

constexpr double kDeg = 57.29577951308232;
constexpr double kRad = 0.017453292519943295;

Rgb white() { return {255, 255, 255}; }
Rgb black() { return {0, 0, 0}; }
std::string white_or_black(Rgb bg) {
  return contrast(white(), bg) >= contrast(black(), bg) ? "#FFFFFF" : "#000000";
}

}  // namespace

contracts::Result<Rgb> parse_hex(std::string_view text) {
  if (auto c = read_exact(core::proc::trim_ws(text))) return *c;
  return contracts::fail(
      contracts::AppError::invalid(fmt::format("«{}» no es un color válido. Usa el formato #RRGGBB.", text)));
}

contracts::Result<std::string> normalize(std::string_view text) { return parse_hex(text).map(to_hex); }

Rgb rgb(std::string_view text) { return parse_hex(text).value_or(Rgb{}); }

std::string to_hex(Rgb c) { return fmt::format("#{:02X}{:02X}{:02X}", c.r, c.g, c.b); }

Oklch to_oklch(Rgb c) {
  const double r = srgb_linear(c.r), g = srgb_linear(c.g), b = srgb_linear(c.b);
  const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
  const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
  const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
  const double L = 0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s;
  const double A = 1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s;
  const double B = 0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s;
  const double C = std::sqrt(A * A + B * B);
  double H = std::atan2(B, A) * kDeg;
  // atan2 gives -180..180 degrees, so -30 becomes 330.
  if (H < 0) H += 360.0;
  // For a grey, A and B are rounding noise and their angle is arbitrary; zero gives greys one
  // stable hue.
  if (C < 0.0001) H = 0;
  return {L, C, H};
}

Rgb from_oklch(Oklch c) {
  const double L = std::clamp(c.l, 0.0, 1.0);
  const double C = c.c < 0 ? 0.0 : c.c;
  // fmod keeps the sign of the hue, hence the correction below: 390 becomes 30, and -30 becomes
  // 330.
  double H = std::fmod(c.h, 360.0);
  if (H < 0) H += 360.0;
  const double hr = H * kRad;
  const double ca = std::cos(hr), sa = std::sin(hr);
  Linear lin = oklab_to_linear(L, C * ca, C * sa);
  if (!in_gamut(lin)) {
    // Chroma 0 is a grey and fits, while C does not, so the limit lies between them. After 24
    // halvings the in-gamut end is used, never the one that failed.
    double low = 0, high = C;
    for (int i = 0; i < 24; ++i) {
      const double mid = (low + high) / 2;
      if (in_gamut(oklab_to_linear(L, mid * ca, mid * sa))) {
        low = mid;
      } else {
        high = mid;
      }
    }
    lin = oklab_to_linear(L, low * ca, low * sa);
  }
  return {encode(lin.r), encode(lin.g), encode(lin.b)};
}

double luminance(Rgb c) { return 0.2126 * wcag_linear(c.r) + 0.7152 * wcag_linear(c.g) + 0.0722 * wcag_linear(c.b); }

double contrast(Rgb a, Rgb b) {
  const double ya = luminance(a), yb = luminance(b);
  // The 0.05 also keeps the divisor above zero: white on black is 1.05 / 0.05 = 21.
  return (std::max(ya, yb) + 0.05) / (std::min(ya, yb) + 0.05);
}

double contrast_hex(std::string_view a, std::string_view b) { return contrast(rgb(a), rgb(b)); }

std::optional<std::string> fix_contrast(std::string_view fg_text, std::string_view bg_text, double target) {
  const Rgb fg = rgb(fg_text), bg = rgb(bg_text);
  if (contrast(fg, bg) >= target) return std::nullopt;
  const Oklch start = to_oklch(fg);
  const double ybg = luminance(bg);
  const auto candidate = [&](double x) { return from_oklch({x, start.c, start.h}); };
  // Contrast is symmetric, so the ratio alone would accept a colour on the wrong side of bg and
  // mislead the bisection; the luminance test pins the side.
  const auto qualifies = [&](Rgb c, bool up) {
    const double y = luminance(c);
    return (up ? y > ybg : y < ybg) && contrast(c, bg) >= target;
  };
  struct Found {
    Rgb color;
    double distance;
  };
  const auto search = [&](bool up) -> std::optional<Found> {
    const double edge = up ? 1.0 : 0.0;
    const Rgb first = candidate(edge);
    // If even the extreme lightness falls short, this side is given up.
    if (!qualifies(first, up)) return std::nullopt;
    // The far end has just qualified. Each step keeps a qualifying end and moves it towards the
    // starting lightness, to stay as near the original colour as possible.
    double low = up ? start.l : 0.0, high = up ? 1.0 : start.l;
    for (int i = 0; i < 40; ++i) {
      const double mid = (low + high) / 2;
      const bool ok = qualifies(candidate(mid), up);
      if (up) {
        (ok ? high : low) = mid;
      } else {
        (ok ? low : high) = mid;
      }
    }
    // The end taken is the one that last passed the test: high going up, low going down.
    double x = up ? high : low;
    for (int i = 0; i < 200; ++i) {
      const Rgb c = candidate(x);
      if (qualifies(c, up)) return Found{c, std::abs(x - start.l)};
      x = up ? std::min(x + 0.002, 1.0) : std::max(x - 0.002, 0.0);
    }
    return Found{first, std::abs(edge - start.l)};
  };
  const auto upward = search(true);
  const auto downward = search(false);
  // On equal distances the lighter colour wins.
  if (upward && downward) return to_hex(upward->distance <= downward->distance ? upward->color : downward->color);
  if (upward) return to_hex(upward->color);
  if (downward) return to_hex(downward->color);
  // Reached when neither side can meet the target: on a background of luminance 0.18, white gives
  // 1.05 / 0.23 = 4.57 and black 0.23 / 0.05 = 4.6, so a target of 7 is out of reach.
  return white_or_black(bg);
}

std::string mix(std::string_view a_text, std::string_view b_text, double t) {
  const Rgb a = rgb(a_text), b = rgb(b_text);
  const auto ch = [t](std::uint8_t x, std::uint8_t y) {
    // Halfway from 0 to 255 is 127.5, which rounds to 128. A t outside 0..1 extrapolates, which is
    // why the result is clamped before the cast.
    const double v = std::round(x + (static_cast<double>(y) - x) * t);
    return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
  };
  return to_hex({ch(a.r, b.r), ch(a.g, b.g), ch(a.b, b.b)});
}

std::string readable_on(std::string_view bg_text, std::span<const std::string> candidates, double min) {
  const Rgb bg = rgb(bg_text);
  std::optional<Rgb> best;
  // Below any real ratio, so the first candidate that parses is taken.
  double best_ratio = -1;
  for (const auto& cand : candidates) {
    const auto c = read_exact(cand);
    if (!c) continue;
    const double ratio = contrast(*c, bg);
    if (ratio >= best_ratio) {
      best_ratio = ratio;
      best = c;
    }
  }
  if (best && best_ratio >= min) return to_hex(*best);
  return white_or_black(bg);
}

bool resembles_rec(std::string_view text) {
  const Oklch c = to_oklch(rgb(text));
  const Oklch ref = to_oklch(rgb(kRecReference));
  // Hue and chroma become plane coordinates, so that a hue difference weighs little between two
  // near-greys.
  const double da = c.c * std::cos(c.h * kRad) - ref.c * std::cos(ref.h * kRad);
  const double db = c.c * std::sin(c.h * kRad) - ref.c * std::sin(ref.h * kRad);
  const double dl = c.l - ref.l;
  if (std::sqrt(dl * dl + da * da + db * db) < 0.1) return true;
  // Takes the shorter way round the circle: a difference of 340 degrees counts as 20.
  double d = std::fmod(c.h - ref.h, 360.0);
  if (d < 0) d += 360.0;
  d = std::min(d, 360.0 - d);
  // A second way to match, for colours farther than 0.1 from the reference: near its hue, of
  // middle lightness and vivid enough, which leaves out pale pinks and dark browns.
  return d <= 18.0 && c.l >= 0.4 && c.l <= 0.8 && c.c >= 0.13;
}

}  // namespace brand::color
