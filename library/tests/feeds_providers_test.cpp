// The ideas feed over the real PubMed, OpenAlex and Crossref clients, through the egress firewall,
// against one fake HTTPS server that the provider hosts are pinned to: the addresses a line's
// searches ask for, and a Crossref server error that puts its feed into backoff.
#include <gtest/gtest.h>

#include <chrono>

#include "core/store/stored_library.hpp"
#include "evidence/providers/crossref.hpp"
#include "evidence/providers/openalex.hpp"
#include "evidence/providers/pubmed.hpp"
#include "evidence/tests/provider_fixture.hpp"
#include "library/feeds/feeds.hpp"
#include "library/ranking/ranking.hpp"

namespace library_test {
namespace feeds_providers_test {

// Uses the real provider clients on the provider fixture's context, so the addresses checked are
// the ones those clients build.
class FeedsProviders : public provider_test::ProviderFixture {
 protected:
  void SetUp() override {
    // The base has to run first, because the providers are created from the context it prepares.
    ProviderFixture::SetUp();
    ctx_->services.add_evidence_provider(evidence::providers::PubmedProvider::create(ctx_));
    ctx_->services.add_evidence_provider(evidence::providers::CrossrefProvider::create(ctx_));
    ctx_->services.add_evidence_provider(evidence::providers::OpenAlexProvider::create(ctx_));
  }
};

// One refresh covers two feeds that succeed with no results and one that fails, so it also shows
// that a failing provider does not spoil the others.
TEST_F(FeedsProviders, SearchAddressesAndACrossrefServerError) {
  contracts::EditorialLine line;
  line.id = "L1";
  line.identity_id = "local";
  line.name = "Asma";
  // The query and the keywords take different routes: PubMed is asked for "asma grave", while
  // OpenAlex and Crossref get the keywords joined by a space, "asma niños".
  line.pubmed_queries = {"asma grave"};
  line.keywords = {"asma", "niños"};
  line.created_at = line.updated_at = contracts::ids::now_ts();
  ASSERT_TRUE(ctx_->store->put(line));
  // OpenAlex and Crossref both ask for /works, so only the Host header tells them apart. Crossref
  // falls through to the last branch and gets the 500.
  serve([](const httplib::Request& req, httplib::Response& res) {
    if (req.path.ends_with("/esearch.fcgi")) {
      res.set_content(R"({"esearchresult":{"count":"0","idlist":[]}})", "application/json");
    } else if (req.path == "/works" && req.get_header_value("Host").starts_with("api.openalex.org")) {
      res.set_content(R"({"meta":{"count":0},"results":[]})", "application/json");
    } else {
      res.status = 500;
      res.set_content("fallo interno", "text/plain");
    }
  });
  contracts::traits::NoProgress none;
  auto r = library::feeds::refresh(*ctx_, {std::nullopt, "2026-12-13", std::nullopt}, none);
  ASSERT_TRUE(r) << r.error().log_text();
  // An empty but well-formed answer counts as a feed that worked.
  EXPECT_EQ(r->feeds_ok, 2u);
  EXPECT_EQ(r->feeds_failed, 1u);
  ASSERT_EQ(r->messages.size(), 1u);
  EXPECT_EQ(r->messages[0].rfind("crossref: ", 0), 0u) << r->messages[0];

  // The search year is last year of the clock (not of the user's date).
  const auto today = std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()));
  const std::string year = std::to_string(static_cast<int>(today.year()) - 1);
  std::vector<std::string> asked;
  for (const auto& h : hits()) asked.push_back(h.host + h.target);
  const std::string crossref = "api.crossref.org/works?rows=10&query.bibliographic=asma+ni%C3%B1os&filter=from-pub-date:" + year;
  // The whole list is compared, so an extra request would fail the test as well. The requests come
  // as PubMed, OpenAlex, Crossref, which is not the order in which SetUp registers them.
  EXPECT_EQ(asked, (std::vector<std::string>{
                       "eutils.ncbi.nlm.nih.gov/entrez/eutils/esearch.fcgi?db=pubmed&retmode=json&tool=lumivale&"
                       "retmax=10&sort=relevance&term=%28asma+grave%29+AND+" + year + "%3A3000%5Bdp%5D",
                       "api.openalex.org/works?per-page=10&search=asma+ni%C3%B1os&filter=from_publication_date:" + year +
                           "-01-01",
                       crossref, crossref, crossref}))
      << "the server error is asked three times, as the provider client retries it";

  // The key joins provider, line id and search text with colons, and the text is the plain form,
  // not the percent-encoded one sent in the address.
  auto row = library::feeds::feed_get(*ctx_, "crossref:L1:asma niños");
  ASSERT_TRUE(row && *row);
  // The client's three attempts count as one failure of the feed.
  EXPECT_EQ((*row)->failures, 1u);
  ASSERT_TRUE((*row)->last_error && (*row)->next_attempt_at && (*row)->last_checked_at);
  EXPECT_EQ(r->messages[0], "crossref: " + *(*row)->last_error);
  // The stored error is shown to the user as a message, so it must not carry the request address.
  EXPECT_EQ((*row)->last_error->find("http"), std::string::npos) << *(*row)->last_error;
  // After this first failure the next attempt is set 300 seconds after the check. Comparing two
  // times from the same row keeps the test independent of how long the refresh took.
  EXPECT_EQ(library::ranking::parse_rfc3339(*(*row)->next_attempt_at)->seconds -
                library::ranking::parse_rfc3339(*(*row)->last_checked_at)->seconds,
            300);
}

}  // namespace feeds_providers_test
}  // namespace library_test
