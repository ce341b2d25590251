// Argument and result records of the profile, line and declaration commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contracts/brand_records.hpp"
#include "contracts/editorial_records.hpp"
#include "contracts/evidence_records.hpp"
#include "contracts/json/dialect.hpp"

namespace editorial::profile {

// Carries the whole profile rather than a patch of single fields, so a caller fills in the
// complete record it wants stored. Like the other records here, its JSON form is the list in the
// macro below the struct; a new field has to be added there as well as in the struct.
struct ProfileSaveArgs {
  contracts::BrandProfile profile;
  friend bool operator==(const ProfileSaveArgs&, const ProfileSaveArgs&) = default;
};
LUMI_JSON_RECORD(ProfileSaveArgs, profile)

struct ApplyOrcidArgs {
  contracts::evidence::OrcidImport import;
  // Both flags start false and are independent of each other: an import sent without setting
  // either asks for neither the name nor the affiliations.
  bool apply_name = false;
  bool apply_affiliations = false;
  friend bool operator==(const ApplyOrcidArgs&, const ApplyOrcidArgs&) = default;
};
LUMI_JSON_RECORD(ApplyOrcidArgs, import, apply_name, apply_affiliations)

struct ApplyOrcidResult {
  contracts::BrandProfile profile;
  std::uint32_t affiliations_added = 0;
  std::uint32_t works_available = 0;
  friend bool operator==(const ApplyOrcidResult&, const ApplyOrcidResult&) = default;
};
LUMI_JSON_RECORD(ApplyOrcidResult, profile, affiliations_added, works_available)

// What the line form sends; a missing id creates a line.
struct EditorialLineInput {
  std::optional<std::string> id;
  std::string name;
  // The same fallback audience that reuse_transcript gives a script when its caller names none.
  contracts::Audience audience = contracts::Audience::GeneralPublic;
  std::vector<std::string> keywords;
  std::vector<std::string> pubmed_queries;
  // Held in 16 bits, so the largest cadence is 65535 days; 0 is also what a record built without a
  // cadence holds.
  std::uint16_t cadence_days = 0;
  std::vector<std::string> exclusions;
  std::vector<contracts::EvidenceType> evidence_types;
  std::string language_notes;
  bool archived = false;
  friend bool operator==(const EditorialLineInput&, const EditorialLineInput&) = default;
};
LUMI_JSON_RECORD(EditorialLineInput, id, name, audience, (keywords, defaulted), (pubmed_queries, defaulted),
                 (cadence_days, defaulted), (exclusions, defaulted), (evidence_types, defaulted),
                 (language_notes, defaulted), (archived, defaulted))

struct LineDeleteOutcome {
  bool deleted = false;
  bool archived = false;
  std::uint32_t in_use_by = 0;
  friend bool operator==(const LineDeleteOutcome&, const LineDeleteOutcome&) = default;
};
LUMI_JSON_RECORD(LineDeleteOutcome, deleted, archived, in_use_by)

struct ConflictDisclosureInput {
  std::optional<std::string> id;
  std::string entity;
  std::string relationship;
  std::vector<std::string> products;
  std::vector<std::string> topics;
  // Either end of the period can be absent on its own, which is distinct from an empty string.
  std::optional<std::string> period_start;
  std::optional<std::string> period_end;
  std::string statement;
  bool sponsored_content = false;
  friend bool operator==(const ConflictDisclosureInput&, const ConflictDisclosureInput&) = default;
};
LUMI_JSON_RECORD(ConflictDisclosureInput, id, entity, relationship, (products, defaulted), (topics, defaulted),
                 period_start, period_end, (statement, defaulted), (sponsored_content, defaulted))

struct ConflictMatch {
  contracts::ConflictDisclosure conflict;
  // The defaulted comparison looks at these in order, so two matches with the same terms in a
  // different order are not equal.
  std::vector<std::string> matched_terms;
  // Kept apart from matched_terms, so a conflict can match by its terms and still lie outside its
  // period; readers have to check both.
  bool in_period = false;
  friend bool operator==(const ConflictMatch&, const ConflictMatch&) = default;
};
LUMI_JSON_RECORD(ConflictMatch, conflict, matched_terms, in_period)

struct ConflictMatches {
  std::vector<ConflictMatch> matches;
  std::vector<std::string> statements;
  bool sponsored = false;
  std::optional<std::string> sponsorship_notice;
  friend bool operator==(const ConflictMatches&, const ConflictMatches&) = default;
};
LUMI_JSON_RECORD(ConflictMatches, matches, statements, sponsored, sponsorship_notice)

struct ConflictsMatchArgs {
  // The type allows a request with none of the three fields set, so the code that consumes it has
  // to decide what that means.
  std::optional<std::string> text;
  std::optional<std::string> script_id;
  std::optional<std::string> date;
  friend bool operator==(const ConflictsMatchArgs&, const ConflictsMatchArgs&) = default;
};
LUMI_JSON_RECORD(ConflictsMatchArgs, text, script_id, date)

}  // namespace editorial::profile
