// A private scratch folder for the small input files of one FFmpeg job (lists, filter graphs),
// removed with everything in it when its owner lets go of it. Lasting outputs never go here.
#pragma once

#include <filesystem>
#include <string_view>

#include "contracts/error.hpp"

namespace media::session {

class WorkDir {
 public:
  static constexpr std::string_view kPrefix = ".trabajo-";

  // Creates parent / ".trabajo-{tag}-{new id}" (mode 0700), with every missing parent.
  static contracts::Result<WorkDir> create(const std::filesystem::path& parent, std::string_view tag);

  WorkDir(WorkDir&& other) noexcept;
  WorkDir& operator=(WorkDir&& other) noexcept;
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  // Removes the folder on the dropping thread; every error is ignored.
  ~WorkDir();

  const std::filesystem::path& path() const noexcept { return path_; }

  // Writes the bytes to a file of the folder (mode 0600, created or truncated, never through a
  // link; no rename, no sync).
  contracts::Result<std::filesystem::path> write(std::string_view file_name, std::string_view contents) const;

 private:
  explicit WorkDir(std::filesystem::path path) : path_(std::move(path)) {}
  void remove() noexcept;
  std::filesystem::path path_;
};

}  // namespace media::session
