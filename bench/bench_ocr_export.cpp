// The privacy rescan of an exported video against its own tools, measured in the same run: the
// whole rescan of a 30-second 1280x720 clip sampled once a second (30 frames: the row, FFmpeg's
// extraction into a temporary folder, one Tesseract run per frame, the hits, aggregation and the
// stored findings) against the same FFmpeg extraction plus one direct Tesseract run per frame with
// the same arguments. Target: within 1.15x.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "contracts/ids.hpp"
#include "contracts/traits.hpp"
#include "core/context/context.hpp"
#include "core/proc/ffmpeg.hpp"
#include "core/proc/runner.hpp"
#include "core/proc/tools.hpp"
#include "privacy/export_scan.hpp"
#include "privacy/ocr/engine.hpp"
#include "privacy/service.hpp"
#include "bench/context.hpp"
#include "bench/timing.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int kSeconds = 30;
constexpr std::uint32_t kEveryMs = 1000;
constexpr int kRuns = 3;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

void print(const std::string& line) { std::fputs(line.c_str(), stdout); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A white clip with a line of text that moves every few seconds, and a DNI for the scanner to find.
bool make_clip(const fs::path& out) {
  std::string filter = fmt::format(
      "drawtext=fontfile={0}:text='Paciente con DNI 12345678Z':fontsize=44:fontcolor=black:x=40+20*floor(t/5):y=220,"
      "drawtext=fontfile={0}:text='Consulta de seguimiento':fontsize=36:fontcolor=black:x=40:y=420",
      kFont);
  auto run = core::proc::run(*core::proc::ffmpeg(),
                             {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                              fmt::format("color=white:s=1280x720:d={}:r=25", kSeconds), "-vf", filter, "-pix_fmt",
                              "yuv420p", "-y", out.string()},
                             {});
  if (!run || !run->success) {
    std::fprintf(stderr, "no se pudo generar el vídeo: %s\n", run ? run->stderr.c_str() : run.error().display().c_str());
    return false;
  }
  return true;
}

// The extraction the rescan runs, into `folder`.
bool extract(const fs::path& video, const fs::path& folder) {
  std::vector<std::string> ff = core::proc::file_input(video.string());
  for (const auto& a : std::vector<std::string>{"-an", "-sn", "-vf", fmt::format("fps=1000/{}", kEveryMs),
                                                "-start_number", "0", "-y",
                                                core::proc::file_output(folder / "f_%06d.png")}) {
    ff.push_back(a);
  }
  contracts::traits::NoProgress none;
  return core::proc::run_ffmpeg(std::nullopt, std::move(ff), {}, "Extrayendo fotogramas", none).has_value();
}

// One Tesseract run per frame, as the OCR engine starts it; answers the frames read.
std::size_t read_frames(const fs::path& tesseract, const fs::path& folder, const std::string& lang) {
  std::vector<fs::path> frames;
  for (const auto& entry : fs::directory_iterator(folder)) frames.push_back(fs::absolute(entry.path()));
  std::sort(frames.begin(), frames.end());
  std::size_t read = 0;
  for (const auto& frame : frames) {
    core::proc::RunOptions options;
    options.env = {{"OMP_THREAD_LIMIT", "1"}};
    auto out = core::proc::run(tesseract, {frame.string(), "stdout", "-l", lang, "--psm", "11", "tsv"},
                               std::move(options));
    read += out && out->success && !out->stdout.empty();
  }
  return read;
}

}  // namespace

int main() {
  const auto tesseract = core::proc::find_tool("tesseract");
  if (!tesseract || !core::proc::ffmpeg() || !fs::exists(kFont)) {
    print("Tesseract, FFmpeg o DejaVu Sans no encontrados: sin medida\n");
    return 1;
  }
  const fs::path dir = fs::temp_directory_path() / fmt::format("lumivale-bench-ocr-{}", ::getpid());
  fs::remove_all(dir);
  auto ctx = bench::open_context(dir);
  if (!ctx) return 1;
  const fs::path exports = dir / "datos" / "exportaciones";
  fs::create_directories(exports);
  if (!(*ctx)->authorize_root(exports)) return 1;
  const fs::path video = exports / "final.mp4";
  if (!make_clip(video)) return 1;

  privacy::service::PrivacyService service(std::make_shared<privacy::scanner::LocalScanner>(std::string(64, 'e')));
  const std::string lang = privacy::ocr::ocr_lang();
  const nlohmann::json payload = {{"piece_id", "p1"}, {"file", video.string()}, {"every_ms", kEveryMs}};

  std::vector<double> scans;
  std::vector<double> baselines;
  std::uint32_t frames = 0;
  std::size_t read = 0;
  std::int64_t findings = 0;
  for (int run = 0; run < kRuns; ++run) {
    // Alternating, so that neither side always runs on the warmer machine.
    {
      contracts::traits::NoProgress none;
      const auto t0 = Clock::now();
      auto result = privacy::export_scan::run_export_scan(service, **ctx, contracts::ids::new_id(), payload, none);
      scans.push_back(seconds_since(t0));
      if (!result) {
        std::fprintf(stderr, "el análisis falló: %s\n", result.error().log_text().c_str());
        return 1;
      }
      frames = result->frames_analyzed;
      findings = result->findings;
    }
    {
      const fs::path folder = dir / fmt::format("base-{}", run);
      fs::create_directories(folder);
      const auto t0 = Clock::now();
      if (!extract(video, folder)) {
        std::fprintf(stderr, "la extracción de referencia falló\n");
        return 1;
      }
      read = read_frames(*tesseract, folder, lang);
      baselines.push_back(seconds_since(t0));
      fs::remove_all(folder);
    }
  }

  const double scan = median(scans);
  const double base = median(baselines);
  print(fmt::format("export rescan, {} frames of 1280x720 ({} findings): {:.2f} s\n", frames, findings, scan));
  print(fmt::format("FFmpeg extraction + {} direct Tesseract runs ({}): {:.2f} s; ratio {:.3f}\n", read, lang, base,
                    scan / base));
  const bool met = bench::report("export OCR rescan vs FFmpeg + Tesseract", scan / base, 1.15);
  ctx->reset();
  std::error_code ec;
  fs::remove_all(dir, ec);
  return met ? 0 : 1;
}
