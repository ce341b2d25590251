// The desktop program as a user starts it: the real window on a private X server (Xvfb), a private
// session bus and a temporary data folder. The test finds the window on the display, waits until
// the page's first command has been answered (the program's debug log names every answer it hands
// back to the page), then asks the program to stop as a desktop session does (SIGTERM) and expects
// a clean exit that leaves no helper process behind. A second run reads how the page is drawn
// through the program's window probe (built into test builds, asked for through the environment):
// the front end's style sheets apply, its fonts and files load with their types, and the window
// carries the application's icon. It saves a screenshot of the window in test-artifacts/. A third
// run opens the editor of a stored edit list through the probe, cuts it there and stops the
// program at once: the cut is in the data folder after the exit.
#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>

#include <nlohmann/json.hpp>

#include "app/build.hpp"
#include "contracts/testing/dirs.hpp"
#include "core/secrets/secrets.hpp"
#include "desktop/assets.hpp"
#include "desktop/shell.hpp"
#include "desktop/window_icon.hpp"

// Xlib last: its macros (Status, None, Bool, ...) would clash with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace window_smoke_test {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Generous: the sanitized build starts WebKit's processes slowly on a busy machine. Only a hang
// ever meets these limits.
constexpr auto kStartWait = std::chrono::seconds(60);
constexpr auto kAnswerWait = std::chrono::seconds(60);
constexpr auto kExitWait = std::chrono::seconds(60);
constexpr auto kShotWait = std::chrono::seconds(20);

std::optional<std::string> find_program(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!rest.empty()) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    if (dir.empty()) continue;
    std::string candidate = std::string(dir) + "/" + std::string(name);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// Starts a program: standard input from /dev/null, standard output and error to `out_fd` (or
// /dev/null when negative), and `pass_fd` (when not negative) as descriptor 3. The child dies
// with this process, so a crashed test leaves no server running.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int out_fd, int pass_fd = -1) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  // Child: async-signal-safe calls only.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);
  int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd < 0) ::_exit(127);
  ::dup2(null_fd, 0);
  int out = out_fd >= 0 ? out_fd : null_fd;
  ::dup2(out, 1);
  ::dup2(out, 2);
  if (pass_fd >= 0) {
    if (pass_fd == 3) {
      ::fcntl(3, F_SETFD, 0);
    } else {
      ::dup2(pass_fd, 3);
    }
  }
  ::execve(args[0], args.data(), envp.data());
  ::_exit(127);
}

// Reads one line a helper writes to a pipe at start (a display number, a bus address).
std::optional<std::string> read_first_line(int fd, Clock::time_point deadline) {
  std::string line;
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    line.push_back(c);
  }
  return std::nullopt;
}

void stop_helper(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (::waitpid(pid, nullptr, WNOHANG) == 0) {
    if (Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  pid = -1;
}

// Processes whose environment names this run's data folder: the program and the helper
// processes it starts (WebKit's web and network processes inherit its environment).
std::vector<pid_t> processes_with(const std::string& marker) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "environ", std::ios::binary);
    if (!in) continue;
    std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string_view rest = env;
    while (!rest.empty()) {
      auto end = rest.find('\0');
      if (rest.substr(0, end) == marker) {
        // A zombie still lists its environment until reaped; only living processes count.
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z') {
          out.push_back(static_cast<pid_t>(std::stol(name)));
        }
        break;
      }
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  return out;
}

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

struct FoundWindow {
  Window id = 0;
  int width = 0;
  int height = 0;
  std::string name;
};

// A viewable top-level window of the program (WM_CLASS "lumivale", "Lumivale", as GTK names it
// after the program).
std::optional<FoundWindow> find_program_window(Display* display) {
  Window root = DefaultRootWindow(display);
  Window root_ret = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, root, &root_ret, &parent, &children, &count)) return std::nullopt;
  std::optional<FoundWindow> found;
  for (unsigned int i = 0; i < count && !found; ++i) {
    XClassHint hint{};
    if (!XGetClassHint(display, children[i], &hint)) continue;
    const bool ours = hint.res_name && hint.res_class && std::string_view(hint.res_name) == "lumivale" &&
                      std::string_view(hint.res_class) == "Lumivale";
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    if (!ours) continue;
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(display, children[i], &attrs) || attrs.map_state != IsViewable) continue;
    FoundWindow w;
    w.id = children[i];
    w.width = attrs.width;
    w.height = attrs.height;
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) && name) {
      w.name = name;
      XFree(name);
    }
    found = w;
  }
  if (children) XFree(children);
  return found;
}

