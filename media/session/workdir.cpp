/*
 * Owns one uniquely named folder and deletes it with its contents when the owner goes away. create
 * makes it, write fills it, and a non-empty path_ marks ownership, which moves hand over so that
 * only one object removes the folder.
 */
#include "media/session/workdir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "contracts/ids.hpp"

namespace media::session {

namespace fs = std::filesystem;
using contracts::AppError;
using contracts::fail;

contracts::Result<WorkDir> WorkDir::create(const fs::path& parent, std::string_view tag) {
  fs::path path = parent / (std::string(kPrefix) + std::string(tag) + "-" + contracts::ids::new_id());
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return fail(AppError::from_io(ec, ec.message()));
  // The folder is the caller's alone: made here (never an existing one) and closed to others,
  // whatever the umask, because it may sit in a user's shared folder.
  if (::mkdir(path.c_str(), 0700) != 0) return fail(AppError::from_errno(errno, path.string()));
  if (::chmod(path.c_str(), 0700) != 0) {
    // Saved first because rmdir may overwrite errno.
    const int err = errno;
    ::rmdir(path.c_str());
    return fail(AppError::from_errno(err, path.string()));
  }
  return WorkDir(std::move(path));
}

// The source is cleared explicitly because a moved-from path need not be empty, and its destructor
// would delete the folder.
WorkDir::WorkDir(WorkDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

WorkDir& WorkDir::operator=(WorkDir&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

WorkDir::~WorkDir() { remove(); }

void WorkDir::remove() noexcept {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);  // removes links themselves, never what they point at
  path_.clear();
}

contracts::Result<fs::path> WorkDir::write(std::string_view file_name, std::string_view contents) const {
  fs::path file = path_ / fs::path(file_name);
  int fd = -1;
  do {
    // O_NOFOLLOW makes the open fail if the name is a symbolic link, so its target is not
    // truncated.
    fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(AppError::from_errno(errno, file.string()));
  // The mode given to open applies only to a newly created file.
  int err = ::fchmod(fd, 0600) != 0 ? errno : 0;
  for (std::size_t done = 0; !err && done < contents.size();) {
    // A write may be partial: if 4 of 10 bytes go out, the next pass asks for the other 6.
    const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) err = n < 0 ? errno : EIO;
    else done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && !err) err = errno;
  if (err) return fail(AppError::from_errno(err, file.string()));
  return file;
}

}  // namespace media::session
