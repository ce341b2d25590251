// The Linux adapters: their listing parsers and argument lists, then the real thing against a
// private Xvfb (an odd-sized screen) and a private PulseAudio with null sinks, through the engine
// with real FFmpeg.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>

#include <gtest/gtest.h>

#include "capture/adapters/adapters.hpp"
#include "capture/adapters/linux.hpp"
#include "capture/engine/engine.hpp"
#include "capture_fixture.hpp"
#include "servers_fixture.hpp"

namespace capture_test::linux_adapters_test {
namespace {

using namespace std::chrono_literals;
using capture::adapters::PulseAdapter;
using capture::adapters::X11Adapter;
using contracts::capture::CheckOutcome;
using contracts::capture::DeviceKind;
using contracts::capture::RecordingConfig;
using contracts::capture::TrackRequest;

TEST(CaptureLinuxAdapters, PulseListingTable) {
  // Each source line gives a name and a description in brackets; "*" marks the default source, and
  // the heading must not be taken for a source.
  const std::string listing =
      "Auto-detected sources for pulse:\n"
      "  virtmic_sink.monitor [Monitor of Altavoz_virtual] (none)\n"
      "  room.monitor [Monitor of Sala] (none)\n"
      "* virtmic [Microfono_virtual] (none)\n"
      "  bluez_input.00:11:22:33:44:55 [Auriculares [BT]] (none)\n"
      "  sin_descripcion [] (none)\n";
  const auto sources = capture::adapters::parse_pulse_sources(listing);
  ASSERT_EQ(sources.size(), 5u);
  EXPECT_EQ(sources[3].name, "bluez_input.00:11:22:33:44:55");
  // The description runs to the last closing bracket, so inner brackets stay.
  EXPECT_EQ(sources[3].description, "Auriculares [BT]");
  // The two monitors count as outputs, which leaves three of the five sources as microphones, in
  // listing order.
  const auto mics = capture::adapters::pulse_devices(sources, DeviceKind::Microphone);
  ASSERT_EQ(mics.size(), 3u);
  EXPECT_EQ(mics[0].id, "pulse:virtmic");
  EXPECT_TRUE(mics[0].is_default);
  EXPECT_EQ(mics[0].label, "Microfono_virtual");
  EXPECT_TRUE(mics[1].latency_uncalibrated);
  EXPECT_FALSE(mics[1].is_default);
  // With an empty description the name serves as the label.
  EXPECT_EQ(mics[2].label, "sin_descripcion");
  const auto outputs = capture::adapters::pulse_devices(sources, DeviceKind::AudioOutput);
  ASSERT_EQ(outputs.size(), 2u);
  // No monitor carries the "*" in this listing, yet one output is marked as default: the first.
  EXPECT_TRUE(outputs[0].is_default);
  EXPECT_FALSE(outputs[1].is_default);
  EXPECT_EQ(outputs[1].id, "pulse:room.monitor");
  EXPECT_TRUE(capture::adapters::pulse_devices(sources, DeviceKind::Camera).empty());

  // The heading still appears when the server can't be reached, so an empty result of
  // parse_pulse_sources can't tell that from a machine with no sources; pulse_server_missing looks
  // at the listing text for it.
  const std::string dead = "Auto-detected sources for pulse:\nCannot list sources: Generic error in an external library\n";
  EXPECT_TRUE(capture::adapters::parse_pulse_sources(dead).empty());
  EXPECT_TRUE(capture::adapters::pulse_server_missing(dead));
  EXPECT_FALSE(capture::adapters::pulse_server_missing(listing));

  // The id loses its prefix and nothing more.
  PulseAdapter pulse;
  TrackRequest t{TrackKind::Microphone, "pulse:bluez_input.00:11:22:33:44:55", std::nullopt, std::nullopt, false};
  auto spec = pulse.input_for(t);
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->input_args, (std::vector<std::string>{"-f", "pulse", "-thread_queue_size", "1024", "-sample_rate",
                                                        "48000", "-channels", "2", "-i",
                                                        "bluez_input.00:11:22:33:44:55"}));
  EXPECT_EQ(spec->clock_source, "device-wallclock");
  // The id is still valid, but the sound adapter must refuse a camera track.
  t.kind = TrackKind::Camera;
  EXPECT_FALSE(pulse.input_for(t));
}

TEST(CaptureLinuxAdapters, X11AndV4l2ArgumentTable) {
  struct Case {
    std::string display;
    std::optional<std::string> base;
  };
  // The base keeps the host and display number and drops the screen number, which x11_input_args
  // adds back itself: ":99" with screen 0 at 640,0 becomes ":99.0+640,0". Without digits after the
  // colon there is no base.
  for (const auto& c : std::vector<Case>{{":0", ":0"},
                                         {":0.0", ":0"},
                                         {"localhost:10.0", "localhost:10"},
                                         {":99.1", ":99"},
                                         {"", std::nullopt},
                                         {":", std::nullopt},
                                         {"host", std::nullopt},
                                         {":a", std::nullopt}}) {
    EXPECT_EQ(capture::adapters::x11_display_base(c.display), c.base) << c.display;
  }
  // Odd screens are grabbed at the even size below.
  EXPECT_EQ(capture::adapters::x11_input_args(":99", {0, 640, 0, 1365, 767}, 29.97f, true),
            (std::vector<std::string>{"-f", "x11grab", "-thread_queue_size", "1024", "-framerate", "29.970",
                                      "-draw_mouse", "1", "-video_size", "1364x766", "-i", ":99.0+640,0"}));
  EXPECT_EQ(capture::adapters::v4l2_input_args("/dev/video0", {1280, 720, 30.0f, "mjpeg"}),
            (std::vector<std::string>{"-f", "v4l2", "-thread_queue_size", "1024", "-ts", "abs", "-input_format",
                                      "mjpeg", "-framerate", "30", "-video_size", "1280x720", "-i", "/dev/video0"}));
  capture::adapters::V4l2Adapter v4l2;
  // The id must be the prefix plus a video device node with nothing after it: a path elsewhere,
  // extra path parts and another adapter's prefix are refused.
  for (const auto* bad : {"v4l2:/etc/passwd", "v4l2:/dev/video0/../../etc/x", "pulse:x"}) {
    EXPECT_FALSE(v4l2.input_for({TrackKind::Camera, bad, std::nullopt, std::nullopt, false})) << bad;
  }
  auto ok = v4l2.input_for({TrackKind::Camera, "v4l2:/dev/video7", contracts::capture::VideoMode{640, 480, 30.0f, std::nullopt}, std::nullopt, false});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->input_args.back(), "/dev/video7");
}

