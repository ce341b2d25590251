#pragma once
namespace desktop {
inline constexpr const char* kVersion = "1.0.0";
inline constexpr const char* kAppId = "es.lumivale.Lumivale";
}
