/*
 * Turns request text and file paths into decisions about serving a file: which bytes to send,
 * under which content type, and whether the file is barred from being sent. The three public
 * functions do not call each other and share no mutable state. Range parsing relies on the small
 * text and number helpers, and the type lookup on a fixed table; both answer unusable input with
 * an empty or default result, not an error. The protection test compares paths and, for database
 * names, may also look at the disk.
 */
#include "core/server/media.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>

#include <unicode/utf8.h>

namespace core::server {
namespace {

bool visible_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c == '\t') continue;
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// Decimal digits with at most one leading plus sign, fitting 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  // The sign is dropped by hand because from_chars does not accept a leading plus.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The digits are already checked, so what fails here is a value above 64 bits; it is refused,
  // not clamped.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

bool valid_utf8_path(std::string_view s) {
  int32_t i = 0;
  const auto n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    // U8_NEXT moves i past one code point and leaves c negative for an ill-formed sequence.
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, n, c);
    if (c < 0) return false;
  }
  return true;
}

struct MimeEntry {
  std::string_view ext;
  std::string_view type;
};

constexpr std::array<MimeEntry, 21> kMimes{{
    {"mp4", "video/mp4"},
    {"m4v", "video/mp4"},
    {"webm", "video/webm"},
    {"mkv", "video/x-matroska"},
    {"mka", "audio/x-matroska"},
    {"wav", "audio/wav"},
    {"m4a", "audio/mp4"},
    {"mp3", "audio/mpeg"},
    {"ogg", "audio/ogg"},
    {"opus", "audio/ogg"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"webp", "image/webp"},
    {"svg", "image/svg+xml"},
    {"vtt", "text/vtt; charset=utf-8"},
    {"srt", "text/plain; charset=utf-8"},
    {"txt", "text/plain; charset=utf-8"},
    {"pdf", "application/pdf"},
    {"json", "application/json"},
    {"", ""},
}};

}  // namespace

std::optional<ByteRange> parse_range(std::optional<std::string_view> header, std::uint64_t total) {
  if (!header) return std::nullopt;
  std::string_view v = *header;
  if (!visible_ascii(v)) return std::nullopt;
  constexpr std::string_view kPrefix = "bytes=";
  if (v.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  v.remove_prefix(kPrefix.size());
  auto dash = v.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view first = v.substr(0, dash);
  // Only the first dash splits, so a list such as "0-1,5-6" leaves "1,5-6" here, which
  // parse_number refuses.
  std::string_view second = v.substr(dash + 1);

  if (!first.empty()) {
    auto start = parse_number(first);
    if (!start) return std::nullopt;
    if (second.empty()) {
      if (*start >= total) return std::nullopt;
      return ByteRange{*start, total - 1};
    }
    auto last = parse_number(second);
    if (!last || *start >= total) return std::nullopt;
    // start < total holds by now, so total is at least 1 and the subtraction cannot wrap. With
    // 1000 bytes, "900-5000" is cut to 900 through 999.
    std::uint64_t end = std::min(*last, total - 1);
    if (end < *start) return std::nullopt;
    return ByteRange{*start, end};
  }
  if (second.empty()) return std::nullopt;
  auto n = parse_number(second);
  if (!n || *n == 0 || total == 0) return std::nullopt;
  // Suffix form: with 1000 bytes, "-100" starts at 900, while "-5000" exceeds the file and starts
  // at 0.
  std::uint64_t start = *n >= total ? 0 : total - *n;
  return ByteRange{start, total - 1};
}

std::string_view mime_for(const std::filesystem::path& path) {
  constexpr std::string_view kDefault = "application/octet-stream";
  const std::string name = path.filename().native();
  auto dot = name.rfind('.');
  // A name whose only dot comes first has no extension, so ".mp4" gets the default type.
  if (dot == std::string::npos || dot == 0) return kDefault;
  std::string ext = name.substr(dot + 1);
  if (ext.empty() || !valid_utf8_path(ext)) return kDefault;
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& m : kMimes) {
    if (!m.ext.empty() && m.ext == ext) return m.type;
  }
  return kDefault;
}

bool is_protected_data_file(const std::filesystem::path& canonical, const std::filesystem::path& data_dir) {
  if (data_dir.empty()) return false;
  const std::string name = canonical.filename().native();
  const bool database = name.rfind("lumivale.sqlite", 0) == 0;  // the database, -wal, -shm, -journal
  // The copies of the database in the backups: below "copias", or beside a backup's manifest
  // wherever the backup was written.
  if (database) {
    const std::filesystem::path copies = data_dir / "copias";
    // Whole path components are compared, and reaching the end of copies means all of them
    // matched; a sibling folder "copias2" therefore does not count.
    auto [end, at] = std::mismatch(copies.begin(), copies.end(), canonical.begin(), canonical.end());
    if (end == copies.end()) return true;
    std::error_code ec;
    if (std::filesystem::is_regular_file(canonical.parent_path() / "manifest.json", ec)) return true;
  }
  // From here on only direct children of the data directory can match.
  if (canonical.parent_path() != data_dir) return false;
  if (database) return true;
  auto ends_with = [&](std::string_view suffix) {
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  return ends_with(".key") || ends_with(".pem") || ends_with(".lock") || name.find("secret") != std::string::npos;
}

}  // namespace core::server
