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

// Bidirectional formatting controls: the embeddings and overrides U+202A-U+202E, the isolates
// U+2066-U+2069 and the marks U+200E, U+200F, U+061C. In a name they can make it read as another
// one ("informe\u202Efdp.exe").
bool is_bidi_control(char32_t c) noexcept;

// A name as it is stored: project names, titles, tags, font family names. Ill-formed UTF-8
// becomes U+FFFD; tab, line and page breaks (U+0009-U+000D, U+0085) become a blank; every other
// control character (NUL, ESC, the rest of C0, DEL, C1) and the bidirectional controls are
// dropped; white space is trimmed at both ends.
std::string clean_name(std::string_view text);

// File and folder names on Linux hold at most 255 bytes.
inline constexpr std::size_t kNameMax = 255;

// `name` cut at a character boundary so that it fits `max_bytes` (255 by default).
std::string fit_name_bytes(std::string_view name, std::size_t max_bytes = kNameMax);

}  // namespace core::proc
