// The CPU a recording costs beyond FFmpeg's own work, measured in the same run: a 60-second
// recording of the synthetic 1280x720 camera and tone microphone through the engine (preflight,
// live preview, the run with its sealing, journal, meters and drift probes: this program and all
// its children) against FFmpeg alone running the same recording arguments for 60 seconds.
// Target: within 1.10x.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "capture/adapters/adapters.hpp"
#include "capture/adapters/synthetic.hpp"
#include "capture/engine/engine.hpp"
#include "capture/ffargs/ffargs.hpp"
#include "core/proc/runner.hpp"
#include "core/proc/tools.hpp"
#include "core/secrets/secrets.hpp"
#include "bench/timing.hpp"

namespace {

namespace fs = std::filesystem;
using namespace contracts::capture;

constexpr int kSeconds = 60;

double cpu_seconds(int who) {
  rusage r{};
  ::getrusage(who, &r);
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

double total_cpu() { return cpu_seconds(RUSAGE_SELF) + cpu_seconds(RUSAGE_CHILDREN); }

std::vector<TrackRequest> tracks() {
  return {{TrackKind::Camera, "synthetic:camera", VideoMode{1280, 720, 30.0f, std::nullopt}, std::nullopt, false},
          {TrackKind::Microphone, "synthetic:mic", std::nullopt, std::nullopt, false}};
}

// The program: preflight, start, 60 s, stop. Answers the CPU seconds spent, or a negative number.
double through_engine(const fs::path& dir) {
  auto ctx = core::context::AppContext::init({dir / "datos", std::make_shared<core::secrets::MemorySecretStore>(),
                                              false, false});
  if (!ctx) return -1;
  capture::engine::Engine engine(capture::adapters::platform_adapters());
  RecordingConfig config;
  config.title = "Banco";
  config.tracks = tracks();
  const double before = total_cpu();
  auto r = engine.preflight(*ctx, config);
  if (!r || !r->ready) return -1;
  if (!engine.start(r->session->id)) return -1;
  std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
  auto stopped = engine.stop(r->session->id);
  if (!stopped) return -1;
  return total_cpu() - before;
}

// FFmpeg alone with the run's own arguments, each input limited to 60 s.
double ffmpeg_alone(const fs::path& dir) {
  capture::adapters::SyntheticAdapter adapter;
  std::vector<capture::ffargs::InputPlan> plans;
  int n = 0;
  for (const auto& t : tracks()) {
    auto spec = adapter.input_for(t);
    if (!spec) return -1;
    // "-t" before "-i" ends the input after the same span.
    spec->input_args.insert(spec->input_args.end() - 2, {"-t", std::to_string(kSeconds)});
    const std::string folder = std::string(track_dir_name(t.kind));
    fs::create_directories(dir / folder);
    plans.push_back({fmt::format("pista{}", n++), *spec, folder, 30.0f, t.kind});
  }
  fs::create_directories(dir / ".tmp");
  capture::ffargs::RecordOptions options;
  options.run = 1;
  auto args = capture::ffargs::record_args(plans, options);
  core::proc::RunOptions run;
  run.cwd = dir;
  const double before = cpu_seconds(RUSAGE_CHILDREN);
  auto out = core::proc::run(*core::proc::ffmpeg(), std::move(args), std::move(run));
  if (!out) return -1;
  return cpu_seconds(RUSAGE_CHILDREN) - before;
}

}  // namespace

int main() {
  const fs::path root = fs::temp_directory_path() / fmt::format("lumivale-bench-capture-{}", ::getpid());
  fs::remove_all(root);
  const double alone = ffmpeg_alone(root / "solo");
  const double program = through_engine(root / "programa");
  fs::remove_all(root);
  if (alone <= 0 || program <= 0) {
    std::fprintf(stderr, "la medida no se pudo completar (solo %.2f s, programa %.2f s)\n", alone, program);
    return 1;
  }
  const double ratio = program / alone;
  std::printf("grabación de %d s, cámara 1280x720 y micrófono sintéticos\n", kSeconds);
  std::printf("  FFmpeg solo:        %.2f s de CPU\n", alone);
  std::printf("  programa e hijos:   %.2f s de CPU\n", program);
  std::printf("  proporción:         %.3fx (objetivo <= 1.10x)\n", ratio);
  return bench::report("recording CPU vs FFmpeg alone", ratio, 1.10) ? 0 : 2;
}
