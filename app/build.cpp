#include "app/build.hpp"

#include "ai/commands.hpp"
#include "analysis/register.hpp"
#include "brand/register.hpp"
#include "capture/register.hpp"
#include "core/commands/register.hpp"
#include "editorial/commands/commands.hpp"
#include "evidence/register.hpp"
#include "library/register.hpp"
#include "media/commands/commands.hpp"
#include "privacy/register.hpp"
#include "slides/register.hpp"

namespace app {

contracts::Result<App> build(core::context::InitOptions options) {
  auto ctx = core::context::AppContext::init(std::move(options));
  if (!ctx) return contracts::fail(std::move(ctx.error()));
  auto router = std::make_shared<core::router::CommandRouter>();
  auto tasks = std::make_shared<core::rt::BackgroundTasks>();
  // Areas register in a fixed order, each only what it has built; each area's registration header
  // says what it adds, step by step: the core's commands and "store." reads
  // (core/commands/register.hpp), privacy (privacy/register.hpp), AI (ai/commands.hpp), capture
  // (capture/register.hpp), media (media/commands/commands.hpp), analysis (analysis/register.hpp),
  // evidence (evidence/register.hpp), editorial (editorial/commands/commands.hpp), library
  // (library/register.hpp), slides (slides/register.hpp), then brand (brand/register.hpp). Privacy, AI and
  // slides and brand can fail, and their failure stops start-up. The schedulers the evidence and library
  // areas start are kept in the application's background tasks.
  core::commands::register_all(*router);
  if (auto st = privacy::register_area(*ctx, *router); !st) return contracts::fail(std::move(st).error());
  if (auto st = ai::register_area(*ctx, *router); !st) return contracts::fail(std::move(st).error());
  capture::register_area(**ctx, *router);
  media::commands::register_area(*ctx, *router);
  analysis::register_area(*ctx, *router);
  tasks->add(evidence::register_area(*ctx, *router));
  editorial::commands::register_all(**ctx, *router);
  for (auto& task : library::register_area(*ctx, *router)) tasks->add(std::move(task));
  if (auto st = slides::register_area(*ctx, *router); !st) return contracts::fail(std::move(st).error());
  if (auto st = brand::register_area(*ctx, *router); !st) return contracts::fail(std::move(st).error());
  return App{std::move(*ctx), std::move(router), std::move(tasks)};
}

}  // namespace app
