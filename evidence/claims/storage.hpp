// Small operations on stored claims and on the two tables kept beside them: the claims of a piece
// in creation order, deleting a claim with its human confirmation, and the rows that tie a piece's
// claims to the slide decks they were read from.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "contracts/error.hpp"
#include "contracts/evidence_records.hpp"
#include "contracts/piece_records.hpp"
#include "contracts/traits.hpp"
#include "core/context/context.hpp"

namespace evidence::claims {

using contracts::Result;
using contracts::Status;
using contracts::evidence::Claim;
using core::context::AppContext;

// The piece's claims, plus the claims of its script that belong to no piece while none of the
// piece's claims carries a time range; ordered by created_at, then id, byte for byte.
Result<std::vector<Claim>> for_piece(const AppContext& ctx, const contracts::ContentPiece& piece);

// Deletes the claim's confirmation row, then the claim; true when a claim row was deleted. The
// claim's deck row stays.
Result<bool> remove(const AppContext& ctx, const std::string& claim_id);

// Stable sort by created_at, then id, byte for byte.
void sort_by_creation(std::vector<Claim>& claims);

}  // namespace evidence::claims

namespace evidence::decks {

using contracts::Result;
using contracts::Status;
using core::context::AppContext;

struct Row {
  std::string claim_id;
  std::string deck_id;
  friend bool operator==(const Row&, const Row&) = default;
};

// The piece's deck rows in the order they were first written.
Result<std::vector<Row>> rows(const AppContext& ctx, const std::string& piece_id);
Status forget(const AppContext& ctx, const std::string& claim_id);
Result<std::set<std::string>> claim_ids(const AppContext& ctx, const std::string& piece_id);

// One deck as a signature covered it.
struct Signed {
  std::string deck_id;
  std::string title;
  std::int64_t revision = 0;
  std::string content_hash;
  friend bool operator==(const Signed&, const Signed&) = default;
};

// The decks the review event covered, by deck id.
Result<std::vector<Signed>> signed_decks(const AppContext& ctx, const std::string& review_event_id);

// How the piece's linked decks differ from those the signature covered: one text per linked deck
// not covered or changed since (in the linked order), then one per covered deck no longer linked
// (by deck id). Empty when the decks are as signed.
Result<std::vector<std::string>> changes_since(const AppContext& ctx, const std::string& review_event_id,
                                               const std::vector<contracts::traits::LinkedDeck>& linked);

}  // namespace evidence::decks
