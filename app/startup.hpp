// Start-up steps shared by the desktop program and the development host.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "contracts/error.hpp"

namespace app {

inline constexpr const char* kAppId = "es.lumivale.Lumivale";

// LUMIVALE_DATA_DIR (made absolute once, against the working folder at start) or the user's
// application-data folder ($XDG_DATA_HOME or ~/.local/share) joined with the application id.
contracts::Result<std::filesystem::path> data_dir_from_env();

// False when LUMIVALE_DATA_DIR names the data directory: a folder the user chose keeps its mode.
// True for the application-data folder the program picks itself, which it keeps at 0700.
bool data_dir_is_own();

// One running instance per data directory: an exclusive lock on "lumivale.lock" (0600), held for
// the life of the process. A missing data directory is created 0700. A second start gets CONFLICT
// with a Spanish message.
class InstanceLock {
 public:
  static contracts::Result<InstanceLock> acquire(const std::filesystem::path& data_dir);
  InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  InstanceLock& operator=(InstanceLock&&) = delete;
  ~InstanceLock();

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

inline constexpr const char* kAlreadyRunning =
    "Lumivale ya está abierto con esta carpeta de datos. Cierra la otra ventana antes de volver a abrirlo.";

}  // namespace app
