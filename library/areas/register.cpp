/*
 * Connects the command names of the library areas to the functions that carry them out. The
 * handlers hold almost no logic: they unpack the arguments, call one function with the application
 * context and pass on its result or error. Commands whose writer returns only a status read the
 * state or the view afterwards, so the caller gets the data as it stands after the change.
 * Registration also adds the background refresh job and a source of capabilities.
 */
#include "evidence/commands.hpp"
#include "library/areas/areas.hpp"
#include "library/areas/novelties.hpp"
#include "library/ranking/ranking.hpp"

namespace library::areas {

namespace {

using core::router::Context;
using core::router::IdArg;
using core::router::NoArgs;

}  // namespace

// Call once the jobs service exists in ctx, because register_novelties uses it through a pointer
// without a check.
void register_area(core::context::AppContext& ctx, core::router::CommandRouter& r, core::proc::EnvPresence env) {
  r.add<specialties::SpecialtiesArgs>("library.specialties",
                                      [](Context, specialties::SpecialtiesArgs a) -> Result<std::vector<specialties::SpecialtySuggestion>> {
                                        return specialties::suggest(a.query);
                                      });
  r.add<AreaLookupArgs>("library.area_lookup", [](Context c, AreaLookupArgs a) { return lookup(*c, a); });
  r.add<NoArgs>("library.focus_areas", [](Context c, NoArgs) { return state(*c); });
  r.add<FocusAreaSaveArgs>("library.focus_area_save", [](Context c, FocusAreaSaveArgs a) { return save(*c, a); });
  r.add<IdArg>("library.focus_area_delete", [](Context c, IdArg a) { return delete_area(*c, a.id); });
  // The state is read only after the write has succeeded; a rejected occupation returns its error
  // alone.
  r.add<OccupationArgs>("library.occupation_set", [](Context c, OccupationArgs a) -> Result<FocusAreasState> {
    if (auto st = set_occupation(*c, a.occupation); !st) return contracts::fail(std::move(st.error()));
    return state(*c);
  });
  r.add<OnboardingCompleteArgs>("library.onboarding_complete",
                                [](Context c, OnboardingCompleteArgs a) -> Result<FocusAreasState> {
                                  if (auto st = complete_onboarding(*c, a.skipped); !st) {
                                    return contracts::fail(std::move(st.error()));
                                  }
                                  return state(*c);
                                });
  // The env value is copied into the handler, which runs after this function has returned. The
  // gate is asked on each call and must pass before anything is deleted.
  r.add<NoArgs>("library.dev_areas_reset", [env](Context c, NoArgs) -> Result<bool> {
    if (auto gate = evidence::dev_gate(*c, env); !gate) return contracts::fail(std::move(gate.error()));
    return dev_reset(*c);
  });
  r.add<StrategyUpdateArgs>("library.strategy_update",
                            [](Context c, StrategyUpdateArgs a) { return strategies::update(*c, a); });
  r.add<IdArg>("library.strategy_reset", [](Context c, IdArg a) { return strategies::reset(*c, a.id); });
  r.add<StrategyCheckArgs>("library.strategy_check",
                           [](Context c, StrategyCheckArgs a) { return strategies::check(*c, a); });
  r.add<NoArgs>("library.strategy_ai_availability",
                [](Context c, NoArgs) -> Result<ai::StrategyAiAvailability> { return ai::availability(*c); });
  r.add<ai::StrategyAiPrepareArgs>("library.strategy_ai_prepare",
                                   [](Context c, ai::StrategyAiPrepareArgs a) { return ai::prepare(*c, a.strategy_id); });
  r.add<ai::StrategyAiRunArgs>("library.strategy_ai_run",
                               [](Context c, ai::StrategyAiRunArgs a) { return ai::run(*c, a.token); });
  r.add<ai::StrategyAiAcceptArgs>("library.strategy_ai_accept",
                                  [](Context c, ai::StrategyAiAcceptArgs a) { return ai::accept(*c, a); });
  novelties::register_novelties(ctx, r);
}

namespace novelties {

// Kept apart from register_area because it also needs ctx itself, for the job kind and the
// capabilities, not just the router.
void register_novelties(AppContext& ctx, core::router::CommandRouter& r) {
  r.add<NoveltiesArgs>("library.novelties", [](Context c, NoveltiesArgs a) { return list(*c, a.focus_area_id); });
  // Passes the context handle itself, where the other handlers pass the object it refers to.
  r.add<NoveltiesRefreshArgs>("library.novelties_refresh",
                              [](Context c, NoveltiesRefreshArgs a) { return submit(c, a); });
  r.add<ranking::EnabledArg>("library.novelties_set_auto",
                             [](Context c, ranking::EnabledArg a) -> Result<NoveltiesView> {
                               if (auto st = set_auto(*c, a.enabled); !st) return contracts::fail(std::move(st.error()));
                               // Returns the view of all areas, whichever one the caller was
                               // showing.
                               return list(*c, std::nullopt);
                             });
  r.add<NoveltyIdeaArgs>("library.novelty_to_idea", [](Context c, NoveltyIdeaArgs a) { return to_idea(*c, a.source_id); });
  // The kind must be registered under the same name that refresh jobs are submitted with.
  ctx.jobs->register_kind(std::string(kRefreshKind), contracts::jobs::JobClass::Network, refresh_job());
  // The lambda asks for the capabilities each time it is called, not once at registration.
  ctx.services.add_capability_source([] { return capabilities(); });
}

}  // namespace novelties

}  // namespace library::areas
