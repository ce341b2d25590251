// Adding a publication to the library from one typed identifier, and removing a source that no
// claim cites.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "contracts/error.hpp"
#include "contracts/evidence_records.hpp"
#include "contracts/json/dialect.hpp"
#include "core/context/context.hpp"
#include "evidence/sources/lookup.hpp"

namespace evidence::sources {

struct IdentifierArg {
  std::string identifier;
};
LUMI_JSON_RECORD(IdentifierArg, identifier)

// Recognises a DOI (or resolver address), PMID, PMCID or OpenAlex work id, asks the providers and
// stores their answer. When the providers cannot be asked, a source already held under that DOI
// or PMID is answered as it is stored; otherwise the provider's error.
Result<SourceRecord> resolve(const AppContext& ctx, const std::string& identifier,
                             const ProviderCalls& calls = ProviderCalls::real());

// Removes the source, its side row and its search entry in one transaction, refused (CONFLICT,
// with their number) while any claim links it. True when a source row was deleted.
Result<bool> delete_source(const AppContext& ctx, const std::string& id);

}  // namespace evidence::sources
