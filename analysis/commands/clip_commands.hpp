// The clip commands of the analysis area that are not plain candidate edits: the job kind and the
// command that start the rules' clip proposal, the check of any range of a session, and the two
// steps of the AI clip proposal through the application's AI gateway.
#pragma once

#include <memory>

namespace core::context {
struct AppContext;
}
namespace core::router {
class CommandRouter;
}
namespace analysis::ai_refine {
class AiRefineHub;
}

namespace analysis::commands {

// "analysis.propose_clips" (LIGHT).
void register_propose_kind(core::context::AppContext& ctx);

// "analysis.propose_clips_start".
void add_propose_clips_start(core::router::CommandRouter& router);
// "analysis.safety_check".
void add_safety_check(core::router::CommandRouter& router);
// "analysis.clips_ai_prepare" and "analysis.clips_ai_run", sharing `hub`.
void add_clips_ai(core::router::CommandRouter& router, std::shared_ptr<ai_refine::AiRefineHub> hub);

}  // namespace analysis::commands
