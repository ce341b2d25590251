/*
 * Tests a single strategy run, from the request sent to the provider to the hits, sources and
 * state rows it leaves. Most tests go through nov::run_one with a strategy from the store and then
 * read the database and the recorded requests. Sources are shared between strategies while hits
 * belong to one strategy, so a run can count new items without adding sources. API keys must
 * appear in the request and not in what is stored.
 */
#include <gtest/gtest.h>

#include "evidence/providers/strategy_runs.hpp"
#include "core/tests/query_texts.hpp"
#include "library/tests/novelty_fixture.hpp"

namespace novelty_test {
namespace novelties_runs_test {

namespace evs = evidence::providers::strategies;
using contracts::ErrorCode;

class NoveltyRuns : public NoveltyTest {
 protected:
  // Loads the strategy afresh and starts from an empty result, so the counters describe this run
  // alone. A provider failure is still a successful return with an outcome; the expectation here
  // fails only when run_one itself returns an error.
  nov::NoveltiesRefreshResult run(const std::string& id) {
    auto s = stored(id);
    nov::NoveltiesRefreshResult r;
    auto out = nov::run_one(*ctx_, s, r);
    EXPECT_TRUE(out) << (out ? "" : out.error().log_text());
    return r;
  }
  // "pmid@position" of the strategy's hits, by position.
  std::vector<std::string> positions(const std::string& id) {
    std::vector<std::string> out;
    // The inner join leaves out hits whose source is not stored, so a listed position also proves
    // that the source exists.
    for (const auto& row : store_test_rows("SELECT s.pmid || '@' || h.position FROM novelty_hits h JOIN sources s ON "
                                           "s.id = h.source_id WHERE h.strategy_id = '" + id + "' ORDER BY h.position")) {
      out.push_back(row);
    }
    return out;
  }
  std::vector<std::string> store_test_rows(const std::string& sql) { return test_support::query_texts(*ctx_->db, sql); }
};

TEST_F(NoveltyRuns, PubmedKeepsTheSearchOrderAndRevalidatesTheSearch) {
  // The key holds characters that change meaning in a query string: a bare + would be read as a
  // space. It has to be sent as a%2Bb%2Fc%3D.
  ASSERT_TRUE(secrets_->set("evidence.pubmed_api_key", "a+b/c="));
  area("A", "Asma");
  strategy("pm", "A", "pubmed");
  serve([](const httplib::Request& req, httplib::Response& res) {
    if (req.path.ends_with("/esearch.fcgi")) {
      // Only a request that repeats the tag gets the 304, so the first run receives a full answer
      // and the second must reuse its stored one.
      if (req.get_header_value("if-none-match") == "\"e1\"") {
        res.status = 304;
        return;
      }
      res.set_header("ETag", "\"e1\"");
      // The search order 3, 1, 2 differs from the order of the fetched articles, so the positions
      // show which of the two was kept. The total of 40 is larger than the three IDs returned.
      res.set_content(esearch({"3", "1", "2"}, 40), "application/json");
      return;
    }
    res.set_content(efetch({article("1", "Uno"), article("2", "Dos"), article("3", "Tres"), article("9", "Nueve")}),
                    "text/xml");
  });
  auto r = run("pm");
  EXPECT_EQ(r.ok, 1u);
  EXPECT_EQ(r.new_items, 3u);
  // Position is the index in the search answer: 3 at 0, 1 at 1, 2 at 2.
  EXPECT_EQ(positions("pm"), (std::vector<std::string>{"3@0", "1@1", "2@2"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM sources WHERE pmid = '9'"), 0) << "a PMID not asked for is dropped";
  EXPECT_EQ(count("SELECT COUNT(*) FROM sources"), 3);
  const auto searches = requests_to("/esearch.fcgi");
  const auto fetches = requests_to("/efetch.fcgi");
  ASSERT_EQ(searches.size(), 1u);
  ASSERT_EQ(fetches.size(), 1u);
  // The term is form-encoded: brackets become %5B and %5D, quotes %22 and spaces +. The IDs in the
  // fetch below keep their plain commas.
  EXPECT_NE(searches[0].target.find("retmax=20&term=asma%5Btiab%5D+AND+%22last+90+days%22%5Bedat%5D"), std::string::npos)
      << searches[0].target;
  EXPECT_TRUE(searches[0].target.ends_with("&api_key=a%2Bb%2Fc%3D")) << searches[0].target;
  EXPECT_NE(fetches[0].target.find("id=3,1,2&api_key=a%2Bb%2Fc%3D"), std::string::npos) << fetches[0].target;
  EXPECT_EQ(fetches[0].accept, "text/xml");
  const auto s = stored("pm");
  EXPECT_EQ(s.last_outcome, "OK");
  // Counts the works kept by this run, while last_total below holds the 40 the provider says
  // match.
  EXPECT_EQ(s.last_result_count, 3u);
  EXPECT_EQ(text("SELECT last_total || '|' || last_sent || '|' || last_translation FROM novelty_strategy_state"),
            "40|asma[tiab] AND \"last 90 days\"[edat]|t[All]");

  // The second run: the search comes from the cache after a 304; nothing is new.
  r = run("pm");
  // The three hits already exist for this strategy, so seeing them again is not news.
  EXPECT_EQ(r.new_items, 0u);
  // The request list was not cleared, so the last entry is the second run's.
  EXPECT_EQ(requests_to("/esearch.fcgi").back().if_none_match, "\"e1\"");
  EXPECT_EQ(positions("pm"), (std::vector<std::string>{"3@0", "1@1", "2@2"}));
  // The key may travel in the URL, but the stored query, the strategy record and the job results
  // must not contain it.
  for (const char* sql : {"SELECT COUNT(*) FROM novelty_strategy_state WHERE last_sent LIKE '%a+b%'",
                                 "SELECT COUNT(*) FROM search_strategies WHERE data LIKE '%a+b/c%'",
                                 "SELECT COUNT(*) FROM jobs WHERE IFNULL(result, '') LIKE '%a+b%'"}) {
    EXPECT_EQ(count(sql), 0) << sql;
  }
}

// A search without results and a batch answered with 404 both count as successful runs with zero
// results. Because the run succeeded, hits that are no longer found can be removed.
TEST_F(NoveltyRuns, EmptySearchesAndMissingBatches) {
  area("A", "Asma");
  strategy("pm", "A", "pubmed");
  const struct {
    const char* name;
    std::vector<std::string> ids;
    int fetch_status;
    std::size_t fetches;
  } cases[] = {{"no PMIDs", {}, 200, 0}, {"a 404 batch", {"5"}, 404, 1}};
  for (const auto& c : cases) {
    clear_hits();
    // With no IDs there is nothing to fetch, so the run must not call the second endpoint: 0
    // fetches in the first case against 1 in the second.
    serve([&](const httplib::Request& req, httplib::Response& res) {
      if (req.path.ends_with("/esearch.fcgi")) {
        res.set_content(esearch(c.ids, 0), "application/json");
      } else {
        res.status = c.fetch_status;
      }
    });
    // Keeps the second case from being served the empty search stored by the first.
    exec("DELETE FROM evidence_http_cache");
    // The hit was last seen in 2000, far outside any window, and has to go even though the run
    // found nothing to replace it.
    exec("INSERT INTO novelty_hits VALUES ('pm', 'old', 'A', 'pubmed', 'ARTICLES', 0, '2000-01-01T00:00:00Z', "
         "'2000-01-01T00:00:00Z')");
    const auto r = run("pm");
    EXPECT_EQ(r.ok, 1u) << c.name;
    EXPECT_EQ(requests_to("/efetch.fcgi").size(), c.fetches) << c.name;
    EXPECT_EQ(stored("pm").last_result_count, 0u) << c.name;
    EXPECT_EQ(count("SELECT COUNT(*) FROM novelty_hits"), 0) << c.name << ": stale hits still go";
  }
}

TEST_F(NoveltyRuns, OpenAlexFailuresBecomeOutcomes) {
  // A placeholder left in the query never reaches the network.
  auto left = evs::openalex_run(*ctx_, "filter=to_publication_date:{hasta}", 15);
  ASSERT_FALSE(left);
  EXPECT_EQ(left.error().code, ErrorCode::Internal);
  EXPECT_EQ(left.error().detail, "consulta de OpenAlex con marcadores de fecha sin resolver");
  EXPECT_TRUE(hits().empty());

  area("A", "Asma");
  strategy("oa", "A", "openalex");
  strategy("oa2", "A", "openalex");
  serve([](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  auto s = stored("oa");
  nov::NoveltiesRefreshResult r;
  // Both runs add to the same result: failed reaches 2, but the identical message is listed once.
  ASSERT_EQ(nov::run_one(*ctx_, s, r), library::areas::NetOutcome::Error);
  auto s2 = stored("oa2");
  ASSERT_EQ(nov::run_one(*ctx_, s2, r), library::areas::NetOutcome::Error);
  EXPECT_EQ(r.failed, 2u);
  EXPECT_EQ(r.messages, std::vector<std::string>{"OpenAlex no ha aceptado la consulta. (HTTP 404)"});
  EXPECT_EQ(stored("oa").last_outcome, "ERROR");
  // Failures are counted per strategy, so oa stands at 1 even though two runs failed.
  EXPECT_EQ(text("SELECT failures || '|' || last_error FROM novelty_strategy_state WHERE strategy_id = 'oa'"),
            "1|OpenAlex no ha aceptado la consulta. (HTTP 404)");

  // A provider no run knows: no request, the stored query kept as sent.
  clear_hits();
  auto odd = strategy("x", "A", "scopus");
  nov::NoveltiesRefreshResult r2;
  // An unknown provider becomes an ordinary Error outcome, so one odd strategy does not abort a
  // whole refresh.
  ASSERT_EQ(nov::run_one(*ctx_, odd, r2), library::areas::NetOutcome::Error);
  EXPECT_EQ(r2.messages, std::vector<std::string>{
                             "Proveedor desconocido: La consulta no es válida: Proveedor no admitido: scopus."});
  EXPECT_EQ(text("SELECT last_sent FROM novelty_strategy_state WHERE strategy_id = 'x'"), odd.query);
  EXPECT_TRUE(hits().empty());
}

TEST_F(NoveltyRuns, IngestMergesHeldWorksAndStoresAddressOnlyWorksOnce) {
  ASSERT_TRUE(secrets_->set("evidence.openalex_api_key", "oa+k/="));
  area("A", "Asma");
  strategy("oa", "A", "openalex");
  // Already stored under the DOI that W1 will bring, and without a year, so the merge has
  // something to add.
  SourceRecord held;
  held.id = "held";
  held.provider = contracts::evidence::SourceProvider::Pubmed;
  held.title = "Asma grave en adultos";
  held.doi = "10.1000/a";
  held.canonical_url = "https://doi.org/10.1000/a";
  held.retrieved_at = held.last_checked_at = "2020-01-01T00:00:00Z";
  ASSERT_TRUE(ctx_->store->put(held));
  serve([](const httplib::Request&, httplib::Response& res) {
    // W2 has no DOI, so its address is what must identify it when the second run brings it again.
    res.set_content(works({{"W1", "Asma grave en adultos", 2024, "10.1000/a"}, {"W2", "Sin identificadores", 2024, ""}}, 2),
                    "application/json");
  });
  auto r = run("oa");
  EXPECT_EQ(r.ok, 1u);
  // Both works count as new although one was already stored: novelty is judged by the strategy's
  // hits, not by the sources. The table therefore ends with 2 rows, the held one and W2.
  EXPECT_EQ(r.new_items, 2u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sources"), 2);
  // The held work gained its publication year: a real change.
  EXPECT_EQ(text("SELECT json_extract(data, '$.version') || '|' || json_extract(data, '$.year') FROM sources WHERE "
                 "id = 'held'"),
            "2|2024");
  // The merge raises the version but writes no audit event for the source.
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_events WHERE subject = 'source:held'"), 0);
  const std::string checked = text("SELECT json_extract(data, '$.last_checked_at') FROM sources WHERE id = 'held'");
  EXPECT_NE(checked, "2020-01-01T00:00:00Z");

  r = run("oa");
  EXPECT_EQ(r.new_items, 0u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sources"), 2) << "the work without DOI or PMID is stored once";
  // Nothing but last_checked_at differs this time, and that alone must not raise the version above
  // 2.
  EXPECT_EQ(text("SELECT json_extract(data, '$.version') FROM sources WHERE id = 'held'"), "2")
      << "only the check date changed";
  const auto target = hits().back().target;
  EXPECT_NE(target.find("api_key=oa%2Bk%2F%3D"), std::string::npos) << target;
  // The stored query has neither the key nor its parameter name, although the request carried
  // both.
  EXPECT_EQ(count("SELECT COUNT(*) FROM novelty_strategy_state WHERE last_sent LIKE '%oa+k%' OR last_sent LIKE "
                  "'%api_key%'"),
            0);
}

// Even with recency_days = 0 a hit outlives the run that misses it: one last seen 23 hours ago
// stays and one last seen 25 hours ago goes, so the effective window lies between the two.
TEST_F(NoveltyRuns, StaleHitsGoAfterTheWindow) {
  area("A", "Asma");
  auto s = strategy("pm", "A", "pubmed");
  s.recency_days = 0;
  ASSERT_TRUE(ctx_->store->put(s));
  serve([](const httplib::Request& req, httplib::Response& res) {
    // The empty search confirms neither hit, so both keep the dates inserted below.
    if (req.path.ends_with("/esearch.fcgi")) res.set_content(esearch({}, 0), "application/json");
  });
  const auto ago = [](std::chrono::hours h) {
    const auto t = std::chrono::system_clock::now() - h;
    return contracts::ids::format_ts(std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count(), 0);
  };
  // Both hits were first seen 30 hours ago and differ only in the last date, which proves that
  // this date decides.
  exec("INSERT INTO novelty_hits VALUES ('pm', 'old', 'A', 'pubmed', 'ARTICLES', 0, '" + ago(std::chrono::hours(30)) +
       "', '" + ago(std::chrono::hours(25)) + "')");
  exec("INSERT INTO novelty_hits VALUES ('pm', 'recent', 'A', 'pubmed', 'ARTICLES', 1, '" +
       ago(std::chrono::hours(30)) + "', '" + ago(std::chrono::hours(23)) + "')");
  // Far older, but owned by another strategy: a run clears its own strategy's hits and leaves the
  // others.
  exec("INSERT INTO novelty_hits VALUES ('other', 'old', 'A', 'pubmed', 'ARTICLES', 0, '2000-01-01T00:00:00Z', "
       "'2000-01-01T00:00:00Z')");
  run("pm");
  EXPECT_EQ(store_test_rows("SELECT strategy_id || '/' || source_id FROM novelty_hits ORDER BY 1"),
            (std::vector<std::string>{"other/old", "pm/recent"}));
}

}  // namespace novelties_runs_test
}  // namespace novelty_test
