// The frame scan job on a real database, with real FFmpeg and Tesseract: a stand-in video
// processor cuts the frames of a clip drawn with FFmpeg's drawtext in DejaVu Sans.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "contracts/capture_records.hpp"
#include "core/proc/ffmpeg.hpp"
#include "core/proc/runner.hpp"
#include "core/proc/tools.hpp"
#include "core/store/stored_capture.hpp"
#include "privacy/frame_scan.hpp"
#include "privacy/tests/privacy_fixture.hpp"

namespace frame_scan_test {

namespace {

namespace fs = std::filesystem;
using contracts::AppError;
using contracts::ErrorCode;
using contracts::privacy::FrameLocation;
using contracts::privacy::PiiCategory;
using privacy_test::FindingResolution;
using privacy_test::PrivacyFinding;

// Used twice: drawtext draws the clip with it, and SetUp skips the tests when the file is absent,
// so a machine without the font doesn't fail with an FFmpeg error.
const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// One second in nanoseconds, the unit of session durations, frame times and finding ranges here.
constexpr std::int64_t kS = 1'000'000'000;

// Cuts one PNG at the asked time out of a clip with FFmpeg; fails from the `fail_at`-th call on.
class ClipProcessor final : public contracts::traits::VideoProcessor {
 public:
  ClipProcessor(fs::path clip, fs::path out) : clip_(std::move(clip)), out_(std::move(out)) {}
  contracts::Result<fs::path> extract_analysis_audio(std::string_view, std::string_view,
                                                     contracts::traits::ProgressSink&) override {
    return contracts::fail(AppError::make(ErrorCode::Unsupported, "sin audio"));
  }
  contracts::Result<fs::path> extract_frame(std::string_view, std::string_view track_id, std::int64_t t) override {
    // Counted before any early return, so times without material and failed cuts count as calls
    // too. The tests rely on this to tell the times asked for from the frames analysed.
    const int call = calls++;
    // NotFound makes the scan go on to its next time, while the ExternalTool error below ends the
    // job. With the default of -1 no time from 0 up is refused.
    if (t < missing_before) {
      return contracts::fail(AppError::make(ErrorCode::NotFound, "No hay material grabado en ese tramo de la pista."));
    }
    // `call` is the count before this call, so `fail_at` is zero-based: 0 fails the very first
    // call, and a negative value turns the failure off.
    if (fail_at >= 0 && call >= fail_at) return contracts::fail(AppError::make(ErrorCode::ExternalTool, "FFmpeg falla"));
    auto ffmpeg = core::proc::ffmpeg();
    if (!ffmpeg) return contracts::fail(AppError::not_found("FFmpeg"));
    // Track and time are both in the name, so frames of two tracks or two times never overwrite
    // each other. A rescan asks for the same name again, which is why FFmpeg gets -y.
    const fs::path png = out_ / (std::string(track_id) + "-" + std::to_string(t) + ".png");
    // -ss stands before -i, so FFmpeg seeks in the input before decoding. The time goes over as
    // decimal seconds: 1'000'000'000 ns becomes "1.000000".
    auto run = core::proc::run(*ffmpeg,
                               {"-hide_banner", "-loglevel", "error", "-ss", std::to_string(double(t) / kS), "-i",
                                clip_.string(), "-frames:v", "1", "-y", png.string()},
                               {});
    // Two separate failures: FFmpeg could not be run at all, or it ran and reported an error, in
    // which case its stderr becomes the message.
    if (!run) return contracts::fail(std::move(run).error());
    if (!run->success) return contracts::fail(AppError::make(ErrorCode::ExternalTool, run->stderr));
    return png;
  }
  // Runs on across all scans of one test, so a later scan must be judged relative to the count so
  // far. Atomic, so that a job's thread may raise it while the test's thread reads it.
  std::atomic<int> calls{0};
  int fail_at = -1;
  std::int64_t missing_before = -1;  // earlier times: the track recorded nothing there

