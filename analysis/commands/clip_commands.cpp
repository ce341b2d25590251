/*
 * Connects the clip commands to the code that does the work. Proposing clips is queued as a job,
 * so register_propose_kind and the start command must use the same kind name; the safety check
 * runs directly in its handler, and the two AI steps go through one shared hub.
 */
#include "analysis/commands/clip_commands.hpp"

#include <string>
#include <utility>

#include "analysis/ai_refine/ai_refine.hpp"
#include "analysis/pipeline/pipeline.hpp"
#include "analysis/pipeline/proposal.hpp"
#include "core/context/context.hpp"
#include "core/jobs/scheduler.hpp"
#include "core/router/router.hpp"

namespace analysis::commands {

using Context = std::shared_ptr<core::context::AppContext>;

void register_propose_kind(core::context::AppContext& ctx) {
  // Supplies the body for jobs of this kind, which the start command below submits by name.
  ctx.jobs->register_kind(std::string(kProposeClipsKind), contracts::jobs::JobClass::Light,
                          pipeline::propose_clips_body);
}

void add_propose_clips_start(core::router::CommandRouter& router) {
  router.add<SessionArg>("analysis.propose_clips_start", [](Context c, SessionArg a) {
    return submit(c, kProposeClipsKind, "Proponer clips", a.session_id, nlohmann::json{{"session_id", a.session_id}});
  });
}

void add_safety_check(core::router::CommandRouter& router) {
  router.add<SafetyCheckArgs>("analysis.safety_check",
                              [](Context c, SafetyCheckArgs a) { return pipeline::safety_check(*c, a); });
}

// Both handlers hold a shared pointer to the hub and so keep it alive as long as they exist. The
// run step receives a token and no session id, so it has to reach the same hub as the prepare
// step.
void add_clips_ai(core::router::CommandRouter& router, std::shared_ptr<ai_refine::AiRefineHub> hub) {
  router.add<SessionArg>("analysis.clips_ai_prepare",
                         [hub](Context c, SessionArg a) { return hub->prepare(*c, a.session_id); });
  router.add<ai_refine::ClipsAiRunArgs>("analysis.clips_ai_run", [hub](Context c, ai_refine::ClipsAiRunArgs a) {
    return hub->run(*c, a.token);
  });
}

}  // namespace analysis::commands
