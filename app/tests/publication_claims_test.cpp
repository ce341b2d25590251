// A publication made from a script, reviewed through the commands of the whole program: each
// sentence's claim is tied only to the sources of the script block it came from, and what the user
// then unlinks or deletes stays so through the next review builds and extractions.
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/build.hpp"
#include "contracts/evidence_records.hpp"
#include "contracts/script_records.hpp"
#include "core/secrets/secrets.hpp"
#include "core/store/stored_evidence.hpp"
#include "core/store/stored_script.hpp"

namespace publication_claims_test {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// These sentences serve both as script text and as the keys that find claims again, so a claim's
// text must match its sentence letter for letter.
const std::string kTrial = "La metformina reduce la glucemia en adultos con diabetes tipo 2.";
const std::string kWeight = "La metformina disminuye el peso corporal.";
const std::string kAdvice = "Consulta siempre con tu médico antes de cambiar el tratamiento.";

// Gives each test a freshly built application on an empty folder. The helpers send commands
// through the router and read the JSON answers, so the checks see what a caller of the commands
// would see.
class PublicationClaimsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("lumivale-app-pubclaims-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    auto built = app::build({dir_, std::make_shared<core::secrets::MemorySecretStore>(), false, false});
    ASSERT_TRUE(built) << built.error().log_text();
    app_ = *built;
  }
  void TearDown() override {
    // The application goes first, so that its database is closed before the folder is deleted.
    app_ = {};
    fs::remove_all(dir_);
  }

  // Runs a command that must succeed. An error is recorded as a failure and gives null JSON, and
  // the test goes on; looping over that null yields nothing, so a failed listing reads as no
  // claims.
  json ok(std::string_view name, const json& args) {
    auto r = app_.router->dispatch(app_.ctx, name, args.dump());
    EXPECT_TRUE(r) << name << " " << args.dump() << ": " << (r ? "" : r.error().log_text());
    return r ? *r : json();
  }

  // The piece's claims by text, each with the ids of the sources it links.
  std::optional<json> claim(const std::string& piece_id, const std::string& text) {
    // Lists the claims anew on each call, so a lookup after an edit sees the current state and not
    // an older copy.
    for (const auto& c : ok("evidence.claims_list", {{"piece_id", piece_id}})) {
      if (c["text"] == text) return c;
    }
    return std::nullopt;
  }
  // A missing claim is a failure here, not just an empty list: the tests read an empty list as a
  // claim that exists and has no sources.
  std::vector<std::string> linked(const std::string& piece_id, const std::string& text) {
    std::vector<std::string> out;
    auto c = claim(piece_id, text);
    if (!c) {
      ADD_FAILURE() << "no claim: " << text;
      return out;
    }
    for (const auto& l : (*c)["links"]) out.push_back(l["source_id"]);
    return out;
  }

  fs::path dir_;
  app::App app_;
};

TEST_F(PublicationClaimsTest, EachSentenceKeepsItsBlocksSourcesAndTheUsersChoicesStay) {
  contracts::evidence::SourceRecord trial;
  trial.id = "ensayo";
  trial.title = "Metformina frente a placebo en adultos con diabetes tipo 2";
  trial.journal = "Diabetes Care";
  trial.year = 2019;
  trial.evidence_type = contracts::EvidenceType::RandomizedTrial;
  trial.retrieved_at = trial.last_checked_at = "2025-01-01T00:00:00Z";
  ASSERT_TRUE(app_.ctx->store->put(trial));

  // Two blocks, the source on the first only.
  contracts::Script script;
  script.id = "guion";
  script.title = "Metformina";
  contracts::Scene scene;
  scene.id = "escena";
  contracts::ScriptBlock cited;
  cited.id = "b1";
  // Both sentences share one block, so each must inherit its source; the second block cites
  // nothing.
  cited.text = kTrial + " " + kWeight;
  cited.source_ids = {"ensayo"};
  contracts::ScriptBlock advice;
  advice.id = "b2";
  advice.text = kAdvice;
  scene.blocks = {cited, advice};
  script.scenes = {scene};
  script.created_at = script.updated_at = "2025-01-01T00:00:00Z";
  ASSERT_TRUE(app_.ctx->store->put(script));

  auto post = ok("editorial.publication_create", {{"kind", "POST_LINKEDIN"}, {"origin_kind", "SCRIPT"}, {"origin_id", "guion"}});
  const std::string piece_id = post["piece"]["id"];
  EXPECT_EQ(post["units"][0]["source_ids"], json({"ensayo"}));  // the post still cites it

  // After this review both sentences of b1 carry its source, while the claim from b2 exists with
  // none.
  ok("evidence.review_piece", {{"piece_id", piece_id}});
  EXPECT_EQ(linked(piece_id, kTrial), std::vector<std::string>{"ensayo"});
  EXPECT_EQ(linked(piece_id, kWeight), std::vector<std::string>{"ensayo"});
  EXPECT_TRUE(linked(piece_id, kAdvice).empty());

  // The user's two choices: one sentence loses its source and another loses its claim. The claim
  // for kTrial is left alone, to show that rebuilding still keeps ordinary links.
  ok("evidence.claim_unlink", {{"claim_id", (*claim(piece_id, kWeight))["id"]}, {"source_id", "ensayo"}});
  EXPECT_EQ(ok("evidence.claim_delete", {{"id", (*claim(piece_id, kAdvice))["id"]}}), json(true));
  // Two rounds, since a choice could survive one rebuild and be lost in the next. Each time
  // kWeight must still exist without sources, kAdvice must stay gone, and kTrial must have its
  // source exactly once, so a duplicated link fails too.
  for (int run = 0; run < 2; ++run) {
    ok("evidence.review_piece", {{"piece_id", piece_id}});
    ok("evidence.claims_extract", {{"piece_id", piece_id}});
    EXPECT_TRUE(linked(piece_id, kWeight).empty()) << run;
    EXPECT_FALSE(claim(piece_id, kAdvice)) << run;
    EXPECT_EQ(linked(piece_id, kTrial), std::vector<std::string>{"ensayo"}) << run;
  }
}

}  // namespace

}  // namespace publication_claims_test
