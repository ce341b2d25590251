// The capture engine: request normalisation, estimates and the disk check, the capability merge,
// adapter choice, and preflights over the synthetic sources with real FFmpeg, ending ready or with
// the checks that block them, and the one-recording-at-a-time slot.
#include <chrono>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "capture/adapters/adapters.hpp"
#include "capture/adapters/synthetic.hpp"
#include "capture/engine/engine.hpp"
#include "core/platform/platform.hpp"
#include "core/projects/default_project.hpp"
#include "capture_fixture.hpp"

namespace capture_test::engine_test {
namespace {

using capture::engine::Engine;
using contracts::ErrorCode;
using contracts::capability::Availability;
using contracts::capability::Capability;
using contracts::capture::CheckOutcome;
using contracts::capture::PreflightCheck;
using contracts::capture::RecordingConfig;
using contracts::capture::TrackRequest;
using contracts::capture::VideoMode;

// Tests the engine from its pure helpers up to whole recordings on synthetic sources. track and
// config build requests; normalise, bytes_per_minute, disk_check and the capability merge are then
// checked on their own. EngineTest runs preflight, which answers with a list of checks and, when
// nothing blocks, a session held in the engine's single slot. start, stop, status and cancel act
// on that slot by session id, and once it is empty status answers from the store. Video requests
// ask for 320 by 180 at 30 fps.
TrackRequest track(TrackKind kind, std::string id) {
  TrackRequest t;
  t.kind = kind;
  t.device_id = std::move(id);
  if (kind == TrackKind::Camera || kind == TrackKind::Screen) t.video_mode = VideoMode{320, 180, 30.0f, std::nullopt};
  return t;
}

// The title is padded on purpose, so that tests can see it trimmed both by normalise and in the
// session that preflight returns.
RecordingConfig config(std::vector<TrackRequest> tracks) {
  RecordingConfig c;
  c.title = "  Charla  ";
  c.tracks = std::move(tracks);
  return c;
}

TEST(CaptureEngine, NormalisesSegmentLengthTitleAndTracks) {
  struct Case {
    std::uint32_t in;
    std::uint32_t out;
  };
  // Zero selects the default of 2000 ms; other values are held between 1000 and 10000, so 500
  // rises, 15000 drops and 4000 passes unchanged.
  for (auto [in, out] : {Case{0, 2000}, Case{500, 1000}, Case{15000, 10000}, Case{4000, 4000}}) {
    auto c = config({track(TrackKind::Camera, "synthetic:camera")});
    c.segment_ms = in;
    auto n = capture::engine::normalise(c);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->segment_ms, out) << in;
  }
  // A Clicks entry in the track list is dropped and the camera moves up to index 0. The preflight
  // tests ask for clicks with record_clicks instead.
  auto c = config({track(TrackKind::Clicks, "x11:screen:0"), track(TrackKind::Camera, "synthetic:camera")});
  auto n = capture::engine::normalise(c);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->title, "Charla");
  ASSERT_EQ(n->tracks.size(), 1u);
  EXPECT_EQ(n->tracks[0].kind, TrackKind::Camera);
  // Nothing is left after trimming, so the fallback title is used.
  c.title = " \t ";
  EXPECT_EQ(capture::engine::normalise(c)->title, "Sesión sin título");

  // Clicks alone do not make a recording: with that entry gone no track remains, and the request
  // is refused.
  auto only_clicks = capture::engine::normalise(config({track(TrackKind::Clicks, "x")}));
  ASSERT_FALSE(only_clicks);
  EXPECT_EQ(only_clicks.error().code, ErrorCode::InvalidInput);
  EXPECT_EQ(only_clicks.error().message, "Elige al menos una cámara, un micrófono o una pantalla.");
  // The limit is per kind, not per device: two different microphones are still one too many.
  auto two = capture::engine::normalise(
      config({track(TrackKind::Microphone, "synthetic:mic"), track(TrackKind::Microphone, "pulse:a")}));
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().message, "Solo se admite una pista de cada tipo por sesión.");
}

