// The privacy rescan of an exported video against its own tools, measured in the same run: the
// whole rescan of a 30-second 1280x720 clip sampled once a second (30 frames: the row, FFmpeg's
// extraction into a temporary folder, the frames that differ from the one before them read in
// both OCR modes, one Tesseract run per mode and batch, the hits, aggregation and the stored
// findings) against the same FFmpeg extraction plus the same Tesseract runs started by hand over
// lists of the same frames. Target: within 1.15x. With a length in seconds as its argument
// (`bench_ocr_export 600`) it also times one rescan of a clip of that length whose every frame
// differs (a running clock), and the single sparse-mode run per frame the rescan used to make.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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

std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The frames that differ from the one before them, each list of up to a batch handed to
// Tesseract once per mode, as the OCR engine does; answers the frames read.
std::size_t read_frames(const fs::path& tesseract, const fs::path& folder, const std::string& lang) {
  std::vector<fs::path> frames;
  for (const auto& entry : fs::directory_iterator(folder)) frames.push_back(fs::absolute(entry.path()));
  std::sort(frames.begin(), frames.end());
  std::vector<fs::path> changed;
  std::string previous;
  for (const auto& frame : frames) {
    std::string bytes = file_bytes(frame);
    if (changed.empty() || bytes != previous) changed.push_back(frame);
    previous = std::move(bytes);
  }
  std::size_t read = 0;
  for (std::size_t begin = 0; begin < changed.size(); begin += privacy::ocr::kBatchSize) {
    const std::size_t end = std::min(changed.size(), begin + privacy::ocr::kBatchSize);
    std::string list;
    for (std::size_t i = begin; i < end; ++i) list += changed[i].string() + "\n";
    const fs::path list_file = folder / "lista.txt";
    std::ofstream(list_file, std::ios::binary) << list;
    for (const auto psm : privacy::ocr::kPasses) {
      core::proc::RunOptions options;
      options.env = {{"OMP_THREAD_LIMIT", "1"}};
      auto out = core::proc::run(tesseract, {list_file.string(), "stdout", "-l", lang, "--psm", std::string(psm), "tsv"},
                                 std::move(options));
      if (out && out->success && psm == privacy::ocr::kPasses[0]) read += end - begin;
    }
  }
  return read;
}

// The rescan as it used to read: one sparse-mode Tesseract run per frame.
void read_frames_one_by_one(const fs::path& tesseract, const fs::path& folder, const std::string& lang) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    core::proc::RunOptions options;
    options.env = {{"OMP_THREAD_LIMIT", "1"}};
    (void)core::proc::run(tesseract, {fs::absolute(entry.path()).string(), "stdout", "-l", lang, "--psm", "11", "tsv"},
                          std::move(options));
  }
}

// A screen-like clip of `seconds` whose every sampled frame differs: the clinical banner and a clock.
bool make_long_clip(const fs::path& out, int seconds) {
  std::string filter = fmt::format(
      "drawbox=x=700:y=60:w=540:h=90:color=0x103070:t=fill,"
      "drawtext=fontfile={0}:text='NHC 000000 PACIENTE FICTICIO':fontsize=34:fontcolor=white:x=720:y=88,"
      "drawtext=fontfile={0}:text='%{{pts\\:hms}}':fontsize=36:fontcolor=black:x=60:y=640",
      kFont);
  auto run = core::proc::run(*core::proc::ffmpeg(),
                             {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                              fmt::format("color=c=0xe6e6e6:s=1280x720:d={}:r=25", seconds), "-vf", filter, "-c:v",
                              "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-y", out.string()},
                             {});
  return run && run->success;
}

}  // namespace

int main(int argc, char** argv) {
  const int long_seconds = argc > 1 ? std::atoi(argv[1]) : 0;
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
  print(fmt::format("FFmpeg extraction + the same Tesseract runs by hand ({} changed frames, both modes, {}): {:.2f} s; "
                    "ratio {:.3f}\n",
                    read, lang, base,
                    scan / base));
  const bool met = bench::report("export OCR rescan vs FFmpeg + Tesseract", scan / base, 1.15);
  if (long_seconds > 0) {
    const fs::path long_video = exports / "largo.mp4";
    if (!make_long_clip(long_video, long_seconds)) return 1;
    const nlohmann::json long_payload = {{"piece_id", "p2"}, {"file", long_video.string()}, {"every_ms", kEveryMs}};
    contracts::traits::NoProgress none;
    const auto t0 = Clock::now();
    auto result = privacy::export_scan::run_export_scan(service, **ctx, contracts::ids::new_id(), long_payload, none);
    const double now_s = seconds_since(t0);
    if (!result) {
      std::fprintf(stderr, "el análisis largo falló: %s\n", result.error().log_text().c_str());
      return 1;
    }
    const fs::path folder = dir / "antes";
    fs::create_directories(folder);
    const auto t1 = Clock::now();
    if (!extract(long_video, folder)) return 1;
    read_frames_one_by_one(*tesseract, folder, lang);
    const double before_s = seconds_since(t1);
    print(fmt::format("{}-second rescan ({} frames, every one different, {} findings): {:.1f} s; one sparse-mode "
                      "run per frame as before: {:.1f} s; ratio {:.2f} (limit 1.5)\n",
                      long_seconds, result->frames_analyzed, result->findings, now_s, before_s, now_s / before_s));
  }
  ctx->reset();
  std::error_code ec;
  fs::remove_all(dir, ec);
  return met ? 0 : 1;
}
