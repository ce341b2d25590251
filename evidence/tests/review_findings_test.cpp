// The findings about a whole piece and their stored resolutions, on a real database.
#include <gtest/gtest.h>

#include "evidence/claims/evaluation.hpp"
#include "evidence/review/findings.hpp"
#include "evidence/tests/review_fixture.hpp"

namespace review_findings_test {

namespace {

using namespace review_test;
namespace rv = evidence::review;

// Calls the finding rules directly, with claims and decks built by hand, so no build, content hash
// or signature takes part. The disclosures, privacy findings, sources and stored resolutions do
// come from the database, and a test has to write them before it asks for findings. Resolutions
// are covered from both ends: one test inserts rows with SQL and checks how the findings pick them
// up, the other writes through resolve_piece_finding and reads the table back.
class PieceFindingsTest : public ReviewTest {
 protected:
  // Reads the disclosures afresh on each call and passes the caller's claims and decks straight
  // on. A failure is recorded and gives an empty list, so a test that expects no findings still
  // fails.
  std::vector<ce::ReviewFinding> findings(const contracts::ContentPiece& p, const std::vector<ce::Claim>& claims = {},
                                          const std::vector<LinkedDeck>& decks = {}) {
    auto disclosures = evidence::claims::conflicts(*ctx_);
    EXPECT_TRUE(disclosures);
    auto out = rv::piece_findings(*ctx_, p, claims, *disclosures, decks);
    EXPECT_TRUE(out) << (out ? "" : out.error().log_text());
    return out ? *out : std::vector<ce::ReviewFinding>{};
  }
  // Keeps the order of the findings, so comparing against a list also checks how they are sorted.
  static std::vector<std::string> ids(const std::vector<ce::ReviewFinding>& fs) {
    std::vector<std::string> out;
    for (const auto& f : fs) out.push_back(f.id);
    return out;
  }
};

TEST_F(PieceFindingsTest, AnEmptyPieceHasNone) { EXPECT_TRUE(findings(piece("p1", "Vacunas")).empty()); }

TEST_F(PieceFindingsTest, DecksWithPendingCriticalDataBlock) {
  auto p = piece("p1", "Vacunas");
  // The three decks cover the possible counts: not analysed, zero and three pending. Just the last
  // one gives a finding. An unknown count does not block here; the build reports it as a
  // limitation instead.
  auto fs = findings(p, {}, {linked_deck("d-none", "p1", "A", "h", std::nullopt), linked_deck("d-zero", "p1", "B", "h", 0),
                             linked_deck("d-three", "p1", "Casos", "h", 3)});
  ASSERT_EQ(fs.size(), 1u);
  // The deck id is part of the key, so several decks with pending data do not collapse into one
  // finding. The count goes into the message alone.
  EXPECT_EQ(fs[0].id, "PERSONAL_DATA:DECK:d-three");
  EXPECT_EQ(fs[0].severity, ce::FindingSeverity::Blocking);
  EXPECT_EQ(fs[0].message, "El mazo de láminas «Casos» tiene 3 posible(s) dato(s) personal(es) crítico(s) sin revisar.");
  EXPECT_EQ(fs[0].detector, "rules");
  EXPECT_FALSE(fs[0].claim_id);
}

TEST_F(PieceFindingsTest, PersonalDataOfThePieceAndItsSubjectsIsCounted) {
  put_script("g1", {{{"b1", "Texto"}}});
  auto p = piece("p1", "Vacunas", "g1");
  using S = cp::PrivacySeverity;
  // Of these seven rows f1, f2 and f3 make the 3 critical ones, from the piece and its script
  // together. f4 was dismissed and f5 belongs to the exported video, so neither counts. f6 and f7,
  // medium and low, make the 2 to review.
  put_privacy("f1", "piece", "p1", S::Critical);
  put_privacy("f2", "piece", "p1", S::Critical);
  put_privacy("f3", "script", "g1", S::Critical);
  put_privacy("f4", "script", "g1", S::Critical, cp::FindingResolution::DismissedFalsePositive);
  put_privacy("f5", "export", "p1", S::Critical);
  put_privacy("f6", "script", "g1", S::Medium);
  put_privacy("f7", "piece", "p1", S::Low);
  auto fs = findings(p);
  ASSERT_EQ(ids(fs), (std::vector<std::string>{"PERSONAL_DATA", "PERSONAL_DATA_REVIEW"}));
  EXPECT_EQ(fs[0].message, "Hay 3 posible(s) dato(s) personal(es) crítico(s) sin revisar en esta pieza.");
  EXPECT_EQ(fs[1].message, "Hay 2 posible(s) dato(s) personal(es) pendiente(s) de revisar.");
  EXPECT_EQ(fs[1].severity, ce::FindingSeverity::Review);
}

TEST_F(PieceFindingsTest, ConflictsMatchFoldedTermsOfThreeCharactersOrMore) {
  // The accent in "laboratórios" and the lower case are there on purpose: text and terms must be
  // folded the same way before they are compared.
  put_script("g1", {{{"b1", "Hablamos de la vacuna de laboratórios x. y de la ozempica semaglutida."}}});
  auto p = piece("p1", "Vacunas", "g1");
  put_disclosure("d-coi", "Laboratorios X.", {}, {}, "Colaboro con Laboratorios X.");
  // Every term here has two characters and must be ignored. Without the limit "AB" would match
  // inside "Hablamos". "ña" takes three bytes in UTF-8, so the length has to be counted in
  // characters, not bytes.
  put_disclosure("d-short", "AB", {"xy"}, {"ña"}, "Nunca");
  // The declared name does not occur in the text; the match comes from the extra term once its
  // accent and capital are folded. The final true marks it as sponsored, which gives it another
  // key and message than a plain conflict.
  put_disclosure("d-sponsored", "Novo.", {"Ozémpica"}, {}, "Patrocinado por Novo.", true);
  auto fs = findings(p);
  // Sorted here so that the test does not depend on the order in which the disclosures are read.
  std::sort(fs.begin(), fs.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  ASSERT_EQ(ids(fs), (std::vector<std::string>{"COI_DISCLOSURE_REQUIRED:d-coi", "SPONSORED_CONTENT:d-sponsored"}));
  EXPECT_EQ(fs[0].message,
            "Esta pieza trata un tema sobre el que tienes un conflicto de intereses declarado con Laboratorios X.");
  EXPECT_EQ(fs[0].suggestion, "Confirma que la declaración se muestra en la pieza: «Colaboro con Laboratorios X.».");
  EXPECT_EQ(fs[1].message,
            "Esta pieza trata un tema con relación patrocinada declarada (Novo.). Debe identificarse como contenido "
            "patrocinado.");

  auto disclosures = evidence::claims::conflicts(*ctx_);
  // The same matching applied to free text, giving statements to publish instead of findings. The
  // sponsored one gets a leading sentence that identifies it as such.
  auto statements = rv::applicable_conflicts(*disclosures, "Sobre LABORATORIOS X. y ozempica");
  std::sort(statements.begin(), statements.end());
  EXPECT_EQ(statements, (std::vector<std::string>{"Colaboro con Laboratorios X.",
                                                  "Contenido patrocinado. Patrocinado por Novo."}));
}

TEST_F(PieceFindingsTest, SourcesCitedOutsideClaims) {
  // Cited in the order gone, bad, fine, linked, while the findings below come out by source id,
  // with s-bad before s-gone.
  auto gone = linked_deck("d", "p1", "M", "h", 0, {"s-gone", "s-bad", "s-fine", "s-linked"});
  put_source("s-fine", 1, "Bien");
  put_source("s-linked", 1, "Enlazada");
  auto bad = put_source("s-bad", 1, "Mala");
  // The source is given two independent problems, a mismatch and a retraction, and each must yield
  // its own finding.
  bad.validation_status = ce::SourceValidationStatus::Mismatch;
  bad.notices = {ce::SourceNotice::Retracted};
  ASSERT_TRUE(evidence::db::put(*ctx_, bad));
  put_source("s-gone", 1, "x");
  exec("DELETE FROM sources WHERE id = 's-gone'");
  ce::Claim claim;
  claim.id = "c1";
  claim.text = "Algo";
  claim.links = {ce::ClaimLink{"s-linked", std::nullopt, ce::EvidenceRelation::Supports, 1}};
  auto fs = findings(piece("p1", "Vacunas"), {claim}, {gone});
  // SOURCE_NOT_FOUND stands for two situations: a stored source that matches no real record, and
  // an id with no row. The messages differ, and the first can quote the title because the row
  // exists.
  ASSERT_EQ(ids(fs), (std::vector<std::string>{"SOURCE_NOT_FOUND:s-bad", "RETRACTED_SOURCE:s-bad",
                                                "SOURCE_NOT_FOUND:s-gone"}));
  EXPECT_EQ(fs[0].message, "La referencia citada «Mala» no se corresponde con ningún registro real.");
  EXPECT_EQ(fs[1].message, "La pieza cita «Mala», que está retractado o retirado.");
  EXPECT_EQ(fs[2].message, "La pieza cita una fuente que ya no existe en la biblioteca.");
  EXPECT_EQ(fs[2].source_id, "s-gone");
}

TEST_F(PieceFindingsTest, StoredResolutionsApplyToNonBlockingFindingsOnly) {
  auto p = piece("p1", "Vacunas");
  put_privacy("f1", "piece", "p1", cp::PrivacySeverity::Critical);
  put_privacy("f2", "piece", "p1", cp::PrivacySeverity::Low);
  // Written with SQL because resolve_piece_finding refuses the key PERSONAL_DATA. It puts a
  // resolution on a blocking finding, which the reading side then has to ignore.
  exec("INSERT INTO evidence_piece_findings VALUES ('p1','PERSONAL_DATA',1,'no','x'),"
       "('p1','PERSONAL_DATA_REVIEW',1,'revisado a mano','x')");
  auto fs = findings(p);
  ASSERT_EQ(fs.size(), 2u);
  // For a blocking finding neither the stored flag nor the stored note is applied.
  EXPECT_FALSE(fs[0].resolved);
  EXPECT_FALSE(fs[0].resolution_note);
  EXPECT_TRUE(fs[1].resolved);
  EXPECT_EQ(fs[1].resolution_note, "revisado a mano");

  // A resolved review finding stays resolved when more low findings appear: its key has no count.
  put_privacy("f3", "piece", "p1", cp::PrivacySeverity::Medium);
  fs = findings(p);
  EXPECT_TRUE(fs[1].resolved);
  EXPECT_EQ(fs[1].message, "Hay 2 posible(s) dato(s) personal(es) pendiente(s) de revisar.");

  // A reopened row still carries its note.
  exec("UPDATE evidence_piece_findings SET resolved = 0 WHERE finding_key = 'PERSONAL_DATA_REVIEW'");
  fs = findings(p);
  EXPECT_FALSE(fs[1].resolved);
  EXPECT_EQ(fs[1].resolution_note, "revisado a mano");
}

TEST_F(PieceFindingsTest, ResolvingChecksTheKeyThenTheNote) {
  struct Case {
    std::string key;
    bool resolved;
    std::string note;
    // Holds the expected refusal; nullopt means the call must succeed.
    std::optional<contracts::ErrorCode> error;
  };
  // Keys are matched exactly up to a colon or the end: PERSONAL_DATA and PERSONAL_DATA:DECK:d1 are
  // refused, but PERSONAL_DATA_REVIEW can be resolved despite the shared beginning, and so can the
  // lower-case source_not_found:s1. "corta" is too short, yet it gets the key's error because the
  // key is checked first. The last case shows that reopening skips both checks, even for a key
  // that cannot be resolved.
  const std::vector<Case> cases = {
      {"PERSONAL_DATA", true, "una nota bastante larga", contracts::ErrorCode::ReviewRequired},
      {"PERSONAL_DATA:DECK:d1", true, "una nota bastante larga", contracts::ErrorCode::ReviewRequired},
      {"SOURCE_NOT_FOUND:s1", true, "corta", contracts::ErrorCode::ReviewRequired},
      {"RETRACTED_SOURCE:s1", true, "una nota bastante larga", contracts::ErrorCode::ReviewRequired},
      {"source_not_found:s1", true, "una nota bastante larga", std::nullopt},
      {"PERSONAL_DATA_REVIEW", true, "  revisar  ", contracts::ErrorCode::InvalidInput},
      {"PERSONAL_DATA_REVIEW", true, "  revisado ", std::nullopt},
      {"COI_DISCLOSURE_REQUIRED:d", true, "áéíóúñüç", std::nullopt},
      {"SOURCE_NOT_FOUND:s1", false, "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto st = rv::resolve_piece_finding(*ctx_, "p1", c.key, c.resolved, c.note);
    if (c.error) {
      ASSERT_FALSE(st) << c.key << " " << c.note;
      EXPECT_EQ(st.error().code, *c.error) << c.key;
    } else {
      EXPECT_TRUE(st) << c.key << " " << c.note;
    }
  }
  // Four of the nine cases were accepted and left one row each; the five refusals wrote nothing.
  // Notes are stored trimmed, and an empty one becomes NULL. Upper-case keys come first because
  // the sort is by bytes.
  EXPECT_EQ(texts("SELECT finding_key || ':' || resolved || ':' || coalesce(resolution_note, 'NULL') FROM "
                  "evidence_piece_findings ORDER BY finding_key"),
            (std::vector<std::string>{"COI_DISCLOSURE_REQUIRED:d:1:áéíóúñüç", "PERSONAL_DATA_REVIEW:1:revisado",
                                      "SOURCE_NOT_FOUND:s1:0:NULL", "source_not_found:s1:1:una nota bastante larga"}));
  // The note is too short here as well, so the message and the recovery text confirm that the key
  // decides first.
  auto refused = rv::resolve_piece_finding(*ctx_, "p1", "PERSONAL_DATA", true, "x");
  EXPECT_EQ(refused.error().message, rv::kNotDismissable);
  EXPECT_EQ(refused.error().recovery, std::string(rv::kNotDismissableRecovery));
}

}  // namespace

}  // namespace review_findings_test
