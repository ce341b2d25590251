/*
 * Turns a reviewer's decision into a stored, sealed event and carries its effect over to the
 * piece. Checks come first: the name, a fresh review, then the conditions of the decision, so a
 * refusal leaves no event behind. The event is then filled from that same review, sealed and saved
 * with its deck rows. Last, the piece's status is updated under the piece lock and the audit line
 * is written. A failure at any step ends the call with its error.
 */
#include "evidence/review/signoff.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <openssl/crypto.h>

#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "contracts/ids.hpp"
#include "core/audit/audit.hpp"
#include "core/store/codec.hpp"
#include "core/store/piece_lock.hpp"
#include "core/store/pieces.hpp"
#include "core/store/stored_evidence.hpp"
#include "evidence/claims/sentences.hpp"
#include "evidence/db.hpp"
#include "evidence/review/build.hpp"
#include "evidence/review/seal.hpp"
#include "evidence/text.hpp"

namespace evidence::review {

using contracts::AppError;
using contracts::fail;
namespace ce = contracts::evidence;

contracts::Result<ce::ReviewEvent> sign_piece(const AppContext& ctx, const std::string& piece_id,
                                              std::string_view reviewer_name, ce::ReviewDecision decision,
                                              std::string_view note) {
  const std::string reviewer(evidence::text::trim(reviewer_name));
  // The name is tested after trimming, so one made of blanks is refused before the review is
  // built.
  if (reviewer.empty()) return fail(AppError::make(contracts::ErrorCode::InvalidInput, std::string(kReviewerMissing)));

  auto review = build(ctx, piece_id, true);
  if (!review) return fail(std::move(review).error());
  const auto& report = review->report;

  const std::string trimmed_note(evidence::text::trim(note));
  // Claims are counted apart from findings because a claim can lack confirmation with no finding
  // in the REVIEW or BLOCKING counts.
  std::uint32_t unconfirmed = 0;
  for (const auto& c : report.claims) {
    if (c.status != ReviewStatus::Verificado) ++unconfirmed;
  }
  if (decision == ce::ReviewDecision::Approved) {
    std::vector<std::string> open;
    // Each open kind adds its own part to the message: 0 blocking, 2 to review and 1 unconfirmed
    // claim give "2 hallazgo(s) por revisar, 1 afirmación(es) sin confirmar".
    if (report.blocking_count > 0) open.push_back(fmt::format("{} hallazgo(s) bloqueante(s)", report.blocking_count));
    if (report.review_count > 0) open.push_back(fmt::format("{} hallazgo(s) por revisar", report.review_count));
    if (unconfirmed > 0) open.push_back(fmt::format("{} afirmación(es) sin confirmar", unconfirmed));
    if (!open.empty()) {
      auto e = AppError::make(contracts::ErrorCode::ReviewRequired,
                              fmt::format("No se puede aprobar todavía: {}.", fmt::join(open, ", ")));
      e.recovery = std::string(kApproveRecovery);
      return fail(std::move(e));
    }
  } else if (claims::char_count(trimmed_note) < 8) {
    // The length is counted in characters after trimming, so padding does not help a short note.
    // An approval passes without a note.
    return fail(AppError::make(contracts::ErrorCode::InvalidInput, std::string(kDecisionNoteTooShort)));
  }

  // Records the version of each source as it stands at signing. An id the store no longer holds is
  // skipped, so this list can be shorter than `source_ids`.
  std::vector<ce::SourceVersionRef> versions;
  for (const auto& id : review->source_ids) {
    auto source = ctx.store->find<ce::SourceRecord>(id);
    if (!source) return fail(std::move(source).error());
    if (*source) versions.push_back(ce::SourceVersionRef{(*source)->id, (*source)->version});
  }

  // Taken once, so the time that is sealed and the time that is stored are the same text.
  const std::string signed_at = now();
  auto key = signing_key(ctx);
  if (!key) return fail(std::move(key).error());

  ce::ReviewEvent event;
  event.id = contracts::ids::new_id();
  event.piece_id = piece_id;
  event.reviewer_name = reviewer;
  event.decision = decision;
  event.note = trimmed_note;
  event.source_versions = std::move(versions);
  event.content_hash = review->content_hash;
  event.signed_at = signed_at;
  // Sealed from the event's own fields, so the trimmed name and the stored hash are what the seal
  // covers. Changing one of the sealed fields after this line would break the match.
  event.signature = sign(*key, event.piece_id, decision, event.content_hash, event.signed_at, event.reviewer_name);
  OPENSSL_cleanse(key->data(), key->size());

  // The deck rows refer to the event by id, so the event is stored before them.
  if (auto saved = db::put(ctx, event); !saved) return fail(std::move(saved).error());
  if (auto rows = decks::record_signed(ctx, event.id, review->decks); !rows) return fail(std::move(rows).error());

  // The piece's status is written back under its lock, so a catalogue or publication edit running
  // at the same time is neither lost nor undone.
  auto held = core::store::piece_lock(piece_id);
  auto piece = core::store::get_piece<contracts::ContentPiece>(*ctx.store, piece_id);
  if (!piece) return fail(std::move(piece).error());
  // The starting value is the outcome for Excluded; the other two decisions replace it below.
  ReviewStatus next = ReviewStatus::Bloqueado;
  if (decision == ce::ReviewDecision::Approved) {
    next = ReviewStatus::Verificado;
  } else if (decision == ce::ReviewDecision::ChangesRequested) {
    // Asking for changes does not soften a worse state: a piece found Bloqueado or
    // EvidenciaInsuficiente keeps that status, while Verificado or Revisar becomes Revisar.
    next = (report.status == ReviewStatus::EvidenciaInsuficiente || report.status == ReviewStatus::Bloqueado)
               ? report.status
               : ReviewStatus::Revisar;
  }
  if (piece->review_status != next) {
    piece->review_status = next;
    if (auto saved = db::put_piece(ctx, *piece); !saved) return fail(std::move(saved).error());
  }
  // The piece is not written again, so the lock is let go before the audit write.
  held.unlock();

  nlohmann::json detail = nlohmann::json::object();
  detail["claims"] = report.claims.size();
  detail["content_hash"] = event.content_hash;
  detail["decision"] = core::store::enum_text(decision).value_or("");
  detail["decks"] = review->decks.size();
  detail["review_event_id"] = event.id;
  detail["sources"] = event.source_versions.size();
  // Changes requested and exclusion share one audit kind; the "decision" entry in the detail tells
  // them apart.
  const auto kind = decision == ce::ReviewDecision::Approved ? contracts::events::AuditKind::UserApproved
                                                             : contracts::events::AuditKind::ClaimReviewed;
  if (auto audited = core::audit::record(*ctx.db, kind, piece->project_id, "piece:" + piece_id, std::move(detail));
      !audited) {
    return fail(std::move(audited).error());
  }
  return event;
}

}  // namespace evidence::review
