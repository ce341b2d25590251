// The review of one piece, built afresh by every reader: the claims brought up to date, the piece
// findings, the content hash, the check of the last sign-off against its seal and that hash, the
// status with its counts and limitations, and the piece's stored review status kept in step.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "contracts/error.hpp"
#include "contracts/evidence_records.hpp"
#include "contracts/piece_records.hpp"
#include "contracts/traits.hpp"
#include "core/context/context.hpp"

namespace evidence::review {

using contracts::Result;
using contracts::ReviewStatus;
using contracts::evidence::ReviewReport;
using contracts::traits::LinkedDeck;
using core::context::AppContext;

// One build: the report shown to the user and what the sign-off and the gate build on. Never stored.
struct Review {
  ReviewReport report;
  std::string content_hash;
  std::vector<std::string> source_ids;
  std::vector<LinkedDeck> decks;
  std::vector<std::string> deck_changes;  // set only for a validly sealed approval of older content
};

inline constexpr std::string_view kSealInvalid = "La firma de la última aprobación no se puede validar en esta instalación.";
inline constexpr std::string_view kStaleGeneral =
    "La aprobación anterior ya no es válida: el contenido o sus fuentes han cambiado desde entonces.";
inline constexpr std::string_view kClaimsAutomatic =
    "La detección de afirmaciones es automática y puede omitir frases: revisa el texto completo de la pieza.";
inline constexpr std::string_view kNotPeerReview =
    "Este informe no sustituye la revisión por pares, la evaluación clínica ni la revisión legal.";

// The more severe of the two in the order VERIFICADO < NO_EVALUADO < REVISAR <
// EVIDENCIA_INSUFICIENTE < BLOQUEADO (`contracts::review_severity`, not the declaration order).
ReviewStatus worse(ReviewStatus a, ReviewStatus b) noexcept;

// `reextract` detects the piece's claims (and its decks' claims) again first; otherwise the stored
// claims are evaluated again one by one. Writes the piece's review status back when it changed,
// on a fresh read of the piece (NOT_FOUND when it was deleted meanwhile).
Result<Review> build(const AppContext& ctx, const std::string& piece_id, bool reextract);

// The time texts of reports and sign-offs; contracts::ids::now_ts unless a test set another.
std::string now();
// Replaces the clock (an empty function restores the real one). For tests.
void set_clock(std::function<std::string()> clock);

}  // namespace evidence::review
