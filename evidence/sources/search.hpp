// Looking for articles by free text across the bibliographic providers before one is added to the
// library: the answers of the providers folded into candidates, each with the identifier it is
// imported by and the stored source that already holds it. Writes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contracts/error.hpp"
#include "contracts/evidence_records.hpp"
#include "contracts/json/dialect.hpp"
#include "core/context/context.hpp"

namespace evidence::sources {

using contracts::Result;
using contracts::evidence::SourceRecord;
using core::context::AppContext;

struct SourceSearchArgs {
  std::string query;
  std::optional<std::vector<std::string>> providers;  // absent: PubMed, Crossref, OpenAlex
  std::optional<std::uint32_t> max_results;           // absent: 10
};
LUMI_JSON_RECORD(SourceSearchArgs, query, providers, max_results)

struct SourceCandidate {
  SourceRecord record;  // not stored; its id is the first provider's
  std::optional<std::string> import_identifier;
  std::optional<std::string> saved_source_id;
};
LUMI_JSON_RECORD(SourceCandidate, record, import_identifier, saved_source_id)

struct ProviderIssue {
  std::string provider;  // as it was asked for
  std::string message;
};
LUMI_JSON_RECORD(ProviderIssue, provider, message)

struct SourceSearchResult {
  std::vector<SourceCandidate> candidates;
  std::vector<ProviderIssue> provider_issues;
};
LUMI_JSON_RECORD(SourceSearchResult, candidates, provider_issues)

// Asks each named provider in turn (strictly one after another) for at most `max_results`
// records (clamped to 1..50), folding records of the same work by DOI, then PMID, then a title
// similarity of at least 0.9 with the same year. A provider that is not registered or fails
// becomes an issue and the search goes on. INVALID_INPUT for a query of fewer than 3 characters
// after trimming; a failed library lookup fails the whole search.
Result<SourceSearchResult> search(const AppContext& ctx, const SourceSearchArgs& args);

}  // namespace evidence::sources
