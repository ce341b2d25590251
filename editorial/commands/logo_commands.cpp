/*
 * Connects the logo import and logo lookup commands to the profile module; the lookup takes no
 * arguments and returns whatever logo_path gives.
 */
#include "editorial/commands/register_parts.hpp"
#include "editorial/profile/logo.hpp"

namespace editorial::commands::detail {

using core::router::Context;
using core::router::NoArgs;
namespace p = editorial::profile;

void add_logo_commands(core::router::CommandRouter& router) {
  router.add<p::LogoImportArgs>("editorial.logo_import",
                                [](Context c, p::LogoImportArgs a) { return p::logo_import(*c, a); });
  router.add<NoArgs>("editorial.logo", [](Context c, NoArgs) { return p::logo_path(*c); });
}

}  // namespace editorial::commands::detail
