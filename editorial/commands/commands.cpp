#include "editorial/commands/commands.hpp"

#include "editorial/memory/memory.hpp"
#include "editorial/profile/profile.hpp"

namespace editorial::commands {

using core::router::Context;
using core::router::NoArgs;

void register_all(core::context::AppContext& ctx, core::router::CommandRouter& router) {
  namespace p = editorial::profile;
  router.add<NoArgs>("editorial.profile_get", [](Context c, NoArgs) { return p::get(*c); });
  router.add<p::ProfileSaveArgs>("editorial.profile_save",
                                 [](Context c, p::ProfileSaveArgs a) { return p::save(*c, std::move(a.profile)); });
  router.add<p::ApplyOrcidArgs>("editorial.profile_apply_orcid",
                                [](Context c, p::ApplyOrcidArgs a) { return p::apply_orcid(*c, a); });
  router.add<p::EditorialLineInput>("editorial.line_save",
                                    [](Context c, p::EditorialLineInput a) { return p::line_save(*c, a); });
  router.add<EditorialIdArg>("editorial.line_delete", [](Context c, EditorialIdArg a) { return p::line_delete(*c, a.id); });
  router.add<p::ConflictDisclosureInput>(
      "editorial.conflict_save", [](Context c, p::ConflictDisclosureInput a) { return p::conflict_save(*c, a); });
  router.add<EditorialIdArg>("editorial.conflict_delete",
                             [](Context c, EditorialIdArg a) { return p::conflict_delete(*c, a.id); });
  router.add<p::ConflictsMatchArgs>("editorial.conflicts_match",
                                    [](Context c, p::ConflictsMatchArgs a) { return p::conflicts_match(*c, a); });
  namespace m = editorial::memory;
  router.add<NoArgs>("editorial.memory_state", [](Context c, NoArgs) { return m::state(*c); });
  router.add<m::EditorialMemoryInput>("editorial.memory_save",
                                      [](Context c, m::EditorialMemoryInput a) { return m::save(*c, a); });
  router.add<EditorialIdArg>("editorial.memory_delete", [](Context c, EditorialIdArg a) { return m::remove(*c, a.id); });
  router.add<m::EditorialMemoryResetArgs>(
      "editorial.memory_reset", [](Context c, m::EditorialMemoryResetArgs a) { return m::reset(*c, a.only_learned); });
  router.add<m::EditorialMemoryEnabledArgs>(
      "editorial.memory_set_enabled",
      [](Context c, m::EditorialMemoryEnabledArgs a) { return m::set_enabled(*c, a.enabled); });
  router.add<m::EditorialMemoryFeedbackArgs>(
      "editorial.memory_feedback", [](Context c, m::EditorialMemoryFeedbackArgs a) { return m::feedback(*c, a); });
  ctx.services.add_capability_source([] { return p::capabilities(); });
}

}  // namespace editorial::commands
