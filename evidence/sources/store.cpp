/*
 * Saves provider answers into the source library and decides when a source's version rises.
 * `upsert` finds the held record by identifier and `upsert_onto` by id; both then pass it to
 * `store_over` while still holding the write lock. There the answer replaces the held record or is
 * merged into it, `significant` compares before and after, and the result is written and followed
 * by an audit line.
 */
#include "evidence/sources/store.hpp"

#include <algorithm>
#include <utility>

#include "contracts/ids.hpp"
#include "contracts/json/dialect.hpp"
#include "core/audit/audit.hpp"
#include "core/store/stored_evidence.hpp"
#include "evidence/sources/lookup.hpp"

namespace evidence::sources {

namespace {

using contracts::evidence::SourceProvider;
using contracts::evidence::TextAvailability;
namespace json = contracts::json;

// An absent value becomes an explicit null, so every field keeps its position in the array that
// `significant` builds.
template <class T>
nlohmann::json or_null(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// The held record's identity and history carried over to a fresh answer.
void carry_over(SourceRecord& r, const SourceRecord& s) {
  r.id = s.id;
  r.retrieved_at = s.retrieved_at;
  // Full text, once held, is never downgraded by an answer that knows only of less.
  if (s.text_availability == TextAvailability::FullText) r.text_availability = TextAvailability::FullText;
  for (const auto p : s.confirmed_by) {
    // The answering provider is not listed as its own confirmation. With PubMed and Crossref held
    // as confirmations and a fresh Crossref answer that has none, only PubMed is carried over.
    if (p == r.provider) continue;
    if (std::find(r.confirmed_by.begin(), r.confirmed_by.end(), p) != r.confirmed_by.end()) continue;
    r.confirmed_by.push_back(p);
  }
}

nlohmann::json audit_detail(const SourceRecord& r) {
  return nlohmann::json{{"provider", json::to_value(r.provider)},
                        {"confirmed_by", json::to_value(r.confirmed_by)},
                        {"status", json::to_value(r.validation_status)},
                        {"version", r.version},
                        {"notices", json::to_value(r.notices)}};
}

}  // namespace

std::mutex& source_write_lock() {
  // A local static is created once, even when several threads make the first call, so all writers
  // share one mutex.
  static std::mutex lock;
  return lock;
}

Result<std::optional<SourceRecord>> find_existing(const AppContext& ctx, const std::optional<std::string>& doi,
                                                  const std::optional<std::string>& pmid) {
  if (doi) {
    auto rows = ctx.store->list_by<SourceRecord>("doi", *doi);
    if (!rows) return contracts::fail(std::move(rows).error());
    if (!rows->empty()) return std::optional<SourceRecord>(std::move(rows->front()));
  }
  if (pmid) {
    auto rows = ctx.store->list_by<SourceRecord>("pmid", *pmid);
    if (!rows) return contracts::fail(std::move(rows).error());
    if (!rows->empty()) return std::optional<SourceRecord>(std::move(rows->front()));
  }
  // Finding nothing is a success holding an empty optional; an error means that the query itself
  // failed.
  return std::optional<SourceRecord>();
}

namespace {

// Saves `record` over `held` (when there is one) as upsert describes; the caller holds the lock.
Result<SourceRecord> store_over(const AppContext& ctx, SourceRecord record, const std::optional<SourceRecord>& held,
                                bool partial, const evidence::db::RetryOptions& retry) {
  if (held) {
    const SourceRecord& s = *held;
    if (partial) {
      // Some provider could not be asked: what is held stays, and the answer only adds to it.
      SourceRecord merged = s;
      merge(merged, record);
      // The merge started from the held copy, so the status and level of this check are taken from
      // the answer explicitly.
      merged.validation_status = record.validation_status;
      merged.validation_level = record.validation_level;
      record = std::move(merged);
    } else {
      carry_over(record, s);
    }
    // Compared once the record has its final content: version 3 stays 3 when only confirmations
    // differ, and becomes 4 when, say, the title does.
    record.version = significant(s) == significant(record) ? s.version : s.version + 1;
  }
  record.last_checked_at = contracts::ids::now_ts();

  if (auto st = evidence::db::put(ctx, record, retry); !st) return contracts::fail(std::move(st).error());
  // Written after the save, so a source that could not be stored leaves no audit line.
  auto line = core::audit::record(*ctx.db, core::audit::AuditKind::SourceValidated, std::nullopt,
                                  "source:" + record.id, audit_detail(record));
  if (!line) return contracts::fail(std::move(line).error());
  return record;
}

}  // namespace

Result<SourceRecord> upsert(const AppContext& ctx, SourceRecord record, bool partial,
                            const evidence::db::RetryOptions& retry) {
  // Held from the match to the save: a second thread bringing the same new DOI waits, and then
  // finds the first one's row.
  std::lock_guard guard(source_write_lock());
  auto held = find_existing(ctx, record.doi, record.pmid);
  if (!held) return contracts::fail(std::move(held).error());
  return store_over(ctx, std::move(record), *held, partial, retry);
}

Result<SourceRecord> upsert_onto(const AppContext& ctx, const std::string& id, SourceRecord record, bool partial,
                                 const evidence::db::RetryOptions& retry) {
  std::lock_guard guard(source_write_lock());
  // Read under the lock, so the new version is counted from the row as it is now and not from the
  // caller's earlier copy.
  auto held = ctx.store->find<SourceRecord>(id);
  if (!held) return contracts::fail(std::move(held).error());
  if (!*held) return contracts::fail(contracts::AppError::not_found("source"));
  return store_over(ctx, std::move(record), *held, partial, retry);
}

nlohmann::json significant(const SourceRecord& r) {
  nlohmann::json authors = nlohmann::json::array();
  // The order of the authors is part of the comparison, so the same names in another order raise
  // the version.
  for (const auto& a : r.authors) {
    authors.push_back({{"family", a.family}, {"given", or_null(a.given)}, {"orcid", or_null(a.orcid)}});
  }
  nlohmann::json types = nlohmann::json::array();
  for (const auto& t : r.publication_types) types.push_back(t);
  // Fields outside this array, such as the confirmations, the OpenAlex id or the time of the last
  // check, are saved without raising the version. Adding one here makes its changes raise it.
  return nlohmann::json::array({r.title, std::move(authors), or_null(r.journal), or_null(r.year), or_null(r.doi),
                                or_null(r.pmid), or_null(r.abstract_text), json::to_value(r.notices),
                                json::to_value(r.validation_status), std::move(types),
                                json::to_value(r.text_availability)});
}

}  // namespace evidence::sources
