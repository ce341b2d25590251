/*
 * Counts, cuts, splits and upper-cases UTF-8 text by Unicode rules. Counting, cutting and
 * splitting step through the bytes with `next_scalar`, so they agree on where a character ends,
 * while `upper_full` goes through an ICU string. The functions share no state.
 */
#include "media/subs/unicode.hpp"

#include <cstdint>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace media::subs {

namespace {

UChar32 next_scalar(std::string_view text, std::size_t& i) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  auto pos = static_cast<std::int32_t>(i);
  UChar32 c = 0;
  U8_NEXT(s, pos, length, c);
  i = static_cast<std::size_t>(pos);
  // U8_NEXT reports an ill-formed sequence as a negative value and still moves on, so callers make
  // progress.
  return c < 0 ? 0xFFFD : c;
}

}  // namespace

std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++n) next_scalar(text, i);
  return n;
}

std::string first_scalars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < text.size(); ++k) next_scalar(text, i);
  // The cut falls between characters, never inside one: two scalars of "año" are the three bytes
  // of "añ". Bytes are copied as they are.
  return std::string(text.substr(0, i));
}

std::vector<std::string> split_white(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    if (u_isUWhiteSpace(next_scalar(text, i))) {
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
    } else {
      current.append(text.substr(at, i - at));
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

std::string upper_full(std::string_view text) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  // The result may be longer than the input, so lengths measured before no longer hold.
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace media::subs
