/*
 * Builds the screen map of an edit by sampling a few frames of the recorded screen and grouping
 * the text read on them. `build` takes the ranges the edit shows, keeps the clicks inside them,
 * picks frame times from clicks and ranges, has FFmpeg write one PNG per time and hands it to the
 * text reader, then merges the readings into elements. Clicks must be kept before frames are
 * chosen, because they get first call on the limited frames. A frame that cannot be read is only
 * counted and ends up in the note; folder failures stop the build.
 */
#include "media/assistant/screen.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <system_error>

#include "analysis/text/text.hpp"
#include "analysis/text/unicode.hpp"
#include "contracts/json/instantiate.hpp"
#include "core/context/context.hpp"
#include "core/log/log.hpp"
#include "core/proc/runner.hpp"
#include "core/proc/text.hpp"
#include "core/proc/tools.hpp"
#include "media/assistant/util.hpp"
#include "media/edl/edl.hpp"
#include "media/render/clicks.hpp"
#include "media/session/index.hpp"
#include "media/session/run.hpp"
#include "media/session/text.hpp"
#include "media/session/workdir.hpp"

LUMI_JSON_INSTANTIATE(media::assistant::ScreenMap)

namespace media::assistant {

namespace fs = std::filesystem;
using contracts::AppError;
using contracts::fail;
using contracts::Result;
using contracts::capture::Track;
using contracts::capture::TrackKind;
using contracts::media::EdlItem;
using contracts::media::EdlTrackKind;
using contracts::media::Media;

namespace {

// Elements are seen only at sampled instants, so their seen interval is stretched by 1.5 s at both
// ends before a click is tested against it.
constexpr std::int64_t kVisibleSlackNs = 1'500'000'000;
constexpr double kMarginX = 0.01;
constexpr double kMarginY = 0.012;
constexpr double kNearest = 0.08;
// 0.5625 is 1080/1920: it brings a vertical distance, a fraction of the height, to the same scale
// as a horizontal one on a screen of that shape.
constexpr double kYWeight = 0.5625;
constexpr float kMinConfidence = 45.0f;
constexpr double kMinSide = 0.008;

// A total order on doubles (negative NaN < -inf < ... < -0 < 0 < ... < inf < NaN).
std::int64_t total_key(double v) {
  auto k = std::bit_cast<std::int64_t>(v);
  // Negative doubles have bit patterns that grow as the value falls, so all their bits except the
  // sign are flipped; the others are left alone. -0.0 becomes -1 and 0.0 stays 0. The sort in
  // `merge_readings` needs this, since plain < on NaN is no valid ordering.
  return k ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(k >> 63) >> 1);
}

double area(const NormRect& r) { return r.w * r.h; }

// Intersection over union above one half; a union of 0 or less never matches.
bool overlaps_most(const NormRect& a, const NormRect& b) {
  // Clamping at 0 matters: for boxes apart on both axes the two negative overlaps would otherwise
  // multiply into a positive area. Two equal boxes 0.2 wide, shifted sideways by 0.05, share 0.15
  // of 0.25, which is 0.6 and a match; shifted by 0.1 they share a third and do not match.
  const double ix = std::fmax(0.0, std::fmin(a.x + a.w, b.x + b.w) - std::fmax(a.x, b.x));
  const double iy = std::fmax(0.0, std::fmin(a.y + a.h, b.y + b.h) - std::fmax(a.y, b.y));
  const double inter = ix * iy;
  const double uni = area(a) + area(b) - inter;
  // Written as a negation so that a NaN union is turned away too.
  if (!(uni > 0)) return false;
  return inter / uni > 0.5;
}

std::size_t alnum_count(std::string_view text) {
  std::size_t n = 0;
  // `next_cp` moves `i` past the character it reads, so the loop has no step of its own.
  for (std::size_t i = 0; i < text.size();) {
    if (analysis::text::is_alnum_cp(analysis::text::next_cp(text, i))) ++n;
  }
  return n;
}

const std::shared_ptr<spdlog::logger>& screen_log() {
  static const auto instance = core::log::get(screen::kLogModule);
  return instance;
}

// FFmpeg at lowered priority in the work folder, without cancellation.
Result<core::proc::RunOutput> run_ffmpeg(const media::session::WorkDir& work, std::vector<std::string> args) {
  auto ff = core::proc::ffmpeg();
  if (!ff) return fail(std::move(ff.error()));
  auto options = media::session::low_priority();
  // List and PNG names are passed as bare file names, which resolve only because the process
  // starts in this folder.
  options.cwd = work.path();
  return core::proc::run(*ff, std::move(args), std::move(options));
}

// -nostdin keeps FFmpeg from reading the program's input. The error log level does not hide the
// scene times, as those are printed to standard output and not to the log.
std::vector<std::string> head_args() { return {"-hide_banner", "-nostdin", "-nostats", "-loglevel", "error"}; }

void append(std::vector<std::string>& to, std::vector<std::string> more) {
  for (auto& a : more) to.push_back(std::move(a));
}

}  // namespace

