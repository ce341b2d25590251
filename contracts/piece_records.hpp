// The content piece and the two vocabularies of the evidence review that pieces, claims and
// sources share: the review status of a claim or a piece, and the kind of publication a source is.
//
// A piece is kept column by column in `content_pieces` (core/store/pieces.hpp reads and writes
// the row); its JSON forms are for answers and for the entity history's snapshots. Nothing in
// the program reads a piece from JSON: the reader that the declaration brings along is unused.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/audience.hpp"
#include "contracts/forward.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/library_records.hpp"

namespace contracts {

// The outcome of the evidence review of a claim or of a whole piece. The wire strings are
// Spanish. Positions follow the declaration order; the severity (below) is a different order.
enum class ReviewStatus : std::uint8_t {
  NoEvaluado,
  Verificado,
  Revisar,
  EvidenciaInsuficiente,
  Bloqueado,
};
inline constexpr std::size_t kReviewStatusCount = 5;

LUMI_JSON_ENUM(ReviewStatus, (NoEvaluado, "NO_EVALUADO"), (Verificado, "VERIFICADO"), (Revisar, "REVISAR"),
               (EvidenciaInsuficiente, "EVIDENCIA_INSUFICIENTE"), (Bloqueado, "BLOQUEADO"))

// What kind of publication a scientific source is. The first four form the group of
// experimental or synthesised evidence; the order is part of the contract.
enum class EvidenceType : std::uint8_t {
  Guideline,
  SystematicReview,
  MetaAnalysis,
  RandomizedTrial,
  Observational,
  CaseReport,
  NarrativeReview,
  Preprint,
  Editorial,
  Other,    // a determined kind that the list does not name
  Unknown,  // the kind has not been determined
};
inline constexpr std::size_t kEvidenceTypeCount = 11;

LUMI_JSON_ENUM(EvidenceType, (Guideline, "GUIDELINE"), (SystematicReview, "SYSTEMATIC_REVIEW"),
               (MetaAnalysis, "META_ANALYSIS"), (RandomizedTrial, "RANDOMIZED_TRIAL"),
               (Observational, "OBSERVATIONAL"), (CaseReport, "CASE_REPORT"), (NarrativeReview, "NARRATIVE_REVIEW"),
               (Preprint, "PREPRINT"), (Editorial, "EDITORIAL"), (Other, "OTHER"), (Unknown, "UNKNOWN"))

// ---- review status --------------------------------------------------------------------------

// The wire string ("NO_EVALUADO").
std::string_view review_status_text(ReviewStatus status) noexcept;
// Exact, case-sensitive lookup of a wire string; anything else (the printed form included) gives
// nothing.
std::optional<ReviewStatus> review_status_from_text(std::string_view text) noexcept;
// From the most reassuring to the most serious: VERIFICADO 0, NO_EVALUADO 1, REVISAR 2,
// EVIDENCIA_INSUFICIENTE 3, BLOQUEADO 4.
int review_severity(ReviewStatus status) noexcept;
// The form shown in documents written for people: the wire string with the underscore replaced
// by a space ("NO EVALUADO"). Output only; the readers refuse it.
std::string review_status_printed(ReviewStatus status);
// The status of a piece from the statuses of its claims: the most serious one, starting from
// VERIFICADO; no claims at all give NO_EVALUADO.
ReviewStatus combine_review_statuses(std::initializer_list<ReviewStatus> statuses) noexcept;
ReviewStatus combine_review_statuses(const std::vector<ReviewStatus>& statuses) noexcept;

// ---- evidence type --------------------------------------------------------------------------

// The wire string ("SYSTEMATIC_REVIEW").
std::string_view evidence_type_text(EvidenceType type) noexcept;
std::optional<EvidenceType> evidence_type_from_text(std::string_view text) noexcept;
// The Spanish label used where the ranking explains an idea ("revisión sistemática").
std::string_view evidence_type_label(EvidenceType type) noexcept;
// Guideline, systematic review, meta-analysis or randomised trial (positions 0 to 3).
constexpr bool is_experimental_or_synthesised(EvidenceType type) noexcept {
  return static_cast<std::uint8_t>(type) <= static_cast<std::uint8_t>(EvidenceType::RandomizedTrial);
}
// The type kept when two copies of one source are merged: an undetermined type never replaces a
// known one; otherwise the incoming type wins.
constexpr EvidenceType merge_evidence_type(EvidenceType kept, EvidenceType incoming) noexcept {
  return incoming == EvidenceType::Unknown ? kept : incoming;
}

// ---- content piece --------------------------------------------------------------------------

// One publishable piece of a project.
struct ContentPiece {
  std::string id;
  std::string project_id;
  PieceKind kind = PieceKind::ShortVideoVertical;
  std::string title;
  WorkflowStatus status = WorkflowStatus::Proposal;
  ReviewStatus review_status = ReviewStatus::NoEvaluado;
  std::optional<std::string> script_id;
  std::optional<std::string> session_id;
  std::optional<std::string> edl_id;
  std::optional<Audience> audience;
  std::optional<std::string> scheduled_for;
  std::optional<std::string> derived_from_piece_id;
  std::vector<std::string> tags;
  std::string created_at;
  std::string updated_at;

  friend bool operator==(const ContentPiece&, const ContentPiece&) = default;
};
LUMI_JSON_RECORD(ContentPiece, id, project_id, kind, title, status, review_status, script_id, session_id, edl_id,
                 audience, scheduled_for, derived_from_piece_id, tags, created_at, updated_at)
LUMI_JSON_EXTERN(ContentPiece)

// The module name under which other areas may also reach these records.
namespace domain {
using contracts::Audience;
using contracts::ContentPiece;
using contracts::EvidenceType;
using contracts::Identity;
using contracts::PieceKind;
using contracts::Project;
using contracts::Series;
using contracts::WorkflowStatus;
}  // namespace domain

}  // namespace contracts
