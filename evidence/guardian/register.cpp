/*
 * Connects the guardian to the job system, the command router and the scheduler. Most handlers
 * call their function directly and answer with its result; the check command instead submits a
 * job, the same kind the scheduler submits on its own.
 */
#include "evidence/guardian/register.hpp"

#include "evidence/guardian/commands.hpp"
#include "evidence/guardian/run.hpp"
#include "evidence/sources/meta.hpp"

namespace evidence::guardian {

using core::router::Context;

// The job kind must be registered before anything can submit it, so it comes first and the
// scheduler, which submits without a user, comes last.
std::shared_ptr<core::rt::PeriodicTask> register_guardian(const std::shared_ptr<AppContext>& ctx,
                                                          core::router::CommandRouter& router, CheckCalls calls,
                                                          core::rt::PeriodicTask::Options scheduler) {
  // The calls are moved into the job body, so manual and scheduled runs share the same providers.
  ctx->jobs->register_kind(std::string(kCheckKind), contracts::jobs::JobClass::Network, check_job(std::move(calls)));
  // start_check gets the shared pointer itself because it hands it on to the job; the other
  // handlers only need the context for the length of the call.
  router.add<GuardianCheckArgs>("evidence.guardian_check",
                                [](Context c, GuardianCheckArgs a) { return start_check(c, a); });
  router.add<GuardianSettings>("evidence.guardian_settings_set",
                               [](Context c, GuardianSettings a) { return set_settings(*c, a); });
  router.add<core::router::NoArgs>("evidence.guardian_overview",
                                   [](Context c, core::router::NoArgs) { return overview(*c); });
  router.add<WatchAddArgs>("evidence.watch_add", [](Context c, WatchAddArgs a) { return add_watch(*c, a); });
  router.add<WatchToggleArgs>("evidence.watch_toggle",
                              [](Context c, WatchToggleArgs a) { return set_enabled(*c, a.id, a.enabled); });
  router.add<sources::EvidenceIdArg>("evidence.watch_delete",
                                     [](Context c, sources::EvidenceIdArg a) { return delete_watch(*c, a.id); });
  router.add<AlertAckArgs>("evidence.alert_ack", [](Context c, AlertAckArgs a) {
    return ack_alert(*c, a.id, a.note, a.mark_consensus_change);
  });
  return start_scheduler(ctx, std::move(scheduler));
}

}  // namespace evidence::guardian
