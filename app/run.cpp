/*
 * Brings the back end up in a fixed order: instance lock, data directory, context and router, then
 * the loopback server. Each step returns its error at once, and what was already acquired is
 * released by its destructor. The server's callbacks hold the context weakly, so a call that comes
 * after the application is gone gets an error or no feed. Commands that reach the server go
 * through the same text dispatch that is offered to other callers.
 */
#include "app/run.hpp"

#include "contracts/json/dialect.hpp"
#include "core/log/log.hpp"
#include "core/proc/files.hpp"
#include "core/server/routes.hpp"

namespace app {

contracts::Result<std::string> dispatch_text(const App& app, std::string_view cmd, std::string_view args_json) {
  auto answer = app.router->dispatch(app.ctx, cmd, args_json);
  if (!answer) return contracts::fail(std::move(answer.error()));
  return contracts::json::write_value(*answer);
}

contracts::Result<Started> start(core::context::InitOptions options, ServeOptions serve) {
  auto lock = InstanceLock::acquire(options.data_dir);
  if (!lock) return contracts::fail(std::move(lock.error()));
  // Relative lookups (an empty PATH entry) never resolve against where the user started us.
  if (auto st = core::proc::enter_data_dir(options.data_dir); !st) return contracts::fail(std::move(st.error()));
  // Runs once the lock is held, so a second start cannot delete temporaries the running instance
  // is still writing.
  core::proc::remove_stale_temporaries(options.data_dir);

  auto built = build(std::move(options));
  if (!built) return contracts::fail(std::move(built.error()));
  App app = std::move(*built);

  // The context holds the server and the server is given these callbacks: a strong pointer in them
  // would be a cycle, and the context would never be freed.
  std::weak_ptr<core::context::AppContext> weak = app.ctx;
  core::server::Routes routes;
  routes.data_dir = app.ctx->paths->data_dir;
  routes.events = [weak]() -> std::unique_ptr<core::server::EventFeed> {
    auto ctx = weak.lock();
    if (!ctx) return nullptr;
    return std::make_unique<core::server::ReceiverFeed<core::events::AppEvent>>(
        ctx->events.subscribe(), [](const core::events::AppEvent& e) { return core::events::event_text(e); });
  };
  routes.allowed_path = [weak](const std::filesystem::path& p) -> contracts::Result<std::filesystem::path> {
    auto ctx = weak.lock();
    if (!ctx) return contracts::fail(contracts::AppError::internal("el contexto de aplicación ya no existe"));
    return ctx->paths->ensure_allowed(p);
  };
  if (serve.serve_rpc) {
    routes.rpc = [weak, router = app.router](std::string_view cmd,
                                             std::string_view args) -> contracts::Result<std::string> {
      auto ctx = weak.lock();
      if (!ctx) return contracts::fail(contracts::AppError::internal("el contexto de aplicación ya no existe"));
      // The temporary App owns the locked context until the answer text is made, so the context
      // cannot go away in the middle of a command.
      return dispatch_text(App{std::move(ctx), router, nullptr}, cmd, args);
    };
  }
  routes.static_files = std::move(serve.static_files);
  auto addr = app.ctx->server->start(std::move(routes));
  if (!addr) return contracts::fail(std::move(addr.error()));
  core::log::get("app")->info("servidor local en {}", addr->text());
  return Started{std::move(app), std::move(*lock), *addr};
}

}  // namespace app
