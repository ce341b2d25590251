/*
 * Turns an edit decision list into a finished video file with one FFmpeg run. The request is
 * checked first, then a work folder is made beside the output and filled with fonts, pictures and
 * the filter graph. The planner supplies the inputs and the graph, and the argument builder adds
 * the encoding settings around them. The staging has to come before the planning, because the plan
 * depends on which fonts and images are there, and FFmpeg starts last, inside that folder. The
 * first step that fails ends the render with its error, except that missing fonts only change the
 * plan.
 */
#include "media/render/render.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "brand/builtin_fonts.hpp"
#include "contracts/brand_records.hpp"
#include "contracts/ids.hpp"
#include "core/context/context.hpp"
#include "core/proc/ffmpeg.hpp"
#include "core/proc/text.hpp"
#include "core/projects/identity.hpp"
#include "core/store/stored_brand.hpp"
#include "media/edl/edl.hpp"
#include "media/render/clicks.hpp"
#include "media/session/text.hpp"
#include "media/session/workdir.hpp"
#include "media/subs/ass.hpp"

namespace media::render {

namespace fs = std::filesystem;
using contracts::AppError;
using contracts::fail;
using session::decimal;

namespace {

// Judges by the last extension alone, with ASCII case folded: "Sans.Bold.TTF" gives "ttf" and
// passes. A name without a dot, or whose only dot comes first, such as ".ttf", has no extension
// here and is refused.
bool is_font(const fs::path& p) {
  const std::string name = p.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext == "ttf" || ext == "otf";
}

// The render's work folder, owned for the whole call. FFmpeg runs to its end (or is killed and
// reaped by the runner) inside `run`, so the folder is never removed under a live FFmpeg.
class RenderScope {
 public:
  explicit RenderScope(session::WorkDir work) : work_(std::move(work)) {}
  const session::WorkDir& work() const { return work_; }

  contracts::Result<core::proc::RunOutput> run(std::vector<std::string> args, bool low_priority, double expected_ms,
                                               std::string_view step, contracts::traits::ProgressSink& progress) {
    core::proc::RunOptions options;
    // The graph is passed by its bare file name, so FFmpeg finds it only when started in the work
    // folder.
    options.cwd = work_.path();
    options.nice = low_priority;
    return core::proc::run_ffmpeg(expected_ms, std::move(args), std::move(options), step, progress);
  }

 private:
  session::WorkDir work_;
};

}  // namespace

// The variable counts only when it matches a listed name exactly, in lower case. Unset, empty or
// unlisted values, "veryslow" among them, give "medium".
std::string default_preset() {
  static constexpr std::string_view kPresets[] = {"ultrafast", "superfast", "veryfast", "faster",
                                                  "fast",      "medium",    "slow"};
  if (const char* v = std::getenv("LUMIVALE_X264_PRESET")) {
    const std::string_view value(v);
    if (std::find(std::begin(kPresets), std::end(kPresets), value) != std::end(kPresets)) return std::string(value);
  }
  return "medium";
}

// False means no font was staged, whether the source folder can't be opened, holds no fonts or no
// copy succeeded. The render then goes on without brand fonts, so none of these is reported as an
// error.
bool stage_brand_fonts(const fs::path& fonts_dir, const fs::path& work_dir) {
  std::error_code ec;
  fs::directory_iterator it(fonts_dir, ec);
  if (ec) return false;
  const fs::path target = work_dir / kFontsFolder;
  std::size_t copied = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path entry = it->path();
    // The limit counts successful copies, so a font that fails to copy takes no place.
    if (!is_font(entry) || copied >= kMaxFonts) continue;
    // The target is made only once a font turns up, so a source without fonts leaves no empty
    // folder behind.
    if (copied == 0) {
      std::error_code mk;
      fs::create_directories(target, mk);
      if (mk) return false;
      fs::permissions(target, fs::perms::owner_all, mk);
    }
    std::error_code cp;
    const fs::path copy = target / entry.filename();
    if (fs::copy_file(entry, copy, fs::copy_options::overwrite_existing, cp) && !cp) {
      // Work files are the owner's only, like the folder they are in.
      fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write, cp);
      ++copied;
    }
  }
  return copied > 0;
}

// Both options make FFmpeg read the graph from a file; they differ in the spelling the installed
// version is given. The major number comes from the third word of the version line: "ffmpeg
// version n7.1" gives "n7.1", then "n7", then 7, hence "-/filter_complex". A line that can't be
// read this way falls back to the older spelling.
std::string graph_option(const std::optional<std::string>& version_line) {
  const std::string script = "-filter_complex_script";
  if (!version_line) return script;
  std::vector<std::string_view> words;
  std::string_view rest = *version_line;
  while (words.size() < 3) {
    std::size_t i = 0;
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t' || rest[i] == '\n' || rest[i] == '\r' ||
                               rest[i] == '\v' || rest[i] == '\f'))
      ++i;
    rest.remove_prefix(i);
    if (rest.empty()) break;
    std::size_t j = 0;
    while (j < rest.size() && !(rest[j] == ' ' || rest[j] == '\t' || rest[j] == '\n' || rest[j] == '\r' ||
                                rest[j] == '\v' || rest[j] == '\f'))
      ++j;
    words.push_back(rest.substr(0, j));
    rest.remove_prefix(j);
  }
  if (words.size() < 3) return script;
  std::string_view major = words[2].substr(0, words[2].find('.'));
  while (!major.empty() && major.front() == 'n') major.remove_prefix(1);
  std::uint32_t value = 0;
  const auto r = std::from_chars(major.data(), major.data() + major.size(), value);
  // The whole text must be digits. A build named like "N-109-gabc" keeps its capital N, fails to
  // parse and gets the older option.
  if (major.empty() || r.ec != std::errc() || r.ptr != major.data() + major.size()) return script;
  return value >= 7 ? "-/filter_complex" : script;
}

