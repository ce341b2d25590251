// "jobs.*", "audit.list", "egress.status" and "egress.set_offline".
#include "contracts/events.hpp"
#include "core/audit/audit.hpp"
#include "core/commands/args.hpp"
#include "core/commands/register.hpp"
#include "core/context/context.hpp"
#include "core/settings/settings.hpp"

namespace core::commands {

namespace {

using contracts::Result;
using contracts::fail;
using core::router::Context;

inline constexpr std::string_view kOfflineSetting = "egress.offline_mode";

Result<EgressStatus> egress_status(const Context& ctx) {
  EgressStatus out;
  out.offline_mode = ctx->egress->offline_mode();
  for (auto& [host, category] : ctx->egress->allowed_hosts()) out.allowed_hosts.push_back({host, category});
  auto recent = ctx->egress->recent_log(kRecentEgressRows);
  if (!recent) return fail(std::move(recent.error()));
  out.recent = std::move(*recent);
  return out;
}

// Going offline takes effect before anything is saved; going online is saved first. Either way a
// failed write leaves the program offline rather than online against the user's choice. The
// front end hears about every change of the running flag, and about every saved choice.
Result<bool> set_offline(const Context& ctx, bool offline) {
  auto& fw = *ctx->egress;
  const bool before = fw.offline_mode();
  contracts::Status saved;
  if (offline) {
    saved = fw.set_offline_mode(true);
  } else {
    saved = core::settings::set(*ctx->db, kOfflineSetting, false);
    if (saved) saved = fw.set_offline_mode(false);
  }
  const bool changed = fw.offline_mode() != before;
  if (saved || changed) {
    ctx->events.emit(contracts::events::AppEvent::connectivity_changed(!fw.offline_mode()));
  }
  if (!saved) return fail(std::move(saved.error()));
  return offline;
}

}  // namespace

void register_job_commands(core::router::CommandRouter& router) {
  router.add<JobsListArgs>("jobs.list", [](Context ctx, JobsListArgs args) {
    return ctx->jobs->list(args.only_active, clamp_limit(args.limit, 100, 1, 500));
  });
  router.add<IdArg>("jobs.get", [](Context ctx, IdArg args) { return ctx->jobs->get(args.id); });
  // A fired token stops a job that waits for its slot at once; a running body gives up at its
  // next check. Bodies that hold a critical section (an atomic rename, a database transaction)
  // ignore the token once inside it and finish that section first.
  router.add<IdArg>("jobs.cancel", [](Context ctx, IdArg args) { return ctx->jobs->cancel(args.id); });
  router.add<IdArg>("jobs.retry", [](Context ctx, IdArg args) { return ctx->jobs->retry(ctx, args.id); });
  router.add<AuditListArgs>("audit.list",
                            [](Context ctx, AuditListArgs args) { return core::audit::list(*ctx->db, args.kind, args.limit); });
  router.add<NoArgs>("egress.status", [](Context ctx, NoArgs) { return egress_status(ctx); });
  router.add<OfflineArgs>("egress.set_offline",
                          [](Context ctx, OfflineArgs args) { return set_offline(ctx, args.offline); });
}

}  // namespace core::commands
