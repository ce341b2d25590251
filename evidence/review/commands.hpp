// The review commands: a piece's report, settling or reopening one of its piece findings, a signed
// decision, the export clearance and the companion references; and the dossier export on the
// real review.
#pragma once

#include <string>

#include "contracts/evidence_records.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/piece_records.hpp"
#include "core/router/router.hpp"
#include "evidence/export/commands.hpp"
#include "evidence/review/piece_decks.hpp"

namespace evidence::review {

// The array form may leave the note off.
struct PieceFindingResolveArgs {
  std::string piece_id;
  std::string finding_id;
  bool resolved = false;
  std::string note;
  friend bool operator==(const PieceFindingResolveArgs&, const PieceFindingResolveArgs&) = default;
};
LUMI_JSON_RECORD_X(PieceFindingResolveArgs, positional_tail(1), piece_id, finding_id, resolved, (note, defaulted))

// The note sits before the required reviewer name, so the array form always has four values.
struct SignArgs {
  std::string piece_id;
  contracts::evidence::ReviewDecision decision = contracts::evidence::ReviewDecision::Approved;
  std::string note;
  std::string reviewer_name;
  friend bool operator==(const SignArgs&, const SignArgs&) = default;
};
LUMI_JSON_RECORD(SignArgs, piece_id, decision, (note, defaulted), reviewer_name)

// The dossier's view of the review: the report and cited sources of a build without detecting
// the claims again, and the companion references.
evidence::DossierReview dossier_review(const core::context::AppContext& ctx);

// "evidence.review_piece", "evidence.piece_finding_resolve", "evidence.sign",
// "evidence.export_clearance" and "evidence.companion_references", in that order.
void register_commands(core::router::CommandRouter& router);

// "evidence.dossier_export" on the real review.
void register_dossier_export(core::router::CommandRouter& router);

}  // namespace evidence::review
