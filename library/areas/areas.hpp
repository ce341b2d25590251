// The focus areas of the brand profile and their search strategies: the profile read and write
// under the profile lock, the MeSH descriptor cache and each area's MeSH state, the views, saving
// and deleting an area, the occupation and onboarding fields, the MeSH lookup, the strategy edits,
// test requests and AI proposals, and `register_area` (the commands, in their fixed order).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/audience.hpp"
#include "contracts/brand_records.hpp"
#include "core/context/context.hpp"
#include "core/proc/env.hpp"
#include "core/router/router.hpp"
#include "core/store/stored_brand.hpp"
#include "core/store/stored_library.hpp"
#include "library/areas/ai.hpp"
#include "library/areas/specialties.hpp"
#include "library/areas/strategies.hpp"

namespace library::areas {

using contracts::BrandProfile;
using contracts::Result;
using contracts::Status;
using core::context::AppContext;

inline constexpr std::size_t kMaxLabelChars = 160;
inline constexpr std::size_t kMaxMeshUis = 8;
inline constexpr std::size_t kMaxAreas = 30;
inline constexpr std::size_t kMaxKeywords = 12;
inline constexpr std::size_t kMaxKeywordChars = 120;
inline constexpr std::size_t kMaxOccupationChars = 200;
inline constexpr std::uint32_t kCatalogueRetmax = 3;
inline constexpr std::uint32_t kOwnTermRetmax = 8;

enum class MeshStatus : std::uint8_t { Confirmed, KeywordsOnly, Pending };
LUMI_JSON_ENUM(MeshStatus, (Confirmed, "CONFIRMED"), (KeywordsOnly, "KEYWORDS_ONLY"), (Pending, "PENDING"))

struct FocusAreaSaveArgs {
  std::optional<std::string> id;
  std::string label;
  std::optional<contracts::FocusAreaKind> kind;
  std::vector<std::string> mesh_uis;
  std::vector<std::string> keywords;
  bool include_guidelines = false;
  std::optional<contracts::Audience> audience;
  bool mesh_reviewed = false;
  std::optional<std::string> search_term;
};
LUMI_JSON_RECORD(FocusAreaSaveArgs, id, label, kind, (mesh_uis, defaulted), (keywords, defaulted), include_guidelines,
                 audience, (mesh_reviewed, defaulted), search_term)

struct OccupationArgs {
  std::string occupation;
};
LUMI_JSON_RECORD(OccupationArgs, occupation)
struct OnboardingCompleteArgs {
  bool skipped = false;
};
LUMI_JSON_RECORD(OnboardingCompleteArgs, (skipped, defaulted))

struct StrategyView {
  SearchStrategy strategy;
  std::string provider_label;
  std::string resolved_query;
  bool matches_rules = false;
  std::optional<std::string> next_attempt_at;
  std::optional<std::string> last_error;
  std::optional<std::string> last_success_at;
  std::optional<std::uint32_t> last_total;
  std::optional<std::string> last_translation;
  std::vector<std::string> warnings;
};
LUMI_JSON_RECORD(StrategyView, strategy, provider_label, resolved_query, matches_rules, next_attempt_at, last_error,
                 last_success_at, last_total, last_translation, warnings)

struct FocusAreaView {
  FocusArea area;
  MeshStatus mesh_status = MeshStatus::Pending;
  std::vector<MeshDescriptor> mesh_details;
  std::vector<StrategyView> strategies;
};
LUMI_JSON_RECORD(FocusAreaView, area, mesh_status, mesh_details, strategies)

struct FocusAreasState {
  std::string occupation;
  std::optional<std::string> onboarding_completed_at;
  std::vector<FocusAreaView> areas;
  bool offline_mode = false;
};
LUMI_JSON_RECORD(FocusAreasState, occupation, onboarding_completed_at, areas, offline_mode)

struct AreaLookupArgs {
  std::string label;
  std::optional<std::string> search_term;
};
LUMI_JSON_RECORD(AreaLookupArgs, label, search_term)

struct MeshCandidateGroup {
  std::string term;
  bool from_catalog = false;
  std::uint32_t total = 0;
  std::vector<MeshDescriptor> descriptors;
  std::vector<std::string> not_found;
  std::optional<std::string> query_translation;
};
LUMI_JSON_RECORD(MeshCandidateGroup, term, from_catalog, total, descriptors, not_found, query_translation)

struct AreaLookup {
  std::string label;
  contracts::FocusAreaKind kind = contracts::FocusAreaKind::Topic;
  std::optional<specialties::SpecialtySuggestion> specialty;
  NetOutcome outcome = NetOutcome::Ok;
  std::optional<std::string> message;
  std::vector<MeshCandidateGroup> groups;
  std::string retrieved_at;
};
LUMI_JSON_RECORD(AreaLookup, label, kind, specialty, outcome, message, groups, retrieved_at)

struct StrategyCheckArgs {
  std::string id;
  std::optional<std::string> query;
};
LUMI_JSON_RECORD(StrategyCheckArgs, id, query)

struct StrategyUpdateArgs {
  std::string id;
  std::optional<std::string> query;
  std::optional<bool> enabled;
  std::optional<std::uint32_t> recency_days;
};
LUMI_JSON_RECORD(StrategyUpdateArgs, id, query, enabled, recency_days)

struct StrategyCheck {
  NetOutcome outcome = NetOutcome::Ok;
  std::optional<std::uint32_t> total;
  std::string sent;
  std::optional<std::string> translation;
  std::vector<std::string> warnings;
  std::optional<std::string> message;
  std::string checked_at;
};
LUMI_JSON_RECORD(StrategyCheck, outcome, total, sent, translation, warnings, message, checked_at)

// ---- profile, cache, views -------------------------------------------------------------------

// The stored profile of the local identity, or its default profile (not stored).
Result<BrandProfile> profile(AppContext& ctx);
// Sets `updated_at` and stores the profile.
Result<BrandProfile> save_profile(AppContext& ctx, BrandProfile p);

// The cached descriptor, or none when this installation never fetched it (or its row is unreadable).
Result<std::optional<MeshDescriptor>> known_descriptor(AppContext& ctx, std::string_view ui);
Result<MeshStatus> meta(AppContext& ctx, const FocusArea& area);
Result<DescriptorMap> mesh_details(AppContext& ctx, const FocusArea& area);
// Upserts each descriptor into the cache, one statement each.
Status remember(AppContext& ctx, const std::vector<MeshDescriptor>& descriptors);

Result<FocusAreaView> area_view(AppContext& ctx, const FocusArea& area);
Result<FocusAreasState> state(AppContext& ctx);

// ---- writers (under the profile lock) ----------------------------------------------------------

std::vector<std::string> clean_keywords(const std::vector<std::string>& keywords);
Result<FocusAreaView> save(AppContext& ctx, const FocusAreaSaveArgs& args);
Result<bool> delete_area(AppContext& ctx, std::string_view id);
Status set_occupation(AppContext& ctx, std::string_view occupation);
Status complete_onboarding(AppContext& ctx, bool skipped);
// Every area deleted, the onboarding fields emptied, the cache and the novelty state emptied.
Result<bool> dev_reset(AppContext& ctx);

// ---- the MeSH lookup -------------------------------------------------------------------------

Result<AreaLookup> lookup(AppContext& ctx, const AreaLookupArgs& args);

// ---- strategies of the store -----------------------------------------------------------------

namespace strategies {
Result<StrategyView> view(AppContext& ctx, const SearchStrategy& s, const std::optional<std::vector<Built>>& rules);
Result<StrategyView> view_one(AppContext& ctx, const SearchStrategy& s);
Result<std::optional<FocusArea>> area_of(AppContext& ctx, const SearchStrategy& s);
// The area's strategies: PubMed first, articles before guidelines, then by id.
Result<std::vector<SearchStrategy>> of_area(AppContext& ctx, std::string_view focus_area_id);
Status delete_with_state(AppContext& ctx, std::string_view strategy_id);
Status clear_provider_feedback(AppContext& ctx, std::string_view strategy_id);

Result<StrategyView> update(AppContext& ctx, const StrategyUpdateArgs& args);
Result<StrategyView> reset(AppContext& ctx, std::string_view id);
Result<StrategyCheck> check(AppContext& ctx, const StrategyCheckArgs& args);
}  // namespace strategies

// ---- AI proposals ----------------------------------------------------------------------------

namespace ai {
StrategyAiAvailability availability(AppContext& ctx);
Result<contracts::ai::PendingAiRequest> prepare(AppContext& ctx, std::string_view strategy_id);
Result<StrategyProposal> run(AppContext& ctx, std::string_view token);
Result<StrategyView> accept(AppContext& ctx, const StrategyAiAcceptArgs& args);
}  // namespace ai

// The focus-area and strategy commands, in their fixed order ("register" itself is a keyword).
// The development reset answers only where `env` reports the loopback variable in a development run.
void register_area(core::context::AppContext& ctx, core::router::CommandRouter& router,
                   core::proc::EnvPresence env = core::proc::env_present);

}  // namespace library::areas
