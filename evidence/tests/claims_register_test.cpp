// The claim commands as the evidence area registers them: every claim, deck and AI proposal
// command is reachable through the router that evidence::register_area fills, and a short flow
// (create, link, list, decks, AI status) runs through it.
#include <gtest/gtest.h>

#include "evidence/register.hpp"
#include "evidence/tests/claims_fixture.hpp"
#include "evidence/tests/deck_links_fake.hpp"

namespace claims_register_test {

namespace {

using namespace claims_test;

// Keeps a second router beside the inherited one. The inherited run, ok and err helpers still use
// router_, which holds just the claim commands registered directly, so tests of the area
// registration must go through call or area_.
class ClaimsRegistered : public ClaimsTest {
 protected:
  // The base setup has to run first, since register_area receives the context it creates.
  void SetUp() override {
    ClaimsTest::SetUp();
    // The callback answers false whatever name it is given.
    evidence::register_area(ctx_, area_, [](std::string_view) { return false; });
  }
  // Counterpart of ok for the area router: a failure is recorded and JSON null is returned.
  json call(std::string_view name, const json& args) {
    auto r = area_.dispatch(ctx_, name, args.dump());
    EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error().log_text());
    return r ? *r : json();
  }
  core::router::CommandRouter area_;
};

TEST_F(ClaimsRegistered, EveryClaimCommandIsReachable) {
  // EXPECT inside the loop lets one run report every missing name. Only the registration is
  // checked here; no command is dispatched.
  for (const char* name :
       {"evidence.claims_extract", "evidence.claims_list", "evidence.claim_link", "evidence.claim_unlink",
        "evidence.claim_create", "evidence.claim_update", "evidence.claim_delete", "evidence.claim_finding_resolve",
        "evidence.claim_confirm", "evidence.piece_decks", "evidence.ai_status", "evidence.ai_links_prepare",
        "evidence.ai_links_run"}) {
    EXPECT_TRUE(area_.contains(name)) << name;
  }
}

TEST_F(ClaimsRegistered, AClaimCreatedLinkedAndListedWithTheDecksAndTheAiStatus) {
  put_piece("p", std::nullopt);
  // Stored as version 2 so that the link's source_version, checked below, is seen to come from the
  // source. The quote used for the link is a literal part of this abstract.
  put_source("s", 2, "Efecto del ejercicio", "El ejercicio mejora el sueño en adultos.");
  const json created = call("evidence.claim_create", {{"text", "El ejercicio mejora el sueño."}, {"piece_id", "p"}});
  const std::string id = created["id"];
  const json linked = call("evidence.claim_link",
                           {{"claim_id", id}, {"source_id", "s"}, {"relation", "SUPPORTS"}, {"quote", "mejora el sueño"}});
  ASSERT_EQ(linked["links"].size(), 1u);
  EXPECT_EQ(linked["links"][0]["source_version"], 2);
  const json listed = call("evidence.claims_list", {{"piece_id", "p"}});
  ASSERT_EQ(listed.size(), 1u);
  // The list must return the claim exactly as the link command answered it, links included.
  EXPECT_EQ(listed[0], linked);

  // No deck service is set yet, so the answer is an empty array and not an error.
  EXPECT_EQ(call("evidence.piece_decks", {{"piece_id", "p"}}), json::array());
  auto links = std::make_shared<FakeDeckLinks>();
  // One deck without blocks is enough to be listed. No review event was stored, so it cannot be
  // covered by a signature.
  links->decks = {linked_deck("d1", {})};
  ctx_->services.set_deck_links(links);
  const json decks = call("evidence.piece_decks", {{"piece_id", "p"}});
  ASSERT_EQ(decks.size(), 1u);
  EXPECT_EQ(decks[0]["deck_id"], "d1");
  EXPECT_EQ(decks[0]["covered_by_signature"], false);
  // Dispatched directly because call would count the expected failure, a missing piece_id, as a
  // test failure.
  auto bad = area_.dispatch(ctx_, "evidence.piece_decks", "{}");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "Los argumentos del comando no son válidos.");

  // The nullptr becomes JSON null, so the command is sent the text "null" as its arguments.
  EXPECT_EQ(call("evidence.ai_status", nullptr)["available"], false);
  auto refused = area_.dispatch(ctx_, "evidence.ai_links_run", R"({"token":"x"})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, contracts::ErrorCode::Unsupported);
}

}  // namespace

}  // namespace claims_register_test