// The window's pixels, RGB row by row; empty when the server gives no image.
std::vector<unsigned char> capture(Display* display, const FoundWindow& window) {
  std::vector<unsigned char> rgb;
  XImage* image = XGetImage(display, window.id, 0, 0, static_cast<unsigned>(window.width),
                            static_cast<unsigned>(window.height), AllPlanes, ZPixmap);
  if (!image) return rgb;
  rgb.resize(static_cast<std::size_t>(window.width) * window.height * 3);
  // Shift of a channel's lowest bit within its mask (a TrueColor visual: 0xff0000, 0xff00, 0xff).
  auto shift = [](unsigned long mask) {
    int n = 0;
    while (mask && !(mask & 1)) {
      mask >>= 1;
      ++n;
    }
    return n;
  };
  const int rs = shift(image->red_mask), gs = shift(image->green_mask), bs = shift(image->blue_mask);
  for (int y = 0; y < window.height; ++y) {
    for (int x = 0; x < window.width; ++x) {
      unsigned long p = XGetPixel(image, x, y);
      unsigned char* out = &rgb[(static_cast<std::size_t>(y) * window.width + x) * 3];
      out[0] = static_cast<unsigned char>((p & image->red_mask) >> rs);
      out[1] = static_cast<unsigned char>((p & image->green_mask) >> gs);
      out[2] = static_cast<unsigned char>((p & image->blue_mask) >> bs);
    }
  }
  XDestroyImage(image);
  return rgb;
}

// Whether a picture holds more than one colour (the window's bare background is one).
bool has_content(const std::vector<unsigned char>& rgb) {
  for (std::size_t k = 3; k + 2 < rgb.size(); k += 3) {
    if (std::memcmp(&rgb[k], &rgb[0], 3) != 0) return true;
  }
  return false;
}

// Writes an RGB picture as a PNG file; the error text when it could not.
std::optional<std::string> write_png(const std::vector<unsigned char>& rgb, int width, int height,
                                     const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(width);
  png.height = static_cast<png_uint_32>(height);
  png.format = PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&png, path.c_str(), 0, rgb.data(), 0, nullptr)) return std::string(png.message);
  return std::nullopt;
}

// The 32 by 32 image of the window's _NET_WM_ICON property (GTK writes one image per icon it was
// given) as RGBA bytes; empty when there is none.
std::vector<unsigned char> window_icon_32(Display* display, Window window) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned char> out;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), 0, 1 << 20, False,
                         XA_CARDINAL, &type, &format, &count, &after, &data) != Success ||
      !data) {
    return out;
  }
  // Format 32 arrives as an array of longs: width, height, then ARGB pixels, image after image.
  const auto* values = reinterpret_cast<const unsigned long*>(data);
  for (unsigned long at = 0; format == 32 && at + 2 <= count;) {
    const unsigned long w = values[at], h = values[at + 1];
    if (w == 0 || h == 0 || at + 2 + w * h > count) break;
    if (w == 32 && h == 32) {
      for (unsigned long k = 0; k < w * h; ++k) {
        const unsigned long argb = values[at + 2 + k];
        for (int channel_shift : {16, 8, 0, 24}) out.push_back(static_cast<unsigned char>((argb >> channel_shift) & 0xff));
      }
      break;
    }
    at += 2 + w * h;
  }
  XFree(data);
  return out;
}

// Functions the executable defines and exports in its dynamic symbol table (copy-relocated data
// of the shared libraries is not counted). Empty on success; nullopt when the file is unreadable.
std::optional<std::vector<std::string>> exported_functions(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads `size` bytes at `offset`; empty when the file is shorter.
  auto read_at = [&](std::uint64_t offset, std::uint64_t size) {
    std::string out(size, '\0');
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    if (!in.read(out.data(), static_cast<std::streamsize>(size))) out.clear();
    return out;
  };
  if (!in) return std::nullopt;
  std::string head = read_at(0, sizeof(Elf64_Ehdr));
  if (head.size() != sizeof(Elf64_Ehdr) || head.compare(0, SELFMAG, ELFMAG) != 0 || head[EI_CLASS] != ELFCLASS64)
    return std::nullopt;
  Elf64_Ehdr eh;
  std::memcpy(&eh, head.data(), sizeof eh);
  std::string table = read_at(eh.e_shoff, std::uint64_t{eh.e_shnum} * sizeof(Elf64_Shdr));
  if (table.empty()) return std::nullopt;
  auto section = [&](std::size_t i) {
    Elf64_Shdr sh{};
    if (i < eh.e_shnum) std::memcpy(&sh, table.data() + i * sizeof(Elf64_Shdr), sizeof sh);
    return sh;
  };
  std::vector<std::string> out;
  bool found = false;
  for (std::size_t i = 0; i < eh.e_shnum; ++i) {
    Elf64_Shdr sh = section(i);
    if (sh.sh_type != SHT_DYNSYM || sh.sh_entsize != sizeof(Elf64_Sym)) continue;
    found = true;
    Elf64_Shdr strtab_sh = section(sh.sh_link);
    std::string syms = read_at(sh.sh_offset, sh.sh_size);
    std::string names = read_at(strtab_sh.sh_offset, strtab_sh.sh_size);
    if (syms.size() != sh.sh_size || names.size() != strtab_sh.sh_size) return std::nullopt;
    for (std::size_t off = 0; off + sizeof(Elf64_Sym) <= syms.size(); off += sizeof(Elf64_Sym)) {
      Elf64_Sym sym;
      std::memcpy(&sym, syms.data() + off, sizeof sym);
      // Local entries bind nothing outside the program.
      if (sym.st_shndx == SHN_UNDEF || ELF64_ST_TYPE(sym.st_info) != STT_FUNC ||
          ELF64_ST_BIND(sym.st_info) == STB_LOCAL)
        continue;
      out.emplace_back(sym.st_name < names.size() ? names.c_str() + sym.st_name : "?");
    }
  }
  if (!found) return std::nullopt;
  return out;
}

