/*
 * Checks how preview frames are rendered, cached and replaced, and what comes back when the tool
 * fails. Most tests put a shell script in FFmpeg's place; it logs to the fixture's temporary
 * folder, so a test can tell a cached answer from a new render and read the exact command line.
 * The last two tests use the installed FFmpeg, decode the PNG it made and look at single pixels;
 * they are skipped where it is missing. Within a test the calls build on each other, because each
 * one finds the cache as the call before left it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <tuple>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "brand/builtin_fonts.hpp"
#include "brand/frame.hpp"
#include "brand/video.hpp"
#include "core/paths/paths.hpp"
#include "core/proc/runner.hpp"
#include "core/proc/tools.hpp"
#include "core/tests/temp_dir.hpp"
#include "media/subs/ass.hpp"

namespace frame_test {
namespace fs = std::filesystem;
using namespace brand::video;
using contracts::media::AspectPreset;

// A file that cannot be opened reads as an empty string, which runs() relies on before the first
// run.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces what the file held. The temporary stream closes at the end of its statement, so the
// text is on disk before the caller goes on to run or read it.
void spit(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Directory order is unspecified, so the names are sorted to compare with a fixed list. A missing
// folder throws.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class Frames : public ::testing::Test {
 protected:
  test_support::TempDir dir_{"lumivale-frame"};
  fs::path data() const { return dir_ / "datos"; }
  fs::path cache() const { return data() / "cache" / "marca"; }
  // A stand-in FFmpeg: the shell body runs in the work folder; each run adds a line to "runs"
  // and its arguments to "args".
  fs::path fake(const std::string& body) {
    const fs::path p = dir_ / "ffmpeg";
    // "runs" is appended to and "args" is overwritten, so "args" holds the arguments of the latest
    // run alone, one per line. The test's own body comes last and decides the exit code.
    spit(p, "#!/bin/sh\necho run >> '" + (dir_ / "runs").string() + "'\nprintf '%s\\n' \"$@\" > '" +
                (dir_ / "args").string() + "'\n" + body + "\n");
    ::chmod(p.c_str(), 0755);
    return p;
  }
  // The relative name works because the script runs in the work folder. These seven bytes are no
  // image, so the sizes the tests expect must come from the aspect and not from the file.
  static constexpr const char* kWrites = "printf 'PNGDATA' > salida.png";
  // Takes a Result and not a path, so a test can also pass in a failed search for FFmpeg.
  FrameSetup setup(contracts::Result<fs::path> ffmpeg) { return FrameSetup{data(), std::move(ffmpeg), kFrameTimeout}; }
  std::size_t runs() {
    const std::string text = slurp(dir_ / "runs");
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  // rfind with position 0 matches at the start of the name only, which makes it a prefix test. The
  // exists check comes first because names_in throws on a missing folder.
  bool work_left() {
    if (!fs::exists(cache())) return false;
    for (const auto& n : names_in(cache()))
      if (n.rfind(".trabajo-", 0) == 0) return true;
    return false;
  }
};

TEST_F(Frames, CachesByInputAndKeepsOneFramePerAspect) {
  const auto ff = setup(fake(kWrites));
  auto first = render_frame(ff, AspectPreset::Horizontal16x9, "doc A");
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->width, 960u);
  EXPECT_EQ(first->height, 540u);
  EXPECT_EQ(slurp(first->path), "PNGDATA");
  const std::string name = fs::path(first->path).filename().string();
  // The name is the 19 fixed characters plus a 64-character hash, 83 in all.
  EXPECT_EQ(name.size(), std::string("fotograma-16x9-.png").size() + 64);
  // The gradient is drawn at full size and the scale comes after the subtitles, so texts are laid
  // out at 1920x1080 and then halved. The end point 1919,1079 is the last pixel, counting from 0.
  EXPECT_EQ(slurp(dir_ / "args"),
            "-hide_banner\n-nostdin\n-loglevel\nerror\n-y\n-f\nlavfi\n-i\n"
            "gradients=s=1920x1080:c0=0x9AA3AD:c1=0x3F464F:x0=0:y0=0:x1=1919:y1=1079:d=1:r=1\n"
            "-vf\nsubtitles=textos.ass,scale=960:540\n-frames:v\n1\n-update\n1\nsalida.png\n");

  auto again = render_frame(ff, AspectPreset::Horizontal16x9, "doc A");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->path, first->path);
  // Still one run: the second call was answered from the cache.
  EXPECT_EQ(runs(), 1u);

  // An empty file under the expected name is rendered again.
  spit(first->path, "");
  ASSERT_TRUE(render_frame(ff, AspectPreset::Horizontal16x9, "doc A"));
  EXPECT_EQ(runs(), 2u);
  EXPECT_EQ(slurp(first->path), "PNGDATA");

  auto vertical = render_frame(ff, AspectPreset::Vertical9x16, "doc A");
  ASSERT_TRUE(vertical);
  EXPECT_EQ(vertical->width, 540u);
  EXPECT_EQ(vertical->height, 960u);
  // Two near misses for the clean-up that follows a new 16x9 frame. "fotograma-16x9.png" has no
  // dash after the aspect and must stay; "fotograma-16x9-old.txt" has it and must go, whatever its
  // extension.
  spit(cache() / "fotograma-16x9.png", "x");
  spit(cache() / "fotograma-16x9-old.txt", "x");
  auto changed = render_frame(ff, AspectPreset::Horizontal16x9, "doc B");
  ASSERT_TRUE(changed);
  EXPECT_NE(changed->path, first->path);
  // The old 16x9 frame is gone and the vertical one is untouched. In the sorted list the hashed
  // name comes before "fotograma-16x9.png" because '-' sorts before '.'.
  EXPECT_EQ(names_in(cache()),
            (std::vector<std::string>{fs::path(changed->path).filename().string(), "fotograma-16x9.png",
                                      fs::path(vertical->path).filename().string()}));

  // The short side is 540 in both cases; for 4:5 the height is 540 × 5 / 4 = 675.
  for (auto [aspect, w, h] : {std::tuple{AspectPreset::Square1x1, 540u, 540u},
                              std::tuple{AspectPreset::Portrait4x5, 540u, 675u}}) {
    auto f = render_frame(ff, aspect, "doc A");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->width, w);
    EXPECT_EQ(f->height, h);
  }
}

TEST_F(Frames, StagedFontsGoInTheFilterAndTheName) {
  const auto ff = setup(fake(kWrites));
  auto plain = render_frame(ff, AspectPreset::Vertical9x16, "doc");
  ASSERT_TRUE(plain);
  EXPECT_NE(slurp(dir_ / "args").find("\nsubtitles=textos.ass,scale=540:960\n"), std::string::npos);

  // A file that is no font must not change the name, so the cached frame is returned.
  spit(brand::builtin_fonts_dir(data()) / "Notas.txt", "no font");
  auto still = render_frame(ff, AspectPreset::Vertical9x16, "doc");
  ASSERT_TRUE(still);
  EXPECT_EQ(still->path, plain->path);

  // The extension is matched without regard to case. The font changes both the filter and the
  // hashed name.
  spit(brand::builtin_fonts_dir(data()) / "Marca.OTF", "font bytes");
  auto with_font = render_frame(ff, AspectPreset::Vertical9x16, "doc");
  ASSERT_TRUE(with_font);
  EXPECT_NE(with_font->path, plain->path);
  EXPECT_NE(slurp(dir_ / "args").find("\nsubtitles=textos.ass:fontsdir=fuentes,scale=540:960\n"), std::string::npos);
  // Three requests, two runs: the one with the text file came from the cache.
  EXPECT_EQ(runs(), 2u);
}

TEST_F(Frames, FailuresLeaveNoFrameAndNoWorkFolder) {
  struct Case {
    const char* name;
    const char* body;
    contracts::ErrorCode code;
    const char* message;
    const char* detail;  // null: not compared
  };
  // The exit code alone does not settle the error: "No space left on device" in the error output
  // turns it into DiskFull, and an exit of 0 without a picture is NotFound. A null message is not
  // compared either.
  const Case cases[] = {
      {"failing", "echo 'Error: boom' >&2\nexit 3", contracts::ErrorCode::ExternalTool, "FFmpeg ha terminado con error.",
       "código Some(3): Error: boom"},
      {"full disk", "echo 'No space left on device' >&2\nexit 1", contracts::ErrorCode::DiskFull,
       "FFmpeg ha terminado con error.", nullptr},
      {"silent", "exit 0", contracts::ErrorCode::NotFound, nullptr, nullptr},
      {"slow", "sleep 5", contracts::ErrorCode::ExternalTool, "FFmpeg ha terminado con error.", "tiempo agotado"},
  };
  for (const auto& c : cases) {
    auto ff = setup(fake(c.body));
    // Far shorter than the five seconds of the "slow" script, so that case ends by timeout.
    ff.timeout = std::chrono::milliseconds(300);
    auto r = render_frame(ff, AspectPreset::Horizontal16x9, std::string("doc ") + c.name);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().code, c.code) << c.name << " " << r.error().display();
    if (c.message) {
      EXPECT_EQ(r.error().message, c.message) << c.name;
    }
    if (c.detail) {
      EXPECT_EQ(r.error().detail.value_or(""), c.detail) << c.name;
    }
    EXPECT_FALSE(work_left()) << c.name;
    // names_in would throw on a missing folder, so the cache folder itself must outlive the
    // failure, empty.
    EXPECT_TRUE(names_in(cache()).empty()) << c.name;
  }
}

// The same document is already cached when FFmpeg goes missing, so the error shows that the tool
// is checked before the cache.
TEST_F(Frames, MissingFfmpegIsRefusedEvenWithACachedFrame) {
  auto cached = render_frame(setup(fake(kWrites)), AspectPreset::Horizontal16x9, "doc");
  ASSERT_TRUE(cached);
  auto missing = setup(contracts::fail(contracts::AppError::make(contracts::ErrorCode::ExternalTool,
                                                                 "No se ha encontrado FFmpeg en este equipo.")));
  auto r = render_frame(missing, AspectPreset::Horizontal16x9, "doc");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, contracts::ErrorCode::ExternalTool);
  EXPECT_EQ(r.error().message, kNoFfmpeg);
  // The message of the failed search moves to the detail, and the frame's own message takes its
  // place.
  EXPECT_EQ(r.error().detail.value_or(""), "No se ha encontrado FFmpeg en este equipo.");
  EXPECT_EQ(r.error().recovery.value_or(""), kNoFfmpegRecovery);
  EXPECT_FALSE(r.error().retryable);
}

// The frame as RGB bytes, read back by FFmpeg.
std::string rgb_of(const fs::path& ffmpeg, const fs::path& png) {
  // Raw rgb24 has no header and three bytes per pixel, so pixel x,y starts at (y × width + x) × 3.
  auto out = core::proc::run(ffmpeg, {"-hide_banner", "-loglevel", "error", "-i", png.string(), "-f", "rawvideo",
                                      "-pix_fmt", "rgb24", "-"},
                             {});
  // Callers see a failed read as an empty string and catch it by its size.
  if (!out || !out->success) return {};
  return out->stdout;
}

TEST_F(Frames, RealFfmpegBurnsTheSampleOnTheGradient) {
  auto ffmpeg = core::proc::ffmpeg();
  if (!ffmpeg) GTEST_SKIP() << "FFmpeg not installed";
  ASSERT_TRUE(brand::prepare_builtin_fonts(core::paths::AppPaths(data())));
  for (AspectPreset aspect : {AspectPreset::Horizontal16x9, AspectPreset::Vertical9x16}) {
    const std::string doc = sample_ass(aspect, contracts::VisualIdentity{}, "Dra. Ana Ruiz", "Cardiología");
    auto f = render_frame(FrameSetup{data(), *ffmpeg, kFrameTimeout}, aspect, doc);
    ASSERT_TRUE(f) << f.error().display() << " " << f.error().detail.value_or("");
    const std::string png = slurp(f->path);
    ASSERT_GT(png.size(), 24u);
    // A PNG stores its width at byte 16 and its height at byte 20, high byte first: 00 00 03 C0 is
    // 3 × 256 + 192 = 960. The cast to an unsigned byte stops values above 7F from being
    // sign-extended.
    const auto be32 = [&](std::size_t at) {
      return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
             (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint32_t(std::uint8_t(png[at + 3]));
    };
    EXPECT_EQ(be32(16), f->width);
    EXPECT_EQ(be32(20), f->height);
    const std::string rgb = rgb_of(*ffmpeg, f->path);
    ASSERT_EQ(rgb.size(), std::size_t(f->width) * f->height * 3);
    // Four steps of play per channel leave room for rounding in the scaling and colour conversion.
    const auto near = [&](std::size_t pixel, int r, int g, int b) {
      const auto at = [&](int k) { return int(std::uint8_t(rgb[pixel * 3 + std::size_t(k)])); };
      return std::abs(at(0) - r) <= 4 && std::abs(at(1) - g) <= 4 && std::abs(at(2) - b) <= 4;
    };
    EXPECT_TRUE(near(0, 0x9A, 0xA3, 0xAD)) << "top left";
    EXPECT_TRUE(near(std::size_t(f->width) * f->height - 1, 0x3F, 0x46, 0x4F)) << "bottom right";
    // The gradient is no brighter than #9AA3AD: near-white pixels are the burned texts.
    std::size_t bright = 0;
    // 0xE6 is 230, well above the gradient's highest channel, 0xAD or 173.
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
      if (std::uint8_t(rgb[i]) > 0xE6 && std::uint8_t(rgb[i + 1]) > 0xE6 && std::uint8_t(rgb[i + 2]) > 0xE6) ++bright;
    EXPECT_GT(bright, 500u);
  }
  EXPECT_EQ(names_in(cache()).size(), 2u);
}

TEST_F(Frames, TheLogoStandsBesideTheLowerThird) {
  auto ffmpeg = core::proc::ffmpeg();
  if (!ffmpeg) GTEST_SKIP() << "FFmpeg not installed";
  ASSERT_TRUE(brand::prepare_builtin_fonts(core::paths::AppPaths(data())));
  const AspectPreset aspect = AspectPreset::Horizontal16x9;
  const std::string doc = sample_ass(aspect, contracts::VisualIdentity{}, "Dra. Ana Ruiz", "Cardiología", true);
  FrameSetup with_logo{data(), *ffmpeg, kFrameTimeout};
  // A plain green square: its colour is 0, 192, 0, which meets the limits in green_at with room to
  // spare.
  with_logo.logo = FrameLogo{{}, R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 8 8"><rect width="8" height="8" fill="#00C000"/></svg>)"};
  auto f = render_frame(with_logo, aspect, doc);
  ASSERT_TRUE(f) << f.error().display() << " " << f.error().detail.value_or("");

  // The box's centre, at half the frame size: green with the logo, the grey gradient without.
  const auto size = contracts::media::frame_size(aspect);
  const auto box = media::subs::lower_third_logo_box(size.width, size.height, nullptr, aspect);
  // The box is in full-frame pixels and the picture is half that size. With x 100 and w 60 the
  // centre is 130, read at 65.
  const std::size_t x = std::size_t(box.x + box.w / 2) / 2, y = std::size_t(box.y + box.h / 2) / 2;
  const auto green_at = [&](const std::string& path) {
    const std::string rgb = rgb_of(*ffmpeg, path);
    const std::size_t at = (y * f->width + x) * 3;
    // Keeps the three reads below inside the buffer, also when rgb_of returned nothing.
    if (rgb.size() < at + 3) return false;
    return std::uint8_t(rgb[at]) < 40 && std::uint8_t(rgb[at + 1]) > 150 && std::uint8_t(rgb[at + 2]) < 40;
  };
  EXPECT_TRUE(green_at(f->path));
  // A new frame of the aspect replaces the one before: the logo is part of what its name hashes.
  auto plain = render_frame(FrameSetup{data(), *ffmpeg, kFrameTimeout}, aspect, doc);
  ASSERT_TRUE(plain);
  EXPECT_NE(f->path, plain->path);
  EXPECT_FALSE(green_at(plain->path));
}

}  // namespace frame_test
