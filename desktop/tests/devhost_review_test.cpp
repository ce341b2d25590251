// The piece review on the running development host, offline: a publication whose one claim rests
// on a declared source with a supplied full text is reviewed, its claim findings set aside and the
// claim confirmed, then approved and sealed; the host stops and starts again on the same data
// directory and the approval still counts; a new full text of the source then brings
// REVIEW_INVALIDATED on the event stream and the approval no longer counts.
#include <string>

#include "desktop/tests/devhost_fixture.hpp"

namespace devhost_review_test {

namespace {

using devhost_test::DevHost;
using nlohmann::json;

constexpr const char* kFullText =
    "Métodos: ensayo con 400 adultos durante doce meses. Resultados: caminar treinta minutos al día redujo la "
    "presión arterial sistólica en 5 mmHg frente al grupo control. Conclusión: la marcha diaria es una medida "
    "sencilla y segura para personas con hipertensión leve.";
constexpr const char* kSentence = "Caminar treinta minutos al día reduce la presión arterial sistólica en 5 mmHg.";

class DevHostReview : public DevHost {};

TEST_F(DevHostReview, ApprovalSurvivesARestartAndANewFullTextEndsIt) {
  data("egress.set_offline", {{"offline", true}});
  const json declared = data("evidence.source_add_declared", {{"title", "Caminar y presión arterial en adultos"},
                                                              {"authors", {"Ruiz Gil, Eva"}},
                                                              {"journal", "Rev Clin"},
                                                              {"year", 2022}});
  const std::string source_id = declared["source"]["id"];
  data("evidence.source_fulltext_set", {{"source_id", source_id}, {"text", kFullText}, {"origin", "copia del autor"}});

  const json pub = data("editorial.publication_create", {{"kind", "POST_LINKEDIN"}, {"title", "Caminar"}});
  const std::string piece_id = pub["piece"]["id"];
  data("editorial.publication_save",
       {{"piece_id", piece_id},
        {"title", "Caminar"},
        {"audience", pub["audience"]},
        {"length_goal", pub["length_goal"]},
        {"brief", pub["brief"]},
        {"include_references", true},
        {"include_coi", true},
        {"number_units", true},
        {"units", json::array({{{"id", pub["units"][0]["id"]},
                                {"role", "BODY"},
                                {"text", kSentence},
                                {"source_ids", {source_id}}}})}});

  // The claim is found, linked to the source, and waits for a person.
  json report = data("evidence.review_piece", {{"piece_id", piece_id}});
  ASSERT_EQ(report["claims"].size(), 1u) << report.dump();
  const json claim = report["claims"][0];
  EXPECT_EQ(claim["text"], kSentence);
  ASSERT_EQ(claim["links"].size(), 1u) << claim.dump();
  EXPECT_EQ(claim["links"][0]["source_id"], source_id);
  EXPECT_EQ(report["human_approved"], false);
  const json early = rpc("evidence.sign", {{"piece_id", piece_id}, {"decision", "APPROVED"}, {"reviewer_name", "Dra. Ruiz"}});
  EXPECT_EQ(early["ok"], false) << early.dump();
  EXPECT_EQ(early["error"]["code"], "REVIEW_REQUIRED") << early.dump();

  const std::string claim_id = claim["id"];
  for (const auto& f : claim["findings"]) {
    if (f["resolved"] == true) continue;
    data("evidence.claim_finding_resolve",
         {{"claim_id", claim_id}, {"finding_id", f["id"]}, {"resolved", true}, {"note", "Artículo leído en papel."}});
  }
  data("evidence.claim_confirm", {{"claim_id", claim_id}, {"confirmed", true}, {"reviewer_name", "Dra. Ruiz"}});
  report = data("evidence.review_piece", {{"piece_id", piece_id}});
  for (const auto& f : report["piece_findings"]) {
    if (f["resolved"] == true) continue;
    report = data("evidence.piece_finding_resolve", {{"piece_id", piece_id},
                                                     {"finding_id", f["id"]},
                                                     {"resolved", true},
                                                     {"note", "Revisado con la autora."}});
  }
  const json event = data("evidence.sign", {{"piece_id", piece_id}, {"decision", "APPROVED"}, {"reviewer_name", "Dra. Ruiz"}});
  report = data("evidence.review_piece", {{"piece_id", piece_id}});
  EXPECT_EQ(report["human_approved"], true) << report.dump();
  EXPECT_EQ(report["last_review_event_id"], event["id"]) << event.dump();
  EXPECT_EQ(query_texts("SELECT subject FROM audit_events WHERE kind = 'USER_APPROVED'"),
            std::vector<std::string>{"piece:" + piece_id});

  // Stopped and started again: the seal still verifies with the installation's key.
  stop_host(SIGTERM);
  launch();
  report = data("evidence.review_piece", {{"piece_id", piece_id}});
  EXPECT_EQ(report["human_approved"], true) << report.dump();
  EXPECT_EQ(data("evidence.export_clearance", {{"piece_id", piece_id}})["human_approved"], true);

  // A new full text raises the source's version; the listener announces the lost approval.
  test_http::Conn events(port_);
  events.send(test_http::request_text("GET", "/events/" + token_, host()));
  ASSERT_TRUE(events.read_until([](const std::string& raw) { return raw.find("\r\n\r\n") != std::string::npos; }));
  data("evidence.source_fulltext_set",
       {{"source_id", source_id}, {"text", std::string(kFullText) + " Sin efectos adversos."}, {"origin", "copia del autor"}});
  EXPECT_TRUE(events.read_until([&](const std::string& raw) {
    const auto at = raw.find("REVIEW_INVALIDATED");
    return at != std::string::npos && raw.find(piece_id, at) != std::string::npos;
  })) << events.raw();
  report = data("evidence.review_piece", {{"piece_id", piece_id}});
  EXPECT_EQ(report["human_approved"], false) << report.dump();
  EXPECT_EQ(data("evidence.export_clearance", {{"piece_id", piece_id}})["human_approved"], false);
}

}  // namespace

}  // namespace devhost_review_test
