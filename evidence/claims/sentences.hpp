// Sentence analysis of the claim detection: whether a sentence is a checkable claim and of which
// kind (a marker ladder over the accent-folded, lower-cased sentence), its PICO-like structure
// (six fixed expressions compiled once per process), the key by which a claim is recognised in a
// later extraction, and a new claim record for a sentence. Plain functions, safe on any thread;
// none of them fails (text that is not valid UTF-8 matches no structure pattern).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "contracts/evidence_records.hpp"
#include "evidence/text.hpp"

namespace evidence::claims {

using contracts::evidence::Claim;
using contracts::evidence::ClaimKind;
using contracts::evidence::ClaimStructure;

// The marker lists, in the order they are tested.
extern const std::array<std::string_view, 15> kStatisticMarkers;
extern const std::array<std::string_view, 9> kOpinionMarkers;
extern const std::array<std::string_view, 18> kRecommendationMarkers;
extern const std::array<std::string_view, 31> kClaimStems;
extern const std::array<std::string_view, 11> kInterpretationMarkers;

// None when the sentence is no claim.
std::optional<ClaimKind> classify(std::string_view sentence);

// Population, comparator, absolute and relative effect, timeframe and uncertainty, each from the
// first match of its pattern in the text as given; intervention and outcome stay empty.
ClaimStructure structure(std::string_view text);

// Folded, lower-cased, white space squashed: equal for sentences that differ only in accents,
// letter case or spacing. Punctuation stays.
std::string key(std::string_view text);
// The key a stored claim is recognised by: that of its detected sentence when the user reworded it.
std::string claim_key(const Claim& claim);

// A new, unstored claim: new id, both timestamps one reading of the clock, the trimmed text, the
// structure of the untrimmed text, every other field at its default.
Claim blank_claim(std::string_view text, ClaimKind kind);

// The expression held by `cell`, compiled on first use.
const privacy::detector::Pattern& rx(evidence::text::PatternCell& cell, std::string_view pattern);

// Number of maximal runs of characters that are not Unicode white space.
std::size_t word_count(std::string_view text);
// Number of Unicode scalar values.
std::size_t char_count(std::string_view text);

}  // namespace evidence::claims
