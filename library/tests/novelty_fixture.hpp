// The novelty watch on a real context whose PubMed and OpenAlex are one fake HTTPS server on
// 127.0.0.1 (evidence/tests/provider_fixture.hpp), with the library's focus-area and novelty
// commands registered, seeds for areas and strategies, and answers in the services' formats.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contracts/ids.hpp"
#include "core/store/stored_evidence.hpp"
#include "core/store/stored_library.hpp"
#include "evidence/tests/provider_fixture.hpp"
#include "library/areas/areas.hpp"
#include "library/areas/novelties.hpp"
#include "library/areas/sql.hpp"

namespace novelty_test {

using json = nlohmann::json;
namespace nov = library::areas::novelties;
using contracts::SearchStrategy;
using contracts::StrategyPurpose;
using contracts::evidence::SourceRecord;

// PubMed's esearch answer.
inline std::string esearch(const std::vector<std::string>& ids, int count) {
  // The total goes out as text while the ids stay an array, and nothing ties the two together: a
  // test can pass two ids with a count of 500 to announce more hits than it lists.
  return json{{"esearchresult", {{"count", std::to_string(count)}, {"idlist", ids}, {"querytranslation", "t[All]"}}}}
      .dump();
}

// One efetch article with its PMID, title and (optionally) DOI.
inline std::string article(const std::string& pmid, const std::string& title, const std::string& doi = "") {
  // The PMID is written twice, here in the id list and below in the citation, so both places
  // agree. Text is joined as it is, so a title holding & or < must arrive already escaped to keep
  // the XML well formed.
  std::string ids = "<ArticleId IdType=\"pubmed\">" + pmid + "</ArticleId>";
  if (!doi.empty()) ids += "<ArticleId IdType=\"doi\">" + doi + "</ArticleId>";
  return "<PubmedArticle><MedlineCitation><PMID>" + pmid + "</PMID><Article><ArticleTitle>" + title +
         "</ArticleTitle></Article></MedlineCitation><PubmedData><ArticleIdList>" + ids +
         "</ArticleIdList></PubmedData></PubmedArticle>";
}
// An empty list still gives a well-formed set, just with no articles in it.
inline std::string efetch(const std::vector<std::string>& articles) {
  std::string out = "<PubmedArticleSet>";
  for (const auto& a : articles) out += a;
  return out + "</PubmedArticleSet>";
}

// An OpenAlex works page; each work is (W id, title, year, doi or "").
struct Work {
  std::string id;
  std::string title;
  int year = 2024;
  std::string doi;
};
// The count is independent of the list's length, as in esearch, so one page can stand for a larger
// result.
inline std::string works(const std::vector<Work>& list, int count) {
  json results = json::array();
  for (const auto& w : list) {
    json j = {{"id", "https://openalex.org/" + w.id}, {"title", w.title}, {"publication_year", w.year}};
    // Without a DOI the key is left out rather than sent empty. Tests give the bare DOI and the
    // bare W id; the prefixes are added here.
    if (!w.doi.empty()) j["doi"] = "https://doi.org/" + w.doi;
    results.push_back(j);
  }
  return json{{"meta", {{"count", count}}}, {"results", results}}.dump();
}

class NoveltyTest : public provider_test::ProviderFixture {
 protected:
  using Hit = provider_test::Hit;

  void SetUp() override {
    ProviderFixture::SetUp();
    // Registration needs ctx_, so it comes after the base class's SetUp.
    library::areas::register_area(*ctx_, router_);
  }
  void TearDown() override {
    // Jobs get up to 20 seconds to finish before the base class tears down. A timeout fails the
    // test, but the teardown still goes on.
    if (ctx_) {
      EXPECT_TRUE(ctx_->jobs->wait_idle(std::chrono::seconds(20)));
    }
    ProviderFixture::TearDown();
  }

  // For commands that must succeed: a failure is reported with its log text and gives a null json,
  // so the test carries on.
  json call(std::string_view name, const json& args = nullptr) {
    auto r = router_.dispatch_value(ctx_, name, args);
    EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error().log_text());
    return r ? *r : json();
  }
  // The reverse of call: an unexpected success fails the test and returns a made-up internal
  // error, so callers have something to read.
  contracts::AppError call_error(std::string_view name, const json& args) {
    auto r = router_.dispatch_value(ctx_, name, args);
    EXPECT_FALSE(r) << name;
    return r ? contracts::AppError::internal("no error") : r.error();
  }
  // ASSERT_TRUE leaves this helper only; the calling test runs on after a failed statement.
  void exec(const std::string& sql) { ASSERT_TRUE(library::areas::sql::exec(*ctx_, sql)) << sql; }

  // Appends a focus area to the profile.
  std::string area(const std::string& id, const std::string& label, std::optional<std::string> line = std::nullopt) {
    // The profile is loaded, extended and saved whole, so areas added by earlier calls stay in it.
    auto p = library::areas::profile(*ctx_);
    EXPECT_TRUE(p);
    contracts::FocusArea a;
    a.id = id;
    a.label = label;
    a.keywords = {label};
    a.line_id = std::move(line);
    a.created_at = a.updated_at = contracts::ids::now_ts();
    p->focus_areas.push_back(a);
    EXPECT_TRUE(library::areas::save_profile(*ctx_, *p));
    return id;
  }
  SearchStrategy strategy(const std::string& id, const std::string& area_id, const std::string& provider,
                          StrategyPurpose purpose = StrategyPurpose::Articles, bool enabled = true) {
    SearchStrategy s;
    s.id = id;
    s.focus_area_id = area_id;
    s.provider = provider;
    s.purpose = purpose;
    // The PubMed query has its 90 days written in, matching recency_days below; other providers
    // get the {desde} placeholder where the start date belongs.
    s.query = provider == "pubmed" ? "asma[tiab] AND \"last 90 days\"[edat]"
                                   : "filter=title.search:asma,from_publication_date:{desde}&sort=publication_date:desc";
    s.explanation = "Explicación de " + id;
    s.enabled = enabled;
    s.recency_days = 90;
    s.created_at = s.updated_at = contracts::ids::now_ts();
    EXPECT_TRUE(ctx_->store->put(s));
    return s;
  }
  // Reads the strategy back from the store, so a test sees what a command saved and not the copy
  // that strategy() returned.
  SearchStrategy stored(const std::string& id) {
    auto s = ctx_->store->get<SearchStrategy>(id);
    EXPECT_TRUE(s);
    return s ? *s : SearchStrategy{};
  }
  // Matches on the end of the path and keeps the order of hits().
  std::vector<Hit> requests_to(std::string_view path_end) {
    std::vector<Hit> out;
    for (const auto& h : hits()) {
      if (h.path.ends_with(path_end)) out.push_back(h);
    }
    return out;
  }
  core::router::CommandRouter router_;
};

}  // namespace novelty_test
