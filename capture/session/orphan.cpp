/*
 * Works out whether a process id found in a session folder still belongs to that session's
 * recorder, and ends such a process. The calls build on each other: parse_pid yields a usable
 * number, is_session_ffmpeg checks program and working folder through /proc, and stop_orphan sends
 * the signals. stop_orphan checks only that the process exists, so the identity check has to come
 * first.
 */
#include "capture/session/orphan.hpp"

#include <signal.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <limits>
#include <string>
#include <system_error>
#include <thread>

#include "core/proc/text.hpp"
#include "core/proc/tools.hpp"

namespace capture::session {

namespace fs = std::filesystem;

namespace {

bool alive(std::uint32_t pid) {
  // Signal 0 delivers nothing and only tests for existence. EPERM means the process exists but may
  // not be signalled by this user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::optional<fs::path> proc_link(std::uint32_t pid, const char* what) {
  std::error_code ec;
  auto target = fs::read_symlink(fs::path("/proc") / std::to_string(pid) / what, ec);
  if (ec) return std::nullopt;
  return target;
}

}  // namespace

std::optional<std::uint32_t> parse_pid(std::string_view text) {
  const std::string_view t = core::proc::trim_ws(text);
  if (t.empty()) return std::nullopt;
  for (const char c : t)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // Digits that overflow 32 bits, such as "4294967296", end here with an error code.
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  // Above the largest pid_t, kill() would read the number as a process group.
  if (v == 0 || v > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return std::nullopt;
  return v;
}

bool is_session_ffmpeg(std::uint32_t pid, const fs::path& folder) {
  if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return false;
  auto exe = proc_link(pid, "exe");
  auto cwd = proc_link(pid, "cwd");
  if (!exe || !cwd) return false;
  std::string exe_text = exe->string();
  constexpr std::string_view kDeleted = " (deleted)";
  // Linux adds this suffix when the running executable was removed or replaced, as in an upgrade:
  // "/usr/bin/ffmpeg (deleted)" must still give "ffmpeg".
  if (exe_text.ends_with(kDeleted)) exe_text.resize(exe_text.size() - kDeleted.size());
  const std::string name = fs::path(exe_text).filename().string();
  bool ffmpeg = name == "ffmpeg";
  if (!ffmpeg) {
    if (auto found = core::proc::ffmpeg()) {
      std::error_code ec;
      // The exe link names the real file, so when the lookup finds a symbolic link the name of its
      // target has to be compared as well.
      const auto resolved = fs::canonical(*found, ec);
      ffmpeg = name == found->filename().string() || (!ec && name == resolved.filename().string());
    }
  }
  if (!ffmpeg) return false;
  std::error_code ec;
  // The cwd link is already resolved; without resolving `folder` too, a symbolic link in its path
  // would make the same folder look different.
  const auto here = fs::canonical(folder, ec);
  return !ec && *cwd == here;
}

bool stop_orphan(std::uint32_t pid) {
  // For kill(), 0 would mean the caller's own process group.
  if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return false;
  if (!alive(pid)) return false;
  (void)::kill(static_cast<pid_t>(pid), SIGTERM);
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!alive(pid)) return true;
  }
  (void)::kill(static_cast<pid_t>(pid), SIGKILL);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // After SIGKILL the exit is not checked again, so true means the process was found and
  // signalled.
  return true;
}

}  // namespace capture::session
