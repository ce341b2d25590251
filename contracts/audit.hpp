// The audit log's shared records: the closed vocabulary of audited events and one entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "contracts/json/dialect.hpp"

namespace contracts::events {

// Positions 0..16 are fixed: they are the order in which a refused text lists the names.
enum class AuditKind : std::uint8_t {
  SourceValidated,
  ClaimReviewed,
  PrivacyBlocked,
  ExportCompleted,
  ExportBlocked,
  RecoverySuccess,
  ModelChanged,
  UserApproved,
  ConsentGranted,
  ConsentRevoked,
  EgressBlocked,
  OriginalDeleted,
  ProjectDeleted,
  RecordingStarted,
  RecordingFinalized,
  BackupCreated,
  BackupRestored,
};

inline constexpr int kAuditKindCount = 17;

LUMI_JSON_ENUM(AuditKind, (SourceValidated, "SOURCE_VALIDATED"), (ClaimReviewed, "CLAIM_REVIEWED"),
               (PrivacyBlocked, "PRIVACY_BLOCKED"), (ExportCompleted, "EXPORT_COMPLETED"),
               (ExportBlocked, "EXPORT_BLOCKED"), (RecoverySuccess, "RECOVERY_SUCCESS"), (ModelChanged, "MODEL_CHANGED"),
               (UserApproved, "USER_APPROVED"), (ConsentGranted, "CONSENT_GRANTED"), (ConsentRevoked, "CONSENT_REVOKED"),
               (EgressBlocked, "EGRESS_BLOCKED"), (OriginalDeleted, "ORIGINAL_DELETED"),
               (ProjectDeleted, "PROJECT_DELETED"), (RecordingStarted, "RECORDING_STARTED"),
               (RecordingFinalized, "RECORDING_FINALIZED"), (BackupCreated, "BACKUP_CREATED"),
               (BackupRestored, "BACKUP_RESTORED"))

// The layout version of every entry this system writes.
inline constexpr std::uint32_t kAuditSchemaVersion = 1;

// "SOURCE_VALIDATED", ...: the JSON text and the text of the `kind` column.
std::string_view audit_kind_text(AuditKind kind) noexcept;
// Exact, case-sensitive lookup.
std::optional<AuditKind> audit_kind_from_text(std::string_view text) noexcept;

// One entry of the audit log. Written only (sorted keys, absent texts as null); entries are
// built when written and from database rows when read, never edited.
struct AuditEvent {
  std::string id;
  std::uint32_t schema_version = kAuditSchemaVersion;
  AuditKind kind = AuditKind::SourceValidated;
  std::string at;
  std::optional<std::string> project_id;
  std::optional<std::string> subject;
  nlohmann::json detail = nlohmann::json::object();  // identifiers, counts, hashes; never user content

  friend bool operator==(const AuditEvent&, const AuditEvent&) = default;
};

// Written as a value (json::to_value): sorted keys, "project_id"/"subject" null when absent.
LUMI_JSON_RECORD(AuditEvent, id, schema_version, kind, at, project_id, subject, detail)
LUMI_JSON_EXTERN(AuditEvent)

}  // namespace contracts::events
