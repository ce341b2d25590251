// The recording actor with real FFmpeg over synthetic lavfi sources: sealed 2-s segments on the
// session clock, journal, manifest, pause and resume, markers, refusals, and a killed FFmpeg.
#include <signal.h>

#include <chrono>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "capture/actor/actor.hpp"
#include "capture/adapters/synthetic.hpp"
#include "capture/session/journal.hpp"
#include "capture_fixture.hpp"

namespace capture_test::actor_test {
namespace {

using namespace std::chrono_literals;
using capture::actor::ActorHandle;
using contracts::capture::RecordingConfig;
using contracts::capture::TrackRequest;
using contracts::capture::VideoMode;

// Drives the actor through its handle, as the engine's callers would see it, and then inspects
// what it left in the folder, the store and the application context. spawn() prepares a session
// that is not yet recording, so each test decides whether to call start().
class ActorTest : public CaptureTest {
 protected:
  // A prepared session over the synthetic devices, its folders laid out as the preflight does.
  ActorHandle spawn(const std::vector<std::pair<TrackKind, std::string>>& devices, std::uint64_t min_free_mib = 0) {
    RecordingConfig config;
    config.title = "Prueba";
    config.segment_ms = 2000;
    config.min_free_disk_mib = min_free_mib;
    capture::adapters::SyntheticAdapter adapter;
    auto s = make_session(dir_ / "sesion", RecordingState::Preflight);
    // Cleared so that the session's tracks, the config's requests and the plans are filled
    // together, in the order of `devices`. The tests rely on that order when they read tracks[0]
    // and tracks[1].
    s.tracks.clear();
    std::vector<capture::ffargs::InputPlan> plans;
    for (const auto& [kind, id] : devices) {
      TrackRequest req;
      req.kind = kind;
      req.device_id = id;
      req.video_mode = VideoMode{320, 180, 30.0f, std::nullopt};
      config.tracks.push_back(req);
      auto spec = adapter.input_for(req);
      // EXPECT_ and not ASSERT_, because the fatal macros only work in functions that return void.
      EXPECT_TRUE(spec);
      auto t = make_track(s.id, kind);
      plans.push_back({t.id, *spec, t.dir, 30.0f, kind});
      s.tracks.push_back(t);
    }
    fs::create_directories(dir_ / "sesion" / ".tmp");
    // FFmpeg does not create missing output folders, so each track's folder has to exist before
    // recording starts.
    for (const auto& t : s.tracks) fs::create_directories(dir_ / "sesion" / t.dir);
    auto h = capture::actor::spawn_actor({ctx_, s, config, plans, dir_ / "sesion", false});
    EXPECT_TRUE(h) << (h ? "" : h.error().display());
    return *h;
  }

  // Sums over all tracks, to be compared with the number of segment entries in the journal.
  static std::size_t segments(const RecordingSession& s) {
    std::size_t n = 0;
    for (const auto& t : s.tracks) n += t.segments.size();
    return n;
  }

  // Waits until every track has at least `n` segments.
  static RecordingSession wait_segments(const ActorHandle& h, std::size_t n, std::chrono::seconds limit = 20s) {
    // The steady clock keeps the limit independent of changes to the system time.
    const auto end = std::chrono::steady_clock::now() + limit;
    RecordingSession last;
    while (std::chrono::steady_clock::now() < end) {
      auto snap = h.snapshot();
      // A failed snapshot means the actor can no longer answer, so waiting on would be pointless.
      // That case and the timeout both record a failure and return the last session seen.
      if (!snap) break;
      last = snap->session;
      // The slowest track decides: with n = 1, three camera segments and no microphone segment
      // still mean waiting.
      if (std::all_of(last.tracks.begin(), last.tracks.end(), [&](const Track& t) { return t.segments.size() >= n; })) {
        return last;
      }
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "segments did not arrive";
    return last;
  }
};

// Follows one recording from start to finished files, then checks that the returned session, the
// manifest, the stored record and the journal tell the same story.
TEST_F(ActorTest, CameraAndMicrophoneRecordSealedSegmentsOnTheSessionClock) {
  auto h = spawn({{TrackKind::Camera, "synthetic:camera"}, {TrackKind::Microphone, "synthetic:mic"}});
  auto events = ctx_->events.subscribe();
  auto started = h.start();
  ASSERT_TRUE(started) << started.error().display();
  EXPECT_EQ(started->state, RecordingState::Recording);
  EXPECT_TRUE(ctx_->recording().load());
  // Refusals name the state.
  auto again = h.start();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "No se puede empezar a grabar en el estado actual de la sesión.");
  EXPECT_EQ(again.error().detail, "Recording");
  // Asked before waiting for a segment: once the session is recording, cancel is refused and the
  // caller is pointed to stop instead.
  auto cancel = h.cancel();
  ASSERT_FALSE(cancel);
  EXPECT_EQ(cancel.error().message, "La sesión ya tiene material grabado: detenla en lugar de cancelarla.");

