/*
 * Checks, repairs, trims and cuts UTF-8 text. Nearly everything rests on one strict decoder that
 * returns the length of the character at a position, or 0 if none is valid there; callers step by
 * that length and decide what a 0 means. Validation fails on it, trimming stops, and the lossy
 * conversion puts in a replacement character. Name cleaning runs the lossy conversion first, so
 * that its own pass meets only valid characters. The functions that return views point into the
 * caller's text, which must outlive them.
 */
#include "core/proc/text.hpp"

#include <cstdint>
#include <cstring>

namespace core::proc {
namespace {

// Length of the valid sequence that starts at `i`, or 0 when the bytes there are not one.
// `cp` receives the code point.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& cp) noexcept {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len = 0;
  char32_t min = 0;
  // C0 and C1 could only begin overlong forms, and F5 and above would pass U+10FFFF, so they end
  // in the 0 below together with stray continuation bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    // Each further byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC, the euro sign.
    cp = (cp << 6) | (b & 0x3F);
  }
  // `min` rejects overlong forms: E0 80 80 decodes to 0, below 0x800. After a 0 the value in `cp`
  // has no meaning.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool is_white_space(char32_t c) noexcept {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool is_continuation(char c) noexcept { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Bytes to replace with one U+FFFD at `i`, where no valid sequence starts.
std::size_t invalid_prefix_length(std::string_view s, std::size_t i) noexcept {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = 0;
  // Range allowed for the second byte. The four special lead bytes narrow it, which rules out
  // overlong forms, surrogates and values above U+10FFFF at that byte already.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  // At least 1, so the caller always moves on. E2 82 41 gives 2, and the "A" after it survives; ED
  // A0 gives 1, because A0 is above the 9F allowed after ED.
  std::size_t n = 1;
  while (n < len && i + n < s.size()) {
    const auto b = static_cast<unsigned char>(s[i + n]);
    if (n == 1 ? (b < lo || b > hi) : !is_continuation(s[i + n])) break;
    ++n;
  }
  return n;
}

}  // namespace

bool utf8_valid(std::string_view bytes) noexcept {
  std::size_t i = 0;
  char32_t cp = 0;
  while (i < bytes.size()) {
    // Runs of ASCII 32 and 8 bytes at a time.
    if (bytes.size() - i >= 32) {
      std::uint64_t w[4];
      std::memcpy(w, bytes.data() + i, 32);
      // The mask picks the top bit of each byte, which is clear in ASCII. A block with any other
      // byte falls through to the 8-byte test and then to a single decoded character.
      if (((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ULL) == 0) {
        i += 32;
        continue;
      }
    }
    std::uint64_t word = 0;
    if (bytes.size() - i >= 8 && (std::memcpy(&word, bytes.data() + i, 8), (word & 0x8080808080808080ULL) == 0)) {
      i += 8;
      continue;
    }
    const std::size_t n = decode_at(bytes, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string_view trim_end_ws(std::string_view text) noexcept {
  std::size_t end = text.size();
  while (end > 0) {
    // Steps back to the lead byte of the last character. In "a" followed by C2 A0 (no-break
    // space), `start` goes from 2 to 1, two bytes decode as white space and `end` becomes 1. If
    // the length does not match, the bytes are malformed and trimming stops.
    std::size_t start = end - 1;
    while (start > 0 && is_continuation(text[start])) --start;
    char32_t cp = 0;
    const std::size_t n = decode_at(text, start, cp);
    if (n != end - start || !is_white_space(cp)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_start_ws(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    const std::size_t n = decode_at(text, i, cp);
    if (n == 0 || !is_white_space(cp)) break;
    i += n;
  }
  return text.substr(i);
}

std::string_view trim_ws(std::string_view text) noexcept { return trim_start_ws(trim_end_ws(text)); }

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  // Only a first guess: a single bad byte grows into the three bytes of U+FFFD.
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    char32_t cp = 0;
    const std::size_t n = decode_at(bytes, i, cp);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
      continue;
    }
    // One replacement for the maximal prefix of a sequence that could still have been valid.
    out.append("\xEF\xBF\xBD");
    i += invalid_prefix_length(bytes, i);
  }
  return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) noexcept {
  if (text.size() <= max_bytes) return text;
  // text[end] is the first byte left out; if it continues a character, that character goes
  // entirely. "aé" cut to 2 bytes becomes "a".
  std::size_t end = max_bytes;
  while (end > 0 && is_continuation(text[end])) --end;
  return text.substr(0, end);
}

// Shortens from the end, so a name that is too long loses its extension first.
std::string fit_name_bytes(std::string_view name, std::size_t max_bytes) {
  return std::string(utf8_prefix(name, max_bytes));
}

bool is_bidi_control(char32_t c) noexcept {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string clean_name(std::string_view text) {
  const std::string valid = utf8_lossy(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    char32_t cp = 0;
    std::size_t len = decode_at(valid, i, cp);
    if (len == 0) len = 1;  // cannot happen after utf8_lossy
    const std::string_view bytes(valid.data() + i, len);
    i += len;
    // Has to come before the control test, whose ranges contain these characters too and would
    // drop them, joining the words on both sides.
    if ((cp >= 0x09 && cp <= 0x0D) || cp == 0x85) {
      out += ' ';
    } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || is_bidi_control(cp)) {
      continue;
    } else {
      out.append(bytes);
    }
  }
  // Trimmed last, because replaced breaks and dropped controls can leave blanks at the ends. The
  // result may be empty.
  return std::string(trim_ws(out));
}

}  // namespace core::proc
