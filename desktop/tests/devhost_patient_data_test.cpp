// Patient data in a talk, on the running development host, as a new user: a talk whose speech
// holds a name and a DNI is transcribed through a fake relay on 127.0.0.1, reused as a script
// (which warns), made into a post and reviewed. No page scans anything here: the review finds the
// DNI by itself, signing is refused, and once the findings are resolved the DNI no longer blocks.
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/tests/devhost_talks_fixture.hpp"

namespace devhost_patient_data_test {

namespace {

using analysis_test::RelayReply;
using analysis_test::RelayUpload;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kSpoken = "La paciente María Pérez, con DNI 12345678Z, mejoró al caminar cada día.";

class DevHostPatientData : public devhost_test::DevHostWithTalks {};

bool has_blocking_personal_data(const json& report) {
  for (const auto& f : report["piece_findings"]) {
    if (f["rule"] == "PERSONAL_DATA" && f["severity"] == "BLOCKING" && !f["resolved"].get<bool>()) return true;
  }
  return false;
}

TEST_F(DevHostPatientData, ADniInATalkIsFoundByTheReviewAndBlocksSigningUntilResolved) {
  // The relay hears the talk as one sentence, its words spread over the speech (1 to 5 s).
  relay_.on([](const RelayUpload&, std::size_t) {
    std::vector<std::string> spoken;
    std::istringstream in(kSpoken);
    for (std::string w; in >> w;) spoken.push_back(w);
    json words = json::array();
    for (std::size_t i = 0; i < spoken.size(); ++i) {
      const double start = 1.0 + 0.3 * static_cast<double>(i);
      words.push_back({{"word", spoken[i]}, {"start", start}, {"end", start + 0.25}});
    }
    const json body = {{"text", kSpoken},
                       {"language", "es"},
                       {"segments", json::array({{{"start", 1.0}, {"end", 4.9}, {"text", kSpoken}}})},
                       {"words", words}};
    return RelayReply{200, body.dump()};
  });
  save_relay_provider();

  const fs::path talk = make_talk("Caso.wav", "aevalsrc=if(gte(t\\,1)*lt(t\\,5)\\,0.3*sin(2*PI*440*t)\\,0):s=16000:d=6");
  ASSERT_FALSE(talk.empty());
  const std::string session_id = data("analysis.import_talk", {{"path", talk.string()}})["id"];
  const json job = finished_job(data("analysis.transcribe_start", {{"session_id", session_id}, {"mode", "cloud"}})["id"]);
  ASSERT_EQ(job["state"], "SUCCEEDED") << job.dump();

  // Reused as a script: the script's own scan warns at once.
  const json reused = data("editorial.reuse_transcript", {{"session_id", session_id}});
  EXPECT_GE(reused["privacy_critical"].get<int>(), 1) << reused.dump();
  bool warned = false;
  for (const auto& w : reused["warnings"]) {
    warned = warned || w.get<std::string>().find("dato(s) personal(es) crítico(s)") != std::string::npos;
  }
  EXPECT_TRUE(warned) << reused.dump();
  const std::string script_id = reused["script"]["id"];

  // Made into a post and reviewed, without any page having scanned its text.
  const json pub = data("editorial.publication_create", {{"kind", "POST_LINKEDIN"},
                                                         {"title", "Un caso de la consulta"},
                                                         {"origin_kind", "SCRIPT"},
                                                         {"origin_id", script_id}});
  const std::string piece_id = pub["piece"]["id"];
  const json report = data("evidence.review_piece", {{"piece_id", piece_id}});
  EXPECT_TRUE(has_blocking_personal_data(report)) << report["piece_findings"].dump();

  const auto refused = rpc("evidence.sign", {{"piece_id", piece_id}, {"decision", "APPROVED"}, {"reviewer_name", "Dra. Ruiz"}});
  ASSERT_FALSE(refused["ok"].get<bool>()) << refused.dump();
  EXPECT_EQ(refused["error"]["code"], "REVIEW_REQUIRED") << refused.dump();

  // The findings sit where the review page lists them: under the publication.
  const json findings = data("privacy.findings", {{"subject_type", "publication"}, {"subject_id", piece_id}});
  ASSERT_FALSE(findings.empty());
  for (const auto& f : findings) {
    data("privacy.finding_resolve", {{"id", f["id"]}, {"resolution", "REDACTED"}, {"note", "Quitado del texto final"}});
  }
  const json again = data("evidence.review_piece", {{"piece_id", piece_id}});
  EXPECT_FALSE(has_blocking_personal_data(again)) << again["piece_findings"].dump();
}

}  // namespace

}  // namespace devhost_patient_data_test
