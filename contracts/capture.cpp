/*
 * Gives capture states, backends and incidents a diagnostic name by using the enum value as an
 * index into a fixed table. The returned views point at string literals, so they stay valid for
 * the whole run and nothing is allocated.
 */
#include "contracts/capture.hpp"
#include "contracts/json/instantiate.hpp"

#include <array>

namespace contracts::capture {
namespace {

// Order is the contract here: value 3 yields "Recording", so moving an entry renames states
// without a compile error.
constexpr std::array<std::string_view, 9> kStateDiagnostic{
    "Idle", "Preflight", "Ready", "Recording", "Paused", "Finalizing", "Recoverable", "ReadyToEdit", "Failed",
};

// Read row by row, so value 3 is "LinuxX11" and value 12 is "Imported".
constexpr std::array<std::string_view, 13> kBackendDiagnostic{
    "LinuxV4l2",     "LinuxAlsa",     "LinuxPulse",
    "LinuxX11",      "LinuxPortal",   "MacosAvfoundation",
    "MacosScreenCaptureKit", "WindowsDshow", "WindowsWasapi",
    "WindowsGraphicsCapture", "Browser", "Synthetic",
    "Imported",
};

// Too few texts would still compile and leave empty names at the end; too many would not compile.
constexpr std::array<std::string_view, 14> kIncidentDiagnostic{
    "DeviceDisconnected", "DeviceChanged", "DeviceBusy",     "PermissionRevoked", "DroppedFrames",
    "EncoderOverload",    "DiskLow",       "DiskFull",       "ProcessCrashed",    "SystemSuspend",
    "DisplayChanged",     "BatteryLow",    "ProtectedWindow", "Other",
};

}  // namespace

// Expects a declared enumerator, since the index is not checked; a number cast from outside must
// be validated first.
std::string_view diagnostic(RecordingState value) noexcept {
  return kStateDiagnostic[static_cast<std::size_t>(value)];
}

std::string_view diagnostic(CaptureBackend value) noexcept {
  return kBackendDiagnostic[static_cast<std::size_t>(value)];
}

std::string_view diagnostic(IncidentKind value) noexcept {
  return kIncidentDiagnostic[static_cast<std::size_t>(value)];
}

}  // namespace contracts::capture

LUMI_JSON_INSTANTIATE(contracts::capture::VideoMode)
LUMI_JSON_INSTANTIATE(contracts::capture::ScreenRegion)
LUMI_JSON_INSTANTIATE(contracts::capture::TrackRequest)
LUMI_JSON_INSTANTIATE(contracts::capture::RecordingConfig)
LUMI_JSON_INSTANTIATE(contracts::capture::CaptureDevice)
LUMI_JSON_INSTANTIATE(contracts::capture::PreflightCheck)
LUMI_JSON_INSTANTIATE(contracts::capture::TrackHealthEntry)
LUMI_JSON_INSTANTIATE(contracts::capture::CaptureMeters)
LUMI_JSON_INSTANTIATE(contracts::capture::CaptureIncident)
