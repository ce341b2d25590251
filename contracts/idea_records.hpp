// Content ideas of the ideas inbox, and the literature search strategies of the profile's focus
// areas. Both are kept whole as the `data` text of one row of their tables (see
// core/store/stored_library.hpp).
//
// The records check only JSON types and number widths (the inbox keeps priorities within 1..5,
// the focus-area functions write the providers they know): every text and list may be empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/audience.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/library_records.hpp"

namespace contracts {

// Where an idea came from.
enum class IdeaOrigin : std::uint8_t {
  OwnPublication,  // the user's own works (ORCID)
  PubmedQuery,     // an editorial line's PubMed query
  Openalex,
  Crossref,
  Guideline,
  HealthDay,
  AudienceQuestion,
  VerifiedMisinformation,
  Manual,
  ReusedTalk,
};
inline constexpr std::size_t kIdeaOriginCount = 10;

LUMI_JSON_ENUM(IdeaOrigin, (OwnPublication, "OWN_PUBLICATION"), (PubmedQuery, "PUBMED_QUERY"), (Openalex, "OPENALEX"),
               (Crossref, "CROSSREF"), (Guideline, "GUIDELINE"), (HealthDay, "HEALTH_DAY"),
               (AudienceQuestion, "AUDIENCE_QUESTION"), (VerifiedMisinformation, "VERIFIED_MISINFORMATION"),
               (Manual, "MANUAL"), (ReusedTalk, "REUSED_TALK"))

// Where an idea stands in the user's decisions.
enum class IdeaStatus : std::uint8_t { New, Accepted, Postponed, Discarded, Converted };
inline constexpr std::size_t kIdeaStatusCount = 5;

LUMI_JSON_ENUM(IdeaStatus, (New, "NEW"), (Accepted, "ACCEPTED"), (Postponed, "POSTPONED"), (Discarded, "DISCARDED"),
               (Converted, "CONVERTED"))

// The wire strings ("PUBMED_QUERY", "NEW"), also the texts of key columns and ranking features.
std::string_view idea_origin_text(IdeaOrigin origin) noexcept;
std::string_view idea_status_text(IdeaStatus status) noexcept;
std::optional<IdeaOrigin> idea_origin_from_text(std::string_view text) noexcept;
std::optional<IdeaStatus> idea_status_from_text(std::string_view text) noexcept;

// One content idea. The six optional fields read as none when absent or null; every other field
// is required.
struct Idea {
  std::string id;
  std::string identity_id;
  std::optional<std::string> line_id;
  std::string title;
  std::string summary;
  IdeaOrigin origin = IdeaOrigin::Manual;
  std::string origin_ref;
  std::string origin_date;
  std::optional<Audience> audience;
  std::optional<PieceKind> suggested_kind;
  std::string rationale;
  std::vector<std::string> source_ids;
  IdeaStatus status = IdeaStatus::New;
  std::uint8_t priority = 0;
  // A relevance that is not a finite number has no JSON form: the record store refuses to keep
  // such an idea rather than write a text it could not read back.
  float relevance = 0.0f;
  std::vector<std::string> tags;
  std::optional<std::string> decision_reason;
  std::optional<std::string> postponed_until;
  std::optional<std::string> converted_script_id;
  std::string created_at;
  std::string updated_at;

  friend bool operator==(const Idea&, const Idea&) = default;
};
LUMI_JSON_RECORD(Idea, id, identity_id, line_id, title, summary, origin, origin_ref, origin_date, audience,
                 suggested_kind, rationale, source_ids, status, priority, relevance, tags, decision_reason,
                 postponed_until, converted_script_id, created_at, updated_at)
LUMI_JSON_EXTERN(Idea)

inline constexpr std::string_view kIdeaTable = "ideas";
inline constexpr std::string_view kIdeaEntity = "idea";

// The body of an idea's search entry: summary, one space, rationale, as they stand.
std::string idea_search_body(const Idea& idea);

// What a search strategy looks for.
enum class StrategyPurpose : std::uint8_t { Articles, Guidelines };
LUMI_JSON_ENUM(StrategyPurpose, (Articles, "ARTICLES"), (Guidelines, "GUIDELINES"))

// How the current query of a strategy came about.
enum class StrategyOrigin : std::uint8_t { Rules, UserEdited, AiProposed };
LUMI_JSON_ENUM(StrategyOrigin, (Rules, "RULES"), (UserEdited, "USER_EDITED"), (AiProposed, "AI_PROPOSED"))

// One literature search of a focus area. `provider` and `last_outcome` are free texts ("pubmed",
// "openalex"; "OK", "OFFLINE", "RATE_LIMITED", "ERROR"), not vocabularies.
struct SearchStrategy {
  std::string id;
  std::string focus_area_id;
  std::string provider;
  StrategyPurpose purpose = StrategyPurpose::Articles;
  std::string query;
  std::string explanation;
  StrategyOrigin origin = StrategyOrigin::Rules;
  bool enabled = false;
  std::uint32_t recency_days = 0;
  std::optional<std::string> last_run_at;
  std::optional<std::string> last_outcome;
  std::optional<std::uint32_t> last_result_count;
  std::string created_at;
  std::string updated_at;

  friend bool operator==(const SearchStrategy&, const SearchStrategy&) = default;
};
LUMI_JSON_RECORD(SearchStrategy, id, focus_area_id, provider, purpose, query, explanation, origin, enabled,
                 recency_days, last_run_at, last_outcome, last_result_count, created_at, updated_at)
LUMI_JSON_EXTERN(SearchStrategy)

inline constexpr std::string_view kSearchStrategyTable = "search_strategies";
inline constexpr std::string_view kSearchStrategyEntity = "search_strategy";

namespace domain {
using contracts::Idea;
using contracts::IdeaOrigin;
using contracts::IdeaStatus;
using contracts::SearchStrategy;
using contracts::StrategyOrigin;
using contracts::StrategyPurpose;
}  // namespace domain

}  // namespace contracts
