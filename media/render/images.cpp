/*
 * Converts logos and overlay images into PNG files of a work folder, sized for the boxes they will
 * be drawn in. Staging first collects the pictures the edit list needs, resolves each asset
 * through the brand store and runs FFmpeg once per picture. The file name and box are handed back
 * so that the graph can centre the result. A logo that is absent or cannot be drawn is logged and
 * skipped, while a failing image item ends the staging with an error.
 */
#include "media/render/images.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "brand/store.hpp"
#include "core/context/context.hpp"
#include "core/proc/runner.hpp"
#include "core/proc/tools.hpp"
#include "media/subs/ass.hpp"

namespace media::render {

namespace fs = std::filesystem;
using contracts::AppError;
using contracts::fail;

namespace {

// Limit for one FFmpeg run, so it applies per picture and not to the whole staging.
constexpr std::chrono::milliseconds kStageTimeout{60'000};

bool is_svg(const brand::BrandLogo& logo, const fs::path& path) {
  // The stored format decides first; the extension, lower-cased, is the fallback. The unsigned
  // char parameter keeps tolower defined for bytes above 127.
  if (logo.format == "SVG") return true;
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".svg";
}

// The stored picture of an asset: its file when it is a regular file now.
contracts::Result<std::optional<std::pair<fs::path, bool>>> picture_of(core::context::AppContext& ctx,
                                                                       std::string_view asset_id) {
  auto logo = brand::logo_by_asset(ctx, asset_id);
  if (!logo) return fail(std::move(logo.error()));
  // An unknown asset and one whose file is absent both give an empty optional, which callers can
  // tell apart from a failed lookup.
  if (!*logo || !(*logo)->present) return std::optional<std::pair<fs::path, bool>>();
  const fs::path path((*logo)->path);
  return std::optional<std::pair<fs::path, bool>>(std::make_pair(path, is_svg(**logo, path)));
}

contracts::Status draw(const fs::path& ffmpeg, const fs::path& source, bool svg, const fs::path& work,
                       std::string_view name, std::uint32_t w, std::uint32_t h) {
  std::vector<std::string> args{"-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
  if (svg) {
    // The SVG reader draws at the asked size, keeping the proportions.
    for (const auto& a : {std::string("-width"), std::to_string(w), std::string("-height"), std::to_string(h)})
      args.push_back(a);
  }
  // Options placed before -i apply to that input, which is why the SVG size has to be added above.
  args.push_back("-i");
  args.push_back(source.string());
  args.push_back("-vf");
  // The result fits the box but may be smaller on one side: a 400 × 200 picture in a 100 × 100 box
  // becomes 100 × 50. The rgba format keeps transparency.
  args.push_back(fmt::format("scale={}:{}:force_original_aspect_ratio=decrease:flags=lanczos,format=rgba", w, h));
  args.push_back("-frames:v");
  args.push_back("1");
  // Makes FFmpeg write one image under the exact name instead of expecting a numbered pattern.
  args.push_back("-update");
  args.push_back("1");
  args.push_back(std::string(name));
  core::proc::RunOptions options;
  // The output name is relative and lands in the work folder; a relative source path would be
  // resolved from there too.
  options.cwd = work;
  options.timeout = kStageTimeout;
  auto run = core::proc::run(ffmpeg, std::move(args), std::move(options));
  if (!run) return fail(std::move(run.error()));
  if (!run->success) return fail(core::proc::tool_failed("FFmpeg", *run));
  std::error_code ec;
  // A successful exit is not taken as proof of an output, so the file itself is checked.
  if (!fs::is_regular_file(work / std::string(name), ec)) return fail(AppError::internal("imagen no generada"));
  return {};
}

}  // namespace

const StagedImage* RenderImages::item(std::string_view id) const {
  for (const auto& [item_id, staged] : items) {
    if (item_id == id) return &staged;
  }
  return nullptr;
}

ImageBox image_box(const contracts::media::NormRect& placement, std::uint32_t width, std::uint32_t height) {
  const auto px = [](double v, std::uint32_t side) {
    // NaN and infinity become 0, since converting them to an integer would be undefined.
    if (!std::isfinite(v)) return 0.0;
    return std::clamp(std::round(v * side), 0.0, static_cast<double>(side));
  };
  ImageBox box;
  box.x = static_cast<std::int64_t>(px(placement.x, width));
  box.y = static_cast<std::int64_t>(px(placement.y, height));
  const double w = px(placement.w, width), h = px(placement.h, height);
  // The width is cut to what remains right of x: on 1920, x = 0.9 and w = 0.2 give 1728 and 384,
  // reduced to 192. The minimum of 2 is applied last, so a box at the very edge may stick out.
  box.w = static_cast<std::uint32_t>(std::max(2.0, std::min(w, static_cast<double>(width) - box.x)));
  box.h = static_cast<std::uint32_t>(std::max(2.0, std::min(h, static_cast<double>(height) - box.y)));
  return box;
}

contracts::Status stage_image(const fs::path& ffmpeg, const fs::path& source, const fs::path& work,
                              std::string_view name, std::uint32_t w, std::uint32_t h) {
  std::string ext = source.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return draw(ffmpeg, source, ext == ".svg", work, name, w, h);
}

contracts::Result<RenderImages> stage_images(core::context::AppContext& ctx,
                                             const contracts::media::EditDecisionList& list, std::uint32_t width,
                                             std::uint32_t height, const contracts::VisualIdentity* identity,
                                             const fs::path& work) {
  RenderImages out;
  // These point into the list, which must stay alive and unchanged while they are used.
  std::vector<std::pair<const contracts::media::EdlItem*, const contracts::media::Image*>> wanted;
  for (const auto& track : list.tracks) {
    if (track.hidden || track.kind != contracts::media::EdlTrackKind::Overlays) continue;
    for (const auto& item : track.items) {
      const auto* image = std::get_if<contracts::media::Image>(&item.kind);
      if (item.enabled && image && image->opacity > 0.0f) wanted.emplace_back(&item, image);
    }
  }
  const bool logo = subs::shows_lower_third_logo(list, identity);
  // Returning before the tool lookup lets a render without pictures pass this stage even if FFmpeg
  // is not found.
  if (wanted.empty() && !logo) return out;
  auto ffmpeg = core::proc::ffmpeg();
  if (!ffmpeg) return fail(std::move(ffmpeg.error()));

  if (logo) {
    const auto box = subs::lower_third_logo_box(width, height, identity, list.aspect);
    // The dereference relies on shows_lower_third_logo having required both an identity and a logo
    // asset.
    auto picture = picture_of(ctx, *identity->logo_asset_id);
    // A failed store lookup still ends the staging; the two softer cases below leave out.logo
    // empty.
    if (!picture) return fail(std::move(picture.error()));
    if (!*picture) {
      spdlog::warn("render: el logotipo {} no está disponible; el rótulo se dibuja sin él", *identity->logo_asset_id);
    } else if (auto st = draw(*ffmpeg, (*picture)->first, (*picture)->second, work, kLogoFile, box.w, box.h); !st) {
      spdlog::warn("render: el logotipo no se ha podido dibujar: {}", st.error().log_text());
    } else {
      out.logo = StagedImage{std::string(kLogoFile), box.w, box.h};
    }
  }
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    const auto& [item, image] = wanted[i];
    auto picture = picture_of(ctx, image->asset_id);
    if (!picture) return fail(std::move(picture.error()));
    if (!*picture) {
      return fail(AppError::make(contracts::ErrorCode::NotFound, std::string(kMissingImage))
                      .with_detail(image->asset_id)
                      .with_recovery(std::string(kMissingImageRecovery)));
    }
    const auto box = image_box(image->placement, width, height);
    // Numbering by position gives distinct plain file names, whatever characters the item ids
    // contain.
    const std::string name = fmt::format("imagen-{}.png", i);
    if (auto st = draw(*ffmpeg, (*picture)->first, (*picture)->second, work, name, box.w, box.h); !st)
      return fail(std::move(st.error()));
    out.items.emplace_back(item->id, StagedImage{name, box.w, box.h});
  }
  return out;
}

}  // namespace media::render
