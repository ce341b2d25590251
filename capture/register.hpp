// The capture area's part of the application's start-up.
#pragma once

#include <memory>

#include "core/context/context.hpp"
#include "core/router/router.hpp"

namespace capture {

namespace engine {
class Engine;
}

// Makes the program's one capture engine over the platform's adapters, adds its capability rows
// to the registry, settles the recording sessions an earlier run left unfinished
// (capture::recovery, reported through the log only) and registers the recording commands
// "capture.devices", "capture.preflight", "capture.start", "capture.pause", "capture.resume",
// "capture.stop", "capture.cancel", "capture.marker" and "capture.status". Cannot fail.
std::shared_ptr<engine::Engine> register_area(core::context::AppContext& ctx, core::router::CommandRouter& router);

// The recording commands over an engine (used by register_area).
void add_commands(core::router::CommandRouter& router, const std::shared_ptr<engine::Engine>& eng);

}  // namespace capture
