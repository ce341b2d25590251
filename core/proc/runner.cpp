/*
 * Starts an outside program, reads its two output pipes on the calling thread and turns the way it
 * ended into a result or an error. One poll loop waits on the pipes, the program's exit, the
 * deadline and an event descriptor that a stop request from another thread makes readable.
 * Standard output comes first: the loop watches for the exit only after that stream has closed,
 * and then goes on until standard error closes too. Standard error passes through a line splitter
 * into a short tail, from which the error of an unsuccessful run can later be built.
 */
#include "core/proc/runner.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <stop_token>

#include "core/log/log.hpp"
#include "core/proc/child.hpp"
#include "core/proc/text.hpp"

namespace core::proc {
namespace {

using contracts::AppError;
using contracts::ErrorCode;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kNoSpace = "No space left on device";

// True for 0x80 to 0xBF, the second and later bytes of a character: in é (C3 A9) it holds for A9
// but not for C3.
bool is_utf8_continuation(char c) noexcept { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string os_text(int err) {
  std::string text = std::strerror(err);
  char num[16];
  // Sixteen characters hold any int (at most 11, as in -2147483648), so the conversion cannot fail
  // and its error code is dropped.
  auto [end, ec] = std::to_chars(num, num + sizeof num, err);
  (void)ec;
  text += " (os error ";
  text.append(num, end);
  text += ")";
  return text;
}

// Standard error, read line by line into the tail. After a line that is not valid UTF-8 the tail
// stops growing, but the pipe is still drained so the program never blocks or gets SIGPIPE.
class StderrTail {
 public:
  // A read can end anywhere, so what follows the last line feed waits in pending_ for the next
  // call: "ab\ncd" finishes "ab" and keeps "cd".
  void feed(std::string_view data) {
    while (!data.empty()) {
      const std::size_t lf = data.find('\n');
      if (lf == std::string_view::npos) {
        pending_.append(data);
        if (pending_.size() > kPendingCap) compact();
        return;
      }
      pending_.append(data.substr(0, lf));
      finish_line(true);
      data.remove_prefix(lf + 1);
    }
  }

  // Needed at the end of the stream, when a last line without a line feed is still pending. A
  // second call finds nothing pending and changes nothing.
  void finish() {
    if (!pending_.empty()) finish_line(false);
  }

  std::string take() { return std::move(tail_); }

 private:
  // A very long line only contributes its last 8192 bytes to the tail: keep a little more than
  // that, checking the dropped front for validity.
  static constexpr std::size_t kPendingCap = 4 * kTailLimit;

  void compact() {
    // Runs only above 32768 pending bytes, so the subtraction cannot wrap. With 32769 bytes the
    // cut is at 24573, or further back if that falls inside a character, so that neither half
    // starts or ends with a split one.
    std::size_t drop = pending_.size() - (kTailLimit + 4);
    while (drop > 0 && is_utf8_continuation(pending_[drop])) --drop;
    // Must be remembered until the line ends, because finish_line sees only the bytes that are
    // left and could find those valid.
    if (!utf8_valid(std::string_view(pending_).substr(0, drop))) pending_invalid_ = true;
    pending_.erase(0, drop);
  }

  void finish_line(bool had_line_feed) {
    std::string_view line = pending_;
    if (had_line_feed && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!stopped_) {
      if (pending_invalid_ || !utf8_valid(line)) {
        stopped_ = true;
      } else {
        push_tail(tail_, line);
      }
    }
    pending_.clear();
    pending_invalid_ = false;
  }

  std::string tail_;
  std::string pending_;
  bool pending_invalid_ = false;
  bool stopped_ = false;
};

AppError invalid_utf8_error() {
  return AppError::from_io(std::make_error_code(std::errc::illegal_byte_sequence),
                           "stream did not contain valid UTF-8");
}

// Lets another thread end a poll that may have no time limit. The object owns its descriptor, so
// it cannot be copied: two destructors would close the same number.
class Wakeup {
 public:
  Wakeup() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Wakeup() {
    if (fd_ >= 0) ::close(fd_);
  }
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;
  int fd() const { return fd_; }
  void signal() const noexcept {
    const std::uint64_t one = 1;
    // The descriptor does not block. A write is refused only when the counter is full, and then it
    // is readable anyway, so the result does not matter.
    const ssize_t ignored = ::write(fd_, &one, sizeof one);
    (void)ignored;
  }
  void drain() const noexcept {
    std::uint64_t value = 0;
    // Reading sets the counter back to zero; otherwise each later poll would return at once.
    const ssize_t ignored = ::read(fd_, &value, sizeof value);
    (void)ignored;
  }

 private:
  int fd_;
};

struct WakeOnStop {
  const Wakeup* wake;
  void operator()() const noexcept { wake->signal(); }
};

}  // namespace

void push_tail(std::string& tail, std::string_view line) {
  tail.append(line);
  tail.push_back('\n');
  if (tail.size() > kTailLimit) {
    // With 8200 bytes the first 8 go, and the cut then moves forward past the rest of a split
    // character. The tail can so end up a little under the limit, and its oldest line may have
    // lost its beginning.
    std::size_t cut = tail.size() - kTailLimit;
    while (cut < tail.size() && is_utf8_continuation(tail[cut])) ++cut;
    tail.erase(0, cut);
  }
}

AppError tool_failed(std::string_view tool, const RunOutput& output) {
  // Last line that holds something other than white space, taken untrimmed.
  std::string_view last;
  std::string_view rest = output.stderr;
  // Walks backwards from the end. For "bad file\r\n\n" the final line feed is dropped, the empty
  // line is skipped and "bad file" is found without its carriage return. If every line is blank,
  // `last` stays empty.
  if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
  while (true) {
    const std::size_t lf = rest.rfind('\n');
    std::string_view line = lf == std::string_view::npos ? rest : rest.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!trim_ws(line).empty()) {
      last = line;
      break;
    }
    if (lf == std::string_view::npos) break;
    rest = rest.substr(0, lf);
  }

