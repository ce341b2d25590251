#include "contracts/audit.hpp"

#include <array>

namespace contracts::events {
namespace {

constexpr std::array<std::string_view, kAuditKindCount> kTexts{
    "SOURCE_VALIDATED", "CLAIM_REVIEWED",   "PRIVACY_BLOCKED",  "EXPORT_COMPLETED",    "EXPORT_BLOCKED",
    "RECOVERY_SUCCESS", "MODEL_CHANGED",    "USER_APPROVED",    "CONSENT_GRANTED",     "CONSENT_REVOKED",
    "EGRESS_BLOCKED",   "ORIGINAL_DELETED", "PROJECT_DELETED",  "RECORDING_STARTED",   "RECORDING_FINALIZED",
    "BACKUP_CREATED",   "BACKUP_RESTORED",
};

}  // namespace

std::string_view audit_kind_text(AuditKind kind) noexcept { return kTexts[static_cast<std::size_t>(kind)]; }

std::optional<AuditKind> audit_kind_from_text(std::string_view text) noexcept {
  for (std::size_t i = 0; i < kTexts.size(); ++i) {
    if (kTexts[i] == text) return static_cast<AuditKind>(i);
  }
  return std::nullopt;
}

}  // namespace contracts::events
