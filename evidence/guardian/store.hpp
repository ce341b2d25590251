// The guardian's watches as stored in guardian_watches: one row per watch with its kind, target,
// enabled flag and the whole record as JSON; at most one watch per kind and target. Plain SQL on
// the pooled connections; no lock of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "contracts/error.hpp"
#include "contracts/evidence_records.hpp"
#include "contracts/json/dialect.hpp"
#include "core/context/context.hpp"
#include "core/store/db.hpp"

namespace evidence::guardian {

using contracts::Result;
using contracts::Status;
using contracts::evidence::GuardianWatch;
using contracts::evidence::WatchKind;
using core::context::AppContext;

inline constexpr std::string_view kWatchEntity = "guardian_watch";

// The value's JSON string ("PUBMED_QUERY"); empty when it does not write as a string.
template <class E>
std::string enum_text(const E& value) {
  const auto v = contracts::json::to_value(value);
  return v.is_string() ? v.template get<std::string>() : std::string();
}

// Inserts the watch, or replaces the enabled flag and data of the row with its id (kind, target
// and created_at keep their first values), then announces ENTITY_CHANGED "guardian_watch".
Status save_watch(const AppContext& ctx, const GuardianWatch& watch);
// The same upsert on a connection the caller holds (inside its own transaction); announces nothing.
Status save_watch_row(core::store::Connection& conn, const GuardianWatch& watch);

// The watch of that kind and exact target text, if any.
Result<std::optional<GuardianWatch>> watch_by_target(const AppContext& ctx, WatchKind kind, std::string_view target);

// Makes sure a source is watched: by its DOI when it has one, else by its PMID, else not at all.
// An existing watch of that kind and target is left as it is, enabled or not.
// A watch of that kind and target inserted meanwhile by another caller (the insert fails on the
// table's uniqueness) is found again and counts as success.
Status ensure_watch_for_source(const AppContext& ctx, const contracts::evidence::SourceRecord& source);

}  // namespace evidence::guardian
