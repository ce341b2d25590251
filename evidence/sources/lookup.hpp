// Looking a publication up by one identifier at Crossref, PubMed and OpenAlex, one request after
// another, and folding the answers into one source record.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "contracts/error.hpp"
#include "contracts/evidence_records.hpp"
#include "core/context/context.hpp"
#include "evidence/text.hpp"

namespace evidence::sources {

using contracts::AppError;
using contracts::Result;
using contracts::evidence::SourceRecord;
using core::context::AppContext;

// A DOI (normalised), a PMID (digits), a PMCID ("PMC" and digits) or an OpenAlex work id ("W" and
// digits), as `evidence::text::detect_identifier` makes them.
using SourceIdentifier = evidence::text::Identifier;

// A record that some provider knows. `partial` is true when a provider that was asked failed,
// so the record may lack what that provider would have added: the store then only adds it to
// what it already holds and never takes anything away.
struct Found {
  SourceRecord record;
  bool partial = false;
};
struct NotFound {};
struct Failed {
  AppError error;
};

// The answer of a lookup, and of one provider inside a DOI lookup.
using Lookup = std::variant<Found, NotFound, Failed>;
using Outcome = std::variant<Found, NotFound, Failed>;

// The provider requests a lookup makes. The defaults are the real clients; tests put a table of
// their own in their place.
struct ProviderCalls {
  std::function<Result<std::optional<SourceRecord>>(const AppContext&, std::string_view doi)> crossref_fetch_doi;
  std::function<Result<std::optional<std::string>>(const AppContext&, std::string_view doi)> pubmed_pmid_for_doi;
  std::function<Result<std::vector<std::string>>(const AppContext&, std::string_view term, std::uint32_t retmax,
                                                 std::string_view sort)>
      pubmed_search_ids;
  std::function<Result<std::vector<SourceRecord>>(const AppContext&, const std::vector<std::string>& pmids)>
      pubmed_fetch_pmids;
  std::function<Result<std::optional<SourceRecord>>(const AppContext&, std::string_view id)> openalex_fetch_work;

  static const ProviderCalls& real();
};

// Never an error of its own: every provider failure that decides the answer comes back as Failed.
Lookup lookup(const AppContext& ctx, const SourceIdentifier& id, const ProviderCalls& calls = ProviderCalls::real());
// Crossref, then PubMed, then OpenAlex; the first record found is the base, the others are merged in.
Lookup lookup_doi(const AppContext& ctx, std::string_view doi, const ProviderCalls& calls = ProviderCalls::real());
// PubMed's record, re-based on the DOI lookup when Crossref or PubMed know its DOI under another
// record, else completed by OpenAlex.
Lookup lookup_pmid(const AppContext& ctx, std::string_view pmid, const ProviderCalls& calls = ProviderCalls::real());
// PubMed's record of a DOI: the first PMID its search gives, kept only when its DOI is that DOI.
Outcome pubmed_by_doi(const AppContext& ctx, std::string_view doi, const ProviderCalls& calls = ProviderCalls::real());

// Completes `into` with what `from` knows about the same publication. Never changes the identity,
// provider, address, timestamps, version or validation of `into`.
void merge(SourceRecord& into, const SourceRecord& from);

// "DOI 10.1/x", "PMID 123", "PMC123", "OpenAlex W123".
std::string describe(const SourceIdentifier& id);
// NOT_FOUND for an identifier no provider knows, pointing to the manual reference.
AppError not_found(const SourceIdentifier& id);

}  // namespace evidence::sources
