/*
 * Runs the small SQL statements on the tables kept beside the claims, and gathers and orders the
 * claims themselves. Nothing is held between calls: a statement takes a connection lease, is
 * prepared, bound and run, and the first failure goes straight back to the caller. A deletion by
 * hand enters at `withdraw`, which writes the claim's key under its scope and then hands over to
 * `remove`. The deck half reads the rows that tie claims to decks, and `changes_since` sets the
 * decks a review event covered against those linked now.
 */
#include "evidence/claims/storage.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "contracts/ids.hpp"
#include "core/store/db.hpp"
#include "core/store/stored_evidence.hpp"
#include "evidence/claims/sentences.hpp"
#include "evidence/db.hpp"

namespace evidence::claims {

namespace {

// Expects SQL with exactly one placeholder (SQLite counts them from 1) and drops the number of
// rows touched, so a DELETE that matches nothing is a success. The lease ends with the call, which
// lets `remove` chain several of these around a store operation without holding a connection.
Status run_one(const AppContext& ctx, std::string_view sql, const std::string& value) {
  auto lease = ctx.db->acquire();
  if (!lease) return contracts::fail(std::move(lease).error());
  auto stmt = core::store::Statement::prepare(**lease, sql);
  if (!stmt) return contracts::fail(std::move(stmt).error());
  if (auto st = stmt->bind(1, value); !st) return st;
  if (auto done = stmt->run(); !done) return contracts::fail(std::move(done).error());
  return {};
}

// One write of the user's choices, repeated whole while the database is locked.
Status write_choice(const AppContext& ctx, std::string_view sql, const std::string& a, const std::string& b,
                    const std::optional<std::string>& at = std::nullopt) {
  // The lease and the statement are locals of the attempt, so both are released before
  // `retry_busy` waits and the next attempt starts with fresh ones. The values are captured from
  // outside: a time passed in `at` was read once, and a repeat writes that same time.
  return evidence::db::retry_busy([&]() -> Status {
    auto lease = ctx.db->acquire();
    if (!lease) return contracts::fail(std::move(lease).error());
    auto stmt = core::store::Statement::prepare(**lease, sql);
    if (!stmt) return contracts::fail(std::move(stmt).error());
    // The number of values must match the placeholders: three with a time (the inserts), two
    // without (the delete in `relinked`).
    if (auto st = at ? stmt->bind_all(a, b, *at) : stmt->bind_all(a, b); !st) return st;
    if (auto done = stmt->run(); !done) return contracts::fail(std::move(done).error());
    return {};
  });
}

// Collects the first column of every row as text. The set drops duplicates and the order of the
// query, and a NULL comes out as an empty string. A failure halfway returns the error, not the
// part read so far.
Result<std::set<std::string>> column_set(const AppContext& ctx, std::string_view sql, const std::string& value) {
  auto lease = ctx.db->acquire();
  if (!lease) return contracts::fail(std::move(lease).error());
  auto stmt = core::store::Statement::prepare(**lease, sql);
  if (!stmt) return contracts::fail(std::move(stmt).error());
  if (auto st = stmt->bind(1, value); !st) return contracts::fail(std::move(st).error());
  std::set<std::string> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return contracts::fail(std::move(row).error());
    if (!*row) break;
    out.insert(stmt->column_text(0).value_or(""));
  }
  return out;
}

}  // namespace

void sort_by_creation(std::vector<Claim>& claims) {
  // The id settles equal times, so the order does not depend on how the rows were loaded: with the
  // same created_at, id "a2" comes before "b1" whichever was read first.
  std::stable_sort(claims.begin(), claims.end(), [](const Claim& a, const Claim& b) {
    if (a.created_at != b.created_at) return a.created_at < b.created_at;
    return a.id < b.id;
  });
}

Result<std::vector<Claim>> for_piece(const AppContext& ctx, const contracts::ContentPiece& piece) {
  auto out = ctx.store->list_by<Claim>("piece_id", piece.id);
  if (!out) return out;
  // Decided on the piece's own claims, before any are added. With no claims at all this is false,
  // so a piece that has only a script still shows the script's claims.
  const bool timed = std::any_of(out->begin(), out->end(), [](const Claim& c) { return c.media_time_range.has_value(); });
  if (piece.script_id && !timed) {
    auto of_script = ctx.store->list_by<Claim>("script_id", *piece.script_id);
    if (!of_script) return of_script;
    for (auto& c : *of_script) {
      // Claims of the script that name a piece are skipped: those of this piece are in the list
      // already and would appear twice, the others belong elsewhere. With own claim P1 and script
      // claims P1, S1 (no piece) and S2 (another piece), the result is P1 and S1.
      if (!c.piece_id) out->push_back(std::move(c));
    }
  }
  sort_by_creation(*out);
  return out;
}