// The program exports none of its own functions. Otherwise its copies of the C++ library's inline
// functions (shared_ptr's release, ...) take the place of WebKit's and JavaScriptCore's own, and
// in the sanitized build their type checks fail on JavaScriptCore's objects some seconds after
// the page's first call: the window dies.
TEST(DesktopProgram, ExportsNoFunctionOfItsOwn) {
  const std::string exe = test_paths::binary_dir() + "/bin/lumivale";
  auto exported = exported_functions(exe);
  ASSERT_TRUE(exported.has_value()) << exe;
  if (std::find(exported->begin(), exported->end(), "malloc") != exported->end()) {
    GTEST_SKIP() << "el programa lleva dentro el motor de los sanitizers (clang), que debe exportar sus funciones";
  }
  EXPECT_TRUE(exported->empty()) << exported->size() << " funciones exportadas, por ejemplo " << exported->front();
}

class DesktopWindow : public ::testing::Test {
 protected:
  // The private X server's one screen.
  std::string screen_ = "1920x1080x24";

  void SetUp() override {
    auto xvfb = find_program("Xvfb");
    if (!xvfb) GTEST_SKIP() << "Xvfb no está instalado (paquete xvfb): no hay pantalla para la ventana";

    std::random_device rd;
    dir_ = fs::temp_directory_path() /
           ("lumivale-window-" + std::to_string(::getpid()) + "-" + std::to_string(rd() % 1000000));
    fs::remove_all(dir_);
    for (const char* sub : {"data", "home", "home/.config", "home/.cache", "home/.local/share", "home/.local/state", "run"}) {
      fs::create_directories(dir_ / sub);
    }
    ::chmod((dir_ / "run").c_str(), 0700);

    const auto deadline = Clock::now() + kStartWait;
    // Every process of the run, the bus's services included, keeps its files in the temporary
    // folder instead of the user's home.
    session_env_ = inherited_env();
    session_env_.push_back("HOME=" + (dir_ / "home").string());
    session_env_.push_back("XDG_CONFIG_HOME=" + (dir_ / "home/.config").string());
    session_env_.push_back("XDG_CACHE_HOME=" + (dir_ / "home/.cache").string());
    session_env_.push_back("XDG_DATA_HOME=" + (dir_ / "home/.local/share").string());
    session_env_.push_back("XDG_STATE_HOME=" + (dir_ / "home/.local/state").string());
    session_env_.push_back("XDG_RUNTIME_DIR=" + (dir_ / "run").string());

    // A private X server on the first free display; it writes the display number to descriptor 3.
    {
      int fds[2];
      ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
      xvfb_pid_ = spawn({*xvfb, "-displayfd", "3", "-screen", "0", screen_, "-nolisten", "tcp", "-noreset"},
                        session_env_, -1, fds[1]);
      ::close(fds[1]);
      auto number = read_first_line(fds[0], deadline);
      ::close(fds[0]);
      ASSERT_TRUE(number && !number->empty()) << "Xvfb no ha indicado su pantalla";
      display_name_ = ":" + *number;
    }
    XSetErrorHandler(ignore_x_errors);
    display_ = XOpenDisplay(display_name_.c_str());
    ASSERT_NE(display_, nullptr) << "no se puede abrir " << display_name_;
    session_env_.push_back("DISPLAY=" + display_name_);

    // A private session bus, as a desktop session has; without one GLib would start a bus of its
    // own that outlives the test.
    if (auto dbus = find_program("dbus-daemon")) {
      int fds[2];
      ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
      dbus_pid_ =
          spawn({*dbus, "--session", "--nofork", "--nopidfile", "--print-address=3"}, session_env_, -1, fds[1]);
      ::close(fds[1]);
      auto address = read_first_line(fds[0], deadline);
      ::close(fds[0]);
      if (address && !address->empty()) {
        bus_address_ = *address;
      } else {
        std::cout << "[ NOTA ] dbus-daemon no ha arrancado: el programa funciona sin bus de sesión\n";
        stop_helper(dbus_pid_);
      }
    }
    // Without a bus every connection fails at once instead of starting one.
    if (bus_address_.empty()) bus_address_ = "unix:path=" + (dir_ / "run" / "sin-bus").string();
  }

  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (out_fd_ >= 0) ::close(out_fd_);
    if (display_) XCloseDisplay(display_);
    stop_helper(dbus_pid_);
    stop_helper(xvfb_pid_);
    if (!dir_.empty()) {
      std::error_code ec;
      fs::remove_all(dir_, ec);
    }
  }

  // This process's environment without what each run sets for itself.
  static std::vector<std::string> inherited_env() {
    static constexpr std::string_view dropped[] = {
        "DISPLAY=", "WAYLAND_DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=", "XAUTHORITY=", "HOME=", "XDG_CONFIG_HOME=",
        "XDG_CACHE_HOME=", "XDG_DATA_HOME=", "XDG_STATE_HOME=", "XDG_RUNTIME_DIR=", "ASAN_OPTIONS=", "NO_COLOR=",
        "GDK_BACKEND=", "NO_AT_BRIDGE=", "GSETTINGS_BACKEND=", "LUMIVALE_"};
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
      std::string_view v(*e);
      bool drop = false;
      for (auto d : dropped) drop = drop || v.starts_with(d);
      if (!drop) out.emplace_back(v);
    }
    return out;
  }

  // `probe`: the program reports how the page is drawn ("sondeo de la ventana: {...}"). `extra`:
  // more of the program's environment.
  void start_program(bool probe = false, const std::vector<std::string>& extra = {}) {
    const std::string exe = test_paths::binary_dir() + "/bin/lumivale";
    ASSERT_EQ(::access(exe.c_str(), X_OK), 0) << exe;
    std::vector<std::string> env = session_env_;
    const char* asan = std::getenv("ASAN_OPTIONS");
    // GTK, fontconfig and WebKit keep allocations for the life of the process; the leak report at
    // exit would be about them, not about this program.
    env.push_back(std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") + "detect_leaks=0");
    env.push_back("GDK_BACKEND=x11");
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_address_);
    env.push_back("NO_AT_BRIDGE=1");
    env.push_back("GSETTINGS_BACKEND=memory");
    data_marker_ = "LUMIVALE_DATA_DIR=" + (dir_ / "data").string();
    env.push_back(data_marker_);
    env.push_back("LUMIVALE_LOG=info,desktop=debug");
    if (probe) env.push_back("LUMIVALE_WINDOW_PROBE=1");
    env.insert(env.end(), extra.begin(), extra.end());
    env.push_back("NO_COLOR=1");

    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    pid_ = spawn({exe}, env, fds[1]);
    ::close(fds[1]);
    ASSERT_GT(pid_, 0);
    out_fd_ = fds[0];
  }

  // Reads what the program wrote for up to `ms` milliseconds and notes its exit.
  void pump(int ms) {
    if (out_fd_ >= 0) {
      pollfd p{out_fd_, POLLIN, 0};
      if (::poll(&p, 1, ms) > 0) {
        char buf[4096];
        ssize_t n = ::read(out_fd_, buf, sizeof buf);
        if (n > 0) {
          output_.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0) {
          ::close(out_fd_);
          out_fd_ = -1;
        }
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    if (pid_ > 0 && !exit_status_) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exit_status_ = status;
        pid_ = -1;
      }
    }
  }

  // Waits until `done` holds; false when the time ran out, or when the program ended first and
  // `while_running` asks for it to run.
  bool wait_for(const std::function<bool()>& done, Clock::duration limit, bool while_running = true) {
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      if (done()) return true;
      if (while_running && exit_status_) return done();
      pump(100);
    }
    return done();
  }

  // Reads whatever output is already waiting.
  void drain() {
    std::size_t before;
    do {
      before = output_.size();
      pump(0);
    } while (out_fd_ >= 0 && output_.size() != before);
  }

  bool output_has(std::string_view text) const { return output_.find(text) != std::string::npos; }

  // The rest of the first output line that starts with `prefix`, once the line is complete.
  std::optional<std::string> output_line(std::string_view prefix) const {
    for (std::size_t at = output_.find(prefix); at != std::string::npos; at = output_.find(prefix, at + 1)) {
      if (at != 0 && output_[at - 1] != '\n') continue;
      auto end = output_.find('\n', at);
      if (end == std::string::npos) return std::nullopt;
      return output_.substr(at + prefix.size(), end - at - prefix.size());
    }
    return std::nullopt;
  }

  std::string exit_text() const {
    if (!exit_status_) return "sigue en marcha";
    if (WIFEXITED(*exit_status_)) return "salida " + std::to_string(WEXITSTATUS(*exit_status_));
    if (WIFSIGNALED(*exit_status_)) return "terminado por la señal " + std::to_string(WTERMSIG(*exit_status_));
    return "estado " + std::to_string(*exit_status_);
  }

  fs::path dir_;
  pid_t xvfb_pid_ = -1;
  pid_t dbus_pid_ = -1;
  std::vector<std::string> session_env_;
  std::string display_name_;
  std::string bus_address_;
  Display* display_ = nullptr;

  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string output_;
  std::optional<int> exit_status_;
  std::string data_marker_;
};

