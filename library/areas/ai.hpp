// AI proposals for a PubMed strategy: the records of the prepare, run and accept steps, the fixed
// request texts, the answer's schema and the checks that decide whether a proposed query may be
// shown (MeSH fields only with the area's confirmed descriptors, the guideline filter kept, the
// strategy's own window imposed). Pure functions; the commands are in commands.hpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "contracts/ai.hpp"
#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"
#include "library/areas/strategies.hpp"

namespace library::areas::ai {

// What the run step needs to judge the answer, kept under the request's token.
struct PendingContext {
  std::string strategy_id;
  std::vector<std::string> allowed_mesh;
  StrategyPurpose purpose = StrategyPurpose::Articles;
  std::uint32_t recency_days = 0;
  friend bool operator==(const PendingContext&, const PendingContext&) = default;
};
LUMI_JSON_RECORD(PendingContext, strategy_id, allowed_mesh, purpose, recency_days)

struct StrategyProposal {
  std::string strategy_id;
  std::string query;
  std::string rationale;
  friend bool operator==(const StrategyProposal&, const StrategyProposal&) = default;
};
LUMI_JSON_RECORD(StrategyProposal, strategy_id, query, rationale)

struct StrategyAiAvailability {
  bool available = false;
  std::string note;
};
LUMI_JSON_RECORD(StrategyAiAvailability, available, note)

struct StrategyAiPrepareArgs {
  std::string strategy_id;
};
LUMI_JSON_RECORD(StrategyAiPrepareArgs, strategy_id)
struct StrategyAiRunArgs {
  std::string token;
};
LUMI_JSON_RECORD(StrategyAiRunArgs, token)
struct StrategyAiAcceptArgs {
  std::string strategy_id;
  std::string query;
};
LUMI_JSON_RECORD(StrategyAiAcceptArgs, strategy_id, query)

// The instruction text of every proposal request.
extern const std::string_view kSystemText;
inline constexpr std::uint32_t kMaxOutputTokens = 700;
inline constexpr std::size_t kMaxRationaleChars = 600;
inline constexpr std::size_t kMaxBlockChars = 1500;
inline constexpr std::size_t kMaxEntryTerms = 12;

// The answer's JSON Schema (a sorted map: its text is fixed).
nlohmann::json output_schema();
// Terms written in MeSH fields ([mh], [MeSH Terms], [majr:noexp]...), in order, repeats kept.
std::vector<std::string> mesh_tagged_terms(std::string_view query);
// The query to store (white space collapsed, the strategy's window in place), or why not.
tl::expected<std::string, std::string> validate_query(std::string_view query, const std::vector<std::string>& allowed,
                                                      bool guidelines, std::uint32_t recency_days);
contracts::Result<StrategyProposal> parse_output(const nlohmann::json& answer, const PendingContext& context);
// PROVIDER_ERROR: the proposal is dropped whole.
AppError reject(std::string reason);

// The request texts for a strategy of `area`: the user's text, the task instruction (around the
// rule query) and one block per cached descriptor.
std::string area_text(const FocusArea& area);
std::string goal_text(StrategyPurpose purpose, std::uint32_t recency_days, std::string_view rule_query);
std::vector<contracts::ai::UntrustedBlock> descriptor_blocks(const FocusArea& area, const DescriptorMap& descriptors);

// Runs of Unicode white space made one blank, none at the ends.
std::string collapse_ws(std::string_view text);

}  // namespace library::areas::ai
