/*
 * Turns FFmpeg's listing of pulse sources into microphone and system-audio devices, and builds the
 * arguments that record one of them. Text goes from the child process through the line parser to
 * the kind filter, which writes ids as a prefix plus the source name; input_for takes that prefix
 * off again. Listing and preflight each run FFmpeg afresh and keep nothing between calls.
 * input_for runs nothing, so it does not notice a source that has disappeared since the listing.
 */
#include <chrono>

#include "capture/adapters/adapters.hpp"
#include "capture/adapters/linux.hpp"
#include "core/proc/runner.hpp"
#include "core/proc/text.hpp"
#include "core/proc/tools.hpp"

namespace capture::adapters {

using contracts::AppError;
using contracts::ErrorCode;
using contracts::capability::Availability;
using namespace contracts::capture;

namespace {

constexpr std::string_view kPulsePrefix = "pulse:";

// The listing's standard output; empty when FFmpeg is missing or does not answer in 6 s.
std::string pulse_listing() {
  auto exe = core::proc::ffmpeg();
  if (!exe) return {};
  core::proc::RunOptions options;
  options.timeout = std::chrono::seconds(6);
  auto out = core::proc::run(*exe, {"-hide_banner", "-sources", "pulse"}, std::move(options));
  if (!out) return {};
  return out->stdout;
}

}  // namespace

// A source line is a two-character marker, the name, " [", the description and "]". "*
// alsa_input.usb [USB Mic]" gives the name "alsa_input.usb", the description "USB Mic" and the
// default mark. Lines of another shape, such as the heading, are skipped.
std::vector<PulseSource> parse_pulse_sources(std::string_view listing) {
  std::vector<PulseSource> out;
  while (!listing.empty()) {
    const auto nl = listing.find('\n');
    std::string_view line = listing.substr(0, nl);
    listing = nl == std::string_view::npos ? std::string_view{} : listing.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() < 3 || (line.substr(0, 2) != "* " && line.substr(0, 2) != "  ")) continue;
    const bool is_default = line[0] == '*';
    const std::string_view rest = line.substr(2);
    const auto open = rest.find(" [");
    // The last "]" closes the description, so brackets inside it survive: "mic [Mic [rear]]" gives
    // "Mic [rear]".
    const auto close = rest.rfind(']');
    // close < open + 2 catches a "]" that comes before the description starts; without it the
    // length below would wrap round. Equality passes and gives an empty description.
    if (open == std::string_view::npos || open == 0 || close == std::string_view::npos || close < open + 2) continue;
    PulseSource s;
    s.name = std::string(rest.substr(0, open));
    s.description = std::string(rest.substr(open + 2, close - open - 2));
    s.is_default = is_default;
    out.push_back(std::move(s));
  }
  return out;
}

// An empty listing yields false, so preflight stays silent when FFmpeg is missing or times out.
bool pulse_server_missing(std::string_view listing) { return listing.find("Cannot list sources") != std::string_view::npos; }

std::vector<CaptureDevice> pulse_devices(const std::vector<PulseSource>& sources, DeviceKind kind) {
  std::vector<CaptureDevice> out;
  if (kind != DeviceKind::Microphone && kind != DeviceKind::AudioOutput) return out;
  bool first_monitor = true;
  for (const auto& s : sources) {
    const bool monitor = s.name.ends_with(".monitor");
    // The ".monitor" suffix alone separates the two kinds, so a source never appears under both.
    if (monitor != (kind == DeviceKind::AudioOutput)) continue;
    CaptureDevice d;
    d.id = std::string(kPulsePrefix) + s.name;
    d.kind = kind;
    d.backend = CaptureBackend::LinuxPulse;
    d.label = s.description.empty() ? s.name : s.description;
    // The listing's default mark counts for microphones only. Among outputs the first monitor is
    // the default, and if the mark sits on a monitor no microphone has it.
    d.is_default = monitor ? first_monitor : s.is_default;
    if (monitor) first_monitor = false;
    d.latency_uncalibrated = s.name.starts_with("bluez_");
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<contracts::capability::Capability> PulseAdapter::capabilities() const {
  return {{"capture.microphone", "Micrófono", Availability::Untested,
           "Implementado con PulseAudio/PipeWire; probado solo con dispositivos virtuales.", "ffmpeg pulse"},
          {"capture.system_audio", "Audio del sistema", Availability::Untested,
           "Se graba el monitor de una salida de sonido (PulseAudio/PipeWire).", "ffmpeg pulse"}};
}

contracts::Result<std::vector<CaptureDevice>> PulseAdapter::list_devices(DeviceKind kind) {
  if (kind != DeviceKind::Microphone && kind != DeviceKind::AudioOutput) return std::vector<CaptureDevice>{};
  return pulse_devices(parse_pulse_sources(pulse_listing()), kind);
}

contracts::Result<std::vector<PreflightCheck>> PulseAdapter::preflight(const RecordingConfig&) {
  std::vector<PreflightCheck> out;
  if (pulse_server_missing(pulse_listing())) {
    out.push_back({"pulse", "Servidor de sonido", CheckOutcome::Error,
                   "No hay un servidor de sonido (PulseAudio o PipeWire) en marcha.",
                   "Inicia la sesión de escritorio con sonido y vuelve a comprobar."});
  }
  return out;
}

contracts::Result<contracts::traits::CaptureInputSpec> PulseAdapter::input_for(const TrackRequest& track) {
  // The size test refuses a bare "pulse:", which would leave an empty name after "-i".
  if ((track.kind != TrackKind::Microphone && track.kind != TrackKind::SystemAudio) ||
      !track.device_id.starts_with(kPulsePrefix) || track.device_id.size() == kPulsePrefix.size()) {
    return tl::unexpected(device_mismatch(track.device_id));
  }
  // Source names may hold colons (Bluetooth addresses): only the prefix goes.
  const std::string name = track.device_id.substr(kPulsePrefix.size());
  contracts::traits::CaptureInputSpec spec;
  // FFmpeg applies input options to the "-i" that follows them, so the name has to stay last.
  spec.input_args = {"-f", "pulse", "-thread_queue_size", "1024", "-sample_rate", "48000", "-channels", "2", "-i", name};
  spec.clock_source = "device-wallclock";
  return spec;
}

}  // namespace capture::adapters