// Order matters to FFmpeg: the input groups come first, the encoding options after them, and the
// output path last, since options apply to the file that follows them.
std::vector<std::string> render_args(const RenderPlan& plan, const EncodeArgs& e) {
  const auto& s = e.settings;
  std::vector<std::string> a{"-y"};
  a.insert(a.end(), plan.inputs.begin(), plan.inputs.end());
  const float gop = s.fps * 2.0f;
  // Keyframes are at most about two seconds apart: 30 fps gives 60 frames. The floor of 1 keeps a
  // tiny frame rate from giving 0.
  const std::uint32_t g = std::max<std::uint32_t>(subs::round_u32(static_cast<double>(gop)), 1);
  const std::string comment = "comment=Lumivale " + std::string(kAppVersion) + " \xC2\xB7 pieza " + e.list.piece_id +
                              " \xC2\xB7 EDL " + e.list.id + " rev. " + decimal(e.list.revision);
  // Out-of-range quality and bitrate are clamped rather than refused: a CRF of 5 becomes 10, and
  // 500 kbps becomes 320k.
  for (auto& x : std::vector<std::string>{
           e.graph_option, std::string(kGraphFile), "-map", "[vout]", "-map", "[aout]", "-c:v", "libx264", "-preset",
           e.preset, "-crf", decimal(std::clamp<unsigned>(s.crf, 10, 40)), "-profile:v", "high", "-pix_fmt", "yuv420p",
           "-r", session::fixed6(static_cast<double>(s.fps)), "-g", decimal(g), "-c:a", "aac", "-b:a",
           decimal(std::clamp<std::uint32_t>(s.audio_kbps, 64, 320)) + "k", "-ar", decimal(s.audio_sample_rate), "-ac",
           "2", "-movflags", "+faststart", "-metadata", "title=" + e.list.title, "-metadata", comment, "-metadata",
           "creation_time=" + e.creation_time, "-t", session::seconds6(e.list.duration_ns),
           core::proc::file_output(e.output)}) {
    a.push_back(std::move(x));
  }
  return a;
}

contracts::Status render_edl(core::context::AppContext& ctx, const session::SessionIndex& index,
                             const contracts::media::EditDecisionList& list,
                             const contracts::media::ExportSettings& settings, const RenderOptions& options,
                             const fs::path& output, contracts::traits::ProgressSink& progress) {
  if (auto st = edl::validate(list, index); !st) return st;
  // The yuv420p output halves the colour planes in both directions, so each side must be even.
  if (settings.width % 2 != 0 || settings.height % 2 != 0 || settings.width < 16 || settings.height < 16) {
    return fail(AppError::invalid(std::string(kOddSize)));
  }
  if (list.duration_ns <= 0) return fail(AppError::invalid(std::string(kNoDuration)));
  // Made absolute first, so a bare "clip.mp4" gets the current folder as its parent. A path ending
  // in a separator has no file name and is refused, as is the root.
  const fs::path parent = fs::absolute(output).parent_path();
  if (output.filename().empty() || parent == fs::absolute(output) || parent.empty()) {
    return fail(AppError::invalid(std::string(kBadOutput)));
  }
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return fail(AppError::from_io(ec, parent.string()));
  auto work = session::WorkDir::create(parent, "render");
  if (!work) return fail(std::move(work.error()));
  // From here on each return, early or not, ends the scope that owns the work folder.
  RenderScope scope(std::move(*work));

  auto identity = core::projects::ensure_identity(*ctx.db);
  if (!identity) return fail(std::move(identity.error()));
  auto profile = ctx.store->find<contracts::BrandProfile>(identity->id);
  if (!profile) return fail(std::move(profile.error()));
  // Points into `profile`, which must outlive the staging and planning below. Without a stored
  // profile it is null and the planner uses its defaults.
  const contracts::VisualIdentity* brand = *profile ? &(*profile)->visual : nullptr;

  const auto clicks = read_clicks(index);
  const bool fonts = stage_brand_fonts(brand::builtin_fonts_dir(ctx.paths->data_dir), scope.work().path());
  auto images = stage_images(ctx, list, settings.width, settings.height, brand, scope.work().path());
  if (!images) return fail(std::move(images.error()));
  auto planned = plan(PlanInput{index, scope.work(), list, settings, clicks, brand, fonts, &*images});
  if (!planned) return fail(std::move(planned.error()));
  // Must be written before the run, as the arguments carry only the file's name.
  if (auto w = scope.work().write(kGraphFile, planned->graph); !w) return fail(std::move(w.error()));

  const EncodeArgs encode{graph_option(core::proc::ffmpeg_version()), options.preset, settings, list,
                          contracts::ids::now_ts(), output};
  // The expected length is the edit's duration in milliseconds: 2,500,000,000 ns gives 2500.
  auto run = scope.run(render_args(*planned, encode), options.low_priority,
                       static_cast<double>(list.duration_ns) / 1e9 * 1000.0, planned->burns_text ? kStepText : kStep,
                       progress);
  if (!run) return fail(std::move(run.error()));
  return {};
}

}  // namespace media::render