// Runs the real engine with the platform's adapters: preflight opens a session with its preview,
// start records it and stop returns the finished session, the last two by session id. Tests set
// DISPLAY or PULSE_SERVER in their body, after engine_ was built, so adapters must read them when
// called and not when constructed.
class DevicesTest : public CaptureTest {
 protected:
  static TrackRequest req(TrackKind kind, std::string id) { return {kind, std::move(id), std::nullopt, std::nullopt, false}; }

  capture::types::PreflightResult preflight(std::vector<TrackRequest> tracks) {
    RecordingConfig c;
    c.title = "Dispositivos";
    c.tracks = std::move(tracks);
    auto r = engine_.preflight(ctx_, c);
    // A non-fatal check, since gtest's ASSERT macros need a function that returns void. Callers
    // test ready before they use the session.
    EXPECT_TRUE(r) << (r ? "" : r.error().display());
    return r ? *r : capture::types::PreflightResult{};
  }

  // Lets the preview run `span` and answers whether it ever reported a failure.
  bool preview_fails(const std::string& session_id, std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      // Asked again in each round: a session that is gone counts as a failed preview, as does a
      // snapshot that can't be taken. A span of 3 s gives about 15 rounds.
      auto h = engine_.handle(session_id);
      if (!h) return true;
      auto snap = h->snapshot();
      if (!snap || snap->failure) return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }

  capture::engine::Engine engine_{capture::adapters::platform_adapters()};
};

