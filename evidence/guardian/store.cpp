/*
 * Stores guardian watches through one upsert and finds them again by kind and target.
 * ensure_watch_for_source ties the two together: it looks a target up, inserts a new watch when
 * none is found, and settles a lost race with a second look-up. A database or JSON error goes back
 * to the caller as a failed result, so an empty look-up means that no row matched.
 */
#include "evidence/guardian/store.hpp"

#include <utility>

#include "contracts/ids.hpp"
#include "core/store/db.hpp"

namespace evidence::guardian {

namespace {

// The conflict clause names only id, so a second id for a kind and target already held makes the
// insert fail instead of updating that row. taken_meanwhile depends on that failure.
constexpr std::string_view kUpsertWatch =
    "INSERT INTO guardian_watches(id, kind, target, enabled, data, created_at) VALUES (?,?,?,?,?,?) "
    "ON CONFLICT(id) DO UPDATE SET enabled = excluded.enabled, data = excluded.data";
constexpr std::string_view kWatchByTarget = "SELECT data FROM guardian_watches WHERE kind = ? AND target = ?";

// The insert of a watch whose kind and target another row holds.
bool taken_meanwhile(const contracts::AppError& error) {
  // The match is on SQLite's own message text, so the table and column names and their order here
  // must follow the table's unique constraint.
  return error.code == contracts::ErrorCode::Database && error.detail &&
         error.detail->find("UNIQUE constraint failed: guardian_watches.kind, guardian_watches.target") !=
             std::string::npos;
}

}  // namespace

// The values are bound in the order of the columns in kUpsertWatch; changing one list means
// changing the other.
Status save_watch_row(core::store::Connection& conn, const GuardianWatch& watch) {
  auto stmt = core::store::Statement::prepare(conn, kUpsertWatch);
  if (!stmt) return contracts::fail(std::move(stmt).error());
  const std::int64_t enabled = watch.enabled ? 1 : 0;
  if (auto st = stmt->bind_all(watch.id, enum_text(watch.kind), watch.target, enabled,
                               contracts::json::to_text(watch), watch.created_at);
      !st) {
    return st;
  }
  if (auto done = stmt->run(); !done) return contracts::fail(std::move(done).error());
  return {};
}

// The inner block gives the connection back before the event goes out, so listeners are not called
// while this lease is held. A failed write announces nothing.
Status save_watch(const AppContext& ctx, const GuardianWatch& watch) {
  {
    auto lease = ctx.db->acquire();
    if (!lease) return contracts::fail(std::move(lease).error());
    if (auto st = save_watch_row(**lease, watch); !st) return st;
  }
  ctx.events.entity_changed(kWatchEntity, watch.id);
  return {};
}

Result<std::optional<GuardianWatch>> watch_by_target(const AppContext& ctx, WatchKind kind, std::string_view target) {
  auto lease = ctx.db->acquire();
  if (!lease) return contracts::fail(std::move(lease).error());
  auto stmt = core::store::Statement::prepare(**lease, kWatchByTarget);
  if (!stmt) return contracts::fail(std::move(stmt).error());
  if (auto st = stmt->bind_all(enum_text(kind), target); !st) return contracts::fail(std::move(st).error());
  auto row = stmt->step();
  if (!row) return contracts::fail(std::move(row).error());
  if (!*row) return std::optional<GuardianWatch>();
  auto watch = contracts::json::from_text<GuardianWatch>(stmt->column_text(0).value_or(""));
  if (!watch) return contracts::fail(contracts::AppError::from_json(watch.error().text()));
  return std::optional<GuardianWatch>(std::move(*watch));
}

Status ensure_watch_for_source(const AppContext& ctx, const contracts::evidence::SourceRecord& source) {
  WatchKind kind = WatchKind::Doi;
  std::string target;
  if (source.doi) {
    target = *source.doi;
  } else if (source.pmid) {
    kind = WatchKind::Pmid;
    target = *source.pmid;
  } else {
    return {};
  }
  auto existing = watch_by_target(ctx, kind, target);
  if (!existing) return contracts::fail(std::move(existing).error());
  if (*existing) return {};
  GuardianWatch watch;
  watch.id = contracts::ids::new_id();
  watch.kind = kind;
  watch.target = std::move(target);
  watch.source_id = source.id;
  watch.enabled = true;
  watch.created_at = contracts::ids::now_ts();
  auto saved = save_watch(ctx, watch);
  // The new watch has a fresh id, so a clash can only come from its kind and target. If the second
  // look-up fails or finds nothing, the insert's error is the one returned.
  if (saved || !taken_meanwhile(saved.error())) return saved;
  // Another caller watched the same target between the look-up and the insert.
  auto again = watch_by_target(ctx, watch.kind, watch.target);
  if (again && *again) return {};
  return saved;
}

}  // namespace evidence::guardian
