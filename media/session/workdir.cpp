#include "media/session/workdir.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "contracts/ids.hpp"

namespace media::session {

namespace fs = std::filesystem;
using contracts::AppError;
using contracts::fail;

contracts::Result<WorkDir> WorkDir::create(const fs::path& parent, std::string_view tag) {
  fs::path path = parent / (".trabajo-" + std::string(tag) + "-" + contracts::ids::new_id());
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return fail(AppError::from_io(ec, ec.message()));
  return WorkDir(std::move(path));
}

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
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) {
    const int err = errno;
    return fail(AppError::from_errno(err != 0 ? err : EIO, file.string()));
  }
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  out.close();
  if (!out) return fail(AppError::from_errno(EIO, file.string()));
  return file;
}

}  // namespace media::session
