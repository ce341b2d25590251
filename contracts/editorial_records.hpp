// The professional's editorial lines and conflict-of-interest disclosures. Both are kept whole as
// the `data` text of one row of their tables (see core/store/stored_library.hpp).
//
// The records check only JSON types and number widths: unique names, cleaned lists, the cadence
// cap, the form of dates and the order of a period's bounds belong to the editorial area that
// saves them. Copies are deep.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/audience.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/piece_records.hpp"

namespace contracts {

// A recurring theme of the professional's outreach. Every field is required on reading; nothing
// is ever written as null.
struct EditorialLine {
  std::string id;
  std::string identity_id;
  std::string name;
  Audience audience = Audience::GeneralPublic;
  std::vector<std::string> keywords;
  std::vector<std::string> pubmed_queries;  // the ideas feed runs each one that is not blank
  std::uint16_t cadence_days = 0;
  std::vector<std::string> exclusions;
  std::vector<EvidenceType> evidence_types;
  std::string language_notes;
  bool archived = false;  // kept because projects still refer to it; left out of the ideas feed
  std::string created_at;
  std::string updated_at;

  friend bool operator==(const EditorialLine&, const EditorialLine&) = default;
};
LUMI_JSON_RECORD(EditorialLine, id, identity_id, name, audience, keywords, pubmed_queries, cadence_days, exclusions,
                 evidence_types, language_notes, archived, created_at, updated_at)
LUMI_JSON_EXTERN(EditorialLine)

inline constexpr std::string_view kEditorialLineTable = "editorial_lines";
inline constexpr std::string_view kEditorialLineEntity = "line";

// One declared relationship with an entity (company, foundation, institution). The period
// bounds are calendar dates ("2024-01-31") compared as text; none leaves that end open.
struct ConflictDisclosure {
  std::string id;
  std::string identity_id;
  std::string entity;
  std::string relationship;
  std::vector<std::string> products;
  std::vector<std::string> topics;
  std::optional<std::string> period_start;
  std::optional<std::string> period_end;
  std::string statement;  // what pieces touching the relationship must show
  bool sponsored_content = false;
  std::string created_at;
  std::string updated_at;

  friend bool operator==(const ConflictDisclosure&, const ConflictDisclosure&) = default;
};
LUMI_JSON_RECORD(ConflictDisclosure, id, identity_id, entity, relationship, products, topics, period_start, period_end,
                 statement, sponsored_content, created_at, updated_at)
LUMI_JSON_EXTERN(ConflictDisclosure)

inline constexpr std::string_view kConflictTable = "conflicts";
inline constexpr std::string_view kConflictEntity = "conflict";

namespace domain {
using contracts::ConflictDisclosure;
using contracts::EditorialLine;
}  // namespace domain

}  // namespace contracts
