/*
 * Starts a capture child with its standard input piped, drains its output on detached threads and
 * ends it in steps of growing force. The threads share only the line store and the frame counter
 * with the Proc, both through shared pointers, so they may outlive it. Error text flows from
 * read_stderr into the store and out through take_stderr; image bytes flow through cut_jpeg_images
 * to the sink. Waiting and stopping rest on try_wait, asked before a signal is sent.
 */
#include "capture/process/proc.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "core/proc/text.hpp"
#include "core/proc/tools.hpp"

namespace capture::process {

using contracts::AppError;
using contracts::ErrorCode;

namespace {

constexpr std::size_t kJpegKeep = 8u * 1024u * 1024u;

// Blocks until the descriptor is readable or hung up; false on a poll error other than EINTR.
bool wait_readable(int fd) {
  // A hang-up is reported even though only POLLIN is requested, so a closed pipe also ends the
  // wait and the next read returns 0.
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    const int r = ::poll(&p, 1, -1);
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

// Reads what is there; 0 at end of stream, -1 on an error.
ssize_t read_some(int fd, char* buf, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buf, size);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    // An empty non-blocking pipe is not an error: the thread sleeps in poll until there is
    // something to read.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!wait_readable(fd)) return -1;
      continue;
    }
    return -1;
  }
}

// A template because Proc::Lines is private and cannot be named here; spawn_program supplies the
// type. Text is gathered in `pending` until a line feed completes a line, since a read may stop in
// the middle of one.
template <class Lines>
void read_stderr(int fd, std::shared_ptr<Lines> out) {
  char buf[8192];
  std::string pending;
  auto emit = [&](std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Conversion happens before the lock is taken, so take_stderr is not held up by it.
    if (!core::proc::utf8_valid(line)) line = core::proc::utf8_lossy(line);
    std::lock_guard lock(out->m);
    // At the limit new lines are dropped and the older ones kept until take_stderr empties the
    // store. Reading goes on regardless, because a full pipe would block the child.
    if (out->lines.size() < kStderrLineLimit) out->lines.push_back(std::move(line));
  };
  for (;;) {
    const ssize_t n = read_some(fd, buf, sizeof buf);
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (auto nl = pending.find('\n', start); nl != std::string::npos; nl = pending.find('\n', start)) {
      emit(pending.substr(start, nl - start));
      start = nl + 1;
    }
    // Only the unfinished tail stays: after "ab\ncd", "ab" has been emitted and "cd" waits for the
    // next read.
    pending.erase(0, start);
  }
  // The last line may end with the stream instead of a line feed.
  if (!pending.empty()) emit(std::move(pending));
  ::close(fd);
}

// `buffer` carries an unfinished image from one read to the next. The counter rises only after the
// sink has returned, so frames() counts images already handed over.
void pump_preview(int fd, FrameSink sink, std::shared_ptr<std::atomic<std::uint64_t>> frames) {
  std::vector<std::uint8_t> buffer;
  buffer.reserve(256 * 1024);
  std::vector<char> chunk(64 * 1024);
  for (;;) {
    const ssize_t n = read_some(fd, chunk.data(), chunk.size());
    if (n <= 0) break;
    buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + n);
    const auto published = cut_jpeg_images(buffer, sink);
    if (published > 0) frames->fetch_add(published);
  }
  ::close(fd);
}

