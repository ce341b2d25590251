// One running capture FFmpeg (the preview process of a prepared session or the recording process
// of a run). While it runs, a detached thread keeps its standard-error lines for the owner and,
// for the process that carries the live preview, a second one cuts the JPEG images out of its
// standard output and publishes them. Both end by themselves when their pipe closes.
//
// The child runs at normal priority in the session folder, inherits none of our descriptors, and
// dies with the program (see core::proc::Child). It is never signalled once reaped.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/error.hpp"
#include "core/context/context.hpp"
#include "core/proc/child.hpp"

namespace capture::process {

inline constexpr std::size_t kStderrLineLimit = 4000;
inline constexpr std::string_view kSpawnFailed = "No se ha podido iniciar el proceso de captura.";
inline constexpr std::string_view kSpawnFailedRecovery = "Comprueba que FFmpeg está instalado y vuelve a intentarlo.";

// Receives every JPEG image cut out of the child's standard output.
using FrameSink = std::function<void(std::vector<std::uint8_t>)>;

class Proc {
 public:
  Proc(Proc&&) noexcept = default;
  Proc& operator=(Proc&&) noexcept = default;
  // Kills a child that still runs and reaps it.
  ~Proc() = default;

  // Starts FFmpeg (core::proc::ffmpeg) with `args` in `cwd`. With a preview stream id its
  // standard output is piped and every image is published to the context's preview hub under
  // that id; without one it goes to the null device. FFmpeg missing: that lookup's error;
  // a start failure: EXTERNAL_TOOL kSpawnFailed with "{path}: {system error}" as detail.
  static contracts::Result<Proc> spawn(const std::shared_ptr<core::context::AppContext>& ctx,
                                       const std::filesystem::path& cwd, std::vector<std::string> args,
                                       std::optional<std::string> preview_id);

  // The same with any program and any image receiver (none: standard output discarded).
  static contracts::Result<Proc> spawn_program(const std::filesystem::path& program, const std::filesystem::path& cwd,
                                               std::vector<std::string> args, FrameSink frames);

  // None while the child runs; once it ended, whether it exited with status 0. Non-blocking.
  std::optional<bool> exited();
  // SIGKILL unless it already ended, then waits for it at most 3 s.
  void kill();
  // "q" on standard input (once), then waits up to `limit`; then SIGTERM and up to 3 s more; then
  // kill(). True when the child ended without the kill.
  bool stop_gracefully(std::chrono::milliseconds limit);

  // The standard-error lines collected since the last take (at most kStderrLineLimit of them).
  std::vector<std::string> take_stderr();
  // Images published from standard output so far.
  std::uint64_t frames() const { return frames_->load(); }
  pid_t pid() const { return pid_; }
  // Closes standard input without writing to it (stop_gracefully then only waits).
  void close_stdin() { child_.close_stdin(); }

 private:
  struct Lines {
    std::mutex m;
    std::vector<std::string> lines;
  };

  Proc() = default;
  bool wait_for(std::chrono::milliseconds limit);

  core::proc::Child child_;
  std::shared_ptr<Lines> stderr_;
  std::shared_ptr<std::atomic<std::uint64_t>> frames_;
  pid_t pid_ = -1;
};

// Cuts complete JPEG images (FF D8 ... FF D9) out of `buffer`, handing each to `sink`; what is
// left is an image still arriving. A buffer past 8 MiB without a complete image is dropped.
// Returns the number of images handed over.
std::uint64_t cut_jpeg_images(std::vector<std::uint8_t>& buffer, const FrameSink& sink);

}  // namespace capture::process