 private:
  fs::path clip_;
  fs::path out_;
};

// Gives each test a session "s1" with two tracks, "screen" and "camera". The processor cuts both
// from the same clip, so they show the same DNI and differ only in their track id.
class FrameScanTest : public privacy_test::PrivacyCommandsTest {
 protected:
  void SetUp() override {
    // Must come first: the lines below use the base fixture's dir_ and ctx_.
    PrivacyCommandsTest::SetUp();
    // GTEST_SKIP returns from SetUp and the test body is then not run, so no test meets a null
    // processor_.
    if (!core::proc::find_tool("tesseract")) GTEST_SKIP() << "Tesseract is not installed";
    if (!core::proc::ffmpeg()) GTEST_SKIP() << "FFmpeg is not installed";
    if (!fs::exists(kFont)) GTEST_SKIP() << "DejaVu Sans is not installed (fonts-dejavu-core)";
    frames_ = dir_ / "frames";
    fs::create_directories(frames_);
    clip_ = dir_ / "clip.mp4";
    // Two seconds, white, with a DNI line throughout.
    auto ffmpeg = core::proc::ffmpeg();
    // The text stands still for the whole clip, so it doesn't matter which frame a sample hits.
    // Colons separate the drawtext options, so neither the font path nor the text may contain a
    // bare one.
    auto run = core::proc::run(*ffmpeg,
                               {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                "color=white:s=1280x360:d=2:r=10", "-vf",
                                std::string("drawtext=fontfile=") + kFont +
                                    ":text='DNI 12345678Z':fontsize=44:fontcolor=black:x=40:y=220",
                                "-pix_fmt", "yuv420p", "-y", clip_.string()},
                               {});
    ASSERT_TRUE(run && run->success) << (run ? run->stderr : run.error().display());
    // The fixture keeps its own pointer to the installed processor, so a test can change `fail_at`
    // and `missing_before` between scans and read `calls`.
    processor_ = std::make_shared<ClipProcessor>(clip_, frames_);
    ctx_->services.set_video(processor_);
    put_session("s1", 2 * kS, {"screen", "camera"});
  }
  // The duration decides which times are sampled: 2 s at the default interval gives 0 s and 1 s,
  // but not 2 s itself.
  void put_session(const std::string& id, std::int64_t duration, const std::vector<std::string>& tracks) {
    contracts::capture::RecordingSession s;
    s.id = id;
    s.title = "Sesión";
    s.root_dir = (dir_ / id).string();
    s.started_at = "2026-01-01T00:00:00Z";
    s.duration_ns = duration;
    for (const auto& t : tracks) {
      contracts::capture::Track track;
      track.id = t;
      track.session_id = id;
      s.tracks.push_back(track);
    }
    ASSERT_TRUE(ctx_->store->put(s));
  }
  // Starts a scan through the command and waits for the job's end.
  contracts::jobs::JobStatus run_scan(const nlohmann::json& args) {
    // The command succeeds even when the scan is going to fail: an unknown session or a missing
    // processor shows only in the status of the finished job.
    const auto started = ok("privacy.scan_frames_start", args);
    EXPECT_TRUE(ctx_->jobs->wait_idle(std::chrono::seconds(120)));
    auto status = ctx_->jobs->get(started.value("id", ""));
    EXPECT_TRUE(status);
    // ASSERT can't be used in a function that returns a value, so a failed lookup is recorded
    // above and the caller gets an empty status.
    return status ? *status : contracts::jobs::JobStatus{};
  }
  std::vector<PrivacyFinding> session_findings() {
    auto list = ctx_->store->list_by<PrivacyFinding>("subject_id", "s1");
    EXPECT_TRUE(list);
    return list ? *list : std::vector<PrivacyFinding>{};
  }
  // Returns the first NIF/NIE finding on that track. Findings located in something other than a
  // frame give a null pointer and are passed over. The result is a copy, so callers may pass a
  // temporary list.
  static std::optional<PrivacyFinding> dni_of(const std::vector<PrivacyFinding>& all, const std::string& track) {
    for (const auto& f : all) {
      const auto* loc = std::get_if<FrameLocation>(&f.location);
      if (loc && loc->track_id == track && f.category == PiiCategory::NifNie) return f;
    }
    return std::nullopt;
  }
  // Each row becomes one string such as "1000000000:0.1,0.2,0.3,0.4", so two whole tracks can be
  // compared with a single ==.
  std::vector<std::string> track_rows(const std::string& id) {
    return texts("SELECT at_ns || ':' || x || ',' || y || ',' || w || ',' || h FROM privacy_frame_tracks WHERE "
                 "finding_id = '" +
                 id + "' ORDER BY at_ns");
  }

