/*
 * Connects the commands for editorial lines and conflict declarations to the profile module. The
 * handlers keep no state and check nothing themselves: values and errors come back exactly as the
 * module returns them. Deletions pass on just the id, while the saves and the match hand over
 * their whole argument record.
 */
#include "editorial/commands/commands.hpp"
#include "editorial/commands/register_parts.hpp"
#include "editorial/profile/profile.hpp"

namespace editorial::commands::detail {

using core::router::Context;
namespace p = editorial::profile;

void add_line_conflict_commands(core::router::CommandRouter& router) {
  router.add<p::EditorialLineInput>("editorial.line_save",
                                    [](Context c, p::EditorialLineInput a) { return p::line_save(*c, a); });
  router.add<EditorialIdArg>("editorial.line_delete", [](Context c, EditorialIdArg a) { return p::line_delete(*c, a.id); });
  router.add<p::ConflictDisclosureInput>(
      "editorial.conflict_save", [](Context c, p::ConflictDisclosureInput a) { return p::conflict_save(*c, a); });
  router.add<EditorialIdArg>("editorial.conflict_delete",
                             [](Context c, EditorialIdArg a) { return p::conflict_delete(*c, a.id); });
  router.add<p::ConflictsMatchArgs>("editorial.conflicts_match",
                                    [](Context c, p::ConflictsMatchArgs a) { return p::conflicts_match(*c, a); });
}

}  // namespace editorial::commands::detail
