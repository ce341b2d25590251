// The checks of a publication's text against the rules of its kind and platform, the comparison of
// a variant with its original, the planned-date test and the refusal of an export with blocking
// points. Pure: the caller gathers the inputs from storage.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/error.hpp"
#include "editorial/posts/records.hpp"
#include "editorial/profile/records.hpp"

namespace editorial::posts::service {

struct CheckInputs {
  std::vector<model::PublicationUnit> units;
  std::vector<std::string> references;  // short references of the cited sources in the library
  model::PublicationRules rules;
  profile::ConflictMatches conflicts;
  std::uint32_t unresolved_sources = 0;
  contracts::PieceKind kind = contracts::PieceKind::PostLinkedin;
  bool include_references = true;
  bool include_coi = true;
  bool number_units = true;
  LengthGoal length_goal = LengthGoal::Long;
};

inline constexpr std::string_view kCoiDisabled =
    "Hay una declaración de conflicto de intereses aplicable a este texto y está desactivada. Actívala o corrige "
    "el perfil si ya no procede.";

// The warnings in their fixed order; only COI_DISABLED blocks.
PublicationCheck check_units(const CheckInputs& in);
// The variant check of the two full texts plus SOURCE_ADDED (blocking) for sources the original
// does not cite.
text::variant::VariantCheck check_variant(const std::vector<model::PublicationUnit>& original,
                                          const std::vector<model::PublicationUnit>& variant);
// "AAAA-MM-DD" naming a day that exists: month 1-12 and a day within that month (29 February only
// in a leap year); the year itself is not checked.
bool valid_date(std::string_view text);
// REVIEW_REQUIRED with the reasons counted in the detail and listed in the recovery.
contracts::AppError export_blocked(const std::vector<std::string>& reasons);

}  // namespace editorial::posts::service
