/*
 * Turns UTF-8 into code points and back and classifies them, with ICU doing the work beyond ASCII.
 * ASCII characters are answered by plain comparisons before ICU is asked. Conversion, counting and
 * prefix cutting all step through the text with next_cp, so they agree on where a character ends,
 * malformed bytes included.
 */
#include "analysis/text/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace analysis::text {

char32_t next_cp(std::string_view text, std::size_t& i) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  if (s[i] < 0x80) return static_cast<char32_t>(s[i++]);
  auto pos = static_cast<std::int32_t>(i);
  UChar32 c = 0;
  U8_NEXT(s, pos, static_cast<std::int32_t>(text.size()), c);
  i = static_cast<std::size_t>(pos);
  // ICU reports an ill-formed sequence as a negative value but still moves at least one byte on,
  // so loops over next_cp end.
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
    return;
  }
  std::uint8_t buf[4];
  std::int32_t n = 0;
  UBool error = false;
  U8_APPEND(buf, n, 4, static_cast<UChar32>(c), error);
  // A surrogate or a value above U+10FFFF sets the error flag, and nothing is appended.
  if (!error) out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

std::u32string to_cps(std::string_view text) {
  std::u32string out;
  // The byte count is an upper bound on the code points, so one allocation is enough.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) out.push_back(next_cp(text, i));
  return out;
}

bool is_alnum_cp(char32_t c) {
  if (c < 0x80) return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
  if (c < 0xAA) return false;
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_ws(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

char32_t lower(char32_t c) {
  if (c < 0x80) return (c >= U'A' && c <= U'Z') ? c + 0x20 : c;
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

std::size_t cp_len(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++n) next_cp(text, i);
  return n;
}

std::string_view cp_prefix(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < text.size(); ++k) next_cp(text, i);
  return text.substr(0, i);
}

}  // namespace analysis::text
