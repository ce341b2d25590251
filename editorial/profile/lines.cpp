// Editorial lines. The name check and the write of a save, and the counts and the removal or
// archiving of a delete, each run in one immediate transaction on one connection, so two saves of
// folded-equal names cannot both pass the check.
#include <algorithm>

#include "contracts/ids.hpp"
#include "contracts/script_records.hpp"
#include "core/projects/identity.hpp"
#include "core/store/stored_library.hpp"
#include "core/store/stored_script.hpp"
#include "editorial/profile/profile.hpp"
#include "editorial/text/tokenize.hpp"

namespace editorial::profile {

using contracts::AppError;
using contracts::EditorialLine;
using contracts::fail;
using core::store::Connection;
using core::store::Statement;

namespace {

using LineStore = core::store::Stored<EditorialLine>;

// The `data` texts of the rows the statement selects (one text parameter).
contracts::Result<std::vector<std::string>> texts(Connection& conn, const std::string& sql, std::string_view param) {
  // The parameter is bound rather than written into the SQL, so an id or name with quotes in it
  // cannot change the statement.
  auto st = Statement::prepare(conn, sql);
  if (!st) return fail(std::move(st.error()));
  if (auto b = st->bind(1, param); !b) return fail(std::move(b.error()));
  std::vector<std::string> out;
  // A step gives an error, a row or the end. An error discards the rows read so far, so callers do
  // not work on part of a list.
  for (;;) {
    auto row = st->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) break;
    out.push_back(st->column_text(0).value_or(""));
  }
  return out;
}

// One row that does not decode fails the whole read. The name check and the count of uses depend
// on this: a skipped row would hide a taken name or a script in use.
template <class T>
contracts::Result<std::vector<T>> records(Connection& conn, const std::string& sql, std::string_view param) {
  auto rows = texts(conn, sql, param);
  if (!rows) return fail(std::move(rows.error()));
  std::vector<T> out;
  for (const auto& t : *rows) {
    auto r = core::store::decode<T>(t);
    if (!r) return fail(std::move(r.error()));
    out.push_back(std::move(*r));
  }
  return out;
}

// An unknown id gives an empty optional, not an error. It reads through the caller's connection
// and therefore inside the caller's transaction.
contracts::Result<std::optional<EditorialLine>> find_line(Connection& conn, std::string_view id) {
  auto found = records<EditorialLine>(conn, "SELECT data FROM editorial_lines WHERE id = ?", id);
  if (!found) return fail(std::move(found.error()));
  if (found->empty()) return std::optional<EditorialLine>();
  return std::optional<EditorialLine>(std::move(found->front()));
}

// Inserts or replaces the row on the caller's connection. It announces nothing, because the
// transaction can still be rolled back at this point.
contracts::Status write_line(Connection& conn, const EditorialLine& line) {
  auto text = core::store::detail::checked_text(line);
  if (!text) return fail(std::move(text.error()));
  const std::string now = contracts::ids::now_ts();
  auto st = Statement::prepare(conn, core::store::detail::upsert_sql(LineStore::table, LineStore::key_columns));
  if (!st) return fail(std::move(st.error()));
  // The order must follow the placeholders of `upsert_sql`: id, identity, the record's text, and
  // the same time twice.
  if (auto b = st->bind_all(line.id, line.identity_id, *text, now, now); !b) return b;
  auto ran = st->run();
  if (!ran) return fail(std::move(ran.error()));
  return {};
}

}  // namespace

