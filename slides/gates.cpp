/*
 * Works out whether a deck may be exported as final, as a draft only or not at all. A linked deck
 * gets its answer from the review gate, or from a fallback when the piece or the gate is missing,
 * and the deck's archived state is added on top. The two permissions are computed last, from the
 * collected reasons.
 */
#include "slides/gates.hpp"

#include "core/store/pieces.hpp"

namespace slides {

using contracts::fail;

contracts::Result<DeckExportClearance> deck_clearance(core::context::AppContext& ctx, const model::Deck& deck) {
  DeckExportClearance out;
  out.deck_id = deck.id;
  if (!deck.piece_id) {
    out.can_export_final = true;
    out.can_export_draft = true;
    return out;
  }
  auto piece = core::store::find_piece<contracts::ContentPiece>(*ctx.store, *deck.piece_id);
  if (!piece) return fail(std::move(piece.error()));
  contracts::traits::ExportClearance gate;
  gate.piece_id = *deck.piece_id;
  // Both fallbacks leave blocking empty and human_approved untouched and add a draft-only reason,
  // so a draft stays possible and a final export does not.
  if (!*piece) {
    gate.review_status = contracts::ReviewStatus::NoEvaluado;
    gate.draft_only_reasons.emplace_back(kPieceGoneReason);
  } else if (auto review = ctx.services.review_gate(); !review) {
    gate.review_status = (*piece)->review_status;
    gate.draft_only_reasons.emplace_back(kNoGateReason);
  } else {
    auto answer = review->export_clearance(*deck.piece_id);
    if (!answer) return fail(std::move(answer.error()));
    gate = std::move(*answer);
  }
  {
    auto lease = ctx.db->acquire();
    if (!lease) return fail(std::move(lease.error()));
    auto st = core::store::Statement::prepare(**lease, "SELECT archived FROM decks WHERE id = ?");
    if (!st) return fail(std::move(st.error()));
    if (auto b = st->bind(1, deck.id); !b) return fail(std::move(b.error()));
    auto row = st->step();
    if (!row) return fail(std::move(row.error()));
    // Added after the gate's answer has been moved in, since that assignment would overwrite it.
    if (*row && st->column_int64(0) != 0) gate.draft_only_reasons.emplace_back(kArchivedReason);
  }
  out.linked = true;
  out.piece_id = deck.piece_id;
  if (*piece) out.piece_title = (*piece)->title;
  out.review_status = gate.review_status;
  out.human_approved = gate.human_approved;
  out.blocking = std::move(gate.blocking);
  out.draft_only_reasons = std::move(gate.draft_only_reasons);
  // A blocking reason stops both kinds. An approved piece with an archived deck has no blocking
  // reason but one draft-only reason: draft yes, final no.
  out.can_export_draft = out.blocking.empty();
  out.can_export_final = out.blocking.empty() && out.human_approved && out.draft_only_reasons.empty();
  return out;
}

}  // namespace slides
