// The review commands through the router: argument reading (object and array forms, nulls), the
// resolution round trip, the sign-off answer and the clearance the registered gate gives.
#include <gtest/gtest.h>

#include "evidence/register.hpp"
#include "evidence/review/gate.hpp"
#include "evidence/tests/review_fixture.hpp"

namespace review_commands_test {

namespace {

using namespace review_test;
using json = nlohmann::json;

// Sends command names with JSON arguments to a router and checks the JSON answers against stored
// rows and direct calls to the review code. The tests on this class use the fixture's router and
// install a gate themselves where they need one. The last test fills an empty router through the
// area's registration instead, which shows that the commands, the gate and the dossier export are
// wired together. Command answers are plain JSON, so the checks are on key names and text values,
// not on types.
class ReviewCommandsTest : public ReviewTest {};

TEST_F(ReviewCommandsTest, ArgumentsAreReadStrictly) {
  piece("p1", "Vacunas");
  struct Case {
    std::string command;
    std::string args;
  };
  // Each entry breaks one reading rule. An explicit null note is refused, although leaving the
  // note out is accepted further down. Decisions are case sensitive, so "approved" fails. In the
  // array form of the sign-off the third place is the note and the fourth the reviewer, so
  // ["p1","APPROVED","R"] has a note "R" and no reviewer.
  const std::vector<Case> refused = {
      {"evidence.review_piece", "{}"},
      {"evidence.review_piece", "null"},
      {"evidence.review_piece", "[]"},
      {"evidence.piece_finding_resolve", R"({"piece_id":"p1","finding_id":"K","resolved":true,"note":null})"},
      {"evidence.piece_finding_resolve", R"(["p1","K"])"},
      {"evidence.sign", R"({"piece_id":"p1","decision":"approved","reviewer_name":"R"})"},
      {"evidence.sign", R"({"piece_id":"p1","decision":"APPROVED"})"},
      {"evidence.sign", R"(["p1","APPROVED","R"])"},
  };
  for (const auto& c : refused) {
    auto r = router_.dispatch(ctx_, c.command, c.args);
    ASSERT_FALSE(r) << c.command << " " << c.args;
    EXPECT_EQ(r.error().code, contracts::ErrorCode::InvalidInput) << c.command << " " << c.args;
    // This message belongs to argument reading. Checking it as well as the code tells these
    // refusals apart from the review rules, which also use InvalidInput for a short note or a
    // blank name.
    EXPECT_EQ(r.error().message, "Los argumentos del comando no son válidos.") << c.command << " " << c.args;
  }
  EXPECT_EQ(count("review_events"), 0);

  // Unknown keys such as "extra" are ignored, not refused.
  EXPECT_EQ(ok("evidence.review_piece", {{"piece_id", "p1"}, {"extra", 1}})["piece_id"], "p1");
  EXPECT_EQ(ok("evidence.review_piece", json::array({"p1"}))["status"], "NO_EVALUADO");
  // The note may be left out when reopening, and is then stored as NULL, not as empty text. The
  // key "K" is accepted although no finding has it: the command does not compare keys with the
  // current findings.
  ok("evidence.piece_finding_resolve", json::array({"p1", "K", false}));
  EXPECT_EQ(texts("SELECT coalesce(resolution_note, 'NULL') FROM evidence_piece_findings"),
            std::vector<std::string>{"NULL"});
  auto event = ok("evidence.sign", json::array({"p1", "APPROVED", "", "Dra. Ruiz"}));
  EXPECT_EQ(event["decision"], "APPROVED");
  EXPECT_EQ(event["reviewer_name"], "Dra. Ruiz");
  EXPECT_EQ(event["signature"].get<std::string>().size(), 64u);
  // The answer is the event alone. A caller that wants the piece's new status has to request a
  // review.
  EXPECT_FALSE(event.contains("status"));
}

TEST_F(ReviewCommandsTest, ResolvingAFindingAnswersTheReportAndChangesTheHash) {
  piece("p1", "Vacunas");
  put_privacy("f1", "piece", "p1", cp::PrivacySeverity::Low);
  // The note "x" is too short as well, yet the code is ReviewRequired and not InvalidInput: a
  // finding that cannot be dismissed is refused before its note is looked at.
  auto refused = err("evidence.piece_finding_resolve",
                     {{"piece_id", "p1"}, {"finding_id", "SOURCE_NOT_FOUND:s1"}, {"resolved", true}, {"note", "x"}});
  EXPECT_EQ(refused.code, contracts::ErrorCode::ReviewRequired);
  EXPECT_EQ(count("evidence_piece_findings"), 0);

  const auto before = built("p1").content_hash;
  auto report = ok("evidence.piece_finding_resolve", {{"piece_id", "p1"},
                                                      {"finding_id", "PERSONAL_DATA_REVIEW"},
                                                      {"resolved", true},
                                                      {"note", "  revisado a mano  "}});
  // A resolved finding stays in the report, marked as resolved with its trimmed note; it is not
  // removed.
  ASSERT_EQ(report["piece_findings"].size(), 1u);
  EXPECT_EQ(report["piece_findings"][0]["resolved"], true);
  EXPECT_EQ(report["piece_findings"][0]["resolution_note"], "revisado a mano");
  const auto resolved = built("p1").content_hash;
  // Whether a finding is resolved is part of the content hash. Resolving one after an approval
  // would therefore make that approval stale, which is why this test resolves first and signs
  // later.
  EXPECT_NE(resolved, before);

  // Approved now; a new note on a finding that stays resolved keeps the approval.
  ok("evidence.sign", {{"piece_id", "p1"}, {"decision", "APPROVED"}, {"reviewer_name", "Dra. Ruiz"}});
  report = ok("evidence.piece_finding_resolve", {{"piece_id", "p1"},
                                                 {"finding_id", "PERSONAL_DATA_REVIEW"},
                                                 {"resolved", true},
                                                 {"note", "otra nota distinta"}});
  EXPECT_EQ(report["human_approved"], true);
  // Reopening needs no note. It flips the resolved state that the hash covers, so the approval
  // stops counting, unlike the change of note just before.
  report = ok("evidence.piece_finding_resolve",
              {{"piece_id", "p1"}, {"finding_id", "PERSONAL_DATA_REVIEW"}, {"resolved", false}});
  EXPECT_EQ(report["human_approved"], false);

  // An unknown piece: the row is written, then the build fails.
  auto missing = err("evidence.piece_finding_resolve",
                     {{"piece_id", "nada"}, {"finding_id", "COI:x"}, {"resolved", true}, {"note", "ocho car"}});
  EXPECT_EQ(missing.code, contracts::ErrorCode::NotFound);
  // The helper takes whatever follows FROM, so a condition can be added to the table name. The row
  // stays even though the command answered with an error.
  EXPECT_EQ(count("evidence_piece_findings WHERE piece_id = 'nada'"), 1);
}

TEST_F(ReviewCommandsTest, ClearanceMatchesTheRegisteredGate) {
  piece("p1", "Vacunas");
  put_source("s1", 1, "Alfa");
  auto links = use_decks();
  links->decks = {linked_deck("d1", "p1", "Mazo", "h", 0, {"s1"})};
  // The gate goes into the services before the command is sent, so the command and the direct call
  // below have the same one to ask.
  ctx_->services.set_review_gate(std::make_shared<evidence::review::Gate>(ctx_));
  auto answered = ok("evidence.export_clearance", {{"piece_id", "p1"}});
  auto direct = ctx_->services.review_gate()->export_clearance("p1");
  ASSERT_TRUE(direct);
  // The whole answer is compared, so a field added to the clearance is covered without changing
  // this test.
  EXPECT_EQ(answered, contracts::json::to_value(*direct));
  EXPECT_EQ(answered["draft_only_reasons"][0], evidence::review::kApprovalMissing);

  auto companion = ok("evidence.companion_references", {{"piece_id", "p1"}});
  EXPECT_EQ(companion["references"].size(), 1u);
  // With no disclosure that applies, the answer holds an empty array, not null.
  EXPECT_EQ(companion["coi_statements"], json::array());
}

}  // namespace

namespace {

// A separate fixture name for the test that goes through the area's own registration; it adds
// nothing to the base.
class ReviewRegisteredTest : public review_test::ReviewTest {};

TEST_F(ReviewRegisteredTest, TheAreaRegistersTheGateTheCommandsAndTheDossierExport) {
  // Starts empty, unlike the fixture's router, so each name found below was put there by
  // register_area.
  core::router::CommandRouter area;
  evidence::register_area(ctx_, area, [](std::string_view) { return false; });
  for (const char* name : {"evidence.review_piece", "evidence.piece_finding_resolve", "evidence.sign",
                           "evidence.export_clearance", "evidence.companion_references", "evidence.dossier_export"}) {
    EXPECT_TRUE(area.contains(name)) << name;
  }
  piece("p1", "Vacunas");
  // The test sets no gate itself and relies on the registration having placed one in the services.
  auto gate = ctx_->services.review_gate();
  ASSERT_TRUE(gate);
  auto clearance = gate->export_clearance("p1");
  ASSERT_TRUE(clearance);
  EXPECT_FALSE(clearance->human_approved);

  // The dossier runs on the real review: the answered counts come from a build of the piece.
  auto dossier = area.dispatch(ctx_, "evidence.dossier_export", R"({"piece_id":"p1","formats":["RIS"]})");
  ASSERT_TRUE(dossier) << dossier.error().log_text();
  // The piece has no claims, so the dossier must report zero and still succeed.
  EXPECT_EQ((*dossier)["claims"], 0);
  auto missing = area.dispatch(ctx_, "evidence.dossier_export", R"({"piece_id":"nada","formats":["RIS"]})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, contracts::ErrorCode::NotFound);
}

}  // namespace

}  // namespace review_commands_test
