// Paths and files of a backup folder: relative paths in both directions, the folder's name and its
// claim, and the hashed copy.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "core/proc/files.hpp"
#include "library/backup/backup.hpp"
#include "library/backup/internal.hpp"
#include "library/maintenance/detail.hpp"

namespace library::backup {

using contracts::AppError;
using contracts::fail;
using contracts::Result;

namespace {

// The components of a path as the reference path parser yields them: the root once, names,
// "." only as the first component, ".." kept; repeated separators dropped.
std::vector<std::string> components(std::string_view text) {
  // Splitting "/a//b/./c" gives "/", "a", "b", "c", while "./a" gives ".", "a". An empty text
  // gives no components at all.
  std::vector<std::string> out;
  std::size_t i = 0;
  if (!text.empty() && text.front() == '/') {
    out.emplace_back("/");
    while (i < text.size() && text[i] == '/') ++i;
  }
  while (i < text.size()) {
    std::size_t j = text.find('/', i);
    if (j == std::string_view::npos) j = text.size();
    std::string_view part = text.substr(i, j - i);
    // After a root or a name, out is no longer empty, so a later "." is dropped; ".." is kept as
    // text and not resolved.
    if (!part.empty() && !(part == "." && !out.empty())) out.emplace_back(part);
    i = j;
    while (i < text.size() && text[i] == '/') ++i;
  }
  return out;
}

// Owns the OpenSSL context so that every return of pump frees it. The allocation may leave ctx
// null, which pump checks before using it.
struct DigestCtx {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~DigestCtx() { EVP_MD_CTX_free(ctx); }
};

using detail::Fd;

}  // namespace

// Accepts a path that is only plain names joined by single slashes. It is a test of the text alone
// and does not look at the disk, so links are left to open_below.
bool safe_rel(std::string_view rel) {
  if (rel.empty() || rel.front() == '/') return false;
  if (rel.find('\\') != std::string_view::npos || rel.find('\0') != std::string_view::npos) return false;
  std::size_t i = 0;
  for (;;) {
    std::size_t j = rel.find('/', i);
    if (j == std::string_view::npos) j = rel.size();
    const std::string_view piece = rel.substr(i, j - i);
    // An empty piece comes from a doubled or a trailing slash: "a/" gives "a" and then "", and is
    // refused.
    if (piece.empty() || piece == "." || piece == "..") return false;
    if (j == rel.size()) return true;
    i = j + 1;
  }
}

// Compares whole components, so "/data2/x" does not count as under "/data". With base "/data",
// "/data//m/x.png" becomes "m/x.png"; a path outside the base comes back whole, and the base
// itself gives an empty string.
std::string rel_string(const fs::path& base, const fs::path& path) {
  const auto b = components(base.native());
  auto p = components(path.native());
  bool under = !b.empty() && b.size() <= p.size();
  for (std::size_t i = 0; under && i < b.size(); ++i) under = b[i] == p[i];
  std::string out;
  for (std::size_t i = under ? b.size() : 0; i < p.size(); ++i) {
    // The root component already is a slash, so "/" followed by "etc" must give "/etc" and not
    // "//etc".
    if (!out.empty() && out != "/") out += '/';
    out += core::proc::utf8_lossy(p[i]);
  }
  return out;
}

// The time is written in UTC with fixed widths, so names with one prefix sort by time. It resolves
// only to the second, so two calls can give the same name; claim_folder settles that.
std::string folder_name(std::string_view prefix, std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  return fmt::format("{}-{:04}{:02}{:02}-{:02}{:02}{:02}", prefix, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// The claim is the mkdir itself: it either makes the folder or fails with EEXIST, so two runs
// cannot both obtain one name. Checking for the name first would leave a gap between the check and
// the creation.
Result<fs::path> claim_folder(const fs::path& base, std::string_view prefix,
                              const std::function<std::chrono::system_clock::time_point()>& clock) {
  if (auto made = core::proc::create_own_folders(base); !made) return fail(std::move(made.error()));
  for (unsigned n = 1;; ++n) {
    // The clock is read again on each try. If the first name is taken, the second try adds "-2" to
    // the name of the time it reads then, as in "p-20240102-030405-2".
    std::string name = folder_name(prefix, clock());
    if (n > 1) name = fmt::format("{}-{}", name, n);
    const fs::path dir = base / name;
    if (::mkdir(dir.c_str(), core::proc::kOwnFolderMode) == 0) return dir;
    // Only a taken name leads to another try; other errors, or the 100000th taken name, end the
    // loop with an error.
    if (errno != EEXIST || n >= 100000) return fail(AppError::from_errno(errno, dir.string()));
  }
}

namespace detail {

// Closes the descriptor held so far before taking the other one, and leaves the source at -1 so
// that only one object closes it.
Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    if (fd >= 0) ::close(fd);
    fd = o.fd;
    o.fd = -1;
  }
  return *this;
}

Fd::~Fd() {
  if (fd >= 0) ::close(fd);
}

// O_NOFOLLOW guards just the last component of a path, so opening rel in one call would still
// follow a link in the middle. Walking it one component at a time applies the flag to each. The
// caller keeps ownership of base, and rel must have passed safe_rel, as ".." is not checked here.
int open_below(int base, std::string_view rel, int flags) {
  int current = base;
  Fd held;
  std::size_t i = 0;
  for (;;) {
    std::size_t j = rel.find('/', i);
    const bool last = j == std::string_view::npos;
    const std::string part(rel.substr(i, last ? std::string_view::npos : j - i));
    if (last) return ::openat(current, part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    const int next = ::openat(current, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return -1;
    // This closes the previous folder, which is no longer needed once next is open. The first step
    // closes nothing, since base is never put in held.
    held = Fd(next);
    current = next;
    i = j + 1;
  }
}

// Hash and copy come from the same bytes in one pass, so the digest describes what was read for
// this copy. Reading starts at the current offset of in, and neither descriptor is closed here.
Result<Copied> pump(int in, int out, const fs::path& what) {
  DigestCtx digest;
  if (digest.ctx == nullptr || EVP_DigestInit_ex(digest.ctx, EVP_sha256(), nullptr) != 1) {
    return fail(AppError::internal("SHA-256 no disponible"));
  }
  std::vector<unsigned char> buffer(std::size_t{1} << 20, 0);
  Copied copied;
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(AppError::from_errno(errno, what.string()));
    }
    if (n == 0) break;
    EVP_DigestUpdate(digest.ctx, buffer.data(), static_cast<std::size_t>(n));
    std::size_t done = 0;
    // A write may take fewer bytes than asked, so the rest is sent from where it stopped. With out
    // at -1 the loop is skipped and only the hash is made.
    while (out >= 0 && done < static_cast<std::size_t>(n)) {
      const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n) - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail(AppError::from_errno(errno, what.string()));
      }
      done += static_cast<std::size_t>(w);
    }
    copied.bytes += static_cast<std::uint64_t>(n);
  }
  while (out >= 0 && ::fsync(out) != 0) {
    // Character devices (a test's /dev/full) cannot be flushed; that is no failure of the copy.
    if (errno == EINVAL || errno == EROFS) break;
    if (errno != EINTR) return fail(AppError::from_errno(errno, what.string()));
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(digest.ctx, md, &len);
  static constexpr char kHex[] = "0123456789abcdef";
  copied.sha256.reserve(len * 2);
  // Each byte gives two lowercase digits, high half first: 0xA7 becomes "a7", and the 32 bytes of
  // SHA-256 become 64 characters.
  for (unsigned k = 0; k < len; ++k) {
    copied.sha256.push_back(kHex[md[k] >> 4]);
    copied.sha256.push_back(kHex[md[k] & 0xF]);
  }
  return copied;
}

// Creates the parent folders of dst and truncates a dst that already exists.
Result<Copied> copy_hashed(const fs::path& src, const fs::path& dst, bool* source_missing) {
  if (dst.has_parent_path()) {
    if (auto made = core::proc::create_own_folders(dst.parent_path()); !made) return fail(std::move(made.error()));
  }
  Fd in{::open(src.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) {
    const int err = errno;
    // The flag is only ever set to true, so the caller must start it at false.
    if (err == ENOENT && source_missing != nullptr) *source_missing = true;
    return fail(AppError::from_errno(err, src.string()));
  }
  Fd out{::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, core::proc::kOwnFileMode)};
  if (out.fd < 0) return fail(AppError::from_errno(errno, dst.string()));
  auto copied = pump(in.fd, out.fd, dst);
  if (!copied) return copied;
  const int fd = out.fd;
  // The descriptor is taken out of the object first, so that the result of close can be checked
  // and the destructor does not close the same number again.
  out.fd = -1;
  if (::close(fd) != 0 && errno != EINTR) return fail(AppError::from_errno(errno, dst.string()));
  return copied;
}

}  // namespace detail

Result<Copied> copy_hashed(const fs::path& src, const fs::path& dst) { return detail::copy_hashed(src, dst, nullptr); }

}  // namespace library::backup
