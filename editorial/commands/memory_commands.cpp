/*
 * Connects the editorial memory commands to the memory module. Each handler forwards to one
 * function with the dereferenced context and returns its result unchanged, so the handlers
 * themselves hold no memory state between calls.
 */
#include "editorial/commands/commands.hpp"
#include "editorial/commands/register_parts.hpp"
#include "editorial/memory/memory.hpp"

namespace editorial::commands::detail {

using core::router::Context;
using core::router::NoArgs;
namespace m = editorial::memory;

void add_memory_commands(core::router::CommandRouter& router) {
  router.add<NoArgs>("editorial.memory_state", [](Context c, NoArgs) { return m::state(*c); });
  router.add<m::EditorialMemoryInput>("editorial.memory_save",
                                      [](Context c, m::EditorialMemoryInput a) { return m::save(*c, a); });
  router.add<EditorialIdArg>("editorial.memory_delete", [](Context c, EditorialIdArg a) { return m::remove(*c, a.id); });
  // The only_learned flag is passed through untouched; how far the reset goes is decided in the
  // memory module, not here.
  router.add<m::EditorialMemoryResetArgs>(
      "editorial.memory_reset", [](Context c, m::EditorialMemoryResetArgs a) { return m::reset(*c, a.only_learned); });
  router.add<m::EditorialMemoryEnabledArgs>(
      "editorial.memory_set_enabled",
      [](Context c, m::EditorialMemoryEnabledArgs a) { return m::set_enabled(*c, a.enabled); });
  router.add<m::EditorialMemoryFeedbackArgs>(
      "editorial.memory_feedback", [](Context c, m::EditorialMemoryFeedbackArgs a) { return m::feedback(*c, a); });
}

}  // namespace editorial::commands::detail