  std::string detail = "código ";
  if (output.code) {
    char num[16];
    auto [end, ec] = std::to_chars(num, num + sizeof num, *output.code);
    (void)ec;
    detail += "Some(";
    detail.append(num, end);
    detail += ")";
  } else {
    detail += "None";
  }
  detail += ": ";
  detail += last;

  const std::string message = std::string(tool) + " ha terminado con error.";
  // Looks through the whole kept tail, not just the last line, since a program may print more
  // after the message.
  if (output.stderr.find(kNoSpace) != std::string::npos) {
    return AppError::make(ErrorCode::DiskFull, message)
        .with_detail(std::move(detail))
        .with_recovery("Libera espacio o elige otro destino. Los originales no se han modificado.");
  }
  return AppError::make(ErrorCode::ExternalTool, message).with_detail(std::move(detail));
}

contracts::Result<RunOutput> run(const std::filesystem::path& program, std::vector<std::string> args,
                                 RunOptions options) {
  // Never called, because standard output is captured here; it only fills the parameter.
  static const LineFn ignore = [](std::string_view) {};
  return run_with_lines(program, std::move(args), std::move(options), true, ignore);
}

contracts::Result<RunOutput> run_with_lines(const std::filesystem::path& program, std::vector<std::string> args,
                                            RunOptions options, bool capture_stdout, const LineFn& on_line) {
  static const auto logger = core::log::get("core::proc");
  const Command cmd = command(program, std::move(args), options);
  auto spawned = Child::spawn(cmd);
  if (!spawned) {
    logger->debug("could not start {}: {}", program.string(), spawned.error().message());
    return contracts::fail(AppError::make(ErrorCode::ExternalTool, "No se ha podido iniciar la herramienta externa.")
                               .with_detail(program.string() + ": " + os_text(spawned.error().value())));
  }
  Child child = std::move(*spawned);
  logger->debug("started {} (pid {})", program.string(), child.pid());

  Wakeup wake;
  if (wake.fd() < 0) return contracts::fail(AppError::internal("eventfd: " + os_text(errno)));
  const std::stop_token token = options.cancel;
  // Declared after `wake` so that it is destroyed first. Its destructor waits for a callback
  // running on another thread, so none can write to a descriptor that is already closed. If the
  // stop was requested earlier, the callback runs right here and the first round of the loop sees
  // it.
  std::stop_callback<WakeOnStop> on_stop(token, WakeOnStop{&wake});
  std::optional<Clock::time_point> deadline;
  if (options.timeout) deadline = Clock::now() + *options.timeout;

  std::string out;
  std::string pending;  // line mode: the bytes of the line being read
  StderrTail err_tail;
  char buf[kTailLimit];

  // Hands the complete lines of `pending` to the callback; false on invalid UTF-8.
  auto deliver_lines = [&](bool at_end) -> bool {
    // `start` moves past each delivered line and the buffer is erased once at the end: "a\nb\nc"
    // hands over "a" and "b" and keeps "c", unless the stream has ended. A stop leaves the loop
    // with true, and the main loop then deals with it.
    std::size_t start = 0;
    while (!token.stop_requested()) {
      const std::size_t lf = pending.find('\n', start);
      std::string_view line;
      if (lf == std::string::npos) {
        if (!at_end || start == pending.size()) break;
        line = std::string_view(pending).substr(start);
        start = pending.size();
      } else {
        line = std::string_view(pending).substr(start, lf + 1 - start);
        start = lf + 1;
      }
      // Checked on whole lines only, so a character split between two reads is not taken for an
      // error.
      if (!utf8_valid(line)) return false;
      // The view points into `pending`, so the callback must copy whatever it wants to keep.
      on_line(trim_end_ws(line));
    }
    pending.erase(0, start);
    return true;
  };

  auto killed = [&](AppError error) -> contracts::Result<RunOutput> {
    child.kill();
    child.wait();
    return contracts::fail(std::move(error));
  };

  bool exited = false;
  for (;;) {
    const bool out_open = child.stdout_fd() >= 0;
    const bool err_open = child.stderr_fd() >= 0;
    // Not asked while standard output is open, so output still in the pipe is read before the exit
    // counts.
    if (!out_open && !exited) exited = child.try_wait().has_value();
    // Once the program has exited, only the rest of standard error is collected: a stop or the
    // deadline then ends the collection, not the run.
    const bool stopped = token.stop_requested();
    const bool late = deadline && Clock::now() >= *deadline;
    if (stopped || late) {
      if (!exited) {
        // When a stop and the deadline coincide, the stop wins and the error is the cancellation.
        if (stopped) return killed(AppError::cancelled());
        std::string detail = program.string() + ": ";
        char num[24];
        auto [end, ec] = std::to_chars(num, num + sizeof num, options.timeout->count());
        (void)ec;
        detail.append(num, end);
        detail += " ms";
        logger->debug("time-out of {} (pid {})", program.string(), child.pid());
        return killed(AppError::make(ErrorCode::Timeout, "La herramienta externa no ha terminado a tiempo.")
                          .with_detail(std::move(detail)));
      }
      break;
    }
    if (exited && !err_open) break;

    // At most three entries are used, since the exit descriptor takes its place only after
    // standard output has closed. An index of -1 marks a stream that is not watched in this round.
    pollfd fds[4];
    nfds_t n = 0;
    fds[n++] = {wake.fd(), POLLIN, 0};
    int out_idx = -1, err_idx = -1, exit_idx = -1;
    if (out_open) {
      out_idx = static_cast<int>(n);
      fds[n++] = {child.stdout_fd(), POLLIN, 0};
    }
    if (err_open) {
      err_idx = static_cast<int>(n);
      fds[n++] = {child.stderr_fd(), POLLIN, 0};
    }
    int wait_ms = -1;
    if (!out_open && !exited) {
      if (child.exit_fd() >= 0) {
        exit_idx = static_cast<int>(n);
        fds[n++] = {child.exit_fd(), POLLIN, 0};
      } else {
        wait_ms = 20;  // no process descriptor: look again shortly
      }
    }
    if (deadline) {
      // Rounded up, since 0.4 ms cut to 0 would make poll return at once, again and again, until
      // the deadline. Long waits are split: with 90 s left, poll waits 60 s and the next round
      // takes the rest.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      const int left_ms = left < 0 ? 0 : (left > 60000 ? 60000 : static_cast<int>(left));
      wait_ms = wait_ms < 0 ? left_ms : std::min(wait_ms, left_ms);
    }
    const int ready = ::poll(fds, n, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      // Saved first, because the calls that end the program can change errno.
      const int e = errno;
      child.kill();
      child.wait();
      return contracts::fail(AppError::from_errno(e));
    }
    if (fds[0].revents != 0) wake.drain();

    // Any event leads to a read, not only POLLIN: a closed pipe may report just a hang-up, and
    // only the read returning 0 shows the end. One read per stream and round keeps both pipes
    // moving, so the program does not get stuck on a full one while the other is being read.
    if (err_idx >= 0 && fds[err_idx].revents != 0) {
      const ssize_t got = ::read(child.stderr_fd(), buf, sizeof buf);
      if (got > 0) {
        err_tail.feed(std::string_view(buf, static_cast<std::size_t>(got)));
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        // End of the stream, or a read error: either way the tail is complete.
        err_tail.finish();
        child.close_stderr();
      }
    }

    if (out_idx >= 0 && fds[out_idx].revents != 0) {
      const ssize_t got = ::read(child.stdout_fd(), buf, sizeof buf);
      if (got > 0) {
        const std::string_view data(buf, static_cast<std::size_t>(got));
        if (capture_stdout) {
          out.append(data);
        } else {
          pending.append(data);
          if (!deliver_lines(false)) return killed(invalid_utf8_error());
        }
      } else if (got == 0) {
        // Hands over a last line that has no line feed before the stream is closed.
        if (!capture_stdout && !deliver_lines(true)) return killed(invalid_utf8_error());
        child.close_stdout();
      } else if (errno != EAGAIN && errno != EINTR) {
        // Unlike on standard error, where a read error just ends the tail, here it fails the run,
        // as the output would be incomplete.
        const int e = errno;
        return killed(AppError::from_errno(e));
      }
    }

    if (exit_idx >= 0 && fds[exit_idx].revents != 0) exited = child.try_wait().has_value();
  }

  // Still open only when a stop or the deadline cut the collection short; the unfinished line is
  // then added as it is.
  if (child.stderr_fd() >= 0) err_tail.finish();
  const int status = child.wait();
  RunOutput result;
  result.stdout = std::move(out);
  result.stderr = err_tail.take();
  // After a signal `code` stays empty and `success` false. An exit with 3 gives code 3, also
  // without success.
  if (WIFEXITED(status)) {
    result.code = WEXITSTATUS(status);
    result.success = *result.code == 0;
  }
  logger->debug("{} (pid {}) ended, success {}", program.string(), child.pid(), result.success);
  return result;
}

}  // namespace core::proc
