// Turns the start-up arguments into a working back end: the shared context and the finished
// command table, with every area registered.
#pragma once

#include <memory>

#include "contracts/error.hpp"
#include "core/context/context.hpp"
#include "core/router/router.hpp"

namespace app {

struct App {
  std::shared_ptr<core::context::AppContext> ctx;
  std::shared_ptr<const core::router::CommandRouter> router;
};

contracts::Result<App> build(core::context::InitOptions options);

}  // namespace app