TEST_F(DesktopWindow, OpensAnswersThePageAndQuitsCleanlyOnSigterm) {
  start_program();
  ASSERT_GT(pid_, 0);

  // 1. The main window is on the display, at least the minimum size the program asks for.
  std::optional<FoundWindow> window;
  ASSERT_TRUE(wait_for([&] { return (window = find_program_window(display_)).has_value(); }, kStartWait))
      << "la ventana no aparece (" << exit_text() << ")\n"
      << output_;
  EXPECT_GE(window->width, 1280) << window->name;
  EXPECT_GE(window->height, 800) << window->name;

  // 2. The page, loaded from the embedded front end, called a command through the "rpc" handler
  // and got its answer back. The placeholder page built without the front end makes no calls.
  auto index = desktop::serve_asset("/");
  ASSERT_TRUE(index.has_value());
  const bool page_calls = index->body.find("<script") != std::string::npos;
  if (page_calls) {
    const std::string answered = "desktop::shell: respuesta a app.bootstrap entregada a la página (correcta)";
    EXPECT_TRUE(wait_for([&] { return output_has(answered); }, kAnswerWait))
        << "la página no ha recibido la respuesta de app.bootstrap (" << exit_text() << ")\n"
        << output_;
  } else if (const char* ci = std::getenv("CI"); ci && std::string_view(ci) == "true") {
    // A full set-up always builds the front end first: the placeholder here means it did not.
    ADD_FAILURE() << "el programa lleva la página provisional en lugar del front end compilado";
  } else {
    std::cout << "[ NOTA ] sin el front end compilado la página no llama a ningún comando\n";
  }
  ASSERT_FALSE(exit_status_) << "el programa terminó antes de tiempo: " << exit_text() << "\n" << output_;
  // The program and WebKit's processes (at least the web process) carry this run's data folder.
  EXPECT_GE(processes_with(data_marker_).size(), 2u);

  // 3. A stop request closes the window through the main loop and the program exits with 0.
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  ASSERT_TRUE(wait_for([&] { return exit_status_.has_value(); }, kExitWait))
      << "el programa no termina tras SIGTERM\n"
      << output_;
  EXPECT_TRUE(WIFEXITED(*exit_status_) && WEXITSTATUS(*exit_status_) == 0) << exit_text() << "\n" << output_;
  EXPECT_TRUE(output_has("petición de cierre recibida")) << output_;
  EXPECT_FALSE(find_program_window(display_).has_value());

  // WebKit's helper processes end with it: none of this run's processes is left.
  std::vector<pid_t> left;
  EXPECT_TRUE(wait_for([&] { return (left = processes_with(data_marker_)).empty(); }, kExitWait, false))
      << "procesos que siguen en marcha: " << left.size() << " (el primero, " << (left.empty() ? 0 : left[0]) << ")";

  // Nothing the sanitizers or GLib consider an error happened on the way.
  drain();
  EXPECT_FALSE(output_has("runtime error:")) << output_;
  EXPECT_FALSE(output_has("ERROR: AddressSanitizer")) << output_;
  EXPECT_FALSE(output_has("-CRITICAL **")) << output_;
}

