/*
 * Runs one recording session on a thread of its own. Callers use `ActorHandle`, which puts
 * closures in a bounded channel; `run_loop` takes them one at a time, mixed with a tick, so the
 * running session belongs to a single thread and needs no lock. The actor keeps a preview process
 * while preparing or paused and a numbered recording process while recording, seals the segment
 * files that process closes, and writes the journal and manifest. Positions are nanoseconds since
 * the start command, on a clock that runs on through pauses. After `finish` the loop ends and the
 * channel refuses commands.
 */
#include "capture/actor/actor.hpp"
#include "capture/drift/drift.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "capture/actor/cleanup.hpp"
#include "capture/actor/readings.hpp"
#include "capture/process/proc.hpp"
#include "capture/process/read_new.hpp"
#include "capture/recovery/media_info.hpp"
#include "capture/session/folder.hpp"
#include "capture/session/journal.hpp"
#include "capture/session/session_files.hpp"
#include "contracts/events.hpp"
#include "contracts/ids.hpp"
#include "core/audit/audit.hpp"
#include "core/log/log.hpp"
#include "core/proc/text.hpp"
#include "core/store/stored_capture.hpp"

namespace capture::actor {

using contracts::AppError;
using contracts::ErrorCode;
using namespace contracts::capture;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kLogModule = "capture::actor";
constexpr std::size_t kQueueCapacity = 32;
constexpr auto kTick = 200ms;
// Counted over the whole session: `resume_attempts_` is not set back after a successful restart.
constexpr std::uint32_t kMaxResumes = 3;
// The longest a start or resume waits for every input of its run to report its start.
constexpr auto kInputStartWait = 4s;

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = core::log::get(kLogModule);
  return l;
}

bool is_video(TrackKind k) { return k == TrackKind::Camera || k == TrackKind::Screen; }

// A camera wins over a screen wherever it stands in the list, and the first of its kind is taken.
// With audio alone there is no primary, and the processes are spawned without a stream id.
std::optional<std::size_t> primary_plan(const std::vector<ffargs::InputPlan>& plans) {
  for (std::size_t i = 0; i < plans.size(); ++i) {
    if (plans[i].kind == TrackKind::Camera) return i;
  }
  for (std::size_t i = 0; i < plans.size(); ++i) {
    if (plans[i].kind == TrackKind::Screen) return i;
  }
  return std::nullopt;
}

std::string stream_id(std::string_view session_id, TrackKind kind) {
  return fmt::format("captura-{}-{}", session_id, track_dir_name(kind));
}

std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? std::numeric_limits<std::int64_t>::max()
                                                       : std::numeric_limits<std::int64_t>::min();
  return out;
}

// Counts characters by skipping UTF-8 continuation bytes (10xxxxxx) and cuts just before the
// character after the n-th, so none is split: "año" with n = 2 gives "añ", three bytes.
std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == n) return text.substr(0, i);
      ++count;
    }
  }
  return text;
}

std::string_view track_word(TrackKind kind) {
  switch (kind) {
    case TrackKind::Camera: return "cámara";
    case TrackKind::Screen: return "pantalla";
    case TrackKind::Microphone: return "micrófono";
    case TrackKind::SystemAudio: return "audio del sistema";
    case TrackKind::Clicks: return "clics";
  }
  return "";
}

}  // namespace

// The primary comes first and the other video plans follow in plan order. Ids are made of the
// session and the kind, so two plans of one kind would share a stream and are listed once.
// `close_streams` goes by the same list when the session ends.
std::vector<PreviewStream> preview_streams(const std::vector<ffargs::InputPlan>& plans, std::string_view session_id) {
  std::vector<PreviewStream> out;
  const auto primary = primary_plan(plans);
  if (primary) out.push_back({stream_id(session_id, plans[*primary].kind), plans[*primary].kind});
  for (std::size_t i = 0; i < plans.size(); ++i) {
    if (!is_video(plans[i].kind) || primary == i) continue;
    PreviewStream s{stream_id(session_id, plans[i].kind), plans[i].kind};
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(std::move(s));
  }
  return out;
}

AppError wrong_state(std::string_view action, RecordingState state) {
  return AppError::make(ErrorCode::Conflict, fmt::format("No se puede {} en el estado actual de la sesión.", action))
      .with_detail(std::string(diagnostic(state)));
}

AppError gone() {
  return AppError::make(ErrorCode::Conflict, "La sesión de grabación ya no está activa.")
      .with_recovery("Vuelve a preparar la grabación desde el Plató.");
}

class Actor;

namespace detail {

// Shared by the handles and the loop thread, with `m` guarding the queue and both flags.
// `senders_gone` is set when the last handle goes, `finished` when the loop stops taking commands,
// and `ended` is fulfilled after that, once the actor has been destroyed.
struct Channel {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::function<void(Actor&)>> queue;
  bool senders_gone = false;
  bool finished = false;
  std::promise<void> ended;
  std::shared_future<void> ended_future = ended.get_future().share();

  bool send(std::function<void(Actor&)> cmd) {
    std::unique_lock lock(m);
    // Waits for room or for the end; without the test of `finished`, a sender blocked on a full
    // queue would stay blocked once the loop had stopped.
    cv.wait(lock, [&] { return finished || queue.size() < kQueueCapacity; });
    if (finished) return false;
    queue.push_back(std::move(cmd));
    cv.notify_all();
    return true;
  }
};

}  // namespace detail

// ---------------------------------------------------------------------------------------------------

struct Run {
  explicit Run(process::Proc p) : proc(std::move(p)) {}
  process::Proc proc;
  std::uint32_t number = 0;
  std::int64_t start_ns = 0;
  // Indexed like `plans_`. The value is the start FFmpeg reported, empty until then;
  // `input_start_ns` turns it into a session position.
  std::vector<std::optional<double>> input_starts;
  std::map<std::string, Clock::time_point, std::less<>> last_growth;
  // Keeps the last 60 lines for `on_unexpected_exit`, since the cause of a crash may have been
  // read in an earlier tick.
  std::deque<std::string> stderr_tail;
  // Standard-error lines read (and fed to the parser) while the run's inputs were being awaited;
  // the next recording tick classifies them with its own.
  std::vector<std::string> held_lines;
  std::uint64_t progress_offset = 0;
  std::uint64_t meter_offset = 0;
  // Session position of a track's time zero in this run, fixed when its first list line is handled
  // so that later segments share one base.
  std::map<std::string, std::int64_t, std::less<>> track_base_ns;
  std::map<std::string, std::size_t, std::less<>> list_consumed;
  process::InputStartParser parser;
};

class Actor {
 public:
  explicit Actor(ActorSetup s)
      : ctx_(std::move(s.ctx)), session_(std::move(s.session)), config_(std::move(s.config)),
        plans_(std::move(s.plans)), root_(std::move(s.root_dir)), legacy_vsync_(s.legacy_vsync) {}

  ~Actor() {
    // The processes go before the flag is lowered, so the flag is not down while a run is still
    // held. After `finish` there is nothing left to do here.
    preview_.reset();
    run_.reset();
    lower_flag();
  }

  bool done() const { return done_; }
  const RecordingSession& session() const { return session_; }
  const std::vector<ffargs::InputPlan>& plans() const { return plans_; }