TEST(CaptureEngine, BytesPerMinuteAndDiskCheck) {
  // 17280000 bytes a minute is 288000 a second, or 48000 samples times 6 bytes.
  EXPECT_EQ(capture::engine::bytes_per_minute(config({track(TrackKind::Microphone, "m")})), 17'280'000);
  EXPECT_EQ(capture::engine::bytes_per_minute(
                config({track(TrackKind::Camera, "c"), track(TrackKind::Screen, "s")})),
            96'000'000);
  auto k = config({track(TrackKind::Camera, "c")});
  k.video_kbps_estimate = 4294967295u;  // 64-bit arithmetic
  // One kbps is 1000 / 8 * 60 = 7500 bytes a minute. The product is far beyond 32 bits, so it must
  // be widened before it is multiplied.
  EXPECT_EQ(capture::engine::bytes_per_minute(k), 4294967295LL * 7500);

  struct Case {
    std::int64_t free;
    std::uint64_t reserve;
    std::int64_t per_minute;
    CheckOutcome outcome;
    std::string message;
  };
  // In the first row 1 GiB less 512 MiB leaves 536870912 bytes, or 31.07 minutes, which is still a
  // warning, while 36 minutes is Ok. Sizes are shown in units of 1048576 bytes, rounded: 17280000
  // gives 16 and 96000000 gives 92. Negative free space, and a reserve larger than the disk, count
  // as 0 minutes. The largest reserve would overflow if converted to bytes without a guard.
  const std::vector<Case> cases = {
      {1LL << 30, 512, 17'280'000, CheckOutcome::Warning,
       "Espacio justo: caben unos 31 min (≈ 16 MB por minuto). Una sesión de 30 min podría no entrar."},
      {17'280'000LL * 100'000, 0, 17'280'000, CheckOutcome::Ok, "Caben unos 9999 min de grabación (≈ 16 MB por minuto)."},
      {17'280'000LL * 36, 0, 17'280'000, CheckOutcome::Ok, "Caben unos 36 min de grabación (≈ 16 MB por minuto)."},
      {-1, 0, 17'280'000, CheckOutcome::Error,
       "No hay espacio suficiente en el destino: caben unos 0 min (≈ 16 MB por minuto)."},
      {1LL << 40, 1 << 21, 96'000'000, CheckOutcome::Error,
       "No hay espacio suficiente en el destino: caben unos 0 min (≈ 92 MB por minuto)."},
      {1LL << 40, std::numeric_limits<std::uint64_t>::max(), 17'280'000, CheckOutcome::Error,
       "No hay espacio suficiente en el destino: caben unos 0 min (≈ 16 MB por minuto)."},
  };
  for (const auto& c : cases) {
    auto [chk, minutes] = capture::engine::disk_check(c.free, c.reserve, c.per_minute);
    EXPECT_EQ(chk.id, "disk");
    EXPECT_EQ(chk.outcome, c.outcome) << c.message;
    EXPECT_EQ(chk.message, c.message);
    // A recovery hint comes with warnings and errors, and is absent when the check is Ok.
    EXPECT_EQ(chk.recovery.has_value(), c.outcome != CheckOutcome::Ok);
    if (c.free == 17'280'000LL * 100'000) {
      // Only the message stops at 9999; the returned minutes keep the full 100000.
      EXPECT_DOUBLE_EQ(minutes, 100'000.0);
    }
    if (c.reserve == 512) {
      EXPECT_NEAR(minutes, 31.07, 0.01);
    }
  }
}

TEST(CaptureEngine, EncoderListingReadsTheSecondWord) {
  // Has a legend, a separator and a CRLF line ending, so the reader must cope with lines that name
  // no encoder.
  const std::string listing =
      "Encoders:\n V..... = Video\n ------\n V....D libx264              libx264 H.264 / AVC\r\n"
      " A....D aac                  AAC (Advanced Audio Coding)\n";
  EXPECT_TRUE(capture::engine::lists_encoder(listing, "libx264"));
  EXPECT_TRUE(capture::engine::lists_encoder(listing, "aac"));
  // H.264 occurs only in the description, and libx26 is only part of a name; a plain substring
  // search would accept both.
  EXPECT_FALSE(capture::engine::lists_encoder(listing, "H.264"));
  EXPECT_FALSE(capture::engine::lists_encoder(listing, "libx26"));
  EXPECT_FALSE(capture::engine::lists_encoder("", "libx264"));
  // The FFmpeg of the build machine has it.
  EXPECT_TRUE(capture::engine::has_encoder("libx264"));
  EXPECT_FALSE(capture::engine::has_encoder("nada_parecido"));
}

TEST(CaptureEngine, CapabilityMergeKeepsTheBetterRowInPlace) {
  auto row = [](std::string id, Availability a, std::string note = "") {
    return Capability{std::move(id), "L", a, std::move(note), "i"};
  };
  // Row a is better in the second list and replaces the first one in its place. Row b ties and
  // keeps the first, row c is worse in the second list and also keeps the first, and d is new and
  // goes to the end.
  const auto merged = capture::engine::merge_capabilities({
      {row("a", Availability::Unsupported, "first"), row("b", Availability::Available, "first"),
       row("c", Availability::Experimental, "first"), row("gaze.indicator", Availability::Available)},
      {row("a", Availability::Untested, "second"), row("b", Availability::Available, "second"),
       row("c", Availability::MissingRequirement, "second"), row("d", Availability::Degraded)},
  });
  // Five distinct ids from the adapters, then the six rows that the engine adds itself.
  ASSERT_EQ(merged.size(), 5u + 6u);
  EXPECT_EQ(merged[0].id, "a");
  EXPECT_EQ(merged[0].note, "second");
  EXPECT_EQ(merged[1].note, "first");
  EXPECT_EQ(merged[2].note, "first");
  EXPECT_EQ(merged[3].id, "gaze.indicator");
  EXPECT_EQ(merged[4].id, "d");
  // gaze.indicator appears here as well as at index 3: the engine's own rows are appended without
  // being merged with those of the adapters.
  const std::vector<std::string> tail = {"capture.recovery", "encode.hw",       "prompter.floating",
                                         "gaze.indicator",   "gaze.correction", "capture.browser"};
  for (std::size_t i = 0; i < tail.size(); ++i) EXPECT_EQ(merged[5 + i].id, tail[i]);
  EXPECT_EQ(merged[5].availability, Availability::Available);
  EXPECT_EQ(merged[6].implementation, "libx264");
}

TEST(CaptureEngine, AdapterForAndFindDevice) {
  auto adapters = capture::adapters::platform_adapters();
  auto syn = capture::adapters::adapter_for(adapters, "synthetic:camera");
  ASSERT_TRUE(syn);
  EXPECT_EQ((*syn)->backend(), contracts::capture::CaptureBackend::Synthetic);
  // No adapter here serves this id. The error carries the id in its detail, so the device that was
  // refused can be identified.
  auto none = capture::adapters::adapter_for(adapters, "avf:video:0");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, ErrorCode::DeviceUnavailable);
  EXPECT_EQ(none.error().detail, "avf:video:0");
  EXPECT_EQ(none.error().message, "El dispositivo elegido no pertenece a ningún adaptador disponible en este equipo.");
  // The first star opens the result and the second the adapter pointer inside it.
  auto dev = capture::adapters::find_device(**syn, track(TrackKind::Microphone, "synthetic:mic"));
  ASSERT_TRUE(dev);
  EXPECT_EQ(dev->label, "Micrófono sintético (tono de prueba)");
  // The id exists, but as a microphone: the lookup must match the kind of the request too.
  EXPECT_FALSE(capture::adapters::find_device(**syn, track(TrackKind::Camera, "synthetic:mic")));
}

class EngineTest : public CaptureTest {
 protected:
  // GoogleTest builds a new fixture for each test, so the slot starts out empty. The engine needs
  // no context yet; preflight is handed one later.
  std::shared_ptr<Engine> engine_ = std::make_shared<Engine>(capture::adapters::platform_adapters());

  // Blocking checks are not an error here: they arrive in a successful result with ready false.
  // Only a refused call makes this helper fail the test.
  capture::types::PreflightResult preflight(RecordingConfig c) {
    auto r = engine_->preflight(ctx_, std::move(c));
    EXPECT_TRUE(r) << (r ? "" : r.error().display());
    return r ? *r : capture::types::PreflightResult{};
  }

  static std::vector<std::string> ids(const std::vector<PreflightCheck>& checks) {
    std::vector<std::string> out;
    // Indexed by the numeric value of CheckOutcome, so the names must follow the order of that
    // enum; a new value needs a new entry here.
    static const char* names[] = {"OK", "WARNING", "ERROR", "NOT_APPLICABLE"};
    for (const auto& c : checks) out.push_back(c.id + ":" + names[static_cast<int>(c.outcome)]);
    return out;
  }
};

TEST_F(EngineTest, SyntheticCameraAndMicrophoneGetReadyAndRecord) {
  auto c = config({track(TrackKind::Camera, "synthetic:camera"), track(TrackKind::Microphone, "synthetic:mic"),
                   track(TrackKind::Clicks, "synthetic:clicks")});
  c.record_clicks = true;
  const auto r = preflight(c);
  ASSERT_TRUE(r.ready) << ::testing::PrintToString(ids(r.checks));
  // The synthetic warning does not block. Clicks were asked for without a screen track and add no
  // check, whereas the blocking test below has a screen and gets NOT_APPLICABLE.
  EXPECT_EQ(ids(r.checks), (std::vector<std::string>{"ffmpeg:OK", "synthetic:WARNING", "disk:OK", "devices:OK"}));
  EXPECT_EQ(r.checks.back().message, "Los dispositivos responden: hay imagen y señal de audio.");
  ASSERT_TRUE(r.session);
  const auto& s = *r.session;
  EXPECT_EQ(s.state, RecordingState::Ready);
  EXPECT_EQ(s.title, "Charla");
  EXPECT_EQ(s.segment_ms, 2000u);
  EXPECT_EQ(s.platform, "linux/" + core::platform::display_server());
  // The Clicks request has been dropped, leaving the camera at index 0 and the microphone at index
  // 1.
  ASSERT_EQ(s.tracks.size(), 2u);
  EXPECT_EQ(s.tracks[0].dir, "camara");
  EXPECT_EQ(s.tracks[0].device_label, "Cámara sintética (patrón de prueba)");
  EXPECT_EQ(s.tracks[0].width, 320u);
  EXPECT_TRUE(s.tracks[0].synthetic);
  EXPECT_EQ(s.tracks[1].codec, "pcm_s24le");
  EXPECT_EQ(s.tracks[1].sample_rate, 48000u);
  EXPECT_FALSE(s.tracks[1].fps);
  ASSERT_EQ(r.preview_streams.size(), 1u);
  EXPECT_EQ(r.preview_streams[0].stream_id, "captura-" + s.id + "-camara");
  EXPECT_GT(r.estimated_bytes_per_minute, 0);
  EXPECT_GT(r.disk_free_bytes, 0);
  // The default project's "originales" holds the folder, named from the title and id.
  const fs::path folder = s.root_dir;
  EXPECT_TRUE(fs::is_directory(folder / ".tmp"));
  EXPECT_EQ(folder.parent_path().filename(), "originales");
  // The folder name ends with the trimmed title and the last eight characters of the session id.
  EXPECT_TRUE(folder.filename().string().ends_with(" Charla [" + s.id.substr(s.id.size() - 8) + "]"));
  EXPECT_EQ(manifest(folder).id, s.id);  // written at PREFLIGHT; READY is not persisted

  // Recording: a second preflight is refused and the slot kept.
  auto started = engine_->start(s.id);
  ASSERT_TRUE(started) << started.error().display();
  // The refusal comes back as an error rather than as a check, which is why this calls the engine
  // directly and not the helper.
  auto refused = engine_->preflight(ctx_, config({track(TrackKind::Microphone, "synthetic:mic")}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Ya hay una grabación en curso.");
  EXPECT_EQ(refused.error().recovery, "Detén la grabación actual antes de preparar otra.");
  auto status = engine_->status(*ctx_, std::nullopt);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->active);
  EXPECT_EQ(status->session->id, s.id);
  EXPECT_EQ(status->preview_streams.size(), 1u);
  // An unknown id is not an error: status succeeds, inactive and without a session, even while
  // another one is recording.
  auto other = engine_->status(*ctx_, std::string("otra"));
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->active);
  EXPECT_FALSE(other->session);
  EXPECT_EQ(engine_->cancel(s.id).error().message,
            "La sesión ya tiene material grabado: detenla en lugar de cancelarla.");

  auto stopped = engine_->stop(s.id);
  ASSERT_TRUE(stopped) << stopped.error().display();
  EXPECT_EQ(stopped->state, RecordingState::ReadyToEdit);
  // The loop calls the operations through member pointers, which works only while the four share
  // one signature. Stop has emptied the slot, so they give the same refusal.
  for (auto op : {&Engine::start, &Engine::pause, &Engine::resume, &Engine::stop}) {
    auto after = (engine_.get()->*op)(s.id);
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().message, "Esa sesión no está activa en este momento.");
    EXPECT_EQ(after.error().recovery, "Prepara de nuevo la grabación o recupera la sesión desde Inicio.");
  }
  // The status now comes from the store.
  auto later = engine_->status(*ctx_, s.id);
  ASSERT_TRUE(later);
  EXPECT_FALSE(later->active);
  ASSERT_TRUE(later->session);
  EXPECT_EQ(later->session->state, RecordingState::ReadyToEdit);
  EXPECT_TRUE(later->preview_streams.empty());
}

