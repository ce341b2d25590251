/*
 * Turns a stored session record into folders, track lookups and FFmpeg text. from_session checks
 * the ids and the root first, picks the work folders from the session's project or else from the
 * application's paths, and reads the sync data; the const methods then work from that filled
 * index. concat_spec passes each chosen segment through segment_path, so one refused name fails
 * the whole list, and audio_resample_filter takes its drift figures from the loaded sync data.
 */
#include "media/session/index.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

#include "contracts/json/dialect.hpp"
#include "core/context/context.hpp"
#include "core/projects/projects.hpp"
#include "core/store/stored_capture.hpp"
#include "media/session/text.hpp"

namespace media::session {

using contracts::AppError;
using contracts::ErrorCode;
using contracts::fail;

AppError invalid_path(std::string detail) {
  return AppError::make(ErrorCode::Integrity, std::string(kInvalidPath)).with_detail(std::move(detail));
}

AppError no_material() { return AppError::make(ErrorCode::NotFound, std::string(kNoMaterial)); }

namespace {

bool has_control_byte(std::string_view text) noexcept {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
  });
}

std::string lossy(const fs::path& p) { return contracts::json::make_valid_utf8(p.native()); }

// The project's root folder when the project exists, is live and has one.
std::optional<fs::path> project_root(core::context::AppContext& ctx, const std::string& project_id) {
  auto lease = ctx.db->acquire();
  // A failed lease, query or row conversion gives the same empty answer as a missing project, so
  // from_session falls back to the application's folders instead of failing.
  if (!lease) return std::nullopt;
  auto st = core::store::Statement::prepare(**lease, "SELECT * FROM projects WHERE id = ? AND deleted_at IS NULL");
  if (!st || !st->bind(1, project_id)) return std::nullopt;
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  auto project = core::projects::row_to_project(*st);
  if (!project || project->root_dir.empty()) return std::nullopt;
  return fs::path(project->root_dir);
}