TEST(DesktopWindowSizes, KeepTheUsualSizesWhereTheyFitAndFitTheWorkAreaWhereNot) {
  struct Case {
    int work_w, work_h;
    desktop::WindowSizes expected;
  };
  const Case cases[] = {
      {1920, 1080, {1440, 900, 1280, 800}},
      {1440, 900, {1440, 900, 1280, 800}},
      {1366, 768, {1366, 768, 1280, 768}},
      {1366, 740, {1366, 740, 1280, 740}},  // a laptop with a panel
      {1280, 1024, {1280, 900, 1280, 800}},
      {1024, 600, {1024, 600, 1024, 600}},
      {0, 0, {1440, 900, 1280, 800}},  // unknown work area
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desktop::window_sizes(c.work_w, c.work_h), c.expected) << c.work_w << "x" << c.work_h;
  }
}

// On the commonest laptop screen the whole window, its right edge and the status bar at its foot
// included, is on the screen.
class DesktopWindowOnALaptop : public DesktopWindow {
 protected:
  void SetUp() override {
    screen_ = "1366x768x24";
    DesktopWindow::SetUp();
  }
};

TEST_F(DesktopWindowOnALaptop, OpensFittedToTheScreen) {
  start_program();
  ASSERT_GT(pid_, 0);
  std::optional<FoundWindow> window;
  ASSERT_TRUE(wait_for([&] { return (window = find_program_window(display_)).has_value(); }, kStartWait))
      << "la ventana no aparece (" << exit_text() << ")\n"
      << output_;
  EXPECT_LE(window->width, 1366) << window->name;
  EXPECT_LE(window->height, 768) << window->name;
  EXPECT_GE(window->width, 1280) << window->name;
  EXPECT_GE(window->height, 700) << window->name;
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  EXPECT_TRUE(wait_for([&] { return exit_status_.has_value(); }, kExitWait)) << "el programa no termina tras SIGTERM\n"
                                                                           << output_;
}

