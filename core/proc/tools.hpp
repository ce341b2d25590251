// Finding the outside programs the system starts and preparing their command lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contracts/error.hpp"

namespace core::proc {

// The options of one run of an outside program.
struct RunOptions {
  // Variables set in the child's environment on top of the inherited one, in order.
  std::vector<std::pair<std::string, std::string>> env;
  // Working folder of the child.
  std::optional<std::filesystem::path> cwd;
  // Watched by the runner: when it fires, the child is killed and the run ends CANCELLED.
  // A default-constructed token never fires.
  std::stop_token cancel;
  // Run the program with its niceness raised by 10.
  bool nice = false;
  // Longest the run may take; when it elapses the child is killed and the run ends TIMEOUT.
  std::optional<std::chrono::milliseconds> timeout;
  // Largest address space of the child, in bytes (RLIMIT_AS, soft and hard, set in the child
  // before exec, so also binding every program it starts). An allocation beyond it fails in the
  // child instead of taking the computer's memory.
  std::optional<std::uint64_t> address_space_limit;
};

// A child process prepared but not started: the file to execute and its whole argument vector.
struct Command {
  std::filesystem::path program;        // executed as is, never searched in PATH
  std::vector<std::string> args;        // argv[1..]
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::filesystem::path> cwd;
  std::optional<std::uint64_t> address_space_limit;  // as in RunOptions
};

// Lookup of an outside tool: the LUMIVALE_<TOOL> override, the folder of the executable
// ("lumivale-<name>", then "<name>"), the entries of PATH, then extra_tool_dirs(). A hit is an
// existing regular file once links are followed. Reads the environment and the disk each call.
std::optional<std::filesystem::path> find_tool(std::string_view name);

// The lookup without its override, the folder of the executable and PATH given as arguments.
std::optional<std::filesystem::path> find_tool_in(std::string_view name,
                                                  const std::optional<std::filesystem::path>& exe_dir,
                                                  const std::optional<std::string>& path_var);

// "/opt/homebrew/bin", "/usr/local/bin", "/opt/local/bin".
std::vector<std::filesystem::path> extra_tool_dirs();

// "LUMIVALE_FFMPEG" for "ffmpeg", "LUMIVALE_ESPEAK_NG" for "espeak-ng".
std::string tool_override_var(std::string_view name);

// FFmpeg and ffprobe, looked up once per process; the result (also absence) is kept.
contracts::Result<std::filesystem::path> ffmpeg();
contracts::Result<std::filesystem::path> ffprobe();

// Prepares the child: with `nice` and the tool "nice" found, the found "nice" runs the program
// with "-n", "10"; the caller's arguments follow. A relative program path is made absolute
// against the current working folder, so neither `cwd` nor a PATH search changes what runs.
Command command(const std::filesystem::path& program, std::vector<std::string> args,
                const RunOptions& options);

// "-protocol_whitelist", "file,pipe", "-i", path.
std::vector<std::string> file_input(std::string_view path);
// "-protocol_whitelist", "file,pipe", "-f", "concat", "-safe", "0", "-i", path.
std::vector<std::string> concat_input(std::string_view path);

// An output file for FFmpeg: the absolute path, so that neither a leading "-" nor a "proto:"
// prefix can be read as an option or a protocol.
std::string file_output(const std::filesystem::path& path);

// The text of a concat list file: one line "file '<absolute path>'" per entry, each "'" written
// as "'\''". A path holding a line break cannot be listed and fails with INVALID_INPUT.
contracts::Result<std::string> concat_list(const std::vector<std::filesystem::path>& files);

}  // namespace core::proc
