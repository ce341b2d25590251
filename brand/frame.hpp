// One exact frame of the brand video sample: the sample's ASS document burned by FFmpeg onto a
// neutral gradient with the brand's fonts, kept as a PNG at half the frame size in "cache/marca"
// under a name that hashes everything the picture depends on.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "contracts/brand_records.hpp"
#include "contracts/edl_records.hpp"
#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"
#include "core/context/context.hpp"

namespace brand::video {

inline constexpr std::string_view kNoFfmpeg = "No se puede generar el fotograma real: FFmpeg no está disponible.";
inline constexpr std::string_view kNoFfmpegRecovery =
    "La vista previa aproximada sigue funcionando. Instala FFmpeg para ver el resultado exacto.";
inline constexpr std::chrono::milliseconds kFrameTimeout{60'000};

// Arguments of "brand.video_frame": the kit as edited (read by the kit reader) and the aspect.
struct FrameArgs {
  nlohmann::json kit;
  contracts::media::AspectPreset aspect = contracts::media::AspectPreset::Horizontal16x9;
};
LUMI_JSON_RECORD(FrameArgs, kit, aspect)

struct ExactFrame {
  std::string path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  contracts::media::AspectPreset aspect = contracts::media::AspectPreset::Horizontal16x9;
};
LUMI_JSON_RECORD(ExactFrame, path, width, height, aspect)

// Where a frame is made and with which FFmpeg (the lookup's answer, kept as found).
// The logo drawn beside the lower third: a picture file (PNG, JPEG, WebP or SVG), or an SVG text
// (a generated monogram).
struct FrameLogo {
  std::filesystem::path file;
  std::string svg;
  float safe_margin_pct = 6.0f;  // the identity's, which places the logo's box
};
struct FrameSetup {
  std::filesystem::path data_dir;  // holds "cache/marca" and the brand fonts folder "marca/fuentes"
  contracts::Result<std::filesystem::path> ffmpeg;
  std::chrono::milliseconds timeout = kFrameTimeout;
  std::optional<FrameLogo> logo;  // with the document's lower third made room for it
};

// The frame for the document; a cached frame of the same input is answered without a run, and a
// new frame removes the older ones of its aspect. Renders of one aspect are serialised.
contracts::Result<ExactFrame> render_frame(const FrameSetup& setup, contracts::media::AspectPreset aspect,
                                           const std::string& document);

// The sample document of the identity and texts through render_frame, with the FFmpeg found on
// this computer and the context's data folder; with a logo and the identity's lower third showing
// it, the logo beside the lower third as a render draws it.
contracts::Result<ExactFrame> exact_frame(core::context::AppContext& ctx, const contracts::VisualIdentity& visual,
                                          contracts::media::AspectPreset aspect, std::string_view public_name,
                                          std::string_view tagline, std::optional<FrameLogo> logo = std::nullopt);

}  // namespace brand::video
