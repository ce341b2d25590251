// The novelty watch: the run state of each strategy with its backoff, one run of a strategy into
// the source library and the novelty_hits table, the refresh job over the enabled strategies of
// the profile's areas, its scheduler, the refresh and automatic-search switches, the novelties
// view that groups the hits into novelties with their reasons, and turning a novelty into an idea.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contracts/capability.hpp"
#include "core/router/router.hpp"
#include "contracts/evidence_records.hpp"
#include "contracts/jobs.hpp"
#include "contracts/traits.hpp"
#include "core/jobs/scheduler.hpp"
#include "core/rt/periodic.hpp"
#include "library/areas/areas.hpp"

namespace library::areas::novelties {

using contracts::evidence::SourceRecord;
using Clock = std::chrono::system_clock;

inline constexpr std::string_view kRefreshKind = "library.novelties_refresh";
inline constexpr std::string_view kRefreshTitle = "Buscar novedades";
inline constexpr std::string_view kRefreshSubject = "novedades";
inline constexpr std::string_view kAutoRefreshKey = "library.novelties.auto_refresh";
inline constexpr std::uint32_t kPubmedSize = 20;
inline constexpr std::uint32_t kOpenAlexSize = 15;
inline constexpr std::int64_t kRecheckSeconds = 21600;
inline constexpr std::int64_t kKnownIdeas = 5000;

inline constexpr std::string_view kReminder =
    "Las búsquedas solo se ejecutan con la aplicación abierta y con conexión. Que no aparezcan novedades no significa "
    "que no haya nueva evidencia: fíjate en la fecha de la última consulta de cada estrategia.";
inline constexpr std::string_view kNoStrategies =
    "No hay estrategias activas: añade un área de divulgación o activa alguna de sus estrategias.";
inline constexpr std::string_view kOfflineSentence =
    "El modo sin conexión está activado en Ajustes: no se ha consultado ninguna fuente.";

// ---- records ---------------------------------------------------------------------------------

// The refresh command's arguments and the job's payload; the positional form is
// [focus_area_id] or [focus_area_id, force].
struct NoveltiesRefreshArgs {
  std::optional<std::string> focus_area_id;
  bool force = false;
  friend bool operator==(const NoveltiesRefreshArgs&, const NoveltiesRefreshArgs&) = default;
};
LUMI_JSON_RECORD_X(NoveltiesRefreshArgs, positional_tail(1), focus_area_id, (force, defaulted))

struct NoveltiesRefreshResult {
  std::uint32_t ok = 0;
  std::uint32_t failed = 0;
  std::uint32_t skipped = 0;
  std::uint32_t rate_limited = 0;
  bool offline = false;
  std::uint32_t new_items = 0;
  std::vector<std::string> messages;
  friend bool operator==(const NoveltiesRefreshResult&, const NoveltiesRefreshResult&) = default;
};
LUMI_JSON_RECORD(NoveltiesRefreshResult, ok, failed, skipped, rate_limited, offline, new_items, messages)

struct NoveltiesArgs {
  std::optional<std::string> focus_area_id;
};
LUMI_JSON_RECORD(NoveltiesArgs, focus_area_id)

struct NoveltyAreaRef {
  std::string id;
  std::string label;
  MeshStatus mesh_status = MeshStatus::Pending;
};
LUMI_JSON_RECORD(NoveltyAreaRef, id, label, mesh_status)

struct NoveltyReason {
  std::string strategy_id;
  std::string focus_area_id;
  std::string area_label;
  std::string provider;
  std::string provider_label;
  StrategyPurpose purpose = StrategyPurpose::Articles;
  std::string explanation;
  std::string query;
  std::string first_seen_at;
  std::string last_seen_at;
};
LUMI_JSON_RECORD(NoveltyReason, strategy_id, focus_area_id, area_label, provider, provider_label, purpose,
                 explanation, query, first_seen_at, last_seen_at)

struct NoveltyItem {
  SourceRecord source;
  std::vector<NoveltyReason> reasons;
  std::string first_seen_at;
  std::optional<std::string> idea_id;
};
LUMI_JSON_RECORD(NoveltyItem, source, reasons, first_seen_at, idea_id)

struct NoveltyAlert {
  std::string provider;
  std::string provider_label;
  NetOutcome outcome = NetOutcome::Error;
  std::string message;
  std::optional<std::string> next_attempt_at;
  std::uint32_t strategies = 0;
};
LUMI_JSON_RECORD(NoveltyAlert, provider, provider_label, outcome, message, next_attempt_at, strategies)

struct NoveltiesView {
  bool offline_mode = false;
  bool auto_refresh = true;
  std::string note;
  std::optional<std::string> last_success_at;
  std::vector<NoveltyAreaRef> areas;
  std::vector<NoveltyItem> articles;
  std::vector<NoveltyItem> guidelines;
  std::vector<StrategyView> strategies;
  std::vector<NoveltyAlert> alerts;
};
LUMI_JSON_RECORD(NoveltiesView, offline_mode, auto_refresh, note, last_success_at, areas, articles, guidelines,
                 strategies, alerts)

struct NoveltyIdeaArgs {
  std::string source_id;
};
LUMI_JSON_RECORD(NoveltyIdeaArgs, source_id)

struct NoveltyIdeaResult {
  std::string idea_id;
  bool created = false;
};
LUMI_JSON_RECORD(NoveltyIdeaResult, idea_id, created)

// ---- run state and backoff ---------------------------------------------------------------------

struct RunState {
  std::uint32_t failures = 0;
  std::optional<std::string> next_attempt_at;
};

Result<RunState> state_of(AppContext& ctx, std::string_view strategy_id);
// The counted failures and the next attempt after a failure with `outcome` at `now`: OFFLINE keeps
// the count and lifts the wait; an OpenAlex quota waits until 00:05 UTC of the next day; every
// other failure waits min(5 × 2^min(n − 1, 12), 1440) minutes.
std::pair<std::uint32_t, std::optional<Clock::time_point>> after_failure(std::uint32_t failures,
                                                                          std::string_view provider,
                                                                          NetOutcome outcome, Clock::time_point now);
Status state_failed(AppContext& ctx, const SearchStrategy& s, NetOutcome outcome, std::string_view last_error,
                    std::string_view last_sent, Clock::time_point now = Clock::now());
Status state_succeeded(AppContext& ctx, std::string_view strategy_id, std::string_view run_ts, std::uint32_t total,
                       std::string_view sent, const std::optional<std::string>& translation,
                       const std::vector<std::string>& warnings);
// Not in backoff, and not within six hours of an OK run.
Result<bool> due(AppContext& ctx, const SearchStrategy& s, Clock::time_point now);

// ---- runs -----------------------------------------------------------------------------------------

// The enabled strategies of the profile's areas (or of the one named), area by area in profile
// order, each area's in `strategies::of_area` order.
Result<std::vector<SearchStrategy>> enabled_strategies(AppContext& ctx, const std::optional<std::string>& focus_area_id);
// The hits of one run's stored records; answers how many sources had no hit of any strategy
// before. Then drops the strategy's hits not seen within its window (at least one day).
Result<std::uint32_t> record_hits(AppContext& ctx, const SearchStrategy& s, const std::vector<SourceRecord>& stored,
                                  std::string_view run_ts);
// One run of the strategy: provider failures are outcomes (recorded with their backoff), storage
// failures errors. The strategy is updated in place and stored.
Result<NetOutcome> run_one(AppContext& ctx, SearchStrategy& s, NoveltiesRefreshResult& result);

// ---- the refresh job, commands and the scheduler ---------------------------------------------------

Result<NoveltiesRefreshResult> refresh(AppContext& ctx, const NoveltiesRefreshArgs& args,
                                       contracts::traits::ProgressSink& progress);
core::jobs::JobBody refresh_job();
Result<contracts::jobs::JobStatus> submit(const std::shared_ptr<AppContext>& ctx, const NoveltiesRefreshArgs& args);
Status set_auto(AppContext& ctx, bool enabled);
std::vector<contracts::capability::Capability> capabilities();

// Whether the scheduler should queue a refresh now: automatic search on, offline mode off, and some
// enabled strategy due at `now`.
Result<bool> anything_due(AppContext& ctx, Clock::time_point now);

struct SchedulerOptions {
  std::chrono::milliseconds first_wait{std::chrono::seconds(40)};
  std::chrono::milliseconds pause{std::chrono::seconds(1800)};
  std::function<Clock::time_point()> now;  // none: the system clock
  core::rt::PeriodicTask::Options loop;
};

// Starts the scheduler on its own thread, holding the context weakly while it waits; the caller
// keeps the handle and stops it before the context goes.
std::shared_ptr<core::rt::PeriodicTask> spawn_scheduler(const std::shared_ptr<AppContext>& ctx,
                                                        SchedulerOptions options = {});

// ---- the view and ideas --------------------------------------------------------------------------

Result<NoveltiesView> list(AppContext& ctx, const std::optional<std::string>& focus_area_id);
Result<NoveltyIdeaResult> to_idea(AppContext& ctx, std::string_view source_id);
std::string summary(const SourceRecord& source);
std::vector<std::string> notice_tags(const SourceRecord& source);

// The novelty commands, the job kind and the capability source (the scheduler is started apart).
void register_novelties(AppContext& ctx, core::router::CommandRouter& router);

}  // namespace library::areas::novelties