// The result points into `elements`, so it is valid only while that vector is left unchanged.
const ScreenElement* ScreenMap::element_at(const ScreenClick& click) const {
  const auto visible = [&](const ScreenElement& e) {
    return util::sat_sub(e.first_seen_ns, kVisibleSlackNs) <= click.at_ns &&
           click.at_ns <= util::sat_add(e.last_seen_ns, kVisibleSlackNs);
  };
  const double x = click.x, y = click.y;
  // Where boxes overlap, the first in list order wins, not the smallest or the closest. In a map
  // from `merge_readings` that is the one seen earliest, then the highest on the screen.
  for (const auto& e : elements) {
    const auto& r = e.rect;
    if (visible(e) && r.x - kMarginX <= x && x <= r.x + r.w + kMarginX && r.y - kMarginY <= y &&
        y <= r.y + r.h + kMarginY) {
      return &e;
    }
  }
  const ScreenElement* best = nullptr;
  double best_d = 0;
  for (const auto& e : elements) {
    if (!visible(e)) continue;
    const auto& r = e.rect;
    // On each axis this is how far the point lies outside the box, 0 when it is within. A point
    // 0.05 to the right and 0.1 below gives sqrt(0.05² + 0.05625²), about 0.075, which is still
    // near enough.
    const double dx = std::fmax(std::fmax(r.x - x, x - (r.x + r.w)), 0.0);
    const double dy = std::fmax(std::fmax(r.y - y, y - (r.y + r.h)), 0.0);
    const double d = std::sqrt(dx * dx + (kYWeight * dy) * (kYWeight * dy));
    if (!(d <= kNearest)) continue;
    // Strictly less, so on equal distances the element earlier in the list stays.
    if (!best || d < best_d) {
      best = &e;
      best_d = d;
    }
  }
  return best;
}

