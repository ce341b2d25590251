// The macOS device adapter: cameras, screens and microphones through FFmpeg's "avfoundation"
// input. Built and tested on every platform, but only a macOS build puts it in the adapter list
// (Linux has its own adapters, linux.hpp). FFmpeg opens every device; the adapter only lists them
// and writes the input arguments.
//
// Device ids are "avf:video:{n}" (cameras), "avf:screen:{n}" (screens) and "avf:audio:{n}"
// (microphones), n being FFmpeg's index: cameras and screens share the video numbering, microphones
// have their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/capture_records.hpp"
#include "contracts/traits.hpp"

namespace capture::adapters::macos {

// One device line of FFmpeg's listing.
struct AvfDevice {
  std::string name;         // as FFmpeg prints it, surrounding white space removed
  std::uint32_t index = 0;  // FFmpeg's index within the video list or the audio list
  bool audio = false;       // the line came after the audio-devices header
  bool screen = false;      // a video-list line whose name begins with "Capture screen"
  friend bool operator==(const AvfDevice&, const AvfDevice&) = default;
};

// The device lines of `ffmpeg -f avfoundation -list_devices true -i ""` (its standard error), in
// line order. Lines before any header belong to the video list; a line without "] [" and a
// following "] ", or whose index is not an unsigned 32-bit number, is skipped.
std::vector<AvfDevice> parse_avfoundation(std::string_view listing);

// "avf:audio:{n}", "avf:screen:{n}" or "avf:video:{n}".
std::string device_id(const AvfDevice& device);

// The listed devices of one kind, in listing order, the first one the default: CAMERA takes the
// video devices that are not screens, SCREEN the screens, MICROPHONE the audio devices; AUDIO_OUTPUT
// and WINDOW nothing.
std::vector<contracts::capture::CaptureDevice> devices_of(const std::vector<AvfDevice>& listed,
                                                          contracts::capture::DeviceKind kind);

// Runs the listing (6 s at most) and returns the devices of one kind; empty when FFmpeg is missing,
// fails, runs out of time or lists nothing.
std::vector<contracts::capture::CaptureDevice> devices(contracts::capture::DeviceKind kind);

class AvFoundationAdapter final : public contracts::traits::CaptureAdapter {
 public:
  contracts::capture::CaptureBackend backend() const override {
    return contracts::capture::CaptureBackend::MacosAvfoundation;
  }
  // Camera, microphone and screen (untested on a real Mac), then window, system audio and clicks
  // (unsupported), in that order.
  std::vector<contracts::capability::Capability> capabilities() const override;
  // Never fails: an empty list stands for every failure.
  contracts::Result<std::vector<contracts::capture::CaptureDevice>> list_devices(
      contracts::capture::DeviceKind kind) override;
  // No checks of its own.
  contracts::Result<std::vector<contracts::capture::PreflightCheck>> preflight(
      const contracts::capture::RecordingConfig& request) override;
  // Pure: one device per input, a video device with ":none" in the audio place and a microphone
  // with "none:" in the video place. The screen is captured at its own size (no "-video_size",
  // no region); no pixel format is passed.
  contracts::Result<contracts::traits::CaptureInputSpec> input_for(
      const contracts::capture::TrackRequest& track) override;
};

}  // namespace capture::adapters::macos
