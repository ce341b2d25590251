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

// The kind and pixel size, or INVALID_INPUT: not PNG or JPEG, a JPEG without a readable frame
// header, or a side outside 1..16384.
contracts::Result<SniffedImage> sniff_image(std::string_view bytes);
contracts::Status check_dims(std::uint32_t width, std::uint32_t height);

}  // namespace slides::files