  wait_segments(h, 1);
  // The label has 2 spaces, 250 letters and a space. Trimming first and then cutting to 200 leaves
  // 200 letters; cutting first would leave 2 spaces and 198 letters, so the check below also fixes
  // the order.
  auto marker = h.marker({h.session_id(), contracts::capture::MarkerKind::GoodTake, "  " + std::string(250, 'x') + " ",
                          std::nullopt, std::nullopt});
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->label, std::string(200, 'x'));
  EXPECT_GT(marker->at_ns, 0);

  auto stopped = h.stop();
  ASSERT_TRUE(stopped) << stopped.error().display();
  // Waits for the actor to end, so that the flag and the working files are inspected only after
  // its clean-up.
  h.wait_ended();
  EXPECT_FALSE(ctx_->recording().load());
  EXPECT_EQ(stopped->state, RecordingState::ReadyToEdit);
  EXPECT_FALSE(fs::exists(dir_ / "sesion" / ".tmp"));
  EXPECT_FALSE(fs::exists(dir_ / "sesion" / "captura.pid"));
  for (const auto& t : stopped->tracks) {
    ASSERT_GE(t.segments.size(), 1u) << t.dir;
    EXPECT_EQ(t.health, contracts::capture::TrackHealth::Stopped);
    // -1 means there is no earlier segment to compare with; real end times are above 0, as the
    // checks below require.
    std::int64_t prev_end = -1;
    for (std::size_t i = 0; i < t.segments.size(); ++i) {
      const auto& s = t.segments[i];
      EXPECT_EQ(s.index, i);
      // A SHA-256 digest is 32 bytes, written as 64 hexadecimal digits.
      EXPECT_EQ(s.sha256.size(), 64u);
      EXPECT_FALSE(s.recovered);
      // Equal sizes show that nothing was added to the file after it was sealed.
      EXPECT_EQ(fs::file_size(dir_ / "sesion" / t.dir / s.file), static_cast<std::uintmax_t>(s.size_bytes));
      EXPECT_GE(s.start_ns, 0) << s.file;
      EXPECT_LT(s.start_ns, s.end_ns) << s.file;
      // Consecutive segments follow each other (audio packets may overlap or gap by 1 ms).
      if (prev_end >= 0) {
        // The tolerance is 30 ms either way. A frame at 30 per second lasts about 33.3 ms, so
        // losing a whole frame between two segments would fail.
        EXPECT_NEAR(static_cast<double>(s.start_ns), static_cast<double>(prev_end), 30e6) << s.file;
      }
      prev_end = s.end_ns;
    }
  }
  const auto cam = stopped->tracks[0];
  EXPECT_EQ(cam.codec, "h264");
  // The width comes from the 320x180 mode that spawn() requests.
  EXPECT_EQ(cam.width, 320u);
  EXPECT_GT(cam.frames_captured, 0);
  EXPECT_EQ(stopped->tracks[1].codec, "pcm_s24le");
  EXPECT_EQ(stopped->tracks[1].sample_rate, 48000u);

  // The manifest, the stored record and the journal agree.
  EXPECT_EQ(manifest(dir_ / "sesion"), *stopped);
  EXPECT_EQ(stored(h.session_id()), *stopped);
  const auto journal = capture::session::read_journal(dir_ / "sesion");
  std::size_t journaled = 0;
  std::set<std::string> starts;
  for (const auto& e : journal) {
    if (std::holds_alternative<capture::session::entry::Segment>(e)) ++journaled;
    // A set of ids, so the count below is of tracks that started and not of start entries.
    if (auto* ts = std::get_if<capture::session::entry::TrackStart>(&e)) starts.insert(ts->track_id);
  }
  EXPECT_EQ(journaled, segments(*stopped));
  EXPECT_EQ(starts.size(), 2u);
  // The header must open the journal and the stop entry must close it, with nothing written after
  // the stop.
  EXPECT_TRUE(std::holds_alternative<capture::session::entry::Header>(journal.front()));
  EXPECT_TRUE(std::holds_alternative<capture::session::entry::Stopped>(journal.back()));

  // Later calls find the actor gone.
  auto late = h.snapshot();
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "La sesión de grabación ya no está activa.");
}

