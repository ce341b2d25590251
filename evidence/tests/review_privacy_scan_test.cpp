// Patient data in a piece that no page has scanned: the review build scans the text it reviews
// (through the registry's findings slot, the real findings service), so signing and the export gate
// see it; a text already scanned is not scanned again.
#include <gtest/gtest.h>

#include "contracts/ai.hpp"
#include "evidence/review/gate.hpp"
#include "evidence/tests/review_fixture.hpp"
#include "privacy/scanner.hpp"
#include "privacy/service.hpp"

namespace review_privacy_scan_test {

namespace {

using namespace review_test;
using json = nlohmann::json;

constexpr const char* kPatient = "Nuestra paciente María Pérez, con DNI 12345678Z, mejoró con el ejercicio.";

class ReviewPrivacyScanTest : public ReviewTest {
 protected:
  void SetUp() override {
    ReviewTest::SetUp();
    auto scanner = std::make_shared<privacy::scanner::LocalScanner>(std::string(40, 's'));
    service_ = std::make_shared<const privacy::service::PrivacyService>(scanner);
    ctx_->services.set_text_findings(std::make_shared<privacy::service::RegistryTextFindings>(ctx_, service_));
  }

  contracts::ContentPiece piece_with_text(const std::string& id, contracts::PieceKind kind, const std::string& text) {
    put_script("g-" + id, {{{"b1", text, {}}}});
    auto p = piece(id, "Caso clínico", "g-" + id);
    p.kind = kind;
    EXPECT_TRUE(evidence::db::put_piece(*ctx_, p));
    return p;
  }

  std::size_t pending_critical(const std::string& type, const std::string& id) {
    auto found = service_->list(*ctx_, type, id, true);
    EXPECT_TRUE(found);
    std::size_t n = 0;
    for (const auto& f : found ? *found : std::vector<contracts::privacy::PrivacyFinding>{}) {
      if (f.critical_pending()) ++n;
    }
    return n;
  }

  std::int64_t blocked_audits() {
    auto lease = ctx_->db->acquire();
    EXPECT_TRUE(lease);
    auto st = core::store::Statement::prepare(**lease, "SELECT count(*) FROM audit_events WHERE kind = 'PRIVACY_BLOCKED'");
    EXPECT_TRUE(st);
    auto row = st->step();
    EXPECT_TRUE(row && *row);
    return st->column_int64(0);
  }

  std::shared_ptr<const privacy::service::PrivacyService> service_;
};

TEST_F(ReviewPrivacyScanTest, APieceNoPageScannedIsScannedUnderThePagesSubjectAndBlocks) {
  struct Case {
    const char* id;
    contracts::PieceKind kind;
    const char* subject_type;
  };
  for (const Case c : {Case{"post", contracts::PieceKind::PostLinkedin, "publication"},
                       Case{"video", contracts::PieceKind::ShortVideoVertical, "piece"}}) {
    SCOPED_TRACE(c.id);
    piece_with_text(c.id, c.kind, kPatient);
    ASSERT_EQ(pending_critical(c.subject_type, c.id), 0u);

    auto report = ok("evidence.review_piece", {{"piece_id", c.id}});
    EXPECT_GE(pending_critical(c.subject_type, c.id), 1u);
    bool blocked = false;
    for (const auto& f : report["piece_findings"]) blocked = blocked || (f["rule"] == "PERSONAL_DATA" && f["severity"] == "BLOCKING");
    EXPECT_TRUE(blocked) << report["piece_findings"].dump();

    auto refused = err("evidence.sign", {{"piece_id", c.id}, {"decision", "APPROVED"}, {"reviewer_name", "Dra. Ruiz"}});
    EXPECT_EQ(refused.code, contracts::ErrorCode::ReviewRequired);
    auto gate = evidence::review::export_clearance(*ctx_, c.id);
    ASSERT_TRUE(gate) << gate.error().log_text();
    EXPECT_FALSE(gate->blocking.empty());
    EXPECT_FALSE(gate->human_approved);
  }
}

TEST_F(ReviewPrivacyScanTest, TheSameTextIsScannedOnceAndAChangedTextAgain) {
  piece_with_text("p1", contracts::PieceKind::PostLinkedin, kPatient);
  ok("evidence.review_piece", {{"piece_id", "p1"}});
  const auto after_first = blocked_audits();
  EXPECT_EQ(after_first, 1);
  ok("evidence.review_piece", {{"piece_id", "p1"}});
  (void)evidence::review::export_clearance(*ctx_, "p1");
  EXPECT_EQ(blocked_audits(), after_first) << "an unchanged text is not scanned again";

  // The data taken out of the text: the next build scans the new text and the finding goes.
  put_script("g-p1", {{{"b1", "Nuestra paciente mejoró con el ejercicio.", {}}}});
  auto report = ok("evidence.review_piece", {{"piece_id", "p1"}});
  EXPECT_EQ(pending_critical("publication", "p1"), 0u);
  for (const auto& f : report["piece_findings"]) EXPECT_NE(f["rule"], "PERSONAL_DATA") << f.dump();
}

TEST_F(ReviewPrivacyScanTest, OneDatumFoundUnderTwoSubjectsCountsOnce) {
  piece_with_text("p1", contracts::PieceKind::ShortVideoVertical, kPatient);
  // The script desk scanned the script, which holds the same DNI.
  ASSERT_TRUE(service_->scan_text(*ctx_, "script", "g-p1", kPatient, true));
  auto report = ok("evidence.review_piece", {{"piece_id", "p1"}});
  std::string message;
  for (const auto& f : report["piece_findings"]) {
    if (f["rule"] == "PERSONAL_DATA") message = f["message"];
  }
  EXPECT_EQ(message, fmt::format("Hay {} posible(s) dato(s) personal(es) crítico(s) sin revisar en esta pieza.",
                                 pending_critical("script", "g-p1")));
}

}  // namespace

}  // namespace review_privacy_scan_test
