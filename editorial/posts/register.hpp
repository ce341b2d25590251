// The publication commands on the command router, in their fixed order.
#pragma once

#include "core/router/router.hpp"

namespace editorial::posts {

// The seventeen publication commands in their fixed order, from "editorial.publication_kinds" to
// "editorial.publication_export_save". (`register` is a C++ keyword.)
void register_commands(core::router::CommandRouter& router);

}  // namespace editorial::posts
