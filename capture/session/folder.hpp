// Naming a new session folder, sealing finished segment files, and asking ffprobe whether a
// segment file that never reached its list holds readable media.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "contracts/error.hpp"

namespace capture::session {

inline constexpr std::string_view kPidFileName = "captura.pid";
inline constexpr std::string_view kTmpDirName = ".tmp";

// "YYYYMMDD-HHMMSS {title} [{last 8 of id}]" in UTC; the title made safe for file names, cut to
// 60 characters and trimmed again. Pure.
std::string session_dir_name(std::string_view title, std::string_view session_id,
                             std::chrono::system_clock::time_point utc);

struct Sealed {
  std::int64_t size_bytes = 0;
  std::string sha256;
};

// Flushes a finished file to the device, then takes its size and SHA-256. Blocking.
contracts::Result<Sealed> seal_file(const std::filesystem::path& path);

// How many seconds of packets an ffprobe listing of "pts_time,duration_time" lines covers: the
// largest time + duration; none without a packet or when that is not above 0.
std::optional<double> readable_seconds_from_packets(std::string_view csv);

// The same over the file, through ffprobe; none also when ffprobe is missing or fails. Blocking.
std::optional<double> probe_readable_seconds(const std::filesystem::path& path);

}  // namespace capture::session
