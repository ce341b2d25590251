/*
 * Connects reading the profile, saving it and applying ORCID data to the profile module, returning
 * each result unchanged.
 */
#include "editorial/commands/register_parts.hpp"
#include "editorial/profile/profile.hpp"

namespace editorial::commands::detail {

using core::router::Context;
using core::router::NoArgs;
namespace p = editorial::profile;

void add_profile_commands(core::router::CommandRouter& router) {
  router.add<NoArgs>("editorial.profile_get", [](Context c, NoArgs) { return p::get(*c); });
  // The handler owns its argument copy, so the profile can be moved into save instead of being
  // copied again.
  router.add<p::ProfileSaveArgs>("editorial.profile_save",
                                 [](Context c, p::ProfileSaveArgs a) { return p::save(*c, std::move(a.profile)); });
  router.add<p::ApplyOrcidArgs>("editorial.profile_apply_orcid",
                                [](Context c, p::ApplyOrcidArgs a) { return p::apply_orcid(*c, a); });
}

}  // namespace editorial::commands::detail
