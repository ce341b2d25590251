// Incremental reading of a text file that another process appends to (FFmpeg's progress report
// and level log).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace capture::process {

inline constexpr std::uint64_t kReadNewLimit = 1024 * 1024;

// The complete lines appended since `offset` (at most 1 MiB per call), invalid UTF-8 replaced;
// `offset` moves past the last line feed returned. A file shorter than `offset` was replaced and
// is read again from 0. Never fails: a file that cannot be opened or read gives empty text and
// leaves `offset` alone. Blocking.
std::string read_new(const std::filesystem::path& path, std::uint64_t& offset);

}  // namespace capture::process
