/*
 * Keeps settings as JSON text, one row per key in the `settings` table. Each database function
 * acquires a lease from the pool, prepares one statement, binds and runs it, and returns the first
 * error it meets. get_raw adds JSON parsing on top of the text read.
 */
#include "core/settings/settings.hpp"

#include "contracts/ids.hpp"

namespace core::settings {

using core::store::Statement;

namespace detail {

contracts::Result<std::optional<std::string>> get_text(Pool& pool, std::string_view key) {
  auto lease = pool.acquire();
  if (!lease) return contracts::fail(std::move(lease).error());
  auto stmt = Statement::prepare(**lease, "SELECT value FROM settings WHERE key = ?");
  if (!stmt) return contracts::fail(std::move(stmt).error());
  if (auto st = stmt->bind(1, key); !st) return contracts::fail(std::move(st).error());
  auto row = stmt->step();
  if (!row) return contracts::fail(std::move(row).error());
  // No row is a normal answer, an empty optional inside a successful result. A row without text
  // becomes an empty string instead, so the two stay distinct.
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(stmt->column_text(0).value_or(std::string()));
}

contracts::Status set_text(Pool& pool, std::string_view key, std::string_view json_text) {
  auto lease = pool.acquire();
  if (!lease) return contracts::fail(std::move(lease).error());
  // One statement covers both insert and update, so no separate existence check is needed;
  // `excluded` names the row that was to be inserted. The text is stored without checking that it
  // is JSON.
  auto stmt = Statement::prepare(**lease,
                                 "INSERT INTO settings(key, value, updated_at) VALUES (?,?,?) "
                                 "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at");
  if (!stmt) return contracts::fail(std::move(stmt).error());
  if (auto st = stmt->bind_all(key, json_text, contracts::ids::now_ts()); !st) return st;
  auto done = stmt->run();
  if (!done) return contracts::fail(std::move(done).error());
  return {};
}

}  // namespace detail

contracts::Result<std::optional<nlohmann::json>> get_raw(Pool& pool, std::string_view key) {
  auto text = detail::get_text(pool, key);
  if (!text) return contracts::fail(std::move(text).error());
  // Absent keys leave before parsing. A stored JSON null goes on and comes back as a filled
  // optional holding null.
  if (!text->has_value()) return std::optional<nlohmann::json>();
  auto value = contracts::json::parse_value(**text);
  if (!value) return contracts::fail(contracts::AppError::from_json(value.error().text()));
  return std::optional<nlohmann::json>(std::move(*value));
}

contracts::Status remove(Pool& pool, std::string_view key) {
  auto lease = pool.acquire();
  if (!lease) return contracts::fail(std::move(lease).error());
  auto stmt = Statement::prepare(**lease, "DELETE FROM settings WHERE key = ?");
  if (!stmt) return contracts::fail(std::move(stmt).error());
  if (auto st = stmt->bind(1, key); !st) return st;
  // Only failure is looked at, not the number of rows, so removing an absent key succeeds too.
  auto done = stmt->run();
  if (!done) return contracts::fail(std::move(done).error());
  return {};
}

}  // namespace core::settings
