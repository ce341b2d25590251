// The run options of every FFmpeg run of the media area: at lowered priority ("nice").
#pragma once

#include "core/proc/tools.hpp"

namespace media::session {

inline core::proc::RunOptions low_priority() {
  core::proc::RunOptions options;
  options.nice = true;
  return options;
}

}  // namespace media::session
