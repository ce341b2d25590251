/*
 * Each command is a small lambda that unpacks its typed arguments and forwards them to the engine,
 * the recovery code or the store, so no recording logic lives here. The lambdas that need the
 * engine copy its shared pointer and so keep it alive for as long as the router holds them.
 * Start-up order matters: unfinished sessions are settled before the commands are added, so none
 * of these commands can reach a session while the scan is still working on it.
 */
#include "capture/register.hpp"

#include <memory>

#include "capture/adapters/adapters.hpp"
#include "capture/engine/engine.hpp"
#include "capture/recovery/recover.hpp"
#include "capture/recovery/recovery.hpp"
#include "capture/types/types.hpp"
#include "core/store/stored_capture.hpp"

namespace capture {

using core::router::Context;
namespace t = capture::types;

void add_commands(core::router::CommandRouter& router, const std::shared_ptr<engine::Engine>& eng) {
  router.add<t::DevicesArgs>("capture.devices", [eng](Context, t::DevicesArgs a) {
    return contracts::Result<std::vector<contracts::capture::CaptureDevice>>(eng->devices(a.kind));
  });
  router.add<t::PreflightArgs>("capture.preflight",
                               [eng](Context c, t::PreflightArgs a) { return eng->preflight(c, std::move(a.config)); });
  router.add<t::SessionArg>("capture.start", [eng](Context, t::SessionArg a) { return eng->start(a.session_id); });
  router.add<t::SessionArg>("capture.pause", [eng](Context, t::SessionArg a) { return eng->pause(a.session_id); });
  router.add<t::SessionArg>("capture.resume", [eng](Context, t::SessionArg a) { return eng->resume(a.session_id); });
  router.add<t::SessionArg>("capture.stop", [eng](Context, t::SessionArg a) { return eng->stop(a.session_id); });
  router.add<t::SessionArg>("capture.cancel", [eng](Context, t::SessionArg a) { return eng->cancel(a.session_id); });
  router.add<t::MarkerArgs>("capture.marker", [eng](Context, t::MarkerArgs a) { return eng->marker(std::move(a)); });
  router.add<t::StatusArgs>("capture.status",
                            [eng](Context c, t::StatusArgs a) { return eng->status(*c, a.session_id); });
  router.add<core::router::NoArgs>("capture.recoverable", [](Context c, core::router::NoArgs) {
    // Answers from the stored records alone, by their state column, which is why this lambda
    // captures no engine.
    return c->store->list_by<contracts::capture::RecordingSession>("state", "RECOVERABLE");
  });
  router.add<t::SessionArg>("capture.recover", [eng](Context c, t::SessionArg a) {
    // A session the engine still has a handle for belongs to a running actor, and recovery would
    // work on the same folder at the same time. The conflict is therefore returned before
    // recover() is reached.
    if (eng->handle(a.session_id))
      return contracts::Result<recovery::RecoveryReport>(contracts::fail(
          contracts::AppError::conflict("La sesión está activa: detén la grabación en lugar de recuperarla.")));
    return recovery::recover(*c, a.session_id);
  });
  router.add<t::SessionArg>("capture.notes_get",
                            [](Context c, t::SessionArg a) { return engine::notes_get(*c, std::move(a.session_id)); });
  router.add<t::NotesSetArgs>("capture.notes_set", [eng](Context c, t::NotesSetArgs a) {
    return eng->notes_set(*c, std::move(a.session_id), std::move(a.text));
  });
}

std::shared_ptr<engine::Engine> register_area(core::context::AppContext& ctx, core::router::CommandRouter& router) {
  auto eng = std::make_shared<engine::Engine>(adapters::platform_adapters());
  // The source holds its own reference, so the capability rows stay available even if the caller
  // drops the returned pointer.
  ctx.services.add_capability_source([eng] { return eng->capabilities(); });
  recovery::run_startup_scan(ctx);
  add_commands(router, eng);
  return eng;
}

}  // namespace capture
