// The record store: the shared records kept as one JSON document per row of a table of their own,
// their search entries, their numbered versions in the entity history, and the change
// announcements that follow every successful write.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/error.hpp"
#include "contracts/ids.hpp"
#include "core/store/codec.hpp"
#include "core/store/db.hpp"
#include "core/store/search_index.hpp"
#include "core/store/stored.hpp"

namespace core::store {

using contracts::fail;

// Called after a successful write or deletion with the entity word and the record id. The
// application wires it to the event bus (ENTITY_CHANGED); it must not fail or block for long.
using ChangePublisher = std::function<void(std::string_view entity, std::string_view id)>;

// One line of a record's history, without its content.
struct HistoryEntry {
  std::uint32_t version = 0;
  std::string summary;
  std::string created_at;

  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

inline constexpr std::string_view kIntegrityMessage = "Un registro guardado no tiene el formato esperado.";

namespace detail {
// Statement texts, built only from a type's fixed declaration.
std::string upsert_sql(std::string_view table, std::span<const std::string_view> key_columns);
// The column if it is one of the declared key columns (byte for byte), else none.
std::optional<std::string_view> admitted_column(std::span<const std::string_view> columns, std::string_view name);
AppError integrity_error(std::string_view table, std::string_view reader_text);
// The write step shared by records and snapshots: the compact text, refused (INVALID_INPUT) when
// it would not read back as its type, e.g. a float that is not finite.
template <class T>
Result<std::string> checked_text(const T& record) {
  auto text = Codec<T>::write(record);
  if (!text) return fail(AppError::from_json(std::move(text.error())));
  if (auto back = Codec<T>::read(*text); !back) {
    return fail(AppError::from_json("el registro no se puede volver a leer: " + back.error()));
  }
  return std::move(*text);
}
// Inserts the next version of (entity, id) on the connection, inside the caller's transaction,
// and returns its number.
Result<std::int64_t> insert_version(Connection& conn, std::string_view entity, std::string_view id,
                                    std::string_view summary, const std::string& text, const std::string& now);
// One record's row write: the statement of `upsert_sql` with what it binds (id, the key values,
// the checked text, and the time as created_at and updated_at).
struct Upsert {
  std::string sql;
  std::string id;
  std::vector<std::optional<std::string>> keys;
  std::string text;
  std::string now;
  Status bind(Statement& st) const;
};
template <StoredRecord T>
Result<Upsert> upsert_of(const T& record) {
  using S = Stored<T>;
  Upsert up{upsert_sql(S::table, S::key_columns), S::id(record), stored_keys(record), {}, contracts::ids::now_ts()};
  if (up.keys.size() != S::key_columns.size()) {
    return fail(AppError::internal("claves mal declaradas en " + std::string(S::table)));
  }
  auto text = checked_text(record);
  if (!text) return fail(std::move(text.error()));
  up.text = std::move(*text);
  return up;
}
// Runs a statement that yields one text column per row and collects the texts.
Result<std::vector<std::string>> query_texts(Pool& pool, const std::string& sql,
                                             const std::function<Status(Statement&)>& bind);
Result<std::int64_t> execute(Pool& pool, const std::string& sql, const std::function<Status(Statement&)>& bind);
}  // namespace detail

// Turns the `data` text of a record table into the record; a text that does not read as the
// type is INTEGRITY, with the table name and the reader's description as detail.
template <StoredRecord T>
Result<T> decode(std::string_view text) {
  auto r = Codec<T>::read(text);
  if (!r) return fail(detail::integrity_error(Stored<T>::table, r.error()));
  return std::move(*r);
}

// A record as read, with the text its row holds.
template <class T>
struct StoredRow {
  T record;
  std::string text;
};

class RecordStore {
 public:
  explicit RecordStore(std::shared_ptr<Pool> pool, ChangePublisher publish = {})
      : pool_(std::move(pool)), publish_(std::move(publish)) {}

  Pool& pool() const noexcept { return *pool_; }
  const std::shared_ptr<Pool>& shared_pool() const noexcept { return pool_; }

