// The development host's context options.
#pragma once

#include <filesystem>

#include "core/context/context.hpp"
#include "core/proc/env.hpp"

namespace app {

// Environment overrides on, secrets kept in memory; the egress firewall admits loopback addresses
// only when LUMIVALE_EGRESS_ALLOW_LOOPBACK is present (so providers can be aimed at local servers).
// The desktop program never builds its context from here.
core::context::InitOptions dev_host_options(std::filesystem::path data_dir, bool own_data_dir,
                                            const core::proc::EnvPresence& env = core::proc::env_present);

}  // namespace app
