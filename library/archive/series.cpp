/*
 * Keeps the series table through direct SQL and turns its rows into Series records. Reads pass
 * through query_series and row_to_series, writes through run_statement, and each helper takes its
 * own database lease. The commands check their input first, write next, and announce the change on
 * ctx.events once the write has succeeded.
 */
#include "contracts/ids.hpp"
#include "core/context/context.hpp"
#include "core/store/db.hpp"
#include "core/store/stored_library.hpp"
#include "library/archive/archive.hpp"
#include "library/textutil/textutil.hpp"

namespace library::archive {

using contracts::AppError;
using contracts::fail;
using core::store::Statement;

namespace {

constexpr std::string_view kNameRequired = "La serie necesita un nombre.";

// Looks the column up by name, so SELECT * works whatever the column order. An absent column and a
// NULL both become errors instead of empty text.
Result<std::string> text_column(const Statement& st, std::string_view name) {
  const int col = st.column_index(name);
  if (col < 0) return fail(AppError::from_sql(1, "no such column: " + std::string(name)));
  auto v = st.column_text(col);
  if (!v) return fail(AppError::from_sql(1, "unexpected NULL in column " + std::string(name)));
  return std::move(*v);
}

// The statement must have one parameter, ?1. An empty param has to reach SQL as NULL, which
// series_list relies on. One bad row fails the whole call, with no partial list.
Result<std::vector<Series>> query_series(AppContext& ctx, const std::string& sql,
                                         const std::optional<std::string>& param) {
  auto lease = ctx.db->acquire();
  if (!lease) return fail(std::move(lease.error()));
  auto st = Statement::prepare(**lease, sql);
  if (!st) return fail(std::move(st.error()));
  if (auto b = st->bind(1, param); !b) return fail(std::move(b.error()));
  std::vector<Series> out;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) break;
    auto s = row_to_series(*st);
    if (!s) return fail(std::move(s.error()));
    out.push_back(std::move(*s));
  }
  return out;
}

// The values are bound by position, so their order must follow the question marks. Callers read
// the result as the number of rows affected.
Result<std::int64_t> run_statement(AppContext& ctx, const std::string& sql, const std::vector<std::string>& values) {
  auto lease = ctx.db->acquire();
  if (!lease) return fail(std::move(lease.error()));
  auto st = Statement::prepare(**lease, sql);
  if (!st) return fail(std::move(st.error()));
  for (std::size_t i = 0; i < values.size(); ++i) {
    // SQL parameters count from 1, the vector from 0.
    if (auto b = st->bind(static_cast<int>(i) + 1, values[i]); !b) return fail(std::move(b.error()));
  }
  return st->run();
}

}  // namespace

Result<Series> row_to_series(const Statement& st) {
  Series s;
  // Pairs each column with the member it fills. A new text column needs an entry here and a place
  // in the INSERT of series_create.
  for (auto [name, field] : {std::pair<std::string_view, std::string*>{"id", &s.id},
                             {"line_id", &s.line_id},
                             {"name", &s.name},
                             {"description", &s.description},
                             {"created_at", &s.created_at}}) {
    auto v = text_column(st, name);
    if (!v) return fail(std::move(v.error()));
    *field = std::move(*v);
  }
  return s;
}

Result<std::vector<Series>> series_list(AppContext& ctx, const std::optional<std::string>& line_id) {
  // With ?1 as NULL the condition holds for every row; otherwise it keeps one line's series.
  // NOCASE folds ASCII letters alone, so accented capitals and small letters sort apart.
  return query_series(ctx, "SELECT * FROM series WHERE (?1 IS NULL OR line_id = ?1) ORDER BY name COLLATE NOCASE",
                      line_id);
}

Result<Series> series_create(AppContext& ctx, const SeriesCreateArgs& args) {
  const std::string name(textutil::trim_ws(args.name));
  if (name.empty()) return fail(AppError::invalid(std::string(kNameRequired)));
  // An unknown line is reported as not found before anything is written.
  auto line = ctx.store->find<contracts::EditorialLine>(args.line_id);
  if (!line) return fail(std::move(line.error()));
  if (!*line) return fail(AppError::not_found("línea editorial"));
  // The id and timestamp are made here, and the same record is inserted and returned, so no
  // read-back is needed.
  Series s{contracts::ids::new_id(), args.line_id, name, args.description, contracts::ids::now_ts()};
  auto done = run_statement(ctx, "INSERT INTO series(id, line_id, name, description, created_at) VALUES (?,?,?,?,?)",
                            {s.id, s.line_id, s.name, s.description, s.created_at});
  if (!done) return fail(std::move(done.error()));
  ctx.events.entity_changed("series", s.id);
  return s;
}

Result<Series> series_update(AppContext& ctx, const SeriesUpdateArgs& args) {
  const std::string name(textutil::trim_ws(args.name));
  if (name.empty()) return fail(AppError::invalid(std::string(kNameRequired)));
  // Name and description are both overwritten, so an empty description clears the stored one. The
  // line and the creation time stay.
  auto changed =
      run_statement(ctx, "UPDATE series SET name = ?, description = ? WHERE id = ?", {name, args.description, args.id});
  if (!changed) return fail(std::move(changed.error()));
  // SQLite counts matched rows, so saving identical values still gives 1; 0 means the id does not
  // exist.
  if (*changed == 0) return fail(AppError::not_found("serie"));
  ctx.events.entity_changed("series", args.id);
  // Read back because the arguments lack line_id and created_at. This is a second lease, so the
  // row may have been deleted in between, which the size check reports.
  auto rows = query_series(ctx, "SELECT * FROM series WHERE id = ?1", args.id);
  if (!rows) return fail(std::move(rows.error()));
  if (rows->size() != 1) return fail(AppError::no_row());
  return std::move(rows->front());
}

Result<bool> series_delete(AppContext& ctx, std::string_view id) {
  auto gone = run_statement(ctx, "DELETE FROM series WHERE id = ?", {std::string(id)});
  if (!gone) return fail(std::move(gone.error()));
  // An unknown id is not an error: the caller gets false and no event is sent.
  if (*gone == 0) return false;
  // The projects whose link the database has just cleared are announced under the word
  // "project", with the series id: listeners reload on the word.
  ctx.events.entity_changed("series", id);
  ctx.events.entity_changed("project", id);
  return true;
}

}  // namespace library::archive
