// The ideas inbox on the running development host as a new user meets it, with PubMed, OpenAlex
// and Crossref played by one plain HTTP server on 127.0.0.1: one editorial line refreshed into
// ideas (their rationales, summaries and explained scores), a Crossref record of a DOI PubMed
// already gave counted as a duplicate, OpenAlex failing into backoff, an offline refresh that
// sends nothing; then decisions, a conversion into a draft script and the ranking's state.
#include <httplib.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/tests/devhost_services_fixture.hpp"

namespace devhost_ideas_test {

namespace {

using nlohmann::json;

// No health day falls within 45 days of this date: only the line's feeds make ideas.
constexpr const char* kQuietDay = "2026-12-13";

// One fake server stands in for the three services, told apart by request path. The host's
// requests reach answer() on the HTTP server's threads while the test body runs on its own, so the
// recorded paths are shared state behind mu_. The test checks what left the host by draining that
// record around a refresh.
class DevHostIdeas : public devhost_test::DevHostServices {
 protected:
  // Before the scheduler's first pass (25 s after start-up): this test refreshes by hand.
  void started() override { EXPECT_EQ(data("library.feeds_set_auto", {{"enabled", false}})["auto_refresh"], false); }

  void answer(const httplib::Request& req, httplib::Response& res) override {
    {
      // The inner block releases the lock before the answer is built; only the shared vector needs
      // it. Recording comes first, so a request that ends in a 404 or 500 style answer is counted
      // too.
      std::lock_guard lock(mu_);
      requests_.push_back(req.path);
    }
    if (req.path == "/pubmed/esearch.fcgi") {
      // The search yields the single id 101, and the fetch below returns that article whatever its
      // parameters say.
      res.set_content(R"({"esearchresult":{"idlist":["101"]}})", "application/json");
    } else if (req.path == "/pubmed/efetch.fcgi") {
      // The DOI in the article's id list is what ties this record to the first Crossref item. The
      // title ends in a full stop here, while the idea is later looked up without it.
      res.set_content(
          "<PubmedArticleSet><PubmedArticle><MedlineCitation><PMID>101</PMID><Article><ArticleTitle>Asthma "
          "education in primary schools.</ArticleTitle></Article></MedlineCitation><PubmedData><ArticleIdList>"
          "<ArticleId IdType=\"pubmed\">101</ArticleId><ArticleId IdType=\"doi\">10.5555/asma.1</ArticleId>"
          "</ArticleIdList></PubmedData></PubmedArticle></PubmedArticleSet>",
          "text/xml");
    } else if (req.path == "/crossref/works") {
      // The first item repeats the DOI of the PubMed article and must not become a second idea.
      // The other has two authors, one without a given name, and a date with only a year, which
      // exercises the summary line.
      res.set_content(R"({"status":"ok","message":{"items":[)"
                      R"({"DOI":"10.5555/asma.1","title":["Asthma education in primary schools"]},)"
                      R"({"DOI":"10.5555/asma.2","title":["Inhaler technique in adolescents"],)"
                      R"("container-title":["Rev Asma"],"author":[{"family":"García","given":"Ana"},)"
                      R"({"family":"Ruiz"}],"issued":{"date-parts":[[2025]]}}]}})",
                      "application/json");
    } else {
      res.status = 500;  // OpenAlex is down
    }
  }
  // Returns the paths seen since the previous call and leaves the record empty, in one step under
  // the lock, so no request falls between reading and clearing.
  std::vector<std::string> take_requests() {
    std::lock_guard lock(mu_);
    return std::exchange(requests_, {});
  }
  // Runs a refresh to its end: the call only starts a job, and the counts are in the finished
  // job's result. The checks are EXPECT because ASSERT cannot be used in a function that returns a
  // value.
  json refresh(const json& args) {
    const json started = data("library.ideas_refresh", args);
    EXPECT_EQ(started["kind"], "library.ideas_refresh") << started.dump();
    const json job = finished_job(started["id"]);
    EXPECT_EQ(job["state"], "SUCCEEDED") << job.dump();
    return job["result"];
  }
  // Matches the whole title exactly. A missing idea is recorded as a failure along with the full
  // list, which shows what titles did arrive.
  static json by_title(const json& views, const std::string& title) {
    for (const auto& v : views) {
      if (v["idea"]["title"] == title) return v;
    }
    ADD_FAILURE() << "no idea «" << title << "» in " << views.dump();
    return json::object();
  }

