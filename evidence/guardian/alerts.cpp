/*
 * Reads and writes the guardian's watches and alerts in the database. Each public function borrows
 * a pooled connection, prepares one statement, binds what it needs and passes a failure on to its
 * caller. Records are read back from JSON text in the data column, while other columns serve for
 * conflicts, filters and ordering. Only saving an alert also emits an event, and only once a row
 * was really inserted.
 */
#include "evidence/guardian/alerts.hpp"

#include <utility>

#include "contracts/events.hpp"
#include "contracts/json/dialect.hpp"
#include "core/store/db.hpp"
#include "evidence/guardian/store.hpp"

namespace evidence::guardian {

namespace {

using core::store::Statement;

// The database tests the key and inserts in one statement, so two runs saving the same key at once
// cannot both succeed. This relies on a unique constraint over watch_id and dedupe_key.
constexpr std::string_view kInsertAlert =
    "INSERT INTO guardian_alerts(id, watch_id, kind, dedupe_key, acknowledged, data, detected_at) "
    "VALUES (?,?,?,?,?,?,?) ON CONFLICT(watch_id, dedupe_key) DO NOTHING";
// ?1 is the switch for unacknowledged alerts: with 0 the condition holds for each row. The limit
// is written out here and has to be kept equal to kAlertListMax.
constexpr std::string_view kListAlerts =
    "SELECT data FROM guardian_alerts WHERE (?1 = 0 OR acknowledged = 0) ORDER BY detected_at DESC, id DESC "
    "LIMIT 500";
constexpr std::string_view kListWatches = "SELECT data FROM guardian_watches ORDER BY created_at DESC, id DESC";
constexpr std::string_view kWatchById = "SELECT data FROM guardian_watches WHERE id = ?";
constexpr std::string_view kDeleteWatch = "DELETE FROM guardian_watches WHERE id = ?";


// Every row's first column read as T, in row order.
template <class T>
Result<std::vector<T>> read_all(Statement& stmt) {
  // An empty table gives an empty vector. On a failure the rows read so far are dropped.
  std::vector<T> out;
  for (;;) {
    auto row = stmt.step();
    if (!row) return contracts::fail(std::move(row).error());
    if (!*row) return out;
    auto value = contracts::json::from_text<T>(stmt.column_text(0).value_or(""));
    if (!value) return contracts::fail(contracts::AppError::from_json(value.error().text()));
    out.push_back(std::move(*value));
  }
}

}  // namespace

Result<bool> save_alert(const AppContext& ctx, const GuardianAlert& alert, std::string_view dedupe_key) {
  // The inner block ends the lease before the event is emitted, so no connection is held
  // meanwhile; inserted carries the count out.
  std::int64_t inserted = 0;
  {
    auto lease = ctx.db->acquire();
    if (!lease) return contracts::fail(std::move(lease).error());
    auto stmt = Statement::prepare(**lease, kInsertAlert);
    if (!stmt) return contracts::fail(std::move(stmt).error());
    // The flag is stored in its own column for the filter and again inside the JSON that readers
    // get back, so an update has to change both.
    const std::int64_t acknowledged = alert.acknowledged ? 1 : 0;
    if (auto st = stmt->bind_all(alert.id, alert.watch_id, enum_text(alert.kind), dedupe_key, acknowledged,
                                 contracts::json::to_text(alert), alert.detected_at);
        !st) {
      return contracts::fail(std::move(st).error());
    }
    auto done = stmt->run();  // the changes of this statement, read on its own connection
    if (!done) return contracts::fail(std::move(done).error());
    inserted = *done;
  }
  if (inserted == 0) return false;
  ctx.events.emit(contracts::events::AppEvent::guardian_alert_raised(alert.id));
  return true;
}

Result<std::vector<GuardianAlert>> alerts(const AppContext& ctx, bool only_unacknowledged) {
  auto lease = ctx.db->acquire();
  if (!lease) return contracts::fail(std::move(lease).error());
  auto stmt = Statement::prepare(**lease, kListAlerts);
  if (!stmt) return contracts::fail(std::move(stmt).error());
  if (auto st = stmt->bind(1, std::int64_t{only_unacknowledged ? 1 : 0}); !st) return contracts::fail(std::move(st).error());
  return read_all<GuardianAlert>(*stmt);
}

Result<std::vector<GuardianWatch>> watches(const AppContext& ctx) {
  auto lease = ctx.db->acquire();
  if (!lease) return contracts::fail(std::move(lease).error());
  auto stmt = Statement::prepare(**lease, kListWatches);
  if (!stmt) return contracts::fail(std::move(stmt).error());
  return read_all<GuardianWatch>(*stmt);
}

Result<std::optional<GuardianWatch>> watch_by_id(const AppContext& ctx, std::string_view id) {
  auto lease = ctx.db->acquire();
  if (!lease) return contracts::fail(std::move(lease).error());
  auto stmt = Statement::prepare(**lease, kWatchById);
  if (!stmt) return contracts::fail(std::move(stmt).error());
  if (auto st = stmt->bind(1, id); !st) return contracts::fail(std::move(st).error());
  auto all = read_all<GuardianWatch>(*stmt);
  if (!all) return contracts::fail(std::move(all).error());
  // An unknown id is an empty optional and not an error.
  if (all->empty()) return std::optional<GuardianWatch>();
  return std::optional<GuardianWatch>(std::move(all->front()));
}

Result<bool> delete_watch_row(const AppContext& ctx, std::string_view id) {
  auto lease = ctx.db->acquire();
  if (!lease) return contracts::fail(std::move(lease).error());
  auto stmt = Statement::prepare(**lease, kDeleteWatch);
  if (!stmt) return contracts::fail(std::move(stmt).error());
  if (auto st = stmt->bind(1, id); !st) return contracts::fail(std::move(st).error());
  auto done = stmt->run();
  if (!done) return contracts::fail(std::move(done).error());
  // Deleting the same id twice gives false the second time, not an error.
  return *done > 0;
}

}  // namespace evidence::guardian
