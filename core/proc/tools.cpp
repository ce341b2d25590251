/*
 * Finds outside programs on disk and prepares the arguments, paths and list text handed to them.
 * find_tool tries the override variable first, then passes the executable's folder and PATH to
 * find_tool_in, which tests candidates in a fixed order and stops at the first hit. ffmpeg and
 * ffprobe go through kept_lookup, which searches once and shares the answer with later calls.
 * command only fills in a Command and starts nothing, though it may itself search for "nice".
 */
#include "core/proc/tools.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <mutex>
#include <system_error>

namespace core::proc {
namespace fs = std::filesystem;
using contracts::AppError;
using contracts::ErrorCode;

namespace {

constexpr std::string_view kPrefix = "lumivale-";

// stat follows links, so a link to a regular file is a hit; a folder, a dangling link or any stat
// error is a miss.
bool is_hit(const fs::path& candidate) {
  struct stat st {};
  return ::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The link names the running binary on Linux; where it cannot be read the result is empty and
// find_tool_in skips the folder step.
std::optional<fs::path> exe_folder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

// A variable set to "" comes back as an empty string, not as absent. For PATH that means one empty
// entry, hence the working folder.
std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

struct KeptTool {
  std::once_flag once;
  std::optional<fs::path> path;
};

contracts::Result<fs::path> kept_lookup(KeptTool& cell, std::string_view name, std::string_view label) {
  // Concurrent first callers wait here until the single search ends, so `path` is read only after
  // it was written. A miss is kept too: a tool installed later is seen only by a new process.
  std::call_once(cell.once, [&] { cell.path = find_tool(name); });
  if (cell.path) return *cell.path;
  return contracts::fail(
      AppError::make(ErrorCode::ExternalTool, "No se ha encontrado " + std::string(label) + " en este equipo.")
          .with_recovery("Los instaladores de Lumivale incluyen FFmpeg: reinstala la aplicación. En una "
                         "compilación propia, instala FFmpeg (con libx264) o indica su ruta en la variable "
                         "LUMIVALE_FFMPEG. Sin FFmpeg no hay captura ni exportación."));
}

}  // namespace

std::string tool_override_var(std::string_view name) {
  std::string var = "LUMIVALE_";
  for (char c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == '-') c = '_';
    var += c;
  }
  return var;
}

std::vector<fs::path> extra_tool_dirs() { return {"/opt/homebrew/bin", "/usr/local/bin", "/opt/local/bin"}; }

std::optional<fs::path> find_tool_in(std::string_view name, const std::optional<fs::path>& exe_dir,
                                     const std::optional<std::string>& path_var) {
  if (exe_dir && !exe_dir->empty()) {
    // A name that already carries the prefix is not given it twice, so "lumivale-x" is never
    // sought as "lumivale-lumivale-x".
    if (name.substr(0, kPrefix.size()) != kPrefix) {
      fs::path prefixed = *exe_dir / (std::string(kPrefix) + std::string(name));
      if (is_hit(prefixed)) return prefixed;
    }
    fs::path plain = *exe_dir / std::string(name);
    if (is_hit(plain)) return plain;
  }
  if (path_var) {
    std::string_view rest = *path_var;
    while (true) {
      const std::size_t colon = rest.find(':');
      const std::string_view entry = rest.substr(0, colon);
      // An empty entry stands for the working folder: the bare name, relative to it.
      fs::path candidate = entry.empty() ? fs::path(std::string(name)) : fs::path(std::string(entry)) / std::string(name);
      if (is_hit(candidate)) return candidate;
      // "/a::/b" yields "/a", "" and "/b". At the last entry `colon` is npos, and leaving before
      // the next line matters: npos + 1 wraps to 0, which would remove nothing and loop forever.
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const fs::path& dir : extra_tool_dirs()) {
    fs::path candidate = dir / std::string(name);
    if (is_hit(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> find_tool(std::string_view name) {
  const std::string var = tool_override_var(name);
  // An override that is not a regular file is passed over without an error, and the ordinary
  // search goes on.
  if (auto value = env_value(var.c_str())) {
    fs::path candidate(*value);
    if (is_hit(candidate)) return candidate;
  }
  return find_tool_in(name, exe_folder(), env_value("PATH"));
}

contracts::Result<fs::path> ffmpeg() {
  static KeptTool cell;
  return kept_lookup(cell, "ffmpeg", "FFmpeg");
}

contracts::Result<fs::path> ffprobe() {
  static KeptTool cell;
  return kept_lookup(cell, "ffprobe", "ffprobe");
}

Command command(const fs::path& program, std::vector<std::string> args, const RunOptions& options) {
  std::error_code ec;
  fs::path target = program;
  if (target.is_relative() && !target.empty()) {
    fs::path abs = fs::absolute(target, ec);
    if (!ec) target = std::move(abs);
  }
  Command cmd;
  std::optional<fs::path> nice_path;
  if (options.nice) nice_path = find_tool("nice");
  // Program "/x/ffmpeg" with {"-y"} becomes "nice" with {"-n", "10", "/x/ffmpeg", "-y"}. When
  // "nice" is not found the program runs directly, at normal priority.
  if (nice_path) {
    fs::path abs_nice = nice_path->is_relative() ? fs::absolute(*nice_path, ec) : *nice_path;
    cmd.program = ec ? *nice_path : abs_nice;
    cmd.args.reserve(args.size() + 3);
    cmd.args.emplace_back("-n");
    cmd.args.emplace_back("10");
    cmd.args.push_back(target.string());
    for (auto& a : args) cmd.args.push_back(std::move(a));
  } else {
    cmd.program = std::move(target);
    cmd.args = std::move(args);
  }
  // `timeout` and `cancel` have no place in Command, so they do not travel with it.
  cmd.env = options.env;
  cmd.cwd = options.cwd;
  cmd.address_space_limit = options.address_space_limit;
  return cmd;
}

std::vector<std::string> file_input(std::string_view path) {
  return {"-protocol_whitelist", "file,pipe", "-i", std::string(path)};
}

std::vector<std::string> concat_input(std::string_view path) {
  // "-safe 0" makes the concat demuxer accept absolute paths, the kind concat_list writes. The
  // options precede "-i" because FFmpeg applies them to the input that follows.
  return {"-protocol_whitelist", "file,pipe", "-f", "concat", "-safe", "0", "-i", std::string(path)};
}

std::string file_output(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  // Without an absolute path, the "file:" prefix does the same job of keeping "-" or "proto:" from
  // being interpreted.
  if (ec) return "file:" + path.string();
  return abs.lexically_normal().string();
}

contracts::Result<std::string> concat_list(const std::vector<fs::path>& files) {
  std::string text;
  for (const fs::path& file : files) {
    const std::string p = file_output(file);
    if (p.find_first_of("\r\n") != std::string::npos) {
      return contracts::fail(AppError::invalid("La ruta de un archivo contiene un salto de línea.")
                                 .with_detail(p));
    }
    text += "file '";
    for (char c : p) {
      if (c == '\'') {
        // Closes the quoted text, adds an escaped quote and opens it again: it's is written as
        // 'it'\''s'.
        text += "'\\''";
      } else {
        text += c;
      }
    }
    text += "'\n";
  }
  return text;
}

}  // namespace core::proc
