/*
 * Renders one still PNG of a brand sample and caches it by content. exact_frame picks the logo and
 * builds the ASS document; render_frame hashes every input, answers from the cache or calls
 * render_in, which stages document, fonts and logo in a scratch folder and runs FFmpeg there. The
 * picture reaches the cache only through a final atomic write, and then older frames of the same
 * aspect are deleted. A lock per aspect covers lookup, render and clean-up together.
 */
#include "brand/frame.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "brand/builtin_fonts.hpp"
#include "brand/store.hpp"
#include "brand/video.hpp"
#include "contracts/ai.hpp"
#include "contracts/ids.hpp"
#include "core/proc/files.hpp"
#include "core/proc/runner.hpp"
#include "core/proc/text.hpp"
#include "core/proc/tools.hpp"
#include "media/export/gate.hpp"
#include "media/render/expr.hpp"
#include "media/render/images.hpp"
#include "media/render/render.hpp"
#include "media/subs/ass.hpp"

namespace brand::video {
namespace fs = std::filesystem;
using contracts::AppError;
using contracts::ErrorCode;
using contracts::fail;
using contracts::media::AspectPreset;

namespace {

// Everything of the command line that is not in the document; a change here must change it.
constexpr std::string_view kRecipe = "gradients 9AA3AD-3F464F corner-to-corner-1, subtitles, scale/2, png 1";
// Both names are relative because FFmpeg runs with the scratch folder as its working directory.
constexpr std::string_view kAss = "textos.ass";
constexpr std::string_view kOut = "salida.png";

// The locks are static, so they serialise threads of this process only. The modulo keeps the index
// in range: a fifth aspect value would share the first one's lock, which costs waiting but not
// correctness.
std::mutex& aspect_lock(AspectPreset aspect) {
  static std::array<std::mutex, 4> locks;
  return locks[static_cast<std::size_t>(aspect) % locks.size()];
}

// Case is ignored: "Plex.TTF" is accepted, while ".ttf" is refused because its only dot comes
// first.
bool is_font_name(std::string name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext == "ttf" || ext == "otf";
}

// The fonts staging would copy, by sorted name, with size and modification time; a folder that
// cannot be read adds nothing, as staging copies nothing from it.
std::string fonts_fingerprint(const fs::path& dir) {
  std::vector<std::string> rows;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return {};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!is_font_name(name)) continue;
    // A file whose size or time cannot be read is left out of the fingerprint instead of failing
    // the frame.
    std::error_code m;
    const auto size = fs::file_size(it->path(), m);
    if (m) continue;
    const auto time = fs::last_write_time(it->path(), m);
    if (m) continue;
    rows.push_back(fmt::format("{}\t{}\t{}\n", name, size, time.time_since_epoch().count()));
  }
  // Directory order is unspecified; unsorted rows could give the same fonts a different hash and
  // miss the cache.
  std::sort(rows.begin(), rows.end());
  std::string out;
  for (const auto& r : rows) out += r;
  return out;
}

contracts::Status write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return fail(AppError::from_errno(errno, path.string()));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing first makes a buffered write error, such as a full disk, show up in the check below.
  out.flush();
  if (!out) return fail(AppError::from_errno(errno ? errno : EIO, path.string()));
  return {};
}

std::vector<std::string> ffmpeg_args(std::uint32_t w, std::uint32_t h, bool fonts,
                                     const std::optional<media::subs::PixelBox>& logo) {
  // The end point sits on the last pixel: at the frame's own size FFmpeg's gradient picks its
  // direction anew on every run.
  std::vector<std::string> args{
      "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
      fmt::format("gradients=s={}x{}:c0=0x9AA3AD:c1=0x3F464F:x0=0:y0=0:x1={}:y1={}:d=1:r=1", w, h, w - 1, h - 1)};
  // Scaling comes after the subtitles, so text is laid out at full size and then halved: 1920x1080
  // comes out as 960x540.
  const std::string texts = fmt::format("{},scale={}:{}", media::render::subtitles_filter(kAss, fonts), w / 2, h / 2);
  // With a box at x=100 and 200 wide, a logo 120 wide lands at 100 + (200 - 120) / 2 = 140.
  if (logo) {
    // The logo centred in its box beside the lower third, under the texts, as a render lays it.
    args.insert(args.end(), {"-i", std::string(media::render::kLogoFile), "-filter_complex",
                             fmt::format("[0:v][1:v]overlay=x={}+({}-overlay_w)/2:y={}+({}-overlay_h)/2,{}", logo->x,
                                         logo->w, logo->y, logo->h, texts)});
  } else {
    args.insert(args.end(), {"-vf", texts});
  }
  // One frame goes to a fixed file name; "-update 1" tells the image writer not to expect a
  // numbered pattern.
  args.insert(args.end(), {"-frames:v", "1", "-update", "1", std::string(kOut)});
  return args;
}