TEST_F(EngineTest, AReadySessionIsCancelledByTheNextPreflight) {
  const auto first = preflight(config({track(TrackKind::Microphone, "synthetic:mic")}));
  ASSERT_TRUE(first.ready);
  EXPECT_TRUE(first.preview_streams.empty());
  EXPECT_EQ(first.estimated_bytes_per_minute, 17'280'000);
  const fs::path first_dir = first.session->root_dir;
  // Confirms that the folder exists now; otherwise the check that it has gone would prove nothing.
  ASSERT_TRUE(fs::exists(first_dir));
  const auto second = preflight(config({track(TrackKind::Screen, "synthetic:screen")}));
  ASSERT_TRUE(second.ready);
  // The second preflight cancels a session that is ready but not started, and its folder is
  // removed with it. A session that is already recording is protected by a refusal instead.
  EXPECT_FALSE(fs::exists(first_dir)) << "the cancelled session left its folder";
  EXPECT_FALSE(engine_->handle(first.session->id));
  ASSERT_TRUE(engine_->handle(second.session->id));
  ASSERT_TRUE(engine_->cancel(second.session->id));
  // Without an id, handle asks whether the slot holds a session at all; with one, it answers only
  // for that session.
  EXPECT_FALSE(engine_->handle());
  EXPECT_FALSE(fs::exists(second.session->root_dir));
}

