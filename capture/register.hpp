// The capture area's part of the application's start-up.
#pragma once

#include "core/context/context.hpp"
#include "core/router/router.hpp"

namespace capture {

// Settles the recording sessions an earlier run left unfinished (capture::recovery, reported
// through the log only) before any capture command exists. Cannot fail.
void register_area(core::context::AppContext& ctx, core::router::CommandRouter& router);

}  // namespace capture
