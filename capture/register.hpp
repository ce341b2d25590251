// The capture area's part of the application's start-up, registered after AI. The engine
// (engine/engine.hpp) holds the platform's adapters (adapters/adapters.hpp platform_adapters: on
// Linux V4l2, Pulse, X11, then the synthetic one; the macOS adapter in adapters/macos.hpp is built
// and tested but not listed here) and the slot of the one recording actor.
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
// (capture::recovery, reported through the log only) and registers, in this order, the recording
// commands "capture.devices", "capture.preflight", "capture.start", "capture.pause",
// "capture.resume", "capture.stop", "capture.cancel", "capture.marker" and "capture.status", then
// the recovery commands "capture.recoverable" and "capture.recover" (recovery/recover.hpp) and the
// session notes "capture.notes_get" and "capture.notes_set" (engine/engine.hpp). Cannot fail.
std::shared_ptr<engine::Engine> register_area(core::context::AppContext& ctx, core::router::CommandRouter& router);

// The commands above over an engine (used by register_area).
void add_commands(core::router::CommandRouter& router, const std::shared_ptr<engine::Engine>& eng);

}  // namespace capture
