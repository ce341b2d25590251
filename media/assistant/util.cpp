/*
 * Gives the assistant text, time and number helpers that have a defined result at the edges of
 * their range. Times are widened to 128 bits or range-checked before narrowing, and numbers go
 * through `to_chars` and `from_chars`, which ignore the locale.
 */
#include "media/assistant/util.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "analysis/text/text.hpp"
#include "analysis/text/unicode.hpp"

namespace media::assistant::util {

namespace {
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

std::int64_t clamp128(__int128 v) noexcept {
  if (v > kMax) return kMax;
  if (v < kMin) return kMin;
  return static_cast<std::int64_t>(v);
}
}  // namespace

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!analysis::text::is_ws(analysis::text::next_cp(text, next))) break;
    begin = next;
  }
  std::size_t end = begin;
  // `end` moves only past characters that are not white space, so inner gaps are kept and trailing
  // ones are left out: "  a b " gives "a b".
  for (std::size_t i = begin; i < text.size();) {
    if (!analysis::text::is_ws(analysis::text::next_cp(text, i))) end = i;
  }
  return text.substr(begin, end - begin);
}

bool blank(std::string_view text) { return trim(text).empty(); }

std::string join(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

std::string collapse(std::string_view text) { return join(analysis::text::split_ws(text)); }

std::size_t chars(std::string_view text) { return analysis::text::cp_len(text); }

std::string first_chars(std::string_view text, std::size_t n) { return std::string(analysis::text::cp_prefix(text, n)); }

std::int64_t midpoint(std::int64_t a, std::int64_t b) noexcept {
  return static_cast<std::int64_t>((static_cast<__int128>(a) + b) / 2);
}

std::int64_t half_span(std::int64_t a, std::int64_t b) noexcept {
  return clamp128((static_cast<__int128>(b) - a) / 2);
}

std::int64_t trunc_sat(double v) noexcept {
  if (std::isnan(v)) return 0;
  // This is 2^63, one above the largest 64-bit integer, which a double cannot hold exactly.
  // Converting a value outside the range is undefined, so the limits are tested before the cast.
  if (v >= 9223372036854775808.0) return kMax;
  if (v <= -9223372036854775808.0) return kMin;
  return static_cast<std::int64_t>(v);
}

std::int64_t ms_to_ns(double ms) noexcept {
  const double v = ms * 1e6;
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775808.0) return kMax;
  if (v <= -9223372036854775808.0) return kMin;
  return static_cast<std::int64_t>(std::llround(v));
}

std::string fixed(double value, int decimals) {
  // The largest double has 309 digits before the point; if the decimals asked for do not fit in
  // the rest, the result is "0".
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return "0";
  return std::string(buf, r.ptr);
}

std::string decimal(std::int64_t value) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

std::optional<double> parse_double(std::string_view text) {
  double v = 0;
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, v);
  // Stopping short of the end counts as failure, so "12.5s" is refused.
  if (r.ec != std::errc() || r.ptr != end || text.empty()) return std::nullopt;
  return v;
}

double frame_scale(const contracts::media::NormRect& r) {
  // The larger side decides, and 0.01 guards against dividing by zero: 0.3 by 0.2 gives the
  // smaller of 1.67 and 2.5, so 1.67.
  const double z = std::clamp(std::fmin(0.5 / std::fmax(r.w, 0.01), 0.5 / std::fmax(r.h, 0.01)), 1.25, 2.2);
  return static_cast<double>(std::llround(z * 100.0)) / 100.0;
}

}  // namespace media::assistant::util
