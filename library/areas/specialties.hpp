// The Spanish health specialties offered while the user types a focus area, each with the English
// MeSH headings its thesaurus lookup starts from. A fixed table compiled into the program.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/json/dialect.hpp"

namespace library::areas::specialties {

struct Specialty {
  std::string_view slug;
  std::string_view label;
  std::vector<std::string_view> aliases;       // lower case, without accents
  std::vector<std::string_view> search_terms;  // English MeSH headings
};

struct SpecialtySuggestion {
  std::string slug;
  std::string label;
  std::vector<std::string> search_terms;
  friend bool operator==(const SpecialtySuggestion&, const SpecialtySuggestion&) = default;
};
LUMI_JSON_RECORD(SpecialtySuggestion, slug, label, search_terms)

struct SpecialtiesArgs {
  std::optional<std::string> query;
};
LUMI_JSON_RECORD(SpecialtiesArgs, query)

// The rows in their fixed order.
std::span<const Specialty> table();
SpecialtySuggestion suggestion(const Specialty& row);
// Every row when the query normalises to nothing; otherwise the rows whose label or an alias (or
// a word of one) begins with the query, then those that only contain it, each group in table order.
std::vector<SpecialtySuggestion> suggest(const std::optional<std::string>& query);
// The first row whose normalised label or alias equals the normalised text.
std::optional<SpecialtySuggestion> exact(std::string_view text);

}  // namespace library::areas::specialties
