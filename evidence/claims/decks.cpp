/*
 * Turns the claim-like sentences of a piece's linked decks into stored claims, and builds the view
 * of those decks. Extraction loads the stored deck claims through their rows, collects the keys it
 * must not claim again, walks the deck sentences to carry or create claims, and finally settles
 * the stored claims no sentence took. The `used` and `seen` sets tie these passes together: the
 * first holds claim ids already taken, the second sentence keys already handled. The view only
 * reads, joining the service's decks with the rows and the signed hashes.
 */
#include "evidence/claims/decks.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <utility>

#include "contracts/ids.hpp"
#include "core/store/db.hpp"
#include "core/store/pieces.hpp"
#include "core/store/stored_evidence.hpp"
#include "evidence/claims/evaluation.hpp"
#include "evidence/claims/extract.hpp"
#include "evidence/claims/sentences.hpp"
#include "evidence/claims/storage.hpp"
#include "evidence/db.hpp"
#include "evidence/text.hpp"

namespace evidence::decks {

namespace {

namespace ce = contracts::evidence;
using ce::Claim;

// Picks out the finding that says a claim's sentence is gone. It decides three things here:
// whether a claim still holds its key, what is erased when the sentence turns up again, and
// whether a claim was already marked.
bool text_changed_rule(const ce::ReviewFinding& f) { return f.rule == "CLAIM_TEXT_CHANGED"; }

// A stored deck claim with the deck of its row and its sentence key.
struct DeckClaim {
  Claim claim;
  std::string deck_id;
  std::string key;
};

// Keeps one row per claim: a second write for the same claim id moves the row to the new deck,
// slide and element. The conflict clause leaves `piece_id` as first inserted.
Status upsert_row(const AppContext& ctx, const std::string& claim_id, const std::string& piece_id,
                  const std::string& deck_id, const contracts::traits::LinkedDeckBlock& block) {
  auto lease = ctx.db->acquire();
  if (!lease) return contracts::fail(std::move(lease).error());
  auto stmt = core::store::Statement::prepare(
      **lease,
      "INSERT INTO evidence_deck_claims(claim_id, piece_id, deck_id, slide_id, slide_number, element_id, updated_at) "
      "VALUES (?,?,?,?,?,?,?) ON CONFLICT(claim_id) DO UPDATE SET deck_id = excluded.deck_id, slide_id = "
      "excluded.slide_id, slide_number = excluded.slide_number, element_id = excluded.element_id, updated_at = "
      "excluded.updated_at");
  if (!stmt) return contracts::fail(std::move(stmt).error());
  if (auto st = stmt->bind_all(claim_id, piece_id, deck_id, block.slide_id, static_cast<std::int64_t>(block.slide_number),
                               block.location, contracts::ids::now_ts());
      !st) {
    return st;
  }
  if (auto done = stmt->run(); !done) return contracts::fail(std::move(done).error());
  return {};
}

}  // namespace

Status extract_claims(const AppContext& ctx, const std::string& piece_id, const std::vector<LinkedDeck>& decks) {
  if (!ctx.services.deck_links()) return {};
  claims::ScopeLock lock("piece:" + piece_id);

  auto stored_rows = rows(ctx, piece_id);
  if (!stored_rows) return contracts::fail(std::move(stored_rows).error());
  // With no decks but some rows left the run goes on, so that claims of unlinked decks still reach
  // the last loop.
  if (decks.empty() && stored_rows->empty()) return {};

  std::vector<DeckClaim> deck_claims;
  std::set<std::string> deck_claim_ids;
  for (const auto& row : *stored_rows) {
    auto found = ctx.store->find<Claim>(row.claim_id);
    if (!found) return contracts::fail(std::move(found).error());
    // A row can outlive its claim; it is dropped here and the run continues.
    if (!*found) {
      if (auto st = forget(ctx, row.claim_id); !st) return st;
      continue;
    }
    deck_claim_ids.insert((*found)->id);
    // The key must be taken before the claim is moved into the vector on the next line.
    std::string k = claims::claim_key(**found);
    deck_claims.push_back(DeckClaim{std::move(**found), row.deck_id, std::move(k)});
  }

  auto piece = core::store::get_piece<contracts::ContentPiece>(*ctx.store, piece_id);
  if (!piece) return contracts::fail(std::move(piece).error());
  auto of_piece = claims::for_piece(ctx, *piece);
  if (!of_piece) return contracts::fail(std::move(of_piece).error());
  // Sentences the piece's own text already holds as claims; a claim marked as gone from its text
  // does not hold its sentence any more.
  std::set<std::string> other_keys;
  for (const auto& c : *of_piece) {
    // Deck claims belong to the piece too, so they are left out; otherwise their own keys would
    // block their sentences from carrying them.
    if (deck_claim_ids.contains(c.id) || std::any_of(c.findings.begin(), c.findings.end(), text_changed_rule)) continue;
    other_keys.insert(claims::claim_key(c));
  }

  auto withdrawn = claims::withdrawn_keys(ctx, "piece:" + piece_id);
  if (!withdrawn) return contracts::fail(std::move(withdrawn).error());
  auto disclosures = claims::conflicts(ctx);
  claims::SourceCache run_sources;  // each source read once for the whole run
  if (!disclosures) return contracts::fail(std::move(disclosures).error());

  std::set<std::string> used;
  std::set<std::string> seen;
  // The stored deck claims by key, in their listing order: a sentence looks only at its own key's.
  std::unordered_map<std::string, std::vector<const DeckClaim*>> by_key;
  // The map points into `deck_claims`, so that vector must not grow or be reordered from here on.
  for (const auto& dc : deck_claims) by_key[dc.key].push_back(&dc);
  // Returns the first stored claim with the key that is still unused, or null; a null `deck_id`
  // accepts any deck. With one key stored for decks A and B, a sentence in B gets B's claim
  // although A's is listed first.
  const auto take = [&](const std::string& k, const std::string* deck_id) -> const DeckClaim* {
    const auto it = by_key.find(k);
    if (it == by_key.end()) return nullptr;
    for (const DeckClaim* dc : it->second) {
      if (!used.contains(dc->claim.id) && (!deck_id || dc->deck_id == *deck_id)) return dc;
    }
    return nullptr;
  };
  for (const auto& deck : decks) {
    for (const auto& block : deck.blocks) {
      for (const auto& sentence : evidence::text::sentences(block.text)) {
        const auto kind = claims::classify(sentence.text);
        if (!kind) continue;
        const std::string k = claims::key(sentence.text);
        // The insert both tests and records the key, so a sentence repeated on a later slide or
        // deck stops here and the claim's row keeps the first place it was found.
        if (other_keys.contains(k) || !seen.insert(k).second) continue;

        Claim claim;
        const DeckClaim* carried = take(k, &deck.deck_id);
        if (!carried) carried = take(k, nullptr);
        if (carried) {
          // The claim is copied, so the stored state in `deck_claims` stays as it was read.
          claim = carried->claim;
        } else if (withdrawn->contains(k)) {
          continue;  // the user deleted this sentence's claim from the piece
        } else {
          claim = claims::blank_claim(sentence.text, *kind);
          claim.piece_id = piece_id;
        }
        // Links come first and the text-changed findings go next, because the evaluation below
        // works on the claim as it stands then.
        if (auto st = claims::auto_link(ctx, claim, block.source_ids); !st) return st;
        std::erase_if(claim.findings, text_changed_rule);
        used.insert(claim.id);
        if (auto st = claims::evaluate_and_save_if_changed(ctx, claim, *disclosures, &run_sources); !st) return st;
        // The row is written even when the claim itself did not change, since the sentence may
        // have moved to another slide or deck.
        if (auto st = upsert_row(ctx, claim.id, piece_id, deck.deck_id, block); !st) return st;
      }
    }
  }

  // Settles what no sentence took. With stored keys A and B and decks that now say A and C, A was
  // carried, C became a new claim and B arrives here. A second stored claim with key A would
  // arrive here too.
  for (const auto& dc : deck_claims) {
    if (used.contains(dc.claim.id)) continue;
    if (!claims::worth_keeping(dc.claim)) {
      if (auto st = forget(ctx, dc.claim.id); !st) return st;
      if (auto gone = claims::remove(ctx, dc.claim.id); !gone) return contracts::fail(std::move(gone).error());
      continue;
    }
    // Both marks present means an earlier run did this already; skipping keeps a second finding
    // from being added on each run. If only the flag was cleared, the claim is marked again.
    if (dc.claim.needs_rereview && std::any_of(dc.claim.findings.begin(), dc.claim.findings.end(), text_changed_rule)) {
      continue;
    }
    Claim kept = dc.claim;
    kept.needs_rereview = true;
    kept.status = contracts::ReviewStatus::Revisar;
    kept.findings.push_back(claims::text_changed(kept, kDeckTextChangedMessage, kDeckTextChangedSuggestion));
    kept.updated_at = contracts::ids::now_ts();
    if (auto st = evidence::db::put(ctx, kept); !st) return st;
  }
  return {};
}

// A missing service is an empty list and not an error, so callers need no separate case for it.
Result<std::vector<LinkedDeck>> linked(const AppContext& ctx, const std::string& piece_id) {
  const auto service = ctx.services.deck_links();
  if (!service) return std::vector<LinkedDeck>{};
  return service->decks_for_piece(piece_id);
}

Result<std::vector<PieceDeck>> for_piece(const AppContext& ctx, const std::string& piece_id,
                                         const std::optional<std::string>& signing_event_id) {
  auto decks = linked(ctx, piece_id);
  if (!decks) return contracts::fail(std::move(decks).error());
  auto piece_rows = rows(ctx, piece_id);
  if (!piece_rows) return contracts::fail(std::move(piece_rows).error());
  std::vector<Signed> covered;
  // Without a signing event `covered` stays empty and every deck below reports false.
  if (signing_event_id) {
    auto got = signed_decks(ctx, *signing_event_id);
    if (!got) return contracts::fail(std::move(got).error());
    covered = std::move(*got);
  }
  std::vector<PieceDeck> out;
  out.reserve(decks->size());
  for (const auto& deck : *decks) {
    PieceDeck view;
    view.deck_id = deck.deck_id;
    view.title = deck.title;
    view.revision = deck.revision;
    // Rows whose deck is no longer linked match no deck here, so their claims do not show in the
    // view.
    for (const auto& row : *piece_rows) {
      if (row.deck_id == deck.deck_id) view.claim_ids.push_back(row.claim_id);
    }
    // Id and hash must both match: a deck signed with hash h1 whose content now hashes to h2 is
    // not covered.
    view.covered_by_signature = std::any_of(covered.begin(), covered.end(), [&](const Signed& s) {
      return s.deck_id == deck.deck_id && s.content_hash == deck.content_hash;
    });
    view.privacy_critical_pending = deck.privacy_critical_pending;
    out.push_back(std::move(view));
  }
  return out;
}

}  // namespace evidence::decks