  contracts::Status prepare() {
    if (auto st = session::write_header(root_, session_); !st) return st;
    if (auto st = session::SessionFiles(root_).write_manifest(session_); !st) return st;
    return start_preview();
  }

  // ---- commands ----------------------------------------------------------------------------------
  contracts::Result<RecordingSession> do_ready() {
    mark_ready();
    return session_;
  }

  contracts::Result<RecordingSession> do_start() {
    mark_ready();
    if (session_.state != RecordingState::Ready) return tl::unexpected(wrong_state("empezar a grabar", session_.state));
    // Preview and recording are built from the same plans, so the preview is ended before the new
    // process opens those inputs.
    kill_preview();
    // Position zero of the session. The wall clock is read right beside it because
    // `input_start_ns` subtracts it from start times reported as wall-clock seconds.
    clock_origin_ = Clock::now();
    wall_origin_ = std::chrono::system_clock::now();
    session_.started_at = contracts::ids::now_ts();
    progress_ = {};
    peak_db_.reset();
    rms_db_.reset();
    clip_until_.reset();
    if (auto st = start_run(); !st) {
      (void)start_preview();
      return tl::unexpected(st.error());
    }
    await_inputs();
    ctx_->recording().store(true);
    // Remembered so that `lower_flag` clears the shared flag just when this actor raised it.
    flag_raised_ = true;
    set_state(RecordingState::Recording);
    persist(true);
    const bool synthetic = std::any_of(session_.tracks.begin(), session_.tracks.end(), [](const Track& t) { return t.synthetic; });
    nlohmann::json detail = nlohmann::json::object();
    detail["synthetic"] = synthetic;
    detail["tracks"] = session_.tracks.size();
    audit(contracts::events::AuditKind::RecordingStarted, std::move(detail));
    return session_;
  }

  contracts::Result<RecordingSession> do_pause() {
    if (session_.state != RecordingState::Recording) return tl::unexpected(wrong_state("pausar", session_.state));
    // Ends the process first: its last segments are sealed here, and `end_position` has to see
    // them.
    end_run();
    const std::int64_t point = end_position();
    paused_at_ = point;
    journal(session::entry::Paused{point});
    session_.markers.push_back({contracts::ids::new_id(), point, MarkerKind::Pause, "Pausa", std::nullopt, std::nullopt});
    set_state(RecordingState::Paused);
    const std::int64_t now = now_ns();
    // Time since `point` is taken off again, so the pause does not count while it lasts. With
    // `point` at 10 s, 3 s of earlier pauses and the clock at 10.2 s, this is 10.2 − 3 − 0.2 = 7
    // s.
    session_.duration_ns = std::max<std::int64_t>(0, now - completed_pauses() - std::max<std::int64_t>(0, now - point));
    if (auto st = start_preview(); !st) {
      logger()->warn("no se pudo reanudar la vista previa durante la pausa error={}", st.error().log_text());
    }
    persist(true);
    return session_;
  }

  contracts::Result<RecordingSession> do_resume() {
    if (session_.state != RecordingState::Paused) return tl::unexpected(wrong_state("reanudar", session_.state));
    kill_preview();
    const std::int64_t pause_start = paused_at_.value_or(now_ns());
    // Read before the process is spawned, so the pause ends at the resume command and the time the
    // inputs take to open belongs to the recording. `paused_at_` is cleared after the run has
    // started, so a failed resume leaves the session paused from the same point.
    const std::int64_t point = now_ns();
    if (auto st = start_run(); !st) {
      (void)start_preview();
      return tl::unexpected(st.error());
    }
    await_inputs();
    paused_at_.reset();
    session_.pauses.push_back({pause_start, point});
    journal(session::entry::Resumed{point, pause_start});
    session_.markers.push_back(
        {contracts::ids::new_id(), point, MarkerKind::Resume, "Reanudación", std::nullopt, std::nullopt});
    set_state(RecordingState::Recording);
    persist(true);
    return session_;
  }

  contracts::Result<RecordingSession> do_stop() {
    if (session_.state != RecordingState::Recording && session_.state != RecordingState::Paused) {
      return tl::unexpected(wrong_state("detener", session_.state));
    }
    return finish("Detenida por el usuario.");
  }

  // Open to sessions with nothing recorded yet; later ones have to be stopped so their material is
  // kept. Setting `done_` makes the loop leave after this command.
  contracts::Status do_cancel() {
    if (session_.state != RecordingState::Preflight && session_.state != RecordingState::Ready) {
      return tl::unexpected(
          AppError::make(ErrorCode::Conflict, "La sesión ya tiene material grabado: detenla en lugar de cancelarla."));
    }
    kill_preview();
    set_state(RecordingState::Idle);
    remove_empty_session_dir(root_, session_.id);
    (void)ctx_->store->remove<RecordingSession>(session_.id);
    done_ = true;
    return {};
  }

  contracts::Result<SessionMarker> do_marker(const MarkerArgs& args) {
    if (session_.state != RecordingState::Recording && session_.state != RecordingState::Paused) {
      return tl::unexpected(wrong_state("añadir un marcador", session_.state));
    }
    const std::string label(first_chars(core::proc::trim_ws(args.label), 200));
    SessionMarker m{contracts::ids::new_id(), now_ns(), args.kind, label, args.script_id, args.scene_id};
    journal(session::entry::Marker{m});
    session_.markers.push_back(m);
    persist(false);
    return m;
  }

  Snapshot do_snapshot() {
    Snapshot s;
    s.session = session_;
    s.meters = meters();
    s.failure = failure_;
    s.preview_frames = run_ ? run_->proc.frames() : preview_ ? preview_->frames() : 0;
    s.peak_db = peak_db_;
    return s;
  }

  // ---- loop events ---------------------------------------------------------------------------------
  void on_tick() {
    switch (session_.state) {
      case RecordingState::Preflight:
      case RecordingState::Ready:
      case RecordingState::Paused:
        tick_preview();
        break;
      case RecordingState::Recording:
        tick_recording();
        break;
      default:
        break;
    }
  }

  // Called when the last handle is gone and the queue is empty. An active or paused recording is
  // finished like a stopped one, so its last segments are sealed and the manifest written; in the
  // other states just the preview has to end.
  void on_closed() {
    if (session_.state == RecordingState::Recording || session_.state == RecordingState::Paused) {
      (void)finish("La aplicación se está cerrando.");
    } else {
      kill_preview();
    }
    done_ = true;
  }

  void close_streams() {
    if (!ctx_->server) return;
    for (const auto& s : preview_streams(plans_, session_.id)) ctx_->server->previews.close(s.stream_id);
  }

 private:
  // ---- clock and state -------------------------------------------------------------------------------
  std::int64_t now_ns() const {
    if (!clock_origin_) return 0;
    const auto d = Clock::now() - *clock_origin_;
    return d.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  }