  fs::path frames_;
  fs::path clip_;
  std::shared_ptr<ClipProcessor> processor_;
};

TEST_F(FrameScanTest, TimesWithoutMaterialAreSkippedAndNotCounted) {
  // The screen starts at 0.5 s: time 0 has no frame, 1 s has one.
  processor_->missing_before = kS / 2;
  auto status = run_scan({{"session_id", "s1"}, {"track_id", "screen"}});
  ASSERT_EQ(status.state, contracts::jobs::JobState::Succeeded) << (status.error ? status.error->display() : "");
  // Time 0 lies before 0.5 s and is refused, 1 s is cut: two calls, one frame analysed.
  EXPECT_EQ(status.result->at("frames_analyzed"), 1);
  EXPECT_EQ(processor_->calls.load(), 2);
  EXPECT_TRUE(dni_of(session_findings(), "screen"));
  // No material at any sampled time: the processor's own error.
  processor_->missing_before = 10 * kS;
  status = run_scan({{"session_id", "s1"}, {"track_id", "camera"}});
  // Success with zero frames would read as a recording without personal data, so the job has to
  // fail.
  ASSERT_EQ(status.state, contracts::jobs::JobState::Failed);
  EXPECT_EQ(status.error->message, "No hay material grabado en ese tramo de la pista.");
}

// The interval is held between 100 and 60000 ms, and only an absent value gives the default of
// 1000. Zero is a given value and becomes 100; the largest 32-bit number must come down to 60000
// without wrapping.
TEST(FrameScanInterval, BoundsAndDefault) {
  const std::vector<std::pair<std::optional<std::uint32_t>, std::uint32_t>> cases = {
      {std::nullopt, 1000}, {0, 100},      {50, 100},      {100, 100},       {101, 101},
      {60000, 60000},       {60001, 60000}, {4294967295u, 60000}};
  for (const auto& [given, used] : cases) EXPECT_EQ(privacy::sampling_interval(given), used);
}

TEST_F(FrameScanTest, DniOnEveryFrameGivesOneTrackedCriticalFinding) {
  const auto status = run_scan({{"session_id", "s1"}, {"track_id", "screen"}});
  ASSERT_EQ(status.state, contracts::jobs::JobState::Succeeded) << (status.error ? status.error->display() : "");
  EXPECT_EQ(status.kind, "privacy.scan_frames");
  EXPECT_EQ(status.title, "Buscar datos personales en la grabación de pantalla");
  EXPECT_EQ(status.subject, "session:s1:screen");
  ASSERT_TRUE(status.result);
  const auto& r = *status.result;
  EXPECT_EQ(r["frames_analyzed"], 2);
  EXPECT_EQ(r["every_ms"], 1000);
  EXPECT_EQ(r["discounted_burned"], 0);
  EXPECT_EQ(r["superseded"], false);
  EXPECT_EQ(r["note"], std::string(privacy::kFrameScanNote));
  // A lower bound, because OCR may report more than the DNI. The exact total is compared with the
  // stored findings below.
  EXPECT_GE(r["critical"].get<int>(), 1);
  EXPECT_EQ(processor_->calls, 2);

  const auto all = session_findings();
  EXPECT_EQ(r["findings"].get<std::size_t>(), all.size());
  const auto dni = dni_of(all, "screen");
  ASSERT_TRUE(dni);
  EXPECT_EQ(dni->subject_type, "session_frames");
  const auto& loc = std::get<FrameLocation>(dni->location);
  EXPECT_EQ(loc.range.start_ns, 0);
  // The number is last seen at 1 s, yet the range runs to 2 s, which is one interval later and
  // also the session's end. The time after the last sample is thus covered too.
  EXPECT_EQ(loc.range.end_ns, 2 * kS);
  // One rectangle per sampled frame, around the number (x about 139..386 of 1280, y 220..253 of 360).
  const auto track = ok("privacy.frame_track", {{"id", dni->id}});
  ASSERT_EQ(track.size(), 2u);
  EXPECT_EQ(track[0]["at_ns"], 0);
  EXPECT_EQ(track[1]["at_ns"], kS);
  for (const auto& p : track) {
    // Rectangles are fractions of the frame. The checks are one-sided, so a box may be larger than
    // the number but must not cut into it; one pixel of slack is allowed, as in 140 for an edge at
    // about 139.
    EXPECT_LE(p["rect"]["x"].get<double>(), 140.0 / 1280);
    EXPECT_LE(p["rect"]["y"].get<double>(), 221.0 / 360);
    EXPECT_GE(p["rect"]["y"].get<double>() + p["rect"]["h"].get<double>(), 252.0 / 360);
  }
  const auto masks = ok("privacy.mask_proposals", {{"subject_type", "session_frames"}, {"subject_id", "s1"}});
  ASSERT_FALSE(masks.empty());
  EXPECT_EQ(masks[0]["track_id"], "screen");
}

TEST_F(FrameScanTest, TwoTracksKeepEachOthersFindings) {
  ASSERT_EQ(run_scan({{"session_id", "s1"}, {"track_id", "screen"}}).state, contracts::jobs::JobState::Succeeded);
  const auto first = dni_of(session_findings(), "screen");
  ASSERT_TRUE(first);
  const std::string screen_id = first->id;
  ASSERT_EQ(run_scan({{"session_id", "s1"}, {"track_id", "camera"}}).state, contracts::jobs::JobState::Succeeded);
  const auto all = session_findings();
  const auto screen = dni_of(all, "screen");
  const auto camera = dni_of(all, "camera");
  ASSERT_TRUE(screen) << "the camera scan removed the screen track's finding";
  ASSERT_TRUE(camera);
  // A scan replaces the findings of its own track only. The same number on the camera track is a
  // finding of its own, with its own id and rows.
  EXPECT_EQ(screen->id, screen_id);
  EXPECT_NE(camera->id, screen_id);
  EXPECT_EQ(track_rows(screen_id).size(), 2u);
  EXPECT_EQ(track_rows(camera->id).size(), 2u);
}

TEST_F(FrameScanTest, IdsAndDecisionsSurviveRescansAndAFailureStoresNothing) {
  ASSERT_EQ(run_scan({{"session_id", "s1"}, {"track_id", "screen"}}).state, contracts::jobs::JobState::Succeeded);
  const auto dni = dni_of(session_findings(), "screen");
  ASSERT_TRUE(dni);
  const PrivacyFinding before = *dni;
  // A dismissal kept on the finding alone (not in the decision memory): the rescan must carry it.
  PrivacyFinding dismissed = before;
  dismissed.resolution = FindingResolution::DismissedFalsePositive;
  dismissed.resolved_at = "2026-03-01T10:00:00Z";
  dismissed.resolution_note = "Dato ficticio de la demostración";
  ASSERT_TRUE(ctx_->store->put(dismissed));
  // Both snapshots are taken after the dismissal is stored, so the comparison after the failed
  // scan covers it as well.
  const auto rows = track_rows(before.id);
  const auto findings_before = texts("SELECT data FROM privacy_findings ORDER BY id");

  // A failure at the second frame: nothing of the session changes.
  processor_->fail_at = processor_->calls + 1;
  const auto failed = run_scan({{"session_id", "s1"}, {"track_id", "screen"}, {"every_ms", 1000}});
  ASSERT_EQ(failed.state, contracts::jobs::JobState::Failed);
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->message, "FFmpeg falla");
  EXPECT_EQ(texts("SELECT data FROM privacy_findings ORDER BY id"), findings_before);
  EXPECT_EQ(track_rows(before.id), rows);

