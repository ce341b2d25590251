/*
 * Prepares text for search entries: trimming is handed to the contracts helper, and prefixes are
 * cut by stepping through UTF-8 with ICU.
 */
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "contracts/utf8.hpp"
#include "core/store/stored.hpp"

namespace core::store {

std::string trim_unicode(std::string_view text) { return std::string(contracts::trim_white_space(text)); }

std::string first_chars(std::string_view text, std::size_t n) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto len = static_cast<int32_t>(text.size());
  int32_t pos = 0;
  for (std::size_t count = 0; count < n && pos < len; ++count) {
    UChar32 c;
    // Advances pos past one whole character; an ill-formed sequence also counts as one.
    U8_NEXT(s, pos, len, c);
    (void)c;
  }
  return std::string(text.substr(0, static_cast<std::size_t>(pos)));
}

}  // namespace core::store
