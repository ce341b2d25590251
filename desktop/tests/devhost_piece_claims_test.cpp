// Claims of a piece made from a recorded talk, on the running development host: a talk imported
// from an authorised folder and transcribed through a fake relay on 127.0.0.1, a publication made
// from that transcript, and its claims extracted twice. The transcript's claim sentence becomes
// one claim placed on the talk's clock and tied to the script's block that says the same; the
// second run finds the same claims and writes nothing. Then the talk's clips are proposed, a
// conflict of interest declared and the talk planned into derived pieces: two proposals become
// pieces under the session's master piece, one is discarded, and the next plan keeps the accepted
// ones and proposes the discarded one again.
//
// No command in this build ties a recording session to a piece yet (video pieces come with the
// editing workspace), so the test sets the piece's session column itself, as that workspace will.
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "desktop/tests/devhost_talks_fixture.hpp"

namespace devhost_piece_claims_test {

namespace {

using analysis_test::RelayReply;
using analysis_test::RelayUpload;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kClaimSentence = "Caminar treinta minutos al día reduce la presión arterial en 5 mmHg.";

class DevHostPieceClaims : public devhost_test::DevHostWithTalks {
 protected:

  // One statement on the host's database file while the host runs.
  void execute(const std::string& sql, const std::vector<std::string>& params) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((dir_ / "lumivale.sqlite").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    for (std::size_t i = 0; i < params.size(); ++i) {
      sqlite3_bind_text(st, static_cast<int>(i + 1), params[i].c_str(), -1, SQLITE_TRANSIENT);
    }
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE) << sqlite3_errmsg(db);
    EXPECT_EQ(sqlite3_changes(db), 1);
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
};

TEST_F(DevHostPieceClaims, TalkTranscribedIntoAPublicationExtractedTwice) {
  // The relay hears the talk as one greeting and one claim, each with its words.
  relay_.on([](const RelayUpload&, std::size_t) {
    const json words = json::array({{{"word", "Hoy"}, {"start", 0.5}, {"end", 0.7}},
                                    {{"word", "hablamos"}, {"start", 0.7}, {"end", 1.1}},
                                    {{"word", "de"}, {"start", 1.1}, {"end", 1.2}},
                                    {{"word", "caminar."}, {"start", 1.2}, {"end", 1.6}},
                                    {{"word", "Caminar"}, {"start", 3.9}, {"end", 4.2}},
                                    {{"word", "treinta"}, {"start", 4.2}, {"end", 4.5}},
                                    {{"word", "minutos"}, {"start", 4.5}, {"end", 4.8}},
                                    {{"word", "al"}, {"start", 4.8}, {"end", 4.9}},
                                    {{"word", "día"}, {"start", 4.9}, {"end", 5.1}},
                                    {{"word", "reduce"}, {"start", 5.1}, {"end", 5.4}},
                                    {{"word", "la"}, {"start", 5.4}, {"end", 5.5}},
                                    {{"word", "presión"}, {"start", 5.5}, {"end", 5.8}},
                                    {{"word", "arterial"}, {"start", 5.8}, {"end", 6.1}},
                                    {{"word", "en"}, {"start", 6.1}, {"end", 6.2}},
                                    {{"word", "5"}, {"start", 6.2}, {"end", 6.3}},
                                    {{"word", "mmHg."}, {"start", 6.3}, {"end", 6.6}}});
    const json body = {{"text", std::string("Hoy hablamos de caminar. ") + kClaimSentence},
                       {"language", "es"},
                       {"segments", json::array({{{"start", 0.5}, {"end", 1.6}, {"text", "Hoy hablamos de caminar."}},
                                                 {{"start", 3.9}, {"end", 6.6}, {"text", kClaimSentence}}})},
                       {"words", words}};
    return RelayReply{200, body.dump()};
  });
  save_relay_provider();

  // Speech from 0.5 to 2 s and from 4 to 8 s.
  const fs::path talk =
      make_talk("Caminar.wav", "aevalsrc=if(gte(t\\,0.5)*lt(t\\,2)+gte(t\\,4)*lt(t\\,8)\\,0.3*sin(2*PI*440*t)\\,0):s=16000:d=8.5");
  ASSERT_FALSE(talk.empty());
  const std::string session_id = data("analysis.import_talk", {{"path", talk.string()}})["id"];
  const json job = finished_job(data("analysis.transcribe_start", {{"session_id", session_id}, {"mode", "cloud"}})["id"]);
  ASSERT_EQ(job["state"], "SUCCEEDED") << job.dump();
  const std::string transcript_id = job["result"]["transcript_id"];

  // A post made from the transcript: its text holds the claim sentence too.
  const json pub = data("editorial.publication_create", {{"kind", "POST_LINKEDIN"},
                                                         {"title", "Caminar y tensión"},
                                                         {"origin_kind", "TRANSCRIPT"},
                                                         {"origin_id", transcript_id}});
  const std::string piece_id = pub["piece"]["id"];
  const std::string script_id = pub["script_id"];
  bool seeded = false;
  for (const auto& unit : pub["units"]) {
    seeded = seeded || unit["text"].get<std::string>().find(kClaimSentence) != std::string::npos;
  }
  ASSERT_TRUE(seeded) << pub.dump();
  execute("UPDATE content_pieces SET session_id = ? WHERE id = ?", {session_id, piece_id});

  const json first = data("evidence.claims_extract", {{"piece_id", piece_id}});
  ASSERT_EQ(first.size(), 1u) << first.dump();
  const json claim = first[0];
  EXPECT_EQ(claim["text"], kClaimSentence);
  EXPECT_EQ(claim["piece_id"], piece_id);
  EXPECT_EQ(claim["session_id"], session_id);
  EXPECT_EQ(claim["script_id"], script_id) << "tied to the script's sentence that says the same";
  EXPECT_TRUE(claim["script_block_id"].is_string()) << claim.dump();
  // Placed on the talk's clock, in its second stretch of speech (4 to 8 s), although the relay
  // heard it at 3.9 s of the upload, whose 2-s pause was shrunk.
  const auto start = claim["media_time_range"]["start_ns"].get<std::int64_t>();
  const auto end = claim["media_time_range"]["end_ns"].get<std::int64_t>();
  EXPECT_GE(start, 4'000'000'000LL) << claim.dump();
  EXPECT_LT(start, 8'000'000'000LL) << claim.dump();
  EXPECT_GT(end, start);
  EXPECT_EQ(claim["status"], "EVIDENCIA_INSUFICIENTE") << claim.dump();
  EXPECT_EQ(data("evidence.claims_list", {{"piece_id", piece_id}}), first);

  const auto stored = query_texts("SELECT data FROM claims ORDER BY id");
  const json second = data("evidence.claims_extract", {{"piece_id", piece_id}});
  EXPECT_EQ(second, first) << "the same claim, findings and times";
  EXPECT_EQ(query_texts("SELECT data FROM claims ORDER BY id"), stored) << "the second run writes nothing";

  // ---- derived pieces ----------------------------------------------------------------------------
  // The talk is too short for the rules' clips; the user marks one over the claim's stretch.
  const json proposed = finished_job(data("analysis.propose_clips_start", {{"session_id", session_id}})["id"]);
  ASSERT_EQ(proposed["state"], "SUCCEEDED") << proposed.dump();
  const json clip = data("analysis.candidate_add",
                         {{"session_id", session_id}, {"range", claim["media_time_range"]}, {"title", "Caminar"}});
  data("editorial.conflict_save", {{"entity", "Andar SL"},
                                   {"relationship", "asesoría"},
                                   {"topics", {"presión arterial"}},
                                   {"statement", "Asesoro a Andar SL, que fabrica calzado deportivo."}});

  const json plan = data("library.onetake_plan", {{"session_id", session_id}});
  EXPECT_EQ(plan["has_transcript"], true);
  ASSERT_FALSE(plan["proposals"].empty()) << plan.dump();
  const auto proposal_of = [](const json& p, const std::string& kind) {
    for (const auto& x : p["proposals"])
      if (x["kind"] == kind && x["status"] == "PROPOSED") return x;
    return json();
  };
  const json linkedin = proposal_of(plan, "POST_LINKEDIN");
  ASSERT_TRUE(linkedin.is_object()) << plan.dump();
  // The excerpt that says the claim carries it, and the declared conflict travels with it.
  EXPECT_NE(linkedin["body"][0].get<std::string>().find(kClaimSentence), std::string::npos) << linkedin.dump();
  EXPECT_EQ(linkedin["claim_ids"], json::array({claim["id"]})) << linkedin.dump();
  EXPECT_EQ(linkedin["coi_statements"], json::array({"Asesoro a Andar SL, que fabrica calzado deportivo."}));
  // The clip passes the editorial review, so it becomes the plan's one passage and a short video.
  ASSERT_EQ(clip["editorial_safety"]["passed"], true) << clip.dump();
  EXPECT_EQ(plan["clip_candidates_used"], 1);
  const json other = proposal_of(plan, "SHORT_VIDEO_VERTICAL");
  ASSERT_TRUE(other.is_object()) << plan.dump();
  const json x = proposal_of(plan, "POST_X");
  ASSERT_TRUE(x.is_object()) << plan.dump();

  const json accepted =
      data("library.onetake_accept", {{"session_id", session_id}, {"proposal_ids", {linkedin["id"], other["id"]}}});
  ASSERT_EQ(accepted["pieces"].size(), 2u) << accepted.dump();
  EXPECT_EQ(accepted["pieces"][0]["status"], "SCRIPT");
  EXPECT_EQ(accepted["pieces"][0]["derived_from_piece_id"], accepted["master_piece_id"]);
  EXPECT_EQ(accepted["pieces"][1]["status"], "EDITING");
  EXPECT_EQ(accepted["pieces"][1]["tags"], json::array({"one-take", "clip:" + clip["id"].get<std::string>()}));
  EXPECT_EQ(query_texts("SELECT title FROM content_pieces WHERE id = '" + accepted["master_piece_id"].get<std::string>() + "'"),
            std::vector<std::string>{"Sesión: Caminar"});
  EXPECT_EQ(data("library.onetake_discard", {{"id", x["id"]}}), true);

  const json again = data("library.onetake_plan", {{"session_id", session_id}});
  ASSERT_GE(again["proposals"].size(), 2u);
  // The accepted ones first, in the order they were planned (the short video before the post),
  // with their pieces.
  EXPECT_EQ(again["proposals"][0]["id"], other["id"]);
  EXPECT_EQ(again["proposals"][0]["piece_id"], accepted["pieces"][1]["id"]);
  EXPECT_EQ(again["proposals"][1]["id"], linkedin["id"]);
  EXPECT_EQ(again["proposals"][1]["piece_id"], accepted["pieces"][0]["id"]);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(again["proposals"][i]["status"], "ACCEPTED");
  EXPECT_FALSE(proposal_of(again, "POST_LINKEDIN").is_object()) << "an accepted post is not proposed again";
  const json x_again = proposal_of(again, "POST_X");
  ASSERT_TRUE(x_again.is_object()) << again.dump();
  EXPECT_NE(x_again["id"], x["id"]) << "the discarded post comes back under a new id";
  EXPECT_EQ(query_texts("SELECT status FROM onetake_proposals WHERE id = '" + x["id"].get<std::string>() + "'"),
            std::vector<std::string>{"DISCARDED"});
}

}  // namespace

}  // namespace devhost_piece_claims_test