  // A reported start above 1e9 is taken as seconds since 1970: with the wall origin at 1700000000
  // s, 1700000002.5 becomes 2.5 s. A smaller one counts from the run's start: 0.3 s in a run begun
  // at 40 s gives 40.3 s. With no report, the run's start stands in.
  std::int64_t input_start_ns(const Run& run, std::size_t index) const {
    if (!clock_origin_ || index >= run.input_starts.size() || !run.input_starts[index]) return run.start_ns;
    const double v = *run.input_starts[index];
    if (v > 1'000'000'000.0) {
      const double wall = std::chrono::duration<double>(wall_origin_.time_since_epoch()).count();
      return saturating_seconds_to_ns(v - wall);
    }
    return sat_add(saturating_seconds_to_ns(v), run.start_ns);
  }

  void set_state(RecordingState state) {
    if (state == session_.state) return;
    session_.state = state;
    ctx_->events.emit(contracts::events::AppEvent::recording_state_changed(session_.id, state));
  }

  void mark_ready() {
    if (session_.state == RecordingState::Preflight) set_state(RecordingState::Ready);
  }

  void lower_flag() {
    if (flag_raised_) {
      ctx_->recording().store(false);
      flag_raised_ = false;
    }
  }

  std::int64_t completed_pauses() const {
    std::int64_t sum = 0;
    for (const auto& p : session_.pauses) sum = sat_add(sum, std::max<std::int64_t>(0, p.end_ns - p.start_ns));
    return sum;
  }

  // A segment's end comes from the media's own times and may lie past the clock, so the later of
  // the two is used; a pause or the session's end then does not fall before recorded material.
  // Click tracks are left out.
  std::int64_t end_position() const {
    std::int64_t pos = now_ns();
    for (const auto& t : session_.tracks) {
      if (t.kind != TrackKind::Clicks && !t.segments.empty()) pos = std::max(pos, t.segments.back().end_ns);
    }
    return pos;
  }

  // ---- record keeping: never fails the recording -------------------------------------------------------
  void journal(session::JournalEntry e) {
    if (auto st = session::append_journal(root_, e); !st) {
      logger()->error("no se pudo escribir en el diario de sesión error={}", st.error().log_text());
    }
  }

  // The manifest is written on each call and the drift once it has points, but the database row
  // just when asked. Start, pause, resume and finish pass true; markers and the saves while
  // recording pass false.
  void persist(bool with_store) {
    if (auto st = session::SessionFiles(root_).write_manifest(session_); !st) {
      logger()->error("no se pudo escribir el manifiesto de sesión error={}", st.error().log_text());
    }
    if (drift_.has_points()) {
      if (auto st = drift::write_sync(root_, drift_.snapshot(session_.id)); !st) {
        logger()->warn("no se pudo escribir la deriva de la sesión error={}", st.error().log_text());
      }
    }
    if (with_store) {
      if (auto st = ctx_->store->put(session_); !st) {
        logger()->error("no se pudo guardar la sesión en la base de datos error={}", st.error().log_text());
      }
    }
    dirty_ = false;
    last_persist_at_ = Clock::now();
  }

  void incident(IncidentKind kind, std::optional<std::string> track_id, std::string message, std::string outcome) {
    CaptureIncident inc{now_ns(), contracts::ids::now_ts(), kind, std::move(track_id), std::move(message),
                        std::move(outcome)};
    journal(session::entry::Incident{inc});
    session_.incidents.push_back(inc);
    dirty_ = true;
    ctx_->events.emit(contracts::events::AppEvent::capture_incident(session_.id, std::move(inc)));
  }

  void audit(contracts::events::AuditKind kind, nlohmann::json detail) {
    const std::string subject = "session:" + session_.id;
    std::optional<std::string_view> project;
    if (session_.project_id) project = *session_.project_id;
    (void)core::audit::record(*ctx_->db, kind, project, std::string_view(subject), std::move(detail));
  }

  // ---- previews and meters ---------------------------------------------------------------------------
  contracts::Status start_preview() {
    std::error_code ec;
    // Each preview uses the same meter file, so it is removed and the read offset set back to 0;
    // an old offset would skip the new file's first readings. Number 00 belongs to the preview, as
    // recording runs count from 1.
    std::filesystem::remove(root_ / ".tmp" / "medidor_r00.log", ec);
    preview_meter_offset_ = 0;
    const auto primary = primary_plan(plans_);
    std::optional<std::string> id;
    if (primary) id = stream_id(session_.id, plans_[*primary].kind);
    auto p = process::Proc::spawn(ctx_, root_, ffargs::preview_args(plans_), std::move(id));
    if (!p) return tl::unexpected(p.error());
    preview_.reset();
    preview_.emplace(std::move(*p));
    failure_.reset();
    return {};
  }

  void kill_preview() {
    if (!preview_) return;
    preview_->kill();
    preview_.reset();
  }

  void read_levels(std::string_view text) {
    const auto got = read_level_text(text);
    if (got.peak_db) {
      peak_db_ = got.peak_db;
      if (*got.peak_db >= kClipDb) clip_until_ = Clock::now() + 2s;
    }
    if (got.rms_db) rms_db_ = got.rms_db;
  }