// A pause ends one FFmpeg run and resuming begins the next. The run number in the file name
// changes, while segment indexes carry on across the gap.
TEST_F(ActorTest, PauseAndResumeContinueIndexesInTheNextRun) {
  auto h = spawn({{TrackKind::Microphone, "synthetic:mic"}});
  ASSERT_TRUE(h.start());
  wait_segments(h, 1);
  auto paused = h.pause();
  ASSERT_TRUE(paused) << paused.error().display();
  EXPECT_EQ(paused->state, RecordingState::Paused);
  EXPECT_TRUE(ctx_->recording().load()) << "the flag stays up through a pause";
  auto twice = h.pause();
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().detail, "Paused");
  // Counted after the pause, so it covers the first run. Indexes start at 0, which makes this
  // count the next index too: with 2 segments before, the next one is index 2 in "r02_000002.mka".
  const auto before = paused->tracks[0].segments.size();
  // The test adds no marker itself, so this one comes from the pause.
  ASSERT_EQ(paused->markers.back().kind, contracts::capture::MarkerKind::Pause);
  // Gives the pause a clear length on the session clock.
  std::this_thread::sleep_for(500ms);
  auto resumed = h.resume();
  ASSERT_TRUE(resumed) << resumed.error().display();
  ASSERT_EQ(resumed->pauses.size(), 1u);
  EXPECT_GT(resumed->pauses[0].end_ns, resumed->pauses[0].start_ns);
  const auto s = wait_segments(h, before + 1);
  const auto& next = s.tracks[0].segments[before];
  EXPECT_EQ(next.index, before);
  EXPECT_EQ(next.file, fmt::format("r02_{:06}.mka", before));
  // New material may begin at most 100 ms before the recorded end of the pause.
  EXPECT_GE(next.start_ns, resumed->pauses[0].end_ns - 100'000'000);
  auto stopped = h.stop();
  ASSERT_TRUE(stopped);
  h.wait_ended();
  EXPECT_EQ(stopped->state, RecordingState::ReadyToEdit);
  EXPECT_GT(stopped->duration_ns, 0);
}

// Ends FFmpeg from outside and expects the actor to note the crash, start a second run unasked and
// keep recording.
TEST_F(ActorTest, KilledFfmpegIsAdoptedReportedAndResumed) {
  auto h = spawn({{TrackKind::Screen, "synthetic:screen"}});
  ASSERT_TRUE(h.start());
  wait_segments(h, 1);
  // Read after the first segment has arrived, when FFmpeg is surely running and its id has been
  // written.
  std::ifstream pid_file(dir_ / "sesion" / "captura.pid");
  pid_t pid = 0;
  pid_file >> pid;
  ASSERT_GT(pid, 0);
  // SIGKILL cannot be caught, so FFmpeg gets no chance to close its current segment, just as in a
  // real crash.
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // A new run starts by itself and writes r02 segments.
  const auto end = std::chrono::steady_clock::now() + 20s;
  RecordingSession s;
  while (std::chrono::steady_clock::now() < end) {
    s = h.snapshot()->session;
    const auto& segs = s.tracks[0].segments;
    // rfind with position 0 tests only the start of the name; "r02_" marks the second run.
    if (!segs.empty() && segs.back().file.rfind("r02_", 0) == 0) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_FALSE(s.incidents.empty());
  EXPECT_EQ(s.incidents[0].kind, contracts::capture::IncidentKind::ProcessCrashed);
  // The incident tells the user which restart this was, the first of three allowed.
  EXPECT_NE(s.incidents[0].outcome.find("intento 1 de 3"), std::string::npos) << s.incidents[0].outcome;
  ASSERT_EQ(s.tracks[0].segments.back().file.rfind("r02_", 0), 0u);
  EXPECT_EQ(s.state, RecordingState::Recording);
  auto stopped = h.stop();
  ASSERT_TRUE(stopped);
  h.wait_ended();
  // Indexes never repeat across the runs.
  std::set<std::uint32_t> indexes;
  // insert() reports false for a value already in the set, so a repeated index fails here.
  for (const auto& seg : stopped->tracks[0].segments) EXPECT_TRUE(indexes.insert(seg.index).second);
}

// The counterpart to the refused cancel in the first test: start() is never called, so there is no
// recorded material and the whole folder may go.
TEST_F(ActorTest, CancelBeforeRecordingRemovesTheFolder) {
  auto h = spawn({{TrackKind::Camera, "synthetic:camera"}});
  auto ready = h.ready();
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->state, RecordingState::Ready);
  // Markers need a recording to point into, so one is refused while the session is only ready.
  auto marker = h.marker({h.session_id(), contracts::capture::MarkerKind::User, "x", std::nullopt, std::nullopt});
  ASSERT_FALSE(marker);
  EXPECT_EQ(marker.error().detail, "Ready");
  // The preview runs: frames arrive on the hub.
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end && h.snapshot()->preview_frames == 0) std::this_thread::sleep_for(100ms);
  // Frames before start() show that the preview does not depend on recording.
  EXPECT_GT(h.snapshot()->preview_frames, 0u);
  EXPECT_TRUE(ctx_->server->previews.latest(h.previews().at(0).stream_id));
  ASSERT_TRUE(h.cancel());
  h.wait_ended();
  EXPECT_FALSE(fs::exists(dir_ / "sesion"));
  // With the actor gone, the handle remains usable but its calls return an error.
  EXPECT_FALSE(h.snapshot());
}

