// Character classes and conversions shared by the text tools. Everything works on code points:
// UTF-8 is decoded once into a u32string (invalid sequences become U+FFFD) and positions count
// code points. ASCII is answered inline; higher code points go to ICU's property tables.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace editorial::text::chars {

std::u32string decode(std::string_view text);
std::string encode(std::u32string_view cps);
void append_utf8(std::string& out, char32_t c);

bool unicode_alphanumeric(char32_t c);
bool unicode_alphabetic(char32_t c);
bool unicode_space(char32_t c);
bool unicode_upper(char32_t c);
bool unicode_lower(char32_t c);

// Alphabetic, or general category Nd, Nl or No.
inline bool alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
  return unicode_alphanumeric(c);
}
inline bool alphabetic(char32_t c) {
  if (c < 0x80) return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
  return unicode_alphabetic(c);
}
inline bool ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
// The White_Space property (NBSP, U+202F, U+0085, U+2028 included).
inline bool space(char32_t c) {
  if (c < 0x80) return c == U' ' || (c >= U'\t' && c <= U'\r');
  return unicode_space(c);
}
inline bool upper(char32_t c) {
  if (c < 0x80) return c >= U'A' && c <= U'Z';
  return unicode_upper(c);
}
inline bool lower(char32_t c) {
  if (c < 0x80) return c >= U'a' && c <= U'z';
  return unicode_lower(c);
}

// Full lower-case mapping of the whole string (root locale, final sigma included); the result may
// be longer than the input ("İ" becomes two code points).
std::u32string to_lower(std::u32string_view cps);

// Trimmed of White_Space at both ends.
std::u32string_view trim(std::u32string_view cps);

}  // namespace editorial::text::chars