// Writes one byte to a pipe whose reader may be gone, without ever raising SIGPIPE in this
// process: the signal is blocked for the write and a pending one is taken back.
void write_quit(int fd) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  ssize_t n = 0;
  do {
    n = ::write(fd, "q", 1);
  } while (n < 0 && errno == EINTR);
  // The failed write leaves SIGPIPE pending on this thread. It must be consumed before the old
  // mask returns, or it would be delivered then; the zero timeout keeps this from blocking.
  if (n < 0 && errno == EPIPE) {
    const timespec zero{0, 0};
    while (::sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

// Searches for a start marker, then for the first end marker after it, and repeats behind that
// image. With 00 FF D8 11 FF D9 FF, the sink gets the five bytes from offset 1, `pos` becomes 6
// and the last FF stays, as it may be half of a marker split between reads.
std::uint64_t cut_jpeg_images(std::vector<std::uint8_t>& buffer, const FrameSink& sink) {
  std::uint64_t count = 0;
  std::size_t pos = 0;
  for (;;) {
    std::size_t soi = std::string_view::npos;
    for (std::size_t i = pos; i + 1 < buffer.size(); ++i) {
      if (buffer[i] == 0xFF && buffer[i + 1] == 0xD8) {
        soi = i;
        break;
      }
    }
    // An end marker needs two more bytes after the start marker. The subtraction cannot wrap,
    // because a found start marker lies wholly inside the buffer.
    if (soi == std::string_view::npos || buffer.size() - soi - 2 < 2) break;
    std::size_t eoi = std::string_view::npos;
    for (std::size_t i = soi + 2; i + 1 < buffer.size(); ++i) {
      if (buffer[i] == 0xFF && buffer[i + 1] == 0xD9) {
        eoi = i;
        break;
      }
    }
    if (eoi == std::string_view::npos) break;
    if (sink) sink(std::vector<std::uint8_t>(buffer.begin() + static_cast<std::ptrdiff_t>(soi),
                                             buffer.begin() + static_cast<std::ptrdiff_t>(eoi + 2)));
    ++count;
    pos = eoi + 2;
    if (pos >= buffer.size()) break;
  }
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(std::min(pos, buffer.size())));
  // Tested after the finished images are removed, so only the unfinished remainder counts towards
  // the limit.
  if (buffer.size() > kJpegKeep) buffer.clear();
  return count;
}

contracts::Result<Proc> Proc::spawn(const std::shared_ptr<core::context::AppContext>& ctx,
                                    const std::filesystem::path& cwd, std::vector<std::string> args,
                                    std::optional<std::string> preview_id) {
  auto ffmpeg = core::proc::ffmpeg();
  if (!ffmpeg) return tl::unexpected(ffmpeg.error());
  FrameSink sink;
  // Without an id, a context or a server the sink stays empty, and spawn_program then leaves
  // standard output unpiped. The sink holds its own reference to the context, which keeps it alive
  // while the detached thread publishes.
  if (preview_id && ctx && ctx->server) {
    sink = [ctx, id = std::move(*preview_id)](std::vector<std::uint8_t> image) {
      ctx->server->previews.publish(id, std::move(image));
    };
  }
  return spawn_program(*ffmpeg, cwd, std::move(args), std::move(sink));
}

contracts::Result<Proc> Proc::spawn_program(const std::filesystem::path& program, const std::filesystem::path& cwd,
                                            std::vector<std::string> args, FrameSink frames) {
  core::proc::Command cmd;
  cmd.program = program;
  cmd.args = std::move(args);
  cmd.cwd = cwd;
  core::proc::ChildStdio stdio;
  stdio.stdin_pipe = true;
  // Piped only when there is a sink to drain it; an unread pipe would fill up and stall the child.
  stdio.stdout_pipe = static_cast<bool>(frames);
  auto child = core::proc::Child::spawn(cmd, stdio);
  if (!child) {
    AppError e = AppError::make(ErrorCode::ExternalTool, std::string(kSpawnFailed));
    e.detail = fmt::format("{}: {}", program.string(), child.error().message());
    e.recovery = std::string(kSpawnFailedRecovery);
    e.retryable = false;
    return tl::unexpected(std::move(e));
  }
  Proc p;
  p.child_ = std::move(*child);
  p.pid_ = p.child_.pid();
  p.stderr_ = std::make_shared<Lines>();
  p.frames_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  // The threads own duplicates of the read ends, so that dropping the Proc never closes a
  // descriptor under them; each ends when the child's side closes.
  if (p.child_.stderr_fd() >= 0) {
    // The duplicate gets a number of at least 3, clear of the standard streams, and is
    // close-on-exec so that programs started later do not inherit it.
    const int fd = ::fcntl(p.child_.stderr_fd(), F_DUPFD_CLOEXEC, 3);
    if (fd >= 0) std::thread(read_stderr<Lines>, fd, p.stderr_).detach();
    p.child_.close_stderr();
  }
  if (p.child_.stdout_fd() >= 0) {
    const int fd = ::fcntl(p.child_.stdout_fd(), F_DUPFD_CLOEXEC, 3);
    if (fd >= 0) std::thread(pump_preview, fd, std::move(frames), p.frames_).detach();
    p.child_.close_stdout();
  }
  return p;
}

std::optional<bool> Proc::exited() {
  const auto status = child_.try_wait();
  if (!status) return std::nullopt;
  // An end by signal counts as failure, just like a non-zero status.
  return WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// Checks the child before the clock, so even a zero limit notices one that has already ended.
// Sleeps on exit_fd where there is one, otherwise in naps of at most 10 ms.
bool Proc::wait_for(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (child_.try_wait()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    if (child_.exit_fd() >= 0) {
      pollfd p{child_.exit_fd(), POLLIN, 0};
      // The added millisecond makes up for the truncated remainder: with 0.4 ms left, poll waits 1
      // ms instead of spinning on 0. The cap has try_wait asked again about once a second.
      const int r = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count() + 1, 1000)));
      if (r < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
    }
  }
}

void Proc::kill() {
  if (child_.pid() <= 0 || child_.try_wait()) return;
  child_.kill();
  wait_for(std::chrono::seconds(3));
}

// Each stage runs only if the one before did not end the child. With a limit of 5 s the call may
// take about 11 s: 5 after the "q", 3 after SIGTERM and 3 inside kill().
bool Proc::stop_gracefully(std::chrono::milliseconds limit) {
  if (child_.stdin_fd() >= 0) {
    write_quit(child_.stdin_fd());
    child_.close_stdin();
  }
  if (child_.pid() <= 0 || wait_for(limit)) return true;
  // An unreaped child keeps its pid, so asking try_wait first ensures the signal cannot reach an
  // unrelated process. The leading :: selects the system call over the member kill().
  if (!child_.try_wait()) ::kill(pid_, SIGTERM);
  if (wait_for(std::chrono::seconds(3))) return true;
  kill();
  return false;
}

std::vector<std::string> Proc::take_stderr() {
  std::vector<std::string> out;
  if (!stderr_) return out;
  std::lock_guard lock(stderr_->m);
  // Swapping under the lock leaves an empty store, so the line limit starts afresh.
  out.swap(stderr_->lines);
  return out;
}

}  // namespace capture::process
