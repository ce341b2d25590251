// Locale-free number reading for what FFmpeg and ffprobe write. The whole text must be a number;
// a leading "+" is accepted, hex forms and blanks are not. "inf", "-inf" and "nan" read as floats.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace capture::text {

std::optional<double> parse_f64(std::string_view text) noexcept;
std::optional<float> parse_f32(std::string_view text) noexcept;
std::optional<std::uint32_t> parse_u32(std::string_view text) noexcept;
std::optional<std::uint64_t> parse_u64(std::string_view text) noexcept;
// An optional "+" or "-" and decimal digits, without overflow.
std::optional<std::int64_t> parse_i64(std::string_view text) noexcept;

// ASCII blanks (space, tab, CR, LF, VT, FF) removed at both ends.
std::string_view trim_ascii(std::string_view text) noexcept;

}  // namespace capture::text
