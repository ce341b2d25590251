// A named person's decision on a piece (approve, ask for changes, exclude), sealed and stored as a
// review event together with the decks it covered, the piece's review status moved to follow it
// and one audit line of ids, counts and the hash.
#pragma once

#include <string>
#include <string_view>

#include "contracts/error.hpp"
#include "contracts/evidence_records.hpp"
#include "core/context/context.hpp"

namespace evidence::review {

inline constexpr std::string_view kReviewerMissing = "Indica el nombre de quien firma la revisión.";
inline constexpr std::string_view kDecisionNoteTooShort = "Añade una nota que explique la decisión.";
inline constexpr std::string_view kApproveRecovery =
    "Corrige, resuelve o confirma cada punto, o excluye de la pieza lo que no pueda respaldarse.";

// Builds the review afresh (claims detected again), refuses an approval while anything is open
// and a non-approval without an 8-character note, then stores the sealed event.
contracts::Result<contracts::evidence::ReviewEvent> sign_piece(const core::context::AppContext& ctx,
                                                               const std::string& piece_id,
                                                               std::string_view reviewer_name,
                                                               contracts::evidence::ReviewDecision decision,
                                                               std::string_view note);

}  // namespace evidence::review
