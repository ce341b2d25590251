#include "app/build.hpp"

#include "core/commands/register.hpp"

namespace app {

contracts::Result<App> build(core::context::InitOptions options) {
  auto ctx = core::context::AppContext::init(std::move(options));
  if (!ctx) return contracts::fail(std::move(ctx.error()));
  auto router = std::make_shared<core::router::CommandRouter>();
  core::commands::register_all(*router);
  // Areas register in a fixed order: core, privacy, AI, capture, media, analysis, evidence,
  // editorial, library, slides, brand. Each registers only what it has built.
  return App{std::move(*ctx), std::move(router)};
}

}  // namespace app
