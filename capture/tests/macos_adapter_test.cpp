// The macOS adapter's pure parts, which every platform builds: the AVFoundation listing parser,
// device ids and inventory rows, the input arguments and refusals, the capability rows, and its
// absence from this platform's adapter list.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/adapters/adapters.hpp"
#include "capture/adapters/macos.hpp"
#include "capture/adapters/synthetic.hpp"

namespace capture_test::macos_adapter_test {
namespace {

using capture::adapters::macos::AvfDevice;
using capture::adapters::macos::AvFoundationAdapter;
using contracts::capability::Availability;
using contracts::capture::CaptureBackend;
using contracts::capture::DeviceKind;
using contracts::capture::TrackKind;
using contracts::capture::TrackRequest;
using contracts::capture::VideoMode;
using Args = std::vector<std::string>;

// FFmpeg's listing with neutral names, a line before any header, a screen whose index is not 0
// and lines that are not devices.
const std::string kListing =
    "[AVFoundation indev @ 0x7f9] [7] Cámara previa\r\n"
    "[AVFoundation indev @ 0x7f9] AVFoundation video devices:\n"
    "[AVFoundation indev @ 0x7f9] [0] Cámara integrada\n"
    "[AVFoundation indev @ 0x7f9] [3] Capture screen 0\n"
    "[AVFoundation indev @ 0x7f9] [4]   Capture screen 1  \n"
    "[AVFoundation indev @ 0x7f9] AVFoundation audio devices:\n"
    "[AVFoundation indev @ 0x7f9] [0] Micrófono USB\n"
    "[AVFoundation indev @ 0x7f9] [1] AirPods de Ana\n"
    "[AVFoundation indev @ 0x7f9] [x] Letra\n"
    "[AVFoundation indev @ 0x7f9] [-1] Negativo\n"
    "[AVFoundation indev @ 0x7f9] [4294967296] Demasiado grande\n"
    "[AVFoundation indev @ 0x7f9] [ +2 ] Capture screen 9\n"
    "[AVFoundation indev @ 0x7f9] [5] \n"
    "[AVFoundation indev @ 0x7f9] [6]\n"
    "sin corchetes\n"
    ": Input/output error";

// The expected vector fixes order as well as content. Entries come out in listing order, and the
// line ahead of both headers (index 7) counts as video. Of the lines that yield nothing, [x] and
// [-1] are not unsigned numbers, 4294967296 is 2^32, one past a 32-bit index, and [6] lacks the
// space that would start a name.
TEST(CaptureMacosAdapter, ParsesTheListingLineByLine) {
  // Fields run name, index, audio flag, screen flag. Names come out trimmed, without the \r of the
  // CRLF line or the blanks around "Capture screen 1", and " +2 " inside the brackets reads as 2.
  const std::vector<AvfDevice> want = {
      {"Cámara previa", 7, false, false},   {"Cámara integrada", 0, false, false},
      {"Capture screen 0", 3, false, true}, {"Capture screen 1", 4, false, true},
      {"Micrófono USB", 0, true, false},    {"AirPods de Ana", 1, true, false},
      {"Capture screen 9", 2, true, false},  // a screen's name in the audio list is a microphone
      {"", 5, true, false},                  // an index with nothing after "] "
  };
  EXPECT_EQ(capture::adapters::macos::parse_avfoundation(kListing), want);
  EXPECT_TRUE(capture::adapters::macos::parse_avfoundation("").empty());
}

// Feeds the parser's result to devices_of, so these checks rest on its flags: a camera has neither
// flag set, a screen has the screen flag and a microphone the audio flag.
TEST(CaptureMacosAdapter, DevicesOfEachKind) {
  const auto listed = capture::adapters::macos::parse_avfoundation(kListing);
  // The listing text has no resolutions or rates, so cameras and screens are expected to offer
  // this same fixed pair.
  const std::vector<VideoMode> modes = {{1920, 1080, 30.0f, std::nullopt}, {1280, 720, 30.0f, std::nullopt}};

  const auto cameras = capture::adapters::macos::devices_of(listed, DeviceKind::Camera);
  // Fatal, because the indexing below would read past the end of a shorter vector.
  ASSERT_EQ(cameras.size(), 2u);
  EXPECT_EQ(cameras[0].id, "avf:video:7");
  EXPECT_EQ(cameras[1].id, "avf:video:0");
  EXPECT_EQ(cameras[1].label, "Cámara integrada");
  // Default means first in listing order, not lowest index: 7 wins over 0 here.
  EXPECT_TRUE(cameras[0].is_default);
  EXPECT_FALSE(cameras[1].is_default);
  for (const auto& d : cameras) {
    EXPECT_EQ(d.kind, DeviceKind::Camera);
    EXPECT_EQ(d.backend, CaptureBackend::MacosAvfoundation);
    EXPECT_EQ(d.video_modes, modes);
    EXPECT_FALSE(d.latency_uncalibrated);
    EXPECT_FALSE(d.synthetic);
  }

  // The first screen is the default even though its index is 3; no screen is a camera.
  const auto screens = capture::adapters::macos::devices_of(listed, DeviceKind::Screen);
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens[0].id, "avf:screen:3");
  EXPECT_TRUE(screens[0].is_default);
  EXPECT_EQ(screens[1].id, "avf:screen:4");
  EXPECT_FALSE(screens[1].is_default);
  EXPECT_EQ(screens[0].video_modes, modes);

