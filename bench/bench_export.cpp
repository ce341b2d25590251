// Output validation of a 60-second 1080x1920 export (H.264 ultrafast, AAC, faststart):
// `validate_export_ignoring` against the same ffprobe call, the same decoding pass (same
// arguments, same low priority) and `sha256sum` run by hand, in turns. Medians; target within 1.10x.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/temp_dir.hpp"
#include "bench/timing.hpp"
#include "core/proc/runner.hpp"
#include "core/proc/tools.hpp"
#include "media/validate/validate.hpp"

namespace {

namespace fs = std::filesystem;
constexpr int kRuns = 3;

// A run can return a value and still carry a false success flag, so both are tested, the result
// first because it is then dereferenced.
bool ran(const contracts::Result<core::proc::RunOutput>& r) { return r && r->success; }

int run(const fs::path& dir) {
  auto ffmpeg = core::proc::ffmpeg();
  auto ffprobe = core::proc::ffprobe();
  const auto sha256sum = core::proc::find_tool("sha256sum");
  if (!ffmpeg || !ffprobe || !sha256sum) {
    std::fprintf(stderr, "FFmpeg, ffprobe or sha256sum missing\n");
    return 1;
  }
  const fs::path file = dir / "export.mp4";
  // Both generated inputs last 60 seconds, and 30 frames a second gives 1,800 frames. Size, frame
  // rate and sample rate are repeated in the settings below, so they must change together.
  auto made = core::proc::run(*ffmpeg,
                              {"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                               "testsrc2=s=1080x1920:r=30:d=60", "-f", "lavfi", "-i", "sine=f=440:r=48000:d=60",
                               "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
                               "-movflags", "+faststart", file.string()},
                              {});
  if (!ran(made)) {
    std::fprintf(stderr, "the export could not be made\n");
    return 1;
  }
  contracts::media::ExportSettings settings;
  settings.width = 1080;
  settings.height = 1920;
  settings.fps = 30;
  settings.audio_sample_rate = 48000;

  // Shared by both lambdas and never set back to true, so one failure in any turn discards the
  // measurement.
  bool ok = true;
  const auto turns = bench::in_turns(
      kRuns,
      [&] {
        auto v = media::validate::validate_export_ignoring(file, settings, {}, 60000.0);
        ok = ok && v && v->passed;
      },
      [&] {
        auto probe = core::proc::run(*ffprobe,
                                     {"-v", "error", "-print_format", "json", "-show_format", "-show_streams",
                                      file.string()},
                                     {});
        // The lowered priority goes to the decoding pass alone; the probe and the hash run with
        // default options.
        core::proc::RunOptions low;
        low.nice = true;
        // Arguments come from the validation module itself, so a change to its analysis reaches
        // the hand run too.
        auto pass = core::proc::run(*ffmpeg, media::validate::analysis_args(file.string()), low);
        auto hash = core::proc::run(*sha256sum, {file.string()}, {});
        // Tested after all three tools have run, so an early failure does not shorten the turn.
        ok = ok && ran(probe) && ran(pass) && ran(hash);
      });
  if (!ok) {
    std::fprintf(stderr, "a validation or a hand run failed\n");
    return 1;
  }
  const double ours = bench::median(turns.a);
  const double hand = bench::median(turns.b);
  std::printf("validate_export_ignoring %.3f s, by hand %.3f s\n", ours, hand);
  // Both medians share a unit, so the quotient is a plain factor: 1.10 allows ten percent over the
  // hand run.
  return bench::report("validate_export_60s_1080x1920", ours / hand, 1.10) ? 0 : 1;
}

}  // namespace

int main() { return bench::in_temp_dir("export", run); }
