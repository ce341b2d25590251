// Content pieces: the one shared record kept column by column in `content_pieces`. The
// operations are written for any piece type with the fields of a content piece (id, project_id,
// kind, title, status, review_status, script_id, session_id, edl_id, audience, scheduled_for,
// derived_from_piece_id, tags, created_at, updated_at).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/store.hpp"

namespace core::store {

// The entity word under which pieces are indexed and announced. Saving and deleting must use the
// same word, or a deletion would not find the search entry that the save wrote.
inline constexpr std::string_view kPieceEntity = "piece";

// The columns a piece listing may filter on.
inline constexpr std::array<std::string_view, 5> kPieceFilterColumns{"status", "project_id", "script_id",
                                                                     "session_id", "derived_from_piece_id"};

// One equality condition for `list_pieces`. The column must be one of kPieceFilterColumns, while
// the value is bound as a parameter and never becomes part of the SQL text.
struct PieceFilter {
  std::string column;
  std::string value;
};

namespace detail {

// Two levels of absence: the outer result fails when the row has no column of that name, and an
// empty optional inside a good result means the column is NULL.
inline Result<std::optional<std::string>> column_opt(const Statement& st, std::string_view name) {
  const int col = st.column_index(name);
  if (col < 0) return fail(AppError::from_sql(1, "no such column: " + std::string(name)));
  return st.column_text(col);
}

// Builds on `column_opt` and turns NULL into an error, so a required field is never silently
// filled with an empty string.
inline Result<std::string> column_req(const Statement& st, std::string_view name) {
  auto v = column_opt(st, name);
  if (!v) return fail(std::move(v.error()));
  if (!*v) return fail(AppError::from_sql(1, "unexpected NULL in column " + std::string(name)));
  return std::move(**v);
}

// A text that `enum_from_text` refuses is an error, not a default value, so one such column makes
// the reading of its whole row fail.
template <class E>
Result<E> read_enum_column(const std::string& text) {
  auto r = enum_from_text<E>(text);
  if (!r) return fail(AppError::from_json(std::move(r.error())));
  return std::move(*r);
}

}  // namespace detail

// One row of "SELECT *" over content_pieces to a piece. Columns are found by name.
template <class Piece>
Result<Piece> row_to_piece(const Statement& st) {
  using Kind = decltype(Piece::kind);
  using StatusE = decltype(Piece::status);
  using Review = decltype(Piece::review_status);
  using Audience = typename decltype(Piece::audience)::value_type;
// Declares `var` and returns its error from the enclosing function when it failed; after it,
// `*var` can be used. It expands to two statements, so it cannot be the unbraced body of an `if`,
// and each `var` needs a name of its own within its scope. It is undefined after the last use to
// keep it out of the files that include this header.
#define LUMI_TRY(var, expr)                      \
  auto var = (expr);                             \
  if (!var) return fail(std::move(var.error()));
  Piece p{};
  LUMI_TRY(audience, detail::column_opt(st, "audience"));
  LUMI_TRY(id, detail::column_req(st, "id"));
  p.id = std::move(*id);
  LUMI_TRY(project, detail::column_req(st, "project_id"));
  p.project_id = std::move(*project);
  LUMI_TRY(kind_text, detail::column_req(st, "kind"));
  LUMI_TRY(kind, detail::read_enum_column<Kind>(*kind_text));
  p.kind = std::move(*kind);
  LUMI_TRY(title, detail::column_req(st, "title"));
  p.title = std::move(*title);
  LUMI_TRY(status_text, detail::column_req(st, "status"));
  LUMI_TRY(status, detail::read_enum_column<StatusE>(*status_text));
  p.status = std::move(*status);
  LUMI_TRY(review_text, detail::column_req(st, "review_status"));
  LUMI_TRY(review, detail::read_enum_column<Review>(*review_text));
  p.review_status = std::move(*review);
  LUMI_TRY(script, detail::column_opt(st, "script_id"));
  p.script_id = std::move(*script);
  LUMI_TRY(session, detail::column_opt(st, "session_id"));
  p.session_id = std::move(*session);
  LUMI_TRY(edl, detail::column_opt(st, "edl_id"));
  p.edl_id = std::move(*edl);
  // A NULL audience leaves the field unset; only a present text has to name a value of the enum.
  if (*audience) {
    LUMI_TRY(a, detail::read_enum_column<Audience>(**audience));
    p.audience = std::move(*a);
  }
  LUMI_TRY(scheduled, detail::column_opt(st, "scheduled_for"));
  p.scheduled_for = std::move(*scheduled);
  LUMI_TRY(derived, detail::column_opt(st, "derived_from_piece_id"));
  p.derived_from_piece_id = std::move(*derived);
  LUMI_TRY(tags_text, detail::column_req(st, "tags"));
  // Tags that are not a JSON array of strings read as no tags.
  if (auto tags = Codec<std::vector<std::string>>::read(*tags_text)) p.tags = std::move(*tags);
  LUMI_TRY(created, detail::column_req(st, "created_at"));
  p.created_at = std::move(*created);
  LUMI_TRY(updated, detail::column_req(st, "updated_at"));
  p.updated_at = std::move(*updated);
#undef LUMI_TRY
  return p;
}

namespace detail {

// Runs a SELECT over content_pieces and converts each row as it is stepped. When `value` is given,
// the SQL must have exactly one placeholder for it. The lease lives until the function returns,
// because the statement works on the leased connection. One row that does not convert fails the
// whole query, so callers never get a partial list.
template <class Piece>
Result<std::vector<Piece>> query_pieces(Pool& pool, const std::string& sql, const std::optional<std::string>& value) {
  auto lease = pool.acquire();
  if (!lease) return fail(std::move(lease.error()));
  auto st = Statement::prepare(**lease, sql);
  if (!st) return fail(std::move(st.error()));
  if (value) {
    if (auto b = st->bind(1, *value); !b) return fail(std::move(b.error()));
  }
  std::vector<Piece> out;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) break;
    auto p = row_to_piece<Piece>(*st);
    if (!p) return fail(std::move(p.error()));
    out.push_back(std::move(*p));
  }
  return out;
}

}  // namespace detail