namespace screen {

std::string failed_frames_note(std::uint32_t n) {
  return util::decimal(n) + " fotograma(s) de la pantalla no se han podido leer.";
}

std::vector<TimeRange> screen_ranges(const EditDecisionList& edl) {
  std::vector<TimeRange> out;
  for (const auto& track : edl.tracks) {
    if (track.kind != EdlTrackKind::Screen) continue;
    for (const EdlItem& item : track.items) {
      const auto* media = std::get_if<Media>(&item.kind);
      // The source range is taken, not the place on the timeline: clicks and frames are located in
      // session time.
      if (item.enabled && media) out.push_back(media->source);
    }
  }
  // Merging keeps a stretch shown twice from costing two scene passes, and gives `cache_key` one
  // spelling whatever the order of the items.
  return media::edl::merge_ranges(std::move(out));
}

std::string cache_key(const EditDecisionList& edl) {
  std::string key = edl.session_id + ":";
  bool first = true;
  for (const auto& r : screen_ranges(edl)) {
    if (!first) key += ',';
    key += util::decimal(r.start_ns) + "-" + util::decimal(r.end_ns);
    first = false;
  }
  return key;
}

std::vector<ScreenClick> keep_clicks(std::span<const contracts::capture::ClickEvent> clicks,
                                     std::span<const TimeRange> ranges, double width, double height) {
  std::vector<ScreenClick> out;
  for (const auto& c : clicks) {
    // The limit counts kept clicks, so those outside the ranges or the screen use up none of it.
    if (out.size() >= kMaxClicks) break;
    const bool inside = std::any_of(ranges.begin(), ranges.end(), [&](const TimeRange& r) { return util::holds(r, c.at_ns); });
    const double x = c.x_physical / width, y = c.y_physical / height;
    // The negated tests also drop NaN positions, which the plain opposite comparisons would let
    // through.
    if (!inside || !(x >= 0 && x <= 1) || !(y >= 0 && y <= 1)) continue;
    // Numbered by what has been kept so far, so a dropped click leaves no gap in the ids.
    out.push_back(ScreenClick{"c" + util::decimal(static_cast<std::int64_t>(out.size() + 1)), c.at_ns, x, y});
  }
  return out;
}

std::vector<std::int64_t> choose_frames(std::span<const ScreenClick> clicks, std::span<const TimeRange> ranges,
                                        const SceneFn& scenes) {
  // Stays in order of acceptance until the final sort. Offers are first come, first served, so the
  // order of the loops below is the priority of the sources.
  std::vector<std::int64_t> accepted;
  const auto full = [&] { return accepted.size() >= kMaxFrames; };
  const auto offer = [&](std::int64_t t) {
    if (full()) return;
    if (std::none_of(ranges.begin(), ranges.end(), [&](const TimeRange& r) { return util::holds(r, t); })) return;
    for (const auto u : accepted) {
      // Taken in 128 bits because the difference of two far apart 64-bit times may not fit in 64.
      const __int128 d = static_cast<__int128>(t) - u;
      if ((d < 0 ? -d : d) < kFrameSpacingNs) return;
    }
    accepted.push_back(t);
  };
  // A click at 5.0 s offers 4.8 s and 5.9 s, the screen before it and after it. Twelve clicks
  // spaced well apart fill all 24 places, leaving none for range starts or scene changes.
  for (const auto& c : clicks) {
    offer(util::sat_sub(c.at_ns, 200 * util::kMsNs));
    offer(util::sat_add(c.at_ns, 900 * util::kMsNs));
  }
  for (std::size_t k = 0; k < ranges.size() && k < kMaxScenePasses; ++k) {
    offer(util::sat_add(ranges[k].start_ns, 100 * util::kMsNs));
    // Once 24 times are accepted no scene time can change the choice: the pass is not run.
    if (full()) break;
    for (const auto s : scenes(k, ranges[k])) offer(util::sat_add(s, 300 * util::kMsNs));
  }
  for (const auto& r : ranges) {
    // These regular times fill whatever room is left, in range order: a range from 0 to 35 s
    // offers 10, 20 and 30 s. Early long ranges can use up the places of later ones.
    for (std::int64_t t = util::sat_add(r.start_ns, 10 * util::kSecNs); t < r.end_ns && !full();) {
      offer(t);
      const std::int64_t next = util::sat_add(t, 10 * util::kSecNs);
      if (next == t) break;
      t = next;
    }
  }
  std::sort(accepted.begin(), accepted.end());
  return accepted;
}

std::vector<std::int64_t> parse_scene_times(std::string_view output, std::int64_t range_start) {
  static constexpr std::string_view kKey = "pts_time:";
  std::vector<std::int64_t> out;
  const std::string text = core::proc::utf8_lossy(output);
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto at = line.find(kKey);
    if (at == std::string_view::npos) continue;
    std::string_view after = line.substr(at + kKey.size());
    // Should a line hold the key twice, the text for the first ends where the second begins.
    after = after.substr(0, after.find(kKey));
    const auto words = analysis::text::split_ws(after);
    if (words.empty()) continue;
    const auto seconds = util::parse_double(words.front());
    if (!seconds) continue;
    // With the seek placed before the input, FFmpeg counts its timestamps from the seek point, so
    // the range start is added back: 2.5 in a range starting at 10 s is 12.5 s.
    out.push_back(util::sat_add(range_start, util::trunc_sat(*seconds * 1e9)));
  }
  return out;
}

std::vector<std::string> scene_args(std::int64_t seek_ns, std::int64_t length_ns, const std::string& list) {
  auto a = head_args();
  // Seek and length go before the input because FFmpeg applies options to the file that follows
  // them; after it they would act on the output.
  append(a, {"-ss", media::session::seconds6(seek_ns), "-t", media::session::seconds6(length_ns)});
  append(a, core::proc::concat_input(list));
  // The order of the filters counts: frames are first thinned to two a second and shrunk, so the
  // scene score compares those samples, and only the selected ones reach the metadata print. The
  // null output discards the pictures.
  append(a, {"-an", "-vf", "fps=2,scale=320:-2,select='gt(scene,0.08)',metadata=print:file=-", "-f", "null", "-"});
  return a;
}

