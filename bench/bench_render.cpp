// Render planning on a generated 60-second session (a 1280x720 camera, a tone microphone and a
// 1920x1080 screen, as the development session makes them):
// - `render_edl` of a 60-s 9:16 edit (screen, round webcam, voice, subtitles, a blur mask, a region
//   highlight, fades) at 540x960 "ultrafast" against FFmpeg run by hand, at the same priority,
//   on the same graph, input lists and argument vector (the one pure function both use). Medians of
//   interleaved runs; target within 1.10x.
// - the peak resident memory of FFmpeg for a plan of 60 inputs (20 screen, 20 webcam and 20 sound
//   items of 0.4 s) at 1080x1920 with one decoding thread per input, against the same run without
//   "-threads 1"; printed, target under 1.2 GB.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/session.hpp"
#include "bench/temp_dir.hpp"
#include "bench/timing.hpp"
#include "contracts/ids.hpp"
#include "contracts/traits.hpp"
#include "core/context/context.hpp"
#include "core/proc/ffmpeg.hpp"
#include "core/proc/runner.hpp"
#include "media/render/clicks.hpp"
#include "media/render/render.hpp"
#include "media/session/index.hpp"
#include "media/session/workdir.hpp"

namespace {

namespace fs = std::filesystem;
using contracts::media::EdlItem;
using contracts::media::EdlTrack;
using contracts::media::EdlTrackKind;
using contracts::media::Keyframe;
// Times in the edits are whole nanoseconds; these factors let them be written in seconds and
// milliseconds.
constexpr std::int64_t kSec = 1'000'000'000;
constexpr std::int64_t kMs = 1'000'000;
constexpr int kRuns = 3;

// Each item gets a fresh id. The range a to b is its place on the output timeline; the range read
// from the source is set separately, in media().
EdlItem item(std::int64_t a, std::int64_t b, contracts::media::EdlItemKind kind) {
  EdlItem i;
  i.id = contracts::ids::new_id();
  i.timeline = {a, b};
  i.kind = std::move(kind);
  return i;
}

EdlTrack track(EdlTrackKind kind, std::vector<EdlItem> items) {
  EdlTrack t;
  t.id = contracts::ids::new_id();
  t.kind = kind;
  t.name = "pista";
  t.items = std::move(items);
  return t;
}

// A single key frame at time 0 gives a constant value, since there is no second one to move
// towards.
std::vector<Keyframe> at(double v) { return {{0, v, contracts::media::Easing::Linear}}; }

struct Tracks {
  std::string screen, camera, mic;
};

// The callers pass the same range here as to item(), so source time and output time coincide and
// nothing is shifted or sped up.
contracts::media::Media media(const contracts::capture::RecordingSession& s, const std::string& track, std::int64_t a,
                              std::int64_t b) {
  contracts::media::Media m;
  m.session_id = s.id;
  m.track_id = track;
  m.source = {a, b};
  return m;
}

contracts::media::EditDecisionList base(const contracts::capture::RecordingSession& s, std::int64_t duration) {
  contracts::media::EditDecisionList list;
  list.id = contracts::ids::new_id();
  list.piece_id = "pieza";
  list.session_id = s.id;
  list.title = "Banco de render";
  list.duration_ns = duration;
  return list;
}

// Puts one full-length item on each of the picture and sound tracks and adds every kind of overlay
// at its own time: the mask from 10 to 20 s, the highlight from 30 to 40 s, the fades at both
// ends.
contracts::media::EditDecisionList full_edit(const contracts::capture::RecordingSession& s, const Tracks& t) {
  using namespace contracts::media;
  auto list = base(s, 60 * kSec);
  auto bubble = media(s, t.camera, 0, 60 * kSec);
  bubble.shape = WebcamShape::Circle;
  bubble.placement = NormRect{0.62, 0.7, 0.34, 0.2};
  std::vector<EdlItem> cues;
  // Cues start every 3 s and last 2.8 s, which leaves a 0.2 s gap. The last runs from 57 to 59.8 s
  // and stays inside the 60 s edit. The line break makes each cue two lines long.
  for (int i = 0; i < 20; ++i) cues.push_back(item(i * 3 * kSec, i * 3 * kSec + 2800 * kMs, Subtitle{"Subtítulo de prueba\nnúmero " + std::to_string(i)}));
  list.tracks = {
      track(EdlTrackKind::Screen, {item(0, 60 * kSec, media(s, t.screen, 0, 60 * kSec))}),
      track(EdlTrackKind::Webcam, {item(0, 60 * kSec, bubble)}),
      track(EdlTrackKind::Audio, {item(0, 60 * kSec, media(s, t.mic, 0, 60 * kSec))}),
      track(EdlTrackKind::Masks, {item(10 * kSec, 20 * kSec, Mask{MaskEffect::Blur, at(0.5), at(0.1), at(0.4), at(0.1), 0.5f, true, {}})}),
      track(EdlTrackKind::Overlays, {item(30 * kSec, 40 * kSec, RegionHighlight{at(0.1), at(0.3), at(0.5), at(0.2), true, 0.5f, std::nullopt, false})}),
      track(EdlTrackKind::Transitions, {item(0, 500 * kMs, Transition{TransitionStyle::Fade, 500}),
                                        item(59500 * kMs, 60 * kSec, Transition{TransitionStyle::Fade, 500})}),
      track(EdlTrackKind::Subtitles, cues),
  };
  return list;
}

// Cuts the same three tracks into 20 pieces each, so that the plan has 60 media items although the
// output is short.
contracts::media::EditDecisionList many_inputs(const contracts::capture::RecordingSession& s, const Tracks& t) {
  auto list = base(s, 8 * kSec);
  std::vector<EdlItem> screen, cam, mic;
  for (int i = 0; i < 20; ++i) {
    // The pieces touch without gaps: piece 0 is 0 to 0.4 s and piece 19 is 7.6 to 8 s, which is
    // exactly the duration given above. Changing the count or the length means changing that
    // duration too.
    const std::int64_t a = i * 400 * kMs, b = (i + 1) * 400 * kMs;
    screen.push_back(item(a, b, media(s, t.screen, a, b)));
    auto m = media(s, t.camera, a, b);
    m.placement = contracts::media::NormRect{0.6, 0.7, 0.35, 0.2};
    cam.push_back(item(a, b, m));
    mic.push_back(item(a, b, media(s, t.mic, a, b)));
  }
  list.tracks = {track(EdlTrackKind::Screen, screen), track(EdlTrackKind::Webcam, cam), track(EdlTrackKind::Audio, mic)};
  return list;
}

// Only the frame size varies between the two measurements; the remaining values are shared so that
// both render under the same settings.
contracts::media::ExportSettings settings(std::uint32_t w, std::uint32_t h) {
  contracts::media::ExportSettings s;
  s.width = w;
  s.height = h;
  s.fps = 30;
  s.crf = 28;
  s.audio_kbps = 128;
  s.audio_sample_rate = 48000;
  s.burn_subtitles = true;
  return s;
}

// The plan written into a work folder that stays, and the whole argument vector of the render.
struct Prepared {
  // Optional because it is empty until prepare succeeds in creating the folder. The graph is
  // written there and the runs use it as their current directory, so it belongs with the
  // arguments.
  std::optional<media::session::WorkDir> work;
  media::render::RenderPlan plan;
  std::vector<std::string> args;
};

// Fills out step by step and returns false at the first failure, in which case out may be partly
// filled and must not be used.
bool prepare(core::context::AppContext& ctx, const media::session::SessionIndex& index,
             const contracts::media::EditDecisionList& list, const contracts::media::ExportSettings& s,
             const fs::path& output, Prepared& out) {
  auto work = media::session::WorkDir::create(output.parent_path(), "banco");
  if (!work) return false;
  // Moved to its final place before planning, because the plan is made with a reference to this
  // folder.
  out.work.emplace(std::move(*work));
  const auto clicks = media::render::read_clicks(index);
  auto plan = media::render::plan({index, *out.work, list, s, clicks, nullptr, false});
  // The graph must be on disk before FFmpeg runs, and it is written while the plan still owns its
  // text, before the move below.
  if (!plan || !out.work->write(media::render::kGraphFile, plan->graph)) return false;
  out.plan = std::move(*plan);
  const media::render::EncodeArgs encode{media::render::graph_option(core::proc::ffmpeg_version()), "ultrafast", s,
                                         list, contracts::ids::now_ts(), output};
  // The fixed options come first and the render's own arguments follow; FFmpeg gives meaning to
  // the order of its arguments.
  out.args = core::proc::ffmpeg_fixed_args();
  for (auto& a : media::render::render_args(out.plan, encode)) out.args.push_back(std::move(a));
  (void)ctx;
  return true;
}

// FFmpeg's peak resident memory in MB, from the rusage of its own process.
double peak_rss_mb(const fs::path& ffmpeg, const fs::path& cwd, const std::vector<std::string>& args) {
  // Holds bare pointers into program and copy, so neither may change or go out of scope before the
  // exec. The vector is completed before the fork, which leaves the child with system calls only.
  std::vector<char*> argv;
  std::string program = ffmpeg.string();
  argv.push_back(program.data());
  // execv takes pointers to non-const characters, so the arguments are copied rather than cast.
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  // execv finds the end of the list by this null pointer.
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Relative file names in the arguments are resolved from this folder. If it cannot be entered
    // the child exits with 127, which the parent turns into -1.
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    // Input, output and errors all go to the null device, so FFmpeg neither waits for the terminal
    // nor mixes its messages with the results.
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage ru {};
  // wait4 reports the usage of this one child, so an earlier, larger run does not affect the
  // figure. The test for a failed fork comes first, because waiting for pid -1 would mean any
  // child.
  if (pid < 0 || ::wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  // Linux gives ru_maxrss in kilobytes.
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

int run(const fs::path& dir) {
  ::setenv("LUMIVALE_ESPEAK_NG", "/nonexistent", 1);
  auto made = bench::generated_session(dir, 60, 1280, 720, true, false);
  auto program = core::proc::ffmpeg();
  if (!made || !program) {
    std::fprintf(stderr, "no se pudo generar la sesión\n");
    return 1;
  }
  auto& c = *made->ctx;
  const auto* session = &made->session;
  auto index = media::session::SessionIndex::load(c, session->id);
  if (!index) return 1;
  Tracks t;
  // Finds the track ids by kind; if a kind appeared twice, the later track would be used.
  for (const auto& tr : session->tracks) {
    if (tr.kind == contracts::capture::TrackKind::Screen) t.screen = tr.id;
    if (tr.kind == contracts::capture::TrackKind::Camera) t.camera = tr.id;
    if (tr.kind == contracts::capture::TrackKind::Microphone) t.mic = tr.id;
  }

  // ---- render_edl against the same run by hand ----------------------------------------------------
  const auto edit = full_edit(*session, t);
  const auto small = settings(540, 960);
  const fs::path out_dir = dir / "salidas";
  fs::create_directories(out_dir);
  Prepared by_hand;
  // Done before the clock starts, so the manual turns time FFmpeg alone, while render_edl is
  // handed the edit itself and is timed as a whole.
  if (!prepare(c, *index, edit, small, out_dir / "a-mano.mp4", by_hand)) return 1;
  bool ok = true;
  contracts::traits::NoProgress sink;
  const auto turns = bench::in_turns(
      kRuns,
      [&] {
        auto st = media::render::render_edl(c, *index, edit, small, {"ultrafast", true}, out_dir / "render.mp4", sink);
        if (!st) {
          std::fprintf(stderr, "render_edl: %s\n", st.error().log_text().c_str());
          ok = false;
        }
      },
      [&] {
        core::proc::RunOptions options;
        // The same folder holds the graph that prepare wrote, and the lowered priority matches the
        // one render_edl runs at.
        options.cwd = by_hand.work->path();
        options.nice = true;
        auto r = core::proc::run(*program, by_hand.args, options);
        if (!r || !r->success) ok = false;
      });
  // Either side sets ok to false on a failure; no ratio is worked out from a run that did not
  // finish.
  if (!ok) return 1;
  const double ours = bench::median(turns.a), hand = bench::median(turns.b);
  std::printf("render_edl de 60 s a 540x960: %.2f s; FFmpeg a mano: %.2f s\n", ours, hand);
  bool met = bench::report("render_edl_60s", ours / hand, 1.10);

  // ---- memory of 60 inputs with and without one decoding thread each --------------------------------
  const auto tall = settings(1080, 1920);
  Prepared wide;
  if (!prepare(c, *index, many_inputs(*session, t), tall, out_dir / "entradas.mp4", wide)) return 1;
  std::vector<std::string> threaded;
  // Copies the arguments without each "-threads" "1" pair: "-threads", "1", "-i", "x" becomes
  // "-i", "x". The extra step skips the value, and any other thread count is kept.
  for (std::size_t i = 0; i < wide.args.size(); ++i) {
    if (wide.args[i] == "-threads" && i + 1 < wide.args.size() && wide.args[i + 1] == "1") {
      ++i;
      continue;
    }
    threaded.push_back(wide.args[i]);
  }
  const double with_one = peak_rss_mb(*program, wide.work->path(), wide.args);
  const double without = peak_rss_mb(*program, wide.work->path(), threaded);
  // A negative value marks a run that failed, so it must not reach the ratio.
  if (with_one < 0 || without < 0) return 1;
  std::printf("memoria máxima de FFmpeg con 60 entradas: %.0f MB con \"-threads 1\", %.0f MB sin él\n", with_one, without);
  // The limit of 1.2 GB is scaled to 1.0: a peak of 1000 MB gives 1000 / 1024 / 1.2, about 0.81.
  // The earlier result stands on the right of the && so that this measure is reported even if the
  // first target was missed.
  met = bench::report("render_60_inputs_rss_over_1_2gb", with_one / 1024.0 / 1.2, 1.0) && met;
  return met ? 0 : 2;
}

}  // namespace

int main() { return bench::in_temp_dir("render", run); }
