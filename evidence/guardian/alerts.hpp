// The guardian's alerts and the lists of its two tables: an alert stored at most once per watch
// and key, the newest alerts, every watch, one watch by id and the deletion of a watch (its alerts
// and seen ids go with it through the cascading keys). Saving and finding a watch by target are in
// store.hpp. Plain SQL on pooled connections; a stored
// row that does not read as its record is INVALID_INPUT "Los datos no tienen el formato esperado.".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/error.hpp"
#include "contracts/evidence_records.hpp"
#include "core/context/context.hpp"

namespace evidence::guardian {

using contracts::Result;
using contracts::evidence::GuardianAlert;
using contracts::evidence::GuardianWatch;
using core::context::AppContext;

inline constexpr std::string_view kAlertEntity = "guardian_alert";
// The most alerts `alerts` lists.
inline constexpr int kAlertListMax = 500;

// Inserts the alert under its watch and key unless that key is taken already: true and
// GUARDIAN_ALERT_RAISED {alert_id} when a row was inserted, false (nothing announced, the stored
// alert untouched, acknowledged or not) when it was taken.
Result<bool> save_alert(const AppContext& ctx, const GuardianAlert& alert, std::string_view dedupe_key);

// The 500 most recent alerts (detected_at, then id, descending), only the unacknowledged ones when
// asked. The first row that does not read fails the whole list.
Result<std::vector<GuardianAlert>> alerts(const AppContext& ctx, bool only_unacknowledged);

// Every watch, newest first (created_at, then id, descending). The first row that does not read
// fails the whole list.
Result<std::vector<GuardianWatch>> watches(const AppContext& ctx);

// The watch with that id, if any.
Result<std::optional<GuardianWatch>> watch_by_id(const AppContext& ctx, std::string_view id);

// Deletes the watch row with its alerts and seen ids; true when a row was removed. Announces
// nothing (the command does).
Result<bool> delete_watch_row(const AppContext& ctx, std::string_view id);

}  // namespace evidence::guardian
