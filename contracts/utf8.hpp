// UTF-8 helpers. `append_utf8`: the encoding of one code point, for the readers that decode
// references and escapes themselves. The caller passes a Unicode scalar value (no surrogate, at most U+10FFFF).
#pragma once

#include <string>
#include <string_view>

namespace contracts {

// The text without the Unicode white space (property White_Space) at either end; a byte that is
// not UTF-8 ends the trimming on its side.
std::string_view trim_white_space(std::string_view text);

inline void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace contracts
