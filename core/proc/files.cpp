/*
 * Replaces files so that readers find either the old content or the whole new one, hashes files,
 * creates folders and narrows permissions. write_atomic fills a temporary beside the target,
 * flushes it and renames it over the target. The temporary's name carries the writer's pid and a
 * process-wide counter, and remove_stale_temporaries reads the pid back to find what other
 * processes left. The code that builds these names and the code that parses them must therefore
 * keep to one form.
 */
#include "core/proc/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <openssl/evp.h>

#include "core/log/log.hpp"
#include "core/proc/text.hpp"

namespace core::proc {
namespace fs = std::filesystem;
using contracts::AppError;

namespace {

constexpr std::string_view kTmpMark = ".tmp-";
constexpr std::size_t kHashBuffer = 1048576;

// Shared by all threads, so two calls in one process do not get the same number.
std::atomic<std::uint64_t> g_tmp_counter{0};

std::string decimal(std::uint64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  return std::string(buf, end);
}

// Empty text is refused, so a name that ends right after ".tmp-" is no temporary.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The pid in a temporary's name, when the name is one.
std::optional<std::uint64_t> temporary_pid(std::string_view name) {
  if (name.size() < 2 || name.front() != '.') return std::nullopt;
  // For ".clip.mp4.tmp-4321-7" the mark is at 9, the rest is "4321-7" and the result 4321. The
  // last mark counts, since the target's own name may contain one. At least one character must
  // stand between the leading dot and the mark.
  const std::size_t mark = name.rfind(kTmpMark);
  if (mark == std::string_view::npos || mark < 2) return std::nullopt;
  std::string_view rest = name.substr(mark + kTmpMark.size());
  const std::size_t dash = rest.find('-');
  std::string_view pid = rest.substr(0, dash);
  if (!all_digits(pid)) return std::nullopt;
  if (dash != std::string_view::npos && !all_digits(rest.substr(dash + 1))) return std::nullopt;
  std::uint64_t value = 0;
  const auto [ptr, ec] = std::from_chars(pid.data(), pid.data() + pid.size(), value);
  if (ec != std::errc() || ptr != pid.data() + pid.size()) return std::nullopt;
  return value;
}

AppError io_error(int err) { return AppError::from_errno(err); }

// The temporary's name for one call: ".<name>.tmp-<pid>-<n>", the name cut so the whole fits a
// file name, "archivo" when the target's name is missing or not UTF-8.
std::string temporary_name(const std::string& file_name, std::uint64_t n) {
  const std::string suffix =
      std::string(kTmpMark) + decimal(static_cast<std::uint64_t>(::getpid())) + "-" + decimal(n);
  std::string_view name = file_name;
  if (name.empty() || !utf8_valid(name)) name = "archivo";
  // One byte goes to the leading dot: with the suffix ".tmp-4321-7", 11 bytes long, the name may
  // keep kNameMax - 12 bytes.
  const std::size_t room = kNameMax - 1 - suffix.size();
  return "." + std::string(utf8_prefix(name, room)) + suffix;
}

// Makes the rename itself last through a crash. Failures are ignored, because the new content is
// already in place.
void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  while (::fsync(fd) != 0 && errno == EINTR) {
  }
  ::close(fd);
}

}  // namespace

bool is_atomic_temporary(std::string_view file_name) { return temporary_pid(file_name).has_value(); }

// An empty path or a bare root is refused before the disk is touched. Missing parent folders are
// created first and stay even if a later step fails.
contracts::Status write_atomic(const fs::path& target, std::string_view bytes, FileAccess access) {
  fs::path path = target;
  if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();  // "a/b/"
  if (path.empty() || !path.has_relative_path()) return contracts::fail(AppError::invalid("Ruta sin carpeta."));
  fs::path folder = path.parent_path();
  // A bare name such as "a.json" has no parent; the dot keeps the temporary beside the target, as
  // the rename needs both on one file system.
  if (folder.empty()) folder = ".";

  const bool own = access == FileAccess::Own;
  if (own) {
    if (auto made = create_own_folders(folder); !made) return contracts::fail(std::move(made.error()));
  } else {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return contracts::fail(io_error(ec.value()));
  }

  const std::string file_name = path.filename().string();
  const ::mode_t mode = own ? kOwnFileMode : 0666;
  fs::path temp;
  int fd = -1;
  // A name can be taken by the leftover of an earlier process that had our pid. Each try uses a
  // new number, and O_EXCL refuses to open a file that already exists.
  for (int attempt = 0; attempt < 64 && fd < 0; ++attempt) {
    temp = folder / temporary_name(file_name, g_tmp_counter.fetch_add(1));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) return contracts::fail(io_error(errno));
  }
  if (fd < 0) return contracts::fail(io_error(EEXIST));

  // Until the rename, a failure leaves the target as it was and removes this call's temporary.
  auto abandon = [&](AppError error) -> contracts::Status {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return contracts::fail(std::move(error));
  };

  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(io_error(errno));
    }
    if (n == 0) return abandon(AppError::from_io(std::make_error_code(std::errc::io_error), "failed to write whole buffer"));
    done += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the target's name on an
  // incomplete file.
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return abandon(io_error(errno));
  }
  ::close(fd);
  // Tells abandon that the descriptor is closed; if rename fails, closing the number again could
  // hit a file another thread has just opened.
  fd = -1;
  if (::rename(temp.c_str(), path.c_str()) != 0) return abandon(io_error(errno));
  sync_folder(folder);
  return {};
}

