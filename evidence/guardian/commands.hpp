// The guardian's commands: the overview of the Guardian tab, and adding, switching and deleting
// watches and acknowledging alerts. None reaches the network; each does its checks before its one
// write, so a failing command changes nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/error.hpp"
#include "contracts/evidence_records.hpp"
#include "contracts/json/dialect.hpp"
#include "core/context/context.hpp"
#include "evidence/guardian/run.hpp"
#include "evidence/guardian/schedule.hpp"

namespace evidence::guardian {

using contracts::evidence::GuardianAlert;
using contracts::evidence::GuardianWatch;
using contracts::evidence::WatchKind;

inline constexpr std::string_view kOfflineNotice =
    "Sin conexión no se comprueban retractaciones ni novedades: que no haya alertas no significa que no haya "
    "nueva evidencia.";

struct GuardianOverview {
  GuardianSettings settings;
  std::vector<GuardianWatch> watches;
  std::vector<GuardianAlert> alerts;
  std::optional<GuardianCheckSummary> last_run;
  std::string offline_notice;
};
LUMI_JSON_RECORD(GuardianOverview, settings, watches, alerts, last_run, offline_notice)

struct WatchAddArgs {
  WatchKind kind = WatchKind::Doi;
  std::string target;
  std::optional<std::string> source_id;
  std::optional<std::string> line_id;
};
LUMI_JSON_RECORD(WatchAddArgs, kind, target, source_id, line_id)

struct WatchToggleArgs {
  std::string id;
  bool enabled = false;
};
LUMI_JSON_RECORD(WatchToggleArgs, id, enabled)

struct AlertAckArgs {
  std::string id;
  std::string note;
  bool mark_consensus_change = false;
};
LUMI_JSON_RECORD(AlertAckArgs, id, (note, defaulted), (mark_consensus_change, defaulted))

// Settings, every watch, the 500 newest alerts, the last run's summary (null when absent or of
// another shape) and the fixed offline notice. Reads only.
Result<GuardianOverview> overview(const AppContext& ctx);

// Watches the normalised DOI, PMID or query (trimmed, 3 to 500 characters): the existing watch of
// that target as it is, switched back on when it was off, or a new one.
Result<GuardianWatch> add_watch(const AppContext& ctx, const WatchAddArgs& args);

// Sets the watch's enabled flag (also to the value it has) and saves it.
Result<GuardianWatch> set_enabled(const AppContext& ctx, const std::string& id, bool enabled);

// Deletes the watch with its alerts and seen ids; announces the watch's change in every case.
Result<bool> delete_watch(const AppContext& ctx, const std::string& id);

// Acknowledges the alert with the trimmed note (none when empty); with the consensus mark, a note
// of 20 characters or more makes it a demonstrated change of consensus.
Result<GuardianAlert> ack_alert(const AppContext& ctx, const std::string& id, const std::string& note,
                                bool mark_consensus_change);

}  // namespace evidence::guardian
