// What the user takes away from the claims by hand stays away. A source unlinked from a claim is
// not linked to it again by the script, piece or deck extractions, nor by a piece review that runs
// them; a deleted claim's sentence becomes no new claim in the scope it was deleted from, while a
// stored claim of that sentence is still carried. Linking the source by hand lifts the unlink,
// and a claim that goes takes its unlink rows with it.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "evidence/claims/extract.hpp"
#include "evidence/claims/storage.hpp"
#include "evidence/tests/review_fixture.hpp"

namespace claims_choices_test {

namespace {

using namespace claims_test;
namespace claims = evidence::claims;

const std::string kTrial = "La metformina reduce la glucemia en adultos con diabetes tipo 2.";
const std::string kWeight = "La metformina disminuye el peso corporal.";
const std::string kAdvice = "Consulta siempre con tu médico antes de cambiar el tratamiento.";
const std::string kTea = "El té verde reduce el colesterol total.";

class ClaimChoices : public review_test::ReviewTest {
 protected:
  void SetUp() override {
    ReviewTest::SetUp();
    put_source("ensayo", 1, "Metformina frente a placebo", std::nullopt, contracts::EvidenceType::RandomizedTrial);
  }

  std::optional<Claim> claim_of(const std::string& text) {
    for (auto& c : all_claims()) {
      if (c.text == text) return c;
    }
    return std::nullopt;
  }
  std::string id_of(const std::string& text) {
    auto c = claim_of(text);
    EXPECT_TRUE(c) << text;
    return c ? c->id : std::string();
  }
  std::vector<std::string> linked(const std::string& text) {
    std::vector<std::string> out;
    if (auto c = claim_of(text)) {
      for (const auto& l : c->links) out.push_back(l.source_id);
    } else {
      ADD_FAILURE() << "no claim: " << text;
    }
    return out;
  }
  void review(const std::string& piece_id) { ok("evidence.review_piece", {{"piece_id", piece_id}}); }
};

// A piece over a script whose blocks all cite the trial, as a publication made before each block
// kept its own sources would: the user unlinks the trial from the advice and deletes a claim.
TEST_F(ClaimChoices, AnUnlinkAndADeletionOutliveEveryRerun) {
  put_script("sc", {{{"b1", kTrial + " " + kWeight, {"ensayo"}}, {"b2", kAdvice, {"ensayo"}}}});
  piece("p", "Metformina", "sc");
  review("p");
  ASSERT_EQ(linked(kAdvice), std::vector<std::string>{"ensayo"});
  ASSERT_EQ(linked(kWeight), std::vector<std::string>{"ensayo"});

  ok("evidence.claim_unlink", {{"claim_id", id_of(kAdvice)}, {"source_id", "ensayo"}});
  EXPECT_EQ(ok("evidence.claim_delete", {{"id", id_of(kWeight)}}), json(true));

  const struct {
    const char* name;
    std::function<void()> run;
  } reruns[] = {
      {"revisión de la pieza", [&] { review("p"); }},
      {"extracción de la pieza", [&] { ok("evidence.claims_extract", {{"piece_id", "p"}}); }},
      {"extracción del guion", [&] { ok("evidence.claims_extract", {{"script_id", "sc"}}); }},
      {"guion editado",
       [&] {
         put_script("sc", {{{"b0", "Hola."}}, {{"b1", kTrial + " " + kWeight, {"ensayo"}}, {"b2", kAdvice, {"ensayo"}}}});
         ASSERT_TRUE(claims::extract_for_script(*ctx_, "sc"));
       }},
  };
  for (const auto& r : reruns) {
    r.run();
    EXPECT_FALSE(claim_of(kWeight)) << r.name;
    EXPECT_TRUE(linked(kAdvice).empty()) << r.name;
    EXPECT_EQ(linked(kTrial), std::vector<std::string>{"ensayo"}) << r.name;
  }

  // Linked again by hand, the link stays too.
  ok("evidence.claim_link", {{"claim_id", id_of(kAdvice)}, {"source_id", "ensayo"}, {"relation", "SUPPORTS"}});
  review("p");
  EXPECT_EQ(linked(kAdvice), std::vector<std::string>{"ensayo"});
  EXPECT_EQ(count("evidence_claim_unlinked"), 0);

  // The deleted sentence made a claim again by hand is carried, not deleted as gone.
  ok("evidence.claim_create", {{"text", kWeight}, {"script_id", "sc"}});
  review("p");
  ASSERT_TRUE(claim_of(kWeight));
  EXPECT_EQ(linked(kWeight), std::vector<std::string>{"ensayo"});

  // A claim that goes takes its unlink rows with it.
  ok("evidence.claim_unlink", {{"claim_id", id_of(kAdvice)}, {"source_id", "ensayo"}});
  EXPECT_EQ(count("evidence_claim_unlinked"), 1);
  EXPECT_EQ(ok("evidence.claim_delete", {{"id", id_of(kAdvice)}}), json(true));
  EXPECT_EQ(count("evidence_claim_unlinked"), 0);
  review("p");
  EXPECT_FALSE(claim_of(kAdvice));
}

// The claims of a piece's own text, from its transcript and a linked deck.
TEST_F(ClaimChoices, ThePiecesTranscriptAndDeckClaimsStayAsTheUserLeftThem) {
  put_piece("v", std::nullopt, "sess");
  put_transcript("t", "sess", "2026-01-01T00:00:00Z", {{0, 1'000'000'000, kTrial + " " + kAdvice}});
  auto links = use_decks();
  auto& d = links->deck("d");
  d = review_test::linked_deck("d", "v", "Mazo", "h");
  d.blocks = {{"s1", "e1", kTea, {"ensayo"}, 1}, {"s2", "e2", kWeight, {"ensayo"}, 2}};
  review("v");
  ASSERT_TRUE(claim_of(kAdvice));
  ASSERT_EQ(linked(kTea), std::vector<std::string>{"ensayo"});

  EXPECT_EQ(ok("evidence.claim_delete", {{"id", id_of(kAdvice)}}), json(true));
  EXPECT_EQ(ok("evidence.claim_delete", {{"id", id_of(kWeight)}}), json(true));
  ok("evidence.claim_unlink", {{"claim_id", id_of(kTea)}, {"source_id", "ensayo"}});
  for (int run = 0; run < 2; ++run) {
    review("v");
    ok("evidence.claims_extract", {{"piece_id", "v"}});
    EXPECT_FALSE(claim_of(kAdvice)) << run;
    EXPECT_FALSE(claim_of(kWeight)) << run;
    EXPECT_TRUE(linked(kTea).empty()) << run;
    EXPECT_TRUE(claim_of(kTrial)) << run;
  }
}

}  // namespace

}  // namespace claims_choices_test
