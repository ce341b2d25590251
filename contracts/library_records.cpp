/*
 * Sorts piece kinds into publications and others, and converts the two enums to and from their
 * wire strings. Both directions go through the same json::Codec, so the strings are kept only in
 * the header's enum declarations.
 */
#include "contracts/library_records.hpp"
#include "contracts/json/instantiate.hpp"

namespace contracts {

bool is_publication_kind(PieceKind kind) noexcept {
  switch (kind) {
    case PieceKind::PostLinkedin:
    case PieceKind::PostInstagram:
    case PieceKind::PostX:
    case PieceKind::PostFacebook:
    case PieceKind::Thread:
    case PieceKind::Newsletter:
    case PieceKind::Carousel:
    case PieceKind::ResearchSummary:
    case PieceKind::VideoCaption:
      return true;
    // Video, tutorial, slide deck and script kinds end here. So does a newly added kind, with no
    // compiler warning, until it is listed above.
    default:
      return false;
  }
}

std::string_view piece_kind_text(PieceKind value) noexcept { return json::Codec<PieceKind>::text(value); }
std::string_view workflow_status_text(WorkflowStatus value) noexcept {
  return json::Codec<WorkflowStatus>::text(value);
}

std::optional<PieceKind> piece_kind_from_text(std::string_view text) noexcept {
  // Only a placeholder for lookup to fill; it is returned only on success.
  PieceKind out{};
  if (json::Codec<PieceKind>::lookup(text, out)) return out;
  return std::nullopt;
}

std::optional<WorkflowStatus> workflow_status_from_text(std::string_view text) noexcept {
  WorkflowStatus out{};
  if (json::Codec<WorkflowStatus>::lookup(text, out)) return out;
  return std::nullopt;
}

}  // namespace contracts

LUMI_JSON_INSTANTIATE(contracts::Identity)
LUMI_JSON_INSTANTIATE(contracts::Series)
LUMI_JSON_INSTANTIATE(contracts::Project)
