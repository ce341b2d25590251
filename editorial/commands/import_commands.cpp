/*
 * Connects the document import command to the import module, handing over the whole argument
 * record and returning the module's result or error unchanged.
 */
#include "editorial/commands/commands.hpp"
#include "editorial/commands/register_parts.hpp"
#include "editorial/import/document.hpp"

namespace editorial::commands::detail {

using core::router::Context;
namespace im = editorial::import;

void add_import_commands(core::router::CommandRouter& router) {
  router.add<im::ImportDocumentArgs>("editorial.import_document",
                                     [](Context c, im::ImportDocumentArgs a) { return im::import_document(*c, a); });
}

}  // namespace editorial::commands::detail