TEST_F(EngineTest, BlockingChecksLeaveNoSession) {
  // A device nobody serves, one the adapter cannot open (no drift set), and a refused destination.
  ::unsetenv(std::string(capture::adapters::kDriftPpmVar).c_str());
  // Three separate faults in one request, to show that preflight collects them instead of stopping
  // at the first.
  auto c = config({track(TrackKind::Camera, "avf:video:0"), track(TrackKind::Microphone, "synthetic:mic-drift"),
                   track(TrackKind::Screen, "synthetic:screen")});
  c.record_clicks = true;
  c.destination_dir = "/etc";
  const auto r = preflight(c);
  EXPECT_FALSE(r.ready);
  EXPECT_FALSE(r.session);
  EXPECT_TRUE(r.preview_streams.empty());
  // The list ends at the destination: neither the disk nor the devices check is reported once that
  // has failed.
  EXPECT_EQ(ids(r.checks), (std::vector<std::string>{"ffmpeg:OK", "camera:ERROR", "microphone:ERROR",
                                                     "synthetic:WARNING", "clicks:NOT_APPLICABLE",
                                                     "destination:ERROR"}));
  EXPECT_EQ(r.checks[1].message, "El dispositivo elegido no pertenece a ningún adaptador disponible en este equipo.");
  EXPECT_EQ(r.checks[2].message, std::string(contracts::traits::kDeviceMismatchMessage));
  // Free space is -1 when there was no destination to measure, which keeps it apart from a disk
  // that is really full.
  EXPECT_EQ(r.disk_free_bytes, -1);
  EXPECT_EQ(r.estimated_minutes_available, 0.0);
  EXPECT_FALSE(engine_->handle());

  // A disk that cannot hold the reserve: the folder made for the check goes again.
  auto d = config({track(TrackKind::Microphone, "synthetic:mic")});
  // No disk can meet this reserve, so the check fails on whatever machine runs the test.
  d.min_free_disk_mib = std::numeric_limits<std::uint64_t>::max();
  const auto full = preflight(d);
  EXPECT_FALSE(full.ready);
  EXPECT_EQ(full.checks.back().id, "disk");
  EXPECT_EQ(full.checks.back().outcome, CheckOutcome::Error);
  // This time the destination was usable and its free space was measured, unlike the -1 above.
  EXPECT_GT(full.disk_free_bytes, 0);
  auto project = core::projects::ensure_default(*ctx_->db, *ctx_->paths);
  ASSERT_TRUE(project);
  const auto originales = fs::path(project->root_dir) / "originales";
  // The session folder must be gone, but the parent may either remain empty or not exist.
  EXPECT_TRUE(!fs::exists(originales) || fs::is_empty(originales));
}

