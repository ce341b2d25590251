/*
 * Holds the parts of the record store that do not depend on a record's type: building and binding
 * the upsert, running statements, and writing and reading the numbered versions. The header's
 * templates turn records into text and back and hand that text to these functions. Most helpers
 * lease a connection of their own, but `insert_version` takes the caller's, because a version must
 * be numbered and written in the same transaction. A failure at any step goes back to the caller
 * as an error result.
 */
#include "core/store/store.hpp"

#include <limits>

namespace core::store {

namespace detail {

// For table `t` with the key column `project_id` this gives `INSERT INTO t(id, project_id, data,
// created_at, updated_at) VALUES (?, ?, ?, ?, ?)`, then the conflict clause. Names are joined in
// as they are, so they must come from fixed declarations.
std::string upsert_sql(std::string_view table, std::span<const std::string_view> key_columns) {
  std::string sql = "INSERT INTO ";
  sql += table;
  sql += "(id";
  for (auto k : key_columns) {
    sql += ", ";
    sql += k;
  }
  sql += ", data, created_at, updated_at) VALUES (?";
  for (std::size_t i = 0; i < key_columns.size(); ++i) sql += ", ?";
  // `created_at` is left out of the SET list, so a replaced row keeps the time of its first
  // insert.
  sql += ", ?, ?, ?) ON CONFLICT(id) DO UPDATE SET data = excluded.data, updated_at = excluded.updated_at";
  for (auto k : key_columns) {
    sql += ", ";
    sql += k;
    sql += " = excluded.";
    sql += k;
  }
  return sql;
}

std::optional<std::string_view> admitted_column(std::span<const std::string_view> columns, std::string_view name) {
  for (auto c : columns) {
    if (c == name) return c;  // the declared text, never the caller's
  }
  return std::nullopt;
}

// The message is the same fixed text for every table; what failed and where goes into the detail.
AppError integrity_error(std::string_view table, std::string_view reader_text) {
  AppError e = AppError::make(contracts::ErrorCode::Integrity, std::string(kIntegrityMessage));
  e.detail = std::string(table) + ": " + std::string(reader_text);
  return e;
}

// The order must match the column list of `upsert_sql`. With two keys, the id is 1, the keys are 2
// and 3, the text is 4, and the time is bound at 5 and 6 for `created_at` and `updated_at`.
Status Upsert::bind(Statement& st) const {
  int i = 0;
  if (auto b = st.bind(++i, id); !b) return b;
  for (const auto& k : keys) {
    if (auto b = st.bind(++i, k); !b) return b;
  }
  if (auto b = st.bind(++i, text); !b) return b;
  if (auto b = st.bind(++i, now); !b) return b;
  return st.bind(++i, now);
}

// The INSERT works out the number itself: MAX over no rows is NULL, which COALESCE turns into 0,
// so the first version is 1, and after versions 1 to 3 comes 4. The aggregate yields one row even
// without earlier versions, so there is always something to insert.
Result<std::int64_t> insert_version(Connection& conn, std::string_view entity, std::string_view id,
                                    std::string_view summary, const std::string& text, const std::string& now) {
  auto ins = Statement::prepare(
      conn,
      "INSERT INTO entity_history(id, entity_type, entity_id, version, summary, snapshot, created_at) "
      "SELECT ?1, ?2, ?3, COALESCE(MAX(version), 0) + 1, ?4, ?5, ?6 FROM entity_history "
      "WHERE entity_type = ?2 AND entity_id = ?3 RETURNING version");
  if (!ins) return fail(std::move(ins.error()));
  if (auto b = ins->bind_all(contracts::ids::new_id(), entity, id, summary, text, now); !b) {
    return fail(std::move(b.error()));
  }
  auto row = ins->step();
  if (!row) return fail(std::move(row.error()));
  if (!*row) return fail(AppError::from_sql(1, "no version returned"));
  const std::int64_t version = ins->column_int64(0);
  // Finishes the statement. The version is copied out before this, because a column can be read
  // only while its row is the current one.
  if (auto rest = ins->run(); !rest) return fail(std::move(rest.error()));
  return version;
}

// A NULL in the first column is an error rather than an empty text, and no row at all gives an
// empty list. The lease is held until all texts have been copied out.
Result<std::vector<std::string>> query_texts(Pool& pool, const std::string& sql,
                                             const std::function<Status(Statement&)>& bind) {
  auto lease = pool.acquire();
  if (!lease) return fail(std::move(lease.error()));
  auto st = Statement::prepare(**lease, sql);
  if (!st) return fail(std::move(st.error()));
  if (auto b = bind(*st); !b) return fail(std::move(b.error()));
  std::vector<std::string> out;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) break;
    auto text = st->column_text(0);
    if (!text) return fail(AppError::from_sql(1, "unexpected NULL in column 0"));
    out.push_back(std::move(*text));
  }
  return out;
}

