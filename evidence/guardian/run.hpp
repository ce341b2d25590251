// A guardian check run: every enabled watch (or one named watch), one after another, each saved
// after its check, and the run's summary kept in "evidence.guardian.last_run". Runs are jobs of
// kind "evidence.guardian_check" in the NETWORK class, one queued or running per subject (the
// watch id, or "all").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "contracts/error.hpp"
#include "contracts/jobs.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/traits.hpp"
#include "core/context/context.hpp"
#include "core/jobs/scheduler.hpp"
#include "evidence/guardian/check.hpp"

namespace evidence::guardian {

inline constexpr std::string_view kCheckKind = "evidence.guardian_check";
inline constexpr std::string_view kCheckTitle = "Comprobar fuentes vigiladas";
inline constexpr std::string_view kCheckStep = "Comprobando fuentes vigiladas";
inline constexpr std::string_view kAllSubject = "all";
inline constexpr std::string_view kLastRunSetting = "evidence.guardian.last_run";

// The summary of one finished run. `checked_at` is taken once the watches are loaded.
struct GuardianCheckSummary {
  std::uint32_t checked = 0;     // checks that ended with any outcome but "OFFLINE"
  std::uint32_t offline = 0;     // checks that ended "OFFLINE"
  std::uint32_t new_alerts = 0;  // alerts newly stored
  std::string checked_at;

  friend bool operator==(const GuardianCheckSummary&, const GuardianCheckSummary&) = default;
};
LUMI_JSON_RECORD(GuardianCheckSummary, checked, offline, new_alerts, checked_at)

struct GuardianCheckArgs {
  std::optional<std::string> watch_id;
};
LUMI_JSON_RECORD(GuardianCheckArgs, watch_id)

// The run. Progress i/n ("Comprobando fuentes vigiladas") is reported before each watch, and a
// cancellation is noticed only there. Each watch is saved by re-reading its row in a write
// transaction and copying only what the check changes (source, check time, outcome), so an
// enabled flag switched meanwhile stays and a watch deleted meanwhile is not written back. A check
// that fails after its watch was deleted skips that watch; any other failure ends the run, and
// then no summary is written.
Result<GuardianCheckSummary> check_all(const AppContext& ctx, const std::optional<std::string>& watch_id,
                                       contracts::traits::ProgressSink& progress,
                                       const CheckCalls& calls = CheckCalls::real());

// The job body: the payload's "watch_id" when it is text, else every enabled watch.
core::jobs::JobBody check_job(CheckCalls calls = CheckCalls::real());

// Submits a run for the watch, or for all when none (the running or queued one is answered when
// there is one for the same subject).
Result<contracts::jobs::JobStatus> start_check(const std::shared_ptr<AppContext>& ctx, const GuardianCheckArgs& args);

}  // namespace evidence::guardian
