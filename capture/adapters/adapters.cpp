/*
 * Routes a device id to the adapter that owns it, then finds the device in that adapter's
 * listings. Ownership rests on the id's prefix alone: adapter_for compares it with the prefixes of
 * each adapter's back end, in list order. find_device then needs the whole id to match.
 */
#include "capture/adapters/adapters.hpp"

#include "capture/adapters/linux.hpp"
#include "capture/adapters/synthetic.hpp"

namespace capture::adapters {

using contracts::AppError;
using contracts::ErrorCode;
using namespace contracts::capture;

AppError device_mismatch(std::string_view id) {
  return AppError::make(ErrorCode::InvalidInput, std::string(contracts::traits::kDeviceMismatchMessage))
      .with_detail(std::string(id));
}

// Order decides when two adapters claim one prefix, as adapter_for takes the first; the three
// device adapters here claim different ones.
std::vector<AdapterPtr> platform_adapters() {
  std::vector<AdapterPtr> out;
  out.push_back(std::make_shared<V4l2Adapter>());
  out.push_back(std::make_shared<PulseAdapter>());
  out.push_back(std::make_shared<X11Adapter>());
  out.push_back(std::make_shared<SyntheticAdapter>());
  return out;
}

// Back ends of one platform share prefixes, so "dshow:" alone does not tell the three Windows ones
// apart. The views point at string literals and outlive the returned vector.
std::vector<std::string_view> id_prefixes(CaptureBackend backend) {
  switch (backend) {
    case CaptureBackend::LinuxV4l2:
      return {"v4l2:"};
    case CaptureBackend::LinuxAlsa:
      return {"alsa:"};
    case CaptureBackend::LinuxPulse:
      return {"pulse:"};
    case CaptureBackend::LinuxX11:
      return {"x11:"};
    case CaptureBackend::LinuxPortal:
      return {"portal:"};
    case CaptureBackend::MacosAvfoundation:
    case CaptureBackend::MacosScreenCaptureKit:
      return {"avf:"};
    case CaptureBackend::WindowsDshow:
    case CaptureBackend::WindowsWasapi:
    case CaptureBackend::WindowsGraphicsCapture:
      return {"dshow:", "gdigrab:"};
    case CaptureBackend::Browser:
      return {"browser:"};
    case CaptureBackend::Synthetic:
      return {"synthetic:"};
    default:
      return {};
  }
}

contracts::Result<AdapterPtr> adapter_for(const std::vector<AdapterPtr>& adapters, std::string_view device_id) {
  for (const auto& a : adapters) {
    for (auto prefix : id_prefixes(a->backend())) {
      // The prefix includes its colon, so "x11:screen:0" matches "x11:" but "x110:0" would not.
      if (device_id.starts_with(prefix)) return a;
    }
  }
  return tl::unexpected(
      AppError::make(ErrorCode::DeviceUnavailable,
                     "El dispositivo elegido no pertenece a ningún adaptador disponible en este equipo.")
          .with_recovery("Vuelve a elegir el dispositivo en la preparación de la grabación.")
          .with_detail(std::string(device_id)));
}

std::vector<DeviceKind> kinds_for(TrackKind kind) {
  switch (kind) {
    case TrackKind::Camera:
      return {DeviceKind::Camera};
    case TrackKind::Screen:
      return {DeviceKind::Screen, DeviceKind::Window};
    default:
      return {DeviceKind::Microphone, DeviceKind::AudioOutput};
  }
}

std::optional<CaptureDevice> find_device(contracts::traits::CaptureAdapter& adapter, const TrackRequest& track) {
  for (auto kind : kinds_for(track.kind)) {
    auto list = adapter.list_devices(kind);
    if (!list) continue;
    for (auto& d : *list) {
      // `d` lives in the local `list`, which is dropped on return, so it can be moved out.
      if (d.id == track.device_id) return std::move(d);
    }
  }
  // A failed listing and an absent device look the same to the caller.
  return std::nullopt;
}

}  // namespace capture::adapters
