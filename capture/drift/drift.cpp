/*
 * Turns sealed segments into per-track drift figures. DriftTracker::observe gathers a segment's
 * sample count and file time and hands them to add, which extends that track's running totals and
 * appends points of (elapsed seconds, deviation in seconds). Because those totals accumulate, the
 * segments of a track must arrive in recording order. snapshot then runs fit over the points and
 * fills a SessionSync, which write_sync stores as JSON. Fitting and JSON parsing are free
 * functions without shared state; the accumulated state lives in the tracker.
 */
#include "capture/drift/drift.hpp"

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "capture/drift/matroska.hpp"
#include "contracts/ids.hpp"
#include "core/proc/files.hpp"
#include "core/proc/runner.hpp"
#include "core/proc/tools.hpp"

namespace capture::drift {

using namespace contracts::capture;

namespace {

constexpr double kEpsilon = 2.220446049250313e-16;

bool is_audio(TrackKind k) { return k == TrackKind::Microphone || k == TrackKind::SystemAudio; }

struct Line {
  double slope = 0;
  double intercept = 0;
};

// Works on centred coordinates: the slope is sxy / sxx, and the intercept makes the line pass
// through the mean point.
std::optional<Line> least_squares(const std::vector<Point>& pts) {
  const double n = static_cast<double>(pts.size());
  double mx = 0, my = 0;
  for (const auto& [x, y] : pts) {
    mx += x;
    my += y;
  }
  mx /= n;
  my /= n;
  double sxx = 0, sxy = 0;
  for (const auto& [x, y] : pts) {
    sxx += (x - mx) * (x - mx);
    sxy += (x - mx) * (y - my);
  }
  // Equal x values leave sxx at zero, which would make the slope a division by zero. The negated
  // comparison also refuses NaN, which a plain "sxx <= kEpsilon" would let through.
  if (!(sxx > kEpsilon)) return std::nullopt;
  const double slope = sxy / sxx;
  return Line{slope, my - slope * mx};
}

// Scans for the extremes instead of trusting the order of the points. An empty list gives minus
// infinity, which is below any minimum span.
double span(const std::vector<Point>& pts) {
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (const auto& p : pts) {
    lo = std::min(lo, p.first);
    hi = std::max(hi, p.first);
  }
  return hi - lo;
}

double rms(const std::vector<Point>& pts, const Line& l) {
  double sum = 0;
  for (const auto& [x, y] : pts) {
    const double r = y - (l.slope * x + l.intercept);
    sum += r * r;
  }
  return std::sqrt(sum / static_cast<double>(pts.size()));
}

// Accepts the whole text or nothing: one leading plus is dropped, then trailing characters, a
// minus sign or a value beyond 64 bits give none. "+48000" gives 48000, "48000 Hz" gives none.
std::optional<std::uint64_t> decimal_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<Fit> fit(const std::vector<Point>& points) {
  if (points.size() <= 4 || span(points) < 8.0) return std::nullopt;
  auto first = least_squares(points);
  if (!first) return std::nullopt;
  // Points further from the first line than three times its RMS are outliers. The 2 ms floor keeps
  // a nearly perfect fit from rejecting points over tiny jitter: an RMS of 0.1 ms would otherwise
  // give a band of 0.3 ms.
  const double band = std::max(3.0 * rms(points, *first), 0.002);
  std::vector<Point> kept;
  for (const auto& p : points) {
    if (std::fabs(p.second - (first->slope * p.first + first->intercept)) <= band) kept.push_back(p);
  }
  Line line = *first;
  const std::vector<Point>* used = &points;
  // The second line replaces the first only if something was dropped and the remainder still meets
  // the same minimum count and span. Otherwise the first line stands, outliers included.
  if (kept.size() >= 5 && kept.size() < points.size() && span(kept) >= 8.0) {
    if (auto second = least_squares(kept)) {
      line = *second;
      used = &kept;
    }
  }
  // Both axes are in seconds, so the slope is a pure ratio: 0.00005 becomes 50 ppm. Intercept and
  // RMS go from seconds to milliseconds, and the RMS covers only the points the chosen line was
  // fitted to.
  return Fit{line.slope * 1e6, line.intercept * 1000.0, rms(*used, line) * 1000.0};
}

std::optional<std::pair<std::uint64_t, std::uint32_t>> pcm_samples_from_json(std::string_view json_text) {
  // With exceptions turned off, malformed text yields a discarded value, so bad probe output ends
  // as none instead of a throw.
  auto j = nlohmann::json::parse(json_text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto streams = j.find("streams");
  if (streams == j.end() || !streams->is_array() || streams->empty()) return std::nullopt;
  const auto& s = (*streams)[0];
  if (!s.is_object()) return std::nullopt;
  auto codec = s.find("codec_name");
  if (codec == s.end() || !codec->is_string() || !codec->get_ref<const std::string&>().starts_with("pcm_")) {
    return std::nullopt;
  }
  auto rate_it = s.find("sample_rate");
  if (rate_it == s.end() || !rate_it->is_string()) return std::nullopt;
  const auto rate = decimal_u64(rate_it->get_ref<const std::string&>());
  // Callers divide by the rate and keep it in 32 bits, so zero and larger values are refused
  // before the narrowing cast at the end.
  if (!rate || *rate == 0 || *rate > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  auto ch = s.find("channels");
  auto bits = s.find("bits_per_sample");
  if (ch == s.end() || bits == s.end() || !ch->is_number_unsigned() || !bits->is_number_unsigned()) {
    // nlohmann reads non-negative integers as unsigned; anything else is refused.
    return std::nullopt;
  }
  // Bytes of one sample frame: 16 bits and 2 channels give 16 / 8 * 2 = 4. A depth below 8 bits
  // divides to zero and is refused, which also protects the division below.
  const std::uint64_t frame = (bits->get<std::uint64_t>() / 8) * ch->get<std::uint64_t>();
  if (frame == 0) return std::nullopt;
  auto packets = j.find("packets");
  if (packets == j.end() || !packets->is_array()) return std::nullopt;
  std::uint64_t sum = 0;
  for (const auto& p : *packets) {
    // A packet without a readable size is skipped rather than failing the whole count.
    if (!p.is_object()) continue;
    auto size = p.find("size");
    if (size == p.end() || !size->is_string()) continue;
    if (auto v = decimal_u64(size->get_ref<const std::string&>())) sum += *v;
  }
  if (sum == 0) return std::nullopt;
  // Integer division drops an incomplete last frame: 384000 bytes at 4 bytes per frame are 96000
  // frames, or 2 s at 48000 Hz.
  return std::pair{sum / frame, static_cast<std::uint32_t>(*rate)};
}

std::optional<std::pair<std::uint64_t, std::uint32_t>> probe_pcm_samples(const std::filesystem::path& path) {
  // The recorder's own segments are read in-process; ffprobe only answers for anything else.
  if (auto counted = matroska_pcm_samples(path)) return counted;
  auto exe = core::proc::ffprobe();
  if (!exe) return std::nullopt;
  // Selecting a:0 makes the only listed stream and all listed packets belong to the first audio
  // stream, which is why pcm_samples_from_json may read streams[0] and sum every packet.
  auto out = core::proc::run(*exe,
                             {"-v", "error", "-protocol_whitelist", "file,pipe", "-select_streams", "a:0",
                              "-show_entries", "stream=codec_name,sample_rate,channels,bits_per_sample:packet=size",
                              "-of", "json", "-i", path.string()},
                             {});
  if (!out || !out->success) return std::nullopt;
  return pcm_samples_from_json(out->stdout);
}

std::optional<std::uint32_t> segment_run(std::string_view file) {
  if (file.empty() || file.front() != 'r') return std::nullopt;
  // The digits lie between the "r" and the first "_": in "r02_000014.mka" the "_" is at index 3,
  // so two characters are taken. Without a "_" everything after the "r" must be digits.
  auto digits = file.substr(1, file.find('_') == std::string_view::npos ? std::string_view::npos : file.find('_') - 1);
  const auto v = decimal_u64(digits);
  if (!v || *v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

std::optional<double> mtime_s(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

void DriftTracker::observe(const std::string& track_id, TrackKind kind, const std::filesystem::path& path,
                           const Segment& segment) {
  // add repeats this check, but testing here first avoids a probe whose answer would be thrown
  // away.
  if (kind == TrackKind::Clicks || segment.end_ns <= segment.start_ns) return;
  std::optional<std::pair<std::uint64_t, std::uint32_t>> probe;
  // Recovered segments are not probed, since add estimates their samples from their duration.
  if (is_audio(kind) && !segment.recovered) probe = probe_pcm_samples(path);
  add(track_id, kind, segment, probe, mtime_s(path));
}

void DriftTracker::add(const std::string& track_id, TrackKind kind, const Segment& segment,
                       std::optional<std::pair<std::uint64_t, std::uint32_t>> probe, std::optional<double> mtime) {
  if (kind == TrackKind::Clicks || segment.end_ns <= segment.start_ns) return;
  auto it = tracks_.find(track_id);
  if (it == tracks_.end()) {
    // order_ and tracks_ gain an id together, so snapshot can look up every id in order_ with
    // at().
    order_.push_back(track_id);
    it = tracks_.emplace(track_id, TrackAcc{}).first;
  }
  TrackAcc& acc = it->second;
  acc.kind = kind;
  acc.audio = is_audio(kind);
  const std::uint32_t run = segment_run(segment.file).value_or(0);
  // A new run number closes the previous run: its elapsed time moves into prior_runs_ns and the
  // new run is timed from its own first segment. The gap between two runs therefore never counts
  // as recorded time.
  if (!acc.run || *acc.run != run) {
    acc.prior_runs_ns += acc.run_elapsed_ns;
    acc.run_elapsed_ns = 0;
    acc.run = run;
    acc.run_start_ns = segment.start_ns;
  }
  // Measured from the start of the run, not summed per segment. If one run covers 0 to 10 s and
  // the next has reached 17 s from a start at 15 s, the total is 10 + 2 = 12 s.
  acc.run_elapsed_ns = segment.end_ns - acc.run_start_ns;
  if (segment.recovered) {
    if (acc.audio && acc.sample_rate != 0) {
      // A recovered segment adds the frames its duration implies at the known rate, 1.5 s at 48000
      // Hz being 72000. This keeps the running count level with the timeline for later points,
      // while the estimate itself yields no point.
      const double add = std::floor(static_cast<double>(acc.sample_rate) *
                                    (static_cast<double>(segment.end_ns - segment.start_ns) / 1e9));
      std::uint64_t n = 0;
      // The literal rounds to 2^64 as a double, so anything that reaches it would not fit the
      // cast. Both this conversion and the addition below saturate instead of wrapping.
      if (add >= 18446744073709551615.0) {
        n = std::numeric_limits<std::uint64_t>::max();
      } else if (add > 0) {
        n = static_cast<std::uint64_t>(add);
      }
      acc.samples = n > std::numeric_limits<std::uint64_t>::max() - acc.samples ? std::numeric_limits<std::uint64_t>::max()
                                                                                 : acc.samples + n;
    }
    return;
  }
  const double t = static_cast<double>(acc.prior_runs_ns + acc.run_elapsed_ns) / 1e9;
  if (acc.audio) {
    if (probe) {
      if (acc.sample_rate == 0) acc.sample_rate = probe->second;
      acc.samples += probe->first;
      // Positive when more audio is stored than the timeline spans: 4800480 frames at 48000 Hz are
      // 100.01 s, so at t = 100 s the deviation is +0.01 s.
      acc.points.emplace_back(t, static_cast<double>(acc.samples) / acc.sample_rate - t);
    }
  } else {
    // Video is the reference, so its deviation is zero by definition; the points still carry the
    // count and span that decide whether the track is reliable.
    acc.points.emplace_back(t, 0.0);
  }
  if (mtime) {
    // The first file time seen becomes the origin of both axes, so the first wall point is (0, 0)
    // and only differences in pace matter.
    if (!acc.first_mtime_s) {
      acc.first_mtime_s = *mtime;
      acc.first_end_ns = segment.end_ns;
    }
    const double wall = *mtime - *acc.first_mtime_s;
    acc.wall_points.emplace_back(wall, static_cast<double>(segment.end_ns - acc.first_end_ns) / 1e9 - wall);
  }
}

bool DriftTracker::has_points() const {
  for (const auto& [id, acc] : tracks_) {
    if (!acc.points.empty()) return true;
  }
  return false;
}

SessionSync DriftTracker::snapshot(std::string_view session_id) const {
  SessionSync out;
  out.session_id = std::string(session_id);
  out.updated_at = contracts::ids::now_ts();
  for (const auto& id : order_) {
    const auto& acc = tracks_.at(id);
    TrackSync t;
    t.track_id = id;
    t.kind = acc.kind;
    t.method = acc.audio ? "pcm-samples" : "cfr-reference";
    t.points = static_cast<std::uint32_t>(acc.points.size());
    // Last minus first is the full span because add appends points as elapsed time grows.
    t.span_s = acc.points.empty() ? 0.0 : acc.points.back().first - acc.points.front().first;
    if (auto f = fit(acc.points)) {
      t.reliable = true;
      t.drift_ppm = f->ppm;
      t.initial_offset_ms = f->intercept_ms;
      t.residual_rms_ms = f->rms_ms;
      // Drift accumulated over the measured span: 50 ppm over 600 s is 0.03 s, or 30 ms. Without a
      // fit the drift fields keep their zeros and reliable stays false.
      t.drift_end_ms = t.drift_ppm * 0.000001 * t.span_s * 1000.0;
    }
    // Fitted separately from the sample points, so it can be present while the track is
    // unreliable, and absent the other way round.
    if (auto w = fit(acc.wall_points)) t.timeline_vs_wallclock_ppm = w->ppm;
    out.tracks.push_back(std::move(t));
  }
  return out;
}

DriftTracker measure_session(const std::filesystem::path& folder, const RecordingSession& session) {
  DriftTracker tracker;
  for (const auto& t : session.tracks) {
    for (const auto& s : t.segments) tracker.observe(t.id, t.kind, folder / t.dir / s.file, s);
  }
  return tracker;
}

std::string sync_text(const SessionSync& sync) { return contracts::json::pretty_text(contracts::json::to_text(sync)); }

contracts::Status write_sync(const std::filesystem::path& folder, const SessionSync& sync) {
  return core::proc::write_atomic(folder / std::string(kSyncFileName), sync_text(sync));
}

}  // namespace capture::drift
