// The searches of a saved strategy run by the novelty watch: the PubMed search (cached, revalidated
// by ETag) and fetch (uncached, in batches of 100), the OpenAlex works list, and `ingest`, which
// keeps a fetched work in the source library under the library's identity of that work. The
// searches store nothing and never put a key into `sent`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/error.hpp"
#include "contracts/evidence_records.hpp"
#include "core/context/context.hpp"
#include "evidence/providers/strategies.hpp"

namespace evidence::providers::strategies {

using core::context::AppContext;

inline constexpr std::uint32_t kMaxPubmedRetmax = 100;
inline constexpr std::size_t kEfetchBatch = 100;

// What one provider search found: the works in the provider's order, the total it declared, the
// query as sent (trimmed, never with a key), PubMed's translation and warnings.
struct ProviderRun {
  std::vector<SourceRecord> records;
  std::uint32_t total = 0;
  std::string sent;
  std::optional<std::string> translation;
  std::vector<std::string> warnings;
};

// The PubMed search of a query (checked again first: INVALID_INPUT with the reason), at most
// min(size, 100) PMIDs.
Result<PubmedSearch> pubmed_search(const AppContext& ctx, std::string_view query, std::uint32_t size);
// The records of those PMIDs, batch after batch; a 404 batch gives none, a record whose PMID was
// not asked for is dropped. No request without PMIDs.
Result<std::vector<SourceRecord>> pubmed_records(const AppContext& ctx, const std::vector<std::string>& pmids);
// Search then fetch, the records in the search's PMID order.
Result<ProviderRun> pubmed_run(const AppContext& ctx, std::string_view query, std::uint32_t size);
// One OpenAlex works page. A query that still holds a date placeholder is INTERNAL before any
// request; a 404 is PROVIDER_ERROR "OpenAlex no ha aceptado la consulta." ("HTTP 404").
Result<ProviderRun> openalex_run(const AppContext& ctx, std::string_view query, std::uint32_t per_page);

// Keeps a fetched work in the source library and answers it as stored. A work already held (same
// DOI or PMID, or, for a work with neither, the same non-empty canonical address) is completed
// with what it lacked, its check date renewed and its version raised only when more than that
// date changed; anything else is stored as a new source.
Result<SourceRecord> ingest(const AppContext& ctx, SourceRecord record);

}  // namespace evidence::providers::strategies