// Expects `work` to exist already and leaves its removal to the caller. `target` is touched only
// by the last step, so an earlier failure leaves the cache as it was.
contracts::Status render_in(const FrameSetup& setup, AspectPreset aspect, const fs::path& work, const fs::path& target,
                            std::uint32_t w, std::uint32_t h, const std::string& document) {
  if (auto s = write_file(work / kAss, document); !s) return s;
  const bool fonts = media::render::stage_brand_fonts(builtin_fonts_dir(setup.data_dir), work);
  std::optional<media::subs::PixelBox> box;
  if (setup.logo) {
    fs::path source = setup.logo->file;
    // An empty file path means the logo is SVG text, which must become a file before it can be
    // staged.
    if (source.empty()) {
      source = work / "monograma.svg";
      if (auto s = write_file(source, setup.logo->svg); !s) return s;
    }
    // Only the safe margin is filled in; the other fields of this identity keep their defaults.
    contracts::VisualIdentity margins;
    margins.safe_margin_pct = setup.logo->safe_margin_pct;
    box = media::subs::lower_third_logo_box(w, h, &margins, aspect);
    if (auto s = media::render::stage_image(*setup.ffmpeg, source, work, media::render::kLogoFile, box->w, box->h); !s)
      return s;
  }
  core::proc::RunOptions options;
  options.cwd = work;
  options.timeout = setup.timeout;
  auto run = core::proc::run(*setup.ffmpeg, ffmpeg_args(w, h, fonts, box), std::move(options));
  if (!run) {
    // A timeout is reported as an external tool failure with its own detail; other errors of the
    // run pass through unchanged.
    if (run.error().code == ErrorCode::Timeout)
      return fail(AppError::make(ErrorCode::ExternalTool, "FFmpeg ha terminado con error.").with_detail("tiempo agotado"));
    return fail(std::move(run.error()));
  }
  if (!run->success) return fail(core::proc::tool_failed("FFmpeg", *run));
  auto png = read_file_bytes(work / kOut);
  if (!png) return fail(std::move(png.error()));
  // The atomic write matters because render_frame takes a non-empty file at `target` for a
  // finished frame.
  return core::proc::write_atomic(target, *png);
}

}  // namespace

contracts::Result<ExactFrame> render_frame(const FrameSetup& setup, AspectPreset aspect, const std::string& document) {
  if (!setup.ffmpeg) {
    return fail(AppError::make(ErrorCode::ExternalTool, std::string(kNoFfmpeg))
                    .with_detail(setup.ffmpeg.error().message)
                    .with_recovery(std::string(kNoFfmpegRecovery)));
  }
  const auto size = contracts::media::frame_size(aspect);
  const std::uint32_t w = size.width, h = size.height;
  const std::string label(media::export_::aspect_label(aspect));
  const fs::path folder = setup.data_dir / "cache" / "marca";

  // Taken before the cache lookup: a second caller with the same input waits here and then finds
  // the first one's file. It also keeps the clean-up below from running during another render of
  // this aspect in this process.
  std::lock_guard hold(aspect_lock(aspect));
  // Hashing the logo's bytes, not its path, means a picture replaced under the same name gives a
  // new frame.
  std::string logo_print;
  if (setup.logo) {
    if (!setup.logo->file.empty()) {
      auto bytes = read_file_bytes(setup.logo->file);
      if (!bytes) return fail(std::move(bytes.error()));
      logo_print = "logo " + contracts::ai::sha256_hex(*bytes);
    } else {
      logo_print = "monogram " + contracts::ai::sha256_hex(setup.logo->svg);
    }
  }
  const std::string hash = contracts::ai::sha256_hex(fmt::format("{}\n{}\n{}{}", document, kRecipe,
                                                                 fonts_fingerprint(builtin_fonts_dir(setup.data_dir)),
                                                                 logo_print));
  if (auto made = core::proc::create_own_folders(folder); !made) return fail(std::move(made.error()));
  const fs::path target = folder / fmt::format("fotograma-{}-{}.png", label, hash);
  ExactFrame frame{core::proc::utf8_lossy(target.string()), w / 2, h / 2, aspect};

  std::error_code ec;
  // An empty file counts as a miss and is rendered again.
  if (const auto bytes = fs::file_size(target, ec); !ec && bytes > 0) return frame;

  const fs::path work = folder / (".trabajo-" + contracts::ids::new_id());
  // create_directory returns false without an error when the folder already exists, hence the
  // file_exists fallback.
  if (!fs::create_directory(work, ec)) {
    return fail(AppError::from_io(ec ? ec : std::make_error_code(std::errc::file_exists), work.string()));
  }
  const auto rendered = render_in(setup, aspect, work, target, w, h, document);
  // Removed before the result is looked at, so a failed render leaves no scratch folder either.
  fs::remove_all(work, ec);
  if (!rendered) return fail(std::move(rendered.error()));

  const std::string prefix = "fotograma-" + label + "-";
  fs::directory_iterator it(folder, ec);
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const std::string name = core::proc::utf8_lossy(it->path().filename().string());
      // Scratch folders start with ".trabajo-", so the prefix test passes over them. Failed
      // deletions are ignored because the new frame is already in place.
      if (name.rfind(prefix, 0) != 0 || it->path() == target) continue;
      std::error_code rm;
      fs::remove(it->path(), rm);
    }
  }
  return frame;
}

contracts::Result<ExactFrame> exact_frame(core::context::AppContext& ctx, const contracts::VisualIdentity& visual,
                                          AspectPreset aspect, std::string_view public_name, std::string_view tagline,
                                          std::optional<FrameLogo> logo) {
  FrameSetup setup{ctx.paths->data_dir, core::proc::ffmpeg()};
  // Without FFmpeg the document would be wasted work; render_frame returns its error before
  // reading the empty one.
  if (!setup.ffmpeg) return render_frame(setup, aspect, {});
  if (visual.lower_third_style.show_logo && logo) {
    logo->safe_margin_pct = visual.safe_margin_pct;
    setup.logo = std::move(logo);
  }
  // The last argument follows the logo actually kept, so the document makes room only for a logo
  // that will be drawn.
  return render_frame(setup, aspect, sample_ass(aspect, visual, public_name, tagline, setup.logo.has_value()));
}

}  // namespace brand::video
