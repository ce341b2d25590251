// Private display and sound servers for device tests: an Xvfb with its own display number and a
// PulseAudio with its own runtime folder and null sinks. Each is stopped (by its own pid) when the
// object goes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace capture_test {

inline bool program_exists(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const auto dir = rest.substr(0, colon);
    if (::access((std::filesystem::path(dir) / name).c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) break;
    rest = rest.substr(colon + 1);
  }
  return false;
}

// Starts `args` with standard output going to `out_fd` (or inherited when -1). 0 on failure.
inline pid_t spawn(const std::vector<std::string>& args, int out_fd = -1, int close_fd = -1) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  if (close_fd >= 0) posix_spawn_file_actions_addclose(&fa, close_fd);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : 0;
}

inline void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// An Xvfb on the first free display number, with one screen of the given size.
class PrivateXvfb {
 public:
  PrivateXvfb(int width, int height) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                  std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp", "-noreset"},
                 -1, fds[0]);
    ::close(fds[1]);
    std::string number;
    char c;
    while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~PrivateXvfb() { stop(pid_); }
  PrivateXvfb(const PrivateXvfb&) = delete;
  PrivateXvfb& operator=(const PrivateXvfb&) = delete;

  // ":N", or empty when the server did not start.
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = 0;
  std::string display_;
};

// A PulseAudio on a socket in `dir`, with a null sink "sala" and a source "micro" made from a
// second null sink's monitor.
class PrivatePulse {
 public:
  explicit PrivatePulse(const std::filesystem::path& dir) : socket_(dir / "native") {
    std::filesystem::create_directories(dir);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    for (const char* var : {"HOME", "XDG_RUNTIME_DIR", "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH"}) {
      ::setenv(var, dir.c_str(), 1);
    }
    pid_ = spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                  "--load=module-native-protocol-unix socket=" + socket_.string() + " auth-anonymous=1",
                  "--load=module-null-sink sink_name=sala sink_properties=device.description=Sala",
                  "--load=module-null-sink sink_name=virtmic sink_properties=device.description=Virtual",
                  "--load=module-remap-source master=virtmic.monitor source_name=micro "
                  "source_properties=device.description=Micro_virtual"});
    for (int i = 0; i < 100 && pid_ > 0 && !std::filesystem::exists(socket_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (std::filesystem::exists(socket_)) ::setenv("PULSE_SERVER", ("unix:" + socket_.string()).c_str(), 1);
  }
  ~PrivatePulse() { stop(pid_); }
  PrivatePulse(const PrivatePulse&) = delete;
  PrivatePulse& operator=(const PrivatePulse&) = delete;

  bool running() const { return std::filesystem::exists(socket_); }

 private:
  std::filesystem::path socket_;
  pid_t pid_ = 0;
};

}  // namespace capture_test
