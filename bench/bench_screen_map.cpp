// The screen map of a 60-second 1920x1080 tutorial recording (the synthetic session) against the
// same work done by hand on the same frame list: the scene pass, one FFmpeg grab and one OCR
// reading per frame. The map's own cost (choosing, listing, merging, cleaning up) must stay small.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/session.hpp"
#include "bench/temp_dir.hpp"
#include "bench/timing.hpp"
#include "core/proc/runner.hpp"
#include "core/proc/tools.hpp"
#include "media/assistant/screen.hpp"
#include "media/edl/edl.hpp"
#include "media/render/clicks.hpp"
#include "media/session/index.hpp"
#include "media/session/run.hpp"
#include "media/session/workdir.hpp"
#include "privacy/screen_reader.hpp"

namespace fs = std::filesystem;
namespace screen = media::assistant::screen;

namespace {

// One timed turn per side, so each median taken from the turns is just that turn's time.
constexpr int kRuns = 1;
// Highest accepted ratio of build time to by-hand time: 11 s against 10 s gives 1.10 and leaves
// room, 12 s against 10 s gives 1.20 and does not.
constexpr double kTarget = 1.15;

// Returns false when the process could not be run. Passing `out` also changes what counts as
// success: the caller then gets stdout and true whatever the exit status, while with a null `out`
// a failed exit gives false.
bool run_ffmpeg(const fs::path& program, const fs::path& cwd, std::vector<std::string> args, std::string* out) {
  auto options = media::session::low_priority();
  options.cwd = cwd;
  auto r = core::proc::run(program, std::move(args), std::move(options));
  if (!r) return false;
  if (out) *out = r->stdout;
  return r->success || out;
}

int run(const fs::path& dir) {
  ::setenv("LUMIVALE_ESPEAK_NG", "/nonexistent", 1);
  auto made = bench::generated_session(dir, 60, 160, 90, true, true);
  auto program = core::proc::ffmpeg();
  if (!made || !program) {
    std::fprintf(stderr, "no se pudo generar la sesión\n");
    return 1;
  }
  auto& c = *made->ctx;
  const auto* session = &made->session;
  auto index = media::session::SessionIndex::load(c, session->id);
  if (!index) return 1;
  auto reader = std::make_shared<privacy::screen_reader::LocalScreenReader>();
  // The by-hand side calls this same reader object directly, so both sides read text with one
  // implementation and one set of loaded state.
  c.services.set_screen_text(reader);
  media::edl::BuildInput input;
  input.session = &*session;
  input.piece_id = "banco";
  input.title = "Banco";
  // Nanoseconds: 60 x 1,000,000,000 covers the 60 seconds asked of the generated session.
  input.range = {0, 60'000'000'000};
  input.aspect = contracts::media::AspectPreset::Horizontal16x9;
  auto edl = media::edl::build(input);
  if (!edl) return 1;
  const contracts::capture::Track* track = nullptr;
  // The last Screen track wins if there are several. The pointer goes into `index`, which must
  // outlive both turns.
  for (const auto& t : index->session.tracks) {
    if (t.kind == contracts::capture::TrackKind::Screen) track = &t;
  }
  if (!track) return 1;

  // The frame list, taken once: scene passes in a scratch folder, then the choice.
  const auto ranges = screen::screen_ranges(*edl);
  const auto clicks = screen::keep_clicks(media::render::read_clicks(*index), ranges, 1920, 1080);
  std::vector<std::int64_t> frames;
  {
    // The work folder lives only in this block. `grab` is built on it, so the scene passes must
    // all finish before the block closes, and only the chosen times leave it.
    auto work = media::session::WorkDir::create(dir, "banco");
    if (!work) return 1;
    const screen::Grab grab{*index, *track, *work};
    frames = screen::choose_frames(clicks, ranges, [&](std::size_t k, const auto& r) { return screen::scene_changes(grab, k, r); });
  }
  std::printf("%zu rangos, %zu clics, %zu fotogramas\n", ranges.size(), clicks.size(), frames.size());

  // Both callables clear this flag instead of returning an error, because the turns carry on
  // regardless. It is checked before the timings are used.
  bool ok = true;
  std::size_t elements = 0;
  const auto turns = bench::in_turns(
      kRuns,
      [&] {
        auto map = screen::build(c, *index, *edl);
        if (!map || !map->available) {
          ok = false;
          return;
        }
        elements = map->elements.size();
      },
      [&] {
        // Made and deleted inside the turn, so every turn starts from an empty folder and pays for
        // its own cleanup.
        const fs::path scratch = dir / "a-mano";
        fs::create_directories(scratch);
        for (std::size_t k = 0; k < ranges.size() && k < screen::kMaxScenePasses; ++k) {
          // A range with no concat list is skipped and does not count as a failure.
          auto spec = index->concat_spec(*track, ranges[k]);
          if (!spec) continue;
          // A bare file name is enough because FFmpeg runs with the scratch folder as its working
          // directory.
          const std::string list = "escenas" + std::to_string(k) + ".ffconcat";
          std::FILE* f = std::fopen((scratch / list).c_str(), "wb");
          std::fwrite(spec->text.data(), 1, spec->text.size(), f);
          std::fclose(f);
          std::string out;
          // The seek is relative to the start of the list: a range starting at 5 s in a list
          // starting at 4 s seeks 1 s. It is clamped at zero for a list that starts later than the
          // range. The parsed times are thrown away, since only the cost of getting them matters
          // here.
          run_ffmpeg(*program, scratch,
                     screen::scene_args(std::max<std::int64_t>(0, ranges[k].start_ns - spec->start_ns),
                                        ranges[k].end_ns - ranges[k].start_ns, list),
                     &out);
          (void)screen::parse_scene_times(out, ranges[k].start_ns);
        }
        for (std::size_t i = 0; i < frames.size(); ++i) {
          // A range one nanosecond long is the shortest that still contains the frame's instant.
          auto spec = index->concat_spec(*track, contracts::capture::TimeRange{frames[i], frames[i] + 1});
          if (!spec) continue;
          const std::string list = "f" + std::to_string(i) + ".ffconcat", png = "f" + std::to_string(i) + ".png";
          std::FILE* f = std::fopen((scratch / list).c_str(), "wb");
          std::fwrite(spec->text.data(), 1, spec->text.size(), f);
          std::fclose(f);
          // Null `out` here, so a failed FFmpeg exit marks the whole run as failed, unlike in the
          // scene passes.
          if (!run_ffmpeg(*program, scratch,
                          screen::frame_args(std::max<std::int64_t>(0, frames[i] - spec->start_ns), list, png), nullptr)) {
            ok = false;
            continue;
          }
          (void)reader->read_image(scratch / png);
          // Deleted as soon as it is read, so at most one PNG is on disk at a time; the small list
          // files stay until the folder goes.
          fs::remove(scratch / png);
        }
        fs::remove_all(scratch);
      });
  if (!ok) {
    std::fprintf(stderr, "el mapa de pantalla no se pudo leer\n");
    return 1;
  }
  const double built = bench::median(turns.a), by_hand = bench::median(turns.b);
  std::printf("screen::build %.2f s (%zu elementos), a mano %.2f s\n", built, elements, by_hand);
  // The exit code follows the target, so a slow map fails the program just as a setup error does.
  return bench::report("screen_map_build_vs_by_hand", built / by_hand, kTarget) ? 0 : 1;
}

}  // namespace

int main() { return bench::in_temp_dir("screen-map", run); }
