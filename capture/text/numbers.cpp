/*
 * Turns text into numbers with std::from_chars, which ignores the locale and does not throw. The
 * public functions remove an optional "+", check what follows it, and pass the rest to parse_with.
 * That helper accepts a value only if the entire text was used, and every failure comes back as
 * nullopt.
 */
#include "capture/text/numbers.hpp"

#include <charconv>

namespace capture::text {

namespace {

// from_chars refuses a leading "+", so it is removed first. Only one is taken.
std::string_view drop_plus(std::string_view text) noexcept {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return text;
}

template <class T>
std::optional<T> parse_with(std::string_view text) noexcept {
  if (text.empty()) return std::nullopt;
  T value{};
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "12ms" stops at "m" and a value too large for T sets ec; both are refused.
  if (ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

template <class T>
std::optional<T> parse_float(std::string_view text) noexcept {
  text = drop_plus(text);
  // from_chars takes a leading "-" only; a second sign after "+" must not slip through.
  if (text.empty() || text.front() == '+') return std::nullopt;
  return parse_with<T>(text);
}

template <class T>
std::optional<T> parse_unsigned(std::string_view text) noexcept {
  text = drop_plus(text);
  // "++5" still starts with "+" here and is refused.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  return parse_with<T>(text);
}

}  // namespace

std::optional<double> parse_f64(std::string_view text) noexcept { return parse_float<double>(text); }
std::optional<float> parse_f32(std::string_view text) noexcept { return parse_float<float>(text); }
std::optional<std::uint32_t> parse_u32(std::string_view text) noexcept { return parse_unsigned<std::uint32_t>(text); }
std::optional<std::uint64_t> parse_u64(std::string_view text) noexcept { return parse_unsigned<std::uint64_t>(text); }

std::optional<std::int64_t> parse_i64(std::string_view text) noexcept {
  std::string_view digits = text;
  // Only the check uses this copy; the minus sign stays in text. "+-5" leaves "-5" and is refused,
  // though drop_plus alone would have let it through as -5.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  return parse_with<std::int64_t>(drop_plus(text));
}

std::string_view trim_ascii(std::string_view text) noexcept {
  constexpr std::string_view kBlank = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kBlank);
  // For "  12 \n" first is 2 and last is 3, giving two characters.
  return text.substr(first, last - first + 1);
}

}  // namespace capture::text
