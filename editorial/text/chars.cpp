/*
 * Converts between UTF-8 and code points, and hands the character questions that ASCII rules
 * cannot answer to ICU. Callers decode once, work on the code points and encode the result.
 */
#include "editorial/text/chars.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace editorial::text::chars {

std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < n;) {
    if (s[i] < 0x80) {
      out.push_back(static_cast<char32_t>(s[i++]));
      continue;
    }
    UChar32 c = 0;
    // U8_NEXT moves i past the bytes it read, also for a malformed sequence, where it gives a
    // negative c; the loop therefore always advances.
    U8_NEXT(s, i, n, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
    return;
  }
  char buf[4];
  int32_t n = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<uint8_t*>(buf), n, 4, static_cast<UChar32>(c), error);
  // Surrogates and values above U+10FFFF have no UTF-8 form and are dropped.
  if (!error) out.append(buf, static_cast<std::size_t>(n));
}

std::string encode(std::u32string_view cps) {
  std::string out;
  out.reserve(cps.size());
  for (char32_t c : cps) append_utf8(out, c);
  return out;
}

bool unicode_alphanumeric(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  return u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(cp) & U_GC_N_MASK) != 0;
}
bool unicode_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }
bool unicode_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }
bool unicode_upper(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE); }
bool unicode_lower(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE); }

std::u32string to_lower(std::u32string_view cps) {
  // Latin-1 maps one to one (only the letters À..Þ without × shift); anything higher goes to ICU,
  // whose string mapping also knows the final sigma and the characters that lengthen.
  bool simple = true;
  // One character from U+0100 up sends the whole string to ICU, because a final sigma depends on
  // its neighbours.
  for (char32_t c : cps) {
    if (c >= 0x100) {
      simple = false;
      break;
    }
  }
  std::u32string out;
  if (simple) {
    out.reserve(cps.size());
    for (char32_t c : cps) {
      if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) c += 0x20;
      out.push_back(c);
    }
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(cps.data()),
                                                       static_cast<int32_t>(cps.size()));
  u.toLower(icu::Locale::getRoot());
  out.reserve(static_cast<std::size_t>(u.length()));
  for (int32_t i = 0; i < u.length();) {
    const UChar32 c = u.char32At(i);
    out.push_back(static_cast<char32_t>(c));
    // Characters above U+FFFF take two UTF-16 units; stepping by one would read half a pair.
    i += U16_LENGTH(c);
  }
  return out;
}

// The result is a view into the caller's text, which must outlive it. If everything is white
// space, a reaches b and the view is empty.
std::u32string_view trim(std::u32string_view cps) {
  std::size_t a = 0, b = cps.size();
  while (a < b && space(cps[a])) ++a;
  while (b > a && space(cps[b - 1])) --b;
  return cps.substr(a, b - a);
}

}  // namespace editorial::text::chars
