// The pieces the voice follower's loop is made of: the long-lived speech program in serve mode with
// its request and answer channel (`AsrServer`), the list of finished segment files of a track folder
// that the capture engine is still writing (`closed_segments`), and the window WAV cut from the last
// few of them (`window_wav`). Everything here blocks and runs on the follower's own thread; nothing
// is shared between followers.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <filesystem>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/asr_protocol/asr_protocol.hpp"
#include "contracts/error.hpp"
#include "core/proc/child.hpp"

namespace analysis::prompter {

// The longest wait for the program's first line (it loads its model meanwhile), for the answer
// to one request, and for the program to leave once its input is closed.
inline constexpr std::chrono::seconds kReadyTimeout{60};
inline constexpr std::chrono::seconds kAnswerTimeout{30};
inline constexpr std::chrono::seconds kExitGrace{2};

// One answer line longer than this is taken for a broken channel, not read on without bound.
inline constexpr std::size_t kMaxLineBytes = 8U * 1024U * 1024U;

inline constexpr std::string_view kStartFailed = "No se ha podido iniciar el reconocimiento local.";
inline constexpr std::string_view kModelNotLoaded = "El modelo de reconocimiento no se ha podido cargar.";
inline constexpr std::string_view kUnexpectedFirstLine = "Respuesta inesperada del reconocimiento local.";
inline constexpr std::string_view kNotReadyInTime = "El reconocimiento local no ha arrancado a tiempo.";
inline constexpr std::string_view kRecognitionFailed = "Fallo del reconocimiento local.";
inline constexpr std::string_view kChannelClosed = "El reconocimiento local se ha cerrado.";
inline constexpr std::string_view kNoAnswerInTime = "El reconocimiento local no ha respondido a tiempo.";
inline constexpr std::string_view kWindowStep = "Seguimiento por voz";

// The segment file extensions the follower looks for, in this order.
inline constexpr std::string_view kSegmentExtensions[] = {"mka", "mkv", "wav", "webm", "ogg", "m4a"};

// The speech program running in serve mode ("serve --model <file> --threads 1", under "nice -n 10"
// when nice is found), its standard error sent to the null device. Requests go one at a time:
// each waits for its own answer before the next is sent. Dropping a server without shutdown
// kills the program.
class AsrServer {
 public:
  AsrServer(AsrServer&&) noexcept = default;
  AsrServer& operator=(AsrServer&&) noexcept = default;
  AsrServer(const AsrServer&) = delete;
  AsrServer& operator=(const AsrServer&) = delete;
  ~AsrServer() = default;

  // Starts the program (under `address_space_limit` bytes when given) and waits for its "ready"
  // line. `abort` ends the wait (CANCELLED) when the application closes; it is not the follower's
  // stop request, which lets a start finish.
  static contracts::Result<AsrServer> start(const std::filesystem::path& program, const std::filesystem::path& model,
                                            std::stop_token abort = {},
                                            std::optional<std::uint64_t> address_space_limit = std::nullopt);

  // Sends one request for `wav` ("w<n>", language "es", short window) and returns the segments of
  // the result carrying the same id. Answers to earlier requests are skipped; an "error" line
  // fails the request whatever its id.
  contracts::Result<std::vector<asr_protocol::AsrSegment>> transcribe(const std::filesystem::path& wav,
                                                                      std::string_view prompt);

  // Closes the program's input, gives it kExitGrace to leave, then kills it; waits for its exit.
  // Never fails.
  void shutdown() &&;

  pid_t pid() const noexcept { return child_.pid(); }
  std::uint64_t requests_sent() const noexcept { return next_request_; }

 private:
  enum class ReadOutcome { Line, Timeout, Closed, Aborted };

  AsrServer(core::proc::Child child, std::stop_token abort) : child_(std::move(child)), abort_(std::move(abort)) {}
  // The next output line (without its line feed) before `deadline`.
  ReadOutcome read_line(std::chrono::steady_clock::time_point deadline, std::string& line);

  core::proc::Child child_;
  std::stop_token abort_;
  std::string pending_;  // bytes read past the last whole line
  std::uint64_t next_request_ = 0;
};

// The finished segment files of `folder`: regular entries with a size above zero whose extension
// (after the last dot, a leading dot alone giving none), lowered from A-Z, is one of `extensions`;
// sorted by path. While the recording is `active` the newest is left out: it is still being
// written. A folder that cannot be read gives an empty list; never fails.
std::vector<std::filesystem::path> closed_segments(const std::filesystem::path& folder,
                                                   std::span<const std::string_view> extensions, bool active);

// Joins `segments` into `window`, 16 kHz mono 16-bit PCM, with FFmpeg reading a concat list
// written beside the window ("<stem>.txt"), which is removed again whatever the outcome. The
// window's folder is created when missing. A segment path that cannot be listed (a line break in
// it) fails with INVALID_INPUT before FFmpeg runs.
contracts::Status window_wav(const std::vector<std::filesystem::path>& segments, const std::filesystem::path& window,
                             std::stop_token cancel = {});

}  // namespace analysis::prompter