// No stop() is called. Losing the last handle must make the actor finish the session as a normal
// stop would.
TEST_F(ActorTest, DroppingEveryHandleWhileRecordingFinishes) {
  std::string id;
  {
    auto h = spawn({{TrackKind::Microphone, "synthetic:mic"}});
    id = h.session_id();
    ASSERT_TRUE(h.start());
    wait_segments(h, 1);
    // A second handle, so that the recording has to end when the last one goes and not rely on
    // there being just one.
    auto copy = h;
    (void)copy;
  }
  // The flag drops just before the last manifest write: wait for both.
  const auto end = std::chrono::steady_clock::now() + 20s;
  RecordingSession s;
  while (std::chrono::steady_clock::now() < end) {
    // Read from disk, because no handle is left to ask for a snapshot.
    s = manifest(dir_ / "sesion");
    if (!ctx_->recording().load() && s.state == RecordingState::ReadyToEdit) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(s.state, RecordingState::ReadyToEdit);
  EXPECT_FALSE(ctx_->recording().load());
}

TEST_F(ActorTest, DiskBelowTheReserveStopsSafely) {
  // A reserve no disk has: the first disk check stops the recording.
  auto h = spawn({{TrackKind::Microphone, "synthetic:mic"}}, std::numeric_limits<std::uint64_t>::max());
  ASSERT_TRUE(h.start());
  // Nothing here asks for a stop, so this wait returns only because the actor ends by itself.
  h.wait_ended();
  auto s = manifest(dir_ / "sesion");
  ASSERT_FALSE(s.incidents.empty());
  EXPECT_EQ(s.incidents.back().kind, contracts::capture::IncidentKind::DiskLow);
  // Running low on disk ends in the same state as a normal stop, so what was recorded stays
  // usable.
  EXPECT_EQ(s.state, RecordingState::ReadyToEdit);
}

// Breaks all three places where the session is recorded, in the middle of a recording, and expects
// markers and stop to work with only log lines to show for it.
TEST_F(ActorTest, RecordKeepingFailuresAreLoggedAndTheRecordingGoesOn) {
  auto h = spawn({{TrackKind::Microphone, "synthetic:mic"}});
  ASSERT_TRUE(h.start());
  wait_segments(h, 1);
  // Created after the first segment, so the captured text starts just before the failures are
  // provoked.
  LogCapture log("capture::actor");
  // A folder in place of the journal and of the manifest (neither can be written), and no table
  // for the stored record.
  const fs::path root = dir_ / "sesion";
  for (const char* name : {"journal.jsonl", "session.json"}) {
    fs::remove(root / name);
    // A folder cannot be opened for writing, and a file cannot be renamed over it. The inner
    // folder keeps it from being empty, so a plain remove would fail too.
    fs::create_directories(root / name / "ocupado");
  }
  sql("DROP TABLE recording_sessions;");
  auto marker = h.marker({h.session_id(), contracts::capture::MarkerKind::User, "x", std::nullopt, std::nullopt});
  // The marker is accepted although it can be neither journaled nor stored.
  ASSERT_TRUE(marker) << marker.error().display();
  auto stopped = h.stop();
  ASSERT_TRUE(stopped) << stopped.error().display();
  h.wait_ended();
  const std::string text = log.text();
  // One message for each broken place: journal, manifest and database. All three must appear, so
  // one failure may not keep the other writes from being tried.
  for (const char* line : {"error no se pudo escribir en el diario de sesión error=",
                           "error no se pudo escribir el manifiesto de sesión error=",
                           "error no se pudo guardar la sesión en la base de datos error="}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

}  // namespace
}  // namespace capture_test::actor_test
