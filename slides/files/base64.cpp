#include "slides/files/base64.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace slides::files {

namespace {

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
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t body = text.size() - pad;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < body; ++i) {
    const std::uint8_t v = kTable[static_cast<unsigned char>(text[i])];
    if (v == kBad) {
      if (text[i] == '=') return tl::unexpected(fmt::format("relleno fuera de lugar en la posición {}", i));
      return tl::unexpected(fmt::format("carácter no válido en la posición {}", i));
    }
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // What is left over must be zero: 4 bits after "xx==", 2 bits after "xxx=".
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return tl::unexpected(std::string("relleno no canónico"));
  return out;
}

}  // namespace slides::files
