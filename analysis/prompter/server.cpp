/*
 * Runs a speech program as a child process, talks to it line by line over its pipes, and prepares
 * the audio it listens to. A caller gets a server only after the program has printed its ready
 * line; each request then writes one line and reads answers until its own result, an error or the
 * deadline. Bytes read beyond a line stay in the server for the next read, so calls on one server
 * must not overlap. The two free functions supply the input: one lists finished segment files, the
 * other joins chosen ones into the WAV whose path goes into a request.
 */
#include "analysis/prompter/server.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include "contracts/traits.hpp"
#include "core/proc/ffmpeg.hpp"
#include "core/proc/files.hpp"
#include "core/proc/text.hpp"
#include "core/proc/tools.hpp"

namespace analysis::prompter {

namespace fs = std::filesystem;
using contracts::AppError;
using contracts::ErrorCode;
using contracts::fail;
using Clock = std::chrono::steady_clock;

namespace {

// Reads are sliced so that the application's closing is noticed while a wait is long.
constexpr std::chrono::milliseconds kPollSlice{100};

AppError tool_error(std::string_view message) {
  return AppError::make(ErrorCode::ExternalTool, std::string(message));
}

// Writes all of `bytes` to a pipe whose reader may have gone, without ever raising SIGPIPE in this
// process: the signal is blocked for the write and a pending one is taken back.
std::error_code write_all(int fd, std::string_view bytes) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  std::error_code ec;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // An interrupted write has sent nothing, so the same bytes are tried again; a short write
      // only trims the front and loops.
      if (errno == EINTR) continue;
      ec = std::error_code(errno, std::system_category());
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // A write to a pipe without a reader leaves SIGPIPE pending on this thread while it is blocked.
  // It must be consumed before the old mask returns, or it would be delivered then. The zero
  // timeout keeps this from waiting when no signal is pending.
  if (ec == std::errc::broken_pipe) {
    const timespec zero{0, 0};
    while (::sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ec;
}

}  // namespace

// Lines already buffered are handed out before the abort request or the deadline is looked at, so
// an answer that has arrived is not lost to either. With "a\nb" buffered, the call returns "a" and
// keeps "b" as the start of the next line.
AsrServer::ReadOutcome AsrServer::read_line(Clock::time_point deadline, std::string& line) {
  const int fd = child_.stdout_fd();
  char buf[8192];
  for (;;) {
    if (const auto nl = pending_.find('\n'); nl != std::string::npos) {
      line.assign(pending_, 0, nl);
      pending_.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return ReadOutcome::Line;
    }
    // Tested only after the search for a line feed, so it limits an unfinished line, not several
    // whole ones waiting together.
    if (pending_.size() > kMaxLineBytes || fd < 0) return ReadOutcome::Closed;
    if (abort_.stop_requested()) return ReadOutcome::Aborted;
    const auto now = Clock::now();
    if (now >= deadline) return ReadOutcome::Timeout;
    // With 250 ms left, the polls last about 100, 100 and 50 ms. Rounding up to whole milliseconds
    // keeps a last fraction from becoming a zero timeout that would spin.
    const auto wait = std::min<Clock::duration>(deadline - now, kPollSlice);
    pollfd p{fd, POLLIN, 0};
    const int ready =
        ::poll(&p, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return ReadOutcome::Closed;
    }
    if (ready == 0) continue;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      pending_.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      // The last line may lack its line feed.
      if (pending_.empty()) return ReadOutcome::Closed;
      // Emptying the buffer here makes the next call at end of input report Closed instead of
      // repeating this line.
      line = std::exchange(pending_, {});
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return ReadOutcome::Line;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      return ReadOutcome::Closed;
    }
  }
}

contracts::Result<AsrServer> AsrServer::start(const fs::path& program, const fs::path& model, std::stop_token abort,
                                              std::optional<std::uint64_t> address_space_limit) {
  core::proc::RunOptions options;
  options.nice = true;
  options.address_space_limit = address_space_limit;
  const auto cmd = core::proc::command(program, {"serve", "--model", model.string(), "--threads", "1"}, options);
  core::proc::ChildStdio stdio;
  stdio.stdin_pipe = true;
  stdio.stdout_pipe = true;
  stdio.stderr_pipe = false;
  auto child = core::proc::Child::spawn(cmd, stdio);
  if (!child) return fail(tool_error(kStartFailed).with_detail(child.error().message()));
  if (child->stdin_fd() < 0) return fail(AppError::internal("sin stdin"));
  if (child->stdout_fd() < 0) return fail(AppError::internal("sin stdout"));
  // One deadline covers the whole wait for the first line, model loading included.
  const auto deadline = Clock::now() + kReadyTimeout;
  AsrServer server(std::move(*child), std::move(abort));

  // Any failure from here on drops `server`, which kills the program and reaps it.
  std::string line;
  switch (server.read_line(deadline, line)) {
    case ReadOutcome::Line:
      break;
    case ReadOutcome::Aborted:
      return fail(AppError::cancelled());
    // A program that exits before printing anything ends up here too, with the same Timeout error
    // as one that is merely slow.
    case ReadOutcome::Timeout:
    case ReadOutcome::Closed:
      return fail(AppError::make(ErrorCode::Timeout, std::string(kNotReadyInTime)));
  }
  auto message = asr_protocol::read_message(line);
  if (!message) return fail(tool_error(kUnexpectedFirstLine));
  if (std::holds_alternative<asr_protocol::AsrReady>(*message)) return server;
  if (const auto* error = std::get_if<asr_protocol::AsrError>(&*message)) {
    return fail(tool_error(kModelNotLoaded).with_detail(error->message));
  }
  return fail(tool_error(kUnexpectedFirstLine));
}

contracts::Result<std::vector<asr_protocol::AsrSegment>> AsrServer::transcribe(const fs::path& wav,
                                                                               std::string_view prompt) {
  // Counted before anything can fail, so an id is not reused after a failed request. The first
  // request is "w1".
  ++next_request_;
  asr_protocol::AsrRequest request;
  request.id = "w" + std::to_string(next_request_);
  request.wav = core::proc::utf8_lossy(wav.native());
  request.language = "es";
  request.prompt = core::proc::utf8_lossy(prompt);
  request.short_window = true;
  std::string text;
  try {
    text = asr_protocol::request_text(request);
  } catch (const std::exception& e) {
    return fail(AppError::from_json(e.what()));
  }
  text.push_back('\n');
  if (child_.stdin_fd() < 0) return fail(AppError::from_io(std::make_error_code(std::errc::broken_pipe)));
  if (const auto ec = write_all(child_.stdin_fd(), text)) return fail(AppError::from_io(ec, ec.message()));

  // The deadline is set once, after the request is written; skipped lines do not extend it.
  const auto deadline = Clock::now() + kAnswerTimeout;
  for (;;) {
    std::string line;
    switch (read_line(deadline, line)) {
      case ReadOutcome::Line:
        break;
      case ReadOutcome::Aborted:
        return fail(AppError::cancelled());
      case ReadOutcome::Timeout:
        return fail(AppError::make(ErrorCode::Timeout, std::string(kNoAnswerInTime)));
      case ReadOutcome::Closed:
        return fail(tool_error(kChannelClosed));
    }
    auto message = asr_protocol::read_message(line);
    // Unlike the first line at start, a line that cannot be parsed is passed over here and the
    // wait goes on.
    if (!message) continue;
    if (auto* result = std::get_if<asr_protocol::AsrResult>(&*message)) {
      // If "w3" timed out and its result arrives while "w4" is waiting, the ids differ and the old
      // segments are dropped rather than taken for the new window.
      if (result->id == request.id) return std::move(result->segments);
      continue;  // the late answer of a request that ran out of time
    }
    if (const auto* error = std::get_if<asr_protocol::AsrError>(&*message)) {
      return fail(tool_error(kRecognitionFailed).with_detail(error->message));
    }
    // "ready", "progress" and "vad" lines carry nothing for this request.
  }
}

void AsrServer::shutdown() && {
  // End of input is the request to leave; the program is killed only if it is still running when
  // the grace period ends.
  child_.close_stdin();
  const auto deadline = Clock::now() + kExitGrace;
  while (!child_.try_wait()) {
    if (Clock::now() >= deadline) {
      child_.kill();
      break;
    }
    if (const int fd = child_.exit_fd(); fd >= 0) {
      pollfd p{fd, POLLIN, 0};
      // The deadline can pass between the check above and this subtraction. The lower bound of 1
      // ms matters because poll treats a negative timeout as an endless wait.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(1, left)));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  child_.wait();
}

std::vector<fs::path> closed_segments(const fs::path& folder, std::span<const std::string_view> extensions,
                                      bool active) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // Built from the folder as given, so the results keep the caller's form of the path.
    const fs::path path = folder / it->path().filename();
    const std::string name = it->path().filename().string();
    const auto dot = name.rfind('.');
    // "a.b.wav" has the extension "wav", while ".wav" and "wav" have none and are skipped.
    if (dot == std::string::npos || dot == 0) continue;
    std::string ext = name.substr(dot + 1);
    if (!core::proc::utf8_valid(ext)) continue;
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (std::find(extensions.begin(), extensions.end(), ext) == extensions.end()) continue;
    // A separate error code lets a file that vanishes during the scan be skipped without ending
    // the loop.
    std::error_code size_ec;
    const auto size = fs::file_size(path, size_ec);
    if (size_ec || size == 0) continue;
    out.push_back(path);
  }
  // Byte order stands in for age, so segment names must sort in recording order: "009" comes
  // before "010", but "10" would come before "9".
  std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  // Applied after the filters, so what is dropped is the last non-empty segment. An active folder
  // with a single such file gives an empty list.
  if (active && !out.empty()) out.pop_back();
  return out;
}

contracts::Status window_wav(const std::vector<fs::path>& segments, const fs::path& window, std::stop_token cancel) {
  if (window.has_parent_path()) {
    if (auto made = core::proc::create_own_folders(window.parent_path()); !made) return fail(std::move(made).error());
  }
  auto list_text = core::proc::concat_list(segments);
  if (!list_text) return fail(std::move(list_text).error());
  // For a window "w.wav" the list is "w.txt" in the same folder, so windows made at the same time
  // need different stems.
  fs::path list = window;
  list.replace_extension("txt");
  if (auto written = core::proc::write_atomic(list, *list_text); !written) return fail(std::move(written).error());

  std::vector<std::string> args = core::proc::concat_input(list.string());
  // Video is dropped because segments may come in containers that carry it, and "-y" lets a window
  // replace an earlier file of the same name.
  for (const char* a : {"-vn", "-ac", "1", "-ar", "16000", "-c:a", "pcm_s16le", "-y"}) args.emplace_back(a);
  args.push_back(core::proc::file_output(window));
  core::proc::RunOptions options;
  options.cancel = std::move(cancel);
  contracts::traits::NoProgress progress;
  auto run = core::proc::run_ffmpeg(std::nullopt, std::move(args), std::move(options), kWindowStep, progress);
  std::error_code ignored;
  // Removed before the result is examined, so a failed or cancelled run leaves no list behind; a
  // failed removal does not change the outcome.
  fs::remove(list, ignored);
  if (!run) return fail(std::move(run).error());
  return {};
}

}  // namespace analysis::prompter
