// Faithfulness of an adaptation to its original (figures, hedges, negations, conditions and
// absolutes), the figure extractor and the built-in audience profiles. Pure; never fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/audience.hpp"
#include "contracts/json/dialect.hpp"

namespace editorial::text::variant {

struct VariantWarning {
  std::string rule;
  std::string message;
  std::vector<std::string> items;
  bool blocking = false;
  friend bool operator==(const VariantWarning&, const VariantWarning&) = default;
};
LUMI_JSON_RECORD(VariantWarning, rule, message, items, blocking)

struct VariantCheck {
  std::vector<VariantWarning> warnings;
  bool preserved = true;
  friend bool operator==(const VariantCheck&, const VariantCheck&) = default;
};
LUMI_JSON_RECORD(VariantCheck, warnings, preserved)

struct AudienceProfile {
  contracts::Audience audience = contracts::Audience::GeneralPublic;
  std::string label;
  std::string description;
  float target_readability_min = 0;
  float target_readability_max = 0;
  std::uint32_t max_sentence_words = 0;
  float max_term_density = 0;
  std::vector<std::string> guidance;
  friend bool operator==(const AudienceProfile&, const AudienceProfile&) = default;
};
LUMI_JSON_RECORD(AudienceProfile, audience, label, description, target_readability_min, target_readability_max,
                 max_sentence_words, max_term_density, guidance)

VariantCheck check(std::string_view original, std::string_view variant);

// Figures in text order: runs of ASCII digits with an inner "." or "," before a digit (written
// "."), and "%" appended when one follows after plain spaces.
std::vector<std::string> numbers(std::string_view text);

// The phrases of the list that occur in the text, in list order: a phrase ending in a space is
// looked for after a space in the folded text padded with spaces; any other as whole words.
std::vector<std::string> present(std::string_view text, const std::vector<std::string>& phrases);

std::vector<AudienceProfile> audience_profiles();

}  // namespace editorial::text::variant
