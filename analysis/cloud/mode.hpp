// Where a session is transcribed: on this computer or through the cloud relay. The stored choice,
// the cloud capability row and the check of the relay's base address.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "contracts/capability.hpp"
#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"

namespace core::context {
struct AppContext;
}

namespace analysis::cloud {

enum class TranscriptionMode : std::uint8_t { Cloud, Local };
LUMI_JSON_ENUM(TranscriptionMode, (Cloud, "cloud"), (Local, "local"))

inline constexpr std::string_view kModeSetting = "transcription.mode";

// The argument of "analysis.transcription_mode_set".
struct TranscriptionModeSetArgs {
  TranscriptionMode mode = TranscriptionMode::Local;
  friend bool operator==(const TranscriptionModeSetArgs&, const TranscriptionModeSetArgs&) = default;
};
LUMI_JSON_RECORD(TranscriptionModeSetArgs, mode)

// What the settings screen shows about both ways of transcribing.
struct TranscriptionModeInfo {
  TranscriptionMode mode = TranscriptionMode::Local;
  contracts::capability::Capability cloud;
  contracts::capability::Capability local;
  bool local_ready = false;  // the speech program and a default speech model are both installed
  std::string cloud_host;    // where the audio would go, for display
  friend bool operator==(const TranscriptionModeInfo&, const TranscriptionModeInfo&) = default;
};
LUMI_JSON_RECORD(TranscriptionModeInfo, mode, cloud, local, local_ready, cloud_host)

// Finds an outside program by name; core::proc::find_tool outside tests.
using ToolFinder = std::function<std::optional<std::filesystem::path>(std::string_view name)>;

// The relay's built-in base address, used when the "lumivale" provider row has none: the host the
// firewall already knows as its one built-in audio host.
std::string default_relay_base();

// The stored choice. Audio leaves the computer only when the user picked the cloud: a missing,
// null or unreadable value means local. A settings read that fails is returned.
contracts::Result<TranscriptionMode> mode(core::context::AppContext& ctx);
contracts::Status set_mode(core::context::AppContext& ctx, TranscriptionMode value);

// The summary of both ways. `local` is the local engine's own capability row. Fails only when the
// mode cannot be read; a missing program or model gives local_ready false, and a relay address
// that cannot be read or is refused gives the built-in relay's host.
contracts::Result<TranscriptionModeInfo> mode_info(core::context::AppContext& ctx,
                                                   contracts::capability::Capability local,
                                                   const ToolFinder& find_tool = {});

// The relay's base address: the "lumivale" provider row's base URL when it is not blank, else the
// built-in one. A database failure is returned.
contracts::Result<std::string> relay_base(core::context::AppContext& ctx);

// "asr.cloud": MISSING_REQUIREMENT while the firewall is offline, otherwise UNTESTED.
contracts::capability::Capability cloud_capability(core::context::AppContext& ctx);
contracts::capability::Capability cloud_capability(bool offline);

struct RelayBase {
  std::string base;  // trimmed, without trailing slashes, as written
  std::string host;  // ASCII lower case, port dropped, IPv6 kept in brackets
};

// Accepts "https://host[:port][/path]" and, for localhost, 127.0.0.1 and [::1], also "http://".
// Refused (INVALID_INPUT): no "://", an empty authority, a user name, a query or fragment, any
// white space, control character or non-ASCII byte after the scheme, an empty host, another scheme.
contracts::Result<RelayBase> parse_base(std::string_view text);

}  // namespace analysis::cloud
