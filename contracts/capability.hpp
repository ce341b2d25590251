// What works on this computer: capability rows and the platform report. Written only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/json/dialect.hpp"

namespace contracts::capability {

enum class Availability : std::uint8_t {
  Available,
  Degraded,
  Untested,
  MissingRequirement,
  Unsupported,
  Experimental,
};

// How the front end is hosted.
enum class HostKind : std::uint8_t { Desktop, BrowserDev };

// The class of the computer for heavy work.
enum class HardwareProfile : std::uint8_t { Basico, Acelerado, Profesional };

LUMI_JSON_ENUM(Availability, (Available, "AVAILABLE"), (Degraded, "DEGRADED"), (Untested, "UNTESTED"),
               (MissingRequirement, "MISSING_REQUIREMENT"), (Unsupported, "UNSUPPORTED"),
               (Experimental, "EXPERIMENTAL"))
LUMI_JSON_ENUM(HostKind, (Desktop, "DESKTOP"), (BrowserDev, "BROWSER_DEV"))
LUMI_JSON_ENUM(HardwareProfile, (Basico, "BASICO"), (Acelerado, "ACELERADO"), (Profesional, "PROFESIONAL"))

// Debug names: "MissingRequirement", "BrowserDev", "Profesional", ...
std::string_view debug_name(Availability value) noexcept;
std::string_view debug_name(HostKind value) noexcept;
std::string_view debug_name(HardwareProfile value) noexcept;

// One row of the capability list; lists are sorted by `id`.
struct Capability {
  std::string id;     // "tools.ffmpeg", "keychain", "encode.hw", ...
  std::string label;  // Spanish name of the feature
  Availability availability = Availability::Untested;
  std::string note;                           // Spanish sentence explaining the state
  std::optional<std::string> implementation;  // program path, backend or library; null when none

  friend bool operator==(const Capability&, const Capability&) = default;
};

LUMI_JSON_RECORD(Capability, id, label, availability, note, implementation)
LUMI_JSON_EXTERN(Capability)

// Short operating-system name of this build.
inline constexpr std::string_view kOsName = "linux";
// The display-server text of the report.
inline constexpr std::string_view kDisplayServerNotApplicable = "n/a";

struct PlatformReport {
  HostKind host = HostKind::Desktop;
  std::string os;          // "linux"
  std::string os_version;  // empty when the system does not tell
  std::string arch;        // "x86_64"
  std::string display_server;
  std::uint32_t cpu_cores = 0;
  std::int64_t ram_bytes = 0;
  HardwareProfile profile = HardwareProfile::Basico;
  std::string profile_note;
  std::optional<std::string> ffmpeg_version;
  std::vector<Capability> capabilities;  // sorted by id
  std::string app_version;

  friend bool operator==(const PlatformReport&, const PlatformReport&) = default;
};

LUMI_JSON_RECORD(PlatformReport, host, os, os_version, arch, display_server, cpu_cores, ram_bytes, profile,
                 profile_note, ffmpeg_version, capabilities, app_version)
LUMI_JSON_EXTERN(PlatformReport)

// Sorts rows by id (byte order), keeping the order of rows with equal ids.
void sort_by_id(std::vector<Capability>& rows);

}  // namespace contracts::capability