  // ---- records -------------------------------------------------------------------------------

  // Inserts or replaces the record's row (one self-committing statement), refreshes its search
  // entry when its type has one, then announces the change.
  template <StoredRecord T>
  Status put(const T& record) const {
    auto up = detail::upsert_of(record);
    if (!up) return fail(std::move(up.error()));
    auto written = detail::execute(*pool_, up->sql, [&](Statement& st) { return up->bind(st); });
    if (!written) return fail(std::move(written.error()));
    if (auto doc = stored_search(record)) {
      if (auto st = reindex(*pool_, Stored<T>::entity, up->id, *doc); !st) return st;
    }
    announce(Stored<T>::entity, up->id);
    return {};
  }

  // `put` and `snapshot` of the same record as one step: the row (and its search entry, when its
  // type has one) and the next version of (entity, id) holding the same text are written in one
  // immediate transaction, so a failure leaves neither; the change is announced after the commit,
  // when the version exists. Returns the version's number.
  template <StoredRecord T>
  Result<std::int64_t> put_versioned(const T& record, std::string_view summary) const {
    using S = Stored<T>;
    auto up = detail::upsert_of(record);
    if (!up) return fail(std::move(up.error()));
    const auto doc = stored_search(record);
    std::int64_t version = 0;
    auto st = with_write_transaction(*pool_, [&](Connection& conn) -> Status {
      auto row = Statement::prepare(conn, up->sql);
      if (!row) return fail(std::move(row.error()));
      if (auto b = up->bind(*row); !b) return b;
      if (auto r = row->run(); !r) return fail(std::move(r.error()));
      if (doc) {
        if (auto r = replace_entry(conn, S::entity, up->id, *doc); !r) return r;
      }
      auto v = detail::insert_version(conn, S::entity, up->id, summary, up->text, up->now);
      if (!v) return fail(std::move(v.error()));
      version = *v;
      return {};
    });
    if (!st) return fail(std::move(st.error()));
    announce(S::entity, up->id);
    return version;
  }

  // Deletes the row (true when one was removed) and always removes the search entry.
  template <StoredRecord T>
  Result<bool> remove(std::string_view id) const {
    using S = Stored<T>;
    auto count = detail::execute(*pool_, "DELETE FROM " + std::string(S::table) + " WHERE id = ?",
                                 [&](Statement& st) { return st.bind(1, id); });
    if (!count) return fail(std::move(count.error()));
    if (auto st = unindex(*pool_, S::entity, id); !st) return fail(std::move(st.error()));
    if (*count != 0) announce(S::entity, id);
    return *count != 0;
  }

  template <StoredRecord T>
  Result<std::optional<T>> find(std::string_view id) const {
    using S = Stored<T>;
    auto rows = detail::query_texts(*pool_, "SELECT data FROM " + std::string(S::table) + " WHERE id = ?",
                                    [&](Statement& st) { return st.bind(1, id); });
    if (!rows) return fail(std::move(rows.error()));
    if (rows->empty()) return std::optional<T>();
    auto r = decode<T>(rows->front());
    if (!r) return fail(std::move(r.error()));
    return std::optional<T>(std::move(*r));
  }

  // The record and its row's text, for a caller that keeps that text as it is (a history version).
  template <StoredRecord T>
  Result<std::optional<StoredRow<T>>> find_row(std::string_view id) const {
    using S = Stored<T>;
    auto rows = detail::query_texts(*pool_, "SELECT data FROM " + std::string(S::table) + " WHERE id = ?",
                                    [&](Statement& st) { return st.bind(1, id); });
    if (!rows) return fail(std::move(rows.error()));
    if (rows->empty()) return std::optional<StoredRow<T>>();
    auto r = decode<T>(rows->front());
    if (!r) return fail(std::move(r.error()));
    return std::optional<StoredRow<T>>(StoredRow<T>{std::move(*r), std::move(rows->front())});
  }

