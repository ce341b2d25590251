// The deck side of a piece's claims: claim-like sentences of the slide decks linked to a piece
// become claims of the piece, each with a row saying which deck, slide and element it came from;
// and the view of a piece's linked decks with the claims read from each and whether the piece's
// signature still covers it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/traits.hpp"
#include "core/context/context.hpp"

namespace evidence::decks {

using contracts::Result;
using contracts::Status;
using contracts::traits::LinkedDeck;
using core::context::AppContext;

inline constexpr std::string_view kDeckTextChangedMessage =
    "Esta frase ya no aparece tal cual en el mazo de láminas vinculado.";
inline constexpr std::string_view kDeckTextChangedSuggestion =
    "Revisa la frase nueva de la lámina y vuelve a enlazar la evidencia, o elimina esta afirmación.";

// Walks the decks' blocks and sentences in order under the piece's extraction lock. A sentence
// whose key a claim of the piece's own text already has, or that an earlier block gave, is
// skipped; otherwise it carries the first unused deck claim with that key (same deck first, then
// any deck) or becomes a new claim. Every such claim gets SUPPORTS links to the block's cited
// sources (each watched), loses its text-changed findings, is evaluated, saved when it differs
// from its stored copy, and its deck row is written again. Deck claims no sentence matched are
// deleted with their row when nobody worked on them, otherwise marked for re-review once. Does
// nothing without a deck links service.
Status extract_claims(const AppContext& ctx, const std::string& piece_id, const std::vector<LinkedDeck>& decks);

// One deck linked to a piece, as the front end shows it.
struct PieceDeck {
  std::string deck_id;
  std::string title;
  std::uint32_t revision = 0;
  std::vector<std::string> claim_ids;
  bool covered_by_signature = false;
  std::optional<std::uint32_t> privacy_critical_pending;

  friend bool operator==(const PieceDeck&, const PieceDeck&) = default;
};
LUMI_JSON_RECORD(PieceDeck, deck_id, title, revision, claim_ids, covered_by_signature, privacy_critical_pending)

// The piece's decks as the deck links service gives them; empty without that service.
Result<std::vector<LinkedDeck>> linked(const AppContext& ctx, const std::string& piece_id);

// One element per linked deck, in the service's order: the deck rows' claim ids (row order) and
// whether the signing event recorded the deck with its present content hash.
Result<std::vector<PieceDeck>> for_piece(const AppContext& ctx, const std::string& piece_id,
                                         const std::optional<std::string>& signing_event_id);

}  // namespace evidence::decks
