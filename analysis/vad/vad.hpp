// Voice activity on the analysis audio: time ranges in milliseconds of that audio.
#pragma once

#include <cstdint>

namespace analysis::vad {

// One stretch of the analysis audio, start inclusive, end exclusive, in milliseconds. Lists of
// ranges are ascending and do not overlap.
struct MsRange {
  std::int64_t start = 0;
  std::int64_t end = 0;
  friend bool operator==(const MsRange&, const MsRange&) = default;
};

}  // namespace analysis::vad
