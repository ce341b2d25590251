// Child processes with standard input piped to us and standard error sent to the null device.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "core/proc/child.hpp"

namespace proc_child_stdio_test {

namespace {

// Everything the child writes on `fd` until it closes it.
std::string drain(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      break;
    }
  }
  return out;
}

core::proc::Command shell(std::string script) {
  core::proc::Command cmd;
  cmd.program = "/bin/sh";
  cmd.args = {"-c", std::move(script)};
  return cmd;
}

TEST(ChildStdio, InputLinesReachTheChildAndItsEndEndsTheChild) {
  core::proc::ChildStdio stdio;
  stdio.stdin_pipe = true;
  auto child = core::proc::Child::spawn(shell("while read l; do echo \"<$l>\"; done; echo fin"), stdio);
  ASSERT_TRUE(child) << child.error().message();
  ASSERT_GE(child->stdin_fd(), 0);
  const std::string lines = "uno\ndos\n";
  ASSERT_EQ(::write(child->stdin_fd(), lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  child->close_stdin();
  EXPECT_EQ(child->stdin_fd(), -1);
  EXPECT_EQ(drain(child->stdout_fd()), "<uno>\n<dos>\nfin\n");
  EXPECT_EQ(child->wait(), 0);
}

// 1 MiB on standard error would stop a child on a full pipe that nobody reads.
TEST(ChildStdio, DiscardedStandardErrorNeverBlocksTheChild) {
  core::proc::ChildStdio stdio;
  stdio.stderr_pipe = false;
  auto child = core::proc::Child::spawn(shell("head -c 1048576 /dev/zero >&2; echo listo"), stdio);
  ASSERT_TRUE(child) << child.error().message();
  EXPECT_EQ(child->stderr_fd(), -1);
  EXPECT_EQ(child->stdin_fd(), -1);
  EXPECT_EQ(drain(child->stdout_fd()), "listo\n");
  EXPECT_EQ(child->wait(), 0);
}

}  // namespace

}  // namespace proc_child_stdio_test
