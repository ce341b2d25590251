// Recording vocabularies and the live records of a recording: meters and incidents.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/json/dialect.hpp"

namespace contracts::capture {

// Where a recording session stands.
enum class RecordingState : std::uint8_t {
  Idle,
  Preflight,
  Ready,
  Recording,
  Paused,
  Finalizing,
  Recoverable,
  ReadyToEdit,
  Failed,
};

// What a track captures.
enum class TrackKind : std::uint8_t { Camera, Screen, Microphone, SystemAudio, Clicks };

// How a track is receiving.
enum class TrackHealth : std::uint8_t { Ok, Degraded, Stalled, Lost, Stopped };

// What a capture device is.
enum class DeviceKind : std::uint8_t { Camera, Microphone, AudioOutput, Screen, Window };

// Through which capture interface a device or a track works. The Linux adapters report
// LinuxV4l2 (cameras), LinuxPulse / LinuxAlsa (sound) and LinuxX11 (screens).
enum class CaptureBackend : std::uint8_t {
  LinuxV4l2,
  LinuxAlsa,
  LinuxPulse,
  LinuxX11,
  LinuxPortal,
  MacosAvfoundation,
  MacosScreenCaptureKit,
  WindowsDshow,
  WindowsWasapi,
  WindowsGraphicsCapture,
  Browser,
  Synthetic,
  Imported,
};

// The result of one preflight check.
enum class CheckOutcome : std::uint8_t { Ok, Warning, Error, NotApplicable };

// What happened during a recording.
enum class IncidentKind : std::uint8_t {
  DeviceDisconnected,
  DeviceChanged,
  DeviceBusy,
  PermissionRevoked,
  DroppedFrames,
  EncoderOverload,
  DiskLow,
  DiskFull,
  ProcessCrashed,
  SystemSuspend,
  DisplayChanged,
  BatteryLow,
  ProtectedWindow,
  Other,
};

LUMI_JSON_ENUM(RecordingState, (Idle, "IDLE"), (Preflight, "PREFLIGHT"), (Ready, "READY"), (Recording, "RECORDING"),
               (Paused, "PAUSED"), (Finalizing, "FINALIZING"), (Recoverable, "RECOVERABLE"),
               (ReadyToEdit, "READY_TO_EDIT"), (Failed, "FAILED"))
LUMI_JSON_ENUM(TrackKind, (Camera, "CAMERA"), (Screen, "SCREEN"), (Microphone, "MICROPHONE"),
               (SystemAudio, "SYSTEM_AUDIO"), (Clicks, "CLICKS"))
LUMI_JSON_ENUM(TrackHealth, (Ok, "OK"), (Degraded, "DEGRADED"), (Stalled, "STALLED"), (Lost, "LOST"),
               (Stopped, "STOPPED"))
LUMI_JSON_ENUM(DeviceKind, (Camera, "CAMERA"), (Microphone, "MICROPHONE"), (AudioOutput, "AUDIO_OUTPUT"),
               (Screen, "SCREEN"), (Window, "WINDOW"))
LUMI_JSON_ENUM(CaptureBackend, (LinuxV4l2, "LINUX_V4L2"), (LinuxAlsa, "LINUX_ALSA"), (LinuxPulse, "LINUX_PULSE"),
               (LinuxX11, "LINUX_X11"), (LinuxPortal, "LINUX_PORTAL"), (MacosAvfoundation, "MACOS_AVFOUNDATION"),
               (MacosScreenCaptureKit, "MACOS_SCREEN_CAPTURE_KIT"), (WindowsDshow, "WINDOWS_DSHOW"),
               (WindowsWasapi, "WINDOWS_WASAPI"), (WindowsGraphicsCapture, "WINDOWS_GRAPHICS_CAPTURE"),
               (Browser, "BROWSER"), (Synthetic, "SYNTHETIC"), (Imported, "IMPORTED"))
LUMI_JSON_ENUM(CheckOutcome, (Ok, "OK"), (Warning, "WARNING"), (Error, "ERROR"), (NotApplicable, "NOT_APPLICABLE"))
LUMI_JSON_ENUM(IncidentKind, (DeviceDisconnected, "DEVICE_DISCONNECTED"), (DeviceChanged, "DEVICE_CHANGED"),
               (DeviceBusy, "DEVICE_BUSY"), (PermissionRevoked, "PERMISSION_REVOKED"),
               (DroppedFrames, "DROPPED_FRAMES"), (EncoderOverload, "ENCODER_OVERLOAD"), (DiskLow, "DISK_LOW"),
               (DiskFull, "DISK_FULL"), (ProcessCrashed, "PROCESS_CRASHED"), (SystemSuspend, "SYSTEM_SUSPEND"),
               (DisplayChanged, "DISPLAY_CHANGED"), (BatteryLow, "BATTERY_LOW"),
               (ProtectedWindow, "PROTECTED_WINDOW"), (Other, "OTHER"))

// Diagnostic texts (CamelCase), used in messages and internal keys only, never read back.
std::string_view diagnostic(RecordingState value) noexcept;  // "ReadyToEdit"
std::string_view diagnostic(CaptureBackend value) noexcept;  // "MacosScreenCaptureKit"
std::string_view diagnostic(IncidentKind value) noexcept;    // "DeviceBusy"

// ---- what the user asks to record (read from the arguments of "capture.preflight") --------------

// One capture mode of a camera. Read inside a track request and written in the device inventory;
// the front end sends a listed mode back unchanged.
struct VideoMode {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float fps = 0;
  std::optional<std::string> pixel_format;  // the device's own name, informative only

