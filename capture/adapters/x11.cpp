/*
 * Lists X11 screens and monitors through XCB and builds FFmpeg's x11grab arguments. read_layout
 * supplies the geometry for listing, preflight and input_for, each of which opens its own
 * connection and caches nothing. Ids hold only a position in that layout, so an id from an earlier
 * listing means whatever has that position now. capabilities() judges by environment variables
 * alone and never connects.
 */
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "capture/adapters/adapters.hpp"
#include "capture/adapters/linux.hpp"
#include "capture/ffargs/ffargs.hpp"

namespace capture::adapters {

using contracts::AppError;
using contracts::ErrorCode;
using contracts::capability::Availability;
using namespace contracts::capture;

namespace {

constexpr std::string_view kScreenPrefix = "x11:screen:";
constexpr std::string_view kMonitorPrefix = "x11:monitor:";

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Either variable is enough. DISPLAY cannot tell the sessions apart, because XWayland sets it too.
bool wayland_session() { return !env("WAYLAND_DISPLAY").empty() || env("XDG_SESSION_TYPE") == "wayland"; }

struct Monitor {
  std::string name;
  X11Area area;
  bool primary = false;
};

struct Layout {
  std::vector<X11Area> screens;
  std::vector<Monitor> monitors;  // of the first screen, when RandR names two or more
};

struct Closer {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

// Empty only when the display cannot be opened. A server without RandR 1.5 still gives its
// screens, with no monitors.
std::optional<Layout> read_layout(const std::string& display) {
  // xcb_connect reports failure through an error state on the object it returns, and that object
  // must be disconnected too, so the pointer takes ownership before the check.
  std::unique_ptr<xcb_connection_t, Closer> conn(xcb_connect(display.c_str(), nullptr));
  if (!conn || xcb_connection_has_error(conn.get())) return std::nullopt;
  Layout layout;
  auto it = xcb_setup_roots_iterator(xcb_get_setup(conn.get()));
  std::uint32_t n = 0;
  xcb_window_t first_root = 0;
  for (; it.rem; xcb_screen_next(&it), ++n) {
    // Monitors are asked for on this root only, which is why their areas carry screen 0 below.
    if (n == 0) first_root = it.data->root;
    layout.screens.push_back({n, 0, 0, it.data->width_in_pixels, it.data->height_in_pixels});
  }
  if (layout.screens.empty()) return layout;
  // RandR expects the version exchange before other requests, and the monitor request exists only
  // from 1.5 on.
  auto ver = xcb_randr_query_version_reply(conn.get(), xcb_randr_query_version(conn.get(), 1, 5), nullptr);
  const bool monitors = ver && (ver->major_version > 1 || (ver->major_version == 1 && ver->minor_version >= 5));
  // XCB replies belong to the caller and are released with free, which accepts null; the answer
  // was copied into a bool first.
  std::free(ver);
  if (!monitors) return layout;
  // The final 1 asks for active monitors only.
  auto reply = xcb_randr_get_monitors_reply(conn.get(), xcb_randr_get_monitors(conn.get(), first_root, 1), nullptr);
  if (!reply) return layout;
  std::vector<Monitor> found;
  for (auto m = xcb_randr_get_monitors_monitors_iterator(reply); m.rem; xcb_randr_monitor_info_next(&m)) {
    Monitor mon;
    // The monitor's name is an atom, so its text takes another round trip. If that fails the name
    // stays empty and the monitor is kept.
    auto name = xcb_get_atom_name_reply(conn.get(), xcb_get_atom_name(conn.get(), m.data->name), nullptr);
    if (name) {
      // The text has no terminator, so its length must be passed.
      mon.name = std::string(xcb_get_atom_name_name(name), xcb_get_atom_name_name_length(name));
      std::free(name);
    }
    mon.area = {0, m.data->x, m.data->y, m.data->width, m.data->height};
    mon.primary = m.data->primary != 0;
    found.push_back(std::move(mon));
  }
  std::free(reply);
  // A single monitor would normally just repeat the screen, so the list is filled only from two
  // up.
  if (found.size() >= 2) layout.monitors = std::move(found);
  return layout;
}

// Reads the number after the prefix: "x11:screen:12" gives 12. Six digits at most keep the value
// under 1000000, so the sum cannot overflow; an empty rest, a sign or any other character gives
// nothing.
std::optional<std::uint32_t> index_after(std::string_view id, std::string_view prefix) {
  if (!id.starts_with(prefix)) return std::nullopt;
  const auto digits = id.substr(prefix.size());
  if (digits.empty() || digits.size() > 6) return std::nullopt;
  std::uint32_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return n;
}

std::string no_display_message(const std::string& display) {
  return fmt::format("No se puede abrir la pantalla X11 {}.", display);
}

}  // namespace

// Drops the screen suffix so that x11_input_args can add its own: ":0.1" gives ":0" and
// "host:10.0" gives "host:10". The last colon is used because a host part may contain colons
// itself. A display number that is missing or not all digits gives nothing.
std::optional<std::string> x11_display_base(std::string_view display) {
  const auto colon = display.rfind(':');
  if (colon == std::string_view::npos || colon + 1 >= display.size()) return std::nullopt;
  auto rest = display.substr(colon + 1);
  const auto dot = rest.find('.');
  if (dot != std::string_view::npos) rest = rest.substr(0, dot);
  if (rest.empty()) return std::nullopt;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return std::string(display.substr(0, colon + 1)) + std::string(rest);
}

// Width and height are rounded down to even numbers, which 4:2:0 video needs: 1367x769 becomes
// 1366x768. The input name joins display, screen and offset, so a monitor to the right of a
// 1920-wide one is ":0.0+1920,0".
std::vector<std::string> x11_input_args(std::string_view display_base, const X11Area& area, float fps,
                                        bool draw_mouse) {
  return {"-f",
          "x11grab",
          "-thread_queue_size",
          "1024",
          "-framerate",
          ffargs::fps_text(fps),
          "-draw_mouse",
          draw_mouse ? "1" : "0",
          "-video_size",
          fmt::format("{}x{}", area.width & ~1u, area.height & ~1u),
          "-i",
          fmt::format("{}.{}+{},{}", display_base, area.screen, area.x, area.y)};
}

std::vector<contracts::capability::Capability> X11Adapter::capabilities() const {
  Availability screen = Availability::Available;
  // A missing DISPLAY is tested first, so it outranks the Wayland downgrade.
  if (env("DISPLAY").empty()) {
    screen = Availability::MissingRequirement;
  } else if (wayland_session()) {
    screen = Availability::Degraded;
  }
  return {{"capture.screen", "Pantalla", screen,
           "Implementado con x11grab. En Wayland solo se capturan ventanas X11 (XWayland).", "ffmpeg x11grab"},
          {"capture.window", "Ventana concreta", Availability::Unsupported,
           "Capturar una ventana concreta no está implementado en Linux. Usa la pantalla completa.", "ffmpeg x11grab"},
          {"capture.clicks", "Metadatos de clic", Availability::Unsupported,
           "El registro de clics no está implementado en Linux. No se simulan clics.", "ffmpeg x11grab"}};
}

contracts::Result<std::vector<CaptureDevice>> X11Adapter::list_devices(DeviceKind kind) {
  std::vector<CaptureDevice> out;
  const auto display = env("DISPLAY");
  if (kind != DeviceKind::Screen || display.empty()) return out;
  const auto layout = read_layout(display);
  if (!layout) return out;
  auto add = [&](std::string id, std::string label, const X11Area& a, bool is_default) {
    CaptureDevice d;
    d.id = std::move(id);
    d.kind = DeviceKind::Screen;
    d.backend = CaptureBackend::LinuxX11;
    d.label = std::move(label);
    d.is_default = is_default;
    // The 30 fps is a nominal value, not one read from the server.
    d.video_modes = {VideoMode{a.width, a.height, 30.0f, std::nullopt}};
    out.push_back(std::move(d));
  };
  for (const auto& s : layout->screens) {
    // The id counts from 0 and the label from 1: "x11:screen:0" is shown as "Pantalla 1".
    add(fmt::format("{}{}", kScreenPrefix, s.screen), fmt::format("Pantalla {} ({}×{})", s.screen + 1, s.width, s.height),
        s, s.screen == 0);
  }
  // The id is the monitor's place in the list, not its name, so a changed arrangement can give the
  // same id to another monitor.
  for (std::size_t i = 0; i < layout->monitors.size(); ++i) {
    const auto& m = layout->monitors[i];
    add(fmt::format("{}{}", kMonitorPrefix, i), fmt::format("Monitor {} ({}×{})", m.name, m.area.width, m.area.height),
        m.area, m.primary);
  }
  // A primary monitor takes the default from the first screen.
  if (std::any_of(layout->monitors.begin(), layout->monitors.end(), [](const Monitor& m) { return m.primary; })) {
    // front() exists here: read_layout returns before asking for monitors when there are no
    // screens, and screens are added first.
    out.front().is_default = false;
  }
  return out;
}

contracts::Result<std::vector<PreflightCheck>> X11Adapter::preflight(const RecordingConfig&) {
  std::vector<PreflightCheck> out;
  const auto display = env("DISPLAY");
  if (display.empty()) {
    out.push_back({"x11", "Pantalla X11", CheckOutcome::Error,
                   "No hay una pantalla X11 disponible: la variable DISPLAY está vacía.",
                   "Abre Lumivale desde una sesión gráfica."});
  } else if (!read_layout(display)) {
    out.push_back({"x11", "Pantalla X11", CheckOutcome::Error, no_display_message(display),
                   "Abre Lumivale desde una sesión gráfica."});
  }
  // Independent of the checks above, so a Wayland session without a usable display gets both
  // entries.
  if (wayland_session()) {
    out.push_back({"x11-wayland", "Pantalla X11", CheckOutcome::Warning,
                   "En una sesión Wayland solo se graban las ventanas X11 (XWayland); el resto puede salir en negro.",
                   "Inicia una sesión X11 para grabar la pantalla completa."});
  }
  return out;
}

contracts::Result<contracts::traits::CaptureInputSpec> X11Adapter::input_for(const TrackRequest& track) {
  const auto screen = index_after(track.device_id, kScreenPrefix);
  const auto monitor = index_after(track.device_id, kMonitorPrefix);
  // The two prefixes exclude each other, so at most one index is set.
  if (track.kind != TrackKind::Screen || (!screen && !monitor)) return tl::unexpected(device_mismatch(track.device_id));
  const auto display = env("DISPLAY");
  const auto base = x11_display_base(display);
  // The geometry is read now: the screen may have changed since the listing.
  const auto layout = base ? read_layout(display) : std::nullopt;
  // A DISPLAY that x11_display_base cannot read ends here as well, without a connection attempt.
  // Past this point base is known to hold a value, which the call below relies on.
  if (!layout) {
    return tl::unexpected(AppError::make(ErrorCode::DeviceUnavailable, no_display_message(display))
                              .with_recovery("Abre Lumivale desde una sesión gráfica."));
  }
  X11Area area;
  if (screen) {
    if (*screen >= layout->screens.size()) return tl::unexpected(device_mismatch(track.device_id));
    area = layout->screens[*screen];
  } else {
    // When only one of two monitors is left the list is empty, so even "x11:monitor:0" is refused.
    if (*monitor >= layout->monitors.size()) return tl::unexpected(device_mismatch(track.device_id));
    area = layout->monitors[*monitor].area;
  }
  // Only the frame rate comes from the requested mode; the size is the one just read from the
  // server.
  const float fps = track.video_mode ? track.video_mode->fps : 30.0f;
  contracts::traits::CaptureInputSpec spec;
  spec.input_args = x11_input_args(*base, area, fps, track.capture_cursor);
  spec.clock_source = "device-wallclock";
  return spec;
}

}  // namespace capture::adapters
