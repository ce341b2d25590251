// The upload store: files that the front end sends in checked chunks (slide images, export files),
// each held in a part file of the store's folder until it is finished or dropped.
#pragma once

#include <filesystem>
#include <memory>

#include "contracts/error.hpp"

namespace slides::files {

inline constexpr std::string_view kUploadFolder = "laminas-subidas";
inline constexpr std::string_view kPartExtension = ".parte";

class Uploads {
 public:
  // Creates "laminas-subidas" under `cache_dir` (with missing parents) and removes every ".parte"
  // file earlier runs left there; a listing or deletion that fails is ignored. A folder that cannot
  // be made is the error.
  static contracts::Result<std::unique_ptr<Uploads>> open(const std::filesystem::path& cache_dir);

  const std::filesystem::path& folder() const noexcept { return folder_; }

 private:
  explicit Uploads(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path folder_;
};

}  // namespace slides::files
