// A DOI lookup through the real provider clients against one fake HTTPS server: the four requests
// in order and the record folded from the three answers, then stored.
#include <string>

#include <gtest/gtest.h>

#include "evidence/sources/lookup.hpp"
#include "evidence/sources/store.hpp"
#include "evidence/tests/provider_fixture.hpp"

namespace sources_clients_test {

namespace {

namespace src = evidence::sources;
using contracts::evidence::SourceProvider;

// The context, the server and its request log, and the SQL counter used below come from
// ProviderFixture.
class SourceClients : public provider_test::ProviderFixture {};

TEST_F(SourceClients, DoiLookupAsksCrossrefPubmedThenOpenAlex) {
  // One handler plays all providers, told apart by host and path. Each gives a different title, so
  // the merged record shows whose value won.
  serve([](const httplib::Request& req, httplib::Response& res) {
    const std::string host = req.get_header_value("Host");
    // A prefix test, because the Host header may carry a port after the name.
    if (host.starts_with("api.crossref.org") && req.path == "/works/10.1000/xyz") {
      // The DOI comes back in upper case on purpose; the count at the end looks for it in lower
      // case.
      res.set_content(R"({"status":"ok","message":{"DOI":"10.1000/XYZ","title":["Crossref title"]}})",
                      "application/json");
    } else if (req.path.ends_with("/esearch.fcgi")) {
      res.set_content(R"({"esearchresult":{"idlist":["12345678"]}})", "application/json");
    } else if (req.path.ends_with("/efetch.fcgi")) {
      res.set_content(
          "<PubmedArticleSet><PubmedArticle><MedlineCitation><PMID>12345678</PMID><Article>"
          "<ArticleTitle>PubMed title</ArticleTitle><Abstract><AbstractText>PubMed abstract</AbstractText>"
          "</Abstract></Article></MedlineCitation><PubmedData><ArticleIdList>"
          "<ArticleId IdType=\"pubmed\">12345678</ArticleId><ArticleId IdType=\"doi\">10.1000/xyz</ArticleId>"
          "</ArticleIdList></PubmedData></PubmedArticle></PubmedArticleSet>",
          "text/xml");
    } else if (host.starts_with("api.openalex.org")) {
      res.set_content(R"({"id":"https://openalex.org/W7","doi":"https://doi.org/10.1000/xyz","title":"OA"})",
                      "application/json");
    } else {
      // A request that none of the branches expects gets a 404 instead of a plausible answer.
      res.status = 404;
    }
  });

  const src::Lookup answer = src::lookup(*ctx_, {src::SourceIdentifier::Kind::Doi, "10.1000/xyz"});
  const auto hits = this->hits();
  // Fatal, because the checks below index the four entries.
  ASSERT_EQ(hits.size(), 4u);
  EXPECT_EQ(hits[0].host, "api.crossref.org");
  EXPECT_NE(hits[1].target.find("esearch.fcgi"), std::string::npos);
  // The query is 10.1000/xyz[AID], with the slash and the brackets percent-encoded.
  EXPECT_NE(hits[1].target.find("term=10.1000%2Fxyz%5BAID%5D"), std::string::npos) << hits[1].target;
  EXPECT_NE(hits[2].target.find("efetch.fcgi"), std::string::npos);
  // The PMID returned by the search has to feed the fetch, which is why these two requests cannot
  // be swapped.
  EXPECT_NE(hits[2].target.find("id=12345678"), std::string::npos);
  EXPECT_EQ(hits[3].host, "api.openalex.org");
  EXPECT_NE(hits[3].target.find("doi.org"), std::string::npos) << hits[3].target;

  // Stops the test before std::get, which would throw if the lookup had ended in another
  // alternative.
  ASSERT_TRUE(std::holds_alternative<src::Found>(answer));
  const auto& found = std::get<src::Found>(answer);
  // All three providers answered, so the result is complete.
  EXPECT_FALSE(found.partial);
  EXPECT_EQ(found.record.provider, SourceProvider::Crossref);
  // The confirming providers are listed in the order they were asked. The first provider owns the
  // record and keeps its title; the later ones fill what it lacks: PubMed the PMID and abstract,
  // OpenAlex its id, cut down from the URL to W7.
  EXPECT_EQ(found.record.confirmed_by, (std::vector<SourceProvider>{SourceProvider::Pubmed, SourceProvider::Openalex}));
  EXPECT_EQ(found.record.title, "Crossref title");
  EXPECT_EQ(found.record.pmid, "12345678");
  EXPECT_EQ(found.record.abstract_text, "PubMed abstract");
  EXPECT_EQ(found.record.openalex_id, "W7");

  auto stored = src::upsert(*ctx_, found.record, found.partial);
  ASSERT_TRUE(stored) << stored.error().log_text();
  // One row holds both identifiers, so the DOI was stored in lower case and joined with the PMID.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sources WHERE doi = '10.1000/xyz' AND pmid = '12345678'"), 1);
}

}  // namespace

}  // namespace sources_clients_test
