/*
 * Translates audit kinds to and from their text names through the same codec, so a name written by
 * one direction is found by the other.
 */
#include "contracts/audit.hpp"
#include "contracts/json/instantiate.hpp"

namespace contracts::events {

std::string_view audit_kind_text(AuditKind kind) noexcept { return json::Codec<AuditKind>::text(kind); }

std::optional<AuditKind> audit_kind_from_text(std::string_view text) noexcept {
  AuditKind out{};
  if (json::Codec<AuditKind>::lookup(text, out)) return out;
  return std::nullopt;
}

}  // namespace contracts::events

LUMI_JSON_INSTANTIATE(contracts::events::AuditEvent)
