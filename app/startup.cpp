/*
 * Settles where the data lives and lets one instance at a time use it. The folder comes from the
 * environment, the program's own variable ahead of the XDG and home locations. The lock is an
 * flock on a file inside that folder, held through the descriptor of a move-only object.
 */
#include "app/startup.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/proc/files.hpp"

namespace app {

namespace fs = std::filesystem;
using contracts::AppError;

contracts::Result<fs::path> data_dir_from_env() {
  if (const char* dir = std::getenv("LUMIVALE_DATA_DIR")) {
    std::error_code ec;
    fs::path abs = fs::absolute(fs::path(dir), ec);
    if (ec) return contracts::fail(AppError::from_io(ec));
    return abs;
  }
  fs::path base;
  // An empty or relative XDG_DATA_HOME is passed over for HOME: HOME=/home/u gives
  // /home/u/.local/share/es.lumivale.Lumivale.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = fs::path(home) / ".local" / "share";
  } else {
    return contracts::fail(AppError::internal("no se conoce la carpeta de datos del usuario: HOME no está definido"));
  }
  return base / kAppId;
}

bool data_dir_is_own() { return std::getenv("LUMIVALE_DATA_DIR") == nullptr; }

contracts::Result<InstanceLock> InstanceLock::acquire(const fs::path& data_dir) {
  if (auto made = core::proc::create_own_folders(data_dir); !made) return contracts::fail(std::move(made.error()));
  fs::path file = data_dir / "lumivale.lock";
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, core::proc::kOwnFileMode);
  if (fd < 0) return contracts::fail(AppError::from_errno(errno, file.string()));
  (void)::fchmod(fd, core::proc::kOwnFileMode);  // a lock file an older version left wider
  // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK instead of waiting for the
  // other instance to end.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first because close may overwrite errno.
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return contracts::fail(AppError::conflict(kAlreadyRunning));
    return contracts::fail(AppError::from_errno(err, file.string()));
  }
  return InstanceLock(fd);
}

// Closing the descriptor drops the flock; a moved-from object holds -1 and closes nothing.
InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace app
