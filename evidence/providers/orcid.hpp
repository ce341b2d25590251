// ORCID public API documents (person, employments, works) of one ORCID iD, read into the display
// name, the employments as affiliations and the works with their identifiers: the three readers
// are pure, and `fetch_profile` asks for the three documents and reads them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "contracts/brand_records.hpp"
#include "contracts/error.hpp"
#include "core/context/context.hpp"

namespace evidence::providers::orcid {

using contracts::Result;

inline constexpr std::string_view kUnreadable = "ORCID ha devuelto una respuesta que no se puede interpretar.";

// One work of a profile: at least one of the three is filled in every work `parse_works` returns.
struct OrcidWork {
  std::string title;                // trimmed, possibly empty
  std::optional<std::string> doi;   // normalised
  std::optional<std::string> pmid;  // normalised
  friend bool operator==(const OrcidWork&, const OrcidWork&) = default;
};

// The body as JSON, or PROVIDER_ERROR (not retryable) with the reader's fault and its position.
Result<nlohmann::json> parse(std::string_view body);
// The credit name, else the given and family names joined; none when all are blank.
Result<std::optional<std::string>> parse_person_name(std::string_view body);
// Employment summaries in document order; those without an organisation name are skipped.
Result<std::vector<contracts::Affiliation>> parse_employments(std::string_view body);
// One work per group holding a title, a DOI or a PMID, in document order.
Result<std::vector<OrcidWork>> parse_works(std::string_view body);

// One public ORCID record as read.
struct OrcidProfile {
  std::optional<std::string> full_name;
  std::vector<contracts::Affiliation> employments;
  std::vector<OrcidWork> works;
};

// Asks for the person, employments and works documents of a normalised iD, one after another.
// A 404 for the person ends with NOT_FOUND (nothing more is asked); a 404 for the employments or
// the works gives an empty list. Request and reader errors are passed on.
Result<OrcidProfile> fetch_profile(const core::context::AppContext& ctx, std::string_view orcid_id);

}  // namespace evidence::providers::orcid