// A missing piece is a successful empty optional, so callers can tell it from a failed read. The
// upsert's conflict target makes `id` unique, hence at most one row comes back and taking the
// front is enough.
template <class Piece>
Result<std::optional<Piece>> find_piece(const RecordStore& store, std::string_view id) {
  auto rows = detail::query_pieces<Piece>(store.pool(), "SELECT * FROM content_pieces WHERE id = ?",
                                          std::string(id));
  if (!rows) return fail(std::move(rows.error()));
  if (rows->empty()) return std::optional<Piece>();
  return std::optional<Piece>(std::move(rows->front()));
}

// For callers that cannot go on without the piece: the empty optional of `find_piece` becomes a
// not-found error, and other errors pass through as they are.
template <class Piece>
Result<Piece> get_piece(const RecordStore& store, std::string_view id) {
  auto found = find_piece<Piece>(store, id);
  if (!found) return fail(std::move(found.error()));
  if (!*found) return fail(AppError::not_found("pieza"));
  return std::move(**found);
}

// Every piece, or those whose admitted column equals the value; newest write first.
template <class Piece>
Result<std::vector<Piece>> list_pieces(const RecordStore& store, const std::optional<PieceFilter>& filter) {
  if (!filter) {
    // The id breaks ties between pieces with the same `updated_at`, so equal times still give the
    // same order on every call.
    return detail::query_pieces<Piece>(store.pool(), "SELECT * FROM content_pieces ORDER BY updated_at DESC, id DESC",
                                       std::nullopt);
  }
  // A placeholder cannot stand for a column name, so the name has to be joined into the SQL. What
  // is joined is the declared constant that matched, and a name outside the list fails before any
  // query runs.
  auto col = detail::admitted_column(kPieceFilterColumns, filter->column);
  if (!col) return fail(AppError::internal("clave no admitida: " + filter->column));
  return detail::query_pieces<Piece>(
      store.pool(),
      "SELECT * FROM content_pieces WHERE " + std::string(*col) + " = ? ORDER BY updated_at DESC, id DESC",
      filter->value);
}

