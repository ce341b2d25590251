/*
 * Offers generated test devices in place of hardware: FFmpeg lavfi graphs for pictures and tones,
 * and a looped WAV file for a voice. The drifting and the voice microphones depend on environment
 * variables that both list_devices and input_for read, so a device listed earlier is refused once
 * its variable stops being usable. The graph builders only return text; FFmpeg generates the
 * media, and "-re" holds it to real-time speed. Tone and picture mark the same instants, which
 * lets sound and image be lined up in a recording.
 */
#include "capture/adapters/synthetic.hpp"

#include "capture/adapters/adapters.hpp"

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "capture/ffargs/ffargs.hpp"
#include "capture/text/numbers.hpp"
#include "core/proc/text.hpp"

namespace capture::adapters {

using contracts::AppError;
using contracts::ErrorCode;
using namespace contracts::capture;

namespace {

// A quiet 220 Hz hum with a loud 1000 Hz beep during the first 0.1 s of every 5 s. The gate must
// stay equal to the one in video_graph, or beep and flash part. The amplitudes add up to 0.73 at
// most, below full scale.
constexpr std::string_view kTone = "0.03*sin(2*PI*220*t)+0.7*sin(2*PI*1000*t)*lt(mod(t\\,5)\\,0.1)";

std::optional<std::string> voice_wav() {
  const char* v = std::getenv(std::string(kVoiceWavVar).c_str());
  // Only an absolute path counts, so the result does not depend on the working directory; an empty
  // value fails the same test. stat follows links, so a link to a regular file is accepted.
  if (v == nullptr || *v != '/') return std::nullopt;
  struct stat st {};
  if (::stat(v, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return std::string(v);
}

std::vector<VideoMode> synthetic_modes() {
  return {{1920, 1080, 30.0f, "lavfi"}, {1280, 720, 30.0f, "lavfi"}, {640, 360, 30.0f, "lavfi"}};
}

CaptureDevice device(std::string id, DeviceKind kind, std::string label, bool video) {
  CaptureDevice d;
  d.id = std::move(id);
  d.kind = kind;
  d.backend = CaptureBackend::Synthetic;
  d.label = std::move(label);
  d.synthetic = true;
  if (video) d.video_modes = synthetic_modes();
  return d;
}

std::string signed_ppm(double ppm) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, ppm, std::chars_format::fixed);
  std::string text(buf, end);
  // Shortest round trip in plain notation: to_chars fixed without precision gives exactly that.
  return ppm > 0 ? "+" + text : text;
}

contracts::traits::CaptureInputSpec spec(std::vector<std::string> args) {
  contracts::traits::CaptureInputSpec s;
  s.input_args = std::move(args);
  s.clock_source = "ffmpeg-realtime";
  return s;
}

}  // namespace

std::optional<double> mic_drift_ppm() {
  const char* v = std::getenv(std::string(kDriftPpmVar).c_str());
  if (v == nullptr) return std::nullopt;
  const auto ppm = text::parse_f64(core::proc::trim_ws(v));
  // Zero counts as unset, because the plain tone already has no drift. The limits themselves,
  // 20000 and -20000, are accepted.
  if (!ppm || !std::isfinite(*ppm) || *ppm == 0.0 || std::fabs(*ppm) > 20000.0) return std::nullopt;
  return *ppm;
}

std::string video_graph(std::string_view source, const VideoMode& mode) {
  // The box covers the whole frame in white while t modulo 5 is under 0.1, about three frames at
  // 30 fps.
  return fmt::format("{}=size={}x{}:rate={},drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='lt(mod(t\\,5)\\,0.1)'",
                     source, mode.width, mode.height, ffargs::fps_text(mode.fps));
}

// Imitates a microphone whose clock runs fast or slow. Samples are generated at the shifted rate,
// relabelled as 48000 Hz without resampling, and stamped by the shifted rate. With 1000 ppm the
// rate is 48048, so each second of timestamps holds 48048 samples in a stream that claims 48000.
// The rate is a whole number: 10 ppm gives 48000.48, which rounds to no drift.
std::string drift_graph(double ppm) {
  double r = std::round(48000.0 * (1.0 + ppm * 0.000001));
  // Written as a negation so that NaN also becomes 0; the two clamps keep the integer cast
  // defined. Values from mic_drift_ppm stay between 47040 and 48960 and never reach them.
  if (!(r >= 0)) r = 0;
  if (r > 4294967295.0) r = 4294967295.0;
  const auto rate = static_cast<std::uint64_t>(r);
  return fmt::format("aevalsrc=exprs='{}':s={},asetrate=48000,asetpts=N/{}/TB", kTone, rate, rate);
}

std::vector<contracts::capability::Capability> SyntheticAdapter::capabilities() const {
  return {{"capture.synthetic", "Fuentes sintéticas de pruebas", contracts::capability::Availability::Available,
           "Patrones de vídeo y audio generados por FFmpeg para probar el recorrido sin cámara ni micrófono. No son "
           "una grabación real y quedan etiquetadas como sintéticas.",
           "ffmpeg lavfi"}};
}

contracts::Result<std::vector<CaptureDevice>> SyntheticAdapter::list_devices(DeviceKind kind) {
  std::vector<CaptureDevice> out;
  switch (kind) {
    case DeviceKind::Camera:
      out.push_back(device("synthetic:camera", kind, "Cámara sintética (patrón de prueba)", true));
      break;
    case DeviceKind::Screen:
      out.push_back(device("synthetic:screen", kind, "Pantalla sintética (carta de ajuste)", true));
      break;
    case DeviceKind::Microphone:
      out.push_back(device("synthetic:mic", kind, "Micrófono sintético (tono de prueba)", false));
      if (auto ppm = mic_drift_ppm()) {
        out.push_back(device("synthetic:mic-drift", kind,
                             fmt::format("Micrófono sintético con deriva de reloj ({} ppm)", signed_ppm(*ppm)), false));
      }
      if (voice_wav()) {
        out.push_back(device("synthetic:voice", kind, "Micrófono sintético (voz sintetizada de prueba)", false));
      }
      break;
    default:
      break;
  }
  return out;
}

contracts::Result<std::vector<PreflightCheck>> SyntheticAdapter::preflight(const RecordingConfig&) {
  return std::vector<PreflightCheck>{{"synthetic", "Fuentes sintéticas", CheckOutcome::Warning,
                                      "Estás usando fuentes sintéticas de prueba: lo que se grabe no es una toma real.",
                                      "Elige una cámara y un micrófono reales para grabar una pieza."}};
}

contracts::Result<contracts::traits::CaptureInputSpec> SyntheticAdapter::input_for(const TrackRequest& track) {
  // The tone and drift ids also serve a system-audio track, although they are listed as
  // microphones; the voice id serves a microphone track only.
  const bool audio = track.kind == TrackKind::Microphone || track.kind == TrackKind::SystemAudio;
  if (track.kind == TrackKind::Microphone && track.device_id == "synthetic:voice") {
    auto wav = voice_wav();
    if (!wav) return tl::unexpected(device_mismatch(track.device_id));
    // "-stream_loop -1" repeats the file without end, so the voice outlasts any take. The
    // whitelist keeps FFmpeg to local files and pipes, whatever the file's content refers to.
    return spec({"-re", "-stream_loop", "-1", "-protocol_whitelist", "file,pipe", "-i", core::proc::utf8_lossy(*wav)});
  }
  if (audio && track.device_id == "synthetic:mic-drift") {
    auto ppm = mic_drift_ppm();
    if (!ppm) return tl::unexpected(device_mismatch(track.device_id));
    return spec({"-re", "-f", "lavfi", "-i", drift_graph(*ppm)});
  }
  const VideoMode mode = track.video_mode.value_or(VideoMode{1920, 1080, 30.0f, std::nullopt});
  std::string graph;
  // Kind and id have to agree: the camera id on a screen track falls through to the mismatch
  // error.
  if (track.kind == TrackKind::Camera && track.device_id == "synthetic:camera") {
    graph = video_graph("testsrc2", mode);
  } else if (track.kind == TrackKind::Screen && track.device_id == "synthetic:screen") {
    graph = video_graph("testsrc", mode);
  } else if (audio && track.device_id == "synthetic:mic") {
    graph = fmt::format("aevalsrc=exprs='{}':s=48000", kTone);
  } else {
    return tl::unexpected(device_mismatch(track.device_id));
  }
  return spec({"-re", "-f", "lavfi", "-i", graph});
}

}  // namespace capture::adapters
