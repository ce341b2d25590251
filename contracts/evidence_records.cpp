/*
 * Gives evidence vocabularies their mixed-case names and builds the search text of a source. The
 * display_name overloads share one lookup, each with its own table indexed by enumerator value.
 * These names also enter hashed and signed texts, so changing a spelling changes those texts.
 */
#include "contracts/evidence_records.hpp"
#include "contracts/json/instantiate.hpp"

#include <array>

namespace contracts::evidence {

namespace {

// One table per vocabulary, in declaration order.
constexpr std::array<std::string_view, 5> kProviderNames{"Pubmed", "Crossref", "Openalex", "Orcid", "Manual"};
constexpr std::array<std::string_view, 6> kNoticeNames{"Retracted",  "ExpressionOfConcern", "Corrected",
                                                       "Preprint",   "HasPublishedVersion", "Withdrawn"};
constexpr std::array<std::string_view, 4> kClaimKindNames{"Factual", "Interpretation", "Opinion", "Recommendation"};
constexpr std::array<std::string_view, 4> kRelationNames{"Supports", "PartiallySupports", "Contradicts", "Context"};
constexpr std::array<std::string_view, 3> kDecisionNames{"Approved", "ChangesRequested", "Excluded"};

// N comes from the table, so the range check follows its size. ReviewDecision value 1 gives
// "ChangesRequested"; value 3, past the three rows, gives an empty view. An enumerator added
// without a row therefore yields an empty name, not an error.
template <std::size_t N, class E>
std::string_view name_in(const std::array<std::string_view, N>& table, E value) noexcept {
  const auto i = static_cast<std::size_t>(value);
  return i < N ? table[i] : std::string_view{};
}

}  // namespace

std::string_view display_name(SourceProvider value) noexcept { return name_in(kProviderNames, value); }
std::string_view display_name(SourceNotice value) noexcept { return name_in(kNoticeNames, value); }
std::string_view display_name(ClaimKind value) noexcept { return name_in(kClaimKindNames, value); }
std::string_view display_name(EvidenceRelation value) noexcept { return name_in(kRelationNames, value); }
std::string_view display_name(ReviewDecision value) noexcept { return name_in(kDecisionNames, value); }

// The title is not part of the body. Families A and B, no journal, DOI 10.1/x, PMID 7 and no
// abstract give "A B", two blanks, "10.1/x 7" and a final blank.
std::string source_search_body(const SourceRecord& source) {
  std::string body;
  for (std::size_t i = 0; i < source.authors.size(); ++i) {
    if (i != 0) body += ' ';
    body += source.authors[i].family;
  }
  for (const auto* part : {&source.journal, &source.doi, &source.pmid, &source.abstract_text}) {
    // Added even for an absent part, which keeps the number of separators fixed at four after the
    // names.
    body += ' ';
    // part points to an optional: the first star reaches the optional, the second its string.
    if (*part) body += **part;
  }
  return body;
}

}  // namespace contracts::evidence

LUMI_JSON_INSTANTIATE(contracts::evidence::Author)
LUMI_JSON_INSTANTIATE(contracts::evidence::SourceRecord)
LUMI_JSON_INSTANTIATE(contracts::evidence::OrcidImport)
LUMI_JSON_INSTANTIATE(contracts::evidence::ReviewFinding)
LUMI_JSON_INSTANTIATE(contracts::evidence::ClaimStructure)
LUMI_JSON_INSTANTIATE(contracts::evidence::ClaimLink)
LUMI_JSON_INSTANTIATE(contracts::evidence::Claim)
LUMI_JSON_INSTANTIATE(contracts::evidence::EvidenceSpan)
LUMI_JSON_INSTANTIATE(contracts::evidence::SourceVersionRef)
LUMI_JSON_INSTANTIATE(contracts::evidence::ReviewEvent)
LUMI_JSON_INSTANTIATE(contracts::evidence::ReviewReport)
LUMI_JSON_INSTANTIATE(contracts::evidence::GuardianAlert)
LUMI_JSON_INSTANTIATE(contracts::evidence::GuardianWatch)