  void publish_secondary_previews() {
    if (!ctx_->server) return;
    const auto primary = primary_plan(plans_);
    for (std::size_t i = 0; i < plans_.size(); ++i) {
      // The primary stream's id goes to the process when it is spawned; the other video inputs
      // leave a still image on disk, which is published from here.
      if (!is_video(plans_[i].kind) || primary == i) continue;
      const auto path = root_ / ffargs::still_path(plans_[i].kind);
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0) continue;
      const auto mtime = std::pair{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
      auto& seen = published_stills_[plans_[i].kind];
      if (seen == mtime) continue;
      std::ifstream in(path, std::ios::binary);
      std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!in.good() && !in.eof()) continue;
      if (bytes.size() < 5) continue;
      ctx_->server->previews.publish(stream_id(session_.id, plans_[i].kind), std::move(bytes));
      // Noted after publishing, so a still that was unreadable or too short is tried again on the
      // next tick, and an unchanged one is not sent twice.
      seen = mtime;
    }
  }

  void refresh_disk(bool with_samples) {
    last_disk_at_ = Clock::now();
    struct statvfs vfs {};
    if (::statvfs(root_.c_str(), &vfs) != 0) {
      // Unknown, not empty: the disk guard and the time estimate both ignore a negative figure.
      disk_free_bytes_ = -1;
    } else {
      // Held in 128 bits, since blocks times block size could wrap in 64 before the clamp is
      // applied.
      const unsigned __int128 bytes = static_cast<unsigned __int128>(vfs.f_bavail) * vfs.f_frsize;
      disk_free_bytes_ = bytes > static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max())
                             ? std::numeric_limits<std::int64_t>::max()
                             : static_cast<std::int64_t>(bytes);
    }
    if (with_samples) {
      // Taken at most once a second while recording, so 30 samples cover at least 29 seconds for
      // the writing rate in `meters`.
      disk_samples_.emplace_back(Clock::now(), bytes_written_);
      while (disk_samples_.size() > 30) disk_samples_.pop_front();
    }
  }

  // The reserve in bytes; the product is held at the 64-bit limit instead of wrapping.
  std::int64_t disk_reserve() const {
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(config_.min_free_disk_mib, std::uint64_t{1048576}, &bytes) ||
        bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::numeric_limits<std::int64_t>::max();
    }
    return static_cast<std::int64_t>(bytes);
  }

  CaptureMeters meters() const {
    CaptureMeters m;
    m.session_id = session_.id;
    const std::int64_t now = now_ns();
    const std::int64_t current_pause = paused_at_ ? std::max<std::int64_t>(0, now - *paused_at_) : 0;
    // Elapsed time leaves out finished pauses and the one in progress: with the clock at 60 s, a
    // past pause of 10 s and a pause since 55 s, it is 60 − 10 − 5 = 45 s.
    m.elapsed_ns = std::max<std::int64_t>(0, now - completed_pauses() - current_pause);
    m.audio_peak_db = peak_db_;
    m.audio_rms_db = rms_db_;
    m.audio_clipping = clip_until_ && *clip_until_ > Clock::now();
    m.video_fps = progress_.fps;
    m.frames_dropped = dropped_base_ + progress_.dropped;
    m.disk_free_bytes = disk_free_bytes_;
    if (disk_samples_.size() >= 2 && disk_free_bytes_ >= 0) {
      const auto& [t0, b0] = disk_samples_.front();
      const auto& [t1, b1] = disk_samples_.back();
      const double secs = std::chrono::duration<double>(t1 - t0).count();
      // An estimate needs growth between the oldest and newest sample. 60 MB in 30 s is 2 MB/s, so
      // 1000 MB above the reserve gives 500 s. `bytes_written_` grows when a segment is sealed, so
      // the rate moves in steps.
      if (secs > 0 && b1 > b0) {
        const double rate = static_cast<double>(b1 - b0) / secs;
        const double usable = std::max(0.0, static_cast<double>(disk_free_bytes_) - static_cast<double>(disk_reserve()));
        m.disk_seconds_left = usable / rate;
      }
    }
    m.bytes_written = static_cast<std::int64_t>(std::min<std::uint64_t>(
        bytes_written_, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
    for (const auto& t : session_.tracks) {
      m.track_health.push_back({t.id, t.kind, t.health, static_cast<std::uint32_t>(t.segments.size())});
    }
    return m;
  }

  void send_meters_every_400ms() {
    if (Clock::now() - last_meters_at_ < 400ms) return;
    last_meters_at_ = Clock::now();
    ctx_->events.emit(contracts::events::AppEvent::capture_meters(meters()));
  }

  void tick_preview() {
    if (!preview_) return;
    const auto lines = preview_->take_stderr();
    const auto ended = preview_->exited();
    // The first failure sticks until a new preview starts. While the process runs, just a
    // recognised fault is recorded; once it has ended without one, the last lines are classified
    // and a general message stands in if they match nothing.
    if (!ended || failure_) {
      if (auto c = process::classify(lines); c && !failure_) failure_ = std::move(c);
    }
    if (ended && !failure_) {
      failure_ = process::classify(lines).value_or(
          process::Classified{IncidentKind::Other, "El proceso de vista previa se ha detenido de forma inesperada.",
                              "Vuelve a comprobar los dispositivos."});
    }
    if (ended) preview_.reset();
    read_levels(process::read_new(root_ / ".tmp" / "medidor_r00.log", preview_meter_offset_));
    publish_secondary_previews();
    if (Clock::now() - last_meters_at_ >= 400ms) {
      refresh_disk(false);
      send_meters_every_400ms();
    }
  }

  // ---- runs --------------------------------------------------------------------------------------------
  contracts::Status start_run() {
    const std::uint32_t number = ++run_counter_;
    ffargs::RecordOptions options;
    // Tells the new process which segment number each track has reached, counted over the earlier
    // runs.
    for (const auto& [id, next] : next_index_) options.start_numbers.emplace(id, next);
    options.run = number;
    options.segment_ms = session_.segment_ms;
    options.legacy_vsync = legacy_vsync_;
    const auto primary = primary_plan(plans_);
    std::optional<std::string> id;
    if (primary) id = stream_id(session_.id, plans_[*primary].kind);
    auto p = process::Proc::spawn(ctx_, root_, ffargs::record_args(plans_, options), std::move(id));
    if (!p) return tl::unexpected(p.error());
    const std::int64_t start_ns = now_ns();
    const auto pid = static_cast<std::uint32_t>(std::max(0, static_cast<int>(p->pid())));
    {
      std::ofstream pid_file(root_ / session::kPidFileName, std::ios::binary | std::ios::trunc);
      pid_file << pid;
    }
    journal(session::entry::RunStarted{number, start_ns, contracts::ids::now_ts(), pid});
    run_.reset();
    run_.emplace(std::move(*p));
    run_->number = number;
    run_->start_ns = start_ns;
    run_->input_starts.assign(plans_.size(), std::nullopt);
    const auto now = Clock::now();
    // Each track starts its watch afresh, so time spent paused or restarting does not count as a
    // stall.
    for (const auto& plan : plans_) run_->last_growth[plan.track_id] = now;
    // Reset along with the watch, so a machine that slept during a pause is not reported by the
    // first recording tick.
    last_tick_at_ = now;
    last_tick_wall_ = std::chrono::system_clock::now();
    return {};
  }

  // Waits until FFmpeg has reported the start of every input of the new run (it opens them one
  // after another, and a sound server can take more than a second to deliver its first fragment),
  // the process ended, or kInputStartWait passed. The session turns RECORDING only afterwards, so
  // "recording" is never shown while a track has not started yet.
  void await_inputs() {
    // The loop thread sleeps here, so commands and ticks wait too, for about four seconds at most.
    // The restart in `on_unexpected_exit` does not call this.
    const auto deadline = Clock::now() + kInputStartWait;
    while (run_) {
      auto lines = run_->proc.take_stderr();
      feed_stderr(*run_, lines);
      // These lines have already been taken from the process; without keeping them, a fault
      // reported during the wait would be missing from the next tick's classification.
      run_->held_lines.insert(run_->held_lines.end(), std::make_move_iterator(lines.begin()),
                              std::make_move_iterator(lines.end()));
      if (std::all_of(run_->input_starts.begin(), run_->input_starts.end(),
                      [](const std::optional<double>& v) { return v.has_value(); })) {
        return;
      }
      if (run_->proc.exited()) return;
      if (Clock::now() >= deadline) {
        const auto waiting = std::count_if(run_->input_starts.begin(), run_->input_starts.end(),
                                           [](const std::optional<double>& v) { return !v.has_value(); });
        logger()->warn("una entrada de la captura no ha empezado a tiempo entradas_pendientes={}", waiting);
        return;
      }
      std::this_thread::sleep_for(20ms);
    }
  }

  void feed_stderr(Run& run, const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
      if (auto got = run.parser.feed(line); got && got->first < run.input_starts.size()) {
        run.input_starts[got->first] = got->second;
      }
      run.stderr_tail.push_back(line);
      while (run.stderr_tail.size() > 60) run.stderr_tail.pop_front();
    }
  }

  Track* track_of(std::string_view id) {
    for (auto& t : session_.tracks) {
      if (t.id == id) return &t;
    }
    return nullptr;
  }

  // Shared by normal sealing and rescue. The drift tracker and the index read the segment before
  // it is moved into its track. A new segment also shows that the track is delivering, so its
  // health returns to Ok.
  void push_segment(const ffargs::InputPlan& plan, Segment segment) {
    drift_.observe(plan.track_id, plan.kind, root_ / plan.dir / segment.file, segment);
    bytes_written_ += static_cast<std::uint64_t>(std::max<std::int64_t>(0, segment.size_bytes));
    next_index_[plan.track_id] = segment.index + 1;
    if (Track* t = track_of(plan.track_id)) {
      t->segments.push_back(std::move(segment));
      t->health = TrackHealth::Ok;
    }
    dirty_ = true;
  }

  std::uint32_t next_index(std::string_view track_id) const {
    const auto it = next_index_.find(std::string(track_id));
    return it == next_index_.end() ? 0 : it->second;
  }

  // Reads the list FFmpeg keeps for a track in this run, where a line appears once a segment file
  // has been closed. The list is read whole each time and `list_consumed` tells where the new
  // lines start. A new file is sealed, journalled, then added to the session.
  void seal_new_segments() {
    if (!run_) return;
    Run& run = *run_;
    const auto plans = plans_;
    for (std::size_t pos = 0; pos < plans.size(); ++pos) {
      const auto& plan = plans[pos];
      if (plan.kind == TrackKind::Clicks) continue;
      const auto folder = root_ / plan.dir;
      std::ifstream in(folder / fmt::format("lista_{}.csv", ffargs::run_tag(run.number)), std::ios::binary);
      if (!in) continue;
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!core::proc::utf8_valid(text)) continue;
      std::vector<std::string_view> lines;
      std::string_view rest = text;
      while (true) {
        const auto nl = rest.find('\n');
        if (nl == std::string_view::npos) break;  // a last line without its line feed is still being written
        std::string_view line = rest.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        rest.remove_prefix(nl + 1);
      }
      const std::size_t consumed = run.list_consumed[plan.track_id];
      for (std::size_t i = consumed; i < lines.size(); ++i) {
        const auto parsed = ffargs::parse_list_line(lines[i]);
        if (!parsed) continue;
        auto base_it = run.track_base_ns.find(plan.track_id);
        // Done at the track's first usable list line in the run. The base is journalled ahead of
        // the segments because their times depend on it. `offset_ns` is set just while the track
        // has no segments, so later runs leave it alone.
        if (base_it == run.track_base_ns.end()) {
          const std::int64_t base = input_start_ns(run, pos);
          base_it = run.track_base_ns.emplace(plan.track_id, base).first;
          journal(session::entry::TrackStart{run.number, plan.track_id, base, plan.input.clock_source});
          if (Track* t = track_of(plan.track_id); t && t->segments.empty()) t->offset_ns = base;
        }
        const std::int64_t base = base_it->second;
        auto sealed = session::seal_file(folder / parsed->file);
        // The line still counts as consumed, so sealing is not tried again here and the rest of
        // the list goes on.
        if (!sealed) {
          incident(IncidentKind::Other, plan.track_id, fmt::format("No se ha podido sellar el segmento {}.", parsed->file),
                   fmt::format("El segmento no se incorpora al manifiesto ({}).", sealed.error().message));
          continue;
        }
        // List times count from the track's base: with a base of 1.5 s, a file listed from 4 to 8
        // s lies at 5.5 to 9.5 s in the session.
        Segment seg{next_index(plan.track_id),
                    parsed->file,
                    sat_add(base, saturating_seconds_to_ns(parsed->start_s)),
                    sat_add(base, saturating_seconds_to_ns(parsed->end_s)),
                    sealed->size_bytes,
                    sealed->sha256,
                    false};
        journal(session::entry::Segment{run.number, plan.track_id, seg});
        push_segment(plan, std::move(seg));
        run.last_growth[plan.track_id] = Clock::now();
      }
      run.list_consumed[plan.track_id] = std::max(consumed, lines.size());
    }
  }

  // Takes in files a run left without being sealed, such as one still open when the process died.
  // It is called after `seal_new_segments`, so files already in the session are skipped by name.
  // The run's number and bases come as arguments because `run_` has been reset by then. Returns
  // how many files were added.
  std::uint32_t adopt_unsealed(const std::map<std::string, std::int64_t, std::less<>>& base, std::uint32_t number) {
    std::uint32_t count = 0;
    const auto plans = plans_;
    const std::string prefix = ffargs::run_tag(number) + "_";
    for (const auto& plan : plans) {
      if (plan.kind == TrackKind::Clicks) continue;
      const auto folder = root_ / plan.dir;
      std::set<std::string> known;
      if (const Track* t = track_of(plan.track_id)) {
        for (const auto& s : t->segments) known.insert(s.file);
      }
      const std::string_view ext = is_video(plan.kind) ? "mkv" : "mka";
      std::vector<std::string> names;
      std::error_code ec;
      for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
           it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!core::proc::utf8_valid(name) || name.rfind(prefix, 0) != 0 || name.size() <= 2) continue;
        if (name.compare(name.size() - 3, 3, ext) != 0 || known.count(name)) continue;
        names.push_back(name);
      }
      // Directory order is unspecified, and each rescued file of a track is placed after the one
      // before it.
      std::sort(names.begin(), names.end());
      for (const auto& name : names) {
        const auto path = folder / name;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || st.st_size == 0) continue;
        const auto seconds = session::probe_readable_seconds(path);
        if (!seconds) continue;
        auto sealed = session::seal_file(path);
        if (!sealed) continue;
        // Starts where this run's last segment of the track ended; failing that at the track's
        // base, and failing that at the present position. A file of 3.2 s after a segment ending
        // at 12 s covers 12 to 15.2 s. Segments of earlier runs do not count, as a pause may lie
        // between.
        std::int64_t start = now_ns();
        bool found = false;
        if (const Track* t = track_of(plan.track_id)) {
          for (auto it = t->segments.rbegin(); it != t->segments.rend(); ++it) {
            if (it->file.rfind(prefix, 0) == 0) {
              start = it->end_ns;
              found = true;
              break;
            }
          }
        }
        if (!found) {
          if (auto b = base.find(plan.track_id); b != base.end()) start = b->second;
        }
        Segment seg{next_index(plan.track_id), name, start, sat_add(start, saturating_seconds_to_ns(*seconds)),
                    sealed->size_bytes, sealed->sha256, true};
        journal(session::entry::Segment{number, plan.track_id, seg});
        push_segment(plan, std::move(seg));
        ++count;
      }
    }
    return count;
  }

  void read_progress(std::string_view text) {
    read_progress_text(text, progress_);
    // Frames are credited to one track, the first camera or else the first screen, the same choice
    // as `primary_plan`. The current figures cover one run, so the bases add what earlier runs
    // counted.
    std::optional<std::size_t> counted;
    for (std::size_t i = 0; i < plans_.size() && !counted; ++i) {
      if (plans_[i].kind == TrackKind::Camera) counted = i;
    }
    for (std::size_t i = 0; i < plans_.size() && !counted; ++i) {
      if (plans_[i].kind == TrackKind::Screen) counted = i;
    }
    if (!counted) return;
    if (Track* t = track_of(plans_[*counted].track_id)) {
      t->frames_captured = frames_base_ + progress_.frames;
      t->frames_dropped = dropped_base_ + progress_.dropped;
    }
  }

  // Called as a run ends, so its counts are not lost when the next one starts at zero: 300 frames
  // from run 1 and 50 so far in run 2 give 350. The counters are zeroed so a second call adds
  // nothing.
  void bank_frames() {
    frames_base_ += progress_.frames;
    dropped_base_ += progress_.dropped;
    progress_.frames = 0;
    progress_.dropped = 0;
  }

  void end_run() {
    if (!run_) return;
    // The order matters: the process is stopped first so FFmpeg can close its files and finish its
    // lists, then the last output, progress and list lines are read while `run_` still holds the
    // offsets.
    const bool graceful = run_->proc.stop_gracefully(10s);
    feed_stderr(*run_, run_->proc.take_stderr());
    read_progress(process::read_new(root_ / ffargs::progress_path(run_->number), run_->progress_offset));
    seal_new_segments();
    const auto base = run_->track_base_ns;
    const auto number = run_->number;
    run_.reset();
    // A forced stop may leave a segment without its list line, so the folders are searched for it.
    if (!graceful) {
      const auto n = adopt_unsealed(base, number);
      incident(IncidentKind::ProcessCrashed, std::nullopt,
               "El proceso de captura no respondió a la orden de parada y hubo que forzarlo.",
               fmt::format("Se han conservado todos los segmentos cerrados y {} del tramo en curso.", n));
    }
    bank_frames();
    std::error_code ec;
    std::filesystem::remove(root_ / session::kPidFileName, ec);
  }

  // For a process that is still running but has to be given up: it is killed without a chance to
  // close its files. The callers then call `finish`, whose `end_run` finds no run and does
  // nothing.
  void end_run_after_failure() {
    if (!run_) return;
    run_->proc.kill();
    const auto base = run_->track_base_ns;
    const auto number = run_->number;
    seal_new_segments();
    run_.reset();
    (void)adopt_unsealed(base, number);
    bank_frames();
    std::error_code ec;
    std::filesystem::remove(root_ / session::kPidFileName, ec);
  }

  contracts::Result<RecordingSession> finish(std::string_view reason) {
    end_run();
    const std::int64_t end = end_position();
    kill_preview();
    // Stopping while paused closes the open pause at the end position, so it is taken off the
    // duration: paused at 40 s and stopped at 60 s gives 40 s.
    if (paused_at_) {
      session_.pauses.push_back({*paused_at_, end});
      paused_at_.reset();
    }
    set_state(RecordingState::Finalizing);
    session_.duration_ns = std::max<std::int64_t>(0, end - completed_pauses());
    session_.ended_at = contracts::ids::now_ts();
    // Has to come after `end_run`, because sealing a segment sets the health back to Ok.
    for (auto& t : session_.tracks) t.health = TrackHealth::Stopped;
    journal(session::entry::Stopped{end});
    std::uint32_t failing = 0;
    for (const auto& t : session_.tracks) {
      for (const auto& s : t.segments) {
        struct stat st {};
        const auto path = root_ / t.dir / s.file;
        if (::stat(path.c_str(), &st) != 0 || st.st_size != s.size_bytes) ++failing;
      }
    }
    std::error_code ec;
    std::filesystem::remove_all(root_ / session::kTmpDirName, ec);
    if (failing > 0) {
      incident(IncidentKind::Other, std::nullopt,
               fmt::format("{} segmentos sellados no superan la comprobación de integridad.", failing),
               "La sesión queda como recuperable para revisarla; no se ha borrado nada.");
      set_state(RecordingState::Recoverable);
    } else {
      set_state(RecordingState::ReadyToEdit);
    }
    for (auto& t : session_.tracks) {
      if (t.kind != TrackKind::Clicks && !t.segments.empty()) {
        recovery::fill_media_info(t, root_ / t.dir / t.segments.front().file);
      }
    }
    lower_flag();
    persist(true);
    std::size_t segments = 0;
    for (const auto& t : session_.tracks) segments += t.segments.size();
    nlohmann::json detail = nlohmann::json::object();
    detail["duration_ms"] = session_.duration_ns / 1'000'000;
    detail["incidents"] = session_.incidents.size();
    detail["reason"] = std::string(reason);
    detail["segments"] = segments;
    audit(contracts::events::AuditKind::RecordingFinalized, std::move(detail));
    done_ = true;
    return session_;
  }

  // ---- the recording tick -------------------------------------------------------------------------------
  void tick_recording() {
    // 1. A wall clock that ran ahead of the monotonic one: the machine slept.
    const auto mono = Clock::now();
    const auto wall = std::chrono::system_clock::now();
    const auto mono_gap = std::max(Clock::duration::zero(), mono - last_tick_at_);
    const auto wall_gap = std::max(std::chrono::system_clock::duration::zero(), wall - last_tick_wall_);
    last_tick_at_ = mono;
    last_tick_wall_ = wall;
    const auto wall_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wall_gap);
    const auto mono_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(mono_gap);
    // The monotonic clock stands still while Linux sleeps. Gaps of 600 s on the wall clock and 0.2
    // s on the monotonic one report 599 s; the five-second margin lets small clock corrections
    // pass. A wall clock set back gives a gap of zero.
    if (wall_ns > mono_ns + 5s) {
      incident(IncidentKind::SystemSuspend, std::nullopt,
               fmt::format("El equipo ha estado en reposo unos {} s (o se ajustó el reloj del sistema).",
                           std::chrono::duration_cast<std::chrono::seconds>(wall_ns - mono_ns).count()),
               "La grabación continúa si los dispositivos responden; en ese punto hay un salto. Revisa el corte en "
               "Vorizur.");
    }
    // 2. Standard error and the process's state.
    std::vector<std::string> lines;
    std::optional<bool> exited;
    if (run_) {
      auto fresh = run_->proc.take_stderr();
      // Just the fresh lines are fed, as the held ones already were in `await_inputs`. Those are
      // put first so classification sees the output in order.
      feed_stderr(*run_, fresh);
      lines = std::exchange(run_->held_lines, {});
      lines.insert(lines.end(), std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
      exited = run_->proc.exited();
    }
    // 3-5.
    seal_new_segments();
    if (run_) {
      read_progress(process::read_new(root_ / ffargs::progress_path(run_->number), run_->progress_offset));
      read_levels(process::read_new(root_ / ffargs::meter_path(run_->number), run_->meter_offset));
    }
    publish_secondary_previews();
    // 6. Track watch.
    if (run_) check_tracks();
    // 7. Disk guard, at most once a second.
    if (!last_disk_at_ || Clock::now() - *last_disk_at_ >= 1s) {
      refresh_disk(true);
      // A negative figure means the disk could not be read and does not stop the recording.
      // `finish` leaves no run behind, so the tick has to return afterwards.
      if (disk_free_bytes_ >= 0 && disk_free_bytes_ < disk_reserve()) {
        incident(IncidentKind::DiskLow, std::nullopt,
                 fmt::format("Quedan menos de {} MiB libres en el disco de destino.", config_.min_free_disk_mib),
                 "La grabación se ha detenido de forma segura antes de llenar el disco; todo lo grabado se conserva.");
        (void)finish("Espacio en disco insuficiente.");
        return;
      }
    }
    // 8-9.
    send_meters_every_400ms();
    if (dirty_ && Clock::now() - last_persist_at_ >= 900ms) persist(false);
    // 10. Fatal conditions while the process runs.
    if (!exited) {
      // While the process runs, a full disk is the one reported fault that ends the recording
      // here; other kinds are not acted on until it exits.
      if (auto c = process::classify(lines); c && c->kind == IncidentKind::DiskFull) {
        end_run_after_failure();
        incident(IncidentKind::DiskFull, std::nullopt, c->message,
                 "La grabación se ha detenido. Los segmentos ya sellados están íntegros; libera espacio antes de "
                 "volver a grabar.");
        (void)finish("Disco lleno.");
        return;
      }
      std::vector<std::string> ids;
      for (const auto& p : plans_) {
        if (p.kind != TrackKind::Clicks) ids.push_back(p.track_id);
      }
      // One non-click track that still delivers is enough to keep the recording going.
      if (!ids.empty() && !lost_tracks_.empty() &&
          std::all_of(ids.begin(), ids.end(), [&](const std::string& id) { return lost_tracks_.count(id) > 0; })) {
        end_run_after_failure();
        incident(IncidentKind::ProcessCrashed, std::nullopt, "Ninguna pista recibe datos desde hace más de 15 segundos.",
                 "La grabación se ha detenido y la sesión se cierra con todo lo grabado hasta ese momento.");
        (void)finish("Todas las pistas se han detenido.");
      }
      return;
    }
    on_unexpected_exit();
  }

  void check_tracks() {
    // Growth is noted when a segment is sealed, so the limits scale with segment length: 4 s
    // segments give a stall after 16 s and a loss after 32 s, while 1 s segments fall back on 8 s
    // and 16 s.
    const auto seg = std::chrono::milliseconds(session_.segment_ms);
    const auto stall = std::max<Clock::duration>(4 * seg, 8s);
    const auto loss = std::max<Clock::duration>(8 * seg, 16s);
    std::vector<std::pair<std::string, TrackKind>> noted;
    for (const auto& plan : plans_) {
      const auto it = run_->last_growth.find(plan.track_id);
      if (it == run_->last_growth.end()) continue;
      const auto elapsed = std::max(Clock::duration::zero(), Clock::now() - it->second);
      const TrackHealth health =
          elapsed > loss ? TrackHealth::Lost : elapsed > stall ? TrackHealth::Stalled : TrackHealth::Ok;
      if (Track* t = track_of(plan.track_id); t && t->health != health) {
        t->health = health;
        dirty_ = true;
      }
      if (health == TrackHealth::Lost) {
        // The set makes a loss reported once; a track back at Ok leaves it and can be reported
        // again.
        if (lost_tracks_.insert(plan.track_id).second) noted.emplace_back(plan.track_id, plan.kind);
      } else if (health == TrackHealth::Ok) {
        lost_tracks_.erase(plan.track_id);
      }
    }
    for (const auto& [id, kind] : noted) {
      incident(IncidentKind::DeviceDisconnected, id,
               fmt::format("La pista de {} ha dejado de recibir datos (¿dispositivo desconectado?).", track_word(kind)),
               "Las demás pistas siguen grabando. Lo ya grabado de esta pista se conserva.");
    }
  }

  // Needs `run_` to hold a run, which `tick_recording` ensures, since the exit status it tests is
  // read from there. What is needed later is copied out before the reset. Once the run's files are
  // rescued, the capture is restarted or the session finished.
  void on_unexpected_exit() {
    const std::vector<std::string> tail(run_->stderr_tail.begin(), run_->stderr_tail.end());
    const auto base = run_->track_base_ns;
    const auto number = run_->number;
    bank_frames();
    seal_new_segments();
    run_.reset();
    std::error_code ec;
    std::filesystem::remove(root_ / session::kPidFileName, ec);
    const std::uint32_t rescued = adopt_unsealed(base, number);
    const auto c = process::classify(tail);
    const IncidentKind kind = c ? c->kind : IncidentKind::ProcessCrashed;
    const std::string message = c ? c->message : "El proceso de captura se ha detenido de forma inesperada.";
    std::string closing;
    // A restart would meet the same full disk, so none is tried.
    if (kind == IncidentKind::DiskFull) {
      closing =
          "La grabación se ha detenido. Los segmentos ya escritos están íntegros y la sesión queda lista para montar.";
    } else if (resume_attempts_ < kMaxResumes) {
      // Counted before the try. If the restart itself fails, the session ends at once instead of
      // using up the attempts left.
      ++resume_attempts_;
      std::this_thread::sleep_for(300ms);
      if (auto st = start_run(); st) {
        incident(kind, std::nullopt, message,
                 fmt::format("La captura se ha reanudado automáticamente (intento {} de {}). Puede faltar hasta un "
                             "segundo de grabación; segmentos rescatados del tramo interrumpido: {}.",
                             resume_attempts_, kMaxResumes, rescued));
        persist(false);
        return;
      } else {
        incident(kind, std::nullopt, message,
                 fmt::format("No se ha podido reanudar la captura ({}). La sesión se cierra con lo grabado.",
                             st.error().message));
        (void)finish("Captura detenida por un error.");
        return;
      }
    } else {
      closing = "No se ha podido reanudar tras varios intentos. La sesión se cierra con todo lo grabado hasta ahora.";
    }
    incident(kind, std::nullopt, message, fmt::format("{} Segmentos rescatados del tramo en curso: {}.", closing, rescued));
    (void)finish("Captura detenida por un error.");
  }

  std::shared_ptr<core::context::AppContext> ctx_;
  RecordingSession session_;
  RecordingConfig config_;
  std::vector<ffargs::InputPlan> plans_;
  std::filesystem::path root_;
  bool legacy_vsync_ = false;
  drift::DriftTracker drift_;

  std::optional<process::Proc> preview_;
  std::optional<Run> run_;
  std::uint32_t run_counter_ = 0;
  std::optional<std::int64_t> paused_at_;
  std::optional<Clock::time_point> clock_origin_;
  std::chrono::system_clock::time_point wall_origin_;
  std::optional<process::Classified> failure_;
  Clock::time_point last_meters_at_{};
  // Lives here and not in `Run`, since segment numbers go on across runs.
  std::map<std::string, std::uint32_t, std::less<>> next_index_;
  bool flag_raised_ = false;
  bool done_ = false;

  Clock::time_point last_tick_at_{};
  std::chrono::system_clock::time_point last_tick_wall_{};
  std::optional<Clock::time_point> last_disk_at_;
  std::int64_t disk_free_bytes_ = -1;
  std::deque<std::pair<Clock::time_point, std::uint64_t>> disk_samples_;
  std::uint64_t bytes_written_ = 0;
  ProgressFigures progress_;
  std::int64_t frames_base_ = 0;
  std::int64_t dropped_base_ = 0;
  std::set<std::string> lost_tracks_;
  std::uint32_t resume_attempts_ = 0;

  std::uint64_t preview_meter_offset_ = 0;
  std::optional<float> peak_db_;
  std::optional<float> rms_db_;
  std::optional<Clock::time_point> clip_until_;
  std::map<TrackKind, std::pair<std::int64_t, std::int64_t>> published_stills_;

  bool dirty_ = false;
  Clock::time_point last_persist_at_{};
};