  friend bool operator==(const VideoMode&, const VideoMode&) = default;
};

LUMI_JSON_RECORD(VideoMode, width, height, fps, pixel_format)
LUMI_JSON_EXTERN(VideoMode)

// A rectangle of the screen, in screen pixels. Nothing checks that it is non-empty or on a screen.
struct ScreenRegion {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  friend bool operator==(const ScreenRegion&, const ScreenRegion&) = default;
};

LUMI_JSON_RECORD(ScreenRegion, x, y, width, height)
LUMI_JSON_EXTERN(ScreenRegion)

// One wanted track. The record ties nothing to `kind`: a mode or region on an audio track reads
// and is ignored by the capture engine; a CLICKS request reads and is left out there.
struct TrackRequest {
  TrackKind kind = TrackKind::Camera;
  std::string device_id;
  std::optional<VideoMode> video_mode;  // none: 1920 by 1080 at 30 frames per second
  std::optional<ScreenRegion> region;
  bool capture_cursor = false;

  friend bool operator==(const TrackRequest&, const TrackRequest&) = default;
};

LUMI_JSON_RECORD(TrackRequest, kind, device_id, video_mode, region, (capture_cursor, defaulted))
LUMI_JSON_EXTERN(TrackRequest)

// The whole request to prepare a recording. The reader takes every value as given; the capture
// engine applies the meanings (blank title, segment length bounds, a zero estimate, the default
// destination, the refusal of a request without tracks).
struct RecordingConfig {
  std::optional<std::string> project_id;
  std::string title;
  std::vector<TrackRequest> tracks;
  std::uint32_t segment_ms = 0;
  std::uint32_t video_kbps_estimate = 0;
  std::optional<std::string> destination_dir;
  bool record_clicks = false;
  std::vector<std::string> script_queue;
  std::uint64_t min_free_disk_mib = 0;

  friend bool operator==(const RecordingConfig&, const RecordingConfig&) = default;
};

LUMI_JSON_RECORD(RecordingConfig, project_id, title, tracks, segment_ms, video_kbps_estimate, destination_dir,
                 (record_clicks, defaulted), (script_queue, defaulted), min_free_disk_mib)
LUMI_JSON_EXTERN(RecordingConfig)

// ---- what the capture area tells the user (written only) -------------------------------------------

// One entry of the device inventory ("capture.devices").
struct CaptureDevice {
  std::string id;
  DeviceKind kind = DeviceKind::Camera;
  CaptureBackend backend = CaptureBackend::Synthetic;
  std::string label;
  bool is_default = false;
  std::vector<VideoMode> video_modes;  // empty for audio devices
  bool latency_uncalibrated = false;
  bool synthetic = false;

  friend bool operator==(const CaptureDevice&, const CaptureDevice&) = default;
};

LUMI_JSON_RECORD(CaptureDevice, id, kind, backend, label, is_default, video_modes, latency_uncalibrated, synthetic)
LUMI_JSON_EXTERN(CaptureDevice)

// The result of one preflight check; `recovery` is written as null when the check gives no hint.
struct PreflightCheck {
  std::string id;
  std::string label;
  CheckOutcome outcome = CheckOutcome::Ok;
  std::string message;
  std::optional<std::string> recovery;

  friend bool operator==(const PreflightCheck&, const PreflightCheck&) = default;
};

LUMI_JSON_RECORD(PreflightCheck, id, label, outcome, message, recovery)
LUMI_JSON_EXTERN(PreflightCheck)

// One track's identity, health and segment count inside the meters.
struct TrackHealthEntry {
  std::string track_id;
  TrackKind kind = TrackKind::Camera;
  TrackHealth health = TrackHealth::Ok;
  std::uint32_t segments = 0;

  friend bool operator==(const TrackHealthEntry&, const TrackHealthEntry&) = default;
};

LUMI_JSON_RECORD(TrackHealthEntry, track_id, kind, health, segments)
LUMI_JSON_EXTERN(TrackHealthEntry)

// The live figures of a running recording. Written only; non-finite floats are written as null.
struct CaptureMeters {
  std::string session_id;
  std::int64_t elapsed_ns = 0;
  std::optional<float> audio_peak_db;
  std::optional<float> audio_rms_db;
  bool audio_clipping = false;
  std::optional<float> video_fps;
  std::int64_t frames_dropped = 0;
  std::int64_t disk_free_bytes = 0;
  std::optional<double> disk_seconds_left;
  std::int64_t bytes_written = 0;
  std::vector<TrackHealthEntry> track_health;

  friend bool operator==(const CaptureMeters&, const CaptureMeters&) = default;
};

LUMI_JSON_RECORD(CaptureMeters, session_id, elapsed_ns, audio_peak_db, audio_rms_db, audio_clipping, video_fps,
                 frames_dropped, disk_free_bytes, disk_seconds_left, bytes_written, track_health)
LUMI_JSON_EXTERN(CaptureMeters)

// Something that went wrong or changed while a session recorded, and what the system did.
// An incident has no identifier: `at_ns` and `kind` together identify it.
struct CaptureIncident {
  std::int64_t at_ns = 0;
  std::string wallclock;
  IncidentKind kind = IncidentKind::Other;
  std::optional<std::string> track_id;
  std::string message;
  std::string outcome;

  friend bool operator==(const CaptureIncident&, const CaptureIncident&) = default;
};

// "track_id" is written as null when none and read as none when missing or null; the other five
// keys are required.
LUMI_JSON_RECORD(CaptureIncident, at_ns, wallclock, kind, track_id, message, outcome)
LUMI_JSON_EXTERN(CaptureIncident)

}  // namespace contracts::capture
