#include "library/register.hpp"

#include "library/archive/archive.hpp"
#include "library/areas/areas.hpp"
#include "library/healthdays/healthdays.hpp"
#include "library/ideas/ideas.hpp"
#include "library/ranking/ranking.hpp"

namespace library {

namespace {

using core::router::Context;
using core::router::IdArg;
using core::router::NoArgs;
namespace ar = library::archive;

// The catalogue's command table, in its fixed order.
void register_catalogue(core::router::CommandRouter& r) {
  r.add<ar::HomeArgs>("library.home", [](Context c, ar::HomeArgs a) { return ar::home(*c, a); });
  r.add<ar::QuickScriptArgs>("library.quick_script",
                             [](Context c, ar::QuickScriptArgs a) { return ar::quick_script(*c, a); });
  r.add<ar::TreeArgs>("library.tree", [](Context c, ar::TreeArgs a) { return ar::tree(*c, a); });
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

// The ideas inbox and its ranking, in their fixed order.
void register_ideas(core::router::CommandRouter& r) {
  namespace id = library::ideas;
  namespace rk = library::ranking;
  r.add<id::IdeasArgs>("library.ideas", [](Context c, id::IdeasArgs a) { return id::list(*c, a); });
  r.add<id::IdeaCreateArgs>("library.idea_create", [](Context c, id::IdeaCreateArgs a) { return id::create(*c, a); });
  r.add<id::IdeaUpdateArgs>("library.idea_update", [](Context c, id::IdeaUpdateArgs a) { return id::update(*c, a); });
  r.add<id::IdeaDecideArgs>("library.idea_decide", [](Context c, id::IdeaDecideArgs a) { return id::decide(*c, a); });
  r.add<IdArg>("library.idea_convert", [](Context c, IdArg a) { return id::convert(*c, a.id); });
  r.add<rk::RankingArgs>("library.ranking_state", [](Context c, rk::RankingArgs a) { return rk::state(*c, a.line_id); });
  r.add<rk::RankingArgs>("library.ranking_reset", [](Context c, rk::RankingArgs a) -> contracts::Result<rk::RankingState> {
    if (auto st = rk::reset(*c, a.line_id, false); !st) return contracts::fail(std::move(st.error()));
    return rk::state(*c, a.line_id);
  });
  r.add<rk::RankingArgs>("library.ranking_restore",
                         [](Context c, rk::RankingArgs a) -> contracts::Result<rk::RankingState> {
                           if (auto st = rk::reset(*c, a.line_id, true); !st) return contracts::fail(std::move(st.error()));
                           return rk::state(*c, a.line_id);
                         });
  r.add<rk::EnabledArg>("library.ranking_set_enabled",
                        [](Context c, rk::EnabledArg a) -> contracts::Result<rk::RankingState> {
                          if (auto st = rk::set_enabled(*c, a.enabled); !st) return contracts::fail(std::move(st.error()));
                          return rk::state(*c, std::nullopt);
                        });
}

}  // namespace

void register_area(core::context::AppContext& ctx, core::router::CommandRouter& router) {
  register_catalogue(router);
  router.add<NoArgs>("library.health_days", [](Context, NoArgs) -> contracts::Result<std::vector<healthdays::HealthDay>> {
    return healthdays::all();
  });
  register_ideas(router);
  areas::register_area(ctx, router);
}

}  // namespace library
