// The recorded clicks of a session: every click log of its CLICKS tracks, read back.
#pragma once

#include <vector>

#include "contracts/capture_records.hpp"
#include "media/session/index.hpp"

namespace media::render {

// All click events of the session's CLICKS tracks, stably sorted by at_ns. Never fails: a refused
// path, an unreadable file and every line that is not one click event are left out.
std::vector<contracts::capture::ClickEvent> read_clicks(const session::SessionIndex& index);

}  // namespace media::render
