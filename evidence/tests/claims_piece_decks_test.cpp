// The decks of a piece on a real database through a stand-in deck links service: the signing
// event is the latest review event only when it approved the piece, a deck is covered only with
// its signed content hash, claim ids come from the deck rows (a deleted claim's row lingers until
// the next deck run), and the service's answers and failures pass through.
#include <gtest/gtest.h>

#include "evidence/claims/decks.hpp"
#include "evidence/claims/storage.hpp"
#include "evidence/review/piece_decks.hpp"
#include "evidence/tests/claims_fixture.hpp"
#include "evidence/tests/deck_links_fake.hpp"

namespace claims_piece_decks_test {

namespace {

using namespace claims_test;
namespace decks = evidence::decks;
using decks::PieceDeck;

class PieceDecks : public ClaimsTest {
 protected:
  void SetUp() override {
    ClaimsTest::SetUp();
    links_ = std::make_shared<FakeDeckLinks>();
    ctx_->services.set_deck_links(links_);
  }
  void event(const std::string& id, ce::ReviewDecision decision, const std::string& signed_at,
             const std::vector<std::pair<std::string, std::string>>& covered = {}) {
    ce::ReviewEvent e;
    e.id = id;
    e.piece_id = "p";
    e.reviewer_name = "Dra. Núñez";
    e.decision = decision;
    e.content_hash = "c";
    e.signature = "s";
    e.signed_at = signed_at;
    ASSERT_TRUE(ctx_->store->put(e));
    for (const auto& [deck_id, hash] : covered) {
      exec("INSERT INTO evidence_review_decks VALUES ('" + id + "','" + deck_id + "','Firmado',1,'" + hash + "')");
    }
  }
  std::vector<PieceDeck> view() {
    auto got = evidence::review::piece_decks(*ctx_, "p");
    EXPECT_TRUE(got) << (got ? "" : got.error().log_text());
    return got ? *got : std::vector<PieceDeck>{};
  }
  std::vector<bool> covered() {
    std::vector<bool> out;
    for (const auto& d : view()) out.push_back(d.covered_by_signature);
    return out;
  }
  std::shared_ptr<FakeDeckLinks> links_;
};

TEST_F(PieceDecks, WithoutTheServiceThereAreNoDecks) {
  ctx_->services.set_deck_links(nullptr);
  exec("INSERT INTO evidence_deck_claims VALUES ('c','p','d1','s',1,'e','x')");
  EXPECT_TRUE(view().empty());
  EXPECT_TRUE(decks::linked(*ctx_, "p").value().empty());
}

TEST_F(PieceDecks, EachLinkedDeckWithItsClaimsAndPendingFindings) {
  auto d1 = linked_deck("d1", {});
  d1.title = "Primero";
  d1.revision = 4;
  d1.privacy_critical_pending = 0;
  auto d2 = linked_deck("d2", {});
  d2.privacy_critical_pending = std::nullopt;  // no scanner to tell
  links_->decks = {d2, d1};
  exec("INSERT INTO evidence_deck_claims VALUES ('zz','p','d1','s',1,'e','x'),('aa','p','d1','s',2,'e','x'),"
       "('other-piece','q','d1','s',1,'e','x')");
  EXPECT_EQ(view(), (std::vector<PieceDeck>{{"d2", "Mazo d2", 1, {}, false, std::nullopt},
                                            {"d1", "Primero", 4, {"zz", "aa"}, false, 0u}}));
  EXPECT_EQ(contracts::json::to_value(view()),
            json::parse(R"([{"deck_id":"d2","title":"Mazo d2","revision":1,"claim_ids":[],"covered_by_signature":false,
                           "privacy_critical_pending":null},
                          {"deck_id":"d1","title":"Primero","revision":4,"claim_ids":["zz","aa"],
                           "covered_by_signature":false,"privacy_critical_pending":0}])"));

  links_->failure = contracts::AppError::make(contracts::ErrorCode::Internal, "Fallo de los mazos.");
  auto failed = evidence::review::piece_decks(*ctx_, "p");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Fallo de los mazos.");
}

TEST_F(PieceDecks, CoveredOnlyByTheLatestApprovalWithTheSignedContent) {
  links_->decks = {linked_deck("d1", {}, "h1"), linked_deck("d-new", {}, "h9")};
  EXPECT_EQ(covered(), (std::vector<bool>{false, false}));  // never signed

  // The approval covered d1 as it is now and a deck that is no longer linked (not shown).
  event("e1", ce::ReviewDecision::Approved, "2026-02-01T10:00:00Z", {{"d1", "h1"}, {"d-gone", "h5"}});
  EXPECT_EQ(covered(), (std::vector<bool>{true, false}));
  ASSERT_EQ(view().size(), 2u);

  links_->decks[0].content_hash = "h1-editado";
  EXPECT_EQ(covered(), (std::vector<bool>{false, false}));
  links_->decks[0].content_hash = "h1";

  // A later decision other than approval leaves no signing event, whatever came before.
  event("e2", ce::ReviewDecision::ChangesRequested, "2026-02-02T10:00:00Z");
  EXPECT_EQ(covered(), (std::vector<bool>{false, false}));
  event("e3", ce::ReviewDecision::Approved, "2026-02-03T10:00:00Z", {{"d1", "h1"}, {"d-new", "h9"}});
  EXPECT_EQ(covered(), (std::vector<bool>{true, true}));
  event("e4", ce::ReviewDecision::Excluded, "2026-02-04T10:00:00Z", {{"d1", "h1"}});
  EXPECT_EQ(covered(), (std::vector<bool>{false, false}));
}

TEST_F(PieceDecks, ADeletedClaimStaysListedUntilTheNextDeckRun) {
  // Kept as defined: deleting a claim leaves its deck row, so its id is still listed.
  put_piece("p", std::nullopt);
  const std::string sentence = "El ejercicio reduce la mortalidad cardiovascular.";
  links_->decks = {linked_deck("d1", {deck_block("s1", 1, "e1", sentence)})};
  ASSERT_TRUE(decks::extract_claims(*ctx_, "p", links_->decks));
  const auto ids = view().front().claim_ids;
  ASSERT_EQ(ids.size(), 1u);
  ASSERT_TRUE(ok("evidence.claim_delete", {{"id", ids.front()}}));
  EXPECT_EQ(view().front().claim_ids, ids);

  links_->decks = {linked_deck("d1", {deck_block("s1", 1, "e1", "Solo un saludo.")})};
  ASSERT_TRUE(decks::extract_claims(*ctx_, "p", links_->decks));
  EXPECT_TRUE(view().front().claim_ids.empty());
}

}  // namespace

}  // namespace claims_piece_decks_test
