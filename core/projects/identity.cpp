/*
 * Reads the oldest row of `identities` and inserts one when the table is empty. ensure_identity
 * first reads without locking, which is enough once an identity exists; otherwise it takes the
 * process mutex, opens a write transaction and reads again before inserting. update_identity
 * builds on it both to obtain the id to change and to read the result back.
 */
#include "core/projects/identity.hpp"

#include <mutex>

#include "contracts/ids.hpp"
#include "core/projects/rows.hpp"

namespace core::projects {

using contracts::fail;
using contracts::Result;
using contracts::Status;
using core::store::Connection;
using core::store::Statement;

namespace {

constexpr std::string_view kSelectOldest = "SELECT * FROM identities ORDER BY created_at LIMIT 1";

// Creation of the identity, one at a time in this process.
std::mutex& identity_mutex() {
  static std::mutex mu;
  return mu;
}

// The first column that fails ends the decoding with its error; the fields are filled only after
// all five reads succeeded, so no half-filled identity gets out.
Result<Identity> row_to_identity(const Statement& st) {
  Identity out;
  auto id = detail::text_column(st, "id");
  if (!id) return fail(std::move(id).error());
  auto name = detail::text_column(st, "display_name");
  if (!name) return fail(std::move(name).error());
  auto orcid = detail::optional_text_column(st, "orcid_id");
  if (!orcid) return fail(std::move(orcid).error());
  auto created = detail::text_column(st, "created_at");
  if (!created) return fail(std::move(created).error());
  auto updated = detail::text_column(st, "updated_at");
  if (!updated) return fail(std::move(updated).error());
  out.id = std::move(*id);
  out.display_name = std::move(*name);
  out.orcid_id = std::move(*orcid);
  out.created_at = std::move(*created);
  out.updated_at = std::move(*updated);
  return out;
}

// The oldest identity read on `conn`, or none.
Result<std::optional<Identity>> read_oldest(Connection& conn) {
  auto st = Statement::prepare(conn, kSelectOldest);
  if (!st) return fail(std::move(st).error());
  auto row = st->step();
  if (!row) return fail(std::move(row).error());
  // An empty table is a success holding no identity, which callers must tell apart from a failed
  // read.
  if (!*row) return std::optional<Identity>();
  auto identity = row_to_identity(*st);
  if (!identity) return fail(std::move(identity).error());
  return std::optional<Identity>(std::move(*identity));
}

// The lease ends with this call, so ensure_identity holds no connection from this read while it
// waits for the mutex.
Result<std::optional<Identity>> read_oldest(Pool& pool) {
  auto lease = pool.acquire();
  if (!lease) return fail(std::move(lease).error());
  return read_oldest(**lease);
}

}  // namespace

Result<Identity> ensure_identity(Pool& pool) {
  auto existing = read_oldest(pool);
  if (!existing) return fail(std::move(existing).error());
  if (*existing) return std::move(**existing);

  // The mutex orders threads of this process, and the transaction covers other processes. It is
  // taken before the transaction, so a waiting thread does not hold the database's write lock.
  std::lock_guard lock(identity_mutex());
  // Filled on both successful paths of the lambda, the row found and the row inserted. That is why
  // it can be dereferenced once the transaction reports success.
  std::optional<Identity> result;
  Status st = core::store::with_write_transaction(pool, [&](Connection& conn) -> Status {
    // Another caller (or another process) may have made it while this one waited.
    auto again = read_oldest(conn);
    if (!again) return fail(std::move(again).error());
    if (*again) {
      result = std::move(**again);
      return {};
    }
    Identity fresh;
    fresh.id = contracts::ids::new_id();
    fresh.created_at = contracts::ids::now_ts();
    fresh.updated_at = fresh.created_at;
    auto ins = Statement::prepare(
        conn, "INSERT INTO identities(id, display_name, orcid_id, created_at, updated_at) VALUES (?,?,?,?,?)");
    if (!ins) return fail(std::move(ins).error());
    if (auto b = ins->bind_all(fresh.id, fresh.display_name, fresh.orcid_id, fresh.created_at, fresh.updated_at); !b)
      return b;
    if (auto r = ins->run(); !r) return fail(std::move(r).error());
    // Kept from the values just bound, so the new row needs no second read.
    result = std::move(fresh);
    return {};
  });
  if (!st) return fail(std::move(st).error());
  return std::move(*result);
}

// The row is addressed by the id ensure_identity returned, so only that identity changes, even if
// the table holds others. `orcid_id` without a value replaces the stored one as well; this is a
// full overwrite, not a patch.
Result<Identity> update_identity(Pool& pool, std::string_view display_name,
                                 const std::optional<std::string>& orcid_id) {
  auto identity = ensure_identity(pool);
  if (!identity) return fail(std::move(identity).error());
  {
    // The inner scope ends the statement and returns the connection before ensure_identity asks
    // the pool for one again.
    auto lease = pool.acquire();
    if (!lease) return fail(std::move(lease).error());
    auto st = Statement::prepare(**lease, "UPDATE identities SET display_name = ?, orcid_id = ?, updated_at = ? WHERE id = ?");
    if (!st) return fail(std::move(st).error());
    if (auto b = st->bind_all(display_name, orcid_id, contracts::ids::now_ts(), identity->id); !b)
      return fail(std::move(b).error());
    if (auto r = st->run(); !r) return fail(std::move(r).error());
  }
  return ensure_identity(pool);
}

}  // namespace core::projects