std::vector<std::string> frame_args(std::int64_t seek_ns, const std::string& list, const std::string& png) {
  auto a = head_args();
  // With -nostdin FFmpeg cannot ask about an existing file, so -y is what lets it overwrite one.
  append(a, {"-y", "-ss", media::session::seconds6(seek_ns)});
  append(a, core::proc::concat_input(list));
  append(a, {"-frames:v", "1", "-f", "image2", "-c:v", "png", png});
  return a;
}

std::vector<ScreenElement> merge_readings(const std::vector<Reading>& readings) {
  std::vector<ScreenElement> out;
  for (const auto& reading : readings) {
    const std::int64_t t = reading.at_ns;
    for (const auto& line : reading.lines) {
      std::string text = util::collapse(line.text);
      // Fewer than two letters or digits is not kept as text. The negated comparisons also drop
      // lines whose confidence or size is NaN.
      if (alnum_count(text) < 2 || !(line.confidence >= kMinConfidence) || !(line.width >= kMinSide) ||
          !(line.height >= kMinSide)) {
        continue;
      }
      const NormRect rect{line.x, line.y, line.width, line.height};
      const std::string folded = analysis::text::fold_text(text);
      // Candidates are compared with the box of an element's first reading, which is never
      // updated. Text that scrolls far enough from there becomes a new element.
      auto match = std::find_if(out.begin(), out.end(), [&](const ScreenElement& e) {
        return overlaps_most(rect, e.rect) && analysis::text::fold_text(e.text) == folded;
      });
      if (match != out.end()) {
        // Read at 4.8 s and again at 5.9 s, a text is one element seen from 4.8 to 5.9 s, which
        // `element_at` accepts for clicks from 3.3 to 7.4 s.
        match->first_seen_ns = std::min(match->first_seen_ns, t);
        match->last_seen_ns = std::max(match->last_seen_ns, t);
        // Once one reading is flagged the element stays sensitive, whatever later readings say.
        match->sensitive = match->sensitive || line.flagged;
      } else {
        out.push_back(ScreenElement{{}, std::move(text), rect, t, t, line.flagged});
      }
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const ScreenElement& a, const ScreenElement& b) {
    if (a.first_seen_ns != b.first_seen_ns) return a.first_seen_ns < b.first_seen_ns;
    const auto ay = total_key(a.rect.y), by = total_key(b.rect.y);
    if (ay != by) return ay < by;
    return total_key(a.rect.x) < total_key(b.rect.x);
  });
  // Cut after sorting and before numbering: the elements seen latest are the ones lost, and the
  // ids run without gaps.
  if (out.size() > kMaxElements) out.resize(kMaxElements);
  for (std::size_t i = 0; i < out.size(); ++i) out[i].id = "e" + util::decimal(static_cast<std::int64_t>(i + 1));
  return out;
}

std::vector<std::int64_t> scene_changes(const Grab& grab, std::size_t k, const TimeRange& range) {
  auto spec = grab.index.concat_spec(grab.track, range);
  if (!spec) return {};
  // The range number keeps each pass's list apart from the others in the shared work folder.
  const std::string list = "escenas" + util::decimal(static_cast<std::int64_t>(k)) + ".ffconcat";
  if (!grab.work.write(list, spec->text)) return {};
  // FFmpeg seeks from the start of the list, not of the session: a range at 65 s in a list that
  // begins at 60 s needs a seek of 5 s.
  const std::int64_t seek = std::max<std::int64_t>(0, util::sat_sub(range.start_ns, spec->start_ns));
  const std::int64_t length = std::max<std::int64_t>(0, util::sat_sub(range.end_ns, range.start_ns));
  auto out = run_ffmpeg(grab.work, scene_args(seek, length, list));
  if (!out) return {};
  return parse_scene_times(out->stdout, range.start_ns);
}

