/*
 * Decides whether a piece may be exported and collects the references that go with it. Both
 * answers start from a fresh build of the review, so they follow the piece as it is now and not an
 * earlier report. For the export, open problems are sorted into those that block and those that
 * allow only a draft. The Gate methods lock their context for each call and pass on to the free
 * functions, returning an error when it no longer exists.
 */
#include "evidence/review/gate.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "contracts/privacy_records.hpp"
#include "core/store/pieces.hpp"
#include "core/store/stored.hpp"
#include "core/store/stored_evidence.hpp"
#include "evidence/claims/evaluation.hpp"
#include "evidence/export/references.hpp"
#include "evidence/review/build.hpp"
#include "evidence/review/findings.hpp"
#include "evidence/review/inputs.hpp"
#include "privacy/finding_store.hpp"

namespace evidence::review {

using contracts::AppError;
using contracts::fail;
using contracts::traits::CompanionReferences;
using contracts::traits::ExportClearance;
namespace ce = contracts::evidence;

namespace {

AppError context_gone() {
  auto e = AppError::internal(std::string(kContextGone));
  return e;
}

}  // namespace

contracts::Result<ExportClearance> export_clearance(const core::context::AppContext& ctx, const std::string& piece_id) {
  // Claims are detected again here, unlike in companion, so that text added since the last review
  // is also judged before an export.
  auto review = build(ctx, piece_id, true);
  if (!review) return fail(std::move(review).error());
  const auto& report = review->report;
  ExportClearance out;
  out.piece_id = piece_id;
  out.review_status = report.status;
  out.human_approved = report.human_approved;
  for (const auto& f : report.piece_findings) {
    // Blocking messages are collected whether or not a person has approved the piece; approval
    // removes only the draft reasons of the next block.
    if (f.severity == ce::FindingSeverity::Blocking && !f.resolved) out.blocking.push_back(f.message);
  }
  for (const auto& c : report.claims) {
    for (const auto& f : c.findings) {
      if (f.severity != ce::FindingSeverity::Blocking || f.resolved) continue;
      // The claim's opening words are quoted in front, as the finding's message alone would not
      // tell which claim it is about.
      out.blocking.push_back(fmt::format("«{}»: {}", core::store::first_chars(c.text, 80), f.message));
    }
  }
  // With a valid approval, unverified claims and open review findings give no draft reason, since
  // the person signing has accepted them. Without one, the missing approval always comes first in
  // the list, followed by any deck changes and the counts that are above zero.
  if (!report.human_approved) {
    out.draft_only_reasons.emplace_back(kApprovalMissing);
    for (const auto& t : review->deck_changes) out.draft_only_reasons.push_back(t);
    const auto unverified = std::count_if(report.claims.begin(), report.claims.end(), [](const ce::Claim& c) {
      return c.status != contracts::ReviewStatus::Verificado;
    });
    if (unverified > 0) out.draft_only_reasons.push_back(fmt::format("{} afirmación(es) sin verificar.", unverified));
    if (report.review_count > 0) {
      out.draft_only_reasons.push_back(fmt::format("{} hallazgo(s) por revisar.", report.review_count));
    }
  }
  // These are the findings piece_findings leaves out. They are read outside the approval check, so
  // an approved piece is still held back by them: with one critical and two others pending, it
  // gets one blocking message and one draft reason.
  auto rescans = ctx.store->list_by<contracts::privacy::PrivacyFinding>("subject_id", piece_id);
  if (!rescans) return fail(std::move(rescans).error());
  std::uint32_t critical = 0;
  std::uint32_t others = 0;
  for (const auto& f : *rescans) {
    if (f.subject_type != "export" || f.resolution != contracts::privacy::FindingResolution::Pending) continue;
    if (f.severity == contracts::privacy::PrivacySeverity::Critical) {
      ++critical;
    } else {
      ++others;
    }
  }
  if (critical > 0) {
    out.blocking.push_back(fmt::format(
        "El reescaneo del vídeo exportado ha encontrado {} posible(s) dato(s) personal(es) crítico(s) en pantalla. "
        "Decide cada uno en los avisos del reescaneo: enmascararlo, marcarlo como falso positivo o asumir el riesgo.",
        critical));
  }
  if (others > 0) {
    out.draft_only_reasons.push_back(fmt::format(
        "{} aviso(s) del reescaneo del vídeo exportado sin decidir (se resuelven en esta pantalla).", others));
  }
  return out;
}

contracts::Result<CompanionReferences> companion(const core::context::AppContext& ctx, const std::string& piece_id) {
  auto review = build(ctx, piece_id, false);
  if (!review) return fail(std::move(review).error());
  // Read separately because the build returns the report, sources and decks but not the piece,
  // which piece_text needs below.
  auto piece = core::store::get_piece<contracts::ContentPiece>(*ctx.store, piece_id);
  if (!piece) return fail(std::move(piece).error());
  CompanionReferences out;
  for (const auto& id : review->source_ids) {
    auto source = ctx.store->find<ce::SourceRecord>(id);
    if (!source) return fail(std::move(source).error());
    // Sources that are gone or do not match a real record are left out without an error, so the
    // list can be shorter than the piece's citations.
    if (!*source) continue;
    const auto status = (*source)->validation_status;
    if (status == ce::SourceValidationStatus::NotFound || status == ce::SourceValidationStatus::Mismatch) continue;
    out.references.push_back(evidence::export_::format_reference(**source));
  }
  // Ordered by the formatted text, so the list does not depend on the order in which the sources
  // are cited.
  std::stable_sort(out.references.begin(), out.references.end());
  auto disclosures = claims::conflicts(ctx);
  if (!disclosures) return fail(std::move(disclosures).error());
  // Uses the decks of the build above, so that the conflicts are matched against the same decks
  // the report was made from.
  auto text = piece_text(ctx, *piece, review->decks);
  if (!text) return fail(std::move(text).error());
  out.coi_statements = applicable_conflicts(*disclosures, *text);
  out.limitations = std::move(review->report.limitations);
  return out;
}

contracts::Result<ExportClearance> Gate::export_clearance(std::string_view piece_id) {
  // The locked pointer is held until the call returns, so the context cannot go away halfway
  // through the build.
  auto ctx = ctx_.lock();
  if (!ctx) return fail(context_gone());
  // The namespace is needed: inside the class, the plain name would find this method and hide the
  // free function.
  return review::export_clearance(*ctx, std::string(piece_id));
}

contracts::Result<CompanionReferences> Gate::companion_references(std::string_view piece_id) {
  auto ctx = ctx_.lock();
  if (!ctx) return fail(context_gone());
  return companion(*ctx, std::string(piece_id));
}

}  // namespace evidence::review
