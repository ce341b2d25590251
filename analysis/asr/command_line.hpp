// The command line of lumivale-asr: the mode, the options and the thread count. No speech library
// here, so that the rules are tested on their own.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace analysis::asr {

struct Args {
  std::string mode;  // "transcribe", "serve", "vad", "--version" or anything else (refused later)
  std::optional<std::string> model;
  std::optional<std::string> wav;
  std::int32_t threads = 1;
  std::string language = "es";
  std::optional<std::string> prompt_file;
};

// A signed 32-bit decimal integer, an optional sign then digits only, scanned left to right; the
// first fault met is described ("cannot parse integer from empty string", "invalid digit found in
// string", "number too large to fit in target type", "number too small to fit in target type").
tl::expected<std::int32_t, std::string> parse_i32(std::string_view text);

// The "--threads" value limited to 1..64.
std::int32_t clamp_threads(std::int32_t value);

// Half the processors online (whole part), at least 1 and at most 4; 1 when the count is unknown
// (zero or negative).
std::int32_t default_threads(long processors_online);

// The arguments after the program's name. Fails with the program's text for the first fault met:
// no mode, an option without its value, an unknown argument, a "--threads" value that cannot be
// read. Later repeats of an option win.
tl::expected<Args, std::string> parse_args(std::span<const std::string> args, std::int32_t default_thread_count);

}  // namespace analysis::asr
