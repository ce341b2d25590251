/*
 * Gives the desktop code its version and application id strings.
 */
#pragma once

#include "core/platform/platform.hpp"

namespace desktop {
inline constexpr const char* kVersion = core::platform::kAppVersion.data();
inline constexpr const char* kAppId = "es.lumivale.Lumivale";
}
