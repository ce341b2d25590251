// A stored source as a provider would answer it, and a provider table for lookups: Crossref
// answers from its own table, PubMed and OpenAlex know nothing, and offline every call fails.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "contracts/error.hpp"
#include "contracts/evidence_records.hpp"
#include "evidence/sources/lookup.hpp"

namespace sources_fixture {

namespace ev = contracts::evidence;
namespace src = evidence::sources;
using ev::SourceProvider;
using ev::SourceRecord;
using ev::SourceValidationStatus;

// Builds a validated Crossref record with fixed metadata; only the id and identifiers vary. Tests
// that compare titles must set their own, since the default is "Effect of exercise" for every
// record.
inline SourceRecord record(std::string id, std::optional<std::string> doi,
                           std::optional<std::string> pmid = std::nullopt) {
  SourceRecord r;
  r.id = std::move(id);
  r.provider = SourceProvider::Crossref;
  r.title = "Effect of exercise";
  r.authors = {{"García", "Ana", std::nullopt}};
  r.journal = "BMJ";
  r.year = 2021;
  r.doi = std::move(doi);
  r.pmid = std::move(pmid);
  r.validation_status = SourceValidationStatus::Validated;
  r.validation_level = ev::ValidationLevel::ExistenceMetadata;
  r.retrieved_at = r.last_checked_at = "2026-01-01T00:00:00.000Z";
  return r;
}

// State that tests change between calls. The lambdas from calls() read it through the object's
// address, so a change to offline or crossref applies to the next request even if the calls were
// made earlier.
struct Providers {
  std::map<std::string, SourceRecord> crossref;
  bool offline = false;
  std::vector<std::string> asked;
  std::function<void()> on_request;

  // The returned functions hold a pointer to this object, which must outlive them and stay where
  // it is. Only the small refuse lambda is copied into each of them.
  src::ProviderCalls calls() {
    src::ProviderCalls c;
    auto refuse = [this]() { return contracts::AppError::make(contracts::ErrorCode::Network, "sin conexión"); };
    c.crossref_fetch_doi = [this, refuse](const src::AppContext&,
                                          std::string_view doi) -> contracts::Result<std::optional<SourceRecord>> {
      asked.push_back("crossref:" + std::string(doi));
      // The hook runs after the request is noted but before offline and the table are read, so a
      // hook can change the answer to the very request that triggered it. Only the Crossref call
      // runs it.
      if (on_request) on_request();
      if (offline) return contracts::fail(refuse());
      // The key must match byte for byte; no normalisation happens here.
      auto it = crossref.find(std::string(doi));
      if (it == crossref.end()) return std::optional<SourceRecord>();
      return std::optional<SourceRecord>(it->second);
    };
    // This call leaves no entry in asked, unlike the other four. Having no PMID for a DOI is a
    // successful empty answer, not an error.
    c.pubmed_pmid_for_doi = [this, refuse](const src::AppContext&,
                                           std::string_view) -> contracts::Result<std::optional<std::string>> {
      if (offline) return contracts::fail(refuse());
      return std::optional<std::string>();
    };
    c.pubmed_search_ids = [this, refuse](const src::AppContext&, std::string_view term, std::uint32_t,
                                         std::string_view) -> contracts::Result<std::vector<std::string>> {
      asked.push_back("pubmed-search:" + std::string(term));
      if (offline) return contracts::fail(refuse());
      return std::vector<std::string>{};
    };
    c.pubmed_fetch_pmids = [this, refuse](const src::AppContext&, const std::vector<std::string>& pmids)
        -> contracts::Result<std::vector<SourceRecord>> {
      // Only the first PMID is noted; an empty list is noted as a bare prefix, which avoids
      // calling front() on an empty vector.
      asked.push_back("pubmed-fetch:" + (pmids.empty() ? std::string() : pmids.front()));
      if (offline) return contracts::fail(refuse());
      return std::vector<SourceRecord>{};
    };
    c.openalex_fetch_work = [this, refuse](const src::AppContext&,
                                           std::string_view id) -> contracts::Result<std::optional<SourceRecord>> {
      asked.push_back("openalex:" + std::string(id));
      if (offline) return contracts::fail(refuse());
      return std::optional<SourceRecord>();
    };
    return c;
  }
};

}  // namespace sources_fixture
