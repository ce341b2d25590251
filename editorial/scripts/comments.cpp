/*
 * Keeps the notes on scripts in the script_comments table with direct SQL. Adding, resolving and
 * deleting share one helper that leases a connection, binds the values and reports how many rows
 * changed; listing steps through a query and turns each row into a record. Each change is
 * announced as an event only after its statement has succeeded, so listeners are not told of a
 * write that failed.
 */
#include "editorial/scripts/comments.hpp"

#include <fmt/format.h>

#include "contracts/ids.hpp"
#include "contracts/script_records.hpp"
#include "core/store/stored.hpp"
#include "core/store/stored_script.hpp"
#include "editorial/scripts/scripts.hpp"

namespace editorial::scripts {

using contracts::AppError;
using contracts::fail;
using contracts::Result;
using core::context::AppContext;
using core::store::Statement;

namespace {

// Runs one statement on a leased connection and answers the rows it changed.
template <class... A>
Result<std::int64_t> run(AppContext& ctx, std::string_view sql, const A&... values) {
  // Declared before the statement so that it is destroyed after it: the connection stays leased
  // for as long as the statement exists.
  auto lease = ctx.db->acquire();
  if (!lease) return fail(std::move(lease.error()));
  auto st = Statement::prepare(**lease, sql);
  if (!st) return fail(std::move(st.error()));
  if (auto b = st->bind_all(values...); !b) return fail(std::move(b.error()));
  return st->run();
}

// Names the column at fault and reports it as an SQL type mismatch, so a damaged row surfaces as a
// database error and not as bad input.
AppError unreadable(std::string_view column) {
  return AppError::from_sql(20 /* SQLITE_MISMATCH */, fmt::format("script_comments.{}", column));
}

}  // namespace

Result<ScriptComment> row_comment(const Statement& row) {
  ScriptComment c;
  for (auto [name, field] : {std::pair<std::string_view, std::string*>{"id", &c.id},
                             {"script_id", &c.script_id},
                             {"body", &c.body},
                             {"created_at", &c.created_at},
                             {"updated_at", &c.updated_at}}) {
    // A missing column and a null are both errors for these five fields; none of them is quietly
    // read as empty.
    const int i = row.column_index(name);
    if (i < 0 || row.column_is_null(i)) return fail(unreadable(name));
    *field = row.column_text(i).value_or("");
  }
  const int block = row.column_index("block_id");
  if (block < 0) return fail(unreadable("block_id"));
  // Null is a valid value here and leaves block_id unset, but the column itself must exist.
  if (!row.column_is_null(block)) c.block_id = row.column_text(block);
  const int resolved = row.column_index("resolved");
  if (resolved < 0 || row.column_is_null(resolved)) return fail(unreadable("resolved"));
  c.resolved = row.column_int64(resolved) != 0;
  return c;
}

Result<std::vector<ScriptComment>> comments(AppContext& ctx, std::string_view script_id) {
  auto lease = ctx.db->acquire();
  if (!lease) return fail(std::move(lease.error()));
  auto st = Statement::prepare(**lease, "SELECT * FROM script_comments WHERE script_id = ? ORDER BY created_at, id");
  if (!st) return fail(std::move(st.error()));
  if (auto b = st->bind(1, script_id); !b) return fail(std::move(b.error()));
  std::vector<ScriptComment> out;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) break;
    auto c = row_comment(*st);
    // One bad row fails the whole listing instead of being skipped.
    if (!c) return fail(std::move(c.error()));
    out.push_back(std::move(*c));
  }
  return out;
}

Result<ScriptComment> comment_add(AppContext& ctx, const ScriptCommentAddArgs& args) {
  // The blank check comes first, so an empty note is refused without reading the store, and the
  // stored body is the trimmed one.
  std::string body = core::store::trim_unicode(args.body);
  if (body.empty()) return fail(AppError::invalid("El comentario está vacío."));
  if (auto s = ctx.store->get<contracts::Script>(args.script_id); !s) return fail(std::move(s.error()));
  ScriptComment c;
  c.id = contracts::ids::new_id();
  c.script_id = args.script_id;
  c.block_id = args.block_id;
  c.body = std::move(body);
  c.created_at = clock_now();
  // Copied from the first reading of the clock, so a new note has two identical times.
  c.updated_at = c.created_at;
  // The literal 0 for resolved matches the field's default of false, so the record returned agrees
  // with the row written.
  auto r = run(ctx,
               "INSERT INTO script_comments(id, script_id, block_id, body, resolved, created_at, updated_at) "
               "VALUES (?,?,?,?,0,?,?)",
               c.id, c.script_id, c.block_id, c.body, c.created_at, c.updated_at);
  if (!r) return fail(std::move(r.error()));
  ctx.events.entity_changed(kCommentEntity, c.script_id);
  return c;
}

contracts::Status comment_resolve(AppContext& ctx, std::string_view id, bool resolved) {
  auto r = run(ctx, "UPDATE script_comments SET resolved = ?, updated_at = ? WHERE id = ?",
               std::int64_t{resolved ? 1 : 0}, clock_now(), id);
  if (!r) return fail(std::move(r.error()));
  // SQLite counts the rows an UPDATE matches even when the value stays the same, so 0 can only
  // mean an unknown id. Resolving a note twice succeeds and renews updated_at.
  if (*r == 0) return fail(AppError::not_found("comentario"));
  ctx.events.entity_changed(kCommentEntity, id);
  return {};
}

contracts::Status comment_delete(AppContext& ctx, std::string_view id) {
  auto r = run(ctx, "DELETE FROM script_comments WHERE id = ?", id);
  if (!r) return fail(std::move(r.error()));
  // The row count is not looked at, so the event is sent even when there was no such note.
  ctx.events.entity_changed(kCommentEntity, id);
  return {};
}

}  // namespace editorial::scripts
