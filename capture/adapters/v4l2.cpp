/*
 * Finds Linux camera nodes, asks their drivers for usable modes and builds FFmpeg's v4l2 input
 * arguments. Listing goes from names in /dev to an open descriptor, a capability query and the
 * mode enumeration, which puts the preferred mode first. input_for relies on that order when a
 * track names no mode, and lists the cameras again to get it. Preflight opens nothing and only
 * checks permissions.
 */
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>

#include "capture/adapters/linux.hpp"
#include "capture/ffargs/ffargs.hpp"
#include "core/proc/text.hpp"

namespace capture::adapters {

using contracts::AppError;
using contracts::ErrorCode;
using contracts::capability::Availability;
using namespace contracts::capture;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kV4l2Prefix = "v4l2:";

// A signal can interrupt the call, so EINTR is retried; any other failure returns -1 with errno
// set.
int xioctl(int fd, unsigned long request, void* arg) {
  int r;
  do {
    r = ::ioctl(fd, request, arg);
  } while (r == -1 && errno == EINTR);
  return r;
}

struct Node {
  int number = 0;
  fs::path path;
};

std::vector<Node> video_nodes() {
  std::vector<Node> out;
  std::error_code ec;
  // The error_code forms make an unreadable directory end the loop instead of throwing.
  for (auto it = fs::directory_iterator("/dev", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (!name.starts_with("video")) continue;
    int n = 0;
    const auto* first = name.data() + 5;
    const auto* last = name.data() + name.size();
    auto [p, e] = std::from_chars(first, last, n);
    // The whole suffix must be a number that fits an int: "video12" gives 12, while "video" and
    // "video1x" are skipped.
    if (e != std::errc() || p != last || first == last) continue;
    out.push_back({n, it->path()});
  }
  // Directory order is unspecified, and text order would put video10 before video2. The order
  // matters because cameras() makes its first entry the default.
  std::sort(out.begin(), out.end(), [](const Node& a, const Node& b) { return a.number < b.number; });
  return out;
}

// sysfs gives the name without opening the device, which is why it serves for nodes that refuse to
// open. A missing file yields an empty string.
std::string sys_name(int number) {
  std::ifstream in("/sys/class/video4linux/video" + std::to_string(number) + "/name");
  std::string line;
  std::getline(in, line);
  return std::string(core::proc::trim_ws(line));
}

struct Mode {
  VideoMode mode;
  bool mjpeg = false;
};

// Walks formats, then frame sizes, then frame intervals; each loop ends when the driver refuses
// the next index. Only MJPEG and YUYV are kept, and only discrete sizes and intervals, so a camera
// that reports ranges gets an empty list and input_for stays with its 1280x720 at 30.
std::vector<VideoMode> modes_of(int fd) {
  std::vector<Mode> found;
  for (std::uint32_t fi = 0;; ++fi) {
    v4l2_fmtdesc fmt{};
    fmt.index = fi;
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd, VIDIOC_ENUM_FMT, &fmt) != 0) break;
    const bool mjpeg = fmt.pixelformat == V4L2_PIX_FMT_MJPEG;
    if (!mjpeg && fmt.pixelformat != V4L2_PIX_FMT_YUYV) continue;
    for (std::uint32_t si = 0;; ++si) {
      v4l2_frmsizeenum size{};
      size.index = si;
      size.pixel_format = fmt.pixelformat;
      if (xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) != 0 || size.type != V4L2_FRMSIZE_TYPE_DISCRETE) break;
      for (std::uint32_t ii = 0;; ++ii) {
        v4l2_frmivalenum ival{};
        ival.index = ii;
        ival.pixel_format = fmt.pixelformat;
        ival.width = size.discrete.width;
        ival.height = size.discrete.height;
        if (xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &ival) != 0 || ival.type != V4L2_FRMIVAL_TYPE_DISCRETE) break;
        if (ival.discrete.numerator == 0) continue;
        // The driver reports seconds per frame, so the rate is the inverse: 1/30 gives 30 fps, and
        // 1/10 gives 10, which the next line drops.
        const float fps = static_cast<float>(ival.discrete.denominator) / static_cast<float>(ival.discrete.numerator);
        if (fps < 15.0f) continue;
        found.push_back({{size.discrete.width, size.discrete.height, fps, mjpeg ? "mjpeg" : "yuyv422"}, mjpeg});
      }
    }
  }
  // Larger area first, then higher rate, then MJPEG before raw: 1920x1080 at 30 precedes 1280x720
  // at 60. The areas are multiplied in 64 bits so that they cannot wrap, and equal modes keep the
  // driver's order.
  std::stable_sort(found.begin(), found.end(), [](const Mode& a, const Mode& b) {
    const auto area_a = std::uint64_t{a.mode.width} * a.mode.height;
    const auto area_b = std::uint64_t{b.mode.width} * b.mode.height;
    if (area_a != area_b) return area_a > area_b;
    if (a.mode.fps != b.mode.fps) return a.mode.fps > b.mode.fps;
    return a.mjpeg && !b.mjpeg;
  });
  std::vector<VideoMode> out;
  for (auto& m : found) out.push_back(std::move(m.mode));
  return out;
}

