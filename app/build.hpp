// Turns the start-up arguments into a working back end: the shared context and the finished
// command table, with every area registered.
#pragma once

#include <memory>

#include "contracts/error.hpp"
#include "core/context/context.hpp"
#include "core/router/router.hpp"
#include "core/rt/periodic.hpp"

namespace app {

struct App {
  std::shared_ptr<core::context::AppContext> ctx;
  std::shared_ptr<const core::router::CommandRouter> router;
  // The areas' background tasks (the guardian's, the ideas feed's and the novelty schedulers), shared by every
  // copy of the application: when the last copy goes, each is stopped and waited for, before the
  // context and the router are let go. Null in the short-lived copies the server makes per call.
  std::shared_ptr<core::rt::BackgroundTasks> tasks;
};

contracts::Result<App> build(core::context::InitOptions options);

}  // namespace app
