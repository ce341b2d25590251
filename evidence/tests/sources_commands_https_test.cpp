// The source library's provider-facing commands through the router, with the real provider
// clients against one fake HTTPS server on 127.0.0.1 that plays Crossref, PubMed, OpenAlex and
// ORCID: one happy path each, and a rate-limited PubMed during a revalidation changing nothing.
#include <string>

#include <gtest/gtest.h>

#include "core/router/router.hpp"
#include "evidence/register.hpp"
#include "evidence/tests/provider_fixture.hpp"

namespace sources_commands_https_test {

namespace {

// Kept as a bare work object so the handler can wrap it both as a single answer and as an item in
// a search list. It has no abstract and no PMID; those have to come from the other providers.
const std::string kCrossrefWork =
    R"({"DOI":"10.1000/XYZ","title":["Coffee and mortality in adults"],"container-title":["BMJ"],)"
    R"("author":[{"family":"García","given":"Ana"}],"issued":{"date-parts":[[2020]]}})";
// The title ends in a full stop, unlike the other two providers' titles, and the search must still
// fold all three into one candidate. This is the one answer that carries an abstract.
const std::string kPubmedArticle =
    "<PubmedArticle><MedlineCitation><PMID>12345678</PMID><Article><ArticleTitle>Coffee and mortality in "
    "adults.</ArticleTitle><Abstract><AbstractText>PubMed abstract</AbstractText></Abstract></Article>"
    "</MedlineCitation><PubmedData><ArticleIdList><ArticleId IdType=\"pubmed\">12345678</ArticleId>"
    "<ArticleId IdType=\"doi\">10.1000/xyz</ArticleId></ArticleIdList></PubmedData></PubmedArticle>";
// Carries the PMID as a URL, which gives the record a second source for that number besides
// PubMed.
const std::string kOpenAlexWork =
    R"({"id":"https://openalex.org/W7","doi":"https://doi.org/10.1000/xyz","title":"Coffee and mortality in adults",)"
    R"("publication_year":2020,"ids":{"pmid":"https://pubmed.ncbi.nlm.nih.gov/12345678"}})";

// Adds the command router to the provider fixture, so the tests go through the same argument
// decoding and JSON answers as a caller of the commands.
class SourceCommandsHttps : public provider_test::ProviderFixture {
 protected:
  // The base set-up runs first, since registering the commands uses the context right after it.
  void SetUp() override {
    ProviderFixture::SetUp();
    evidence::register_area(ctx_, router_);
    // Captures the fixture so that pubmed_limited is read on each request; a test can change the
    // server's behaviour between two commands without installing a new handler.
    serve([this](const httplib::Request& req, httplib::Response& res) {
      // Cuts off the port. Without a colon, find returns npos and substr keeps the whole host.
      const std::string host = req.get_header_value("Host").substr(0, req.get_header_value("Host").find(':'));
      if (host == "api.crossref.org") {
        if (req.path == "/works/10.1000/xyz") {
          // The same work is served for a lookup by DOI and, under /works, for a search.
          res.set_content(R"({"status":"ok","message":)" + kCrossrefWork + "}", "application/json");
        } else if (req.path == "/works") {
          res.set_content(R"({"status":"ok","message":{"items":[)" + kCrossrefWork + "]}}", "application/json");
        } else {
          res.status = 404;
        }
      } else if (host == "eutils.ncbi.nlm.nih.gov") {
        // Tested before the paths, so the limit hits both the search and the fetch.
        if (pubmed_limited) {
          res.status = 403;
          res.set_content("API rate limit exceeded", "text/plain");
        } else if (req.path.ends_with("/esearch.fcgi")) {
          res.set_content(R"({"esearchresult":{"idlist":["12345678"]}})", "application/json");
        } else {
          // Whatever else is asked of this host gets the article, which covers the fetch after the
          // search.
          res.set_content("<PubmedArticleSet>" + kPubmedArticle + "</PubmedArticleSet>", "text/xml");
        }
      } else if (host == "api.openalex.org") {
        // The bare /works path is the search and answers a list; a longer path asks for one work.
        if (req.path == "/works") {
          res.set_content(R"({"results":[)" + kOpenAlexWork + "]}", "application/json");
        } else {
          res.set_content(kOpenAlexWork, "application/json");
        }
      } else if (host == "pub.orcid.org") {
        if (req.path.ends_with("/person")) {
          res.set_content(R"({"name":{"given-names":{"value":"Ana"},"family-name":{"value":"García"}}})",
                          "application/json");
        } else if (req.path.ends_with("/works")) {
          res.set_content(R"({"group":[{"external-ids":{"external-id":[{"external-id-type":"doi",)"
                          R"("external-id-value":"10.1000/xyz"}]},"work-summary":[{"title":{"title":{"value":)"
                          R"("Coffee"}}}]}]})",
                          "application/json");
        } else {
          res.status = 404;
        }
      } else {
        res.status = 404;
      }
    });
  }

  // Reports a failed command without ending the test and returns null JSON in its place, so read
  // the first failure in the log; later ones may just follow from it.
  nlohmann::json ok(std::string_view name, std::string_view args) {
    auto r = router_.dispatch(ctx_, name, args);
    EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error().log_text());
    return r ? *r : nlohmann::json();
  }

