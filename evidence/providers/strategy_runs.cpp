/*
 * Searches PubMed and OpenAlex for a strategy and files single works in the source library. A
 * PubMed run takes two services in turn, esearch for the PMIDs and efetch for their records, while
 * an OpenAlex run is one page request; both are folded into the same ProviderRun. The sent query
 * is copied from the caller's text and not from the URL, because the URL carries the key. Storing
 * is a separate step that the caller starts through ingest, one record at a time, and it either
 * merges into a held record or hands over to upsert.
 */
#include "evidence/providers/strategy_runs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "contracts/ids.hpp"
#include "contracts/json/dialect.hpp"
#include "core/proc/text.hpp"
#include "core/store/db.hpp"
#include "core/store/stored_evidence.hpp"
#include "evidence/db.hpp"
#include "evidence/providers/endpoints.hpp"
#include "evidence/providers/http.hpp"
#include "evidence/providers/pubmed.hpp"
#include "evidence/sources/lookup.hpp"
#include "evidence/sources/store.hpp"

namespace evidence::providers::strategies {

namespace {

using contracts::AppError;
using contracts::ErrorCode;
using contracts::fail;

std::string trimmed(std::string_view text) { return std::string(core::proc::trim_ws(text)); }

// An empty identifier counts as absent. Without this a record with an empty DOI and no PMID would
// be looked up by that empty text in ingest, and its address would not be tried.
std::optional<std::string> given(const std::optional<std::string>& v) {
  if (v && !v->empty()) return v;
  return std::nullopt;
}

// The stored source of the same canonical address, for a work without DOI and PMID.
Result<std::optional<SourceRecord>> by_address(const AppContext& ctx, const std::string& url) {
  auto lease = ctx.db->acquire();
  if (!lease) return fail(std::move(lease.error()));
  // Several sources can share an address, so the latest updated one is taken, with the id as
  // tie-break to keep the choice stable. The address is compared exactly as text.
  auto st = core::store::Statement::prepare(
      **lease,
      "SELECT data FROM sources WHERE json_extract(data, '$.canonical_url') = ? ORDER BY updated_at DESC, id DESC "
      "LIMIT 1");
  if (!st) return fail(std::move(st.error()));
  if (auto b = st->bind(1, url); !b) return fail(std::move(b.error()));
  auto row = st->step();
  if (!row) return fail(std::move(row.error()));
  // No row is a success holding an empty optional, which ingest reads as not held; errors are
  // reserved for a database or JSON failure.
  if (!*row) return std::optional<SourceRecord>();
  auto rec = contracts::json::from_text<SourceRecord>(st->column_text(0).value_or(""));
  if (!rec) return fail(AppError::from_json(rec.error().text()));
  return std::optional<SourceRecord>(std::move(*rec));
}

// The merge path: the held record completed, checked now, its version raised only when more than
// the check date changed; the caller holds the source library's write lock.
Result<SourceRecord> merge_into(const AppContext& ctx, SourceRecord held, const SourceRecord& fetched) {
  // The snapshot has to precede merge, which completes the record in place.
  nlohmann::json before = contracts::json::to_value(held);
  evidence::sources::merge(held, fetched);
  held.last_checked_at = contracts::ids::now_ts();
  nlohmann::json after = contracts::json::to_value(held);
  // The old check date is put back into the copy before comparing, so a renewed date does not
  // count as a change. A record at version 3 that gains nothing stays at 3, and one that gains a
  // field goes to 4; both are written, since the date is new either way.
  after["last_checked_at"] = before.contains("last_checked_at") ? before["last_checked_at"] : nlohmann::json(nullptr);
  if (after != before) held.version += 1;
  if (auto st = evidence::db::put(ctx, held); !st) return fail(std::move(st.error()));
  return held;
}

}  // namespace

Result<PubmedSearch> pubmed_search(const AppContext& ctx, std::string_view query, std::uint32_t size) {
  if (auto reason = check_pubmed_syntax(query)) return fail(AppError::invalid(*reason));
  const auto base = endpoints(ctx);
  // A size of 250 is sent as retmax=100. The term is trimmed before encoding, as blanks at its
  // ends would otherwise be encoded into the URL.
  const std::string url =
      fmt::format("{}/esearch.fcgi?db=pubmed&retmode=json&tool=lumivale&retmax={}&term={}{}", base.pubmed,
                  std::min(size, kMaxPubmedRetmax), form_encode(trimmed(query)), pubmed_key_param(ctx));
  auto answer = fetch(ctx, {std::string(kOriginPubmed), url, std::string(kAcceptJson)});
  if (!answer) return fail(std::move(answer.error()));
  return parse_pubmed_search(answer->body);
}

Result<std::vector<SourceRecord>> pubmed_records(const AppContext& ctx, const std::vector<std::string>& pmids) {
  std::vector<SourceRecord> out;
  if (pmids.empty()) return out;
  const auto base = endpoints(ctx);
  // With 250 PMIDs the batches are 0 to 99, 100 to 199 and 200 to 249; the minimum keeps the last
  // one inside the list.
  for (std::size_t at = 0; at < pmids.size(); at += kEfetchBatch) {
    const auto end = std::min(pmids.size(), at + kEfetchBatch);
    const std::vector<std::string> batch(pmids.begin() + static_cast<std::ptrdiff_t>(at),
                                         pmids.begin() + static_cast<std::ptrdiff_t>(end));
    const std::string url = fmt::format("{}/efetch.fcgi?db=pubmed&retmode=xml&tool=lumivale&id={}{}", base.pubmed,
                                        fmt::join(batch, ","), pubmed_key_param(ctx));
    auto answer = fetch_uncached(ctx, {std::string(kOriginPubmed), url, std::string(kAcceptXml)});
    // A failure here ends the whole call, and the records of earlier batches are lost with it; a
    // 404 skips just its own batch.
    if (!answer) return fail(std::move(answer.error()));
    if (answer->status == 404) continue;
    auto parsed = pubmed::parse_efetch(answer->body);
    if (!parsed) return fail(std::move(parsed.error()));
    for (auto& r : *parsed) {
      // The comparison is with the current batch, not the full list, and a record without a PMID
      // is dropped too.
      if (r.pmid && std::find(batch.begin(), batch.end(), *r.pmid) != batch.end()) out.push_back(std::move(r));
    }
  }
  return out;
}

Result<ProviderRun> pubmed_run(const AppContext& ctx, std::string_view query, std::uint32_t size) {
  auto search = pubmed_search(ctx, query, size);
  if (!search) return fail(std::move(search.error()));
  auto records = pubmed_records(ctx, search->ids);
  if (!records) return fail(std::move(records.error()));
  // Needs search->ids intact and must come before the records are moved into the run.
  sort_by_search_order(*records, search->ids);
  ProviderRun run;
  run.records = std::move(*records);
  // The declared total can exceed the records: a count of 1240 with a size of 50 gives at most 50
  // works.
  run.total = search->count;
  run.sent = trimmed(query);
  run.translation = std::move(search->query_translation);
  run.warnings = std::move(search->warnings);
  return run;
}

Result<ProviderRun> openalex_run(const AppContext& ctx, std::string_view query, std::uint32_t per_page) {
  // The query must already have passed through openalex_resolve. A leftover placeholder is a
  // mistake of the calling code, hence an internal error and not invalid input.
  if (query.find(kDesde) != std::string_view::npos || query.find(kHasta) != std::string_view::npos) {
    return fail(AppError::internal("consulta de OpenAlex con marcadores de fecha sin resolver"));
  }
  auto url = openalex_url(endpoints(ctx).openalex, query, per_page);
  if (!url) return fail(AppError::invalid(url.error()));
  *url += key_param(ctx, kOpenAlexKeyEntry, "&api_key=");
  auto answer = fetch_uncached(ctx, {std::string(kOriginOpenAlex), *url, std::string(kAcceptJson)});
  if (!answer) return fail(std::move(answer.error()));
  // A 404 comes back from the fetch as an answer, not as an error, so it is caught before its body
  // reaches the parser.
  if (answer->status == 404) {
    return fail(AppError::make(ErrorCode::ProviderError, "OpenAlex no ha aceptado la consulta.").with_detail("HTTP 404"));
  }
  auto page = parse_openalex_list(answer->body);
  if (!page) return fail(std::move(page.error()));
  ProviderRun run;
  run.records = std::move(page->records);
  run.total = page->total;
  run.sent = trimmed(query);
  return run;
}

// DOI and PMID take precedence over the address: a work that has either is not matched by address,
// even when the identifier look-up finds nothing.
Result<SourceRecord> ingest(const AppContext& ctx, SourceRecord record) {
  const auto doi = given(record.doi);
  const auto pmid = given(record.pmid);
  {
    // Look-up and merge share one lock, so another holder of it cannot change the record between
    // reading and writing. The block closes before upsert, which needs the same lock.
    std::lock_guard guard(evidence::sources::source_write_lock());
    // Starts as a successful empty answer, so a work with no identifier and no address goes
    // straight on to upsert.
    Result<std::optional<SourceRecord>> held = std::optional<SourceRecord>();
    if (doi || pmid) {
      held = evidence::sources::find_existing(ctx, doi, pmid);
    } else if (!record.canonical_url.empty()) {
      held = by_address(ctx, record.canonical_url);
    }
    if (!held) return fail(std::move(held.error()));
    if (*held) return merge_into(ctx, std::move(**held), record);
  }
  // `upsert` takes the write lock itself and looks once more under it.
  return evidence::sources::upsert(ctx, std::move(record));
}

}  // namespace evidence::providers::strategies
