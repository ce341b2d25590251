// The cloud relay's own provider row ("lumivale"), the standing consent written when the user
// accepts the AI terms, the seeding of the built-in rows at start-up and the AI area's capability.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ai/config.hpp"
#include "contracts/capability.hpp"
#include "contracts/error.hpp"
#include "contracts/privacy_records.hpp"
#include "core/context/context.hpp"

namespace ai::connection {

// The setting that records which built-in rows are already in place.
inline constexpr std::string_view kSeedVersionKey = "ai.seed_version";
inline constexpr std::uint32_t kSeedVersion = 2;

// Every task's code to the relay tier that serves it ("fast", "balanced", "best").
std::map<std::string, std::string> tier_models();

// The relay row, when there is one (exact id).
contracts::Result<std::optional<config::ProviderRow>> cloud_row(core::context::AppContext& ctx);
// Creates the relay row for the tasks no other row serves, or brings an existing row's per-task
// models back to the tier map (nothing else of it is touched, no event, no new update time).
contracts::Result<config::ProviderRow> ensure_cloud_provider(core::context::AppContext& ctx);

// The newest standing acceptance for the provider and host, if any.
contracts::Result<std::optional<contracts::privacy::ConsentDecision>> general_policy(
    core::context::AppContext& ctx, std::string_view provider, std::string_view host);
contracts::Status insert_consent(core::context::AppContext& ctx, const contracts::privacy::ConsentDecision& d);
// "ai.terms_accept": a standing consent with no project and task "*" for the relay host, written
// once (an existing one is returned as it is), audited and announced.
contracts::Result<contracts::privacy::ConsentDecision> accept_terms(core::context::AppContext& ctx);

// Brings the built-in rows up to `kSeedVersion`: from 0 the relay row, from 1 the tasks added
// since; then the version is written. A version at or above the current one does nothing.
contracts::Status ensure_seed(core::context::AppContext& ctx);
// Appends to the relay row every task added by the current version that no row serves.
contracts::Status assign_new_tasks(core::context::AppContext& ctx);

// The "ai.remote" row; it names where provider keys are kept, which it reads through `ctx`.
contracts::capability::Capability remote_capability(const std::weak_ptr<core::context::AppContext>& ctx);

}  // namespace ai::connection
