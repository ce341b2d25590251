// What is known of an installed model file's contents: its SHA-256, computed once per state of the
// file and remembered for the process, and whether it is the catalogue's file. A transcript names
// a model's digest only when the file it was made with has that digest.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/models/catalogue.hpp"
#include "contracts/error.hpp"

namespace analysis::models {

// The state of a file as its metadata shows it. Rewriting it, copying or renaming another file
// over it, even a rewrite whose modification time is set back afterwards, changes one of these
// (the change time cannot be set back).
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of the file at `path` (links followed); none when it cannot be read.
std::optional<FileStamp> stamp_of(const std::filesystem::path& path);

struct StampedDigest {
  std::string sha256;              // 64 lower-case hex digits
  std::optional<FileStamp> stamp;  // the state of the file that was read; none when it changed meanwhile
};

// The SHA-256 of the file, remembered for the process by path and stamp: while the stamp stays
// the same the file is not read again. `fresh` reads it whatever is remembered (the explicit
// check: damage on the medium changes no stamp) and remembers the new result. A file whose stamp
// changed while it was read is not remembered. Errors: those of core::proc::sha256_file.
contracts::Result<StampedDigest> file_digest(const std::filesystem::path& path, bool fresh = false);

// Two hex digests of the same length, equal but for the case of their letters.
bool same_digest(std::string_view a, std::string_view b);

// The stamp under which the file at `path` was found to hold `entry`'s file (its SHA-256 is the
// catalogue's); none when it holds anything else or cannot be read.
std::optional<FileStamp> verified_stamp(const std::filesystem::path& path, const ModelSpec& entry);

}  // namespace analysis::models
