// Recognising the imported images from their first bytes: PNG (IHDR) or JPEG (first frame header).
#pragma once

#include <cstdint>
#include <string_view>

#include "contracts/error.hpp"

namespace slides::files {

enum class ImageKind : std::uint8_t { Png, Jpeg };

struct SniffedImage {
  ImageKind kind = ImageKind::Png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const SniffedImage&, const SniffedImage&) = default;
};

// At most 40 million pixels decoded (a 36-megapixel camera photo fits; a 16384 × 16384 file, a
// gigabyte in memory, does not).
inline constexpr std::uint64_t kMaxPixels = 40'000'000;

// The kind and pixel size, or INVALID_INPUT: not PNG or JPEG, a JPEG without a readable frame
// header, a side outside 1..16384 or more than kMaxPixels pixels.
contracts::Result<SniffedImage> sniff_image(std::string_view bytes);
contracts::Status check_dims(std::uint32_t width, std::uint32_t height);

}  // namespace slides::files
