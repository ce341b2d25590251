/*
 * Registers the assistant's commands on the router as thin lambdas that hand their arguments to a
 * shared hub or, for applying proposals, straight to the apply module.
 */
#include <utility>

#include "core/context/context.hpp"
#include "media/assistant/apply.hpp"
#include "media/assistant/hub.hpp"

namespace media::assistant {

// The hub made here is kept alive by the lambdas that capture it, and they all share that one
// instance.
void register_commands(core::router::CommandRouter& router) {
  register_commands(router, std::make_shared<AssistantHub>());
}

void register_commands(core::router::CommandRouter& router, std::shared_ptr<AssistantHub> hub) {
  using core::router::Context;
  router.add<AssistantEdlArg>("media.assistant_prepare",
                              [hub](Context c, AssistantEdlArg a) { return hub->prepare(*c, a.edl_id); });
  router.add<AssistantRunArgs>("media.assistant_run", [hub](Context c, AssistantRunArgs a) { return hub->run(*c, a.token); });
  // Needs no application context: the token alone tells the hub what to cancel, and the hub's
  // answer is wrapped as the result.
  router.add<AssistantRunArgs>("media.assistant_cancel", [hub](Context, AssistantRunArgs a) -> contracts::Result<AssistantCancelled> {
    return AssistantCancelled{hub->cancel(a.token)};
  });
  router.add<AssistantEdlArg>("media.assistant_offline",
                              [hub](Context c, AssistantEdlArg a) { return hub->offline(*c, a.edl_id); });
  router.add<AssistantEdlArg>("media.assistant_screen_map",
                              [hub](Context c, AssistantEdlArg a) { return hub->screen_map(*c, a.edl_id); });
  // Captures no hub, so applying works from the edit list and proposals sent in the arguments,
  // which are moved on.
  router.add<AssistantApplyArgs>("media.assistant_apply", [](Context c, AssistantApplyArgs a) {
    return apply::apply(*c, std::move(a.edl), std::move(a.proposals));
  });
}

}  // namespace media::assistant
