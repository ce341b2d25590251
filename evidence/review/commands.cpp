/*
 * Puts the review functions behind named router commands and hands the dossier export two
 * callbacks onto the same review. A command that returns a report gets it from a fresh build, so
 * nothing is kept here between calls. Reviewing a piece detects its claims again; settling a
 * finding and the dossier only evaluate the stored claims.
 */
#include "evidence/review/commands.hpp"

#include <utility>

#include "contracts/traits.hpp"
#include "evidence/review/build.hpp"
#include "evidence/review/findings.hpp"
#include "evidence/review/gate.hpp"
#include "evidence/review/signoff.hpp"

namespace evidence::review {

using contracts::Result;
using contracts::fail;
using core::router::Context;
namespace ce = contracts::evidence;

namespace {

// Moves the report out of the finished build and drops the rest, such as the content hash and the
// decks, so a caller needing those has to call build itself.
Result<ce::ReviewReport> report_of(const core::context::AppContext& ctx, const std::string& piece_id, bool reextract) {
  auto review = build(ctx, piece_id, reextract);
  if (!review) return fail(std::move(review).error());
  return std::move(review->report);
}

}  // namespace

evidence::DossierReview dossier_review(const core::context::AppContext& ctx) {
  evidence::DossierReview out;
  // Both callbacks hold this plain pointer, so the returned object must not be used after ctx is
  // gone. The export command below keeps to that by using it only within its own handler.
  const auto* c = &ctx;
  out.build = [c](std::string_view piece_id) -> Result<evidence::PieceReview> {
    auto review = build(*c, std::string(piece_id), false);
    if (!review) return fail(std::move(review).error());
    return evidence::PieceReview{std::move(review->report), std::move(review->source_ids)};
  };
  out.companion = [c](std::string_view piece_id) { return companion(*c, std::string(piece_id)); };
  return out;
}

void register_commands(core::router::CommandRouter& router) {
  router.add<PieceArg>("evidence.review_piece", [](Context c, PieceArg a) { return report_of(*c, a.piece_id, true); });
  router.add<PieceFindingResolveArgs>(
      "evidence.piece_finding_resolve", [](Context c, PieceFindingResolveArgs a) -> Result<ce::ReviewReport> {
        // The decision is stored before the report is rebuilt, so the report already shows it. If
        // the rebuild then fails, the command returns an error although the decision stays stored.
        if (auto st = resolve_piece_finding(*c, a.piece_id, a.finding_id, a.resolved, a.note); !st) {
          return fail(std::move(st).error());
        }
        return report_of(*c, a.piece_id, false);
      });
  router.add<SignArgs>("evidence.sign", [](Context c, SignArgs a) {
    return sign_piece(*c, a.piece_id, a.reviewer_name, a.decision, a.note);
  });
  router.add<PieceArg>("evidence.export_clearance", [](Context c, PieceArg a) {
    Gate gate(c);
    return gate.export_clearance(a.piece_id);
  });
  router.add<PieceArg>("evidence.companion_references", [](Context c, PieceArg a) { return companion(*c, a.piece_id); });
}

void register_dossier_export(core::router::CommandRouter& router) {
  router.add<evidence::DossierExportArgs>("evidence.dossier_export", [](Context c, evidence::DossierExportArgs a) {
    return evidence::dossier_export(*c, dossier_review(*c), a);
  });
}

}  // namespace evidence::review
