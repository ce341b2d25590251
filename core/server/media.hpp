// The pieces of the media route that do not touch the network: byte ranges, content types and
// the files of the data directory that are never served.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

namespace core::server {

// Bytes per read while a file is streamed.
inline constexpr std::size_t kMediaChunk = 262'144;

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // inclusive
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// One range of a Range header value ("bytes=0-99", "bytes=900-", "bytes=-100") within a file of
// `total` bytes; nothing when the header is absent, malformed, holds several ranges or cannot be
// satisfied.
std::optional<ByteRange> parse_range(std::optional<std::string_view> header, std::uint64_t total);

// The Content-Type for a file, from its extension; "application/octet-stream" when unknown.
std::string_view mime_for(const std::filesystem::path& path);

// True for the database, its journals and key or secret files at the top of the data directory,
// and for the copies of the database in backups (below its "copias", or beside a manifest.json).
// Both paths are canonical.
bool is_protected_data_file(const std::filesystem::path& canonical, const std::filesystem::path& data_dir);

}  // namespace core::server
