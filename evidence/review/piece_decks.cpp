/*
 * Picks the latest review event of a piece and, when that event is an approval, hands its id to
 * the deck listing.
 */
#include "evidence/review/piece_decks.hpp"

#include "evidence/review/inputs.hpp"

namespace evidence::review {

contracts::Result<std::vector<decks::PieceDeck>> piece_decks(const core::context::AppContext& ctx,
                                                             const std::string& piece_id) {
  auto last = last_event(ctx, piece_id);
  if (!last) return contracts::fail(std::move(last).error());
  std::optional<std::string> signing;
  // A piece without events and one whose latest decision differs both leave `signing` empty.
  if (*last && (*last)->decision == contracts::evidence::ReviewDecision::Approved) signing = (*last)->id;
  return decks::for_piece(ctx, piece_id, signing);
}

}  // namespace evidence::review