  std::mutex mu_;
  std::vector<std::string> requests_;
};

// The steps build on each other: the first refresh leaves both the ideas that are decided at the
// end and the OpenAlex backoff that the second refresh must respect.
TEST_F(DevHostIdeas, ALineRefreshedDecidedAndConverted) {
  const json line = data("editorial.line_save", {{"name", "Asma infantil"},
                                                  {"audience", "PATIENTS"},
                                                  {"keywords", {"asthma", "inhaler"}},
                                                  {"pubmed_queries", {"asma[mh] AND escuela"}}});
  const std::string line_id = line["id"];

  const json first = refresh({{"today", kQuietDay}});
  // PubMed gives one record and Crossref two, three in all; two share 10.5555/asma.1, so two ideas
  // are created and one is skipped as a duplicate.
  EXPECT_EQ(first["created"], 2) << first.dump();
  EXPECT_EQ(first["duplicates_skipped"], 1);
  EXPECT_EQ(first["feeds_ok"], 2);
  EXPECT_EQ(first["feeds_failed"], 1);
  EXPECT_EQ(first["feeds_skipped"], 0);
  EXPECT_EQ(first["offline"], false);
  ASSERT_EQ(first["messages"].size(), 1u);
  const std::string failure = first["messages"][0];
  // Searching backwards from position 0 can only match at the start, so this is a prefix check.
  EXPECT_EQ(failure.rfind("openalex: ", 0), 0u) << failure;
  EXPECT_EQ(failure.find("http"), std::string::npos) << "no address in the message: " << failure;

  const json views = data("library.ideas", json::object());
  ASSERT_EQ(views.size(), 2u) << views.dump();
  const json pubmed = by_title(views, "Asthma education in primary schools");
  EXPECT_EQ(pubmed["idea"]["origin"], "PUBMED_QUERY");
  EXPECT_EQ(pubmed["idea"]["rationale"],
            "Resultado de tu ecuación PubMed «asma[mh] AND escuela» en la línea «Asma infantil».");
  EXPECT_EQ(pubmed["line_name"], "Asma infantil");
  const json crossref = by_title(views, "Inhaler technique in adolescents");
  EXPECT_EQ(crossref["idea"]["origin"], "CROSSREF");
  EXPECT_EQ(crossref["idea"]["rationale"],
            "Crossref lo devuelve para las palabras clave «asthma inhaler» de la línea «Asma infantil».");
  // Two authors are shortened to the first surname plus "et al.", followed by the journal and the
  // year taken from date-parts.
  EXPECT_EQ(crossref["idea"]["summary"], "García et al. · Rev Asma · 2025. Solo se han consultado los metadatos.");
  EXPECT_EQ(crossref["idea"]["audience"], "PATIENTS");
  EXPECT_EQ(crossref["sources"][0]["doi"], "10.5555/asma.2");
  for (const auto& v : views) {
    const json& e = v["explanation"];
    // The score shown must be explained by its parts: the points add up to it once limited to 0 to
    // 100, so a sum of 104 would have to show as 100. No idea has been decided yet, hence learned
    // is false.
    double sum = 0;
    for (const auto& c : e["contributions"]) sum += c["points"].get<double>();
    EXPECT_NEAR(e["score"].get<double>(), std::clamp(sum, 0.0, 100.0), 1e-3) << e.dump();
    EXPECT_EQ(e["learned"], false);
  }
  // Two services gave this DOI, yet it is stored as one source.
  EXPECT_EQ(query_texts("SELECT count(*) FROM sources WHERE doi = '10.5555/asma.1'"), std::vector<std::string>{"1"});

  // OpenAlex waits 5 minutes before it is asked again.
  const json status = data("library.feeds_status");
  EXPECT_EQ(status["auto_refresh"], false);
  EXPECT_EQ(status["providers"], json({"pubmed", "crossref", "openalex"}));
  json openalex;
  for (const auto& f : status["feeds"]) {
    if (f["kind"] == "openalex") openalex = f;
  }
  // The variable stays null if the loop found no such feed, so this stops the test before its
  // fields are read.
  ASSERT_TRUE(openalex.is_object()) << status.dump();
  // The key joins the feed kind, the line's id and its keywords separated by a space.
  EXPECT_EQ(openalex["key"], "openalex:" + line_id + ":asthma inhaler");
  EXPECT_EQ(openalex["failures"], 1);
  EXPECT_TRUE(openalex["next_attempt_at"].is_string());
  // Drops the paths of the first refresh, which did ask OpenAlex; otherwise the check after the
  // second one would see them.
  take_requests();
  const json second = refresh({{"today", kQuietDay}});
  // Only OpenAlex is skipped. The other two feeds bring nothing new because their records are
  // already known.
  EXPECT_EQ(second["feeds_skipped"], 1) << second.dump();
  EXPECT_EQ(second["created"], 0);
  for (const auto& path : take_requests()) EXPECT_FALSE(path.starts_with("/openalex")) << path;

  // Offline: nothing leaves, whatever the backoff.
  data("egress.set_offline", {{"offline", true}});
  const json offline = refresh({{"today", kQuietDay}, {"force", true}});
  EXPECT_EQ(offline["offline"], true);
  // Even with force, all three feeds count as skipped and none as failed. The record was emptied
  // just above, so the check below covers this refresh alone.
  EXPECT_EQ(offline["feeds_skipped"], 3);
  EXPECT_EQ(offline["messages"],
            json({"Sin conexión no se consultan fuentes: que no aparezcan novedades no significa que no haya nueva "
                  "evidencia. Fíjate en la fecha del último control."}));
  EXPECT_TRUE(take_requests().empty());
  data("egress.set_offline", {{"offline", false}});

  // Decisions and a conversion; the ranking counts one signal per decided idea.
  const std::string keep = crossref["idea"]["id"], drop = pubmed["idea"]["id"];
  EXPECT_EQ(data("library.idea_decide", {{"id", keep}, {"decision", "ACCEPT"}})["idea"]["status"], "ACCEPTED");
  EXPECT_EQ(data("library.idea_decide", {{"id", drop}, {"decision", "DISCARD"}, {"reason", "Ya lo conté"}})["idea"]
                ["decision_reason"],
            "Ya lo conté");
  const json converted = data("library.idea_convert", {{"id", keep}});
  EXPECT_EQ(converted["idea"]["status"], "CONVERTED");
  EXPECT_EQ(converted["idea"]["converted_script_id"], converted["script_id"]);
  // Looks for the script in the database itself, not just for an id in the answer.
  EXPECT_EQ(query_texts("SELECT count(*) FROM scripts WHERE id = '" + converted["script_id"].get<std::string>() + "'"),
            std::vector<std::string>{"1"});
  // Uses rpc because a refusal is expected and its error is read. An idea already converted is
  // turned down, so repeating the call makes no second script.
  EXPECT_EQ(rpc("library.idea_convert", {{"id", keep}})["error"]["message"], "Esta idea ya tiene un guion.");
  const json ranking = data("library.ranking_state", json::object());
  // One ACCEPT and one DISCARD make two; converting the accepted idea adds no third event.
  EXPECT_EQ(ranking["events_used"], 2) << ranking.dump();
  EXPECT_EQ(ranking["enabled"], true);
  EXPECT_FALSE(ranking["weights"].empty());
}

}  // namespace

}  // namespace devhost_ideas_test
