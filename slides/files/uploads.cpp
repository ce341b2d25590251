#include "slides/files/uploads.hpp"

#include <system_error>

namespace slides::files {

namespace fs = std::filesystem;

contracts::Result<std::unique_ptr<Uploads>> Uploads::open(const fs::path& cache_dir) {
  fs::path folder = cache_dir / kUploadFolder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return contracts::fail(contracts::AppError::from_io(ec, folder.string()));
  if (!fs::is_directory(folder, ec)) {
    return contracts::fail(contracts::AppError::from_io(std::make_error_code(std::errc::not_a_directory), folder.string()));
  }
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == kPartExtension) {
      std::error_code rm;
      fs::remove(it->path(), rm);
    }
  }
  return std::unique_ptr<Uploads>(new Uploads(std::move(folder)));
}

}  // namespace slides::files
