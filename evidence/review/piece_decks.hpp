// The decks of a piece as the review page shows them: each linked deck with the claims read from
// it, whether the piece's current sign-off covers the deck as it is now, and its open critical
// patient-data findings. Reads only.
#pragma once

#include <string>
#include <vector>

#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"
#include "core/context/context.hpp"
#include "evidence/claims/decks.hpp"

namespace evidence::review {

// Names one piece.
struct PieceArg {
  std::string piece_id;
  friend bool operator==(const PieceArg&, const PieceArg&) = default;
};
LUMI_JSON_RECORD(PieceArg, piece_id)

// The piece's decks against its signing event: the latest review event when it approved the
// piece, none otherwise (an earlier approval does not count).
contracts::Result<std::vector<decks::PieceDeck>> piece_decks(const core::context::AppContext& ctx,
                                                             const std::string& piece_id);

}  // namespace evidence::review
