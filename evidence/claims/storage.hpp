// Small operations on stored claims and on the tables kept beside them: the claims of a piece in
// creation order, deleting a claim with its human confirmation, what the user took away by hand
// (deleted claims, unlinked sources), and the rows that tie a piece's claims to the slide decks
// they were read from.
#pragma once

#include <optional>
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

// Deletes the claim's confirmation row, then the claim, then the record of the sources the user
// unlinked from it; true when a claim row was deleted. The claim's deck row stays.
Result<bool> remove(const AppContext& ctx, const std::string& claim_id);

// ---- what the user took away by hand ------------------------------------------------------------
//
// Extractions add claims and automatic links again whenever the text still holds the sentence or
// its block still cites the source; these rows keep the user's deletions and unlinks standing.

// The extraction scope that makes and keeps the claim: "piece:{id}" for a claim of a piece,
// "script:{id}" for a claim of a script alone; none for a claim of neither.
std::optional<std::string> scope_of(const Claim& claim);

// The user's deletion: the claim's sentence (its key) is remembered in the claim's scope, so no
// later extraction of that scope makes a new claim of it, then the claim goes as `remove` takes
// it. A stored claim with the same key is still carried. True when a claim row was deleted.
Result<bool> withdraw(const AppContext& ctx, const std::string& claim_id);

// The keys of the sentences whose claims the user deleted in a scope.
Result<std::set<std::string>> withdrawn_keys(const AppContext& ctx, const std::string& scope);

// A source the user unlinked from a claim: the automatic links never add it to that claim again,
// until the user links it by hand (`relinked`).
Status unlinked(const AppContext& ctx, const std::string& claim_id, const std::string& source_id);
Status relinked(const AppContext& ctx, const std::string& claim_id, const std::string& source_id);
Result<std::set<std::string>> unlinked_sources(const AppContext& ctx, const std::string& claim_id);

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