// Leases its own connection on each call, so two calls do not share a transaction. Writes that
// must succeed or fail together belong in `with_write_transaction`. The deletions read the
// returned count to learn whether a row went.
Result<std::int64_t> execute(Pool& pool, const std::string& sql, const std::function<Status(Statement&)>& bind) {
  auto lease = pool.acquire();
  if (!lease) return fail(std::move(lease.error()));
  auto st = Statement::prepare(**lease, sql);
  if (!st) return fail(std::move(st.error()));
  if (auto b = bind(*st); !b) return fail(std::move(b.error()));
  return st->run();
}

}  // namespace detail

Result<std::int64_t> RecordStore::insert_snapshot(std::string_view entity, std::string_view id,
                                                  std::string_view summary, const std::string& text) const {
  std::int64_t version = 0;
  const std::string now = contracts::ids::now_ts();
  // The transaction's body can return only a status, so the number leaves through the captured
  // variable, which is used only once the whole transaction has succeeded.
  auto st = with_write_transaction(*pool_, [&](Connection& conn) -> Status {
    auto v = detail::insert_version(conn, entity, id, summary, text, now);
    if (!v) return fail(std::move(v.error()));
    version = *v;
    return {};
  });
  if (!st) return fail(std::move(st.error()));
  return version;
}

// Newest version first. A record without versions gives an empty list, not an error.
Result<std::vector<HistoryEntry>> RecordStore::history(std::string_view entity, std::string_view id) const {
  auto lease = pool_->acquire();
  if (!lease) return fail(std::move(lease.error()));
  auto st = Statement::prepare(**lease,
                               "SELECT version, summary, created_at FROM entity_history WHERE entity_type = ? AND "
                               "entity_id = ? ORDER BY version DESC");
  if (!st) return fail(std::move(st.error()));
  if (auto b = st->bind_all(entity, id); !b) return fail(std::move(b.error()));
  std::vector<HistoryEntry> out;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) break;
    const std::int64_t v = st->column_int64(0);
    // Checked before the narrowing cast, which would otherwise wrap: 4294967296 would turn into
    // version 0.
    if (v < 0 || v > std::numeric_limits<std::uint32_t>::max()) {
      return fail(AppError::from_sql(1, "version out of range"));
    }
    out.push_back(HistoryEntry{static_cast<std::uint32_t>(v), st->column_text(1).value_or(""),
                               st->column_text(2).value_or("")});
  }
  return out;
}

// Returns the text undecoded, since the record's type is known only to `history_snapshot`, which
// reads it. A version that does not exist is a not-found error.
Result<std::string> RecordStore::snapshot_text(std::string_view entity, std::string_view id,
                                               std::uint32_t version) const {
  auto rows = detail::query_texts(
      *pool_, "SELECT snapshot FROM entity_history WHERE entity_type = ? AND entity_id = ? AND version = ?",
      [&](Statement& st) { return st.bind_all(entity, id, static_cast<std::int64_t>(version)); });
  if (!rows) return fail(std::move(rows.error()));
  if (rows->empty()) return fail(AppError::not_found("versión"));
  return std::move(rows->front());
}

}  // namespace core::store