Result<bool> remove(const AppContext& ctx, const std::string& claim_id) {
  // Each step runs only if the one before succeeded, and earlier deletes stay done. Calling again
  // after a failure is possible, since absent rows are no error; the answer is then false if the
  // claim row had already gone.
  if (auto st = run_one(ctx, "DELETE FROM evidence_claim_confirmations WHERE claim_id = ?", claim_id); !st) {
    return contracts::fail(std::move(st).error());
  }
  auto gone = evidence::db::remove<Claim>(ctx, claim_id);
  if (!gone) return gone;
  if (auto st = run_one(ctx, "DELETE FROM evidence_claim_unlinked WHERE claim_id = ?", claim_id); !st) {
    return contracts::fail(std::move(st).error());
  }
  return gone;
}

// The piece wins when both ids are set: piece "7" with script "3" gives "piece:7". The prefix
// keeps a piece and a script with equal ids apart, and `withdrawn_keys` must be asked with this
// exact text.
std::optional<std::string> scope_of(const Claim& claim) {
  if (claim.piece_id) return "piece:" + *claim.piece_id;
  if (claim.script_id) return "script:" + *claim.script_id;
  return std::nullopt;
}

Result<bool> withdraw(const AppContext& ctx, const std::string& claim_id) {
  // The claim is loaded first because its key and scope come from the record, which `remove`
  // destroys. An unknown id is not an error: nothing is remembered, and `remove` still clears rows
  // left under it and answers false.
  auto claim = ctx.store->find<Claim>(claim_id);
  if (!claim) return contracts::fail(std::move(claim).error());
  if (*claim) {
    if (const auto scope = scope_of(**claim)) {
      // Written before the deletion, so a failure here leaves the claim in place. The other order
      // could lose the claim without remembering it, and the next extraction would make it again.
      // Withdrawing the same sentence twice keeps the first time, through DO NOTHING.
      if (auto st = write_choice(ctx,
                                 "INSERT INTO evidence_claim_withdrawals(scope, claim_key, withdrawn_at) "
                                 "VALUES (?,?,?) ON CONFLICT(scope, claim_key) DO NOTHING",
                                 *scope, claim_key(**claim), contracts::ids::now_ts());
          !st) {
        return contracts::fail(std::move(st).error());
      }
    }
  }
  return remove(ctx, claim_id);
}

Result<std::set<std::string>> withdrawn_keys(const AppContext& ctx, const std::string& scope) {
  return column_set(ctx, "SELECT claim_key FROM evidence_claim_withdrawals WHERE scope = ?", scope);
}

// Writes only the user's choice; the claim's own links are not touched here. A second unlink of
// the same pair succeeds and keeps the first time.
Status unlinked(const AppContext& ctx, const std::string& claim_id, const std::string& source_id) {
  return write_choice(ctx,
                      "INSERT INTO evidence_claim_unlinked(claim_id, source_id, unlinked_at) VALUES (?,?,?) "
                      "ON CONFLICT(claim_id, source_id) DO NOTHING",
                      claim_id, source_id, contracts::ids::now_ts());
}

Status relinked(const AppContext& ctx, const std::string& claim_id, const std::string& source_id) {
  return write_choice(ctx, "DELETE FROM evidence_claim_unlinked WHERE claim_id = ? AND source_id = ?", claim_id,
                      source_id);
}

Result<std::set<std::string>> unlinked_sources(const AppContext& ctx, const std::string& claim_id) {
  return column_set(ctx, "SELECT source_id FROM evidence_claim_unlinked WHERE claim_id = ?", claim_id);
}

}  // namespace evidence::claims