// A file that does not open or parse gives nullopt and is no error for the caller;
// audio_resample_filter then writes its uncompensated form.
std::optional<sync::SessionSync> read_sync(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  auto parsed = sync::read(bytes);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

bool plain_component(std::string_view id) noexcept {
  if (id.empty() || id == "." || id == "..") return false;
  if (id.find('/') != std::string_view::npos) return false;
  return !has_control_byte(id);
}

contracts::Result<SessionIndex> SessionIndex::load(core::context::AppContext& ctx, std::string_view session_id) {
  auto session = ctx.store->get<RecordingSession>(session_id);
  if (!session) return fail(std::move(session.error()));
  return from_session(ctx, std::move(*session));
}

contracts::Result<SessionIndex> SessionIndex::from_session(core::context::AppContext& ctx, RecordingSession session) {
  // Ids become folder and file names that later steps delete recursively; a record restored
  // from elsewhere must not lead them outside the session's folders.
  if (!plain_component(session.id)) return fail(invalid_path(contracts::json::make_valid_utf8(session.id)));
  for (const auto& t : session.tracks) {
    if (!plain_component(t.id)) return fail(invalid_path(contracts::json::make_valid_utf8(t.id)));
  }
  const fs::path root(session.root_dir);
  if (!root.is_absolute()) return fail(invalid_path(contracts::json::make_valid_utf8(session.root_dir)));

  SessionIndex index;
  index.session_dir = root;
  std::optional<fs::path> project;
  if (session.project_id) project = project_root(ctx, *session.project_id);
  if (project) {
    index.proxies_dir = *project / "proxies" / session.id;
    index.derived_dir = *project / "derivados" / session.id;
    index.exports_dir = *project / "exportaciones";
  } else {
    // Without a usable project the work folders go under the cache, still separated by session id,
    // while exports share the application's one folder.
    const fs::path base = ctx.paths->cache_dir / "sesiones" / session.id;
    index.proxies_dir = base / "proxies";
    index.derived_dir = base / "derivados";
    index.exports_dir = ctx.paths->exports_dir;
  }
  index.sync = read_sync(root / "sync.json");
  // Moved last, because the paths above are built from the record's own fields.
  index.session = std::move(session);
  return index;
}

contracts::Status SessionIndex::ensure_dirs() const {
  for (const auto* dir : {&proxies_dir, &derived_dir}) {
    std::error_code ec;
    fs::create_directories(*dir, ec);
    if (ec) return fail(AppError::from_io(ec, ec.message()));
  }
  return {};
}

// The pointer refers to an element of this index's session.tracks, so it must not outlive the
// index or a change to that vector.
contracts::Result<const Track*> SessionIndex::track(std::string_view track_id) const {
  for (const auto& t : session.tracks) {
    if (t.id == track_id) return &t;
  }
  return fail(AppError::not_found(kTrackWord));
}

const Track* SessionIndex::primary_audio() const {
  // The kind is the outer loop, so a microphone track wins even when a system audio track is
  // listed before it.
  for (const auto kind : {TrackKind::Microphone, TrackKind::SystemAudio}) {
    for (const auto& t : session.tracks) {
      if (t.kind == kind && !t.segments.empty()) return &t;
    }
  }
  return nullptr;
}

std::int64_t SessionIndex::end_ns() const {
  std::int64_t end = 0;
  bool any = false;
  for (const auto& t : session.tracks) {
    if (t.kind == TrackKind::Clicks || t.segments.empty()) continue;
    // The first qualifying track sets the value without being compared with the initial 0, so a
    // lone track ending at -5 gives -5.
    end = any ? std::max(end, t.segments.back().end_ns) : t.segments.back().end_ns;
    any = true;
  }
  return any ? end : 0;
}

contracts::Result<fs::path> SessionIndex::segment_path(const Track& track, std::string_view file) const {
  // Joining with an absolute file drops the track folder, so the test of the joined text for a
  // leading slash covers both parts.
  const fs::path p = fs::path(track.dir) / fs::path(file);
  const std::string& text = p.native();
  // A newline in either part would end the "file" line of the list early and begin another
  // directive.
  if (has_control_byte(track.dir) || has_control_byte(file)) return fail(invalid_path(lossy(p)));
  if (!text.empty() && text.front() == '/') return fail(invalid_path(lossy(p)));
  for (const auto& part : p) {
    if (part == "..") return fail(invalid_path(lossy(p)));
  }
  return session_dir / p;
}

contracts::Result<ConcatSpec> SessionIndex::concat_spec(const Track& track, const std::optional<TimeRange>& range) const {
  std::vector<const contracts::capture::Segment*> chosen;
  for (const auto& s : track.segments) {
    // Both ends are strict: for a range of 10 to 20, a segment of 0 to 10 is left out and one of 9
    // to 11 is taken whole.
    if (!range || (s.start_ns < range->end_ns && range->start_ns < s.end_ns)) chosen.push_back(&s);
  }
  if (chosen.empty()) return fail(no_material());
  ConcatSpec spec;
  spec.text = "ffconcat version 1.0\n";
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    const auto& seg = *chosen[i];
    auto path = segment_path(track, seg.file);
    if (!path) return fail(std::move(path.error()));
    std::string quoted;
    for (char c : lossy(*path)) {
      if (c == '\'') {
        // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
        // written and the quote reopened: a'b becomes 'a'\''b'.
        quoted += "'\\''";
      } else {
        quoted += c;
      }
    }
    spec.text += "file '" + quoted + "'\n";
    // A gap before the next listed file belongs to this one; an overlap shortens it. Computed in
    // 128 bits: manifest times are any 64-bit values.
    const __int128 next = i + 1 < chosen.size() ? chosen[i + 1]->start_ns : seg.end_ns;
    const __int128 d = next - static_cast<__int128>(seg.start_ns);
    // Segments of 0 to 4 s and 5 to 9 s give durations of 5.000000 and 4.000000, so the second
    // file starts at its recorded time. When two listed segments share a start, d is 0 and the
    // first gets no duration line.
    if (d > 0) spec.text += "duration " + fixed6(static_cast<double>(d) / 1e9) + "\n";
  }
  spec.start_ns = chosen.front()->start_ns;
  spec.end_ns = chosen.back()->end_ns;
  spec.segments = chosen.size();
  return spec;
}

double accumulated_drift_ms(double drift_ppm, double span_s) noexcept {
  return std::fabs(drift_ppm) * std::fabs(span_s) / 1000.0;
}

std::string SessionIndex::audio_resample_filter(const Track& track, std::uint32_t rate) const {
  const sync::TrackSync* fit = nullptr;
  if (sync) {
    for (const auto& e : sync->tracks) {
      if (e.track_id == track.id) {
        fit = &e;
        break;
      }
    }
  }
  const bool compensate = fit && fit->reliable && std::isfinite(fit->drift_ppm) &&
                          std::fabs(fit->drift_ppm) <= 20000.0 &&
                          accumulated_drift_ms(fit->drift_ppm, fit->span_s) >= 20.0;
  if (!compensate) return "aresample=" + decimal(rate) + ":async=1:first_pts=0";
  // A track without a stored rate counts as 48000 Hz, and a stored rate below 8000 is raised to
  // it.
  const double base = track.sample_rate ? std::max<double>(*track.sample_rate, 8000.0) : 48000.0;
  const double slack = std::max(4.0 * std::fabs(fit->drift_ppm), 200.0);
  // The allowance is four times the drift and at least 200 ppm, turned into samples per second and
  // rounded up. At 48000 Hz, 50 ppm gives 9.6, so 10, and 100 ppm gives 19.2, so 20.
  double samples = std::ceil(base * slack * 1e-6);
  samples = std::clamp(std::max(samples, 2.0), 0.0, 4294967295.0);
  return "aresample=" + decimal(rate) + ":async=" + decimal(static_cast<std::uint32_t>(samples)) +
         ":min_comp=0.001:first_pts=0:flags=res";
}

}  // namespace media::session
