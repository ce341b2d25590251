#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/store/stored.hpp"

namespace core::store {

std::string trim_unicode(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto len = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < len) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, len, c);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    begin = next;
  }
  int32_t end = len;
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    U8_PREV(s, begin, prev, c);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    end = prev;
  }
  return std::string(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

std::string first_chars(std::string_view text, std::size_t n) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto len = static_cast<int32_t>(text.size());
  int32_t pos = 0;
  for (std::size_t count = 0; count < n && pos < len; ++count) {
    UChar32 c;
    U8_NEXT(s, pos, len, c);
    (void)c;
  }
  return std::string(text.substr(0, static_cast<std::size_t>(pos)));
}

}  // namespace core::store
