// A started child process: standard input from the null device, standard output and standard
// error piped to us. Dropping the handle of a child that still runs kills it (SIGKILL to its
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

  pid_t pid() const noexcept { return pid_; }
  // Read ends of the pipes (non-blocking, close-on-exec); -1 once closed.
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
  int out_fd_ = -1;
  int err_fd_ = -1;
  int pid_fd_ = -1;
  std::optional<int> status_;
};

}  // namespace core::proc
