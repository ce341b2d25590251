// Blank records and the study design read from publication types and titles.
#include <gtest/gtest.h>

#include "evidence/providers/classify.hpp"

namespace classify_test {

using contracts::EvidenceType;
using evidence::providers::blank;
using evidence::providers::classify_evidence;

TEST(ClassifyEvidence, TypesThenTitleThenReview) {
  struct Case {
    std::vector<std::string> types;
    std::string title;
    EvidenceType expected;
  };
  const std::vector<Case> cases = {
      {{"Letter", "Meta-Analysis"}, "", EvidenceType::MetaAnalysis},
      {{"Review"}, "Statins after stroke: a systematic review", EvidenceType::SystematicReview},
      {{"Review"}, "Statins after stroke", EvidenceType::NarrativeReview},
      {{"Systematic Review"}, "A randomized trial", EvidenceType::SystematicReview},
      {{}, "Ensayo clínico aleatorizado de dos pautas", EvidenceType::RandomizedTrial},
      {{}, "A randomized comparison of two dressings", EvidenceType::Unknown},
      {{}, "Mendelian randomization of statins", EvidenceType::Observational},
      {{"posted-content"}, "", EvidenceType::Preprint},
      {{"preprint"}, "", EvidenceType::Preprint},
      {{"Commentary"}, "", EvidenceType::Editorial},
      {{"Newsletter"}, "", EvidenceType::Editorial},
      {{"Case Report"}, "", EvidenceType::Unknown},
      {{"Case Reports"}, "", EvidenceType::CaseReport},
      {{}, "A case report of X", EvidenceType::CaseReport},
      {{}, "guia de practica clinica", EvidenceType::Unknown},
      {{}, "GUÍA DE PRÁCTICA clínica", EvidenceType::Guideline},
      {{}, "METAANÁLISIS de ensayos", EvidenceType::MetaAnalysis},
      {{"Pragmatic Clinical Trial"}, "", EvidenceType::RandomizedTrial},
      {{"Journal Article", "Observational Study"}, "A guideline", EvidenceType::Observational},
      {{"Review"}, "A registry", EvidenceType::Observational},
      {{}, "", EvidenceType::Unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_evidence(c.types, c.title), c.expected) << c.title;
}

TEST(BlankRecord, FreshIdOneClockReading) {
  auto a = blank(contracts::evidence::SourceProvider::Crossref);
  auto b = blank(contracts::evidence::SourceProvider::Crossref);
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.retrieved_at, a.last_checked_at);
  EXPECT_EQ(a.provider, contracts::evidence::SourceProvider::Crossref);
  EXPECT_EQ(a.validation_status, contracts::evidence::SourceValidationStatus::Validated);
  EXPECT_EQ(a.validation_level, contracts::evidence::ValidationLevel::ExistenceMetadata);
  EXPECT_EQ(a.evidence_type, EvidenceType::Unknown);
  EXPECT_EQ(a.version, 1u);
  EXPECT_TRUE(a.title.empty() && a.canonical_url.empty() && a.authors.empty() && !a.doi && !a.year);
}

}  // namespace classify_test
