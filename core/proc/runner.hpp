// Running an outside program to completion: output capture or line by line, the standard-error
// tail, cancellation, time-out and the one error for a program that ended without success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/error.hpp"
#include "core/proc/tools.hpp"

namespace core::proc {

// Bytes of standard error kept, and the size of the pipe reads.
inline constexpr std::size_t kTailLimit = 8192;

// The outcome of a run whose program started and ended by itself.
struct RunOutput {
  std::string stdout;                 // whole standard output, raw bytes (empty in line mode)
  std::string stderr;                 // last lines of standard error, each ending in "\n", <= 8192 bytes
  std::optional<std::int32_t> code;   // exit code; absent when a signal ended the program
  bool success = false;               // exited normally with code 0
};

using LineFn = std::function<void(std::string_view line)>;

// Runs the program and collects its whole standard output. Blocks the calling thread.
// Errors: EXTERNAL_TOOL when it cannot be started, CANCELLED when `options.cancel` fires,
// TIMEOUT when `options.timeout` elapses (the program is killed in both cases), IO on a read
// error. A non-zero exit is no error: look at `success` and report tool_failed().
contracts::Result<RunOutput> run(const std::filesystem::path& program, std::vector<std::string> args,
                                 RunOptions options);

// As run(); with `capture_stdout` false each standard-output line goes to `on_line` (on the
// calling thread, in order, trailing white space removed) instead of being collected. A line that
// is not valid UTF-8 fails the run with IO.
contracts::Result<RunOutput> run_with_lines(const std::filesystem::path& program, std::vector<std::string> args,
                                            RunOptions options, bool capture_stdout, const LineFn& on_line);

// Appends `line` and a line feed to `tail` and keeps its last 8192 bytes, cut at a character
// boundary.
void push_tail(std::string& tail, std::string_view line);

// The error of a run that ended without success: "{tool} ha terminado con error.", detail
// "código Some(n): {last non-blank line of stderr}" ("código None: ..." after a signal);
// DISK_FULL when stderr reports "No space left on device", otherwise EXTERNAL_TOOL.
contracts::AppError tool_failed(std::string_view tool, const RunOutput& output);

}  // namespace core::proc
