/*
 * Reads a command line into an Args record and reports bad input as an error text. parse_args()
 * takes the mode first and then pairs of option and value, using parse_i32() and clamp_threads()
 * for the thread count; default_threads() works out a count from the number of processors.
 */
#include "analysis/asr/command_line.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace analysis::asr {

tl::expected<std::int32_t, std::string> parse_i32(std::string_view text) {
  if (text.empty()) return tl::unexpected(std::string("cannot parse integer from empty string"));
  bool negative = false;
  std::string_view digits = text;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
    if (digits.empty()) return tl::unexpected(std::string("invalid digit found in string"));
  }
  // 64 bits with a check after each digit cannot overflow. Negative numbers are built downwards,
  // so "-2147483648" is accepted while "2147483648" is refused at its last digit.
  std::int64_t value = 0;
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  for (char c : digits) {
    if (c < '0' || c > '9') return tl::unexpected(std::string("invalid digit found in string"));
    const int d = c - '0';
    value = negative ? value * 10 - d : value * 10 + d;
    if (value > kMax) return tl::unexpected(std::string("number too large to fit in target type"));
    if (value < kMin) return tl::unexpected(std::string("number too small to fit in target type"));
  }
  return static_cast<std::int32_t>(value);
}

std::int32_t clamp_threads(std::int32_t value) { return std::clamp<std::int32_t>(value, 1, 64); }

std::int32_t default_threads(long processors_online) {
  if (processors_online <= 0) return 1;
  // Half the processors, held between 1 and 4: 1 gives 1, 6 gives 3, 16 gives 4.
  return static_cast<std::int32_t>(std::clamp<long>(processors_online / 2, 1, 4));
}

tl::expected<Args, std::string> parse_args(std::span<const std::string> args, std::int32_t default_thread_count) {
  if (args.empty()) return tl::unexpected(std::string("falta el modo (transcribe | serve | vad | --version)"));
  Args out;
  out.mode = args[0];
  out.threads = default_thread_count;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool takes_value = arg == "--wav" || arg == "--model" || arg == "--threads" || arg == "--language" ||
                             arg == "--prompt-file";
    if (!takes_value) return tl::unexpected(fmt::format("argumento desconocido: {}", arg));
    if (i + 1 >= args.size()) return tl::unexpected(fmt::format("falta el valor de {}", arg));
    // The next argument is taken as the value whatever it looks like, so "--wav --model" sets the
    // wav name to "--model". A repeated option keeps its last value.
    const std::string& value = args[++i];
    if (arg == "--wav") {
      out.wav = value;
    } else if (arg == "--model") {
      out.model = value;
    } else if (arg == "--language") {
      out.language = value;
    } else if (arg == "--prompt-file") {
      out.prompt_file = value;
    } else {
      auto n = parse_i32(value);
      if (!n) return tl::unexpected(std::move(n.error()));
      // An out-of-range count is adjusted, not refused: 0 becomes 1 and 200 becomes 64.
      out.threads = clamp_threads(*n);
    }
  }
  return out;
}

}  // namespace analysis::asr
