/*
 * Turns base64 text into bytes through a 256-entry lookup table built at compile time. Length and
 * padding are settled first, so the output has its exact size before a byte is written. Every quad
 * but the last goes through a loop that accepts no padding; the last is handled apart because it
 * yields one, two or three bytes. The first fault ends the call with a message and no partial
 * output.
 */
#include "slides/files/base64.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace slides::files {

namespace {

// Alphabet values stop at 63, so the two top bits are set only by this marker. That lets one test
// of four ORed lookups against 0xC0 catch a bad character, "=" included.
constexpr std::uint8_t kBad = 0xFF;

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kBad;
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return t;
}

constexpr auto kTable = make_table();

}  // namespace

tl::expected<std::string, std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) {
    return tl::unexpected(fmt::format("la longitud {} no es múltiplo de 4", text.size()));
  }
  if (text.empty()) return std::string();
  std::size_t pad = 0;
  // At least four characters remain here, so the second to last index exists.
  if (text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t quads = text.size() / 4;
  std::string out(quads * 3 - pad, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  const auto* src = reinterpret_cast<const unsigned char*>(text.data());
  auto fault = [&](std::size_t at) -> tl::unexpected<std::string> {
    for (std::size_t i = at; i < at + 4; ++i) {
      if (kTable[src[i]] == kBad) {
        if (src[i] == '=') return tl::unexpected(fmt::format("relleno fuera de lugar en la posición {}", i));
        return tl::unexpected(fmt::format("carácter no válido en la posición {}", i));
      }
    }
    return tl::unexpected(std::string("error interno del decodificador"));
  };
  // Every quad but the last has no padding.
  for (std::size_t q = 0; q + 1 < quads; ++q) {
    const unsigned char* p = src + 4 * q;
    const std::uint8_t a = kTable[p[0]], b = kTable[p[1]], c = kTable[p[2]], d = kTable[p[3]];
    if ((a | b | c | d) & 0xC0) return fault(4 * q);
    const std::uint32_t v = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
    dst[0] = static_cast<unsigned char>(v >> 16);
    dst[1] = static_cast<unsigned char>(v >> 8);
    dst[2] = static_cast<unsigned char>(v);
    dst += 3;
  }
  // The last quad: "xxxx", "xxx=" or "xx==", with zero trailing bits.
  const std::size_t at = 4 * (quads - 1);
  const unsigned char* p = src + at;
  const std::uint8_t a = kTable[p[0]], b = kTable[p[1]];
  const std::uint8_t c = pad >= 2 ? 0 : kTable[p[2]];
  const std::uint8_t d = pad >= 1 ? 0 : kTable[p[3]];
  if ((a | b | c | d) & 0xC0) {
    for (std::size_t i = at; i < at + 4 - pad; ++i) {
      if (kTable[src[i]] == kBad) {
        if (src[i] == '=') return tl::unexpected(fmt::format("relleno fuera de lugar en la posición {}", i));
        return tl::unexpected(fmt::format("carácter no válido en la posición {}", i));
      }
    }
  }
  // Bits that reach no output byte must be zero. "QQ==" looks up as 16, 16 and gives "A"; "QR=="
  // (16, 17) would give the same byte, but 17 & 0x0F is 1, so it is refused.
  if ((pad == 2 && (b & 0x0F) != 0) || (pad == 1 && (c & 0x03) != 0)) {
    return tl::unexpected(std::string("relleno no canónico"));
  }
  const std::uint32_t v = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
  dst[0] = static_cast<unsigned char>(v >> 16);
  if (pad < 2) dst[1] = static_cast<unsigned char>(v >> 8);
  if (pad < 1) dst[2] = static_cast<unsigned char>(v);
  return out;
}

}  // namespace slides::files
