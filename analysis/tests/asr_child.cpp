/*
 * Runs programs as child processes for the tests and turns how they end into plain values.
 * run_child joins the child's three standard streams to pipes, then feeds the input and collects
 * both outputs in one poll loop until all three pipes are closed, and only then reaps the child.
 * run_tool is the quiet variant: it points the streams at /dev/null and keeps just success or
 * failure. Both block until the child has ended.
 */
#include "analysis/tests/asr_child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace asr_test {
namespace {

// The array borrows the strings' storage, so program and args must outlive the spawn call. The
// closing null pointer marks the end of argv.
std::vector<char*> c_args(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> out;
  out.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// Signal deaths follow the shell's convention, so an abort (signal 6) gives 134 and cannot be
// mistaken for a small exit status.
int status_of(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

}  // namespace

ChildResult run_child(const std::string& program, const std::vector<std::string>& args, const ChildOptions& options) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps the child from inheriting the parent's pipe ends; holding the write end of
  // its own input, it would never see end of file. The dup2 copies below do not carry the flag.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  auto argv = c_args(program, args);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
  // The parent must also drop the child's ends: with out[1] or err[1] still open here, the reads
  // below would never report end of file.
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  ChildResult result;
  // posix_spawn returns the error number itself; status stays -1.
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    result.err = std::strerror(rc);
    return result;
  }
  // Once the read end is gone, the child's writes to standard output fail. The -1 takes the stream
  // out of the loop.
  if (options.close_stdout_early) {
    ::close(out[0]);
    out[0] = -1;
  }
  // Feed the input and drain both outputs together, so that no pipe fills up.
  auto old = ::signal(SIGPIPE, SIG_IGN);
  // SIGPIPE is ignored only after the spawn, so the child does not inherit that setting.
  std::size_t written = 0;
  int in_fd = in[1];
  if (options.input.empty()) {
    ::close(in_fd);
    in_fd = -1;
  } else {
    ::fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  while (out[0] >= 0 || err[0] >= 0 || in_fd >= 0) {
    // poll skips negative descriptors and leaves their revents at 0, so closed streams can keep
    // their slots.
    pollfd fds[3] = {{in_fd, POLLOUT, 0}, {out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (in_fd >= 0 && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = ::write(in_fd, options.input.data() + written, options.input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      // A child that stops reading (EPIPE) is no failure: the rest of the input counts as written
      // and the pipe is closed.
      if (n < 0 && errno != EAGAIN && errno != EINTR) written = options.input.size();
      if (written == options.input.size()) {
        ::close(in_fd);
        in_fd = -1;
      }
    }
    for (int k : {1, 2}) {
      int& fd = k == 1 ? out[0] : err[0];
      std::string& sink = k == 1 ? result.out : result.err;
      if (fd >= 0 && (fds[k].revents & (POLLIN | POLLHUP | POLLERR))) {
        char buf[65536];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
          sink.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
          ::close(fd);
          fd = -1;
        }
      }
    }
  }
  ::signal(SIGPIPE, old);
  // Waiting comes after draining, since a child blocked on a full pipe would never exit.
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  result.status = status_of(raw);
  return result;
}

// Looks argv[0] up in PATH. A signal death or a failed spawn counts as false, as does an empty
// argv.
bool run_tool(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  // Must stay alive until the spawn, because cargs points into it.
  std::vector<std::string> rest(argv.begin() + 1, argv.end());
  std::vector<char*> cargs = c_args(argv[0], rest);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, argv[0].c_str(), &fa, nullptr, cargs.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(raw) && WEXITSTATUS(raw) == 0;
}

}  // namespace asr_test