  // A rescan keeps the id, the creation time and the accepted risk.
  processor_->fail_at = -1;
  const auto again = run_scan({{"session_id", "s1"}, {"track_id", "screen"}});
  ASSERT_EQ(again.state, contracts::jobs::JobState::Succeeded);
  const auto after = dni_of(session_findings(), "screen");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->id, before.id);
  EXPECT_EQ(after->created_at, before.created_at);
  EXPECT_EQ(after->resolution, FindingResolution::DismissedFalsePositive);
  EXPECT_EQ(after->resolved_at, dismissed.resolved_at);
  EXPECT_EQ(after->resolution_note, dismissed.resolution_note);
  // A dismissed finding no longer counts as critical. The default of -1 makes a missing key fail
  // the check instead of passing as zero.
  EXPECT_EQ(again.result->value("critical", -1), 0);
  // The same clip gives the same boxes, so equal rows show that the rescan replaced the track and
  // did not append to it.
  EXPECT_EQ(track_rows(before.id), rows);
}

TEST_F(FrameScanTest, JobFailures) {
  // The video processor is looked for before the session.
  ctx_->services.set_video(nullptr);
  // Processor and session are both missing here, so the error that comes back shows which is
  // checked first.
  auto none = run_scan({{"session_id", "no-existe"}, {"track_id", "screen"}});
  ASSERT_TRUE(none.error);
  EXPECT_EQ(none.error->code, ErrorCode::Unsupported);
  EXPECT_EQ(none.error->message, "El procesado de vídeo no está disponible para extraer fotogramas.");
  EXPECT_EQ(none.error->recovery, "Analiza el archivo exportado o revisa la pista a mano.");

  ctx_->services.set_video(processor_);
  auto session = run_scan({{"session_id", "no-existe"}, {"track_id", "screen"}});
  ASSERT_TRUE(session.error);
  EXPECT_EQ(session.error->message, "No se ha encontrado: session");
  // Arguments may also come as an array, in the order session, track, interval; null stands for no
  // interval.
  auto track = run_scan(nlohmann::json::array({"s1", "otra", nullptr}));
  ASSERT_TRUE(track.error);
  EXPECT_EQ(track.error->code, ErrorCode::NotFound);
  EXPECT_EQ(track.error->message, "No se ha encontrado: pista de la sesión");
  // Session and track are checked before any frame is cut.
  EXPECT_EQ(processor_->calls, 0);

  expect_invalid_args("privacy.scan_frames_start", {{"session_id", "s1"}});
  // A negative interval is refused as an argument, unlike 0 or 50, which are raised to 100.
  expect_invalid_args("privacy.scan_frames_start", {{"session_id", "s1"}, {"track_id", "screen"}, {"every_ms", -1}});
}

TEST_F(FrameScanTest, ShortSessionGivesOneFrameAtZero) {
  // With a duration of 0 there is no span to step through, yet time 0 must still be sampled, or
  // the scan would look at nothing.
  put_session("s2", 0, {"screen"});
  const auto status = run_scan({{"session_id", "s2"}, {"track_id", "screen"}, {"every_ms", 50}});
  ASSERT_EQ(status.state, contracts::jobs::JobState::Succeeded) << (status.error ? status.error->display() : "");
  EXPECT_EQ((*status.result)["frames_analyzed"], 1);
  EXPECT_EQ((*status.result)["every_ms"], 100);
}

}  // namespace

}  // namespace frame_scan_test
