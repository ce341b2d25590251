/*
 * Connects the library area to the application: it maps command names to the functions that carry
 * them out, registers job kinds and a capability source, and starts two periodic tasks.
 * register_area is the entry point and fixes the sequence: recovery first, then the commands and
 * job kinds group by group, then the schedulers. The handlers capture nothing; each gets the
 * context and its decoded arguments when it is called, so the references used during registration
 * need not outlive it. Most handlers just forward to their module, and the few with more steps
 * combine a change with a fresh reading of the state.
 */
#include "library/register.hpp"

#include "library/archive/archive.hpp"
#include "library/areas/areas.hpp"
#include "library/backup/backup.hpp"
#include "library/feeds/feeds.hpp"
#include "library/healthdays/healthdays.hpp"
#include "library/ideas/ideas.hpp"
#include "library/maintenance/maintenance.hpp"
#include "library/onetake/onetake.hpp"
#include "library/ranking/ranking.hpp"

namespace library {

namespace {

using core::router::Context;
using core::router::IdArg;
using core::router::NoArgs;
namespace ar = library::archive;

// The catalogue's command table, in its fixed order.
void register_catalogue(core::router::CommandRouter& r) {
  // The type given to add is also the handler's second parameter, so the two must change together.
  // The handler dereferences the context, because the module functions take the application
  // context by reference.
  r.add<ar::HomeArgs>("library.home", [](Context c, ar::HomeArgs a) { return ar::home(*c, a); });
  r.add<ar::QuickScriptArgs>("library.quick_script",
                             [](Context c, ar::QuickScriptArgs a) { return ar::quick_script(*c, a); });
  r.add<ar::TreeArgs>("library.tree", [](Context c, ar::TreeArgs a) { return ar::tree(*c, a); });
  // Commands about a single record share IdArg and hand on just the id, so the module function
  // does not depend on the router's argument type.
  r.add<IdArg>("library.project_detail", [](Context c, IdArg a) { return ar::project_detail(*c, a.id); });
  r.add<ar::SeriesListArgs>("library.series_list",
                            [](Context c, ar::SeriesListArgs a) { return ar::series_list(*c, a.line_id); });
  r.add<ar::SeriesCreateArgs>("library.series_create",
                              [](Context c, ar::SeriesCreateArgs a) { return ar::series_create(*c, a); });
  r.add<ar::SeriesUpdateArgs>("library.series_update",
                              [](Context c, ar::SeriesUpdateArgs a) { return ar::series_update(*c, a); });
  r.add<IdArg>("library.series_delete", [](Context c, IdArg a) { return ar::series_delete(*c, a.id); });
  r.add<ar::PieceCreateArgs>("library.piece_create",
                             [](Context c, ar::PieceCreateArgs a) { return ar::piece_create(*c, a); });
  r.add<ar::PieceUpdateArgs>("library.piece_update",
                             [](Context c, ar::PieceUpdateArgs a) { return ar::piece_update(*c, a); });
  r.add<IdArg>("library.piece_duplicate", [](Context c, IdArg a) { return ar::piece_duplicate(*c, a.id); });
  r.add<IdArg>("library.piece_delete", [](Context c, IdArg a) { return ar::piece_delete(*c, a.id); });
  r.add<IdArg>("library.script_duplicate", [](Context c, IdArg a) { return ar::script_duplicate(*c, a.id); });
  r.add<ar::BatchArgs>("library.batch", [](Context c, ar::BatchArgs a) { return ar::batch(*c, a); });
  r.add<NoArgs>("library.tags", [](Context c, NoArgs) { return ar::tags(*c); });
  r.add<ar::KanbanArgs>("library.kanban", [](Context c, ar::KanbanArgs a) { return ar::kanban(*c, a); });
  r.add<ar::CalendarArgs>("library.calendar", [](Context c, ar::CalendarArgs a) { return ar::calendar(*c, a); });
  r.add<ar::LibrarySearchArgs>("library.search",
                               [](Context c, ar::LibrarySearchArgs a) { return ar::search(*c, a); });
  r.add<ar::EntityRef>("library.dependencies",
                       [](Context c, ar::EntityRef a) { return ar::dependencies(*c, a.entity_type, a.id); });
}

// The backup commands, the backup job kind, then the maintenance commands, in their fixed order.
void register_maintenance(core::context::AppContext& ctx, core::router::CommandRouter& r) {
  namespace bk = library::backup;
  namespace mt = library::maintenance;
  // Unlike its neighbours, submit gets the context handle itself rather than the object behind it.
  // The call to bk::create is in the job handler registered below.
  r.add<bk::BackupCreateArgs>("library.backup_create", [](Context c, bk::BackupCreateArgs a) { return bk::submit(c, a); });
  r.add<NoArgs>("library.backups",
                [](Context c, NoArgs) -> contracts::Result<std::vector<bk::BackupInfo>> { return bk::list(*c->paths); });
  // Verification runs within the command itself, with no job handle to report to, so it gets a
  // progress sink that lives for the duration of the call.
  r.add<bk::BackupDirArg>("library.backup_verify", [](Context c, bk::BackupDirArg a) {
    contracts::traits::NoProgress quiet;
    return bk::verify(*c, a.dir, quiet);
  });
  r.add<bk::BackupRestoreArgs>("library.backup_restore",
                               [](Context c, bk::BackupRestoreArgs a) { return bk::restore(*c, a); });
  // The handler turns the JSON payload into arguments, creates the backup and turns the result
  // back into JSON. The job handle is passed on to create as the last argument.
  ctx.jobs->register_kind(std::string(bk::kJobKind), contracts::jobs::JobClass::Light,
                          [](const core::jobs::Context& c, core::jobs::JobHandle& h,
                             const nlohmann::json& payload) -> contracts::Result<nlohmann::json> {
                            // The payload must decode to the same type that library.backup_create
                            // accepts, so a change to BackupCreateArgs affects both the command
                            // and the job.
                            auto args = contracts::json::from_value<bk::BackupCreateArgs>(payload);
                            // A decoding failure is rewrapped as a JSON error from its text, while
                            // an error from create is passed on unchanged.
                            if (!args) return contracts::fail(contracts::AppError::from_json(args.error().text()));
                            auto made = bk::create(*c, *args, bk::kUserPrefix, h);
                            if (!made) return contracts::fail(std::move(made.error()));
                            return contracts::json::to_value(*made);
                          });
  r.add<NoArgs>("library.trash", [](Context c, NoArgs) { return mt::trash(*c); });
  r.add<IdArg>("library.project_undelete", [](Context c, IdArg a) { return mt::project_undelete(*c, a.id); });
  r.add<mt::ProjectDeleteArgs>("library.project_delete",
                               [](Context c, mt::ProjectDeleteArgs a) { return mt::project_delete(*c, a); });
  r.add<mt::ProjectPurgeArgs>("library.project_purge",
                              [](Context c, mt::ProjectPurgeArgs a) { return mt::project_purge(*c, a); });
  r.add<mt::ProjectRelocateArgs>("library.project_relocate",
                                 [](Context c, mt::ProjectRelocateArgs a) { return mt::project_relocate(*c, a); });
  r.add<mt::OptionalProjectArg>("library.cleanup_preview",
                                [](Context c, mt::OptionalProjectArg a) { return mt::cleanup_preview(*c, a); });
  r.add<mt::CleanupArgs>("library.cleanup_run", [](Context c, mt::CleanupArgs a) { return mt::cleanup_run(*c, a); });
  r.add<mt::OptionalProjectArg>("library.reconcile",
                                [](Context c, mt::OptionalProjectArg a) { return mt::reconcile(*c, a.project_id); });
}

// The ideas inbox and its ranking, in their fixed order.
void register_ideas(core::router::CommandRouter& r) {
  namespace id = library::ideas;
  namespace rk = library::ranking;
  r.add<id::IdeasArgs>("library.ideas", [](Context c, id::IdeasArgs a) { return id::list(*c, a); });
  r.add<id::IdeaCreateArgs>("library.idea_create", [](Context c, id::IdeaCreateArgs a) { return id::create(*c, a); });
  r.add<id::IdeaUpdateArgs>("library.idea_update", [](Context c, id::IdeaUpdateArgs a) { return id::update(*c, a); });
  r.add<id::IdeaDecideArgs>("library.idea_decide", [](Context c, id::IdeaDecideArgs a) { return id::decide(*c, a); });
  r.add<IdArg>("library.idea_convert", [](Context c, IdArg a) { return id::convert(*c, a.id); });
  r.add<id::IdeaPublishArgs>("library.idea_publish", [](Context c, id::IdeaPublishArgs a) { return id::publish(*c, a); });
  // A request without a line id asks for the general ranking of all lines.
  r.add<rk::RankingArgs>("library.ranking_state", [](Context c, rk::RankingArgs a) { return rk::state(*c, a.line_id); });
  // The return type is spelled out because the failure and the state must both convert to one
  // Result type.
  r.add<rk::RankingArgs>("library.ranking_reset", [](Context c, rk::RankingArgs a) -> contracts::Result<rk::RankingState> {
    // With false, the scope's reset time is set to now; without a line id the scope is all lines.
    // If that fails, the state is not read.
    if (auto st = rk::reset(*c, a.line_id, false); !st) return contracts::fail(std::move(st.error()));
    // Reading the state afterwards shows the caller the effect. Right after a line is reset, its
    // older signals no longer count, so with fewer than three new ones the reply describes the
    // general model and has no line id.
    return rk::state(*c, a.line_id);
  });
  r.add<rk::RankingArgs>("library.ranking_restore",
                         [](Context c, rk::RankingArgs a) -> contracts::Result<rk::RankingState> {
                           // With true, the reset time is removed instead, so the earlier signals
                           // count again unless a general reset still covers them.
                           if (auto st = rk::reset(*c, a.line_id, true); !st) return contracts::fail(std::move(st.error()));
                           return rk::state(*c, a.line_id);
                         });
  r.add<rk::EnabledArg>("library.ranking_set_enabled",
                        [](Context c, rk::EnabledArg a) -> contracts::Result<rk::RankingState> {
                          if (auto st = rk::set_enabled(*c, a.enabled); !st) return contracts::fail(std::move(st.error()));
                          // The switch applies to all lines and its argument names none, so the
                          // reply describes the general ranking.
                          return rk::state(*c, std::nullopt);
                        });
}

// The ideas feed: its job kind and its three commands.
void register_feeds(core::context::AppContext& ctx, core::router::CommandRouter& r) {
  namespace fd = library::feeds;
  // refresh_job is called once, here, and the handler it returns is what the job system keeps. The
  // kind is registered before the command that submits refreshes, and before the scheduler starts.
  ctx.jobs->register_kind(std::string(fd::kRefreshKind), contracts::jobs::JobClass::Network, fd::refresh_job());
  r.add<fd::IdeasRefreshArgs>("library.ideas_refresh", [](Context c, fd::IdeasRefreshArgs a) { return fd::submit(c, a); });
  r.add<NoArgs>("library.feeds_status", [](Context c, NoArgs) { return fd::status(*c); });
  // Shares its argument type with library.ranking_set_enabled, so changing EnabledArg changes the
  // input of both commands.
  r.add<ranking::EnabledArg>("library.feeds_set_auto",
                             [](Context c, ranking::EnabledArg a) { return fd::set_auto(*c, a.enabled); });
}

// The one-take commands in their fixed order, then the area's capability rows.
void register_onetake(core::context::AppContext& ctx, core::router::CommandRouter& r) {
  namespace ot = library::onetake;
  using library::types::OneTakeAcceptArgs;
  using library::types::PlatformLimits;
  using library::types::SessionArg;
  r.add<SessionArg>("library.onetake_plan", [](Context c, SessionArg a) { return ot::plan(*c, a.session_id); });
  r.add<SessionArg>("library.onetake_proposals",
                    [](Context c, SessionArg a) { return ot::stored(*c, a.session_id, std::nullopt); });
  r.add<OneTakeAcceptArgs>("library.onetake_accept", [](Context c, OneTakeAcceptArgs a) { return ot::accept(*c, a); });
  r.add<IdArg>("library.onetake_discard", [](Context c, IdArg a) { return ot::discard(*c, a.id); });
  r.add<NoArgs>("library.platform_limits", [](Context c, NoArgs) { return ot::limits(*c); });
  r.add<PlatformLimits>("library.platform_limits_set",
                        [](Context c, PlatformLimits a) { return ot::set_limits(*c, a); });
  // Registers a callable, not a list: the capabilities are computed when the source is asked, not
  // at this point.
  ctx.services.add_capability_source([] { return ot::capabilities(); });
}

}  // namespace

// Takes the context as a shared pointer because the two schedulers receive it as such; the
// registration functions just borrow it. The schedulers argument is taken by value so that its
// parts can be moved into the tasks, and the caller receives both tasks, feeds first and novelties
// second.
std::vector<std::shared_ptr<core::rt::PeriodicTask>> register_area(
    const std::shared_ptr<core::context::AppContext>& ctx, core::router::CommandRouter& router,
    Schedulers schedulers) {
  // A restore or a backup that a stopped run left half done is undone before anything reads.
  library::backup::recover(*ctx);
  // Must stay below the recovery call, since these handlers read the data that recovery may put
  // back.
  register_catalogue(router);
  register_maintenance(*ctx, router);
  // The context parameter is unnamed because the list of health days is obtained without it.
  router.add<NoArgs>("library.health_days", [](Context, NoArgs) -> contracts::Result<std::vector<healthdays::HealthDay>> {
    return healthdays::all();
  });
  register_ideas(router);
  // Has to come before the schedulers are spawned, because it registers the refresh job kind of
  // the feeds.
  register_feeds(*ctx, router);
  register_onetake(*ctx, router);
  // The areas module registers its own part with the same context and router, so its command names
  // share one namespace with those above.
  areas::register_area(*ctx, router);
  // Last, once everything else of the area is registered.
  return {feeds::spawn_scheduler(ctx, std::move(schedulers.feeds)),
          areas::novelties::spawn_scheduler(ctx, std::move(schedulers.novelties))};
}

}  // namespace library