  const auto mics = capture::adapters::macos::devices_of(listed, DeviceKind::Microphone);
  // Entries 0, 1, 2 and 5 of the audio section; the last one is still offered although its label
  // is empty.
  ASSERT_EQ(mics.size(), 4u);
  EXPECT_EQ(mics[0].id, "avf:audio:0");
  EXPECT_TRUE(mics[0].is_default);
  EXPECT_FALSE(mics[0].latency_uncalibrated);  // Micrófono USB
  EXPECT_EQ(mics[1].id, "avf:audio:1");
  // The listing holds no latency figures, so the flag can rest on nothing but the listed entry
  // itself.
  EXPECT_TRUE(mics[1].latency_uncalibrated);   // AirPods de Ana
  EXPECT_EQ(mics[2].id, "avf:audio:2");
  EXPECT_EQ(mics[3].label, "");
  for (const auto& d : mics) EXPECT_TRUE(d.video_modes.empty());

  // The listing has no section for windows or audio outputs, so these kinds come back empty even
  // when other devices were found.
  EXPECT_TRUE(capture::adapters::macos::devices_of(listed, DeviceKind::Window).empty());
  EXPECT_TRUE(capture::adapters::macos::devices_of(listed, DeviceKind::AudioOutput).empty());
  EXPECT_TRUE(capture::adapters::macos::devices_of({}, DeviceKind::Camera).empty());
}

// Goes through the adapter rather than the parser, so the result depends on the machine's FFmpeg:
// on a host that lists real AVFoundation devices the emptiness checks would not hold.
TEST(CaptureMacosAdapter, ListingNeverFails) {
  // Here FFmpeg has no avfoundation input (or is missing): every kind lists nothing.
  AvFoundationAdapter adapter;
  for (auto kind : {DeviceKind::Camera, DeviceKind::Microphone, DeviceKind::Screen, DeviceKind::Window,
                    DeviceKind::AudioOutput}) {
    auto list = adapter.list_devices(kind);
    // Success and emptiness are separate claims; an error result stops here, before list is
    // dereferenced.
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->empty());
  }
  auto checks = adapter.preflight({});
  ASSERT_TRUE(checks);
  EXPECT_TRUE(checks->empty());
}

// Sets the fields the input_for tests vary and leaves the rest at TrackRequest's defaults. Without
// a mode the adapter has to choose the rate, and for a camera the size, by itself.
TrackRequest track(TrackKind kind, std::string id, std::optional<VideoMode> mode = std::nullopt, bool cursor = false) {
  TrackRequest t;
  t.kind = kind;
  t.device_id = std::move(id);
  t.video_mode = std::move(mode);
  t.capture_cursor = cursor;
  return t;
}