Result<fs::path> extract_frame(const Grab& grab, std::size_t i, std::int64_t t) {
  // One nanosecond is the shortest half-open range that holds t.
  auto spec = grab.index.concat_spec(grab.track, TimeRange{t, util::sat_add(t, 1)});
  if (!spec) return fail(std::move(spec.error()));
  const std::string n = util::decimal(static_cast<std::int64_t>(i));
  const std::string list = "f" + n + ".ffconcat", png = "f" + n + ".png";
  if (auto written = grab.work.write(list, spec->text); !written) return fail(std::move(written.error()));
  const std::int64_t seek = std::max<std::int64_t>(0, util::sat_sub(t, spec->start_ns));
  auto out = run_ffmpeg(grab.work, frame_args(seek, list, png));
  if (!out) return fail(std::move(out.error()));
  const fs::path path = grab.work.path() / png;
  std::error_code ec;
  // Both tests are needed: FFmpeg can end successfully without writing a picture, for instance
  // when the seek lands past the last frame.
  if (!out->success || !fs::is_regular_file(path, ec)) return fail(core::proc::tool_failed("FFmpeg", *out));
  return path;
}

void sweep_leftovers(const fs::path& dir) {
  const std::string prefix = ".trabajo-" + std::string(kWorkLabel) + "-";
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code e2;
    // `is_directory` follows links, so a link to a folder has to be excluded by name of its own
    // kind.
    if (!name.starts_with(prefix) || !it->is_directory(e2) || it->is_symlink(e2)) continue;
    const auto when = fs::last_write_time(it->path(), e2);
    // A recently changed folder may belong to a build still running, so it stays. One whose time
    // cannot be read stays as well.
    if (e2 || now - when < kLeftoverAge) continue;
    fs::remove_all(it->path(), e2);
  }
}

Result<ScreenMap> build(core::context::AppContext& app, const media::session::SessionIndex& index,
                        const EditDecisionList& edl) {
  const auto ranges = screen_ranges(edl);
  const Track* track = nullptr;
  for (const auto& t : index.session.tracks) {
    if (t.kind == TrackKind::Screen && !t.segments.empty()) {
      track = &t;
      break;
    }
  }
  ScreenMap map;
  // Without a recorded screen the map is empty, with no clicks and no note.
  if (!track) return map;
  // A recorded size of 0 is raised to 1, since `keep_clicks` divides by it.
  const double width = track->width ? std::max<std::uint32_t>(*track->width, 1) : 1920;
  const double height = track->height ? std::max<std::uint32_t>(*track->height, 1) : 1080;
  const auto clicks = media::render::read_clicks(index);
  // Filled before the reader is looked for, so that the map still carries the clicks when no text
  // can be read.
  map.clicks = keep_clicks(clicks, ranges, width, height);

  const auto reader = app.services.screen_text();
  if (!reader) {
    map.note = std::string(kNoReaderNote);
    return map;
  }
  if (auto st = index.ensure_dirs(); !st) return fail(std::move(st.error()));
  sweep_leftovers(index.derived_dir);
  std::vector<Reading> readings;
  std::uint32_t failures = 0;
  {
    auto work = media::session::WorkDir::create(index.derived_dir, kWorkLabel);
    if (!work) return fail(std::move(work.error()));
    // Holds references to `work` and the rest, so it must not outlive this block.
    const Grab grab{index, *track, *work};
    const auto frames = choose_frames(map.clicks, ranges, [&](std::size_t k, const TimeRange& r) {
      return scene_changes(grab, k, r);
    });
    for (std::size_t i = 0; i < frames.size(); ++i) {
      auto png = extract_frame(grab, i, frames[i]);
      if (!png) {
        // One bad frame does not end the build; the count feeds the note below.
        ++failures;
        continue;
      }
      auto lines = reader->read_image(*png);
      if (lines) {
        readings.push_back(Reading{frames[i], std::move(*lines)});
      } else {
        ++failures;
        screen_log()->warn("{} error={}", kFrameFailed, lines.error().log_text());
      }
      std::error_code ignored;
      // Removed as soon as it has been read, so the PNGs do not pile up during the loop.
      fs::remove(*png, ignored);
    }
  }  // the work folder goes here, with everything left in it
  map.frames_read = static_cast<std::uint32_t>(readings.size());
  map.available = map.frames_read > 0;
  map.elements = merge_readings(readings);
  if (map.available && failures > 0) {
    map.note = failed_frames_note(failures);
  } else if (!map.available) {
    map.note = std::string(kUnreadNote);
  }
  return map;
}

}  // namespace screen
}  // namespace media::assistant
