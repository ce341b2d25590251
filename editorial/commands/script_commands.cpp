/*
 * Binds the script commands to the scripts module, from the template list to deletion. Apart from
 * the template list, each handler unpacks its typed arguments, calls one function with the
 * dereferenced context and returns the outcome as it is. Checks on the script's state are
 * therefore left to that module.
 */
#include "editorial/commands/commands.hpp"
#include "editorial/commands/register_parts.hpp"
#include "editorial/scripts/diff.hpp"
#include "editorial/scripts/scripts.hpp"
#include "editorial/scripts/templates.hpp"

namespace editorial::commands::detail {

using core::router::Context;
using core::router::NoArgs;
namespace s = editorial::scripts;

void add_script_commands(core::router::CommandRouter& router) {
  // The template list needs no context, so that parameter is unnamed. The list is wrapped in a
  // Result by hand, and this handler has no error path.
  router.add<NoArgs>("editorial.templates",
                     [](Context, NoArgs) { return contracts::Result<std::vector<s::ScriptTemplate>>(s::templates()); });
  router.add<s::ScriptCreateArgs>("editorial.script_create", [](Context c, s::ScriptCreateArgs a) { return s::create(*c, a); });
  // The handler owns its argument copy, so the whole script is moved into save rather than copied.
  router.add<s::ScriptSaveArgs>("editorial.script_save",
                                [](Context c, s::ScriptSaveArgs a) { return s::save(*c, std::move(a.script)); });
  router.add<s::ScriptSnapshotArgs>("editorial.script_snapshot",
                                    [](Context c, s::ScriptSnapshotArgs a) { return s::snapshot(*c, a.id, a.summary); });
  router.add<s::ScriptVersionArgs>("editorial.script_version_get",
                                   [](Context c, s::ScriptVersionArgs a) { return s::version_get(*c, a.id, a.version); });
  // Takes the same id and version pair as script_version_get, so a caller can look at a version
  // and restore it with identical arguments.
  router.add<s::ScriptVersionArgs>("editorial.script_restore",
                                   [](Context c, s::ScriptVersionArgs a) { return s::restore(*c, a.id, a.version); });
  router.add<s::ScriptDiffArgs>("editorial.script_diff", [](Context c, s::ScriptDiffArgs a) { return s::diff_versions(*c, a); });
  router.add<s::ScriptDuplicateArgs>("editorial.script_duplicate",
                                     [](Context c, s::ScriptDuplicateArgs a) { return s::duplicate(*c, a.id, a.audience); });
  router.add<s::ScriptStatusArgs>("editorial.script_set_status",
                                  [](Context c, s::ScriptStatusArgs a) { return s::set_status(*c, a.id, a.status); });
  router.add<EditorialIdArg>("editorial.script_delete", [](Context c, EditorialIdArg a) { return s::remove(*c, a.id); });
}

}  // namespace editorial::commands::detail