// Inserts or replaces every column but id and created_at (one statement), refreshes the search
// entry, then announces the change. `updated_at` is stored as given.
template <class Piece>
Status put_piece_at(const RecordStore& store, const Piece& p, const std::string& updated_at) {
  // The tags are turned into text before anything is written, so a failure here leaves the row,
  // the search entry and the listeners untouched.
  auto tags = Codec<std::vector<std::string>>::write(p.tags);
  if (!tags) return fail(AppError::from_json(std::move(tags.error())));
  std::optional<std::string> audience;
  if (p.audience) audience = enum_text(*p.audience);
  // `created_at` is inserted but missing from the SET list, so a replaced row keeps its first
  // creation time: a row created at 10:00 and put again with a `created_at` of 12:00 still says
  // 10:00.
  auto written = detail::execute(
      store.pool(),
      "INSERT INTO content_pieces(id, project_id, kind, title, status, review_status, script_id, session_id, edl_id, "
      "audience, scheduled_for, derived_from_piece_id, tags, created_at, updated_at) VALUES "
      "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?) ON CONFLICT(id) DO UPDATE SET project_id = excluded.project_id, kind = "
      "excluded.kind, title = excluded.title, status = excluded.status, review_status = excluded.review_status, "
      "script_id = excluded.script_id, session_id = excluded.session_id, edl_id = excluded.edl_id, audience = "
      "excluded.audience, scheduled_for = excluded.scheduled_for, derived_from_piece_id = "
      "excluded.derived_from_piece_id, tags = excluded.tags, updated_at = excluded.updated_at",
      [&](Statement& st) {
        // The fifteen values follow the order of the column list above. A new column has to be
        // added to that list, the placeholders, the SET list, this call and `row_to_piece`
        // together.
        return st.bind_all(p.id, p.project_id, enum_text(p.kind), p.title, enum_text(p.status),
                           enum_text(p.review_status), p.script_id, p.session_id, p.edl_id, audience, p.scheduled_for,
                           p.derived_from_piece_id, *tags, p.created_at, updated_at);
      });
  if (!written) return fail(std::move(written.error()));
  // The body is empty, so a piece is found by its title alone. This is a transaction separate from
  // the row's write: if it fails, the caller gets the error with the row already stored and
  // nothing announced.
  if (auto st = reindex(store.pool(), kPieceEntity, p.id, SearchDoc{p.title, "", p.project_id}); !st) return st;
  store.announce(kPieceEntity, p.id);
  return {};
}

// The same, stamped with the current time.
template <class Piece>
Status put_piece(const RecordStore& store, const Piece& p) {
  // The piece's own `updated_at` is ignored and, as `p` is const, not brought up to date; a caller
  // that needs the stored time has to read the piece again or use `put_piece_at`.
  return put_piece_at(store, p, contracts::ids::now_ts());
}

// Deletes the piece (true when a row went) and always removes its search entry.
inline Result<bool> delete_piece(const RecordStore& store, std::string_view id) {
  auto count = detail::execute(store.pool(), "DELETE FROM content_pieces WHERE id = ?",
                               [&](Statement& st) { return st.bind(1, id); });
  if (!count) return fail(std::move(count.error()));
  // Runs even when no row was deleted, so an entry left without its piece is still cleared.
  if (auto st = unindex(store.pool(), kPieceEntity, id); !st) return fail(std::move(st.error()));
  // Announced only when a row went, so deleting the same id twice publishes one change.
  if (*count != 0) store.announce(kPieceEntity, id);
  return *count != 0;
}

}  // namespace core::store
