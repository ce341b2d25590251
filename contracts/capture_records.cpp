#include "contracts/capture_records.hpp"

namespace contracts::capture {

std::string_view track_dir_name(TrackKind kind) noexcept {
  switch (kind) {
    case TrackKind::Camera:
      return "camara";
    case TrackKind::Screen:
      return "pantalla";
    case TrackKind::Microphone:
      return "microfono";
    case TrackKind::SystemAudio:
      return "audio-sistema";
    case TrackKind::Clicks:
      return "clics";
  }
  return "camara";
}

}  // namespace contracts::capture
