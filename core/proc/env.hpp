// Presence of an environment variable, behind one accessor that tests replace (no setenv while
// threads run).
#pragma once

#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

namespace core::proc {

// True when the variable is set, whatever its value (the empty one included).
using EnvPresence = std::function<bool(std::string_view name)>;

inline bool env_present(std::string_view name) { return std::getenv(std::string(name).c_str()) != nullptr; }

// Development switch: the development host lets its egress firewall reach loopback addresses, and
// the development-only commands run.
inline constexpr std::string_view kAllowLoopbackEnv = "LUMIVALE_EGRESS_ALLOW_LOOPBACK";

}  // namespace core::proc
