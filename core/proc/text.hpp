// Small UTF-8 helpers shared by the process runner and the FFmpeg queries.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace core::proc {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool utf8_valid(std::string_view bytes) noexcept;

// Unicode White_Space trimming of valid UTF-8 text.
std::string_view trim_end_ws(std::string_view text) noexcept;
std::string_view trim_start_ws(std::string_view text) noexcept;
std::string_view trim_ws(std::string_view text) noexcept;

// Decodes bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The longest prefix of `text` of at most `max_bytes` bytes that does not end inside a multi-byte
// character (for names that must fit a file-system limit).
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) noexcept;

// File and folder names on Linux hold at most 255 bytes.
inline constexpr std::size_t kNameMax = 255;

// `name` cut at a character boundary so that it fits `max_bytes` (255 by default).
std::string fit_name_bytes(std::string_view name, std::size_t max_bytes = kNameMax);

}  // namespace core::proc
