/*
 * Decodes Base64 text into raw bytes, or fails with one fixed message whose detail says what was
 * wrong and where. The input is trimmed, its length checked and its padding counted, and then it
 * is read in groups of four symbols through a lookup table built at compile time. A full group
 * gives three bytes; only the last group can give fewer.
 */
#include "editorial/commands/b64.hpp"

#include <array>

#include <fmt/format.h>

#include "core/store/stored.hpp"

namespace editorial::commands {

namespace {

constexpr std::array<int, 256> make_table() {
  std::array<int, 256> t{};
  // -1 marks bytes outside the alphabet. '=' is among them, so misplaced padding is caught by the
  // same lookup as a foreign symbol.
  for (auto& v : t) v = -1;
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
  return t;
}
constexpr std::array<int, 256> kTable = make_table();

contracts::AppError unreadable(std::string detail) {
  return contracts::AppError::invalid(std::string(kUnreadableContent)).with_detail(std::move(detail));
}

}  // namespace

contracts::Result<std::string> b64(std::string_view text) {
  const std::string s = core::store::trim_unicode(text);
  if (s.empty()) return std::string();
  if (s.size() % 4 != 0) return contracts::fail(unreadable(fmt::format("Invalid input length: {}", s.size())));
  std::size_t pad = 0;
  // The length is a non-zero multiple of 4 here, so the second-to-last index exists. At most two
  // '=' count as padding; a third stays in the data part and is refused there.
  if (s.back() == '=') pad = s[s.size() - 2] == '=' ? 2 : 1;
  const std::size_t data_end = s.size() - pad;
  std::string out;
  out.reserve(s.size() / 4 * 3);
  for (std::size_t i = 0; i < s.size(); i += 4) {
    std::uint32_t acc = 0;
    int held = 0;
    for (std::size_t j = i; j < i + 4; ++j) {
      const auto byte = static_cast<unsigned char>(s[j]);
      if (j >= data_end) break;
      const int v = kTable[byte];
      if (v < 0) {
        if (byte == '=') return contracts::fail(unreadable(fmt::format("Invalid padding at offset {}", j)));
        return contracts::fail(unreadable(fmt::format("Invalid symbol {}, offset {}.", byte, j)));
      }
      acc = (acc << 6) | static_cast<std::uint32_t>(v);
      ++held;
    }
    if (held == 4) {
      out.push_back(static_cast<char>((acc >> 16) & 0xFF));
      out.push_back(static_cast<char>((acc >> 8) & 0xFF));
      out.push_back(static_cast<char>(acc & 0xFF));
    } else if (held == 3) {
      if ((acc & 0x3) != 0) {
        return contracts::fail(unreadable(fmt::format("Invalid last symbol {}, offset {}.",
                                                      static_cast<unsigned char>(s[data_end - 1]), data_end - 1)));
      }
      acc >>= 2;
      out.push_back(static_cast<char>((acc >> 8) & 0xFF));
      out.push_back(static_cast<char>(acc & 0xFF));
    } else if (held == 2) {
      // Two symbols carry 12 bits but only one byte, so the low 4 must be zero. "TQ==" gives 19
      // and 16, acc = 1232, and 1232 >> 4 = 77, the letter M.
      if ((acc & 0xF) != 0) {
        return contracts::fail(unreadable(fmt::format("Invalid last symbol {}, offset {}.",
                                                      static_cast<unsigned char>(s[data_end - 1]), data_end - 1)));
      }
      acc >>= 4;
      out.push_back(static_cast<char>(acc & 0xFF));
    } else {
      return contracts::fail(unreadable(fmt::format("Invalid padding at offset {}", data_end)));
    }
  }
  return out;
}

}  // namespace editorial::commands
