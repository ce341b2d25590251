/*
 * Registers the command that renders a script in a chosen format and the one that stores file
 * contents sent back as Base64. The two share no state: the bytes to save come from the caller,
 * not from an earlier export.
 */
#include "core/store/stored_script.hpp"
#include "editorial/commands/b64.hpp"
#include "editorial/commands/commands.hpp"
#include "editorial/commands/register_parts.hpp"
#include "editorial/scripts/export.hpp"
#include "editorial/scripts/sources.hpp"

namespace editorial::commands::detail {

using core::router::Context;
namespace s = editorial::scripts;

void add_export_commands(core::router::CommandRouter& router) {
  router.add<s::ScriptExportArgs>("editorial.script_export",
                                  [](Context c, s::ScriptExportArgs a) -> contracts::Result<s::ScriptExport> {
                                    // The script is loaded first because its sources are looked up
                                    // from it. Either failure is returned as it is, before
                                    // rendering starts.
                                    auto script = c->store->get<contracts::Script>(a.id);
                                    if (!script) return contracts::fail(std::move(script.error()));
                                    auto sources = s::sources_of(*c, *script);
                                    if (!sources) return contracts::fail(std::move(sources.error()));
                                    return s::export_script(*script, *sources, a.format);
                                  });
  router.add<s::ScriptExportSaveArgs>("editorial.export_save",
                                      [](Context c, s::ScriptExportSaveArgs a) -> contracts::Result<std::string> {
                                        // Decoding comes first, so malformed content never reaches
                                        // export_save. Blank content decodes successfully to zero
                                        // bytes and is passed on.
                                        auto bytes = b64(a.content_b64);
                                        if (!bytes) return contracts::fail(std::move(bytes.error()));
                                        return s::export_save(*c, a.script_id, a.file_name, *bytes);
                                      });
}

}  // namespace editorial::commands::detail