std::vector<CaptureDevice> cameras() {
  std::vector<CaptureDevice> out;
  for (const auto& node : video_nodes()) {
    CaptureDevice d;
    d.id = std::string(kV4l2Prefix) + node.path.string();
    d.kind = DeviceKind::Camera;
    d.backend = CaptureBackend::LinuxV4l2;
    // O_CLOEXEC keeps the descriptor out of child processes started in the meantime.
    const int fd = ::open(node.path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      // Listed all the same: the preview then reports what keeps it closed.
      d.label = sys_name(node.number);
      if (d.label.empty()) d.label = node.path.string();
      out.push_back(std::move(d));
      continue;
    }
    v4l2_capability cap{};
    if (xioctl(fd, VIDIOC_QUERYCAP, &cap) != 0) {
      ::close(fd);
      continue;
    }
    // capabilities describes the whole physical device, device_caps this node alone. A webcam may
    // expose an extra metadata node, and only device_caps shows that it cannot capture video.
    const auto caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE)) {
      ::close(fd);
      continue;
    }
    const auto* card = reinterpret_cast<const char*>(cap.card);
    // strnlen stops at the end of the fixed array, so the name is read correctly even without a
    // terminator.
    d.label = std::string(core::proc::trim_ws(std::string(card, strnlen(card, sizeof cap.card))));
    if (d.label.empty()) d.label = node.path.string();
    d.video_modes = modes_of(fd);
    ::close(fd);
    out.push_back(std::move(d));
  }
  // The lowest-numbered listed node is the default, even if it could not be opened.
  if (!out.empty()) out.front().is_default = true;
  return out;
}

// Works on the text alone and does not resolve links. Paths under /dev/v4l/ pass although
// cameras() never lists them; such an id matches no listed camera, so without a mode of its own
// the track gets input_for's fallback.
bool valid_path(std::string_view path) {
  return (path.starts_with("/dev/video") || path.starts_with("/dev/v4l/")) && path.find("..") == std::string_view::npos;
}

}  // namespace

std::vector<std::string> v4l2_input_args(std::string_view path, const VideoMode& mode) {
  // "-ts abs" asks for wall-clock timestamps, in keeping with the clock source input_for reports.
  std::vector<std::string> args = {"-f", "v4l2", "-thread_queue_size", "1024", "-ts", "abs"};
  // Without a pixel format the option is left out and FFmpeg picks the format.
  if (mode.pixel_format && !mode.pixel_format->empty()) {
    args.push_back("-input_format");
    args.push_back(*mode.pixel_format);
  }
  args.insert(args.end(), {"-framerate", ffargs::fps_text(mode.fps), "-video_size",
                           std::to_string(mode.width) + "x" + std::to_string(mode.height), "-i", std::string(path)});
  return args;
}

std::vector<contracts::capability::Capability> V4l2Adapter::capabilities() const {
  return {{"capture.camera", "Cámara", Availability::Untested,
           "Implementado con Video4Linux2 y sin probar con cámaras reales.", "ffmpeg v4l2"}};
}

contracts::Result<std::vector<CaptureDevice>> V4l2Adapter::list_devices(DeviceKind kind) {
  if (kind != DeviceKind::Camera) return std::vector<CaptureDevice>{};
  return cameras();
}

contracts::Result<std::vector<PreflightCheck>> V4l2Adapter::preflight(const RecordingConfig& request) {
  std::vector<PreflightCheck> out;
  for (const auto& t : request.tracks) {
    if (t.kind != TrackKind::Camera || !t.device_id.starts_with(kV4l2Prefix)) continue;
    const std::string path = t.device_id.substr(kV4l2Prefix.size());
    // A node that does not exist passes here without a message, since the advice given is about
    // permissions.
    if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), R_OK | W_OK) != 0) {
      out.push_back({"v4l2", "Cámara", CheckOutcome::Error, "No tienes permiso para usar la cámara " + path + ".",
                     "Añade tu usuario al grupo video y vuelve a iniciar la sesión."});
    }
  }
  return out;
}

contracts::Result<contracts::traits::CaptureInputSpec> V4l2Adapter::input_for(const TrackRequest& track) {
  // The prefix is cut only when present, because substr would throw on an id shorter than it; the
  // test below then refuses ids without the prefix. The view points into track.device_id and is
  // copied into the arguments.
  const std::string_view path = std::string_view(track.device_id).substr(
      track.device_id.starts_with(kV4l2Prefix) ? kV4l2Prefix.size() : 0);
  if (track.kind != TrackKind::Camera || !track.device_id.starts_with(kV4l2Prefix) || !valid_path(path)) {
    return tl::unexpected(AppError::make(ErrorCode::InvalidInput, std::string(contracts::traits::kDeviceMismatchMessage))
                              .with_detail(track.device_id));
  }
  VideoMode mode{1280, 720, 30.0f, std::nullopt};
  if (track.video_mode) {
    mode = *track.video_mode;
  } else {
    for (const auto& d : cameras()) {
      if (d.id == track.device_id && !d.video_modes.empty()) mode = d.video_modes.front();
    }
  }
  contracts::traits::CaptureInputSpec spec;
  spec.input_args = v4l2_input_args(path, mode);
  spec.clock_source = "device-wallclock";
  return spec;
}

}  // namespace capture::adapters