TEST_F(DevicesTest, OddXvfbScreenIsListedPreviewedAndRecordedEven) {
  if (!program_exists("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  PrivateXvfb x(1365, 767);
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  ::setenv("DISPLAY", x.display().c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");

  X11Adapter adapter;
  auto screens = adapter.list_devices(DeviceKind::Screen);
  ASSERT_TRUE(screens);
  ASSERT_EQ(screens->size(), 1u);
  EXPECT_EQ(screens->at(0).id, "x11:screen:0");
  EXPECT_EQ(screens->at(0).label, "Pantalla 1 (1365×767)");
  EXPECT_TRUE(screens->at(0).is_default);
  EXPECT_TRUE(adapter.list_devices(DeviceKind::Window)->empty());
  const auto own = adapter.preflight({});
  ASSERT_TRUE(own);
  // gtest evaluates the message just on failure, so front() isn't called on an empty list.
  EXPECT_TRUE(own->empty()) << own->front().message;
  EXPECT_EQ(adapter.capabilities()[0].availability, contracts::capability::Availability::Available);

  const auto r = preflight({req(TrackKind::Screen, "x11:screen:0")});
  ASSERT_TRUE(r.ready) << ::testing::PrintToString(r.checks.back().message);
  EXPECT_EQ(r.checks[1].id, "screen-privacy");
  EXPECT_EQ(r.session->tracks[0].backend, contracts::capture::CaptureBackend::LinuxX11);
  EXPECT_EQ(r.session->tracks[0].clock_source, "device-wallclock");
  EXPECT_FALSE(r.session->tracks[0].synthetic);
  EXPECT_FALSE(preview_fails(r.session->id, 3s));

  ASSERT_TRUE(engine_.start(r.session->id));
  std::this_thread::sleep_for(2500ms);
  auto stopped = engine_.stop(r.session->id);
  ASSERT_TRUE(stopped) << stopped.error().display();
  EXPECT_EQ(stopped->state, RecordingState::ReadyToEdit);
  EXPECT_TRUE(stopped->incidents.empty()) << stopped->incidents.front().message;
  const auto& track = stopped->tracks.at(0);
  ASSERT_FALSE(track.segments.empty());
  // yuv420p stores one colour sample per 2×2 pixels, so both sides must be even: 1365 − 1 and 767
  // − 1.
  EXPECT_EQ(track.width, 1364u);
  EXPECT_EQ(track.height, 766u);
}

TEST_F(DevicesTest, DeadDisplayIsAnX11Error) {
  ::setenv("DISPLAY", ":4093", 1);
  const auto r = preflight({req(TrackKind::Screen, "x11:screen:0")});
  EXPECT_FALSE(r.ready);
  // The check is found by its id, not its place in the list, and the flag fails the test when no
  // such check came.
  bool x11 = false;
  for (const auto& c : r.checks) {
    if (c.id == "x11") {
      x11 = true;
      EXPECT_EQ(c.outcome, CheckOutcome::Error);
      EXPECT_EQ(c.message, "No se puede abrir la pantalla X11 :4093.");
    }
  }
  EXPECT_TRUE(x11);
  ::setenv("DISPLAY", "", 1);
  // An empty DISPLAY is told apart from a dead one: it has its own message and makes the
  // capability a missing requirement, while the listing succeeds with no devices.
  X11Adapter adapter;
  ASSERT_EQ(adapter.preflight({})->size(), 1u);
  EXPECT_EQ(adapter.preflight({})->at(0).message, "No hay una pantalla X11 disponible: la variable DISPLAY está vacía.");
  EXPECT_EQ(adapter.capabilities()[0].availability, contracts::capability::Availability::MissingRequirement);
  EXPECT_TRUE(adapter.list_devices(DeviceKind::Screen)->empty());
}

TEST_F(DevicesTest, PulseNullSinksAreListedPreviewedAndRecorded) {
  if (!program_exists("pulseaudio")) GTEST_SKIP() << "PulseAudio is not installed";
  PrivatePulse pulse(dir_ / "pulse");
  ASSERT_TRUE(pulse.running()) << "PulseAudio did not start";

  PulseAdapter adapter;
  auto mics = adapter.list_devices(DeviceKind::Microphone);
  ASSERT_TRUE(mics);
  ASSERT_EQ(mics->size(), 1u);
  EXPECT_EQ(mics->at(0).id, "pulse:micro");
  EXPECT_EQ(mics->at(0).label, "Micro_virtual");
  EXPECT_TRUE(mics->at(0).is_default);
  auto outputs = adapter.list_devices(DeviceKind::AudioOutput);
  ASSERT_TRUE(outputs);
  ASSERT_EQ(outputs->size(), 2u);
  EXPECT_EQ(outputs->at(0).id, "pulse:sala.monitor");
  EXPECT_TRUE(adapter.preflight({})->empty());

  const auto r = preflight({req(TrackKind::Microphone, "pulse:micro"), req(TrackKind::SystemAudio, "pulse:sala.monitor")});
  ASSERT_TRUE(r.ready) << ::testing::PrintToString(r.checks.back().message);
  // The label is the source's description with nothing added, also for a system audio track.
  EXPECT_EQ(r.session->tracks[1].device_label, "Monitor of Sala");
  EXPECT_FALSE(preview_fails(r.session->id, 3s));
  ASSERT_TRUE(engine_.start(r.session->id));
  std::this_thread::sleep_for(2500ms);
  auto stopped = engine_.stop(r.session->id);
  ASSERT_TRUE(stopped) << stopped.error().display();
  EXPECT_EQ(stopped->state, RecordingState::ReadyToEdit);
  for (const auto& t : stopped->tracks) {
    EXPECT_FALSE(t.segments.empty()) << t.dir;
    EXPECT_EQ(t.sample_rate, 48000u);
  }
}

// A sound server can deliver its first fragment more than a second after FFmpeg connected (a null
// sink's monitor does so every time). The session must not read RECORDING before then: once the
// start call has answered, every track is already recording, to within the 20 ms below which the
// media side leaves a drift uncorrected.
TEST_F(DevicesTest, EveryTrackHasStartedWhenTheStartAnswers) {
  if (!program_exists("Xvfb") || !program_exists("pulseaudio")) GTEST_SKIP() << "Xvfb or PulseAudio is not installed";
  PrivateXvfb x(640, 360);
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  ::setenv("DISPLAY", x.display().c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  PrivatePulse pulse(dir_ / "pulse");
  ASSERT_TRUE(pulse.running()) << "PulseAudio did not start";

  const auto r = preflight({req(TrackKind::Screen, "x11:screen:0"), req(TrackKind::Microphone, "pulse:micro")});
  ASSERT_TRUE(r.ready) << ::testing::PrintToString(r.checks.back().message);
  // Taken just before the call, so that answer_ns can't be smaller than the answer's place on the
  // session clock.
  const auto asked = std::chrono::steady_clock::now();
  auto started = engine_.start(r.session->id);
  const auto answered = std::chrono::steady_clock::now();
  ASSERT_TRUE(started) << started.error().display();
  EXPECT_EQ(started->state, RecordingState::Recording);
  // The session clock starts inside the call, so the answer came at most this far into the session.
  const std::int64_t answer_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(answered - asked).count();
  std::this_thread::sleep_for(3s);
  auto stopped = engine_.stop(r.session->id);
  ASSERT_TRUE(stopped) << stopped.error().display();
  ASSERT_EQ(stopped->tracks.size(), 2u);
  constexpr std::int64_t kUncorrectedDriftNs = 20'000'000;
  for (const auto& t : stopped->tracks) {
    ASSERT_FALSE(t.segments.empty()) << t.dir;
    // Because answer_ns is an upper bound, late_ns can come out below the real delay but not above
    // it, so a failure means a late track. With an answer at 1500 ms, a first segment at 1510 ms
    // gives 10 ms and passes; one at 1600 ms gives 100 ms and fails.
    const std::int64_t late_ns = t.segments.front().start_ns - answer_ns;
    std::cout << "[ medida ] " << t.dir << ": empieza en " << t.segments.front().start_ns / 1'000'000
              << " ms; la orden respondió a los " << answer_ns / 1'000'000 << " ms\n";
    EXPECT_LE(late_ns, kUncorrectedDriftNs) << t.dir << " started " << late_ns / 1'000'000 << " ms after the answer";
  }
}

TEST_F(DevicesTest, FillingATmpfsDestinationStopsWithDiskLow) {
  const fs::path disk = dir_ / "disco";
  fs::create_directories(disk);
  const std::string target = disk.string();
  // Mounting needs rights that a test run often lacks, so a failure skips the test. The quotes
  // keep a path with spaces in one piece.
  if (std::system(("mount -t tmpfs -o size=64m tmpfs '" + target + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "tmpfs cannot be mounted here";
  }
  // Declared after the mount succeeded, so it runs on each later exit, early ASSERT returns
  // included. The engine is a fixture member and outlives it, so files may still be open: -l
  // detaches the mount anyway.
  struct Unmount {
    std::string path;
    ~Unmount() { (void)std::system(("umount -l '" + path + "'").c_str()); }
  } unmount{target};
  ASSERT_TRUE(ctx_->paths->allow_root(disk));
  RecordingConfig c;
  c.title = "Disco";
  c.tracks = {req(TrackKind::Microphone, "synthetic:mic")};
  c.destination_dir = target;
  c.min_free_disk_mib = 16;
  auto r = engine_.preflight(ctx_, c);
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_TRUE(r->ready) << r->checks.back().message;
  // 64 MiB less the 16 MiB reserve leaves 48, enough to be ready but little enough for a warning.
  // The disk check is read from the end of the list, second to last.
  EXPECT_EQ(r->checks[r->checks.size() - 2].outcome, CheckOutcome::Warning) << "48 MiB usable: under 35 minutes";
  const auto id = r->session->id;
  ASSERT_TRUE(engine_.start(id));
  // Leave 8 MiB free, below the 16 MiB reserve.
  {
    // The inner scope closes the stream, so its data has left the buffer before the wait starts.
    // Blocks of 1 MiB are written until left reaches 0: with 60 MiB free, left starts at 52 MiB
    // and 52 blocks leave 8 MiB or a little less, as the recording writes too.
    std::ofstream fill(disk / "relleno.bin", std::ios::binary);
    const std::string block(1 << 20, 'x');
    const auto free_now = capture::engine::free_bytes_at(disk);
    for (std::int64_t left = free_now - (8 << 20); left > 0; left -= block.size()) fill << block;
  }
  // The engine has to notice the low disk and end the session itself, as nothing here calls stop.
  // The handle disappears when it has, and 15 s is the limit for that.
  const auto end = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < end && engine_.handle(id)) std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(engine_.handle(id)) << "the recording went on";
  // With the handle gone, the result is read from the manifest on disk. The last incident gives
  // the reason, and the state is ReadyToEdit, the same as after a normal stop.
  const auto s = manifest(r->session->root_dir);
  ASSERT_FALSE(s.incidents.empty());
  EXPECT_EQ(s.incidents.back().kind, contracts::capture::IncidentKind::DiskLow);
  EXPECT_EQ(s.incidents.back().message, "Quedan menos de 16 MiB libres en el disco de destino.");
  EXPECT_EQ(s.state, RecordingState::ReadyToEdit);
}

TEST_F(DevicesTest, NoSoundServerIsAPulseError) {
  ::setenv("PULSE_SERVER", ("unix:" + (dir_ / "nadie").string()).c_str(), 1);
  PulseAdapter adapter;
  // The missing server comes back as a check inside a successful result, not as an error, and the
  // listing below likewise succeeds with no devices.
  auto checks = adapter.preflight({});
  ASSERT_TRUE(checks);
  ASSERT_EQ(checks->size(), 1u);
  EXPECT_EQ(checks->at(0).id, "pulse");
  EXPECT_EQ(checks->at(0).message, "No hay un servidor de sonido (PulseAudio o PipeWire) en marcha.");
  EXPECT_TRUE(adapter.list_devices(DeviceKind::Microphone)->empty());
}

}  // namespace
}  // namespace capture_test::linux_adapters_test