// The avfoundation input is named video:audio, so screen or camera N becomes N:none and microphone
// N becomes none:N, which keeps one track per input.
TEST(CaptureMacosAdapter, InputArguments) {
  struct Case {
    TrackRequest request;
    Args args;
  };
  // With no mode the rate is 30. Otherwise it is written with three decimals, 12.5 as 12.500,
  // unless it lies very close to a whole number: 30.004 becomes 30, while 29.97 stays 29.970. A
  // camera without a mode also gets 1920x1080, the first mode devices_of offers. The camera's nv12
  // is dropped too, and the id ending in +2 reaches FFmpeg as 2.
  const std::vector<Case> cases = {
      {track(TrackKind::Screen, "avf:screen:1", std::nullopt, true),
       {"-f", "avfoundation", "-thread_queue_size", "1024", "-framerate", "30", "-capture_cursor", "1", "-i",
        "1:none"}},
      // The screen's size, a region and a pixel format never reach FFmpeg.
      {track(TrackKind::Screen, "avf:screen:0", VideoMode{1280, 720, 59.94f, "uyvy422"}),
       {"-f", "avfoundation", "-thread_queue_size", "1024", "-framerate", "59.940", "-capture_cursor", "0", "-i",
        "0:none"}},
      {track(TrackKind::Camera, "avf:video:0"),
       {"-f", "avfoundation", "-thread_queue_size", "1024", "-framerate", "30", "-video_size", "1920x1080", "-i",
        "0:none"}},
      {track(TrackKind::Camera, "avf:video:12", VideoMode{1280, 720, 29.97f, "nv12"}),
       {"-f", "avfoundation", "-thread_queue_size", "1024", "-framerate", "29.970", "-video_size", "1280x720", "-i",
        "12:none"}},
      {track(TrackKind::Camera, "avf:video:1", VideoMode{640, 480, 12.5f, std::nullopt}),
       {"-f", "avfoundation", "-thread_queue_size", "1024", "-framerate", "12.500", "-video_size", "640x480", "-i",
        "1:none"}},
      {track(TrackKind::Camera, "avf:video:1", VideoMode{640, 480, 30.004f, std::nullopt}),
       {"-f", "avfoundation", "-thread_queue_size", "1024", "-framerate", "30", "-video_size", "640x480", "-i",
        "1:none"}},
      {track(TrackKind::Microphone, "avf:audio:0"), {"-f", "avfoundation", "-thread_queue_size", "1024", "-i", "none:0"}},
      {track(TrackKind::Microphone, "avf:audio:+2"),
       {"-f", "avfoundation", "-thread_queue_size", "1024", "-i", "none:2"}},
  };
  AvFoundationAdapter adapter;
  for (const auto& c : cases) {
    auto spec = adapter.input_for(c.request);
    // The streamed error() is evaluated only when the assertion fails, so a successful result is
    // never asked for its error.
    ASSERT_TRUE(spec) << c.request.device_id << ": " << spec.error().display();
    // Compared with order included, since FFmpeg applies input options to the -i that follows
    // them.
    EXPECT_EQ(spec->input_args, c.args) << c.request.device_id;
    EXPECT_EQ(spec->clock_source, "device-wallclock");
  }
}

TEST(CaptureMacosAdapter, RefusesIdsThatDoNotFitTheTrack) {
  // An id must start with exactly avf, name the section that suits the track, and end in an
  // unsigned 32-bit number with nothing after it. So 2:0, -2, x, an empty index and 4294967296 are
  // refused, as is upper-case AVF. SystemAudio and Clicks are refused even with an id that suits a
  // microphone.
  const std::vector<TrackRequest> refused = {
      track(TrackKind::Screen, "avf:video:0"),        track(TrackKind::Camera, "avf:screen:1"),
      track(TrackKind::Camera, "avf:audio:0"),        track(TrackKind::Microphone, "avf:video:0"),
      track(TrackKind::Microphone, "avf:audio:2:0"),  track(TrackKind::Microphone, "avf:audio:-2"),
      track(TrackKind::Microphone, "avf:audio:"),     track(TrackKind::Microphone, "avf:audio:x"),
      track(TrackKind::Microphone, "avf:audio:4294967296"), track(TrackKind::Microphone, "avf:audio"),
      track(TrackKind::Microphone, "AVF:audio:0"),    track(TrackKind::Microphone, "pulse:audio:0"),
      track(TrackKind::Camera, ""),                   track(TrackKind::SystemAudio, "avf:audio:0"),
      track(TrackKind::Clicks, "avf:audio:0"),
  };
  AvFoundationAdapter adapter;
  for (const auto& t : refused) {
    auto spec = adapter.input_for(t);
    ASSERT_FALSE(spec) << t.device_id;
    EXPECT_EQ(spec.error().code, contracts::ErrorCode::InvalidInput) << t.device_id;
    EXPECT_EQ(spec.error().message, "El dispositivo no sirve para este tipo de pista.");
    // Detail carries the id back unchanged, so the empty id gives an empty detail, while the
    // message is the same whatever the reason for refusal.
    EXPECT_EQ(spec.error().detail, t.device_id);
    EXPECT_FALSE(spec.error().recovery);
    // The same id would be refused again, so the error must not invite a retry.
    EXPECT_FALSE(spec.error().retryable);
  }
}

