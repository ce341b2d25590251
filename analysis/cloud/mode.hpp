// Where a session is transcribed: on this computer or through the cloud relay. The stored choice,
// the cloud capability row and the check of the relay's base address.
#pragma once

#include <cstdint>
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

// The relay's built-in base address, used when the "lumivale" provider row has none: the host the
// firewall already knows as its one built-in audio host.
std::string default_relay_base();

// The stored choice. Audio leaves the computer only when the user picked the cloud: a missing,
// null or unreadable value means local. A settings read that fails is returned.
contracts::Result<TranscriptionMode> mode(core::context::AppContext& ctx);
contracts::Status set_mode(core::context::AppContext& ctx, TranscriptionMode value);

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