  core::router::CommandRouter router_;
  bool pubmed_limited = false;
};

// Resolves a source with all providers up, then revalidates it with PubMed refusing, to show that
// an outage does not wipe data already stored.
TEST_F(SourceCommandsHttps, ResolveMergesThreeProvidersAndARateLimitedRevalidationChangesNothing) {
  // The identifier is a full URL with an upper-case DOI, so it must be normalised before the
  // server's lower-case path can match.
  const auto source = ok("evidence.source_resolve", R"({"identifier":"https://doi.org/10.1000/XYZ"})");
  EXPECT_EQ(source["provider"], "CROSSREF");
  EXPECT_EQ(source["confirmed_by"], nlohmann::json({"PUBMED", "OPENALEX"}));
  EXPECT_EQ(source["pmid"], "12345678");
  EXPECT_EQ(source["openalex_id"], "W7");
  EXPECT_EQ(source["abstract_text"], "PubMed abstract");
  EXPECT_EQ(source["text_availability"], "ABSTRACT");
  // One request to Crossref, two to PubMed (search, then fetch) and one to OpenAlex.
  EXPECT_EQ(hits().size(), 4u);

  pubmed_limited = true;
  const auto again =
      ok("evidence.source_revalidate", nlohmann::json{{"id", source["id"]}}.dump());
  // The refusal by one provider still counts as OK because the others answered. The unchanged
  // version shows that no new revision was written.
  EXPECT_EQ(again["outcome"], "OK");
  EXPECT_EQ(again["changed"], false);
  EXPECT_EQ(again["source"]["id"], source["id"]);
  EXPECT_EQ(again["source"]["version"], source["version"]);
  // The abstract came from PubMed alone, so it can be here now only because the stored value was
  // kept.
  EXPECT_EQ(again["source"]["abstract_text"], "PubMed abstract");
  EXPECT_EQ(again["source"]["pmid"], "12345678");
  EXPECT_EQ(count("SELECT COUNT(*) FROM sources"), 1);
}

// A search ranks the providers differently from a lookup by DOI: here PubMed owns the record and
// Crossref and OpenAlex confirm it.
TEST_F(SourceCommandsHttps, SearchFoldsTheThreeProvidersIntoOneCandidate) {
  const auto r = ok("evidence.source_search", R"({"query":"coffee mortality"})");
  EXPECT_EQ(r["provider_issues"], nlohmann::json::array());
  // Fatal, because the candidate is indexed next; three would mean that the providers' hits were
  // not merged.
  ASSERT_EQ(r["candidates"].size(), 1u);
  const auto& c = r["candidates"][0];
  EXPECT_EQ(c["record"]["provider"], "PUBMED");
  EXPECT_EQ(c["record"]["confirmed_by"], nlohmann::json({"CROSSREF", "OPENALEX"}));
  // The DOI is offered as the import identifier although the candidate has a PMID too.
  EXPECT_EQ(c["import_identifier"], "10.1000/xyz");
  EXPECT_TRUE(c["saved_source_id"].is_null());
  // Searching stores nothing, which is also why saved_source_id is null above.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sources"), 0);
}

// The typed title and author differ from the provider's on purpose. Since the DOI resolves, the
// provider's data replaces what was declared.
TEST_F(SourceCommandsHttps, DeclaredSourceWithAKnownDoiStoresTheProvidersRecord) {
  const auto r = ok("evidence.source_add_declared",
                    R"({"title":"Coffee and mortality","authors":["Otro, Autor"],"identifier":"10.1000/xyz"})");
  EXPECT_EQ(r["outcome"], "VALIDATED");
  EXPECT_EQ(r["source"]["provider"], "CROSSREF");
  EXPECT_EQ(r["source"]["authors"][0]["family"], "García");

  // A null author list fails while the arguments are decoded, before any source is looked up or
  // stored.
  auto refused = router_.dispatch(ctx_, "evidence.source_add_declared", R"({"title":"T","authors":null})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Los argumentos del comando no son válidos.");
}

// Runs the import from the ORCID profile to the stored source: the profile lists a DOI, and the
// work behind it is confirmed and saved.
TEST_F(SourceCommandsHttps, OrcidImportStoresTheConfirmedWork) {
  const auto r = ok("evidence.orcid_fetch", R"({"orcid_id":"0000-0002-1825-0097"})");
  EXPECT_EQ(r["orcid_id"], "0000-0002-1825-0097");
  // Joined from the separate given and family names of the person answer.
  EXPECT_EQ(r["full_name"], "Ana García");
  // The served profile has no affiliations, and the answer must then be an empty array, not null
  // or a missing key.
  EXPECT_EQ(r["affiliations"], nlohmann::json::array());
  ASSERT_EQ(r["works"].size(), 1u);
  EXPECT_EQ(r["works"][0]["doi"], "10.1000/xyz");
  // The one work was resolved by its DOI, so no title is left over.
  EXPECT_EQ(r["unresolved_titles"], nlohmann::json::array());
  EXPECT_EQ(count("SELECT COUNT(*) FROM sources WHERE doi = '10.1000/xyz'"), 1);
}

}  // namespace

}  // namespace sources_commands_https_test
