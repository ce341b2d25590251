// The evidence area's part of the application's start-up.
#pragma once

#include "core/context/context.hpp"
#include "core/router/router.hpp"

namespace evidence {

// Registers the evidence area's commands; it has none yet (its records are read through the
// "store." commands). Cannot fail.
void register_area(core::context::AppContext& ctx, core::router::CommandRouter& router);

}  // namespace evidence
