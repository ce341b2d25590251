// Clock drift: the line fit, the PCM probe's reading, runs across a pause, the sync file's form,
// and one long recording of a microphone whose clock runs 2000 ppm fast, measured from the files.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "capture/adapters/adapters.hpp"
#include "capture/adapters/synthetic.hpp"
#include "capture/drift/drift.hpp"
#include "capture/engine/engine.hpp"
#include "capture_fixture.hpp"

namespace capture_test::drift_test {
namespace {

using namespace std::chrono_literals;
using capture::drift::DriftTracker;
using capture::drift::Point;
using contracts::capture::Segment;

// Checks how clock drift is measured, from the arithmetic up to a real recording. Segments reach
// DriftTracker with either a PCM sample count or a wall-clock time; snapshot fits a line per track
// and sync_text turns the result into the text form. The early tests feed hand-made points, probe
// output and segments, so their expected values can be worked out on paper. The last one records
// through the engine and reads the sync.json left after stop. seg takes seconds and stores
// nanoseconds.
Segment seg(std::string file, double start_s, double end_s, bool recovered = false) {
  Segment s;
  s.file = std::move(file);
  s.start_ns = static_cast<std::int64_t>(start_s * 1e9);
  s.end_ns = static_cast<std::int64_t>(end_s * 1e9);
  s.recovered = recovered;
  return s;
}

TEST(CaptureDrift, FitNeedsFivePointsOverEightSeconds) {
  // Exactly on both limits: five points, and 10 - 2 = 8 s between the first and the last.
  std::vector<Point> five = {{2, 0}, {4, 0}, {6, 0}, {8, 0}, {10, 0}};
  EXPECT_TRUE(capture::drift::fit(five));
  EXPECT_FALSE(capture::drift::fit({five.begin(), five.begin() + 4}));
  // Six points are enough, but 9.99 - 2 = 7.99 s falls just short of the span.
  EXPECT_FALSE(capture::drift::fit({{2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {9.99, 0}}));

  // One wild point is dropped and the line refitted through the rest.
  std::vector<Point> pts;
  // The offset grows by 0.0001 s per second, which is 100 ppm, and the line passes through zero.
  for (int i = 1; i <= 20; ++i) pts.emplace_back(2.0 * i, 0.0001 * 2.0 * i);
  // Moves the point at 22 s off the line by 500 ms. The tight tolerances below hold only if it is
  // left out of the fit entirely, not merely given less weight.
  pts[10].second += 0.5;
  auto f = capture::drift::fit(pts);
  ASSERT_TRUE(f);
  EXPECT_NEAR(f->ppm, 100.0, 1e-6);
  EXPECT_NEAR(f->intercept_ms, 0.0, 1e-6);
  EXPECT_NEAR(f->rms_ms, 0.0, 1e-6);
}

TEST(CaptureDrift, PcmProbeAnswersTable) {
  auto probe = [](std::string stream, std::string packets) {
    return capture::drift::pcm_samples_from_json("{\"streams\":[" + stream + "],\"packets\":" + packets + "}");
  };
  // Only text that reads as a number counts: 192000 + 192000 = 384000 bytes, with x and the bare
  // number 5 skipped. Stereo 16-bit takes 4 bytes a frame, giving 96000 frames; 24-bit takes 6,
  // giving 64000.
  const std::string sizes = R"([{"size":"192000"},{"size":"+192000"},{"size":"x"},{"size":5}])";
  using Answer = std::optional<std::pair<std::uint64_t, std::uint32_t>>;
  struct Case {
    std::string stream;
    std::string packets;
    Answer answer;
  };
  // After the two good rows, one thing is wrong at a time: a codec that is not PCM, zero bits, a
  // rate that is not text, a zero rate, negative channels, no packets, and packets that are not an
  // array. The answer is then empty, never a count of zero.
  const std::vector<Case> cases = {
      {R"({"codec_name":"pcm_s16le","sample_rate":"48000","channels":2,"bits_per_sample":16})", sizes, Answer{{96000, 48000}}},
      {R"({"codec_name":"pcm_s24le","sample_rate":"48000","channels":2,"bits_per_sample":24})", sizes, Answer{{64000, 48000}}},
      {R"({"codec_name":"aac","sample_rate":"48000","channels":2,"bits_per_sample":16})", sizes, std::nullopt},
      {R"({"codec_name":"pcm_s16le","sample_rate":"48000","channels":2,"bits_per_sample":0})", sizes, std::nullopt},
      {R"({"codec_name":"pcm_s16le","sample_rate":48000,"channels":2,"bits_per_sample":16})", sizes, std::nullopt},
      {R"({"codec_name":"pcm_s16le","sample_rate":"0","channels":2,"bits_per_sample":16})", sizes, std::nullopt},
      {R"({"codec_name":"pcm_s16le","sample_rate":"48000","channels":-2,"bits_per_sample":16})", sizes, std::nullopt},
      {R"({"codec_name":"pcm_s16le","sample_rate":"48000","channels":2,"bits_per_sample":16})", "[]", std::nullopt},
      {R"({"codec_name":"pcm_s16le","sample_rate":"48000","channels":2,"bits_per_sample":16})", "{}", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(probe(c.stream, c.packets), c.answer) << c.stream << c.packets;
  EXPECT_FALSE(capture::drift::pcm_samples_from_json("no es json"));
  EXPECT_FALSE(capture::drift::pcm_samples_from_json(R"({"streams":[],"packets":[]})"));

  for (auto [name, run] : std::vector<std::pair<std::string, std::optional<std::uint32_t>>>{
           {"r01_000003.mka", 1}, {"r12_000000.mkv", 12}, {"r+7_1.mka", 7}, {"r3", 3},
           {"x01_000000.mka", std::nullopt}, {"r_000000.mka", std::nullopt}, {"rx_1.mka", std::nullopt},
           {"r99999999999_1.mka", std::nullopt}, {"", std::nullopt}}) {
    // The run is the number after r, up to an underscore or the end of the name. A plus sign is
    // accepted, while 99999999999 does not fit in 32 bits and gives no run.
    EXPECT_EQ(capture::drift::segment_run(name), run) << name;
  }
}

TEST(CaptureDrift, SamplesAgainstTheTimelineAcrossRuns) {
  DriftTracker tracker;
  // 51 two-second segments holding 96006 frames each: 62.5 ppm fast, over 100 s.
  for (int i = 0; i < 51; ++i) {
    // 96006 frames at 48000 Hz last 2.000125 s in a 2 s segment, so the clock gains 125 µs per 2
    // s, or 62.5 ppm.
    tracker.add("mic", TrackKind::Microphone, seg(fmt::format("r01_{:06}.mka", i), 2.0 * i, 2.0 * (i + 1)),
                std::pair<std::uint64_t, std::uint32_t>{96006, 48000}, std::nullopt);
    tracker.add("cam", TrackKind::Camera, seg(fmt::format("r01_{:06}.mkv", i), 2.0 * i, 2.0 * (i + 1)), std::nullopt,
                1000.0 + 2.0 * i);
  }
  tracker.add("clics", TrackKind::Clicks, seg("r01_000000.jsonl", 0, 2), std::nullopt, std::nullopt);
  tracker.add("mic", TrackKind::Microphone, seg("r01_bad.mka", 5, 5), std::nullopt, std::nullopt);
  const auto sync = tracker.snapshot("S1");
  EXPECT_EQ(sync.reference, "session-clock");
  // The clicks track is left out of the snapshot, and the zero-length r01_bad.mka adds no point to
  // the 51 of the microphone.
  ASSERT_EQ(sync.tracks.size(), 2u);
  const auto& mic = sync.tracks[0];
  EXPECT_EQ(mic.method, "pcm-samples");
  EXPECT_TRUE(mic.reliable);
  EXPECT_EQ(mic.points, 51u);
  // Points sit at segment ends, from 2 s to 102 s, so 51 segments span 100 s and not 102.
  EXPECT_DOUBLE_EQ(mic.span_s, 100.0);
  EXPECT_NEAR(mic.drift_ppm, 62.5, 1e-6);
  EXPECT_NEAR(mic.initial_offset_ms, 0.0, 1e-6);
  // 62.5 ppm over 100 s comes to 6.25 ms.
  EXPECT_NEAR(mic.drift_end_ms, 6.25, 1e-6);
  EXPECT_FALSE(mic.timeline_vs_wallclock_ppm);
  const auto& cam = sync.tracks[1];
  EXPECT_EQ(cam.method, "cfr-reference");
  EXPECT_TRUE(cam.reliable);
  // A camera has no samples to count, so its own drift is reported as zero. Its wall-clock times
  // advance 2 s per 2 s segment, which makes the separate comparison zero as well.
  EXPECT_EQ(cam.drift_ppm, 0.0);
  ASSERT_TRUE(cam.timeline_vs_wallclock_ppm);
  EXPECT_NEAR(*cam.timeline_vs_wallclock_ppm, 0.0, 1e-6);

  // A pause: the next run continues the timeline where the last one ended.
  DriftTracker paused;
  for (int i = 0; i < 3; ++i) {
    paused.add("mic", TrackKind::Microphone, seg(fmt::format("r01_{:06}.mka", i), 2.0 * i, 2.0 * (i + 1)),
               std::pair<std::uint64_t, std::uint32_t>{96000, 48000}, std::nullopt);
  }
  for (int i = 3; i < 6; ++i) {
    // The second run starts at 106 s although the first ended at 6 s. The gap must not count as
    // drift, so the run number in the file name decides where the timeline is joined.
    paused.add("mic", TrackKind::Microphone, seg(fmt::format("r02_{:06}.mka", i), 100.0 + 2.0 * i, 102.0 + 2.0 * i),
               std::pair<std::uint64_t, std::uint32_t>{96000, 48000}, std::nullopt);
  }
  const auto p = paused.snapshot("S2").tracks.at(0);
  // Six joined segments put points from 2 s to 12 s, a span of 10 s; with the pause counted it
  // would be 110 s.
  EXPECT_DOUBLE_EQ(p.span_s, 10.0);
  EXPECT_TRUE(p.reliable);
  EXPECT_NEAR(p.drift_ppm, 0.0, 1e-6);

  // Text form: pretty, declared order, no final line feed, the wall-clock key left out when absent.
  const auto text = capture::drift::sync_text(sync);
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(text.rfind("{\n  \"schema_version\": 1,\n  \"session_id\": \"S1\",", 0), 0u) << text;
  // The camera has the key and the microphone does not, so the first and last matches are the same
  // place.
  EXPECT_EQ(text.find("timeline_vs_wallclock_ppm"), text.rfind("timeline_vs_wallclock_ppm"));
}

class DriftRecording : public CaptureTest {};

// The one long measurement: at least 20 s of a microphone whose clock runs +2000 ppm.
TEST_F(DriftRecording, DriftingMicrophoneMeasuresTwoThousandPpm) {
  ::setenv(std::string(capture::adapters::kDriftPpmVar).c_str(), "2000", 1);
  // The variable belongs to the whole process, so it is cleared by a destructor, which also runs
  // when an ASSERT leaves the test early.
  struct Unset {
    ~Unset() { ::unsetenv(std::string(capture::adapters::kDriftPpmVar).c_str()); }
  } unset;
  capture::engine::Engine engine(capture::adapters::platform_adapters());
  contracts::capture::RecordingConfig c;
  c.title = "Deriva";
  c.tracks = {{TrackKind::Microphone, "synthetic:mic-drift", std::nullopt, std::nullopt, false}};
  auto r = engine.preflight(ctx_, c);
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_TRUE(r->ready);
  const auto id = r->session->id;
  const fs::path folder = r->session->root_dir;
  ASSERT_TRUE(engine.start(id));
  // Long enough for the span check below to pass with room to spare, since points fall only at
  // segment ends and the measured span is shorter than the recording.
  std::this_thread::sleep_for(23s);
  auto stopped = engine.stop(id);
  ASSERT_TRUE(stopped) << stopped.error().display();
  std::ifstream in(folder / "sync.json");
  ASSERT_TRUE(in) << "no sync.json";
  const auto j = nlohmann::json::parse(in);
  ASSERT_EQ(j.at("tracks").size(), 1u);
  const auto& t = j.at("tracks").at(0);
  EXPECT_EQ(t.at("method"), "pcm-samples");
  // Asserted first, because the drift figure means little when the fit is not reliable.
  ASSERT_EQ(t.at("reliable"), true) << j.dump();
  EXPECT_GE(t.at("span_s").get<double>(), 18.0);
  // The tolerance is 5 percent of the set drift; over 18 s, 2000 ppm amounts to about 36 ms.
  EXPECT_NEAR(t.at("drift_ppm").get<double>(), 2000.0, 100.0) << j.dump();
}

}  // namespace
}  // namespace capture_test::drift_test
