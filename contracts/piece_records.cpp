/*
 * Turns review statuses and evidence types into wire strings and back, gives them a form for
 * people, and folds the statuses of claims into one. Wire strings come from the enum's JSON
 * declaration through json::Codec, while the severity order and the Spanish labels are switches
 * here. Both combine_review_statuses overloads run the same template, which ranks by
 * review_severity.
 */
#include "contracts/piece_records.hpp"
#include "contracts/json/instantiate.hpp"

#include <algorithm>

namespace contracts {

std::string_view review_status_text(ReviewStatus status) noexcept { return json::Codec<ReviewStatus>::text(status); }

std::optional<ReviewStatus> review_status_from_text(std::string_view text) noexcept {
  ReviewStatus out{};
  // lookup reports a match by its return value and writes the status into out, so the initial
  // value of out never reaches the caller.
  if (json::Codec<ReviewStatus>::lookup(text, out)) return out;
  return std::nullopt;
}

// The enum's own positions cannot serve as severity: NoEvaluado is declared before Verificado but
// ranks above it.
int review_severity(ReviewStatus status) noexcept {
  switch (status) {
    case ReviewStatus::Verificado:
      return 0;
    case ReviewStatus::NoEvaluado:
      return 1;
    case ReviewStatus::Revisar:
      return 2;
    case ReviewStatus::EvidenciaInsuficiente:
      return 3;
    case ReviewStatus::Bloqueado:
      return 4;
  }
  // A value outside the enumerators ranks with BLOQUEADO, on the serious side.
  return 4;
}

std::string review_status_printed(ReviewStatus status) {
  std::string out(review_status_text(status));
  std::replace(out.begin(), out.end(), '_', ' ');
  return out;
}

namespace {
template <class Range>
ReviewStatus combine(const Range& statuses) noexcept {
  // Without this test an empty list would skip the loop and come out as VERIFICADO.
  if (std::empty(statuses)) return ReviewStatus::NoEvaluado;
  ReviewStatus out = ReviewStatus::Verificado;
  for (ReviewStatus s : statuses) {
    // For VERIFICADO, REVISAR, NO_EVALUADO the severities are 0, 2, 1, so out moves to REVISAR and
    // stays there.
    if (review_severity(s) > review_severity(out)) out = s;
  }
  return out;
}
}  // namespace

ReviewStatus combine_review_statuses(std::initializer_list<ReviewStatus> statuses) noexcept {
  return combine(statuses);
}
ReviewStatus combine_review_statuses(const std::vector<ReviewStatus>& statuses) noexcept { return combine(statuses); }

std::string_view evidence_type_text(EvidenceType type) noexcept { return json::Codec<EvidenceType>::text(type); }

std::optional<EvidenceType> evidence_type_from_text(std::string_view text) noexcept {
  EvidenceType out{};
  if (json::Codec<EvidenceType>::lookup(text, out)) return out;
  return std::nullopt;
}

std::string_view evidence_type_label(EvidenceType type) noexcept {
  switch (type) {
    case EvidenceType::Guideline:
      return "guía";
    case EvidenceType::SystematicReview:
      return "revisión sistemática";
    case EvidenceType::MetaAnalysis:
      return "metaanálisis";
    case EvidenceType::RandomizedTrial:
      return "ensayo aleatorizado";
    case EvidenceType::Observational:
      return "estudio observacional";
    case EvidenceType::CaseReport:
      return "caso clínico";
    case EvidenceType::NarrativeReview:
      return "revisión narrativa";
    case EvidenceType::Preprint:
      return "preprint";
    case EvidenceType::Editorial:
      return "editorial";
    case EvidenceType::Other:
      return "otro";
    case EvidenceType::Unknown:
      return "sin clasificar";
  }
  return "sin clasificar";
}

}  // namespace contracts

LUMI_JSON_INSTANTIATE(contracts::ContentPiece)
