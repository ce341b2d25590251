// A reference the user types by hand. A declared identifier is never taken on trust: it is
// resolved, and only when the provider's title agrees is the provider's record stored; otherwise
// the typed reference is stored as an unverified manual source with a note saying why.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/error.hpp"
#include "contracts/evidence_records.hpp"
#include "contracts/json/dialect.hpp"
#include "core/context/context.hpp"
#include "evidence/sources/lookup.hpp"

namespace evidence::sources {

struct ManualSourceArgs {
  std::string title;
  std::vector<std::string> authors;  // "Family, Given" or one name; may be left out, never null
  std::optional<std::string> journal;
  std::optional<std::int32_t> year;
  std::optional<std::string> url;
  std::optional<std::string> identifier;  // DOI, PMID, PMCID or OpenAlex work id
  std::optional<contracts::EvidenceType> evidence_type;
};
LUMI_JSON_RECORD(ManualSourceArgs, title, (authors, defaulted), journal, year, url, identifier, evidence_type)

struct DeclaredSourceResult {
  SourceRecord source;                                 // as stored
  contracts::evidence::SourceValidationStatus outcome;  // VALIDATED, MISMATCH, NOT_FOUND, UNREACHABLE, PENDING
  std::string message;
};
LUMI_JSON_RECORD(DeclaredSourceResult, source, outcome, message)

// The typed reference as a fresh MANUAL record with that status and validation level NONE. The
// declared identifier is never written into it.
SourceRecord manual_record(const ManualSourceArgs& args, contracts::evidence::SourceValidationStatus status);

// Whether a typed address is an absolute http or https address (tab, LF and CR inside it are
// ignored, as browsers do).
bool is_web_address(std::string_view text);

// Checks the title, the address and the identifier (INVALID_INPUT, nothing stored), then stores
// the provider's record (titles agree), or the manual record with its side-row note.
Result<DeclaredSourceResult> add_declared(const AppContext& ctx, const ManualSourceArgs& args,
                                          const ProviderCalls& calls = ProviderCalls::real());

}  // namespace evidence::sources