// ---- the thread ------------------------------------------------------------------------------------------

namespace {

// Owns the actor and runs its commands and ticks until it is done. Commands run outside the lock,
// so senders can queue more in the meantime.
void run_loop(std::unique_ptr<Actor> actor, std::shared_ptr<detail::Channel> ch) {
  std::mt19937 coin(std::random_device{}());
  auto next_tick = Clock::now();
  for (;;) {
    if (actor->done()) {
      actor->close_streams();
      break;
    }
    std::function<void(Actor&)> cmd;
    bool tick = false;
    bool closed = false;
    {
      std::unique_lock lock(ch->m);
      ch->cv.wait_until(lock, next_tick, [&] { return !ch->queue.empty() || ch->senders_gone; });
      const auto now = Clock::now();
      const bool tick_ready = now >= next_tick;
      const bool cmd_ready = !ch->queue.empty();
      // With a command and a tick both due, a coin toss picks one, so a stream of commands cannot
      // keep the ticks out, nor late ticks the commands.
      if (cmd_ready && (!tick_ready || (coin() & 1))) {
        cmd = std::move(ch->queue.front());
        ch->queue.pop_front();
        ch->cv.notify_all();
      } else if (tick_ready) {
        tick = true;
        // Missed ticks are skipped: the next one is the next slot after now.
        const auto behind = (now - next_tick) / kTick;
        // For a tick due at 1000 ms and taken at 1450 ms, `behind` is 2, so the next is at 1600
        // ms.
        next_tick += kTick * (behind + 1);
      } else if (ch->senders_gone) {
        // Reached with the queue empty and no tick due, so commands sent before the last handle
        // went are carried out first.
        closed = true;
      }
    }
    if (cmd) {
      cmd(*actor);
    } else if (tick) {
      actor->on_tick();
    } else if (closed) {
      actor->on_closed();
    }
  }
  std::deque<std::function<void(Actor&)>> dropped;
  {
    // From here `send` refuses new commands, and senders blocked on a full queue wake. What was
    // queued is swapped out and destroyed after the lock is released.
    std::lock_guard lock(ch->m);
    ch->finished = true;
    dropped.swap(ch->queue);
    ch->cv.notify_all();
  }
  dropped.clear();  // their callers get gone()
  actor.reset();    // processes stopped, the recording flag lowered
  // Last of all, so `wait_ended` returns after the actor has let go of its processes.
  ch->ended.set_value();
}

// Queues `fn` for the actor thread and blocks until its answer. It must not be called from that
// thread, which would wait for itself.
template <class T, class F>
contracts::Result<T> ask(const std::shared_ptr<detail::Channel>& ch, F fn) {
  auto reply = std::make_shared<std::promise<contracts::Result<T>>>();
  auto future = reply->get_future();
  if (!ch->send([reply, fn](Actor& a) { reply->set_value(fn(a)); })) return tl::unexpected(gone());
  try {
    return future.get();
  } catch (const std::future_error&) {
    return tl::unexpected(gone());
  }
}

// Like `ask`, but gives up after `limit`, counted from when the command is in the queue. Giving up
// does not withdraw it: the actor may still run `fn` later and answer a promise nobody reads.
template <class T, class F>
contracts::Result<T> ask_within(const std::shared_ptr<detail::Channel>& ch, std::chrono::milliseconds limit, F fn) {
  auto reply = std::make_shared<std::promise<contracts::Result<T>>>();
  auto future = reply->get_future();
  if (!ch->send([reply, fn](Actor& a) { reply->set_value(fn(a)); })) return tl::unexpected(gone());
  try {
    if (future.wait_for(limit) != std::future_status::ready) return tl::unexpected(gone());
    return future.get();
  } catch (const std::future_error&) {
    return tl::unexpected(gone());
  }
}

}  // namespace