// The name is checked and the identity ensured first; the lookup, the comparison of names and the
// write then share the transaction. `line` is declared outside the lambda because it is announced
// and returned after the commit.
contracts::Result<EditorialLine> line_save(AppContext& ctx, const EditorialLineInput& input) {
  const std::string name = core::store::trim_unicode(input.name);
  if (name.empty()) return fail(AppError::invalid("La línea editorial necesita un nombre."));
  // Runs before the transaction opens, since it takes the database and not the transaction's
  // connection.
  auto identity = core::projects::ensure_identity(*ctx.db);
  if (!identity) return fail(std::move(identity.error()));

  EditorialLine line;
  auto st = core::store::with_write_transaction(*ctx.db, [&](Connection& conn) -> contracts::Status {
    std::optional<EditorialLine> stored;
    if (input.id) {
      auto found = find_line(conn, *input.id);
      if (!found) return fail(std::move(found.error()));
      if (!*found) return fail(AppError::not_found(contracts::kEditorialLineEntity));
      stored = std::move(**found);
    }
    // Archived lines are read as well, so an archived line keeps its name taken.
    auto lines = records<EditorialLine>(conn, "SELECT data FROM editorial_lines WHERE identity_id = ?", identity->id);
    if (!lines) return fail(std::move(lines.error()));
    const std::string folded = text::tokenize::fold(name);
    for (const auto& other : *lines) {
      // Without this a save that keeps the name would conflict with the line itself.
      if (stored && other.id == stored->id) continue;
      // Only the comparison is folded; the stored name keeps the spelling it was typed with.
      if (text::tokenize::fold(other.name) == folded) {
        return fail(AppError::conflict("Ya existe una línea editorial con ese nombre."));
      }
    }
    const std::string now = contracts::ids::now_ts();
    // An edit keeps the id and creation time; the other fields are replaced by the input.
    line.id = stored ? stored->id : contracts::ids::new_id();
    line.identity_id = identity->id;
    line.name = name;
    line.audience = input.audience;
    line.keywords = input.keywords;
    clean_list(line.keywords);
    line.pubmed_queries = input.pubmed_queries;
    clean_list(line.pubmed_queries);
    // Capped rather than refused: 400 is stored as 365, and 0 stays 0.
    line.cadence_days = std::min<std::uint16_t>(input.cadence_days, 365);
    line.exclusions = input.exclusions;
    clean_list(line.exclusions);
    line.evidence_types = input.evidence_types;
    line.evidence_types.erase(std::unique(line.evidence_types.begin(), line.evidence_types.end()),
                              line.evidence_types.end());
    line.language_notes = core::store::trim_unicode(input.language_notes);
    line.archived = input.archived;
    line.created_at = stored ? stored->created_at : now;
    line.updated_at = now;
    return write_line(conn, line);
  });
  if (!st) return fail(std::move(st.error()));
  // Comes after the commit, so a listener that reads the line finds the new row and a failed save
  // stays silent.
  ctx.store->announce(LineStore::entity, line.id);
  return line;
}

// Removes a line that nothing uses and archives one in use, so that projects and scripts keep the
// line they name. Two projects and three scripts give an archived line and a count of 5; with
// neither, the row is deleted.
contracts::Result<LineDeleteOutcome> line_delete(AppContext& ctx, std::string_view id) {
  LineDeleteOutcome outcome;
  auto st = core::store::with_write_transaction(*ctx.db, [&](Connection& conn) -> contracts::Status {
    auto found = find_line(conn, id);
    if (!found) return fail(std::move(found.error()));
    if (!*found) return fail(AppError::not_found(contracts::kEditorialLineEntity));
    EditorialLine line = std::move(**found);
    // The scripts are decoded although only their number is needed, so one that does not decode
    // stops the delete with an error.
    auto scripts = records<contracts::Script>(conn, "SELECT data FROM scripts WHERE line_id = ?", line.id);
    if (!scripts) return fail(std::move(scripts.error()));
    // Projects marked as deleted do not keep a line in use.
    auto count = Statement::prepare(conn, "SELECT count(*) FROM projects WHERE line_id = ? AND deleted_at IS NULL");
    if (!count) return fail(std::move(count.error()));
    if (auto b = count->bind(1, line.id); !b) return b;
    auto row = count->step();
    if (!row) return fail(std::move(row.error()));
    const std::int64_t projects = *row ? count->column_int64(0) : 0;
    const auto in_use = static_cast<std::uint32_t>(projects + static_cast<std::int64_t>(scripts->size()));
    if (in_use > 0) {
      line.archived = true;
      // A line already archived takes this path too and only gets a new update time.
      line.updated_at = contracts::ids::now_ts();
      outcome = {false, true, in_use};
      return write_line(conn, line);
    }
    auto del = Statement::prepare(conn, "DELETE FROM editorial_lines WHERE id = ?");
    if (!del) return fail(std::move(del.error()));
    if (auto b = del->bind(1, line.id); !b) return b;
    auto ran = del->run();
    if (!ran) return fail(std::move(ran.error()));
    // `deleted` follows the number of rows removed, which decides below whether the index entry
    // goes too.
    outcome = {*ran != 0, false, 0};
    return {};
  });
  if (!st) return fail(std::move(st.error()));
  // Only a removed row loses its index entry; an archived line keeps its own. This runs after the
  // commit, so an error here does not bring the row back.
  if (outcome.deleted) {
    if (auto un = core::store::unindex(*ctx.db, LineStore::entity, id); !un) return fail(std::move(un.error()));
  }
  // Archiving is announced as well, since it changes the stored line.
  ctx.store->announce(LineStore::entity, id);
  return outcome;
}

}  // namespace editorial::profile
