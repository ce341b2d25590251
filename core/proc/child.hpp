// A started child process: by default standard input from the null device, standard output and
// standard error piped to us (`ChildStdio` can pipe standard input and discard either output). Dropping the handle of a child that still runs kills it (SIGKILL to its
// process group) and reaps it.
//
// Children are forked by one long-lived thread of this process, so the parent-death signal
// (SIGKILL) that every child asks for fires only when this process ends: children never outlive
// the program. Each child starts with default signal dispositions (SIGPIPE included), an empty
// signal mask, its own process group and no descriptor of ours except its three standard ones.
#pragma once

#include <sys/types.h>

#include <optional>
#include <system_error>

#include <tl/expected.hpp>

#include "core/proc/tools.hpp"

namespace core::proc {

// Where the child's standard streams go.
struct ChildStdio {
  bool stdin_pipe = false;   // false: the null device
  bool stdout_pipe = true;   // false: the null device
  bool stderr_pipe = true;   // false: the null device (a chatty child never fills a pipe nobody reads)
};

class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  // Starts the prepared command. The error is the operating system's reason (the program is
  // missing or not executable, the working folder does not exist, no descriptors left).
  static tl::expected<Child, std::error_code> spawn(const Command& cmd);
  static tl::expected<Child, std::error_code> spawn(const Command& cmd, ChildStdio stdio);

  pid_t pid() const noexcept { return pid_; }
  // Write end of the standard-input pipe (blocking, close-on-exec); -1 when not piped or closed.
  int stdin_fd() const noexcept { return in_fd_; }
  void close_stdin() noexcept;
  // Read ends of the pipes (non-blocking, close-on-exec); -1 once closed or not piped.
  int stdout_fd() const noexcept { return out_fd_; }
  int stderr_fd() const noexcept { return err_fd_; }
  // Readable once the child has exited; -1 when the kernel offers no process descriptor.
  int exit_fd() const noexcept { return pid_fd_; }
  void close_stdout() noexcept;
  void close_stderr() noexcept;

  // Reaps the child if it has exited; the raw wait status once reaped.
  std::optional<int> try_wait() noexcept;
  // Blocks until the child has exited and reaps it.
  int wait() noexcept;
  // SIGKILL to the child's process group while it has not been reaped.
  void kill() noexcept;
  bool reaped() const noexcept { return status_.has_value(); }

 private:
  void reset() noexcept;

  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  int pid_fd_ = -1;
  std::optional<int> status_;
};

}  // namespace core::proc
