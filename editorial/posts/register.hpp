// The publication commands on the command router, in their fixed order.
#pragma once

#include "core/router/router.hpp"

namespace editorial::posts {

// The twenty publication commands in their fixed order: the seventeen from "editorial.publication_kinds"
// to "editorial.publication_export_save", then the three AI commands (prepare, run, status).
// (`register` is a C++ keyword.)
void register_commands(core::router::CommandRouter& router);

}  // namespace editorial::posts
