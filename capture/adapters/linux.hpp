// The Linux capture adapters, one per back end so that each claims its own device-id prefix:
// cameras through Video4Linux2 ("v4l2:/dev/videoN"), microphones and sound outputs through
// PulseAudio or PipeWire's Pulse server ("pulse:{source}"), and screens through x11grab
// ("x11:screen:{n}", "x11:monitor:{i}"). FFmpeg opens every device; the adapters only list them
// and write its input arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/capture_records.hpp"
#include "contracts/traits.hpp"

namespace capture::adapters {

// ---- pure pieces ------------------------------------------------------------------------------

// One source line of `ffmpeg -sources pulse`.
struct PulseSource {
  std::string name;
  std::string description;
  bool is_default = false;
  friend bool operator==(const PulseSource&, const PulseSource&) = default;
};
// The source lines of the listing ("* name [description] (none)"); lines without " [" are not
// sources (the header, "Cannot list sources: ...").
std::vector<PulseSource> parse_pulse_sources(std::string_view listing);
// True when the listing says no sound server answered.
bool pulse_server_missing(std::string_view listing);
// The devices of one kind from a listing: names ending ".monitor" are AUDIO_OUTPUT, the rest
// MICROPHONE; "bluez_" sources have an uncalibrated latency.
std::vector<contracts::capture::CaptureDevice> pulse_devices(const std::vector<PulseSource>& sources,
                                                            contracts::capture::DeviceKind kind);

// "$DISPLAY" without its screen suffix (":0.0" → ":0", "localhost:10.0" → "localhost:10"); none
// when it names no display.
std::optional<std::string> x11_display_base(std::string_view display);

// A rectangle of an X screen.
struct X11Area {
  std::uint32_t screen = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// The x11grab input arguments for an area; the size is cut down to even numbers (libx264 refuses
// odd ones).
std::vector<std::string> x11_input_args(std::string_view display_base, const X11Area& area, float fps,
                                        bool draw_mouse);

// The v4l2 input arguments; "-ts abs" puts the frames on the wall clock.
std::vector<std::string> v4l2_input_args(std::string_view path, const contracts::capture::VideoMode& mode);

// ---- adapters ---------------------------------------------------------------------------------

class V4l2Adapter final : public contracts::traits::CaptureAdapter {
 public:
  contracts::capture::CaptureBackend backend() const override { return contracts::capture::CaptureBackend::LinuxV4l2; }
  std::vector<contracts::capability::Capability> capabilities() const override;
  contracts::Result<std::vector<contracts::capture::CaptureDevice>> list_devices(
      contracts::capture::DeviceKind kind) override;
  contracts::Result<std::vector<contracts::capture::PreflightCheck>> preflight(
      const contracts::capture::RecordingConfig& request) override;
  contracts::Result<contracts::traits::CaptureInputSpec> input_for(
      const contracts::capture::TrackRequest& track) override;
};

class PulseAdapter final : public contracts::traits::CaptureAdapter {
 public:
  contracts::capture::CaptureBackend backend() const override { return contracts::capture::CaptureBackend::LinuxPulse; }
  std::vector<contracts::capability::Capability> capabilities() const override;
  contracts::Result<std::vector<contracts::capture::CaptureDevice>> list_devices(
      contracts::capture::DeviceKind kind) override;
  contracts::Result<std::vector<contracts::capture::PreflightCheck>> preflight(
      const contracts::capture::RecordingConfig& request) override;
  contracts::Result<contracts::traits::CaptureInputSpec> input_for(
      const contracts::capture::TrackRequest& track) override;
};

class X11Adapter final : public contracts::traits::CaptureAdapter {
 public:
  contracts::capture::CaptureBackend backend() const override { return contracts::capture::CaptureBackend::LinuxX11; }
  std::vector<contracts::capability::Capability> capabilities() const override;
  contracts::Result<std::vector<contracts::capture::CaptureDevice>> list_devices(
      contracts::capture::DeviceKind kind) override;
  contracts::Result<std::vector<contracts::capture::PreflightCheck>> preflight(
      const contracts::capture::RecordingConfig& request) override;
  contracts::Result<contracts::traits::CaptureInputSpec> input_for(
      const contracts::capture::TrackRequest& track) override;
};

}  // namespace capture::adapters
