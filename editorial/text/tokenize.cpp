#include "editorial/text/tokenize.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "core/store/stored.hpp"

namespace editorial::text::tokenize {

namespace {

char32_t strip_accent(char32_t c) {
  switch (c) {
    case U'á': return U'a';
    case U'é': return U'e';
    case U'í': return U'i';
    case U'ó': return U'o';
    case U'ú':
    case U'ü': return U'u';
    default: return c;
  }
}

std::u32string folded_code_points(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::u32string out;
  out.reserve(static_cast<std::size_t>(u.length()));
  for (int32_t i = 0; i < u.length();) {
    const UChar32 c = u.char32At(i);
    out.push_back(strip_accent(static_cast<char32_t>(c)));
    i += U16_LENGTH(c);
  }
  return out;
}

bool letter_or_number(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const auto mask = U_GET_GC_MASK(cp);
  return (mask & U_GC_N_MASK) != 0;
}

}  // namespace

std::string fold(std::string_view text) {
  const std::u32string cps = folded_code_points(text);
  std::string out;
  out.reserve(text.size());
  for (char32_t c : cps) {
    char buf[4];
    int32_t n = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(buf), n, 4, static_cast<UChar32>(c), error);
    if (!error) out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::vector<std::pair<std::size_t, std::size_t>> find_phrase(std::string_view text, std::string_view phrase) {
  std::vector<std::pair<std::size_t, std::size_t>> hits;
  const std::u32string needle = folded_code_points(core::store::trim_unicode(phrase));
  const std::u32string hay = folded_code_points(text);
  if (needle.empty() || needle.size() > hay.size()) return hits;
  std::size_t pos = 0;
  while (pos + needle.size() <= hay.size()) {
    if (hay.compare(pos, needle.size(), needle) == 0) {
      const std::size_t end = pos + needle.size();
      const bool before_ok = pos == 0 || !letter_or_number(hay[pos - 1]);
      const bool after_ok = end == hay.size() || !letter_or_number(hay[end]);
      if (before_ok && after_ok) {
        hits.emplace_back(pos, end);
        pos = end;
        continue;
      }
    }
    ++pos;
  }
  return hits;
}

}  // namespace editorial::text::tokenize
