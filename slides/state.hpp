// What the slides commands share at run time: the upload store and the open export batches.
// Nothing of it is kept across runs.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "slides/files/uploads.hpp"

namespace slides {

// One export batch between its begin and its finish (filled by the export commands).
struct OpenBatch;

struct SlidesState {
  std::unique_ptr<files::Uploads> uploads;
  std::mutex batches_mu;
  std::map<std::string, std::shared_ptr<OpenBatch>, std::less<>> batches;
};

}  // namespace slides