contracts::Result<RecordingSession> ActorHandle::ready() const {
  return ask<RecordingSession>(channel_, [](Actor& a) { return a.do_ready(); });
}
contracts::Result<RecordingSession> ActorHandle::start() const {
  return ask<RecordingSession>(channel_, [](Actor& a) { return a.do_start(); });
}
contracts::Result<RecordingSession> ActorHandle::pause() const {
  return ask<RecordingSession>(channel_, [](Actor& a) { return a.do_pause(); });
}
contracts::Result<RecordingSession> ActorHandle::resume() const {
  return ask<RecordingSession>(channel_, [](Actor& a) { return a.do_resume(); });
}
contracts::Result<RecordingSession> ActorHandle::stop() const {
  return ask<RecordingSession>(channel_, [](Actor& a) { return a.do_stop(); });
}
contracts::Status ActorHandle::cancel() const {
  auto r = ask<bool>(channel_, [](Actor& a) -> contracts::Result<bool> {
    auto st = a.do_cancel();
    if (!st) return tl::unexpected(st.error());
    return true;
  });
  if (!r) return tl::unexpected(r.error());
  return {};
}
contracts::Result<SessionMarker> ActorHandle::marker(MarkerArgs args) const {
  return ask<SessionMarker>(channel_, [args = std::move(args)](Actor& a) { return a.do_marker(args); });
}
contracts::Result<Snapshot> ActorHandle::snapshot() const {
  return ask<Snapshot>(channel_, [](Actor& a) -> contracts::Result<Snapshot> { return a.do_snapshot(); });
}