// The front end as the user sees it: its style sheets apply (the brand font, a navigation without
// bullets), its modules, fonts and page icon load with their media types, and the window carries
// the application's icon. An unstyled page (a style sheet refused for its missing type, say) fails
// here.
TEST_F(DesktopWindow, ShowsTheStyledPageWithTheApplicationIcon) {
  start_program(/*probe=*/true);
  ASSERT_GT(pid_, 0);
  std::optional<FoundWindow> window;
  ASSERT_TRUE(wait_for([&] { return (window = find_program_window(display_)).has_value(); }, kStartWait))
      << "la ventana no aparece (" << exit_text() << ")\n"
      << output_;

  const auto icon = window_icon_32(display_, window->id);
  const auto& embedded = desktop::window_icon_rgba();
  EXPECT_TRUE(std::equal(icon.begin(), icon.end(), embedded.begin(), embedded.end()))
      << "la ventana no lleva el icono de 32 por 32 de la aplicación (" << icon.size() << " bytes)";

  std::optional<std::string> probe;
  ASSERT_TRUE(wait_for([&] { return (probe = output_line("sondeo de la ventana: ")).has_value(); }, kAnswerWait))
      << "el programa no ha informado de la página (" << exit_text() << ")\n"
      << output_;

  // The page has settled (fonts included) when the probe answers; the window shows it once WebKit
  // has handed its frame over: the picture is kept when it has content and the next one is the same.
  const fs::path shot = fs::path(test_paths::binary_dir()) / "test-artifacts" / "window.png";
  std::vector<unsigned char> picture, previous;
  wait_for(
      [&] {
        previous = std::move(picture);
        picture = capture(display_, *window);
        return has_content(picture) && picture == previous;
      },
      kShotWait);
  if (picture.empty()) {
    ADD_FAILURE() << "el servidor X no da la imagen de la ventana";
  } else if (auto failed = write_png(picture, window->width, window->height, shot)) {
    ADD_FAILURE() << "captura no guardada: " << *failed;
  } else {
    std::cout << "[ CAPTURA ] " << shot.string() << "\n";
  }

  std::cout << "[ PÁGINA ] " << *probe << "\n";
  using nlohmann::json;
  const json page = json::parse(*probe, nullptr, false);
  ASSERT_TRUE(page.is_object()) << "el informe no es un objeto JSON";
  // One member of the answer, null when missing.
  auto at = [](const json& j, std::string_view key) {
    return j.is_object() && j.contains(key) ? j.at(std::string(key)) : json();
  };
  auto number = [&](const json& j, std::string_view key) {
    const json v = at(j, key);
    return v.is_number() ? v.get<double>() : -1.0;
  };
  auto text = [&](const json& j, std::string_view key) {
    const json v = at(j, key);
    return v.is_string() ? v.get<std::string>() : std::string();
  };
  auto index = desktop::serve_asset("/");
  ASSERT_TRUE(index.has_value());
  if (index->body.find("<script") == std::string::npos) {
    GTEST_SKIP() << "el programa lleva la página provisional: no hay hojas de estilo que comprobar";
  }

  EXPECT_GT(number(page, "rootChildren"), 0) << "el módulo de entrada no ha pintado nada";
  EXPECT_GT(number(page, "cssRules"), 0) << "ninguna regla de estilo se aplica";
  EXPECT_EQ(number(page, "unreadableSheets"), 0);
  // The first family of the body's font is the brand's, and its face has loaded.
  const std::string family = text(page, "bodyFontFamily");
  std::string first = family.substr(0, family.find(','));
  std::erase(first, '"');
  EXPECT_EQ(first, "IBM Plex Sans");
  const json faces = at(page, "loadedFaces");
  EXPECT_TRUE(faces.is_array() && std::find(faces.begin(), faces.end(), "IBM Plex Sans") != faces.end());
  const json failed_faces = at(page, "failedFaces");
  EXPECT_TRUE(failed_faces.is_array() && failed_faces.empty());
  // The navigation is a styled list, not bullets.
  const json nav = at(page, "navItem");
  ASSERT_TRUE(nav.is_object()) << "la página no muestra la navegación";
  EXPECT_TRUE(text(nav, "listStyleType") == "none" || text(nav, "display") != "list-item");
  // Each kind of file arrives with its media type.
  const std::pair<const char*, const char*> kinds[] = {
      {"html", "text/html"}, {"js", "text/javascript"}, {"css", "text/css"},
      {"svg", "image/svg+xml"}, {"woff2", "font/woff2"}, {"woff", "font/woff"}};
  for (const auto& [kind, type] : kinds) {
    const json served = at(at(page, "served"), kind);
    EXPECT_EQ(number(served, "status"), 200) << kind;
    const std::string got = text(served, "type");
    EXPECT_EQ(got.substr(0, got.find(';')), type) << kind;
  }
  EXPECT_GT(number(at(page, "icon"), "width"), 0) << "el icono de la página no se decodifica";
  ASSERT_FALSE(exit_status_) << "el programa terminó antes de tiempo: " << exit_text() << "\n" << output_;

  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  EXPECT_TRUE(wait_for([&] { return exit_status_.has_value(); }, kExitWait)) << "el programa no termina tras SIGTERM";
  drain();
  EXPECT_FALSE(output_has("runtime error:")) << output_;
  EXPECT_FALSE(output_has("ERROR: AddressSanitizer")) << output_;
}

