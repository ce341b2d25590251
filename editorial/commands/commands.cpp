/*
 * Wires the editorial area into the application by passing one router through each registration
 * function in turn, then adding a capability source to the context's services. The cleanup at the
 * start runs only when the context has paths, so a context without them still gets its commands.
 */
#include "editorial/commands/commands.hpp"

#include "editorial/commands/register_parts.hpp"
#include "editorial/import/document.hpp"
#include "editorial/ai/ai.hpp"
#include "editorial/posts/register.hpp"
#include "editorial/profile/profile.hpp"

namespace editorial::commands {

void register_all(core::context::AppContext& ctx, core::router::CommandRouter& router) {
  // Temporary PDF copies an earlier run left behind (they may hold patient data).
  if (ctx.paths) editorial::import::remove_stale_copies(ctx.paths->cache_dir);
  detail::add_script_commands(router);
  detail::add_export_commands(router);
  detail::add_reuse_commands(router);
  detail::add_import_commands(router);
  detail::add_comment_commands(router);
  detail::add_text_commands(router);
  detail::add_profile_commands(router);
  detail::add_logo_commands(router);
  detail::add_line_conflict_commands(router);
  detail::add_memory_commands(router);
  editorial::posts::register_commands(router);
  editorial::ai::register_commands(router);
  // The lambda captures nothing; capabilities are computed when the source is called, not at
  // registration.
  ctx.services.add_capability_source([] { return editorial::profile::capabilities(); });
}

}  // namespace editorial::commands
