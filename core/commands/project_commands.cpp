// "identity.get", "identity.update", "projects.*" and "search.query".
#include "core/commands/args.hpp"
#include "core/commands/register.hpp"
#include "core/commands/search.hpp"
#include "core/context/context.hpp"
#include "core/projects/default_project.hpp"
#include "core/projects/identity.hpp"
#include "core/projects/projects.hpp"

namespace core::commands {

namespace {

using contracts::Project;
using contracts::Result;
using contracts::fail;
using core::router::Context;

inline constexpr std::string_view kProjectEntity = "project";

// Lets create and update share one rule: the change event goes out after a successful result only.
// A failed result passes through unchanged, so the front end is not told of a write that did not
// happen.
Result<Project> announce(const Context& ctx, Result<Project> project) {
  if (project) ctx->events.entity_changed(kProjectEntity, project->id);
  return project;
}

}  // namespace

void register_project_commands(core::router::CommandRouter& router) {
  router.add<NoArgs>("identity.get", [](Context ctx, NoArgs) { return core::projects::ensure_identity(*ctx->db); });
  // Answers the updated identity without going through announce, which is for projects only, so
  // this handler emits no event of its own.
  router.add<IdentityUpdateArgs>("identity.update", [](Context ctx, IdentityUpdateArgs args) {
    auto values = identity_values(args);
    return core::projects::update_identity(*ctx->db, values.display_name, values.orcid_id);
  });
  // The id of the new project is known only from the result, so the event can be emitted only
  // after create has returned.
  router.add<ProjectCreateArgs>("projects.create", [](Context ctx, ProjectCreateArgs args) {
    return announce(ctx, core::projects::create(*ctx->db, *ctx->paths, args.name, args.description, args.line_id,
                                                args.series_id));
  });
  router.add<ProjectListArgs>("projects.list", [](Context ctx, ProjectListArgs args) {
    return core::projects::list(*ctx->db, args.include_archived);
  });
  router.add<IdArg>("projects.get", [](Context ctx, IdArg args) { return core::projects::get(*ctx->db, args.id); });
  // The event carries the id of the project that update returned, not args.id.
  router.add<ProjectUpdateArgs>("projects.update", [](Context ctx, ProjectUpdateArgs args) {
    return announce(ctx, core::projects::update(*ctx->db, args.id, args.patch));
  });
  // Needs the paths as well as the database, like projects.create, but hands the result back
  // without announcing it.
  router.add<NoArgs>("projects.default",
                     [](Context ctx, NoArgs) { return core::projects::ensure_default(*ctx->db, *ctx->paths); });
  router.add<SearchArgs>("search.query", [](Context ctx, SearchArgs args) { return search(*ctx->db, args); });
}

}  // namespace core::commands
