// The review build, the sign-off and the review gate on a real database, with a scripted deck
// links service and a fixed clock.
#include <gtest/gtest.h>

#include "core/audit/audit.hpp"
#include "evidence/review/findings.hpp"
#include "evidence/review/gate.hpp"
#include "evidence/review/inputs.hpp"
#include "evidence/review/seal.hpp"
#include "evidence/review/signoff.hpp"
#include "evidence/tests/review_fixture.hpp"

namespace review_build_test {

namespace {

using namespace review_test;
namespace rv = evidence::review;
using contracts::ReviewStatus;
using ce::ReviewDecision;

// Exercises the review build, the sign-off and the gate through the fixture's shared context, and
// checks the returned reports as well as the rows, change events and audit entries they leave. A
// test stores a piece, puts findings, sources or decks around it, signs it and builds again. The
// sign-off stores an event with a content hash, and the next build compares that hash with what
// the piece holds by then. The object returned by use_decks stays shared with the build, so
// changing it after a signature is how a test makes an approval stale.
class ReviewBuildTest : public ReviewTest {
 protected:
  // Signs and expects success. It uses EXPECT because fatal googletest assertions need a function
  // returning void; after a failure the caller goes on with a blank event, so later checks on its
  // id or hash may fail as a consequence.
  ce::ReviewEvent sign(const std::string& piece_id, ReviewDecision d, const std::string& note = "",
                       const std::string& reviewer = "Dra. Ruiz") {
    auto e = rv::sign_piece(*ctx_, piece_id, reviewer, d, note);
    EXPECT_TRUE(e) << (e ? "" : e.error().log_text());
    return e ? *e : ce::ReviewEvent{};
  }
  // The counterpart of sign for decisions that must be turned down. An unexpected success is
  // recorded here and yields a default error, so the caller's checks on code and message still
  // run.
  contracts::AppError refused(const std::string& piece_id, ReviewDecision d, const std::string& note,
                              const std::string& reviewer = "Dra. Ruiz") {
    auto e = rv::sign_piece(*ctx_, piece_id, reviewer, d, note);
    EXPECT_FALSE(e);
    return e ? contracts::AppError{} : e.error();
  }
  // Counts the changes whose first element is "piece", leaving out whatever else the same build
  // announced.
  static std::size_t piece_events(const std::vector<std::pair<std::string, std::string>>& changes) {
    return std::count_if(changes.begin(), changes.end(), [](const auto& c) { return c.first == "piece"; });
  }
};

TEST_F(ReviewBuildTest, AnEmptyPieceIsNotEvaluatedAndWritesNothing) {
  piece("p1", "Vacunas");
  // Subscribed before the build, because the check further down counts the changes announced while
  // it runs.
  auto rx = ctx_->events.subscribe();
  auto r = built("p1");
  EXPECT_EQ(r.report.status, ReviewStatus::NoEvaluado);
  EXPECT_EQ(r.report.piece_id, "p1");
  EXPECT_EQ(r.report.blocking_count + r.report.review_count, 0u);
  EXPECT_FALSE(r.report.human_approved);
  EXPECT_FALSE(r.report.last_review_event_id);
  // Comparing the whole list also shows that a piece with no signature gets neither the stale nor
  // the broken-seal sentence, just the two fixed texts.
  EXPECT_EQ(r.report.limitations, (std::vector<std::string>{std::string(rv::kClaimsAutomatic),
                                                             std::string(rv::kNotPeerReview)}));
  EXPECT_EQ(r.report.generated_at, "2026-03-01T10:00:00Z");
  EXPECT_EQ(piece_events(changes(rx)), 0u);
  // Two builds of unchanged content at the same clock time still get different report ids. To tell
  // whether content is the same, compare content_hash instead.
  EXPECT_NE(built("p1").report.id, r.report.id);

  auto missing = rv::build(*ctx_, "nada", true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, contracts::ErrorCode::NotFound);
}

TEST_F(ReviewBuildTest, AnApprovalCountsWhileItsSealAndHashHold) {
  put_script("g1", {{{"b1", "Hola a todos."}}});
  piece("p1", "Vacunas", "g1");
  // The padding around the reviewer's name is trimmed before the event is stored, so the seal must
  // be computed and checked with the trimmed form.
  auto event = sign("p1", ReviewDecision::Approved, "", "  Dra. Ruiz  ");
  EXPECT_EQ(event.reviewer_name, "Dra. Ruiz");
  EXPECT_EQ(event.signed_at, "2026-03-01T10:00:00Z");
  // Nothing in this piece cites a source, so there is no version to record.
  EXPECT_TRUE(event.source_versions.empty());
  // The sign-off itself moves the stored status; no build has been requested by the test at this
  // point.
  EXPECT_EQ(stored_piece("p1").review_status, ReviewStatus::Verificado);
  auto audit = core::audit::list(*ctx_->db, contracts::events::AuditKind::UserApproved, 10);
  ASSERT_TRUE(audit);
  ASSERT_EQ(audit->size(), 1u);
  EXPECT_EQ((*audit)[0].subject, "piece:p1");
  // The detail is compared as exact text, so key order matters as well as content. It carries the
  // event's hash and id, which ties the audit entry to the content that was approved.
  EXPECT_EQ(contracts::json::write_value((*audit)[0].detail),
            R"({"claims":0,"content_hash":")" + event.content_hash + R"(","decision":"APPROVED","decks":0,)"
            R"("review_event_id":")" + event.id + R"(","sources":0})");

  auto r = built("p1");
  EXPECT_TRUE(r.report.human_approved);
  EXPECT_EQ(r.report.status, ReviewStatus::Verificado);
  EXPECT_EQ(r.report.last_review_event_id, event.id);
  EXPECT_EQ(r.content_hash, event.content_hash);

  // Only the script changed: the approval is stale, with the general sentence.
  put_script("g1", {{{"b1", "Hola a todas."}}});
  r = built("p1");
  // With no findings left to weigh, losing the approval takes the status from Verificado back to
  // NoEvaluado, not to Revisar.
  EXPECT_FALSE(r.report.human_approved);
  EXPECT_EQ(r.report.status, ReviewStatus::NoEvaluado);
  // An empty list of deck changes is what selects the general stale sentence over the one that
  // names decks.
  EXPECT_TRUE(r.deck_changes.empty());
  EXPECT_EQ(r.report.limitations.front(), rv::kStaleGeneral);
  // The build also writes the lowered status back, so the stored piece does not keep showing
  // Verificado.
  EXPECT_EQ(stored_piece("p1").review_status, ReviewStatus::NoEvaluado);
}

TEST_F(ReviewBuildTest, ASealFromAnotherInstallationDoesNotCount) {
  piece("p1", "Vacunas");
  auto event = sign("p1", ReviewDecision::Approved);
  // Every field is the event's own and just the first argument to the signing function differs.
  // The content hash therefore still matches, and the rejection below can come from the seal
  // alone.
  event.signature = rv::sign(std::string(64, 'f'), event.piece_id, event.decision, event.content_hash,
                             event.signed_at, event.reviewer_name);
  ASSERT_TRUE(evidence::db::put(*ctx_, event));
  auto r = built("p1");
  EXPECT_FALSE(r.report.human_approved);
  // A broken seal has its own sentence, distinct from the stale ones, and it is placed first in
  // the limitations.
  EXPECT_EQ(r.report.limitations.front(), rv::kSealInvalid);
  EXPECT_EQ(r.report.status, ReviewStatus::NoEvaluado);
}

TEST_F(ReviewBuildTest, StaleDeckApprovalNamesTheDecksThatMoved) {
  auto links = use_decks();
  links->decks = {linked_deck("d1", "p1", "Mazo uno", "h1")};
  piece("p1", "Vacunas");
  auto event = sign("p1", ReviewDecision::Approved);
  // The approval keeps one row per deck as it stood when signed: "d1:Mazo uno:1:h1" reads as id,
  // title, revision 1 and content hash h1.
  EXPECT_EQ(texts("SELECT deck_id || ':' || title || ':' || revision || ':' || content_hash FROM "
                  "evidence_review_decks WHERE review_event_id = '" + event.id + "'"),
            std::vector<std::string>{"d1:Mazo uno:1:h1"});
  EXPECT_TRUE(built("p1").report.human_approved);

  // A deck's title and revision are not covered.
  links->deck("d1").title = "Mazo renombrado";
  links->deck("d1").revision = 2;
  EXPECT_TRUE(built("p1").report.human_approved);

  // Two separate moves: d1 now hashes to h2 where h1 was signed, and d2 was not linked at signing
  // time. Each gives one entry in deck_changes, hence the size of 2 below.
  links->deck("d1").content_hash = "h2";
  links->decks.push_back(linked_deck("d2", "p1", "Mazo dos", "x", std::nullopt));
  auto r = built("p1");
  EXPECT_FALSE(r.report.human_approved);
  ASSERT_EQ(r.deck_changes.size(), 2u);
  // The change sentences are joined by single spaces between a fixed opening and a fixed ending,
  // so each of them has to bring its own final punctuation.
  EXPECT_EQ(r.report.limitations.front(),
            "La aprobación anterior ya no es válida: " + r.deck_changes[0] + " " + r.deck_changes[1] +
                " Revisa las láminas y vuelve a firmar.");
  // The deck without a privacy count is named before the two fixed texts.
  EXPECT_EQ(r.report.limitations[r.report.limitations.size() - 3],
            "El texto del mazo de láminas «Mazo dos» no se ha analizado en busca de datos personales: el detector "
            "de privacidad no está disponible.");
}

TEST_F(ReviewBuildTest, TheLatestDecisionByInstantCounts) {
  piece("p1", "Vacunas");
  // The fraction makes text order and time order disagree. '.' sorts before 'Z', so "10:00:00.5Z"
  // comes before "10:00:00Z" as bytes although it is half a second later. Picking the latest event
  // by comparing strings would choose the wrong one.
  set_time("2026-03-01T10:00:00.5Z");
  sign("p1", ReviewDecision::Approved);
  // Same second, earlier instant, but later in byte order: it must not replace the approval.
  set_time("2026-03-01T10:00:00Z");
  sign("p1", ReviewDecision::ChangesRequested, "faltan datos");
  EXPECT_TRUE(built("p1").report.human_approved);

  // Equal times: the later event (greater id) is the current one.
  set_time("2026-03-01T10:00:00.5Z");
  auto changes_requested = sign("p1", ReviewDecision::ChangesRequested, "faltan datos");
  auto r = built("p1");
  EXPECT_FALSE(r.report.human_approved);
  EXPECT_EQ(r.report.last_review_event_id, changes_requested.id);
  // A request for changes is not an approval that went stale, so no stale sentence is added and
  // the two fixed texts stand alone.
  EXPECT_EQ(r.report.limitations.size(), 2u);
}

TEST_F(ReviewBuildTest, CountsLimitationsAndStatusFromFindingsAndSources) {
  auto links = use_decks();
  auto abstract1 = put_source("s-a1", 1, "A1", std::string("resumen"));
  abstract1.text_availability = ce::TextAvailability::Abstract;
  abstract1.last_checked_at = "2025-12-01T00:00:00Z";
  ASSERT_TRUE(evidence::db::put(*ctx_, abstract1));
  // A copy under a second id, differing just in its check date. The limitation about the last
  // check must quote the earlier date, 2025-12-01, since that is the weakest guarantee among the
  // two.
  auto abstract2 = abstract1;
  abstract2.id = "s-a2";
  abstract2.last_checked_at = "2026-01-01T00:00:00Z";
  ASSERT_TRUE(evidence::db::put(*ctx_, abstract2));
  auto manual = put_source("s-m", 1, "M");
  manual.provider = ce::SourceProvider::Manual;
  manual.text_availability = ce::TextAvailability::MetadataOnly;
  ASSERT_TRUE(evidence::db::put(*ctx_, manual));
  // The piece has no claims, so its sources reach the report through this deck. The privacy count
  // of 0 keeps the "not analysed" sentence out of the expected list.
  links->decks = {linked_deck("d1", "p1", "M", "h", 0, {"s-a1", "s-a2", "s-m"})};
  piece("p1", "Vacunas");
  put_privacy("f1", "piece", "p1", cp::PrivacySeverity::Low);
  auto r = built("p1");
  EXPECT_EQ(r.report.status, ReviewStatus::Revisar);
  EXPECT_EQ(r.report.review_count, 1u);
  EXPECT_EQ(r.source_ids, (std::vector<std::string>{"s-a1", "s-a2", "s-m"}));
  // The categories overlap: s-m is counted both as metadata only and as manual, so three sources
  // give counts of 2, 1 and 1. The order is part of the contract, with the fixed texts last.
  EXPECT_EQ(r.report.limitations,
            (std::vector<std::string>{
                "2 fuente(s) comprobada(s) solo con título y resumen: la lectura completa no se ha realizado.",
                "1 fuente(s) solo con metadatos: su contenido no se ha podido comprobar.",
                "1 referencia(s) manual(es) sin validación automática contra un proveedor.",
                "Fuentes comprobadas por última vez el 2025-12-01. Sin conexión no se detectan retractaciones "
                "posteriores.",
                std::string(rv::kClaimsAutomatic), std::string(rv::kNotPeerReview)}));
  EXPECT_EQ(stored_piece("p1").review_status, ReviewStatus::Revisar);

  // The low finding is still pending, so this shows that one blocking finding outranks any finding
  // that merely needs review.
  put_privacy("f2", "piece", "p1", cp::PrivacySeverity::Critical);
  r = built("p1");
  EXPECT_EQ(r.report.status, ReviewStatus::Bloqueado);
  EXPECT_EQ(r.report.blocking_count, 1u);
}

TEST_F(ReviewBuildTest, TheWriteBackKeepsEditsMadeDuringTheBuildAndNeverRecreatesAPiece) {
  auto links = use_decks();
  piece("p1", "Vacunas");
  put_privacy("f1", "piece", "p1", cp::PrivacySeverity::Low);
  // The callback is run by the scripted deck service in the middle of the build, which stands in
  // for someone saving the piece while its review is being computed.
  links->during = [this] {
    auto p = stored_piece("p1");
    p.title = "Título nuevo";
    ASSERT_TRUE(evidence::db::put_piece(*ctx_, p));
  };
  built("p1");
  // The write-back has to change the status on the row as it is now. Saving a copy read before the
  // edit would bring back the title "Vacunas".
  EXPECT_EQ(stored_piece("p1").title, "Título nuevo");
  EXPECT_EQ(stored_piece("p1").review_status, ReviewStatus::Revisar);

  // Raises the computed status from the stored Revisar to Bloqueado, so that this build has a
  // status to write when the row disappears.
  put_privacy("f2", "piece", "p1", cp::PrivacySeverity::Critical);
  links->during = [this] { exec("DELETE FROM content_pieces WHERE id = 'p1'"); };
  auto gone = rv::build(*ctx_, "p1", true);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, contracts::ErrorCode::NotFound);
  EXPECT_EQ(gone.error().message, "No se ha encontrado: pieza");
  // A write that inserts when the row is missing would bring the deleted piece back, and this
  // count would be 1.
  EXPECT_EQ(count("content_pieces"), 0);
}

TEST_F(ReviewBuildTest, SignOffRefusals) {
  // Both the piece and the name are wrong here, and the answer is about the name: the reviewer is
  // checked before the piece is looked up. A name of just a space and a tab counts as missing.
  auto name = refused("no-such-piece", ReviewDecision::Approved, "", " \t ");
  EXPECT_EQ(name.code, contracts::ErrorCode::InvalidInput);
  EXPECT_EQ(name.message, rv::kReviewerMissing);

  auto links = use_decks();
  links->decks = {linked_deck("d1", "p1", "M", "h", 3)};
  piece("p1", "Vacunas");
  put_privacy("f1", "piece", "p1", cp::PrivacySeverity::Critical);
  put_privacy("f2", "piece", "p1", cp::PrivacySeverity::Medium);
  auto approve = refused("p1", ReviewDecision::Approved, "");
  EXPECT_EQ(approve.code, contracts::ErrorCode::ReviewRequired);
  // The message counts findings, not items of data. The deck's 3 pending items make one blocking
  // finding and f1 makes the other, giving 2; f2 is the single one to review.
  EXPECT_EQ(approve.message, "No se puede aprobar todavía: 2 hallazgo(s) bloqueante(s), 1 hallazgo(s) por revisar.");
  EXPECT_EQ(approve.recovery, std::string(rv::kApproveRecovery));

  // Length is measured after trimming: "revisar" has 7 characters and is refused, while "revisado"
  // further down has 8 and passes.
  EXPECT_EQ(refused("p1", ReviewDecision::ChangesRequested, "  revisar  ").message, rv::kDecisionNoteTooShort);
  EXPECT_EQ(count("review_events"), 0);
  // Blocking findings stop an approval, but a request for changes goes through and the piece stays
  // Bloqueado.
  auto cr = sign("p1", ReviewDecision::ChangesRequested, "  revisado ");
  EXPECT_EQ(cr.note, "revisado");
  EXPECT_EQ(stored_piece("p1").review_status, ReviewStatus::Bloqueado);
  // Eight accented characters are enough for a note, so letters outside ASCII count towards the
  // minimum. Excluding the piece does not lift the block either.
  sign("p1", ReviewDecision::Excluded, "áéíóúñüç");
  EXPECT_EQ(stored_piece("p1").review_status, ReviewStatus::Bloqueado);
  // Decisions other than approval are audited under this kind. The two accepted ones appear, and
  // the refused attempts leave no entry of it.
  auto audit = core::audit::list(*ctx_->db, contracts::events::AuditKind::ClaimReviewed, 10);
  EXPECT_EQ(audit->size(), 2u);
}

TEST_F(ReviewBuildTest, SourceVersionsAreRecordedButNotCompared) {
  auto links = use_decks();
  put_source("s1", 3, "Una");
  links->decks = {linked_deck("d1", "p1", "M", "h", 0, {"s1", "s-gone"})};
  piece("p1", "Vacunas");
  // A cited source that is gone blocks until the citation goes.
  EXPECT_EQ(refused("p1", ReviewDecision::Approved, "").code, contracts::ErrorCode::ReviewRequired);
  // Dropping the missing id from the deck's citations removes the blocking finding, which makes
  // the approval possible.
  links->deck("d1").source_ids = {"s1"};
  auto event = sign("p1", ReviewDecision::Approved);
  EXPECT_EQ(event.source_versions, (std::vector<ce::SourceVersionRef>{{"s1", 3}}));
  // A new version of a source cited only by a deck leaves the approval standing.
  put_source("s1", 4, "Una");
  EXPECT_TRUE(built("p1").report.human_approved);
}

TEST_F(ReviewBuildTest, GateClearanceAndCompanion) {
  piece("p1", "Vacunas");
  put_privacy("f1", "piece", "p1", cp::PrivacySeverity::Low);
  // Subject type "export" marks findings of the rescan of the exported video. Of the three
  // critical ones x1 and x2 are undecided and block, x3 is an accepted risk and is not counted,
  // and x4 is low and merely restricts the export to a draft.
  put_privacy("x1", "export", "p1", cp::PrivacySeverity::Critical);
  put_privacy("x2", "export", "p1", cp::PrivacySeverity::Critical);
  put_privacy("x3", "export", "p1", cp::PrivacySeverity::Critical, cp::FindingResolution::AcceptedRisk);
  put_privacy("x4", "export", "p1", cp::PrivacySeverity::Low);
  auto gate = std::make_shared<rv::Gate>(ctx_);
  auto c = gate->export_clearance("p1");
  ASSERT_TRUE(c) << c.error().log_text();
  // Rescan findings stay out of the review status: with two of them blocking the export, the piece
  // is still Revisar because of f1 alone.
  EXPECT_EQ(c->review_status, ReviewStatus::Revisar);
  EXPECT_FALSE(c->human_approved);
  EXPECT_EQ(c->blocking,
            std::vector<std::string>{"El reescaneo del vídeo exportado ha encontrado 2 posible(s) dato(s) personal(es) "
                                     "crítico(s) en pantalla. Decide cada uno en los avisos del reescaneo: "
                                     "enmascararlo, marcarlo como falso positivo o asumir el riesgo."});
  EXPECT_EQ(c->draft_only_reasons,
            (std::vector<std::string>{std::string(rv::kApprovalMissing), "1 hallazgo(s) por revisar.",
                                      "1 aviso(s) del reescaneo del vídeo exportado sin decidir (se resuelven en esta "
                                      "pantalla)."}));

  // Approved: only the rescan warning stays.
  ASSERT_TRUE(rv::resolve_piece_finding(*ctx_, "p1", "PERSONAL_DATA_REVIEW", true, "revisado a mano"));
  // The resolution is held both in the JSON data and in its own column, so both are updated
  // together to keep the row consistent.
  exec("UPDATE privacy_findings SET data = json_set(data, '$.resolution', 'ACCEPTED_RISK'), resolution = "
       "'ACCEPTED_RISK' WHERE id IN ('x1','x2')");
  // The undecided warning x4 does not prevent the approval, and it is the one draft-only reason
  // left afterwards.
  sign("p1", ReviewDecision::Approved);
  c = gate->export_clearance("p1");
  EXPECT_TRUE(c->human_approved);
  EXPECT_TRUE(c->blocking.empty());
  EXPECT_EQ(c->draft_only_reasons.size(), 1u);

  put_source("s1", 1, "Zeta");
  auto bad = put_source("s2", 1, "Mala");
  bad.validation_status = ce::SourceValidationStatus::Mismatch;
  ASSERT_TRUE(evidence::db::put(*ctx_, bad));
  put_source("s3", 1, "Alfa");
  auto links = use_decks();
  // The disclosure matches through this deck's title, which holds the declared name in lower case;
  // the piece's own title has no such term.
  links->decks = {linked_deck("d1", "p1", "Vacunas de laboratorios x", "h", 0, {"s1", "s2", "s3", "s-none"})};
  put_disclosure("d1", "Laboratorios X", {}, {}, "Colaboro con Laboratorios X.");
  auto companion = gate->companion_references("p1");
  ASSERT_TRUE(companion) << companion.error().log_text();
  // Four sources are cited and two are listed: s2 does not match a real record and s-none has no
  // row. Their blocking findings do not stop the companion from answering.
  ASSERT_EQ(companion->references.size(), 2u);
  // The references come sorted by their text, not in the order of citation, where s1 precedes s3.
  EXPECT_LT(companion->references[0], companion->references[1]);
  EXPECT_EQ(companion->coi_statements, std::vector<std::string>{"Colaboro con Laboratorios X."});
  EXPECT_EQ(companion->limitations, built("p1", false).report.limitations);

  // The gate must not keep the context alive. Once the test lets go of it, a call answers with an
  // internal error instead of using a context that is gone. This comes last because the helpers
  // above need ctx_.
  ctx_.reset();
  auto gone = gate->export_clearance("p1");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, contracts::ErrorCode::Internal);
  EXPECT_EQ(gone.error().detail, std::string(rv::kContextGone));
}

}  // namespace

}  // namespace review_build_test
