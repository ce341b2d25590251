/*
 * Checks that the media tools sit beside the running executable and that FFmpeg and FFprobe
 * answer, then reports the findings as JSON. requested recognises the command-line option and run
 * carries it out: it calls check, then prints the report or writes it to a file. The exit code is
 * 0 when the check passes, 1 when it does not and 2 when the report file cannot be written.
 */
#include "desktop/selfcheck.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/utsname.h>

#include "contracts/json/dialect.hpp"
#include "core/proc/runner.hpp"
#include "core/proc/text.hpp"
#include "core/proc/tools.hpp"
#include "desktop/version.hpp"

namespace desktop::selfcheck {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Every probe has a time-out: a program that hangs counts as not answering.
constexpr std::chrono::seconds kProbeTimeout{15};

// The kernel's link names the running binary whatever argv[0] or the working directory says.
std::optional<fs::path> executable_path() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

json path_json(const std::optional<fs::path>& p) {
  if (!p) return nullptr;
  return contracts::json::make_valid_utf8(p->string());
}

// Compares the text of the paths only: "/opt/app/./bin" equals "/opt/app/bin", but symbolic links
// are not followed.
bool same_folder(const fs::path& a, const fs::path& b) {
  return a.lexically_normal() == b.lexically_normal();
}

std::optional<core::proc::RunOutput> probe(const fs::path& program, std::vector<std::string> args) {
  core::proc::RunOptions options;
  options.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kProbeTimeout);
  auto out = core::proc::run(program, std::move(args), std::move(options));
  if (!out) return std::nullopt;
  return std::move(*out);
}

std::string machine_arch() {
  struct utsname u {};
  if (::uname(&u) == 0) return u.machine;
  return "unknown";
}

}  // namespace

// The argument after the option, whatever it looks like, is taken as the report path; without one,
// the report goes to standard output.
std::optional<Request> requested(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--comprobar-instalacion") == 0) {
      Request r;
      if (i + 1 < argc) r.report_path = argv[i + 1];
      return r;
    }
  }
  return std::nullopt;
}

// Gives nothing when the program fails or prints nothing. Output of "tool 7.1\r\nbuilt with" gives
// "tool 7.1".
std::optional<std::string> first_line(const fs::path& program, std::vector<std::string> args) {
  auto out = probe(program, std::move(args));
  if (!out || !out->success) return std::nullopt;
  std::string text = contracts::json::make_valid_utf8(out->stdout);
  if (text.empty()) return std::nullopt;
  std::string_view line = text;
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(core::proc::trim_ws(line));
}

// Compares whole words of the listing, so "libx264rgb" does not pass for "libx264". The exit
// status is not consulted, only the text.
bool has_encoder(const fs::path& ffmpeg, std::string_view name) {
  auto out = probe(ffmpeg, {"-hide_banner", "-encoders"});
  if (!out) return false;
  std::string_view s = out->stdout;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && blank(s[i])) ++i;
    std::size_t j = i;
    while (j < s.size() && !blank(s[j])) ++j;
    // Trailing blanks leave an empty word at the end of the text (j equals i), which must not
    // match.
    if (j > i && s.substr(i, j - i) == name) return true;
    i = j;
  }
  return false;
}

json check() {
  auto exe = executable_path();
  std::optional<fs::path> exe_dir;
  if (exe && exe->has_parent_path()) exe_dir = exe->parent_path();

  auto probe_tool = [&](const char* name) {
    auto found = core::proc::find_tool(name);
    // The order matters: both optionals are tested before they are dereferenced.
    bool bundled = found && exe_dir && same_folder(found->parent_path(), *exe_dir);
    return std::pair{found, bundled};
  };
  auto [ffmpeg, ffmpeg_bundled] = probe_tool("ffmpeg");
  auto [ffprobe, ffprobe_bundled] = probe_tool("ffprobe");
  auto [asr, asr_bundled] = probe_tool("lumivale-asr");

  // Starts with the values for a missing tool, so the report has the same keys whether or not
  // FFmpeg is found.
  json ffmpeg_j = {{"path", path_json(ffmpeg)}, {"bundled", ffmpeg_bundled}, {"version", nullptr}, {"libx264", false}};
  std::optional<std::string> ffmpeg_version;
  bool libx264 = false;
  if (ffmpeg) {
    ffmpeg_version = first_line(*ffmpeg, {"-hide_banner", "-version"});
    libx264 = has_encoder(*ffmpeg, "libx264");
    if (ffmpeg_version) ffmpeg_j["version"] = *ffmpeg_version;
    ffmpeg_j["libx264"] = libx264;
  }
  json ffprobe_j = {{"path", path_json(ffprobe)}, {"bundled", ffprobe_bundled}, {"version", nullptr}};
  std::optional<std::string> ffprobe_version;
  if (ffprobe) {
    ffprobe_version = first_line(*ffprobe, {"-hide_banner", "-version"});
    if (ffprobe_version) ffprobe_j["version"] = *ffprobe_version;
  }
  // This tool is only located, not run, so its entry has no version.
  json asr_j = {{"path", path_json(asr)}, {"bundled", asr_bundled}};
  // These two are reported for information and do not count towards the verdict.
  json optional = {{"tesseract", path_json(core::proc::find_tool("tesseract"))},
                   {"pdftotext", path_json(core::proc::find_tool("pdftotext"))}};

  // Being found is not enough. With the program in /opt/app and FFmpeg in /usr/bin, the report
  // shows FFmpeg's path and version, yet ok is false because it is not bundled.
  bool ok = ffmpeg_bundled && ffprobe_bundled && asr_bundled && ffmpeg_version && ffprobe_version && libx264;
  return json{{"ok", ok},
              {"app_version", kVersion},
              {"os", "linux"},
              {"arch", machine_arch()},
              {"exe", path_json(exe)},
              {"ffmpeg", ffmpeg_j},
              {"ffprobe", ffprobe_j},
              {"lumivale_asr", asr_j},
              {"optional", optional}};
}

int run(const Request& request) {
  json report = check();
  bool ok = report.value("ok", false) == true;
  std::string text = contracts::json::write_value_pretty(report);
  if (!request.report_path) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return ok ? 0 : 1;
  }
  std::ofstream out(*request.report_path, std::ios::binary | std::ios::trunc);
  if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing before the test flushes the buffer, so a write that fails only then, as on a full
  // disk, is still noticed. A failed open also ends up in the branch below.
  out.close();
  if (!out) {
    std::fprintf(stderr, "No se ha podido escribir %s: %s\n", request.report_path->c_str(), std::strerror(errno));
    return 2;
  }
  // A report that was written still exits with 1 when the installation did not pass.
  return ok ? 0 : 1;
}

}  // namespace desktop::selfcheck
