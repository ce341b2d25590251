// Media processing of a generated 60-second session (a 1280x720 camera, a tone microphone and a
// 1920x1080 screen, as the development session makes them): derivative building against running
// the same FFmpeg argument lists by hand, and the ingest check against `sha256sum` over the same
// segment files plus the same read-through runs (and the two ffprobe runs that measure the tracks'
// real ends, which the check cannot skip either). The argument lists are those the area gave
// FFmpeg and ffprobe on a first run, logged by wrappers. Medians of interleaved runs on warm files.
// Targets: derivatives within 1.10x, ingest within 1.15x.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/session.hpp"
#include "bench/timing.hpp"
#include "contracts/traits.hpp"
#include "core/proc/runner.hpp"
#include "core/proc/tools.hpp"
#include "media/derive/derive.hpp"
#include "media/ingest/ingest.hpp"
#include "media/session/index.hpp"
#include "media/state/state.hpp"

namespace {

namespace fs = std::filesystem;
constexpr int kRuns = 3;

// Each call: the tool's name, its arguments, then "--".
std::vector<std::vector<std::string>> logged_calls(const fs::path& log) {
  std::vector<std::vector<std::string>> out;
  std::ifstream in(log);
  std::string line;
  std::vector<std::string> cur;
  while (std::getline(in, line)) {
    if (line == "--") {
      out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(line);
    }
  }
  return out;
}

bool replay(const fs::path& ffmpeg, const fs::path& ffprobe, const std::vector<std::vector<std::string>>& calls) {
  for (const auto& call : calls) {
    if (call.empty()) return false;
    const bool probe = call.front() == "ffprobe";
    const std::vector<std::string> args(call.begin() + 1, call.end());
    core::proc::RunOptions options;
    options.nice = !probe;
    auto out = core::proc::run(probe ? ffprobe : ffmpeg, args, options);
    if (!out || !out->success) {
      std::string line;
      for (const auto& a : args) line += " " + a;
      std::fprintf(stderr, "falló:%s\n%s\n", line.c_str(), out ? out->stderr.c_str() : out.error().log_text().c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main() {
  const char* path = std::getenv("PATH");
  const std::optional<std::string> path_var = path ? std::optional<std::string>(path) : std::nullopt;
  const auto ffmpeg = core::proc::find_tool_in("ffmpeg", std::nullopt, path_var);
  const auto ffprobe = core::proc::find_tool_in("ffprobe", std::nullopt, path_var);
  const auto sha256sum = core::proc::find_tool("sha256sum");
  if (!ffmpeg || !ffprobe || !sha256sum) {
    std::fprintf(stderr, "faltan ffmpeg o sha256sum\n");
    return 1;
  }
  const fs::path dir = fs::temp_directory_path() / ("lumivale-bench-media-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const auto& [tool, real] : {std::pair<std::string, fs::path>{"ffmpeg", *ffmpeg}, {"ffprobe", *ffprobe}}) {
    const fs::path wrapper = dir / tool;
    {
      std::ofstream w(wrapper);
      w << "#!/bin/sh\nif [ -n \"$BENCH_LOG\" ]; then { echo " << tool
        << "; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo --; } >> \"$BENCH_LOG\"; fi\nexec '"
        << real.string() << "' \"$@\"\n";
    }
    fs::permissions(wrapper, fs::perms::owner_all);
    ::setenv(core::proc::tool_override_var(tool).c_str(), wrapper.c_str(), 1);
  }
  ::setenv("LUMIVALE_ESPEAK_NG", "/nonexistent", 1);

  int rc = 0;
  {
    auto made = bench::generated_session(dir, 60, 1280, 720, true, false);
    if (!made) {
      std::fprintf(stderr, "no se pudo generar la sesión\n");
      fs::remove_all(dir);
      return 1;
    }
    auto& c = *made->ctx;
    const auto* session = &made->session;
    contracts::traits::NoProgress sink;
    auto index = media::session::SessionIndex::load(c, session->id);

    // First runs, logged: the lists the area gives FFmpeg.
    ::setenv("BENCH_LOG", (dir / "derivados.log").c_str(), 1);
    bool ok = index && media::derive::build(c, *index, sink).has_value();
    ::setenv("BENCH_LOG", (dir / "ingesta.log").c_str(), 1);
    ok = ok && media::ingest::ingest(c, session->id, sink).has_value();
    ::unsetenv("BENCH_LOG");
    auto derive_calls = logged_calls(dir / "derivados.log");
    auto ingest_calls = logged_calls(dir / "ingesta.log");
    std::vector<std::string> files;
    for (const auto& t : session->tracks) {
      for (const auto& s : t.segments) files.push_back((fs::path(session->root_dir) / t.dir / s.file).string());
    }
    // The first runs' work folders are gone: the replays read the same lists written again here.
    const auto track_of_list = [&](const std::string& name) -> const contracts::capture::Track* {
      if (name == "previa-v.ffconcat") return &index->session.tracks[0];  // the camera
      if (name == "previa-a.ffconcat") return &index->session.tracks[1];  // the microphone
      for (const auto& t : index->session.tracks) {
        if (name == t.id + ".ffconcat" || name == "pista-" + t.id + ".ffconcat") return &t;
      }
      return nullptr;
    };
    fs::create_directories(dir / "listas");
    for (auto* calls : {&derive_calls, &ingest_calls}) {
      for (auto& args : *calls) {
        for (std::size_t i = 0; i + 1 < args.size(); ++i) {
          if (args[i] != "-i" || !args[i + 1].ends_with(".ffconcat")) continue;
          const std::string name = fs::path(args[i + 1]).filename().string();
          const auto* track = track_of_list(name);
          if (!track) continue;
          const fs::path list = dir / "listas" / name;
          std::ofstream(list) << index->concat_spec(*track)->text;
          args[i + 1] = list.string();
        }
      }
    }
    if (!ok || derive_calls.empty() || ingest_calls.empty()) {
      std::fprintf(stderr, "la primera pasada falló\n");
      rc = 1;
    } else {
      std::vector<double> area_d, hand_d, area_i, hand_i;
      for (int r = 0; r < kRuns; ++r) {
        (void)media::state::clear_derivatives(c, session->id);
        area_d.push_back(bench::median_of(1, [&] { ok = ok && media::derive::build(c, *index, sink).has_value(); }));
        hand_d.push_back(bench::median_of(1, [&] { ok = ok && replay(*ffmpeg, *ffprobe, derive_calls); }));
        area_i.push_back(bench::median_of(1, [&] { ok = ok && media::ingest::ingest(c, session->id, sink).has_value(); }));
        hand_i.push_back(bench::median_of(1, [&] {
          auto sums = core::proc::run(*sha256sum, files, {});
          ok = ok && sums && sums->success && replay(*ffmpeg, *ffprobe, ingest_calls);
        }));
      }
      auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
      };
      const double d = median(area_d) / median(hand_d);
      const double i = median(area_i) / median(hand_i);
      std::printf("sesión de 60 s: cámara 1280x720, micrófono y pantalla 1920x1080 (%zu segmentos)\n", files.size());
      std::printf("  derivados:  %.3f s, FFmpeg a mano %.3f s, proporción %.3fx (objetivo <= 1.10x)\n", median(area_d),
                  median(hand_d), d);
      std::printf("  ingesta:    %.3f s, sha256sum y FFmpeg a mano %.3f s, proporción %.3fx (objetivo <= 1.15x)\n",
                  median(area_i), median(hand_i), i);
      bench::report("media derivatives against FFmpeg by hand", d, 1.10);
      bench::report("media ingest check against sha256sum and FFmpeg by hand", i, 1.15);
      if (!ok) {
        std::fprintf(stderr, "una medida falló\n");
        rc = 1;
      } else if (d > 1.10 || i > 1.15) {
        rc = 2;
      }
    }
  }
  fs::remove_all(dir);
  return rc;
}