  template <StoredRecord T>
  Result<T> get(std::string_view id) const {
    auto found = find<T>(id);
    if (!found) return fail(std::move(found.error()));
    if (!*found) return fail(AppError::not_found(Stored<T>::entity));
    return std::move(**found);
  }

  // Every record whose key column equals the value, most recently updated first. The column
  // must be one of the type's declared key columns, compared byte for byte.
  template <StoredRecord T>
  Result<std::vector<T>> list_by(std::string_view column, std::string_view value) const {
    using S = Stored<T>;
    auto col = detail::admitted_column(S::key_columns, column);
    if (!col) {
      return fail(AppError::internal("clave no indexada en " + std::string(S::table) + ": " + std::string(column)));
    }
    auto rows = detail::query_texts(*pool_,
                                    "SELECT data FROM " + std::string(S::table) + " WHERE " + std::string(*col) +
                                        " = ? ORDER BY updated_at DESC, id DESC",
                                    [&](Statement& st) { return st.bind(1, value); });
    return decode_all<T>(std::move(rows));
  }

  // At most `limit` records (clamped to 1..10000), most recently updated first.
  template <StoredRecord T>
  Result<std::vector<T>> list_all(std::int64_t limit) const {
    using S = Stored<T>;
    const std::int64_t n = std::clamp<std::int64_t>(limit, 1, 10000);
    auto rows = detail::query_texts(
        *pool_, "SELECT data FROM " + std::string(S::table) + " ORDER BY updated_at DESC, id DESC LIMIT ?",
        [&](Statement& st) { return st.bind(1, n); });
    return decode_all<T>(std::move(rows));
  }

  // ---- entity history ------------------------------------------------------------------------

  // Stores the record as the next version of (entity, id) and returns its number. The number is
  // taken and the row written in one immediate transaction, so concurrent snapshots of one
  // record never share a number.
  template <class T>
  Result<std::int64_t> snapshot(std::string_view entity, std::string_view id, std::string_view summary,
                                const T& record) const {
    auto text = detail::checked_text(record);
    if (!text) return fail(std::move(text.error()));
    return insert_snapshot(entity, id, summary, *text);
  }

  // The same with the record's stored text as `find_row` read it: a text its row held reads back
  // as its type, so it is kept as it is, without writing it again.
  template <class T>
  Result<std::int64_t> snapshot_row(std::string_view entity, std::string_view id, std::string_view summary,
                                    const StoredRow<T>& row) const {
    return insert_snapshot(entity, id, summary, row.text);
  }

  Result<std::vector<HistoryEntry>> history(std::string_view entity, std::string_view id) const;

  template <class T>
  Result<T> history_snapshot(std::string_view entity, std::string_view id, std::uint32_t version) const {
    auto text = snapshot_text(entity, id, version);
    if (!text) return fail(std::move(text.error()));
    auto r = Codec<T>::read(*text);
    if (!r) return fail(AppError::from_json(std::move(r.error())));
    return std::move(*r);
  }

  // ---- search --------------------------------------------------------------------------------

  Result<std::vector<SearchHit>> search(const SearchQuery& query) const { return core::store::search(*pool_, query); }

  // Publishes a change (used by the content-piece operations as well).
  void announce(std::string_view entity, std::string_view id) const {
    if (publish_) publish_(entity, id);
  }

 private:
  template <StoredRecord T>
  static Result<std::vector<T>> decode_all(Result<std::vector<std::string>> rows) {
    if (!rows) return fail(std::move(rows.error()));
    std::vector<T> out;
    out.reserve(rows->size());
    for (const auto& text : *rows) {
      auto r = decode<T>(text);
      if (!r) return fail(std::move(r.error()));
      out.push_back(std::move(*r));
    }
    return out;
  }

  Result<std::int64_t> insert_snapshot(std::string_view entity, std::string_view id, std::string_view summary,
                                       const std::string& text) const;
  Result<std::string> snapshot_text(std::string_view entity, std::string_view id, std::uint32_t version) const;

  std::shared_ptr<Pool> pool_;
  ChangePublisher publish_;
};

}  // namespace core::store
