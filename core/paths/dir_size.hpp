// The one walker that measures a folder tree: the apparent sizes and the number of the regular
// files below a folder. Used by the storage report and by the project folders' usage.
#pragma once

#include <cstdint>
#include <filesystem>

namespace core::paths {

struct DirSize {
  std::int64_t bytes = 0;
  std::int64_t files = 0;
  friend bool operator==(const DirSize&, const DirSize&) = default;
};

// Apparent length and count of the regular files below `dir`, hidden ones included. The folder
// itself is followed when it is a link; links below it are neither counted nor followed (so no
// cycle), and sockets, pipes and devices are ignored. A folder that cannot be opened is skipped; a
// file whose metadata cannot be read counts as a file of no bytes. An explicit stack, no recursion.
// Never fails.
DirSize dir_size(const std::filesystem::path& dir);

}  // namespace core::paths
