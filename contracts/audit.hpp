// The audit log's shared records: the closed vocabulary of audited events and one entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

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

}  // namespace contracts::events
