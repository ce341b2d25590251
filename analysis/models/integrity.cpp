/*
 * Hashes model files and keeps each digest together with a stamp of the file's metadata.
 * file_digest takes a stamp before and after reading and remembers the result only when the two
 * agree; verified_stamp builds on it to tie a stamp to the catalogue's file. The memory is one map
 * for the whole process, guarded by its mutex.
 */
#include "analysis/models/integrity.hpp"

#include <sys/stat.h>

#include <map>
#include <mutex>

#include "core/proc/files.hpp"

namespace analysis::models {

namespace {

// The digests read in this process, by path. A handful of files at most: the catalogue's, in the
// own and the shared folder.
struct DigestMemory {
  std::mutex mu;
  std::map<std::string, StampedDigest, std::less<>> by_path;
};

DigestMemory& digest_memory() {
  static DigestMemory r;
  return r;
}

// 2 s and 5 ns give 2,000,000,005. A signed 64-bit count of nanoseconds since 1970 lasts until the
// year 2262.
std::int64_t stamp_ns(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(t.tv_nsec);
}

}  // namespace

std::optional<FileStamp> stamp_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::uint64_t>(st.st_size), stamp_ns(st.st_mtim), stamp_ns(st.st_ctim)};
}

contracts::Result<StampedDigest> file_digest(const std::filesystem::path& path, bool fresh) {
  const auto before = stamp_of(path);
  const std::string key = path.string();
  if (before && !fresh) {
    auto& r = digest_memory();
    std::lock_guard lock(r.mu);
    if (auto it = r.by_path.find(key); it != r.by_path.end() && it->second.stamp == before) return it->second;
  }
  // Read without holding the lock, so a long hash does not hold up other callers. Two threads may
  // hash the same file at once; the later one then replaces the entry.
  auto digest = core::proc::sha256_file(path);
  if (!digest) return contracts::fail(std::move(digest).error());
  const auto after = stamp_of(path);
  StampedDigest out{std::move(*digest), std::nullopt};
  auto& r = digest_memory();
  std::lock_guard lock(r.mu);
  // A stamp missing on either side counts as a change. The caller still gets the digest, but
  // without a stamp, and any older entry is dropped.
  if (before && after && *before == *after) {
    out.stamp = after;
    r.by_path.insert_or_assign(key, out);
  } else {
    // Changed while it was read: what was read need not be any state the file has been in.
    r.by_path.erase(key);
  }
  return out;
}

// Folds ASCII letters only, independent of the locale: "AB12" equals "ab12", while "ab1" and
// "ab12" differ by length.
bool same_digest(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::optional<FileStamp> verified_stamp(const std::filesystem::path& path, const ModelSpec& entry) {
  auto digest = file_digest(path);
  // A matching digest without a stamp is refused too, because it cannot be tied to one state of
  // the file.
  if (!digest || !digest->stamp || !same_digest(digest->sha256, entry.sha256)) return std::nullopt;
  return digest->stamp;
}

}  // namespace analysis::models
