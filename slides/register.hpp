// The slides area's part of the application's start-up.
#pragma once

#include <memory>

#include "contracts/error.hpp"
#include "core/context/context.hpp"
#include "core/router/router.hpp"

namespace slides {

// Opens the upload store in "cache/laminas-subidas" (leftover ".parte" files removed; a folder that
// cannot be made is the error and registers nothing), builds the shared state, places `Links` in
// the deck-links slot, adds the capability source and registers the "slides." commands in their
// fixed order. (`register` is a C++ keyword.)
contracts::Status register_area(const std::shared_ptr<core::context::AppContext>& ctx,
                                core::router::CommandRouter& router);

}  // namespace slides
