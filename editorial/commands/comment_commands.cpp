/*
 * Binds the review note commands to the router. Each handler receives typed arguments, passes the
 * dereferenced context on to the scripts module and returns its result unchanged, so no rule about
 * notes is decided here. Listing and deleting share the one-id argument type.
 */
#include "editorial/commands/commands.hpp"
#include "editorial/commands/register_parts.hpp"
#include "editorial/scripts/comments.hpp"

namespace editorial::commands::detail {

using core::router::Context;
namespace s = editorial::scripts;

void add_comment_commands(core::router::CommandRouter& router) {
  router.add<EditorialIdArg>("editorial.comments", [](Context c, EditorialIdArg a) { return s::comments(*c, a.id); });
  router.add<s::ScriptCommentAddArgs>("editorial.comment_add",
                                      [](Context c, s::ScriptCommentAddArgs a) { return s::comment_add(*c, a); });
  router.add<s::ScriptCommentResolveArgs>(
      "editorial.comment_resolve", [](Context c, s::ScriptCommentResolveArgs a) { return s::comment_resolve(*c, a.id, a.resolved); });
  router.add<EditorialIdArg>("editorial.comment_delete", [](Context c, EditorialIdArg a) { return s::comment_delete(*c, a.id); });
}

}  // namespace editorial::commands::detail
