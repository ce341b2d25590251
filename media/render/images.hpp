// The pictures a render draws besides the recording: the brand logo beside the lower thirds and the
// list's IMAGE items. Each is made into a PNG of the work folder at the size it is drawn (an SVG is
// drawn at that size, never scaled up from its own), which the graph reads by its bare name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contracts/brand_records.hpp"
#include "contracts/edl_records.hpp"
#include "contracts/error.hpp"
#include "contracts/media_records.hpp"

namespace core::context {
struct AppContext;
}

namespace media::render {

inline constexpr std::string_view kLogoFile = "logotipo.png";
inline constexpr std::string_view kMissingImage = "No se encuentra una imagen de la pieza.";
inline constexpr std::string_view kMissingImageRecovery = "Vuelve a importarla o quítala del montaje.";

// A PNG of the work folder that fits inside the box it is drawn in.
struct StagedImage {
  std::string file;
  std::uint32_t box_w = 0;
  std::uint32_t box_h = 0;
  friend bool operator==(const StagedImage&, const StagedImage&) = default;
};

struct RenderImages {
  std::optional<StagedImage> logo;                             // beside the lower thirds
  std::vector<std::pair<std::string, StagedImage>> items;      // by IMAGE item id, in list order
  const StagedImage* item(std::string_view id) const;
};

// The box of an IMAGE item in pixels of a width × height frame: its placement rounded, clamped to
// the frame, at least 2 × 2.
struct ImageBox {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
};
ImageBox image_box(const contracts::media::NormRect& placement, std::uint32_t width, std::uint32_t height);

// Draws the picture at `source` (PNG, JPEG, WebP or SVG) inside w × h, keeping its proportions,
// into `name` of `work` with FFmpeg.
contracts::Status stage_image(const std::filesystem::path& ffmpeg, const std::filesystem::path& source,
                              const std::filesystem::path& work, std::string_view name, std::uint32_t w,
                              std::uint32_t h);

// The logo of the identity and the images of the list's visible, enabled IMAGE items (opacity
// above zero), staged in `work` at their sizes on a width × height canvas. A logo that cannot be
// found or drawn is left out (the video is made without it, and the log says why); an image item
// whose picture is gone stops the render with kMissingImage.
contracts::Result<RenderImages> stage_images(core::context::AppContext& ctx,
                                             const contracts::media::EditDecisionList& list, std::uint32_t width,
                                             std::uint32_t height, const contracts::VisualIdentity* identity,
                                             const std::filesystem::path& work);

}  // namespace media::render
