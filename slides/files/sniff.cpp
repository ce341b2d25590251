/*
 * Decides from the leading bytes whether an import is PNG or JPEG and reads its pixel size without
 * decoding it. A PNG holds the size at fixed offsets; a JPEG is walked marker by marker up to its
 * first frame header. Both sizes pass check_dims before they are returned.
 */
#include "slides/files/sniff.hpp"

#include <fmt/format.h>

namespace slides::files {

using contracts::AppError;
using contracts::fail;

namespace {

std::uint32_t be32(std::string_view b, std::size_t at) {
  auto u = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])); };
  return (u(0) << 24) | (u(1) << 16) | (u(2) << 8) | u(3);
}
std::uint32_t be16(std::string_view b, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 8) |
         static_cast<unsigned char>(b[at + 1]);
}
std::uint8_t byte(std::string_view b, std::size_t at) { return static_cast<std::uint8_t>(b[at]); }

AppError unsupported() {
  return AppError::invalid("Solo se pueden importar imágenes PNG o JPEG.")
      .with_recovery("Convierte la imagen a PNG o JPEG y vuelve a importarla.");
}
AppError damaged() { return AppError::invalid("El archivo JPEG está dañado o incompleto."); }

constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1a\n", 8};

}  // namespace

// Each side is checked first, then the area: 6000 × 6000 is 36 million pixels and passes, 7000 ×
// 6000 is 42 million and is refused.
contracts::Status check_dims(std::uint32_t width, std::uint32_t height) {
  if (width < 1 || width > 16384 || height < 1 || height > 16384) {
    return fail(AppError::invalid("La imagen tiene unas dimensiones no admitidas (máx. 16 384 px por lado)."));
  }
  // The sides alone let a small, well-compressed file decode into gigabytes.
  if (static_cast<std::uint64_t>(width) * height > kMaxPixels) {
    return fail(AppError::invalid(fmt::format("La imagen tiene demasiados píxeles ({} × {}; máx. 40 megapíxeles).",
                                              width, height))
                    .with_recovery("Redúcela (por ejemplo a 6000 × 6000 px o menos) y vuelve a importarla."));
  }
  return {};
}

contracts::Result<SniffedImage> sniff_image(std::string_view b) {
  // 24 bytes reach the end of the IHDR height (offsets 20 to 23), so both size reads stay inside
  // the data.
  if (b.size() >= 24 && b.substr(0, 8) == kPngSignature && b.substr(12, 4) == "IHDR") {
    SniffedImage img{ImageKind::Png, be32(b, 16), be32(b, 20)};
    if (auto st = check_dims(img.width, img.height); !st) return fail(std::move(st.error()));
    return img;
  }
  if (b.size() < 4 || byte(b, 0) != 0xFF || byte(b, 1) != 0xD8) return fail(unsupported());
  std::size_t i = 2;
  for (;;) {
    if (i + 9 >= b.size()) return fail(damaged());
    if (byte(b, i) != 0xFF) {
      i += 1;
      continue;
    }
    const std::uint8_t m = byte(b, i + 1);
    if (m == 0xFF) {
      i += 1;
      continue;
    }
    // These markers stand alone, with no length field to skip.
    if ((m >= 0xD0 && m <= 0xD9) || m == 0x01) {
      i += 2;
      continue;
    }
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      // The marker is followed by length (2 bytes), precision (1), height (2) and width (2), so
      // height comes first, at i + 5.
      SniffedImage img{ImageKind::Jpeg, be16(b, i + 7), be16(b, i + 5)};
      if (auto st = check_dims(img.width, img.height); !st) return fail(std::move(st.error()));
      return img;
    }
    const std::uint32_t len = be16(b, i + 2);
    if (len < 2) return fail(damaged());
    // The length counts its own two bytes but not the marker: a length of 16 moves i by 18.
    i += 2 + len;
  }
}

}  // namespace slides::files
