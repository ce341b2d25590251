/*
 * Runs the focus-area commands through a real router against scripted HTTP replies. Each test
 * installs a reply handler with serve, dispatches commands by name, then checks the JSON answer,
 * the requests recorded in hits() and the rows left in the database. The path under test goes from
 * a label to catalogue terms, to descriptor searches and summaries, to cached descriptors that a
 * save can use, and finally to the count checks of the saved strategies. Both provider keys are
 * set before each test, so the tests can also check how a key is sent and that it does not come
 * back in answers or stored data.
 */
#include <gtest/gtest.h>

#include "evidence/tests/provider_fixture.hpp"
#include "library/areas/areas.hpp"

namespace areas_https_test {

using json = nlohmann::json;

// The count travels as text, as in the real service, while the command is expected to return it as
// a number. It is independent of the ids: two ids may come with a count of 40.
std::string esearch(const std::vector<std::string>& ids, int count) {
  return json{{"esearchresult", {{"count", std::to_string(count)}, {"idlist", ids}, {"querytranslation", "x[MeSH]"}}}}
      .dump();
}

// Each id appears twice, in "uids" and as the key of its own record. Id "3" becomes descriptor D3
// with the names "Term 3" and "Alt 3"; the first is the one a saved area shows.
std::string esummary(const std::vector<std::string>& ids) {
  json result = json::object();
  result["uids"] = ids;
  for (const auto& id : ids) {
    result[id] = {{"ds_recordtype", "descriptor"}, {"ds_meshui", "D" + id}, {"ds_meshterms", {"Term " + id, "Alt " + id}}};
  }
  return json{{"result", result}}.dump();
}

class AreasHttps : public provider_test::ProviderFixture {
 protected:
  // The base SetUp must run first, because ctx_ and secrets_ are used right after it.
  void SetUp() override {
    ProviderFixture::SetUp();
    library::areas::register_area(*ctx_, router_);
    // Both keys contain +, / and =, which must be percent-encoded in a URL, so a key pasted in
    // unescaped would fail the target checks below.
    ASSERT_TRUE(secrets_->set("evidence.pubmed_api_key", "a+b/c="));
    ASSERT_TRUE(secrets_->set("evidence.openalex_api_key", "oa+k/="));
  }
  // A failed command marks the test as failed with its log text, but the test goes on with a null
  // JSON value.
  json call(std::string_view name, const json& args) {
    auto r = router_.dispatch_value(ctx_, name, args);
    EXPECT_TRUE(r) << (r ? "" : r.error().log_text());
    return r ? *r : json();
  }
  // Every request, answer and stored row free of both keys.
  void expect_no_keys(const json& answer) {
    // The search uses the raw spelling. JSON dumping leaves +, / and = as they are, and neither
    // key holds a LIKE wildcard, so a stored or echoed key would be matched literally.
    for (const std::string key : {"a+b/c=", "oa+k/="}) {
      EXPECT_EQ(answer.dump().find(key), std::string::npos);
      EXPECT_EQ(count("SELECT COUNT(*) FROM search_strategies WHERE data LIKE '%" + key + "%'"), 0);
      EXPECT_EQ(count("SELECT COUNT(*) FROM library_mesh_descriptors WHERE data LIKE '%" + key + "%'"), 0);
    }
  }
  core::router::CommandRouter router_;
};

TEST_F(AreasHttps, CatalogueLookupDropsRepeatsAcrossGroups) {
  // Cardiología: three catalogue terms; the second and third overlap with earlier answers.
  serve([](const httplib::Request& req, httplib::Response& res) {
    const std::string term = req.get_param_value("term");
    if (req.path.ends_with("/esearch.fcgi")) {
      if (term == "Cardiovascular Diseases") res.set_content(esearch({"1", "2"}, 40), "application/json");
      if (term == "Heart Diseases") res.set_content(esearch({"2", "3"}, 12), "application/json");
      if (term == "Cardiology") res.set_content(esearch({"3"}, 1), "application/json");
      return;
    }
    // Splits the comma-separated ids. For "1,2" the first pass takes "1" and moves to position 2;
    // the second finds no comma, takes "2" to the end and stops the loop.
    std::vector<std::string> ids;
    for (std::size_t at = 0, comma = 0; comma != std::string::npos; at = comma + 1) {
      comma = req.get_param_value("id").find(',', at);
      ids.push_back(req.get_param_value("id").substr(at, comma == std::string::npos ? comma : comma - at));
    }
    res.set_content(esummary(ids), "application/json");
  });
  // Capitals without the accent must still resolve to the catalogue specialty.
  const auto look = call("library.area_lookup", {{"label", "CARDIOLOGIA"}});
  EXPECT_EQ(look["outcome"], "OK");
  EXPECT_EQ(look["kind"], "SPECIALTY");
  EXPECT_EQ(look["specialty"]["slug"], "cardiologia");
  ASSERT_EQ(look["groups"].size(), 3u);
  const auto uis = [&](int g) {
    std::vector<std::string> out;
    for (const auto& d : look["groups"][g]["descriptors"]) out.push_back(d["ui"]);
    return out;
  };
  // D2 also answers the second term and D3 the third, but a descriptor stays only in the first
  // group that shows it. The third group is kept although it is empty, with its own total of 1.
  EXPECT_EQ(uis(0), (std::vector<std::string>{"D1", "D2"}));
  EXPECT_EQ(uis(1), (std::vector<std::string>{"D3"}));
  EXPECT_EQ(uis(2), std::vector<std::string>{});
  EXPECT_EQ(look["groups"][2]["total"], 1);
  EXPECT_EQ(look["groups"][0]["from_catalog"], true);
  EXPECT_EQ(count("SELECT COUNT(*) FROM library_mesh_descriptors"), 3);
  const auto h = hits();
  // Six fits one search and one summary for each of the three terms.
  ASSERT_EQ(h.size(), 6u);
  // The whole target is compared, so parameter order matters too. Catalogue terms ask for 3
  // results, spaces become + and the key goes last, percent-encoded.
  EXPECT_EQ(h[0].target,
            "/entrez/eutils/esearch.fcgi?db=mesh&retmode=json&tool=lumivale&retmax=3&sort=relevance"
            "&term=Cardiovascular+Diseases&api_key=a%2Bb%2Fc%3D");
  expect_no_keys(look);

  // The cached descriptors are now acceptable in a save.
  const auto saved = call("library.focus_area_save",
                          {{"label", "Cardiología"}, {"mesh_uis", {"D3", "D1"}}, {"include_guidelines", false}});
  // D3 was listed first in the save, so it comes first here; its name comes from the cached
  // summary, not from the request.
  EXPECT_EQ(saved["area"]["mesh_terms"][0]["name"], "Term 3");
  EXPECT_EQ(saved["mesh_details"].size(), 2u);

  // The user's own term: one group asked with retmax 8.
  clear_hits();
  // The surrounding spaces must be gone from the term that is sent.
  call("library.area_lookup", {{"label", "Cardiología"}, {"search_term", "  heart  "}});
  ASSERT_FALSE(hits().empty());
  EXPECT_NE(hits()[0].target.find("&retmax=8&sort=relevance&term=heart&"), std::string::npos) << hits()[0].target;
}

TEST_F(AreasHttps, RateLimitAtTheSecondTermStopsTheLookup) {
  serve([](const httplib::Request& req, httplib::Response& res) {
    const std::string term = req.get_param_value("term");
    // The first term succeeds with no results, the second is refused with 429, and the third must
    // then never be asked.
    if (term == "Heart Diseases") {
      res.status = 429;
      return;
    }
    if (req.path.ends_with("/esearch.fcgi")) {
      res.set_content(esearch({}, 0), "application/json");
    }
  });
  const auto look = call("library.area_lookup", {{"label", "cardiologia"}});
  EXPECT_EQ(look["outcome"], "RATE_LIMITED");
  EXPECT_EQ(look["message"],
            "La NLM ha limitado las peticiones por ahora. Vuelve a intentarlo en unos minutos o guarda el área con "
            "«MeSH pendiente».");
  // The group finished before the refusal is still returned, next to the RATE_LIMITED outcome.
  ASSERT_EQ(look["groups"].size(), 1u);
  for (const auto& h : hits()) EXPECT_EQ(h.target.find("Cardiology"), std::string::npos);

  // Offline mode must answer by itself: the recorded requests are cleared first, and none may
  // appear afterwards.
  ASSERT_TRUE(ctx_->egress->set_offline_mode(true));
  clear_hits();
  EXPECT_EQ(call("library.area_lookup", {{"label", "cardiologia"}})["outcome"], "OFFLINE");
  EXPECT_TRUE(hits().empty());
}

TEST_F(AreasHttps, ChecksAskForTheCountOnly) {
  // Without guidelines a save yields two strategies, PubMed first and OpenAlex second; the ids
  // below rely on that order.
  const auto saved = call("library.focus_area_save", {{"label", "Asma"}, {"include_guidelines", false}});
  const std::string pub = saved["strategies"][0]["strategy"]["id"];
  const std::string oa = saved["strategies"][1]["strategy"]["id"];
  struct Reply {
    int status;
    std::string body;
  };
  // The handler captures this by reference, so each case below changes the OpenAlex reply without
  // installing a new handler.
  Reply oa_reply{200, R"({"meta":{"count":17},"results":[]})"};
  serve([&](const httplib::Request& req, httplib::Response& res) {
    if (req.path.ends_with("/esearch.fcgi")) {
      res.set_content(R"({"esearchresult":{"count":"57","idlist":[],"querytranslation":"asma[tiab]"}})", "application/json");
      return;
    }
    res.status = oa_reply.status;
    res.set_content(oa_reply.body, "application/json");
  });
  auto check = call("library.strategy_check", {{"id", pub}});
  EXPECT_EQ(check["outcome"], "OK");
  EXPECT_EQ(check["total"], 57);
  EXPECT_EQ(check["translation"], "asma[tiab]");
  ASSERT_EQ(hits().size(), 1u);
  // retmax=0 asks PubMed for the count without any ids.
  EXPECT_NE(hits()[0].target.find("/esearch.fcgi?db=pubmed&retmode=json&tool=lumivale&retmax=0&term="), std::string::npos);
  EXPECT_TRUE(hits()[0].target.ends_with("&api_key=a%2Bb%2Fc%3D"));
  expect_no_keys(check);

  struct Case {
    Reply reply;
    std::string outcome;
    std::string message;
  };
  // The status alone does not decide the outcome: a 403 whose body speaks of a rate limit is
  // RATE_LIMITED, while a plain 403 is an ERROR. A 404 has its own text about the query.
  const std::vector<Case> cases = {
      {{200, R"({"meta":{"count":17},"results":[]})"}, "OK", ""},
      {{403, "Rate limit exceeded"}, "RATE_LIMITED", std::string(library::areas::strategies::kQuotaText)},
      {{403, "Forbidden"}, "ERROR", "El proveedor (evidence.openalex) ha devuelto un error. (HTTP 403)"},
      {{404, "{}"}, "ERROR", "OpenAlex no ha aceptado la consulta. (HTTP 404)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.body);
    oa_reply = c.reply;
    clear_hits();
    check = call("library.strategy_check", {{"id", oa}});
    EXPECT_EQ(check["outcome"], c.outcome);
    // A successful check carries a null message, read here as empty text so that one table covers
    // both.
    EXPECT_EQ(check["message"].is_null() ? "" : check["message"].get<std::string>(), c.message);
    ASSERT_EQ(hits().size(), 1u);  // no repeats, no cache
    EXPECT_NE(hits()[0].target.find("/works?per-page=1&filter="), std::string::npos) << hits()[0].target;
    EXPECT_EQ(hits()[0].if_none_match, "");
    expect_no_keys(check);
  }
  // Checks must read the current count, so no OpenAlex answer may be left in the HTTP cache for a
  // later check to reuse.
  EXPECT_EQ(count("SELECT COUNT(*) FROM evidence_http_cache WHERE url LIKE '%openalex%'"), 0);
}

}  // namespace areas_https_test
