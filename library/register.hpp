// Registers the library area's commands: the nineteen catalogue commands in their fixed order,
// then the backup commands ("library.backup_create" ... "library.backup_restore") with the job
// kind "library.backup" and the maintenance commands ("library.trash" ... "library.reconcile"),
// then "library.health_days", then the ideas inbox and its ranking ("library.ideas" ...
// "library.ranking_set_enabled"). Called by app::build after the editorial area.
#pragma once

#include "core/context/context.hpp"
#include "core/router/router.hpp"

namespace library {

void register_area(core::context::AppContext& ctx, core::router::CommandRouter& router);

}  // namespace library
