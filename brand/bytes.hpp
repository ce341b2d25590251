// Byte scans eight bytes at a time, for the long attribute values of drawings.
#pragma once

#include <cstdint>
#include <cstring>

namespace brand::bytes {

inline constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

inline std::uint64_t load8(const char* p) noexcept {
  std::uint64_t w = 0;
  std::memcpy(&w, p, 8);
  return w;
}
// Non-zero when some byte of the word equals c.
inline std::uint64_t has_byte(std::uint64_t w, unsigned char c) noexcept {
  const std::uint64_t x = w ^ (kOnes * c);
  return (x - kOnes) & ~x & kHighs;
}

}  // namespace brand::bytes
