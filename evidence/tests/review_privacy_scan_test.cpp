// Patient data in a piece that no page has scanned: the review build scans the text it reviews
// (through the registry's findings slot, the real findings service), so signing and the export gate
// see it; a text already scanned is not scanned again.
#include <gtest/gtest.h>

#include "contracts/ai.hpp"
#include "evidence/review/gate.hpp"
#include "evidence/review/inputs.hpp"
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


// A video piece answers for what it exports: the texts its list shows within its length and the
// list's own title, each finding at its item and time; the session's transcript stays out. A DNI
// in the list's title blocks the final, and renaming the list voids a sign-off.
TEST_F(ReviewPrivacyScanTest, AVideoPiecesPrivacyTextFollowsItsListNotTheSession) {
  using namespace contracts::media;
  constexpr std::int64_t kS = 1'000'000'000;
  put_transcript("t1", "sess", "2026-01-01T00:00:00Z", {{0, 4, kPatient}});
  auto p = piece("vid", "Ejercicio tras el ictus");
  p.kind = contracts::PieceKind::ShortVideoVertical;
  p.session_id = "sess";
  p.edl_id = "e-vid";
  ASSERT_TRUE(evidence::db::put_piece(*ctx_, p));
  EditDecisionList edl;
  edl.id = "e-vid";
  edl.piece_id = "vid";
  edl.session_id = "sess";
  edl.title = p.title;
  edl.duration_ns = 5 * kS;
  edl.created_at = edl.updated_at = "2026-01-01T00:00:00Z";
  EdlTrack subs;
  subs.id = "subs";
  subs.items.push_back(EdlItem{"s1", {0, 2 * kS}, Subtitle{"Hola a todos."}, true});
  subs.items.push_back(EdlItem{"s2", {2 * kS, 3 * kS}, Subtitle{"DNI 12345678Z"}, false});  // off
  subs.items.push_back(EdlItem{"s3", {6 * kS, 7 * kS}, Subtitle{"DNI 12345678Z"}, true});   // after the end
  edl.tracks.push_back(subs);
  ASSERT_TRUE(ctx_->store->put(edl));

  auto blocking = [&](const std::string& id) {
    auto report = ok("evidence.review_piece", {{"piece_id", id}});
    for (const auto& f : report["piece_findings"])
      if (f["rule"] == "PERSONAL_DATA" && f["severity"] == "BLOCKING" && !f["resolved"].get<bool>()) return true;
    return false;
  };
  // The transcript's DNI, a switched-off subtitle and one past the end do not leave with the piece.
  EXPECT_FALSE(blocking("vid"));
  EXPECT_EQ(pending_critical("piece", "vid"), 0u);
  auto text = evidence::review::privacy_text(*ctx_, p, {});
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text, "Ejercicio tras el ictus\nHola a todos.");
  ASSERT_EQ(text->spans.size(), 1u);
  EXPECT_EQ(text->spans[0], (contracts::traits::TimedSpan{24, 37, 0, 2 * kS, "s1"}));

  // What a sign-off covers, while the list is clean.
  const auto signed_hash = evidence::review::content_hash(*ctx_, p, {}, {}, {});
  ASSERT_TRUE(signed_hash);
  auto cleared = evidence::review::export_clearance(*ctx_, "vid");
  ASSERT_TRUE(cleared) << cleared.error().log_text();
  EXPECT_TRUE(cleared->blocking.empty());

  // The list renamed with a DNI: the content a sign-off covered has changed, and the final is blocked.
  edl.title = "Paciente DNI 12345678Z";
  ASSERT_TRUE(ctx_->store->put(edl));
  EXPECT_NE(evidence::review::content_hash(*ctx_, p, {}, {}, {}).value_or(""), *signed_hash);
  cleared = evidence::review::export_clearance(*ctx_, "vid");
  ASSERT_TRUE(cleared) << cleared.error().log_text();
  EXPECT_FALSE(cleared->blocking.empty());
  EXPECT_TRUE(blocking("vid"));
  edl.title = p.title;
  ASSERT_TRUE(ctx_->store->put(edl));
  EXPECT_EQ(evidence::review::content_hash(*ctx_, p, {}, {}, {}).value_or(""), *signed_hash);

  // A subtitle switched on inside the list's length: found there, at its item and time.
  edl.tracks[0].items[1].enabled = true;
  ASSERT_TRUE(ctx_->store->put(edl));
  EXPECT_TRUE(blocking("vid"));
  auto found = service_->list(*ctx_, std::string("piece"), std::string("vid"), true);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  const auto* at = std::get_if<contracts::privacy::TranscriptLocation>(&found->front().location);
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(at->range, (contracts::privacy::TimeRange{2 * kS, 3 * kS}));
  EXPECT_EQ(at->item_id, std::optional<std::string>("s2"));
  // Cut out of the piece again, it no longer blocks.
  edl.tracks[0].items[1].enabled = false;
  ASSERT_TRUE(ctx_->store->put(edl));
  EXPECT_FALSE(blocking("vid"));
}

}  // namespace

}  // namespace review_privacy_scan_test
