// The analysis area's part of the application's start-up.
#pragma once

#include <memory>

#include "core/context/context.hpp"
#include "core/proc/env.hpp"
#include "core/router/router.hpp"

namespace analysis {

// Registers, in this order: the transcription engine, the job kinds (the model download first)
// and the commands of the analysis area that exist. `env` tells whether
// LUMIVALE_EGRESS_ALLOW_LOOPBACK is present; only a development run reads it, and only then may
// LUMIVALE_MODEL_HUB_BASE point the model addresses and downloads at a local fake hub. Cannot fail.
void register_area(const std::shared_ptr<core::context::AppContext>& ctx, core::router::CommandRouter& router,
                   const core::proc::EnvPresence& env = core::proc::env_present);

}  // namespace analysis
