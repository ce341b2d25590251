/*
 * Keeps one side row per source in evidence_source_meta and holds the source record's text
 * availability in step with the full text stored there. Notes and full text are written by
 * separate statements, so either may come first and neither erases the other. Setting or clearing
 * a full text takes the source write lock, reads the record, changes the side row, and then stores
 * the record with a raised version. Readers treat a missing row as a source about which nothing
 * was added.
 */
#include "evidence/sources/meta.hpp"

#include <mutex>
#include <utility>

#include "contracts/ids.hpp"
#include "core/store/db.hpp"
#include "core/store/stored_evidence.hpp"
#include "evidence/db.hpp"
#include "evidence/sources/store.hpp"
#include "evidence/text.hpp"

namespace evidence::sources {

namespace {

using contracts::AppError;
using contracts::evidence::TextAvailability;

// The column order is a contract with meta_row, which reads the columns by position, 0 to 6.
constexpr std::string_view kSelectRow =
    "SELECT declared_title, resolved_title, validation_note, fulltext, fulltext_origin, fulltext_license, "
    "fulltext_added_at FROM evidence_source_meta WHERE source_id = ?";
// The conflict branch names only the note columns and the timestamp, so an existing row keeps its
// full text. The conflict target relies on source_id being unique in the table.
constexpr std::string_view kUpsertNote =
    "INSERT INTO evidence_source_meta(source_id, declared_title, resolved_title, validation_note, updated_at) "
    "VALUES (?,?,?,?,?) ON CONFLICT(source_id) DO UPDATE SET declared_title = excluded.declared_title, "
    "resolved_title = excluded.resolved_title, validation_note = excluded.validation_note, "
    "updated_at = excluded.updated_at";
// The counterpart of kUpsertNote: an existing row keeps its titles and validation note.
constexpr std::string_view kUpsertFulltext =
    "INSERT INTO evidence_source_meta(source_id, fulltext, fulltext_origin, fulltext_license, fulltext_added_at, "
    "updated_at) VALUES (?,?,?,?,?,?) ON CONFLICT(source_id) DO UPDATE SET fulltext = excluded.fulltext, "
    "fulltext_origin = excluded.fulltext_origin, fulltext_license = excluded.fulltext_license, "
    "fulltext_added_at = excluded.fulltext_added_at, updated_at = excluded.updated_at";
// Empties columns instead of deleting the row, because the row may also hold the validation note.
constexpr std::string_view kClearFulltext =
    "UPDATE evidence_source_meta SET fulltext = NULL, fulltext_origin = NULL, fulltext_license = NULL, "
    "fulltext_added_at = NULL, updated_at = ? WHERE source_id = ?";

// Runs one writing statement with its values bound in order.
template <class... A>
Status run(const AppContext& ctx, std::string_view sql, const A&... values) {
  // Declared before the statement, so it is destroyed after it and the connection outlives the
  // statement prepared on it.
  auto lease = ctx.db->acquire();
  if (!lease) return contracts::fail(std::move(lease).error());
  auto stmt = core::store::Statement::prepare(**lease, sql);
  if (!stmt) return contracts::fail(std::move(stmt).error());
  if (auto st = stmt->bind_all(values...); !st) return st;
  auto done = stmt->run();
  if (!done) return contracts::fail(std::move(done).error());
  return {};
}

// Counts UTF-8 code points by skipping continuation bytes, those of the form 10xxxxxx: "año" has 4
// bytes and gives 3. A letter followed by a separate combining accent counts as two.
std::size_t characters(std::string_view text) {
  std::size_t n = 0;
  for (const unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

// Three outcomes must be told apart by callers: an error, an empty optional when the source has no
// row, and the row itself.
Result<std::optional<SourceMetaRow>> meta_row(const AppContext& ctx, const std::string& source_id) {
  auto lease = ctx.db->acquire();
  if (!lease) return contracts::fail(std::move(lease).error());
  auto stmt = core::store::Statement::prepare(**lease, kSelectRow);
  if (!stmt) return contracts::fail(std::move(stmt).error());
  if (auto st = stmt->bind(1, source_id); !st) return contracts::fail(std::move(st).error());
  auto row = stmt->step();
  if (!row) return contracts::fail(std::move(row).error());
  if (!*row) return std::optional<SourceMetaRow>();
  return std::optional<SourceMetaRow>(SourceMetaRow{stmt->column_text(0), stmt->column_text(1), stmt->column_text(2),
                                                    stmt->column_text(3), stmt->column_text(4), stmt->column_text(5),
                                                    stmt->column_text(6)});
}

Result<SourceMeta> meta(const AppContext& ctx, const std::string& source_id) {
  auto row = meta_row(ctx, source_id);
  if (!row) return contracts::fail(std::move(row).error());
  if (!*row) return SourceMeta{};
  auto& r = **row;
  // The initialisers follow the field order of SourceMeta. The row is local, so its strings can be
  // moved out, and the full text is reduced to a yes or no.
  return SourceMeta{std::move(r.declared_title),  std::move(r.resolved_title),   std::move(r.validation_note),
                    r.fulltext.has_value(),       std::move(r.fulltext_origin),  std::move(r.fulltext_license),
                    std::move(r.fulltext_added_at)};
}

// Title and abstract come from the record passed in, which is not read again; only the full text
// is fetched. Without a row the text simply has no full text.
Result<SourceText> text_of(const AppContext& ctx, const SourceRecord& record) {
  auto row = meta_row(ctx, record.id);
  if (!row) return contracts::fail(std::move(row).error());
  return SourceText{record.title, record.abstract_text, *row ? (**row).fulltext : std::nullopt};
}

// Touches the side row alone: the record and its version stay as they are, and no source write
// lock is taken here.
Status set_meta_note(const AppContext& ctx, const std::string& source_id, const std::optional<std::string>& declared,
                     const std::optional<std::string>& resolved, const std::optional<std::string>& note) {
  return run(ctx, kUpsertNote, source_id, declared, resolved, note, contracts::ids::now_ts());
}

Result<SourceRecord> set_fulltext(const AppContext& ctx, const std::string& source_id, const std::string& text,
                                  const std::string& origin, const std::optional<std::string>& license) {
  // Held from reading the record to storing it, so another writer under the same lock cannot
  // change the record in between and have its change overwritten.
  std::lock_guard guard(source_write_lock());
  auto record = ctx.store->get<SourceRecord>(source_id);
  if (!record) return contracts::fail(std::move(record).error());

  // Trimming comes before counting, so surrounding blanks cannot help a text reach the minimum:
  // 199 characters are refused, 200 are accepted.
  const std::string body(evidence::text::trim(text));
  if (characters(body) < kFulltextMinChars) {
    auto e = AppError::invalid("El texto es demasiado corto para ser el artículo completo.");
    e.recovery = "Pega el texto completo al que tienes acceso legítimo.";
    return contracts::fail(std::move(e));
  }
  // An origin of nothing but blanks is refused, so a full text is not stored here without a
  // statement of where it came from.
  const std::string from(evidence::text::trim(origin));
  if (from.empty()) {
    return contracts::fail(
        AppError::invalid("Indica de dónde procede el texto (p. ej. «PMC, CC BY 4.0» o «copia institucional»)."));
  }
  // A blank licence is stored as NULL, the same as one that was not given, so readers have a
  // single form of "no licence" to handle.
  std::optional<std::string> licence;
  if (license) {
    std::string trimmed(evidence::text::trim(*license));
    if (!trimmed.empty()) licence = std::move(trimmed);
  }
  // One timestamp serves both the added and the updated column, so they agree after this write.
  const auto now = contracts::ids::now_ts();
  // The text goes in before the record is marked: if this write fails, the record does not claim a
  // full text that was not saved.
  if (auto st = run(ctx, kUpsertFulltext, source_id, body, from, licence, now, now); !st) {
    return contracts::fail(std::move(st).error());
  }
  record->text_availability = TextAvailability::FullText;
  record->version += 1;
  if (auto st = evidence::db::put(ctx, *record); !st) return contracts::fail(std::move(st).error());
  return std::move(*record);
}

// Takes back only the full text; a declared title or validation note in the same row survives.
Result<SourceRecord> clear_fulltext(const AppContext& ctx, const std::string& source_id) {
  std::lock_guard guard(source_write_lock());
  auto record = ctx.store->get<SourceRecord>(source_id);
  if (!record) return contracts::fail(std::move(record).error());
  auto row = meta_row(ctx, source_id);
  if (!row) return contracts::fail(std::move(row).error());
  // Nothing supplied, nothing to take back: the record and its version stay.
  if (!*row || !(**row).fulltext) return std::move(*record);

  if (auto st = run(ctx, kClearFulltext, contracts::ids::now_ts(), source_id); !st) {
    return contracts::fail(std::move(st).error());
  }
  // The level held before the full text was added is not remembered, so it is derived again from
  // whether the record has an abstract.
  record->text_availability = record->abstract_text ? TextAvailability::Abstract : TextAvailability::MetadataOnly;
  record->version += 1;
  if (auto st = evidence::db::put(ctx, *record); !st) return contracts::fail(std::move(st).error());
  return std::move(*record);
}

}  // namespace evidence::sources
