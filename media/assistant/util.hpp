// The small helpers every part of the editing assistant leans on: White_Space trimming, limits in
// characters, saturating nanosecond arithmetic, float-to-integer conversions that cannot overflow,
// and numbers written and read without the program's locale (GTK sets it from the desktop, and a
// Spanish one turns "12.5" into "12,5", which FFmpeg refuses).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/privacy_records.hpp"
#include "media/edl/edl.hpp"

namespace media::assistant::util {

using contracts::privacy::TimeRange;

inline constexpr std::int64_t kMsNs = 1'000'000;
inline constexpr std::int64_t kSecNs = 1'000'000'000;

// ---- text ------------------------------------------------------------------------------------------

// The text without leading and trailing White_Space characters (NBSP and U+3000 included).
std::string_view trim(std::string_view text);
// Whether the text holds nothing but White_Space.
bool blank(std::string_view text);
// The words of the text (split at White_Space runs) joined by single spaces.
std::string collapse(std::string_view text);
// Number of characters (Unicode scalar values).
std::size_t chars(std::string_view text);
// The first `n` characters, never cutting one in two.
std::string first_chars(std::string_view text, std::size_t n);
// The words joined by single spaces.
std::string join(const std::vector<std::string>& words);

// ---- time arithmetic -------------------------------------------------------------------------------

using media::edl::sat_add;
using media::edl::sat_sub;
// (a + b) / 2 truncated toward zero, the sum taken without overflow.
std::int64_t midpoint(std::int64_t a, std::int64_t b) noexcept;
// (b - a) / 2 truncated toward zero, saturated to the i64 range.
std::int64_t half_span(std::int64_t a, std::int64_t b) noexcept;
// A 64-bit float truncated toward zero to an i64: the nearest limit beyond the range, NaN gives 0.
std::int64_t trunc_sat(double v) noexcept;
// Milliseconds (a float) to nanoseconds, rounded half away from zero, range-checked first.
std::int64_t ms_to_ns(double ms) noexcept;
// Nanoseconds as floating-point milliseconds, without rounding.
inline double ns_to_ms(std::int64_t ns) noexcept { return static_cast<double>(ns) / 1e6; }
// Half-open: start <= t < end.
inline bool holds(const TimeRange& r, std::int64_t t) noexcept { return r.start_ns <= t && t < r.end_ns; }

// ---- numbers as text -------------------------------------------------------------------------------

// Fixed notation with `decimals` digits after a point, correctly rounded (ties of the binary value
// to even): fixed(0.125, 2) is "0.12", fixed(12.5, 6) is "12.500000". Never a locale.
std::string fixed(double value, int decimals);
// A whole number in decimal.
std::string decimal(std::int64_t value);
// The whole text read as a 64-bit float ("7", "0.75", "-1e3"); none when any of it does not read.
std::optional<double> parse_double(std::string_view text);

// ---- screen framing --------------------------------------------------------------------------------

// The enlargement that makes a rectangle of the picture fill half its width or height, within
// 1.25..2.2, to two decimals.
double frame_scale(const contracts::media::NormRect& r);

}  // namespace media::assistant::util