// The back end on a data folder, as the program builds it, for the test's own commands.
nlohmann::json command(const app::App& backend, std::string_view name, const nlohmann::json& args) {
  auto answer = backend.router->dispatch_value(backend.ctx, name, args);
  EXPECT_TRUE(answer.has_value()) << name << ": " << (answer ? std::string() : answer.error().log_text());
  return answer ? *answer : nlohmann::json();
}
app::App backend_on(const fs::path& data) {
  auto built = app::build({data, std::make_shared<core::secrets::MemorySecretStore>(), /*env_overrides=*/true, false});
  if (!built) throw std::runtime_error(built.error().log_text());
  return std::move(*built);
}

// The stored edit list of a piece and how many media stretches its tracks hold.
struct StoredCut {
  std::size_t media = 0;
  std::vector<std::int64_t> starts;  // where each media stretch begins on the timeline
};
StoredCut stored_cut(const app::App& backend, const std::string& piece_id) {
  StoredCut out;
  const nlohmann::json found = command(backend, "media.edl_for_piece", {{"piece_id", piece_id}});
  if (!found.is_object() || !found.contains("id")) return out;
  const nlohmann::json list = command(backend, "store.edl", {{"id", found["id"]}});
  for (const auto& track : list.value("tracks", nlohmann::json::array())) {
    for (const auto& item : track.value("items", nlohmann::json::array())) {
      if (item["kind"].value("type", "") != "MEDIA") continue;
      ++out.media;
      out.starts.push_back(item["timeline"].value("start_ns", std::int64_t{-1}));
    }
  }
  return out;
}

// An edit made in the editor a moment before the window closes is not lost: the page saves 700 ms
// after the last step, and the close asks it to save what is pending first. The edit (the cursor
// moved three seconds on by keyboard, then "Dividir") is made 200 ms before the stop request; after
// a clean exit the stored list, read from the data folder's SQLite file, holds the cut.
TEST_F(DesktopWindow, AnEditMadeJustBeforeClosingIsStored) {
  auto index = desktop::serve_asset("/");
  ASSERT_TRUE(index.has_value());
  if (index->body.find("<script") == std::string::npos) {
    GTEST_SKIP() << "el programa lleva la página provisional: no hay editor que abrir";
  }
  constexpr std::int64_t kS = 1'000'000'000;
  const fs::path data = dir_ / "data";
  std::string piece_id;
  StoredCut before;
  {
    // An eight-second synthetic session and a piece of all of it, through the program's commands.
    const app::App backend = backend_on(data);
    const nlohmann::json session = command(backend, "media.dev_fixture_session", {{"seconds", 8}});
    ASSERT_TRUE(session.contains("id")) << session.dump();
    const nlohmann::json created = command(backend, "media.edl_create",
                                           {{"session_id", session["id"]},
                                            {"range", {{"start_ns", 0}, {"end_ns", 8 * kS}}},
                                            {"aspect", "HORIZONTAL16X9"},
                                            {"title", "Pieza de la prueba de cierre"}});
    ASSERT_TRUE(created.contains("piece")) << created.dump();
    piece_id = created["piece"]["id"];
    before = stored_cut(backend, piece_id);
    ASSERT_GT(before.media, 0u);
  }

  start_program(false, {"LUMIVALE_WINDOW_PROBE=editar", "LUMIVALE_WINDOW_PROBE_PAGE=/vorizur?pieza=" + piece_id});
  ASSERT_GT(pid_, 0);
  // The probe answers once per page load: "abriendo" on the first page, then the edit's step.
  const std::string prefix = "sondeo de la ventana: ";
  auto edit_step = [&]() -> std::optional<std::string> {
    for (std::size_t at = output_.rfind(prefix); at != std::string::npos;
         at = at == 0 ? std::string::npos : output_.rfind(prefix, at - 1)) {
      auto end = output_.find('\n', at);
      if (end == std::string::npos) continue;
      const auto answer = nlohmann::json::parse(output_.substr(at + prefix.size(), end - at - prefix.size()), nullptr, false);
      const std::string step = answer.is_object() ? answer.value("edicion", "") : "";
      if (step != "abriendo") return step.empty() ? output_.substr(at, end - at) : step;
    }
    return std::nullopt;
  };
  std::optional<std::string> step;
  ASSERT_TRUE(wait_for([&] { return (step = edit_step()).has_value(); }, kStartWait + kAnswerWait))
      << "el editor no ha llegado a editar (" << exit_text() << ")\n"
      << output_;
  ASSERT_EQ(*step, "hecha") << output_;
  const std::size_t edited_at = output_.size();

  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_FALSE(exit_status_) << "el programa terminó antes de tiempo: " << exit_text() << "\n" << output_;
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  ASSERT_TRUE(wait_for([&] { return exit_status_.has_value(); }, kExitWait)) << "el programa no termina tras SIGTERM\n"
                                                                             << output_;
  drain();
  EXPECT_TRUE(WIFEXITED(*exit_status_) && WEXITSTATUS(*exit_status_) == 0) << exit_text() << "\n" << output_;
  EXPECT_FALSE(output_has("la página no ha terminado de guardar")) << output_;
  EXPECT_FALSE(output_has("runtime error:")) << output_;
  EXPECT_FALSE(output_has("ERROR: AddressSanitizer")) << output_;
  // Whether the close itself saved it (the usual case) or the page's own delay ran out first on a
  // slow machine: only the first proves the close's part, so the other is noted.
  const std::string saved = "respuesta a media.edl_save entregada a la página (correcta)";
  const auto close_at = output_.find("petición de cierre recibida", edited_at);
  const auto save_at = output_.find(saved, edited_at);
  if (save_at != std::string::npos && close_at != std::string::npos && save_at < close_at) {
    std::cout << "[ NOTA ] la página guardó por su cuenta antes de la petición de cierre\n";
  }

  // The list in the data folder holds the cut: one media stretch more, the new one starting inside
  // the piece.
  const app::App backend = backend_on(data);
  const StoredCut after = stored_cut(backend, piece_id);
  EXPECT_GT(after.media, before.media) << "la división no se ha guardado\n" << output_;
  EXPECT_TRUE(std::any_of(after.starts.begin(), after.starts.end(), [&](std::int64_t t) { return t > 0 && t < 8 * kS; }))
      << "ningún tramo empieza dentro de la pieza";
}

