// The evidence area's capability rows and commands: the user's provider keys, and two commands of
// the development host (provider addresses, demonstration content).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "contracts/capability.hpp"
#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"
#include "core/context/context.hpp"
#include "core/proc/env.hpp"

namespace evidence {

inline constexpr std::string_view kDevOnly = "Solo disponible en el servidor de desarrollo.";
inline constexpr std::string_view kUnknownProvider = "Proveedor no admitido.";

struct ProviderKeyArgs {
  std::string provider;
  std::string key;
  friend bool operator==(const ProviderKeyArgs&, const ProviderKeyArgs&) = default;
};
LUMI_JSON_RECORD(ProviderKeyArgs, provider, key)

struct DevEndpointsArgs {
  std::optional<std::string> pubmed;
  std::optional<std::string> crossref;
  std::optional<std::string> openalex;
  std::optional<std::string> orcid;
  friend bool operator==(const DevEndpointsArgs&, const DevEndpointsArgs&) = default;
};
LUMI_JSON_RECORD(DevEndpointsArgs, pubmed, crossref, openalex, orcid)

struct SeedAnswer {
  std::string script_id;
  std::string piece_id;
  friend bool operator==(const SeedAnswer&, const SeedAnswer&) = default;
};
LUMI_JSON_RECORD(SeedAnswer, script_id, piece_id)

// The three fixed rows: providers, full text, guardian.
std::vector<contracts::capability::Capability> capabilities();

// UNSUPPORTED "Solo disponible en el servidor de desarrollo." unless this is a development run
// (the context's env_overrides) and LUMIVALE_EGRESS_ALLOW_LOOPBACK is present; the variable is not
// looked at outside a development run.
contracts::Status dev_gate(const core::context::AppContext& ctx, const core::proc::EnvPresence& env);

// Stores the trimmed key (true) or removes the entry for an empty one (false).
contracts::Result<bool> provider_key_set(const core::context::AppContext& ctx, const ProviderKeyArgs& args);
contracts::Result<bool> dev_endpoints(const core::context::AppContext& ctx, const DevEndpointsArgs& args,
                                      const core::proc::EnvPresence& env);
// One fictitious script and one post piece referring to it, in the default project.
contracts::Result<SeedAnswer> dev_seed_demo(const core::context::AppContext& ctx, const core::proc::EnvPresence& env);

}  // namespace evidence
