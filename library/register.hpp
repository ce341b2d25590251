// Registers the library area's commands: the nineteen catalogue commands in their fixed order,
// then "library.health_days", then the ideas inbox and its ranking ("library.ideas" ...
// "library.ranking_set_enabled"), then the one-take commands ("library.onetake_plan" ...
// "library.platform_limits_set") and the area's capability source. Called by app::build after the
// editorial area.
#pragma once

#include "core/context/context.hpp"
#include "core/router/router.hpp"

namespace library {

void register_area(core::context::AppContext& ctx, core::router::CommandRouter& router);

}  // namespace library