// The editor's preview plays a session's proxy in the window: WebKit hands the file to GStreamer,
// which decodes it, and the picture moves on after "Reproducir".
TEST_F(DesktopWindow, PlaysAProxyInTheEditorPreview) {
  auto index = desktop::serve_asset("/");
  ASSERT_TRUE(index.has_value());
  if (index->body.find("<script") == std::string::npos) {
    GTEST_SKIP() << "el programa lleva la página provisional: no hay editor que abrir";
  }
  constexpr std::int64_t kS = 1'000'000'000;
  const fs::path data = dir_ / "data";
  std::string piece_id;
  {
    // An eight-second synthetic session with its proxies, and a piece of all of it.
    const app::App backend = backend_on(data);
    const nlohmann::json session = command(backend, "media.dev_fixture_session", {{"seconds", 8}});
    ASSERT_TRUE(session.contains("id")) << session.dump();
    const nlohmann::json job = command(backend, "media.build_derivatives", {{"session_id", session["id"]}});
    ASSERT_TRUE(job.contains("id")) << job.dump();
    backend.ctx->jobs->wait_idle(std::chrono::seconds(240));
    const nlohmann::json ended = command(backend, "jobs.get", {{"id", job["id"]}});
    ASSERT_EQ(ended.value("state", ""), "SUCCEEDED") << ended.dump();
    const nlohmann::json created = command(backend, "media.edl_create",
                                           {{"session_id", session["id"]},
                                            {"range", {{"start_ns", 0}, {"end_ns", 8 * kS}}},
                                            {"aspect", "HORIZONTAL16X9"},
                                            {"title", "Pieza de la prueba de reproducción"}});
    ASSERT_TRUE(created.contains("piece")) << created.dump();
    piece_id = created["piece"]["id"];
  }

  start_program(false, {"LUMIVALE_WINDOW_PROBE=reproducir", "LUMIVALE_WINDOW_PROBE_PAGE=/vorizur?pieza=" + piece_id});
  ASSERT_GT(pid_, 0);
  const std::string prefix = "sondeo de la ventana: ";
  auto played = [&]() -> std::optional<nlohmann::json> {
    for (std::size_t at = output_.find(prefix); at != std::string::npos; at = output_.find(prefix, at + 1)) {
      auto end = output_.find('\n', at);
      if (end == std::string::npos) return std::nullopt;
      auto answer = nlohmann::json::parse(output_.substr(at + prefix.size(), end - at - prefix.size()), nullptr, false);
      if (!answer.is_object()) return nlohmann::json{{"reproduccion", output_.substr(at, end - at)}};
      if (answer.value("reproduccion", "") != "abriendo") return answer;
    }
    return std::nullopt;
  };
  std::optional<nlohmann::json> answer;
  ASSERT_TRUE(wait_for([&] { return (answer = played()).has_value(); }, kStartWait + kAnswerWait + kAnswerWait))
      << "el editor no ha llegado a reproducir (" << exit_text() << ")\n"
      << output_;
  EXPECT_EQ(answer->value("reproduccion", ""), "avanza") << answer->dump() << "\n" << output_;
  EXPECT_GT(answer->value("ancho", 0), 0) << answer->dump();
  EXPECT_GT(answer->value("hasta", 0.0), answer->value("desde", 0.0) + 0.5) << answer->dump();

  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  EXPECT_TRUE(wait_for([&] { return exit_status_.has_value(); }, kExitWait)) << "el programa no termina tras SIGTERM";
  drain();
  EXPECT_FALSE(output_has("runtime error:")) << output_;
  EXPECT_FALSE(output_has("ERROR: AddressSanitizer")) << output_;
}

}  // namespace

}  // namespace window_smoke_test