contracts::Result<Snapshot> ActorHandle::snapshot_within(std::chrono::milliseconds limit) const {
  return ask_within<Snapshot>(channel_, limit, [](Actor& a) -> contracts::Result<Snapshot> { return a.do_snapshot(); });
}

bool ActorHandle::ended() const {
  // True as soon as the loop stops taking commands, which can be shortly before the processes are
  // gone; `wait_ended` covers that too.
  std::lock_guard lock(channel_->m);
  return channel_->finished;
}

void ActorHandle::wait_ended() const { channel_->ended_future.wait(); }

contracts::Result<ActorHandle> spawn_actor(ActorSetup setup) {
  if (!setup.ctx) return tl::unexpected(AppError::internal("sin contexto"));
  auto actor = std::make_unique<Actor>(std::move(setup));
  if (auto st = actor->prepare(); !st) return tl::unexpected(st.error());
  auto ch = std::make_shared<detail::Channel>();
  ActorHandle h;
  // Read before the actor is moved into its thread, after which it cannot be touched from here.
  h.session_id_ = actor->session().id;
  h.previews_ = preview_streams(actor->plans(), actor->session().id);
  h.channel_ = ch;
  // A null pointer with a deleter: copies of the handle share it, and the deleter runs when the
  // last one goes, which tells the loop to close. Holding `ch` keeps the channel alive until then.
  h.sender_ = std::shared_ptr<void>(nullptr, [ch](void*) {
    std::lock_guard lock(ch->m);
    ch->senders_gone = true;
    ch->cv.notify_all();
  });
  std::thread(run_loop, std::move(actor), ch).detach();
  return h;
}

}  // namespace capture::actor
