// Style traits that tend to sound generic when read aloud: stock phrases, fillers, repetitions,
// repeated openings, triads, opening connectors, uniform rhythm, em dashes and the user's forbidden
// expressions. Pure; never fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/json/dialect.hpp"

namespace editorial::text::style {

struct StyleMatch {
  std::string excerpt;
  std::uint32_t char_start = 0;
  std::uint32_t char_end = 0;
  friend bool operator==(const StyleMatch&, const StyleMatch&) = default;
};
LUMI_JSON_RECORD(StyleMatch, excerpt, char_start, char_end)

struct StyleFinding {
  std::string rule;
  std::string label;
  std::string explanation;
  std::string suggestion;
  std::vector<StyleMatch> matches;
  float weight = 0;
  friend bool operator==(const StyleFinding&, const StyleFinding&) = default;
};
LUMI_JSON_RECORD(StyleFinding, rule, label, explanation, suggestion, matches, weight)

inline constexpr std::string_view kDisclaimer =
    "Señala rasgos de estilo que suelen sonar genéricos. No determina si un texto lo ha escrito una persona o "
    "una IA.";

struct StyleReport {
  float score = 0;
  std::string level;
  std::vector<StyleFinding> findings;
  std::string disclaimer;
  friend bool operator==(const StyleReport&, const StyleReport&) = default;
};
LUMI_JSON_RECORD(StyleReport, score, level, findings, disclaimer)

StyleReport analyze(std::string_view text, const std::vector<std::string>& forbidden);

// Every whole-word occurrence of every phrase, as matches sorted by start (equal starts keep the
// order of the phrases).
std::vector<StyleMatch> collect(std::string_view text, const std::vector<std::string>& phrases);

}  // namespace editorial::text::style
