/*
 * Assembles the review report of a piece and writes the resulting status back to it. Claims are
 * brought up to date first, findings and source ids are drawn from them, and the content hash is
 * computed over the result; then the last review event can be compared with the piece as it
 * stands. Whether that approval holds helps to settle the status, so it is decided before. The
 * report's time comes from a replaceable clock shared by the whole process behind a mutex.
 */
#include "evidence/review/build.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <openssl/crypto.h>

#include <mutex>
#include <optional>
#include <utility>

#include "contracts/ids.hpp"
#include "core/store/piece_lock.hpp"
#include "core/store/pieces.hpp"
#include "core/store/stored.hpp"
#include "core/store/stored_evidence.hpp"
#include "evidence/claims/decks.hpp"
#include "evidence/claims/evaluation.hpp"
#include "evidence/claims/extract.hpp"
#include "evidence/claims/storage.hpp"
#include "evidence/db.hpp"
#include "evidence/review/findings.hpp"
#include "evidence/review/inputs.hpp"
#include "evidence/review/seal.hpp"

namespace evidence::review {

using contracts::AppError;
using contracts::fail;
namespace ce = contracts::evidence;

namespace {

// A local static is built on first use, so the clock can be used during start-up regardless of
// initialisation order. The same holds for the function below.
std::mutex& clock_mutex() {
  static std::mutex mu;
  return mu;
}
std::function<std::string()>& clock_fn() {
  static std::function<std::string()> fn;
  return fn;
}

// Counts exact matches of the severity; a resolved finding counts for nothing.
std::uint32_t open_count(const std::vector<ce::ReviewFinding>& findings, ce::FindingSeverity severity) {
  std::uint32_t n = 0;
  for (const auto& f : findings) {
    if (!f.resolved && f.severity == severity) ++n;
  }
  return n;
}

}  // namespace

// The clock is copied under the lock and called after its release, so a slow clock holds nobody up
// and one that calls set_clock does not deadlock.
std::string now() {
  std::function<std::string()> fn;
  {
    std::lock_guard lock(clock_mutex());
    fn = clock_fn();
  }
  return fn ? fn() : contracts::ids::now_ts();
}

// An empty function brings back the real time.
void set_clock(std::function<std::string()> clock) {
  std::lock_guard lock(clock_mutex());
  clock_fn() = std::move(clock);
}

// On equal severity the first argument is kept.
ReviewStatus worse(ReviewStatus a, ReviewStatus b) noexcept {
  return contracts::review_severity(b) > contracts::review_severity(a) ? b : a;
}

// With reextract the claims are drawn again from the piece and its decks; without it the stored
// ones are evaluated again. A failing step ends the build with its error, but what earlier steps
// saved is not undone here.
Result<Review> build(const AppContext& ctx, const std::string& piece_id, bool reextract) {
  auto piece = core::store::get_piece<contracts::ContentPiece>(*ctx.store, piece_id);
  if (!piece) return fail(std::move(piece).error());
  auto disclosures = claims::conflicts(ctx);
  if (!disclosures) return fail(std::move(disclosures).error());
  // The decks are read once and passed on, so findings, source ids, hash and deck changes all rest
  // on the same reading.
  auto linked = decks::linked(ctx, piece_id);
  if (!linked) return fail(std::move(linked).error());
  if (reextract) {
    if (auto extracted = claims::extract_for_piece(ctx, piece_id); !extracted) return fail(std::move(extracted).error());
    if (auto from_decks = decks::extract_claims(ctx, piece_id, *linked); !from_decks) {
      return fail(std::move(from_decks).error());
    }
  }
  auto claims_of_piece = claims::for_piece(ctx, *piece);
  if (!claims_of_piece) return fail(std::move(claims_of_piece).error());
  auto& claim_list = *claims_of_piece;
  if (!reextract) {
    for (auto& claim : claim_list) {
      if (auto ev = claims::evaluate_and_save(ctx, claim, *disclosures); !ev) return fail(std::move(ev).error());
    }
  }
  auto findings = piece_findings(ctx, *piece, claim_list, *disclosures, *linked);
  if (!findings) return fail(std::move(findings).error());
  auto source_ids = piece_source_ids(ctx, *piece, claim_list, *linked);
  if (!source_ids) return fail(std::move(source_ids).error());
  // Claims and findings go into the hash, so it has to wait until both are final.
  auto hash = content_hash(ctx, *piece, claim_list, *findings, *linked);
  if (!hash) return fail(std::move(hash).error());

  Review review;
  auto& report = review.report;

  // A piece without claims stays NoEvaluado at this stage. With claims the start is Verificado,
  // and the worst claim status decides.
  ReviewStatus status = ReviewStatus::NoEvaluado;
  if (!claim_list.empty()) {
    status = ReviewStatus::Verificado;
    for (const auto& c : claim_list) status = worse(status, c.status);
  }
  // Looks at the findings of the piece itself; those inside claims act through the claim's status.
  // A blocking finding sets the status outright, while one for review can worsen it but not
  // improve it.
  if (open_count(*findings, ce::FindingSeverity::Blocking) > 0) {
    status = ReviewStatus::Bloqueado;
  } else if (open_count(*findings, ce::FindingSeverity::Review) > 0) {
    status = worse(status, ReviewStatus::Revisar);
  }

  // The totals join both levels: one blocking finding on the piece and one in each of two claims
  // give 3.
  report.blocking_count = open_count(*findings, ce::FindingSeverity::Blocking);
  report.review_count = open_count(*findings, ce::FindingSeverity::Review);
  for (const auto& c : claim_list) {
    report.blocking_count += open_count(c.findings, ce::FindingSeverity::Blocking);
    report.review_count += open_count(c.findings, ce::FindingSeverity::Review);
  }

  auto last = last_event(ctx, piece_id);
  if (!last) return fail(std::move(last).error());
  bool approved = false;
  // Just the last event counts, so an approval followed by a different decision no longer approves
  // anything.
  if (*last) {
    const auto& event = **last;
    report.last_review_event_id = event.id;
    if (event.decision == ce::ReviewDecision::Approved) {
      auto key = signing_key(ctx);
      if (!key) return fail(std::move(key).error());
      // The seal is recomputed from the event's own fields, including the hash it was signed with,
      // not the current one. Seal and hash thus answer two questions: whether the event is
      // unaltered, and whether it still covers this content.
      const std::string seal =
          sign(*key, event.piece_id, event.decision, event.content_hash, event.signed_at, event.reviewer_name);
      // The key is wiped as soon as the seal exists, with a call the compiler may not optimise
      // away; it cannot be used below.
      OPENSSL_cleanse(key->data(), key->size());
      if (!same_seal(seal, event.signature)) {
        report.limitations.emplace_back(kSealInvalid);
      } else if (event.content_hash == *hash) {
        // A matching approval still fails while anything blocks, so blocking_count must be
        // complete by now.
        approved = report.blocking_count == 0;
      } else {
        auto changes = decks::changes_since(ctx, event.id, *linked);
        if (!changes) return fail(std::move(changes).error());
        review.deck_changes = std::move(*changes);
        // The hash differs although no deck change was reported, so the general message is used
        // instead of naming decks.
        if (review.deck_changes.empty()) {
          report.limitations.emplace_back(kStaleGeneral);
        } else {
          report.limitations.push_back(fmt::format("La aprobación anterior ya no es válida: {} Revisa las láminas y "
                                                   "vuelve a firmar.",
                                                   fmt::join(review.deck_changes, " ")));
        }
      }
    }
  }
  // A final Verificado therefore implies a valid approval. The reverse does not hold: an approved
  // piece whose worst claim is Revisar stays at Revisar.
  if (status == ReviewStatus::NoEvaluado && approved) {
    status = ReviewStatus::Verificado;
  } else if (status == ReviewStatus::Verificado && !approved) {
    status = ReviewStatus::Revisar;
  }

  std::uint32_t abstract_only = 0;
  std::uint32_t metadata_only = 0;
  std::uint32_t manual = 0;
  std::optional<std::string> oldest;
  for (const auto& id : *source_ids) {
    auto source = ctx.store->find<ce::SourceRecord>(id);
    if (!source) return fail(std::move(source).error());
    // An id whose source is no longer stored is skipped and enters none of the counts.
    if (!*source) continue;
    const auto& s = **source;
    // The three counts are not exclusive: a manual source with metadata alone is counted twice.
    if (s.text_availability == ce::TextAvailability::Abstract) ++abstract_only;
    if (s.text_availability == ce::TextAvailability::MetadataOnly) ++metadata_only;
    if (s.provider == ce::SourceProvider::Manual) ++manual;
    // Timestamps are compared as text, which follows time as long as they share one year-first
    // format.
    if (!oldest || s.last_checked_at < *oldest) oldest = s.last_checked_at;
  }
  if (abstract_only > 0) {
    report.limitations.push_back(fmt::format(
        "{} fuente(s) comprobada(s) solo con título y resumen: la lectura completa no se ha realizado.", abstract_only));
  }
  if (metadata_only > 0) {
    report.limitations.push_back(
        fmt::format("{} fuente(s) solo con metadatos: su contenido no se ha podido comprobar.", metadata_only));
  }
  if (manual > 0) {
    report.limitations.push_back(
        fmt::format("{} referencia(s) manual(es) sin validación automática contra un proveedor.", manual));
  }
  if (oldest) {
    report.limitations.push_back(
        fmt::format("Fuentes comprobadas por última vez el {}. Sin conexión no se detectan retractaciones posteriores.",
                    core::store::first_chars(*oldest, 10)));
  }
  for (const auto& d : *linked) {
    if (d.privacy_critical_pending) continue;
    report.limitations.push_back(
        fmt::format("El texto del mazo de láminas «{}» no se ha analizado en busca de datos personales: el detector "
                    "de privacidad no está disponible.",
                    d.title));
  }
  // These two are added unconditionally, so limitations is not empty in any finished report.
  report.limitations.emplace_back(kClaimsAutomatic);
  report.limitations.emplace_back(kNotPeerReview);

  report.id = contracts::ids::new_id();
  report.piece_id = piece->id;
  report.status = status;
  // The claims and findings are moved out here, so whatever reads them has to come earlier.
  report.claims = std::move(claim_list);
  report.piece_findings = std::move(*findings);
  report.human_approved = approved;
  report.generated_at = now();

  if (piece->review_status != status) {
    // The piece as it is now, not as read at the start, under the piece's lock until it is
    // written: edits made during the build stay, and a piece deleted meanwhile is not brought back.
    auto held = core::store::piece_lock(piece_id);
    auto fresh = core::store::get_piece<contracts::ContentPiece>(*ctx.store, piece_id);
    if (!fresh) return fail(std::move(fresh).error());
    // Compared again on the fresh copy, because the status may have been set meanwhile and the
    // write would then be needless.
    if (fresh->review_status != status) {
      fresh->review_status = status;
      if (auto saved = db::put_piece(ctx, *fresh); !saved) return fail(std::move(saved).error());
    }
  }

  review.content_hash = std::move(*hash);
  review.source_ids = std::move(*source_ids);
  review.decks = std::move(*linked);
  return review;
}

}  // namespace evidence::review
