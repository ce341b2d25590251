/*
 * Rebuilds an interrupted session by laying the journal over the manifest and checking the outcome
 * against the files on disk. recover() drives it: replay() merges journal entries into the session
 * and collects start times, settle_media() and settle_clicks() turn each track's folder into a
 * final segment list, and the timing is computed from those lists. The order is binding, since
 * settling needs the replayed segments and start times, while pauses, duration and the clicks
 * track need the media end that settling yields. Counts gathers the outcome across tracks for the
 * incident, the audit entry and the report.
 */
#include "capture/recovery/recover.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>
#include <tuple>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "capture/drift/drift.hpp"
#include "capture/recovery/media_info.hpp"
#include "capture/recovery/recovery.hpp"
#include "capture/session/folder.hpp"
#include "capture/session/journal.hpp"
#include "capture/session/orphan.hpp"
#include "capture/session/session_files.hpp"
#include "contracts/ids.hpp"
#include "core/audit/audit.hpp"
#include "core/log/log.hpp"
#include "core/paths/paths.hpp"
#include "core/proc/text.hpp"
#include "core/store/stored_capture.hpp"

namespace capture::recovery {

namespace fs = std::filesystem;
namespace je = capture::session::entry;

using contracts::AppError;
using contracts::fail;
using contracts::Result;
using contracts::capture::CaptureIncident;
using contracts::capture::IncidentKind;
using contracts::capture::RecordingSession;
using contracts::capture::RecordingState;
using contracts::capture::Segment;
using contracts::capture::Track;
using contracts::capture::TrackHealth;
using contracts::capture::TrackKind;

namespace {

// Two recoveries of one session would interleave journal lines and manifest writes.
std::mutex g_recover_m;

// Parses a whole text as a decimal number, letting one leading "+" and leading zeros through:
// "0003" gives 3, while "", "-1" and "3a" give nothing.
std::optional<std::uint32_t> decimal_u32(std::string_view t) {
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  for (const char c : t)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The text is all digits here, so an error means overflow: "4294967296" is refused instead of
  // wrapping to 0.
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

std::string_view extension(TrackKind kind) {
  return kind == TrackKind::Camera || kind == TrackKind::Screen ? ".mkv" : ".mka";
}

// Segments in recording order: (run, index) from the name, the name breaking ties; a name that
// gives neither sorts after every one that does.
auto order_key(const std::string& name) {
  // 2^32 is one more than the largest 32-bit run or index, so a missing number sorts after every
  // real one without colliding with it.
  constexpr std::uint64_t kNone = std::uint64_t{1} << 32;
  const auto run = segment_run(name);
  const auto index = segment_index(name);
  return std::make_tuple(run ? std::uint64_t{*run} : kNone, index ? std::uint64_t{*index} : kNone, name);
}

// Converts seconds to nanoseconds and clamps at the ends of the 64-bit range, because casting an
// out-of-range double to an integer is undefined. 1.5 gives 1500000000, and NaN gives 0.
std::int64_t to_ns(double seconds) {
  const double ns = seconds * 1e9;
  if (std::isnan(ns)) return 0;
  if (ns >= 9.2233720368547748e18) return std::numeric_limits<std::int64_t>::max();
  if (ns <= -9.2233720368547748e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ns);
}

// Nothing comes back when the file cannot be opened or a read fails; an empty file gives an empty
// string.
std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

// A crash can cut the journal's last line short. What recovery appends then goes on a line of its
// own: glued to the cut text it would be lost with it.
void end_cut_line(const fs::path& folder) {
  // Without O_CREAT a missing journal stays missing. Reading is needed to look at the last byte,
  // and O_APPEND puts the newline at the end whatever the offset.
  const int fd = ::open((folder / session::kJournalName).c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  char last = '\n';
  if (::fstat(fd, &st) == 0 && st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n' &&
      ::write(fd, "\n", 1) == 1)
    ::fsync(fd);
  ::close(fd);
}

// What the journal tells that has no place in the session itself: the start times used to position
// unsealed segments, and a pause that never ended.
struct Replay {
  std::map<std::uint32_t, std::int64_t> run_starts;
  // A lower bound for the end of an open pause, for the case where a run began after the last
  // media that survived.
  std::int64_t highest_run_start = 0;
  std::map<std::pair<std::uint32_t, std::string>, std::int64_t> track_starts;
  std::optional<std::int64_t> open_pause;
};

// Merges the journal into the session without duplicating what the manifest already holds, so
// entries present in both places count once. Segments match by file name, markers by id, incidents
// by time and kind, pauses by their whole range.
Replay replay(RecordingSession& s, const std::vector<session::JournalEntry>& entries) {
  Replay r;
  for (const auto& e : entries) {
    if (const auto* v = std::get_if<je::RunStarted>(&e)) {
      r.run_starts[v->run] = v->at_ns;
      r.highest_run_start = std::max(r.highest_run_start, v->at_ns);
    } else if (const auto* v = std::get_if<je::TrackStart>(&e)) {
      r.track_starts[{v->run, v->track_id}] = v->start_ns;
    } else if (const auto* v = std::get_if<je::Segment>(&e)) {
      auto t = std::find_if(s.tracks.begin(), s.tracks.end(), [&](const Track& x) { return x.id == v->track_id; });
      // A segment of a track the session does not list has nowhere to go and is dropped.
      if (t == s.tracks.end()) continue;
      const bool known = std::any_of(t->segments.begin(), t->segments.end(),
                                     [&](const Segment& g) { return g.file == v->segment.file; });
      // The journaled size and hash come along, so settle_media() checks this segment just like
      // one from the manifest.
      if (!known) t->segments.push_back(v->segment);
    } else if (const auto* v = std::get_if<je::Marker>(&e)) {
      const bool known = std::any_of(s.markers.begin(), s.markers.end(),
                                     [&](const auto& m) { return m.id == v->marker.id; });
      if (!known) s.markers.push_back(v->marker);
    } else if (const auto* v = std::get_if<je::Incident>(&e)) {
      const bool known = std::any_of(s.incidents.begin(), s.incidents.end(), [&](const CaptureIncident& i) {
        return i.at_ns == v->incident.at_ns && i.kind == v->incident.kind;
      });
      if (!known) s.incidents.push_back(v->incident);
    } else if (const auto* v = std::get_if<je::Paused>(&e)) {
      r.open_pause = v->at_ns;
    } else if (const auto* v = std::get_if<je::Resumed>(&e)) {
      // The closing entry carries its own start, so the range does not depend on having seen the
      // matching pause entry.
      r.open_pause.reset();
      const decltype(s.pauses)::value_type range{v->paused_from_ns, v->at_ns};
      if (std::find(s.pauses.begin(), s.pauses.end(), range) == s.pauses.end()) s.pauses.push_back(range);
    }
  }
  return r;
}

struct Counts {
  std::uint32_t verified = 0;
  std::uint32_t recovered = 0;
  std::vector<std::string> damaged;
  std::vector<std::string> unreadable;
};

// Reseals the clicks file as the track's single segment, replacing any earlier list. If the file
// is missing or cannot be sealed, the list stays as it was. The end time is 0 until recover()
// knows where the media ends.
void settle_clicks(Track& track, const fs::path& dir) {
  const fs::path file = dir / "clics.jsonl";
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return;
  auto sealed = session::seal_file(file);
  if (!sealed) return;
  track.segments = {Segment{0, "clics.jsonl", 0, 0, sealed->size_bytes, sealed->sha256, true}};
}

// Works in two passes: listed segments stay only if their file still matches, then files on disk
// that no list names are probed, sealed and placed in time. The track ends with the union in
// recording order.
void settle_media(Track& track, const fs::path& dir, const Replay& r, Counts& counts) {
  std::vector<Segment> kept;
  std::vector<std::string> skip;
  for (auto& seg : track.segments) {
    auto sealed = session::seal_file(dir / seg.file);
    // Both size and hash must match the recorded values; a file that is gone or cannot be sealed
    // counts as damaged too.
    if (sealed && sealed->size_bytes == seg.size_bytes && sealed->sha256 == seg.sha256) {
      ++counts.verified;
      skip.push_back(seg.file);
      kept.push_back(std::move(seg));
    } else {
      counts.damaged.push_back(track.dir + "/" + seg.file);
      // A damaged name is skipped as well, otherwise the second pass would take the altered file
      // in as a fresh recovered segment.
      skip.push_back(seg.file);
    }
  }
  std::vector<std::string> candidates;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  const std::string_view ext = extension(track.kind);
  // A folder that cannot be opened sets ec and the loop does not run, leaving just the verified
  // segments.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!core::proc::utf8_valid(name)) continue;
    if (!name.starts_with('r') || !name.ends_with(ext)) continue;
    if (std::find(skip.begin(), skip.end(), name) != skip.end()) continue;
    candidates.push_back(name);
  }
  // Order matters here: each recovered segment starts where the previous one of its run ended, so
  // they must be placed from first to last.
  std::sort(candidates.begin(), candidates.end(),
            [](const std::string& a, const std::string& b) { return order_key(a) < order_key(b); });
  for (const auto& name : candidates) {
    const auto run = segment_run(name);
    const auto index = segment_index(name);
    if (!run || !index) continue;
    // Probing comes before sealing because the duration fixes the segment's end, and a file with
    // no readable duration is reported instead of kept.
    const auto seconds = session::probe_readable_seconds(dir / name);
    if (!seconds) {
      counts.unreadable.push_back(track.dir + "/" + name);
      continue;
    }
    auto sealed = session::seal_file(dir / name);
    if (!sealed) continue;
    std::int64_t start = 0;
    const std::string prefix = fmt::format("r{:02}_", *run);
    // Searching from the back finds the latest kept segment of the run. If it ends at 40 s and the
    // new file lasts 12.5 s, the new one covers 40 to 52.5 s. Failing that, the start is the
    // track's own start in that run, then the run's start, then 0.
    const auto same_run = std::find_if(kept.rbegin(), kept.rend(),
                                       [&](const Segment& g) { return g.file.starts_with(prefix); });
    if (same_run != kept.rend()) {
      start = same_run->end_ns;
    } else if (auto ts = r.track_starts.find({*run, track.id}); ts != r.track_starts.end()) {
      start = ts->second;
    } else if (auto rs = r.run_starts.find(*run); rs != r.run_starts.end()) {
      start = rs->second;
    }
    // With nothing verified before it, this first segment defines where the track begins.
    if (kept.empty()) track.offset_ns = start;
    const std::int64_t length = to_ns(*seconds);
    // Saturates instead of overflowing, as signed overflow is undefined. The length test keeps the
    // subtraction itself in range.
    const std::int64_t end =
        length > 0 && start > std::numeric_limits<std::int64_t>::max() - length ? std::numeric_limits<std::int64_t>::max()
                                                                               : start + length;
    kept.push_back(Segment{*index, name, start, end, sealed->size_bytes, sealed->sha256, true});
    ++counts.recovered;
  }
  // Verified segments were added before recovered ones, so a recovered "r01_0005" may sit behind a
  // verified "r02_0000" until this sort.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Segment& a, const Segment& b) { return order_key(a.file) < order_key(b.file); });
  track.segments = std::move(kept);
  track.health = TrackHealth::Stopped;
}

}  // namespace

// "r02_0003.mkv" gives 2. Without an underscore the whole rest must be digits, so "r02" gives 2
// and "r02.mkv" gives nothing.
std::optional<std::uint32_t> segment_run(std::string_view file) {
  if (!file.starts_with('r')) return std::nullopt;
  file.remove_prefix(1);
  return decimal_u32(file.substr(0, file.find('_')));
}

// "r02_0003.mkv" and "r02_0003_x.mkv" both give 3; a name without an underscore has no index.
std::optional<std::uint32_t> segment_index(std::string_view file) {
  const auto underscore = file.find('_');
  if (underscore == std::string_view::npos) return std::nullopt;
  std::string_view piece = file.substr(underscore + 1);
  piece = piece.substr(0, piece.find('_'));
  return decimal_u32(piece.substr(0, piece.find('.')));
}

std::string recovery_summary(std::uint32_t verified, std::uint32_t recovered, double recovered_ms) {
  if (verified + recovered == 0) return std::string(kNothingRecovered);
  char buf[64];
  // 12345 ms is written as "12.3". A value too long for the buffer in fixed notation falls back to
  // "0.0".
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, recovered_ms / 1000.0, std::chars_format::fixed, 1);
  const std::string seconds = ec == std::errc() ? std::string(buf, end) : std::string("0.0");
  return fmt::format(
      "Sesión recuperada: {} segmentos sellados verificados y {} incorporados del tramo sin sellar ({} s en la "
      "pista más larga). No se ha modificado ningún original.",
      verified, recovered, seconds);
}

Result<RecoveryReport> recover(core::context::AppContext& ctx, const std::string& session_id) {
  // The id later becomes part of a cache path that is deleted recursively, so it must be a plain
  // name before anything else happens.
  if (!core::paths::is_plain_component(session_id)) {
    static const auto logger = core::log::get(kLogModule);
    logger->warn("{} id={}", kBadIdMessage, core::proc::utf8_lossy(session_id));
    return fail(AppError::invalid("El identificador de la sesión no es válido.")
                    .with_detail(core::proc::utf8_lossy(session_id)));
  }
  // Held until the return, and taken before the store is read: a second call for the same session
  // waits, then sees the state the first one left and is refused if that is READY_TO_EDIT.
  std::lock_guard lock(g_recover_m);
  auto stored = ctx.store->get<RecordingSession>(session_id);
  if (!stored) return fail(std::move(stored.error()));
  if (stored->state == RecordingState::ReadyToEdit) return fail(AppError::conflict(std::string(kAlreadyComplete)));

  const fs::path folder(stored->root_dir);
  std::error_code ec;
  if (stored->root_dir.empty() || !fs::is_directory(folder, ec)) {
    AppError e = AppError::not_found("");
    e.message = "No se encuentra la carpeta de la sesión en disco.";
    e.detail = stored->root_dir;
    e.recovery = "Si la moviste, devuélvela a su sitio o restaura la copia de seguridad del proyecto.";
    e.retryable = false;
    return fail(std::move(e));
  }
  const session::SessionFiles files(folder);
  RecoveryReport report;

  // The recorder a crash left running, and only that one.
  if (auto text = read_text(folder / session::kPidFileName)) {
    // A recorder still running could go on writing to the files about to be hashed, so it is
    // stopped first, and only after the pid is matched to this folder.
    if (auto pid = session::parse_pid(*text); pid && session::is_session_ffmpeg(*pid, folder))
      report.orphan_process_stopped = session::stop_orphan(*pid);
  }

  // The stored row is the fallback when the manifest cannot be read or belongs to another id.
  RecordingSession s = *stored;
  if (auto manifest = files.read_manifest(); manifest && manifest->id == session_id) {
    s = std::move(*manifest);
    // The folder stays the stored one: a moved or edited manifest must not redirect the record.
    s.root_dir = stored->root_dir;
  }

  const Replay r = replay(s, session::read_journal(folder));
  Counts counts;
  for (auto& track : s.tracks) {
    const fs::path dir = folder / track.dir;
    if (track.kind == TrackKind::Clicks)
      settle_clicks(track, dir);
    else
      settle_media(track, dir, r, counts);
  }

  // Timing.
  std::int64_t media_end = 0;
  // The longest track's total of segment lengths, verified ones included. Gaps between segments do
  // not count, so it can be less than media_end.
  double recovered_ms = 0;
  for (const auto& track : s.tracks) {
    if (track.kind == TrackKind::Clicks) continue;
    double sum = 0;
    for (const auto& g : track.segments) {
      media_end = std::max(media_end, g.end_ns);
      sum += static_cast<double>(g.end_ns - g.start_ns) / 1e6;
    }
    if (!std::isnan(sum)) recovered_ms = std::max(recovered_ms, sum);
  }
  // The crash came during a pause, so it is closed at the latest time known. The pause's own start
  // is among the candidates, which keeps the range from ending before it begins.
  if (r.open_pause) {
    const decltype(s.pauses)::value_type range{*r.open_pause, std::max({media_end, r.highest_run_start, *r.open_pause})};
    if (std::find(s.pauses.begin(), s.pauses.end(), range) == s.pauses.end()) s.pauses.push_back(range);
  }
  // Clicks have no duration of their own and are stretched to the end of the media, known only
  // now.
  for (auto& track : s.tracks)
    if (track.kind == TrackKind::Clicks)
      for (auto& g : track.segments) g.end_ns = media_end;
  std::int64_t paused = 0;
  // Only the part of a pause that lies before the media end is subtracted. With media ending at 60
  // s, a pause from 50 to 70 s takes off 10 s, and one starting at 65 s takes off nothing.
  for (const auto& p : s.pauses)
    paused += std::min(std::max<std::int64_t>(0, p.end_ns - p.start_ns), std::max<std::int64_t>(0, media_end - p.start_ns));
  s.duration_ns = std::max<std::int64_t>(0, media_end - paused);
  s.recovered = true;
  s.ended_at = contracts::ids::now_ts();

  // Runs after settling so that the probed file is the first segment that was kept.
  for (auto& track : s.tracks)
    if (track.kind != TrackKind::Clicks && !track.segments.empty())
      fill_media_info(track, folder / track.dir / track.segments.front().file);

  const std::uint32_t total = counts.verified + counts.recovered;
  CaptureIncident incident{media_end,
                           contracts::ids::now_ts(),
                           IncidentKind::ProcessCrashed,
                           std::nullopt,
                           std::string(kCrashMessage),
                           recovery_summary(counts.verified, counts.recovered, recovered_ms)};
  // Must come before the append, so that the incident starts on its own line.
  end_cut_line(folder);
  (void)session::append_journal(folder, je::Incident{incident});
  s.incidents.push_back(std::move(incident));
  // A failed session is still written to the manifest and the store below; just the sync file and
  // the audit entry are left out.
  s.state = total == 0 ? RecordingState::Failed : RecordingState::ReadyToEdit;

  fs::remove_all(folder / session::kTmpDirName, ec);
  fs::remove(folder / session::kPidFileName, ec);

  // The manifest goes before the store. If it cannot be written, the row keeps its earlier state
  // and recovery can be asked for again.
  if (auto st = files.write_manifest(s); !st) return fail(std::move(st.error()));
  // A cached analysis sound would otherwise stand for the session without the segments added here.
  if (ctx.paths) fs::remove_all(ctx.paths->cache_dir / "analysis" / session_id, ec);

  if (total != 0) {
    const auto tracker = drift::measure_session(folder, s);
    (void)drift::write_sync(folder, tracker.snapshot(s.id));
  }

  if (auto st = ctx.store->put(s); !st) return fail(std::move(st.error()));
  ctx.events.emit(contracts::events::AppEvent::recording_state_changed(s.id, s.state));

  if (total != 0) {
    nlohmann::json detail{{"verified", counts.verified},
                          {"recovered", counts.recovered},
                          {"damaged", counts.damaged.size()},
                          {"recovered_ms", nullptr}};
    // Rounding to an integer is valid only for a finite value; otherwise the field stays null.
    if (std::isfinite(recovered_ms)) detail["recovered_ms"] = static_cast<std::int64_t>(std::round(recovered_ms));
    const std::string subject = "session:" + s.id;
    std::optional<std::string_view> project;
    // This view and the subject's point into live strings, so the audit call has to come before
    // the session is moved into the report.
    if (s.project_id) project = *s.project_id;
    (void)core::audit::record(*ctx.db, contracts::events::AuditKind::RecoverySuccess, project,
                              std::string_view(subject), std::move(detail));
  }

  report.session = std::move(s);
  report.segments_verified = counts.verified;
  report.segments_recovered = counts.recovered;
  report.segments_damaged = std::move(counts.damaged);
  report.unreadable_files = std::move(counts.unreadable);
  report.recovered_ms = recovered_ms;
  return report;
}

}  // namespace capture::recovery
