/*
 * Connects block provenance and transcript reuse to the reuse module. Provenance needs one id,
 * while reuse hands over its whole argument record; results and errors pass through unchanged.
 */
#include "editorial/commands/commands.hpp"
#include "editorial/commands/register_parts.hpp"
#include "editorial/reuse/reuse.hpp"

namespace editorial::commands::detail {

using core::router::Context;
namespace r = editorial::reuse;

void add_reuse_commands(core::router::CommandRouter& router) {
  router.add<EditorialIdArg>("editorial.script_provenance", [](Context c, EditorialIdArg a) { return r::provenance(*c, a.id); });
  router.add<r::ReuseTranscriptArgs>("editorial.reuse_transcript",
                                     [](Context c, r::ReuseTranscriptArgs a) { return r::reuse_transcript(*c, a); });
}

}  // namespace editorial::commands::detail