// Reads blocks of up to 1 MiB, so memory use does not grow with the file, and gives 64 lowercase
// hex digits: a byte 0xA3 becomes "a3".
contracts::Result<std::string> sha256_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return contracts::fail(io_error(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return contracts::fail(AppError::internal("SHA-256 no disponible"));
  }
  std::vector<unsigned char> buffer(kHashBuffer, 0);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return contracts::fail(io_error(errno));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0F];
  }
  return hex;
}

// Gives the number of entries removed, 0 when the root cannot be opened. A pid other than our own
// counts as stale, so the caller must know that no other process is writing under the root.
std::size_t remove_stale_temporaries(const fs::path& root) {
  static const auto logger = core::log::get("core::proc");
  const auto own = static_cast<std::uint64_t>(::getpid());
  std::size_t removed = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  if (ec) return 0;
  for (const fs::recursive_directory_iterator end{}; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    const auto pid = temporary_pid(name);
    if (!pid || *pid == own) continue;
    std::error_code type_ec;
    // Looks at the entry itself: a folder with a matching name is kept, and a matching link is
    // removed without touching what it points to.
    const auto status = it->symlink_status(type_ec);
    if (type_ec || !(fs::is_regular_file(status) || fs::is_symlink(status))) continue;
    std::error_code rm_ec;
    if (fs::remove(it->path(), rm_ec) && !rm_ec) {
      ++removed;
      logger->debug("removed stale temporary {}", it->path().string());
    }
  }
  return removed;
}

// True when this call created the last folder, false when it was there or someone else made it
// first. For "a/b/c" with just "a" present, the walk up collects "a/b/c" and "a/b", and the
// reverse loop makes "a/b" first.
contracts::Result<bool> create_own_folders(const fs::path& dir) {
  fs::path target = dir;
  if (!target.has_filename() && target.has_relative_path()) target = target.parent_path();  // "a/b/"
  // The missing folders, from `target` upwards.
  std::vector<fs::path> missing;
  for (fs::path p = target; !p.empty();) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return contracts::fail(AppError::from_errno(ENOTDIR, p.string()));
      break;
    }
    if (errno != ENOENT) return contracts::fail(AppError::from_errno(errno, p.string()));
    missing.push_back(p);
    fs::path parent = p.parent_path();
    // The parent of "/" is "/" itself, so without this check the walk would not end.
    if (parent == p) break;
    p = std::move(parent);
  }
  bool made = false;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    made = ::mkdir(it->c_str(), kOwnFolderMode) == 0;
    if (!made && errno != EEXIST) return contracts::fail(AppError::from_errno(errno, it->string()));
  }
  return made;
}

// Takes away group and other permissions: 0644 becomes 0600. A missing path counts as done, and a
// symbolic link is left alone because chmod would act on its target.
contracts::Status restrict_to_owner(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return contracts::fail(AppError::from_errno(errno, path.string()));
  }
  if (S_ISLNK(st.st_mode) || (st.st_mode & 077) == 0) return {};
  if (::chmod(path.c_str(), st.st_mode & 07700) != 0) return contracts::fail(AppError::from_errno(errno, path.string()));
  return {};
}

// The working folder belongs to the whole process, so relative paths in all threads resolve from
// here afterwards.
contracts::Status enter_data_dir(const fs::path& data_dir) {
  if (::chdir(data_dir.c_str()) != 0) return contracts::fail(AppError::from_errno(errno, data_dir.string()));
  return {};
}

}  // namespace core::proc