namespace evidence::decks {

Result<std::vector<Row>> rows(const AppContext& ctx, const std::string& piece_id) {
  auto lease = ctx.db->acquire();
  if (!lease) return contracts::fail(std::move(lease).error());
  // In rowid order: an upsert keeps a row's place, so the deck claims come in the order they
  // were first found.
  auto stmt = core::store::Statement::prepare(
      **lease, "SELECT claim_id, deck_id FROM evidence_deck_claims WHERE piece_id = ? ORDER BY rowid");
  if (!stmt) return contracts::fail(std::move(stmt).error());
  if (auto st = stmt->bind(1, piece_id); !st) return contracts::fail(std::move(st).error());
  std::vector<Row> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return contracts::fail(std::move(row).error());
    if (!*row) break;
    out.push_back(Row{stmt->column_text(0).value_or(""), stmt->column_text(1).value_or("")});
  }
  return out;
}

// Drops the claim's rows for whatever piece or deck they name. `remove` leaves these rows
// standing, so a caller that wants them gone has to ask for it here.
Status forget(const AppContext& ctx, const std::string& claim_id) {
  auto lease = ctx.db->acquire();
  if (!lease) return contracts::fail(std::move(lease).error());
  auto stmt = core::store::Statement::prepare(**lease, "DELETE FROM evidence_deck_claims WHERE claim_id = ?");
  if (!stmt) return contracts::fail(std::move(stmt).error());
  if (auto st = stmt->bind(1, claim_id); !st) return st;
  if (auto done = stmt->run(); !done) return contracts::fail(std::move(done).error());
  return {};
}

// For membership tests: the order given by `rows` is lost, and a claim tied to several decks
// counts once.
Result<std::set<std::string>> claim_ids(const AppContext& ctx, const std::string& piece_id) {
  auto all = rows(ctx, piece_id);
  if (!all) return contracts::fail(std::move(all).error());
  std::set<std::string> out;
  for (auto& r : *all) out.insert(std::move(r.claim_id));
  return out;
}

Result<std::vector<Signed>> signed_decks(const AppContext& ctx, const std::string& review_event_id) {
  auto lease = ctx.db->acquire();
  if (!lease) return contracts::fail(std::move(lease).error());
  auto stmt = core::store::Statement::prepare(
      **lease,
      "SELECT deck_id, title, revision, content_hash FROM evidence_review_decks WHERE review_event_id = ? ORDER BY "
      "deck_id");
  if (!stmt) return contracts::fail(std::move(stmt).error());
  if (auto st = stmt->bind(1, review_event_id); !st) return contracts::fail(std::move(st).error());
  std::vector<Signed> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return contracts::fail(std::move(row).error());
    if (!*row) break;
    out.push_back(Signed{stmt->column_text(0).value_or(""), stmt->column_text(1).value_or(""), stmt->column_int64(2),
                         stmt->column_text(3).value_or("")});
  }
  return out;
}

Result<std::vector<std::string>> changes_since(const AppContext& ctx, const std::string& review_event_id,
                                               const std::vector<contracts::traits::LinkedDeck>& linked) {
  // An event with no deck rows is not an error: every linked deck is then reported as not covered.
  // For example, signed A (revision 2) and B, with C and a changed A (revision 3) linked in that
  // order, give three texts: C not covered, A changed from 2 to 3, B no longer part of the piece.
  auto covered = signed_decks(ctx, review_event_id);
  if (!covered) return contracts::fail(std::move(covered).error());
  std::vector<std::string> out;
  for (const auto& deck : linked) {
    const auto it = std::find_if(covered->begin(), covered->end(),
                                 [&](const Signed& s) { return s.deck_id == deck.deck_id; });
    if (it == covered->end()) {
      // Only the content hash decides whether a deck changed; the revisions are there for the
      // reader. A deck that went from revision 2 to 3 with the same hash gives no text.
      out.push_back(fmt::format("La firma no cubre el mazo de láminas «{}», vinculado a la pieza.", deck.title));
    } else if (it->content_hash != deck.content_hash) {
      out.push_back(fmt::format("El mazo de láminas «{}» ha cambiado desde la firma (revisión firmada {}, actual {}).",
                                deck.title, it->revision, deck.revision));
    }
  }
  // The second pass finds what the first cannot see, decks that are absent from `linked`. Their
  // title has to come from the signed row.
  for (const auto& s : *covered) {
    const bool still = std::any_of(linked.begin(), linked.end(),
                                   [&](const contracts::traits::LinkedDeck& d) { return d.deck_id == s.deck_id; });
    if (!still) {
      out.push_back(fmt::format(
          "El mazo de láminas «{}», que la firma cubría, ya no forma parte de la pieza (desvinculado, archivado o "
          "eliminado).",
          s.title));
    }
  }
  return out;
}

}  // namespace evidence::decks
