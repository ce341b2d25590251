// "--comprobar-instalacion": checks the installation's outside programs and writes a JSON report.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace desktop::selfcheck {

struct Request {
  std::optional<std::string> report_path;  // none: standard output
};

// The request when the command line asks for the self-check.
std::optional<Request> requested(int argc, char** argv);

// Builds, writes and judges the report; the process exit status (0 complete, 1 incomplete,
// 2 report not written).
int run(const Request& request);

// The report as a JSON value (keys sorted).
nlohmann::json check();

// First line of a program's standard output, trimmed; nothing when it cannot run or fails.
std::optional<std::string> first_line(const std::filesystem::path& program, std::vector<std::string> args);

// Whether FFmpeg lists an encoder with exactly this name.
bool has_encoder(const std::filesystem::path& ffmpeg, std::string_view name);

}  // namespace desktop::selfcheck
