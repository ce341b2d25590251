// What this computer can do: host facts, the hardware profile with its Spanish explanation, the
// FFmpeg version, the keychain's state and the capability rows of every area, in one report.
// Nothing is cached: every call measures again.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "contracts/capability.hpp"
#include "contracts/traits.hpp"

namespace core::context {
struct AppContext;
}

namespace core::platform {

namespace cap = contracts::capability;

// The program's version, as the report, the self-check and "--version" give it.
inline constexpr std::string_view kAppVersion = "1.0.0";

// Name of the secret read to learn whether the keychain answers.
inline constexpr std::string_view kProbeSecret = "sondeo-de-disponibilidad";
// How long the keychain may take to answer that read.
inline constexpr std::chrono::seconds kKeychainTimeout{5};

// The profile of a computer and its note. `memory_bytes` is the total physical memory.
std::pair<cap::HardwareProfile, std::string> classify(std::uint32_t processors, std::int64_t memory_bytes,
                                                      bool hardware_encoder);

// "wayland" or "x11" from the session's environment, else "n/a".
std::string display_server();

// The "keychain" row: the store's backend and whether a read of the probe secret succeeds.
cap::Capability keychain_capability(const std::shared_ptr<contracts::traits::SecretStore>& secrets,
                                    std::chrono::milliseconds timeout = kKeychainTimeout);

// The whole report. Never fails: a probe that fails shows as an absent value or a row's state.
cap::PlatformReport report(const core::context::AppContext& ctx);

}  // namespace core::platform
