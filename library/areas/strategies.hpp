// The literature searches of a focus area: the rule-made proposals (PubMed and OpenAlex, recent
// articles and guidelines), the query a stored strategy sends on a given day, the check of a typed
// query and the Spanish message of a failed provider call. Pure functions of their arguments.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "contracts/brand_records.hpp"
#include "contracts/error.hpp"
#include "contracts/idea_records.hpp"
#include "contracts/json/dialect.hpp"
#include "evidence/providers/mesh.hpp"

namespace library::areas {

using contracts::AppError;
using contracts::FocusArea;
using contracts::SearchStrategy;
using contracts::StrategyOrigin;
using contracts::StrategyPurpose;
using evidence::providers::mesh::MeshDescriptor;

// The class of a call to a provider, as the user sees it.
enum class NetOutcome : std::uint8_t { Ok, Offline, RateLimited, Error };
LUMI_JSON_ENUM(NetOutcome, (Ok, "OK"), (Offline, "OFFLINE"), (RateLimited, "RATE_LIMITED"), (Error, "ERROR"))

// Cached descriptors of an area's terms, by ui.
using DescriptorMap = std::map<std::string, MeshDescriptor>;

}  // namespace library::areas

namespace library::areas::strategies {

inline constexpr std::string_view kPubmed = "pubmed";
inline constexpr std::string_view kOpenAlex = "openalex";
inline constexpr std::uint32_t kArticlesDays = 90;
inline constexpr std::uint32_t kGuidelinesDays = 730;
inline constexpr std::string_view kTrialFilter =
    "(\"Randomized Controlled Trial\"[Publication Type] OR \"Meta-Analysis\"[Publication Type] OR "
    "\"Systematic Review\"[Publication Type])";
inline constexpr std::string_view kGuidelineFilter =
    "(\"Practice Guideline\"[Publication Type] OR \"Guideline\"[Publication Type] OR "
    "\"Consensus Statement\"[Publication Type])";
inline constexpr std::string_view kQuotaText =
    "OpenAlex ha respondido «cuota agotada»: sin clave propia, la cuota diaria se comparte con todos los usuarios "
    "de tu red y se renueva a medianoche (UTC). No significa que no haya resultados.";

// One proposal of the rules.
struct Built {
  std::string query;
  std::string explanation;
  std::string provider;
  std::uint32_t recency_days = 0;
  StrategyPurpose purpose = StrategyPurpose::Articles;
  friend bool operator==(const Built&, const Built&) = default;
};

// PubMed articles, [PubMed guidelines], [OpenAlex articles], [OpenAlex guidelines]; empty when the
// area has nothing to search for.
std::vector<Built> build(const FocusArea& area, const DescriptorMap& descriptors);
// A new RULES strategy of the area, enabled, never run.
SearchStrategy from_built(const std::string& focus_area_id, const Built& built);
// A heading in title word order: "Arthritis, Rheumatoid" -> an entry term without a comma, else
// "Rheumatoid Arthritis".
std::string natural_name(std::string_view name, const MeshDescriptor* descriptor);
// «a»; «a» o «b»; «a», «b» o «c».
std::string quoted(const std::vector<std::string>& items);

// The first proposal with the strategy's provider and purpose (and, with `same_query`, its query and
// window too).
const Built* matching(const std::vector<Built>& rules, const SearchStrategy& s, bool same_query);

// "PubMed", "OpenAlex" or "Proveedor desconocido".
std::string_view provider_label(std::string_view provider);
// The text a run sends at `now`, or why the strategy cannot run.
tl::expected<std::string, std::string> resolve(const SearchStrategy& s, std::chrono::system_clock::time_point now);
// INVALID_INPUT "La consulta no se puede guardar: ..." when the provider would refuse the query.
contracts::Status validate_query(std::string_view provider, std::string_view query);
// How a provider call that failed with `code` counts: OFFLINE (time-out, network, offline mode, a
// blocked destination), RATE_LIMITED, or ERROR.
NetOutcome outcome_of(contracts::ErrorCode code);
// What the user reads when a call to the provider did not answer OK.
std::string outcome_message(std::string_view provider, NetOutcome outcome, const AppError& error);

// The window of a PubMed query's recency clause, when it has one within 1..3650 days.
std::optional<std::uint32_t> clause_days(std::string_view query);

}  // namespace library::areas::strategies
