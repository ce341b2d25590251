// First finishes or undoes what a stopped run left of a restore or a backup (library::backup::recover).
// Registers the library area's commands: the nineteen catalogue commands in their fixed order,
// then the backup commands ("library.backup_create" ... "library.backup_restore") with the job
// kind "library.backup" and the maintenance commands ("library.trash" ... "library.reconcile"),
// then "library.health_days", then the ideas inbox and its ranking ("library.ideas" ...
// "library.ranking_set_enabled"), then the ideas feed: the job kind "library.ideas_refresh"
// (NETWORK) and the commands "library.ideas_refresh", "library.feeds_status" and
// "library.feeds_set_auto", then the one-take commands ("library.onetake_plan" ...
// "library.platform_limits_set") and the area's capability source, then the focus-area and
// novelty commands with the job kind "library.novelties_refresh" and the novelty watch's
// capability source (library/areas/areas.hpp). Last it starts the feed scheduler and the novelty
// scheduler and returns both, in that order, for the application to keep. Called by app::build
// after the editorial area.
#pragma once

#include <memory>

#include "core/context/context.hpp"
#include "core/router/router.hpp"
#include "core/rt/periodic.hpp"
#include <vector>

#include "library/areas/novelties.hpp"
#include "library/feeds/feeds.hpp"

namespace library {

struct Schedulers {
  feeds::SchedulerOptions feeds;
  areas::novelties::SchedulerOptions novelties;
};

std::vector<std::shared_ptr<core::rt::PeriodicTask>> register_area(
    const std::shared_ptr<core::context::AppContext>& ctx, core::router::CommandRouter& router,
    Schedulers schedulers = {});

}  // namespace library