TEST_F(EngineTest, MissingProjectIsADestinationCheck) {
  auto c = config({track(TrackKind::Microphone, "synthetic:mic")});
  c.project_id = "no-existe";
  const auto r = preflight(c);
  EXPECT_FALSE(r.ready);
  // An unknown project is reported as a failed destination check, so the call itself still
  // succeeds.
  ASSERT_EQ(r.checks.back().id, "destination");
  EXPECT_EQ(r.checks.back().message, "No se ha encontrado: proyecto");
}

TEST_F(EngineTest, DevicesListsEveryKindInOrder) {
  const auto all = engine_->devices(std::nullopt);
  std::vector<std::string> got;
  // Whatever real devices this machine has, the synthetic ones come in kind order.
  for (const auto& d : all) {
    // Real devices depend on the machine, so only the synthetic ones are compared.
    if (d.synthetic) got.push_back(d.id);
  }
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[0], "synthetic:camera");
  EXPECT_EQ(got[1], "synthetic:mic");
  // Taken from the end rather than from index 2, since further synthetic devices may stand between
  // the microphone and the screen.
  EXPECT_EQ(got.back(), "synthetic:screen");
  const auto screens = engine_->devices(contracts::capture::DeviceKind::Screen);
  ASSERT_FALSE(screens.empty());
  // The synthetic screen comes last, after those a real display may add, so the first entry cannot
  // be relied on.
  EXPECT_EQ(screens.back().id, "synthetic:screen");
  for (const auto& d : screens) EXPECT_EQ(d.kind, contracts::capture::DeviceKind::Screen);
  // Window is a valid kind to ask for, and the answer is an empty list rather than an error.
  EXPECT_TRUE(engine_->devices(contracts::capture::DeviceKind::Window).empty());
}

}  // namespace
}  // namespace capture_test::engine_test
