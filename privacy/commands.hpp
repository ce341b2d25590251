// The privacy commands: text scans and the findings with the user's decisions, the storage report
// and cache clearing, and the diagnostics report.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "contracts/json/dialect.hpp"
#include "contracts/privacy_records.hpp"
#include "core/jobs/scheduler.hpp"
#include "core/router/router.hpp"
#include "privacy/service.hpp"

namespace privacy::commands {

struct ScanTextArgs {
  std::string subject_type;
  std::string subject_id;
  std::string text;
  bool persist = false;
  friend bool operator==(const ScanTextArgs&, const ScanTextArgs&) = default;
};
LUMI_JSON_RECORD_X(ScanTextArgs, positional_tail(1), subject_type, subject_id, text, (persist, defaulted))

struct FindingsArgs {
  std::optional<std::string> subject_type;
  std::optional<std::string> subject_id;
  bool only_pending = false;
  friend bool operator==(const FindingsArgs&, const FindingsArgs&) = default;
};
LUMI_JSON_RECORD_X(FindingsArgs, positional_tail(1), subject_type, subject_id, (only_pending, defaulted))

struct FindingResolveArgs {
  std::string id;
  contracts::privacy::FindingResolution resolution = contracts::privacy::FindingResolution::Pending;
  std::optional<std::string> note;
  friend bool operator==(const FindingResolveArgs&, const FindingResolveArgs&) = default;
};
LUMI_JSON_RECORD(FindingResolveArgs, id, resolution, note)

// The privacy commands and job kinds, in this order: "privacy.scan_text", "privacy.findings",
// "privacy.finding_resolve", "privacy.export_review", "privacy.frame_track",
// "privacy.mask_proposals", the job kinds "privacy.scan_export" and "privacy.scan_frames",
// "privacy.scan_export_start", "privacy.scan_frames_start", "privacy.storage_report",
// "privacy.cache_clear", "privacy.diagnostics", "privacy.diagnostics_save".
void register_commands(core::router::CommandRouter& router, core::jobs::JobScheduler& jobs,
                       std::shared_ptr<const service::PrivacyService> service);

}  // namespace privacy::commands
