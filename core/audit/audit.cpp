/*
 * Stores audit entries and reads them back. `record` builds the whole event in memory, cleans its
 * detail, and only then asks the pool for a connection; what it returns is the same sanitised
 * event it stored. `list` turns the rows of one query back into events. Both pass on the first
 * failure at once, and the kind travels as its vocabulary text in each direction.
 */
#include "core/audit/audit.hpp"

#include <algorithm>
#include <string>

#include <unicode/utf8.h>

#include "contracts/ids.hpp"
#include "contracts/json/dialect.hpp"

namespace core::audit {
namespace {

using core::store::Statement;

// Characters of a UTF-8 text; each ill-formed byte sequence counts as one.
std::size_t char_count(std::string_view s) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto length = static_cast<std::int32_t>(s.size());
  std::size_t n = 0;
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    // Moves `i` forward by at least one byte even on ill-formed input, so the loop ends. "ñ" takes
    // two bytes and counts as one.
    U8_NEXT(p, i, length, c);
    (void)c;
    ++n;
  }
  return n;
}

// Iterating over an object visits its values, so the keys are not measured or changed. The
// recursion goes as deep as the value is nested.
void sanitize_in_place(nlohmann::json& v) {
  if (v.is_object() || v.is_array()) {
    for (auto& child : v) sanitize_in_place(child);
  } else if (v.is_string()) {
    // The count is taken before `v` is overwritten, because the string it measures lives inside
    // `v`. A text of 128 characters stays; one of 129 becomes "[omitido:129c]".
    std::size_t n = char_count(v.get_ref<const std::string&>());
    if (n > kMaxDetailChars) v = "[omitido:" + std::to_string(n) + "c]";
  }
}

contracts::AppError column_error(std::string_view column) {
  return contracts::AppError::from_sql(1, "columna ilegible en audit_events: " + std::string(column));
}

}  // namespace

// Works on its own copy, or on the value moved in, so a caller that passes an lvalue keeps its
// original.
nlohmann::json sanitize(nlohmann::json value) {
  sanitize_in_place(value);
  return value;
}

contracts::Result<AuditEvent> record(core::store::Pool& pool, AuditKind kind, std::optional<std::string_view> project_id,
                                     std::optional<std::string_view> subject, nlohmann::json detail) {
  AuditEvent event;
  event.id = contracts::ids::new_id();
  // Taken before the wait for a connection, so the entry carries the time of the call and not that
  // of the write.
  event.at = contracts::ids::now_ts();
  event.schema_version = contracts::events::kAuditSchemaVersion;
  event.kind = kind;
  if (project_id) event.project_id = std::string(*project_id);
  if (subject) event.subject = std::string(*subject);
  event.detail = sanitize(std::move(detail));

  auto lease = pool.acquire();
  if (!lease) return contracts::fail(std::move(lease).error());
  auto stmt = Statement::prepare(**lease,
                                 "INSERT INTO audit_events(id, schema_version, kind, at, project_id, subject, detail) "
                                 "VALUES (?,?,?,?,?,?,?)");
  if (!stmt) return contracts::fail(std::move(stmt).error());
  // The order of the values must match the column list above. The detail is written out as JSON
  // text.
  auto st = stmt->bind_all(event.id, static_cast<std::int64_t>(event.schema_version),
                           std::string(contracts::events::audit_kind_text(kind)), event.at, event.project_id,
                           event.subject, contracts::json::write_value(event.detail));
  if (!st) return contracts::fail(std::move(st).error());
  auto done = stmt->run();
  if (!done) return contracts::fail(std::move(done).error());
  return event;
}

std::int64_t clamp_list_limit(std::optional<std::int64_t> limit) {
  // The default is put in before clamping, so an absent limit gives 200, while 0 gives 1 and 5000
  // gives 1000.
  return std::clamp<std::int64_t>(limit.value_or(kDefaultListLimit), 1, kMaxListLimit);
}

contracts::Result<std::vector<AuditEvent>> list(core::store::Pool& pool, std::optional<AuditKind> kind,
                                                std::optional<std::int64_t> limit) {
  auto lease = pool.acquire();
  if (!lease) return contracts::fail(std::move(lease).error());
  // `?1` appears twice but is bound once: null makes the first test true for every row, and a kind
  // leaves only its own rows. The id settles the order of entries with equal times.
  auto stmt = Statement::prepare(**lease,
                                 "SELECT id, schema_version, kind, at, project_id, subject, detail FROM audit_events "
                                 "WHERE (?1 IS NULL OR kind = ?1) ORDER BY at DESC, id DESC LIMIT ?2");
  if (!stmt) return contracts::fail(std::move(stmt).error());
  contracts::Status st = kind ? stmt->bind(1, contracts::events::audit_kind_text(*kind)) : stmt->bind(1, nullptr);
  if (st) st = stmt->bind(2, clamp_list_limit(limit));
  if (!st) return contracts::fail(std::move(st).error());

  std::vector<AuditEvent> out;
  for (;;) {
    auto row = stmt->step();
    // A failure here or in a row below also discards the entries already collected; the caller
    // never gets a partial list.
    if (!row) return contracts::fail(std::move(row).error());
    if (!*row) break;
    AuditEvent e;
    auto id = stmt->column_text(0);
    auto kind_text = stmt->column_text(2);
    auto at = stmt->column_text(3);
    auto detail_text = stmt->column_text(6);
    if (!id) return contracts::fail(column_error("id"));
    // The integer read further down has no way to report a null, so it is ruled out first.
    if (stmt->column_is_null(1)) return contracts::fail(column_error("schema_version"));
    if (!kind_text) return contracts::fail(column_error("kind"));
    if (!at) return contracts::fail(column_error("at"));
    e.id = std::move(*id);
    e.schema_version = static_cast<std::uint32_t>(stmt->column_int64(1));
    auto parsed_kind = contracts::json::from_value<AuditKind>(nlohmann::json(*kind_text));
    if (!parsed_kind) return contracts::fail(contracts::AppError::from_json(parsed_kind.error().text()));
    e.kind = *parsed_kind;
    e.at = std::move(*at);
    // These two may be null in a valid entry, so an empty optional is kept and not treated as an
    // error.
    e.project_id = stmt->column_text(4);
    e.subject = stmt->column_text(5);
    // Stays JSON null when the column is null as well as when its text does not parse.
    e.detail = nlohmann::json();
    if (detail_text) {
      if (auto parsed = contracts::json::parse_value(*detail_text)) e.detail = std::move(*parsed);
    }
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace core::audit