TEST(CaptureMacosAdapter, CapabilityRowsInOrder) {
  const auto rows = AvFoundationAdapter{}.capabilities();
  // Rows are compared by position, so their order is part of the contract. The three Untested rows
  // are the kinds input_for accepts; system audio and clicks, which it refuses, are Unsupported.
  const std::vector<std::pair<std::string, Availability>> want = {
      {"capture.camera", Availability::Untested},       {"capture.microphone", Availability::Untested},
      {"capture.screen", Availability::Untested},       {"capture.window", Availability::Unsupported},
      {"capture.system_audio", Availability::Unsupported}, {"capture.clicks", Availability::Unsupported},
  };
  // Fatal, as the loop below uses the row index on want as well.
  ASSERT_EQ(rows.size(), want.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].id, want[i].first);
    EXPECT_EQ(rows[i].availability, want[i].second) << rows[i].id;
    EXPECT_EQ(rows[i].implementation, "ffmpeg avfoundation");
  }
  EXPECT_EQ(rows[0].label, "Cámara");
  EXPECT_EQ(rows[3].label, "Ventana concreta");
  EXPECT_EQ(rows[5].label, "Metadatos de clic");
  // The three untested rows share one note, so its text is spelled out once, for row 0.
  EXPECT_EQ(rows[1].note, rows[0].note);
  EXPECT_EQ(rows[2].note, rows[0].note);
  EXPECT_EQ(rows[0].note,
            "Implementado con AVFoundation y sin probar en macOS real. macOS pedirá permiso de cámara, micrófono y "
            "grabación de pantalla la primera vez.");
  EXPECT_EQ(rows[4].note,
            "macOS no expone el audio del sistema por AVFoundation; requiere ScreenCaptureKit, pendiente de "
            "implementar.");
}

TEST(CaptureMacosAdapter, OwnsAvfIdsInItsListButIsNotThisPlatformsAdapter) {
  // The pointer checks below rely on this order: AVFoundation at 0, synthetic at 1.
  const std::vector<capture::adapters::AdapterPtr> macos_list = {
      std::make_shared<AvFoundationAdapter>(), std::make_shared<capture::adapters::SyntheticAdapter>()};
  auto avf = capture::adapters::adapter_for(macos_list, "avf:video:0");
  ASSERT_TRUE(avf);
  // Comparing raw pointers shows that adapter_for hands back the instance from the list, not
  // another adapter of the same type.
  EXPECT_EQ(avf->get(), macos_list[0].get());
  auto synthetic = capture::adapters::adapter_for(macos_list, "synthetic:mic");
  ASSERT_TRUE(synthetic);
  EXPECT_EQ(synthetic->get(), macos_list[1].get());
  // Neither adapter claims this prefix, and the lookup reports that instead of falling back to one
  // of them.
  auto v4l2 = capture::adapters::adapter_for(macos_list, "v4l2:0");
  ASSERT_FALSE(v4l2);
  EXPECT_EQ(v4l2.error().code, contracts::ErrorCode::DeviceUnavailable);

  // This build's list holds the Linux adapters and the synthetic one only.
  for (const auto& a : capture::adapters::platform_adapters()) {
    EXPECT_NE(a->backend(), CaptureBackend::MacosAvfoundation);
  }
  // The id resolved above fails here, because the list passed in decides who owns it.
  EXPECT_FALSE(capture::adapters::adapter_for(capture::adapters::platform_adapters(), "avf:video:0"));
}

}  // namespace
}  // namespace capture_test::macos_adapter_test
