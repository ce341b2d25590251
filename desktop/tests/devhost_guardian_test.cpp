// The guardian on the running development host, with PubMed, Crossref and OpenAlex played by one
// plain HTTP server on 127.0.0.1: a DOI watch on a retracted article and a PubMed query watch run
// twice (the first run raises the retraction and takes the query's baseline, the second raises
// only the one new article), then an acknowledgement, a watch switched off and back on, and a
// deletion that takes the watch's alerts with it.
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/tests/devhost_services_fixture.hpp"

namespace devhost_guardian_test {

namespace {

using nlohmann::json;

constexpr const char* kDoi = "10.5555/retirado.1";
constexpr const char* kTitle = "Ejercicio tras el ictus";
constexpr const char* kQuery = "ictus salud movil";

class DevHostGuardian : public devhost_test::DevHostServices {
 protected:
  // Crossref knows the DOI with its retraction; PubMed knows no DOI, and its query answers the
  // listed ids, newest first; OpenAlex knows nothing.
  void answer(const httplib::Request& req, httplib::Response& res) override {
    std::lock_guard lock(mu_);
    requests_.push_back(req.path + (req.has_param("term") ? " " + req.get_param_value("term") : "") +
                        (req.has_param("id") ? " " + req.get_param_value("id") : ""));
    if (req.path == std::string("/crossref/works/") + kDoi) {
      res.set_content(std::string(R"({"status":"ok","message":{"DOI":")") + kDoi + R"(","title":[")" + kTitle +
                          R"("],"container-title":["Rev Neurol"],"author":[{"family":"Ruiz","given":"Eva"}],)"
                          R"("issued":{"date-parts":[[2019]]},"type":"journal-article",)"
                          R"("updated-by":[{"type":"retraction","DOI":"10.5555/nota.1"}]}})",
                      "application/json");
    } else if (req.path == "/pubmed/esearch.fcgi") {
      const std::string term = req.get_param_value("term");
      std::string ids;
      if (term == kQuery) {
        for (const auto& id : query_ids_) ids += (ids.empty() ? "\"" : ",\"") + id + "\"";
      }
      res.set_content(R"({"esearchresult":{"idlist":[)" + ids + "]}}", "application/json");
    } else if (req.path == "/pubmed/efetch.fcgi") {
      std::string articles;
      for (const auto& id : split(req.get_param_value("id"))) {
        articles += "<PubmedArticle><MedlineCitation><PMID>" + id + "</PMID><Article><ArticleTitle>Artículo " + id +
                    " sobre el ictus.</ArticleTitle></Article></MedlineCitation><PubmedData><ArticleIdList>"
                    "<ArticleId IdType=\"pubmed\">" +
                    id + "</ArticleId></ArticleIdList></PubmedData></PubmedArticle>";
      }
      res.set_content("<PubmedArticleSet>" + articles + "</PubmedArticleSet>", "text/xml");
    } else {
      res.status = 404;
    }
  }
  static std::vector<std::string> split(const std::string& ids) {
    std::vector<std::string> out;
    std::size_t from = 0;
    while (from <= ids.size()) {
      const auto comma = ids.find(',', from);
      out.push_back(ids.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
    return out;
  }
  void set_query_ids(std::vector<std::string> ids) {
    std::lock_guard lock(mu_);
    query_ids_ = std::move(ids);
  }
  std::vector<std::string> take_requests() {
    std::lock_guard lock(mu_);
    return std::exchange(requests_, {});
  }

  // Runs the check for every enabled watch and answers the finished job.
  json run_check() {
    const json started = data("evidence.guardian_check", json::object());
    EXPECT_EQ(started["kind"], "evidence.guardian_check") << started.dump();
    const json job = finished_job(started["id"]);
    EXPECT_EQ(job["state"], "SUCCEEDED") << job.dump();
    return job;
  }

  static json find(const json& rows, const std::string& key, const json& value) {
    for (const auto& row : rows) {
      if (row[key] == value) return row;
    }
    ADD_FAILURE() << "no row with " << key << " = " << value.dump() << " in " << rows.dump();
    return json::object();
  }

  std::mutex mu_;
  std::vector<std::string> requests_;
  std::vector<std::string> query_ids_{"300", "200"};
};

TEST_F(DevHostGuardian, RetractionAndNewArticleAcknowledgedSwitchedAndDeleted) {
  const json doi_watch = data("evidence.watch_add", {{"kind", "DOI"}, {"target", "https://doi.org/10.5555/RETIRADO.1"}});
  EXPECT_EQ(doi_watch["target"], kDoi);
  EXPECT_EQ(doi_watch["enabled"], true);
  const json query_watch =
      data("evidence.watch_add", {{"kind", "PUBMED_QUERY"}, {"target", std::string("  ") + kQuery + "\u00a0"}});
  EXPECT_EQ(query_watch["target"], kQuery);
  const std::string doi_id = doi_watch["id"], query_id = query_watch["id"];

  // First run: the retraction, and the query's two present results taken as its baseline.
  json first = run_check()["result"];
  EXPECT_EQ(first["checked"], 2) << first.dump();
  EXPECT_EQ(first["offline"], 0);
  EXPECT_EQ(first["new_alerts"], 1);
  json overview = data("evidence.guardian_overview");
  EXPECT_EQ(overview["last_run"], first);
  ASSERT_EQ(overview["alerts"].size(), 1u) << overview.dump();
  const json retraction = overview["alerts"][0];
  EXPECT_EQ(retraction["watch_id"], doi_id);
  EXPECT_EQ(retraction["kind"], "RETRACTION");
  EXPECT_EQ(retraction["title"], std::string("«") + kTitle + "» está retractado o retirado");
  // The day the source's record was read, as stored after the first run.
  const json stored = json::parse(query_texts("SELECT data FROM sources").at(0));
  const std::string day = stored["last_checked_at"].get<std::string>().substr(0, 10);
  EXPECT_EQ(retraction["explanation"],
            "Dato comprobable: el registro de la fuente (Crossref), consultado el " + day +
                ", incluye el aviso «Retracted». Afecta a 0 afirmación(es) y 0 pieza(s). Lumivale no ha cambiado "
                "ninguna pieza: decide tú qué hacer.");
  EXPECT_EQ(retraction["acknowledged"], false);
  const json checked_doi = find(overview["watches"], "id", doi_id);
  EXPECT_EQ(checked_doi["last_outcome"], "OK");
  EXPECT_EQ(checked_doi["source_id"], retraction["source_id"]);
  EXPECT_EQ(query_texts("SELECT doi FROM sources"), std::vector<std::string>{kDoi});
  EXPECT_EQ(find(overview["watches"], "id", query_id)["last_outcome"], "OK (línea base de 2 resultados)");
  EXPECT_EQ(query_texts("SELECT external_id FROM guardian_seen ORDER BY external_id"),
            (std::vector<std::string>{"200", "300"}));
  take_requests();

  // Second run: one new article in the query; the retraction is not raised again.
  set_query_ids({"400", "300", "200"});
  json second = run_check()["result"];
  EXPECT_EQ(second["checked"], 2) << second.dump();
  EXPECT_EQ(second["new_alerts"], 1);
  const auto asked = take_requests();
  EXPECT_NE(std::find(asked.begin(), asked.end(), "/pubmed/efetch.fcgi 400"), asked.end()) << json(asked).dump();
  overview = data("evidence.guardian_overview");
  ASSERT_EQ(overview["alerts"].size(), 2u) << overview.dump();
  const json article = find(overview["alerts"], "kind", "NEW_POTENTIALLY_RELEVANT_ARTICLE");
  EXPECT_EQ(article["watch_id"], query_id);
  EXPECT_EQ(article["title"], "Nuevo artículo potencialmente relevante: «Artículo 400 sobre el ictus»");
  EXPECT_EQ(article["explanation"],
            std::string("Aparece por primera vez en tu consulta vigilada de PubMed «") + kQuery +
                "» (PMID 400). Es un resultado de búsqueda: no implica un cambio de consenso ni que contradiga tus "
                "piezas. Léelo antes de sacar conclusiones.");
  EXPECT_EQ(query_texts("SELECT id FROM sources WHERE pmid = '400'"),
            std::vector<std::string>{article["new_source_id"].get<std::string>()});
  EXPECT_EQ(find(overview["watches"], "id", query_id)["last_outcome"], "OK");
  EXPECT_EQ(find(overview["alerts"], "kind", "RETRACTION"), retraction) << "the stored alert is left as it was";

  // Acknowledgement: a consensus change needs a reasoned note; a plain one keeps the kind.
  json refused = rpc("evidence.alert_ack", {{"id", retraction["id"]}, {"note", " corto "}, {"mark_consensus_change", true}});
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"]["code"], "INVALID_INPUT");
  EXPECT_EQ(refused["error"]["message"],
            "Para marcar un cambio demostrado de consenso, explica en qué te basas (mínimo 20 caracteres).");
  json acked = data("evidence.alert_ack", {{"id", retraction["id"]}, {"note", "  Revisado con el equipo. "}});
  EXPECT_EQ(acked["acknowledged"], true);
  EXPECT_EQ(acked["human_note"], "Revisado con el equipo.");
  EXPECT_EQ(acked["kind"], "RETRACTION");
  EXPECT_EQ(find(data("evidence.guardian_overview")["alerts"], "id", retraction["id"]), acked);
  json missing = rpc("evidence.alert_ack", {{"id", "no-existe"}});
  EXPECT_EQ(missing["error"]["code"], "NOT_FOUND") << missing.dump();

  // A watch switched off is left out of the next run; adding its target again switches it on.
  EXPECT_EQ(data("evidence.watch_toggle", {{"id", doi_id}, {"enabled", false}})["enabled"], false);
  json third = run_check()["result"];
  EXPECT_EQ(third["checked"], 1) << third.dump();
  EXPECT_EQ(third["new_alerts"], 0);
  for (const auto& path : take_requests()) EXPECT_FALSE(path.starts_with("/crossref")) << path;
  const json again = data("evidence.watch_add", {{"kind", "DOI"}, {"target", kDoi}});
  EXPECT_EQ(again["id"], doi_id);
  EXPECT_EQ(again["enabled"], true);
  EXPECT_EQ(again["last_outcome"], "OK");

  // Deleting the query watch takes its alert and seen ids; deleting it again answers false.
  EXPECT_EQ(data("evidence.watch_delete", {{"id", query_id}}), true);
  EXPECT_EQ(data("evidence.watch_delete", {{"id", query_id}}), false);
  overview = data("evidence.guardian_overview");
  ASSERT_EQ(overview["watches"].size(), 1u);
  EXPECT_EQ(overview["watches"][0]["id"], doi_id);
  ASSERT_EQ(overview["alerts"].size(), 1u);
  EXPECT_EQ(overview["alerts"][0]["id"], retraction["id"]);
  EXPECT_TRUE(query_texts("SELECT external_id FROM guardian_seen").empty());
  EXPECT_EQ(query_texts("SELECT id FROM sources WHERE pmid = '400'").size(), 1u) << "the stored article stays";
}

}  // namespace

}  // namespace devhost_guardian_test
