/*
 * Sets the starting values of a source record and derives its study design from keywords. A parser
 * calls blank first, fills in what the provider sent, and calls classify_evidence at the end,
 * because the result depends on the collected publication types and the finished title.
 */
#include "evidence/providers/classify.hpp"

#include <initializer_list>
#include <utility>

#include "contracts/ids.hpp"
#include "privacy/pattern.hpp"

namespace evidence::providers {

using contracts::evidence::SourceValidationStatus;
using contracts::evidence::TextAvailability;
using contracts::evidence::ValidationLevel;

SourceRecord blank(SourceProvider provider) {
  SourceRecord r;
  r.id = contracts::ids::new_id();
  r.provider = provider;
  r.evidence_type = EvidenceType::Unknown;
  // The lowest starting point: a parser raises it once it has found more, as parse_work does for
  // an abstract.
  r.text_availability = TextAvailability::MetadataOnly;
  r.validation_status = SourceValidationStatus::Validated;
  r.validation_level = ValidationLevel::ExistenceMetadata;
  r.retrieved_at = contracts::ids::now_ts();
  r.last_checked_at = r.retrieved_at;
  r.version = 1;
  return r;
}

namespace {

// A plain, case-sensitive substring test, so callers pass lower-cased text and lower-case words.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto w : words) {
    if (text.find(w) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

// The provider's own types are tried before the title, so a title keyword counts only when no type
// rule matched.
EvidenceType classify_evidence(const std::vector<std::string>& publication_types, std::string_view title) {
  std::vector<std::string> types;
  types.reserve(publication_types.size());
  for (const auto& t : publication_types) types.push_back(privacy::detector::lower(t));
  static const std::pair<std::string_view, EvidenceType> kTypeRules[] = {
      {"guideline", EvidenceType::Guideline},
      {"meta-analysis", EvidenceType::MetaAnalysis},
      {"systematic review", EvidenceType::SystematicReview},
      {"randomized controlled trial", EvidenceType::RandomizedTrial},
      {"pragmatic clinical trial", EvidenceType::RandomizedTrial},
      {"equivalence trial", EvidenceType::RandomizedTrial},
      {"observational study", EvidenceType::Observational},
      {"case reports", EvidenceType::CaseReport},
      {"preprint", EvidenceType::Preprint},
      {"posted-content", EvidenceType::Preprint},
      {"editorial", EvidenceType::Editorial},
      {"comment", EvidenceType::Editorial},
      {"letter", EvidenceType::Editorial},
  };
  // Keywords form the outer loop, so the order of the rules decides and not the order of the
  // types: "Letter" followed by "Meta-Analysis" gives MetaAnalysis.
  for (const auto& [keyword, result] : kTypeRules) {
    for (const auto& t : types) {
      if (t.find(keyword) != std::string::npos) return result;
    }
  }
  const std::string t = privacy::detector::lower(title);
  if (contains_any(t, {"guideline", "guía de práctica"})) return EvidenceType::Guideline;
  if (contains_any(t, {"meta-analysis", "metaanalysis", "metaanálisis"})) return EvidenceType::MetaAnalysis;
  if (contains_any(t, {"systematic review", "revisión sistemática"})) return EvidenceType::SystematicReview;
  // Both a randomisation word and a trial word are needed. "Mendelian randomization" does not
  // contain "randomized", so such a title can reach the observational rule below.
  if (contains_any(t, {"randomized", "randomised", "aleatorizado"}) && contains_any(t, {"trial", "ensayo"})) {
    return EvidenceType::RandomizedTrial;
  }
  if (contains_any(t, {"cohort", "case-control", "cross-sectional", "observational", "mendelian randomization",
                       "registry"})) {
    return EvidenceType::Observational;
  }
  if (contains_any(t, {"case report"})) return EvidenceType::CaseReport;
  // Left until last because a bare "review" says little: a title that names a more specific design
  // wins over it.
  for (const auto& type : types) {
    if (type.find("review") != std::string::npos) return EvidenceType::NarrativeReview;
  }
  return EvidenceType::Unknown;
}

}  // namespace evidence::providers
