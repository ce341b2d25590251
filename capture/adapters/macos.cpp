/*
 * Lists capture devices by parsing the text of FFmpeg's AVFoundation listing, and turns a chosen
 * device id back into FFmpeg input arguments. Listing runs from avf_listing through
 * parse_avfoundation to devices_of, which writes ids as "avf:{word}:{index}". input_for reads that
 * format back without listing again, so device_id and input_for must change together. The index is
 * the number FFmpeg printed, so an id means a position in the listing rather than a particular
 * piece of hardware.
 */
#include "capture/adapters/macos.hpp"

#include <chrono>

#include "capture/adapters/adapters.hpp"
#include "capture/ffargs/ffargs.hpp"
#include "capture/text/numbers.hpp"
#include "core/proc/runner.hpp"
#include "core/proc/tools.hpp"

namespace capture::adapters::macos {

using contracts::capability::Availability;
using contracts::capability::Capability;
using namespace contracts::capture;

namespace {

constexpr std::string_view kAvfImplementation = "ffmpeg avfoundation";
constexpr std::string_view kAvfPermissionNote =
    "Implementado con AVFoundation y sin probar en macOS real. macOS pedirá permiso de cámara, micrófono y grabación "
    "de pantalla la primera vez.";

// FFmpeg lists screens among the video devices, so the name is what separates them from cameras.
bool avf_is_screen_name(std::string_view name) { return name.starts_with("Capture screen"); }

// Lowers ASCII letters only, whatever the locale, which is enough for an ASCII search word.
bool avf_names_airpods(std::string_view name) {
  std::string lower(name);
  for (auto& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower.find("airpods") != std::string::npos;
}

// Each parsed entry fits exactly one of the three kinds, because the parser never sets `screen` on
// an audio entry.
bool avf_fits(const AvfDevice& d, DeviceKind kind) {
  switch (kind) {
    case DeviceKind::Camera:
      return !d.audio && !d.screen;
    case DeviceKind::Microphone:
      return d.audio;
    case DeviceKind::Screen:
      return d.screen;
    default:
      return false;
  }
}

// The FFmpeg listing's standard error; empty when FFmpeg is missing, cannot run or takes over 6 s.
// FFmpeg ends with an error after listing (the empty input cannot be opened): its status is not
// looked at.
std::string avf_listing() {
  auto exe = core::proc::ffmpeg();
  if (!exe) return {};
  core::proc::RunOptions options;
  options.timeout = std::chrono::seconds(6);
  auto out = core::proc::run(*exe, {"-hide_banner", "-f", "avfoundation", "-list_devices", "true", "-i", ""},
                             std::move(options));
  // Every failure becomes empty text, which parses to no devices, so callers see an empty list and
  // not an error.
  if (!out) return {};
  return out->stderr;
}

}  // namespace

std::vector<AvfDevice> parse_avfoundation(std::string_view listing) {
  std::vector<AvfDevice> out;
  // Entries do not say whether they are video or audio; the last heading seen decides, and video
  // is assumed before the first.
  bool audio = false;
  while (!listing.empty()) {
    const auto nl = listing.find('\n');
    const std::string_view line = listing.substr(0, nl);
    // The rest of the text is advanced before the line is examined, so each `continue` below still
    // moves the loop on.
    listing = nl == std::string_view::npos ? std::string_view{} : listing.substr(nl + 1);
    if (line.find("AVFoundation video devices") != std::string_view::npos) {
      audio = false;
      continue;
    }
    if (line.find("AVFoundation audio devices") != std::string_view::npos) {
      audio = true;
      continue;
    }
    // In "[AVFoundation indev @ 0x1] [0] USB Camera", the first "] [" ends the log prefix, `from`
    // lands on "0", and the next "] " ends the index; the rest is the name.
    const auto open = line.find("] [");
    if (open == std::string_view::npos) continue;
    const auto from = open + 3;
    const auto close = line.find("] ", from);
    if (close == std::string_view::npos) continue;
    const auto index = text::parse_u32(text::trim_ascii(line.substr(from, close - from)));
    if (!index) continue;
    AvfDevice d;
    d.name = std::string(text::trim_ascii(line.substr(close + 2)));
    d.index = *index;
    d.audio = audio;
    d.screen = !audio && avf_is_screen_name(d.name);
    out.push_back(std::move(d));
  }
  return out;
}

// Video and audio entries are numbered separately, so index 0 can be both a camera and a
// microphone; the word keeps "avf:video:0" and "avf:audio:0" apart.
std::string device_id(const AvfDevice& device) {
  const std::string_view word = device.audio ? "audio" : device.screen ? "screen" : "video";
  return "avf:" + std::string(word) + ":" + std::to_string(device.index);
}

std::vector<CaptureDevice> devices_of(const std::vector<AvfDevice>& listed, DeviceKind kind) {
  std::vector<CaptureDevice> out;
  for (const auto& entry : listed) {
    if (!avf_fits(entry, kind)) continue;
    CaptureDevice d;
    d.id = device_id(entry);
    d.kind = kind;
    d.backend = CaptureBackend::MacosAvfoundation;
    d.label = entry.name;
    if (!entry.audio) {
      // The parsed entry carries no modes, so cameras and screens all get these two fixed ones.
      d.video_modes = {{1920, 1080, 30.0f, std::nullopt}, {1280, 720, 30.0f, std::nullopt}};
    } else {
      d.latency_uncalibrated = avf_names_airpods(entry.name);
    }
    out.push_back(std::move(d));
  }
  // The entries carry no default mark, so the first of the kind in listing order takes it.
  if (!out.empty()) out.front().is_default = true;
  return out;
}

std::vector<CaptureDevice> devices(DeviceKind kind) {
  // Other kinds return before FFmpeg is started.
  if (kind != DeviceKind::Camera && kind != DeviceKind::Microphone && kind != DeviceKind::Screen) return {};
  return devices_of(parse_avfoundation(avf_listing()), kind);
}

// The answers are fixed and start no process. The three untested entries match the track kinds
// input_for accepts.
std::vector<Capability> AvFoundationAdapter::capabilities() const {
  const std::string impl(kAvfImplementation);
  const std::string note(kAvfPermissionNote);
  return {
      {"capture.camera", "Cámara", Availability::Untested, note, impl},
      {"capture.microphone", "Micrófono", Availability::Untested, note, impl},
      {"capture.screen", "Pantalla", Availability::Untested, note, impl},
      {"capture.window", "Ventana concreta", Availability::Unsupported,
       "Capturar una ventana concreta en macOS requiere ScreenCaptureKit, pendiente de implementar. Usa una región de "
       "la pantalla.",
       impl},
      {"capture.system_audio", "Audio del sistema", Availability::Unsupported,
       "macOS no expone el audio del sistema por AVFoundation; requiere ScreenCaptureKit, pendiente de implementar.",
       impl},
      {"capture.clicks", "Metadatos de clic", Availability::Unsupported,
       "El registro de clics en macOS (permiso de Accesibilidad) no está implementado. No se simulan clics.", impl},
  };
}

contracts::Result<std::vector<CaptureDevice>> AvFoundationAdapter::list_devices(DeviceKind kind) {
  return devices(kind);
}

contracts::Result<std::vector<PreflightCheck>> AvFoundationAdapter::preflight(const RecordingConfig&) {
  return std::vector<PreflightCheck>{};
}

contracts::Result<contracts::traits::CaptureInputSpec> AvFoundationAdapter::input_for(const TrackRequest& track) {
  // "avf", the word and the index: split at the first two colons only, so "avf:audio:2:0" keeps
  // "2:0" as its index and is refused.
  const std::string_view id = track.device_id;
  // When the first colon is missing, `second` takes npos as well, so one test covers both. For
  // "avf:screen:1" the colons are at 3 and 10, giving the word "screen" and the index "1".
  const auto first = id.find(':');
  const auto second = first == std::string_view::npos ? first : id.find(':', first + 1);
  if (second == std::string_view::npos || id.substr(0, first) != "avf") return tl::unexpected(device_mismatch(id));
  const std::string_view word = id.substr(first + 1, second - first - 1);
  const auto index = text::parse_u32(id.substr(second + 1));
  if (!index) return tl::unexpected(device_mismatch(id));
  // The index is written again from the parsed number, so what goes next to the colon of the "-i"
  // value is plain digits.
  const std::string n = std::to_string(*index);

  // A camera uses the size and rate of this mode; a screen uses only the rate.
  const VideoMode mode = track.video_mode.value_or(VideoMode{1920, 1080, 30.0f, std::nullopt});
  std::vector<std::string> args = {"-f", "avfoundation", "-thread_queue_size", "1024"};
  switch (track.kind) {
    case TrackKind::Camera:
      // The word must agree with the track kind: without this test, "avf:audio:0" on a camera
      // track would open video device 0.
      if (word != "video") return tl::unexpected(device_mismatch(id));
      // AVFoundation inputs are named "{video}:{audio}", so "0:none" opens video alone. FFmpeg
      // applies options to the input that follows them, hence "-i" comes last.
      args.insert(args.end(), {"-framerate", ffargs::fps_text(mode.fps), "-video_size",
                               std::to_string(mode.width) + "x" + std::to_string(mode.height), "-i", n + ":none"});
      break;
    case TrackKind::Screen:
      if (word != "screen") return tl::unexpected(device_mismatch(id));
      args.insert(args.end(), {"-framerate", ffargs::fps_text(mode.fps), "-capture_cursor",
                               track.capture_cursor ? "1" : "0", "-i", n + ":none"});
      break;
    case TrackKind::Microphone:
      if (word != "audio") return tl::unexpected(device_mismatch(id));
      // The audio index goes after the colon: microphone 2 becomes "none:2".
      args.insert(args.end(), {"-i", "none:" + n});
      break;
    default:
      return tl::unexpected(device_mismatch(id));
  }
  contracts::traits::CaptureInputSpec spec;
  spec.input_args = std::move(args);
  spec.clock_source = "device-wallclock";
  return spec;
}

}  // namespace capture::adapters::macos
