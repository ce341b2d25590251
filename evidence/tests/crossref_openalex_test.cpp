// Crossref and OpenAlex: work objects read by the parsers, and the requests the clients make.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "evidence/providers/crossref.hpp"
#include "evidence/providers/openalex.hpp"
#include "evidence/tests/provider_fixture.hpp"

namespace crossref_openalex_test {

using contracts::ErrorCode;
using contracts::evidence::SourceNotice;
using nlohmann::json;
namespace cr = evidence::providers::crossref;
namespace oa = evidence::providers::openalex;

// Runs the Crossref and OpenAlex parsers on literal JSON and the two clients against a local fake
// server. The parser tests turn a work object into a source record and pin how each field is
// cleaned, kept empty, dropped or refused. The client tests install a request handler with
// serve(), call the provider, then read hits() to compare the exact request targets in the order
// they were sent. Hits add up within a test, so indexes and counts depend on the earlier calls
// until clear_hits() runs.
TEST(CrossrefParse, StripTagsAndFirstStr) {
  EXPECT_EQ(cr::strip_tags("<jats:title>Abstract</jats:title><jats:p>Salt &amp; blood pressure</jats:p>"),
            "Abstract Salt & blood pressure");
  // A lone '>' is removed even with no opening tag, and the spaces left around it collapse to one.
  EXPECT_EQ(cr::strip_tags("a > b"), "a b");
  // Entities are decoded after the tags are removed and in a single pass: '&lt;i&gt;' survives as
  // the text '<i>', and '&amp;lt;' stops at '&lt;' instead of becoming '<'.
  EXPECT_EQ(cr::strip_tags("x &lt;i&gt; y &amp;lt;"), "x <i> y &lt;");
  EXPECT_EQ(cr::first_str(json::parse(R"(["  Salt\n and  water ", "other"])")), "Salt and water");
  // Only the first array element counts, and it must be a string with something besides spaces.
  // [1,"a"] gives nothing because the search does not move on to "a".
  for (auto v : {json::parse("[]"), json::parse("[1,\"a\"]"), json::parse("\"a\""), json::parse("[\"  \"]")}) {
    EXPECT_FALSE(cr::first_str(v)) << v.dump();
  }
  // The slash stays as a path separator, while parentheses are percent-encoded and a space becomes
  // '+'.
  EXPECT_EQ(cr::encode_doi_path("10.1002/(SICI)1097 x"), "10.1002/%28SICI%291097+x");
}

TEST(CrossrefParse, WorkFields) {
  // One work that mixes good entries with malformed ones, to show that a bad author, funder or
  // update entry is skipped without losing the record.
  auto r = cr::parse_work(json::parse(R"({
    "DOI": "10.1000/ABC", "title": ["Effects of <i>salt</i>"], "subtitle": ["a randomised trial"],
    "author": [{"family": "García", "given": " Ana ", "ORCID": "http://orcid.org/0000-0002-1825-0097"},
               {"name": "WHO Group"}, {"family": "", "name": "Skipped"}, {"given": "No"},
               {"family": "Lee", "ORCID": "bad"}, 3],
    "container-title": ["J  Salt", "Other"], "issued": {"date-parts": [[2021, 3, 4]]},
    "volume": "", "issue": "2", "page": "1-9", "language": "en",
    "license": [{"URL": "https://lic/1"}, {"URL": "https://lic/2"}],
    "abstract": "<jats:p>Text</jats:p>", "funder": [{"name": "NIH"}, {"name": "NIH"}, {"x": 1}],
    "type": "journal-article", "subtype": "",
    "updated-by": [{"type": "Partial Retraction"}, {"type": "retraction"}, {"type": "expression-of-concern"},
                   {"type": "new_version"}, "x"]
  })"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->provider, contracts::evidence::SourceProvider::Crossref);
  // The DOI is lowercased before it is stored, and the canonical URL is built from that form.
  EXPECT_EQ(r->doi, "10.1000/abc");
  EXPECT_EQ(r->canonical_url, "https://doi.org/10.1000/abc");
  // Tags are stripped from the title, then the subtitle is joined to it with ': '.
  EXPECT_EQ(r->title, "Effects of salt: a randomised trial");
  // Six author entries leave three. An empty family name drops the entry even though it also has a
  // name, a given name alone is not enough, and the number 3 is not an object.
  ASSERT_EQ(r->authors.size(), 3u);
  // The given name keeps its outer spaces, unlike the journal title below, whose inner double
  // space is collapsed.
  EXPECT_EQ(r->authors[0].given, " Ana ");
  EXPECT_EQ(r->authors[0].orcid, "0000-0002-1825-0097");
  EXPECT_EQ(r->authors[1].family, "WHO Group");
  EXPECT_FALSE(r->authors[1].given);
  EXPECT_EQ(r->authors[2].family, "Lee");
  // A malformed ORCID is dropped on its own and the author stays.
  EXPECT_FALSE(r->authors[2].orcid);
  EXPECT_EQ(r->journal, "J Salt");
  EXPECT_EQ(r->year, 2021);
  // An empty string in the input stays an empty string, distinct from an absent field. The empty
  // subtype is likewise kept among the publication types.
  EXPECT_EQ(r->volume, "");
  EXPECT_EQ(r->license, "https://lic/1");
  EXPECT_EQ(r->abstract_text, "Text");
  EXPECT_EQ(r->funders, (std::vector<std::string>{"NIH"}));
  EXPECT_EQ(r->publication_types, (std::vector<std::string>{"journal-article", ""}));
  // Partial and full retractions both map to Retracted, which is listed once. The new_version
  // entry and the bare string add nothing.
  EXPECT_EQ(r->notices, (std::vector<SourceNotice>{SourceNotice::Retracted, SourceNotice::ExpressionOfConcern}));
}

TEST(CrossrefParse, TitlesYearsAndPreprints) {
  struct Case {
    std::string work;
    std::string title;
    std::optional<std::int32_t> year;
    std::vector<SourceNotice> notices;
  };
  // The first row shows that a subtitle already contained in the title, ignoring case, is not
  // appended; the second, that a subtitle without a title gives no title. A year must be a JSON
  // integer, so null, "2020" and 2020.0 give none. 4294969314 is 2^32 + 2018 and yields 2018,
  // while 18446744073709551615 yields no year. HasPublishedVersion needs both the posted-content
  // type and a relation list that is not empty.
  const std::vector<Case> cases = {
      {R"({"DOI":"10.1000/a","title":["Salt: A Randomised Trial"],"subtitle":["a randomised trial"]})",
       "Salt: A Randomised Trial", std::nullopt, {}},
      {R"({"DOI":"10.1000/a","subtitle":["only"],"issued":{"date-parts":[[null]]}})", "", std::nullopt, {}},
      {R"({"DOI":"10.1000/a","issued":{"date-parts":[["2020"]]}})", "", std::nullopt, {}},
      {R"({"DOI":"10.1000/a","issued":{"date-parts":[[2020.0]]}})", "", std::nullopt, {}},
      {R"({"DOI":"10.1000/a","issued":{"date-parts":[[4294969314]]}})", "", 2018, {}},
      {R"({"DOI":"10.1000/a","issued":{"date-parts":[[18446744073709551615]]}})", "", std::nullopt, {}},
      {R"({"DOI":"10.1000/a","type":"posted-content","relation":{"is-preprint-of":[]}})", "", std::nullopt,
       {SourceNotice::Preprint}},
      {R"({"DOI":"10.1000/a","type":"posted-content","relation":{"is-preprint-of":[{"id":"x"}]}})", "",
       std::nullopt, {SourceNotice::Preprint, SourceNotice::HasPublishedVersion}},
      {R"({"DOI":"10.1000/a","type":"journal-article","relation":{"is-preprint-of":[{"id":"x"}]}})", "",
       std::nullopt, {}},
  };
  for (const auto& c : cases) {
    auto r = cr::parse_work(json::parse(c.work));
    ASSERT_TRUE(r) << c.work;
    EXPECT_EQ(r->title, c.title) << c.work;
    EXPECT_EQ(r->year, c.year) << c.work;
    EXPECT_EQ(r->notices, c.notices) << c.work;
  }
  // A work without a usable DOI gives no record, whatever else it holds.
  EXPECT_FALSE(cr::parse_work(json::parse(R"({"title":["no doi"]})")));
  EXPECT_FALSE(cr::parse_work(json::parse(R"({"DOI":"nonsense"})")));
  // A list drops the items that do not parse and keeps the rest, so one item without a DOI does
  // not fail the whole answer.
  auto list = cr::parse_list(R"({"message":{"items":[{"title":["x"]},{"DOI":"10.1000/b"}]}})");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->front().doi, "10.1000/b");
  // A message without items counts as an empty result, whereas text that is not JSON is an error
  // that is not marked for retry.
  EXPECT_TRUE(cr::parse_list(R"({"message":{}})")->empty());
  auto broken = cr::parse_list("<html>");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "Crossref ha devuelto una respuesta que no se puede interpretar.");
  EXPECT_FALSE(broken.error().retryable);
}

TEST(OpenAlexParse, WorkFields) {
  auto r = oa::parse_work(json::parse(R"({
    "id": "https://openalex.org/W123", "doi": "https://doi.org/10.1000/XY", "title": null,
    "display_name": "Shown", "ids": {"pmid": "https://pubmed.ncbi.nlm.nih.gov/00123", "pmcid": "https://x/pmc12345"},
    "publication_year": 2020,
    "authorships": [{"author": {"display_name": "Ana María López", "orcid": "https://orcid.org/0000-0002-1825-0097"}},
                    {"author": {"display_name": "Cochrane"}}, {"author": {"display_name": ""}}, {}],
    "primary_location": {"source": {"display_name": ""}, "license": "cc-by"},
    "biblio": {"volume": "3", "issue": null, "first_page": "10", "last_page": "18"},
    "language": "en", "abstract_inverted_index": {"Salt": [0], "raises": [1], "pressure": [3, 5], "blood": [2]},
    "funders": [{"display_name": "EU"}, {"display_name": "EU"}], "type": "preprint", "is_retracted": true
  })"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->openalex_id, "W123");
  // A null title falls back to display_name. An empty title does not, as the first case of
  // EdgeFields shows.
  EXPECT_EQ(r->title, "Shown");
  EXPECT_EQ(r->doi, "10.1000/xy");
  EXPECT_EQ(r->canonical_url, "https://doi.org/10.1000/xy");
  // The URL prefix and the leading zeros are removed: '.../00123' becomes '123'.
  EXPECT_EQ(r->pmid, "123");
  EXPECT_EQ(r->pmcid, "PMC12345");
  EXPECT_EQ(r->year, 2020);
  // Four authorships leave two: an empty display name and an entry without an author are skipped.
  ASSERT_EQ(r->authors.size(), 2u);
  // The full name is split at its last space, so 'Ana María López' gives 'Ana María' and 'López'.
  // A single word goes to the family name and leaves the given name unset.
  EXPECT_EQ(r->authors[0].given, "Ana María");
  EXPECT_EQ(r->authors[0].family, "López");
  EXPECT_EQ(r->authors[0].orcid, "0000-0002-1825-0097");
  EXPECT_EQ(r->authors[1].family, "Cochrane");
  EXPECT_FALSE(r->authors[1].given);
  EXPECT_EQ(r->journal, "");
  EXPECT_EQ(r->license, "cc-by");
  EXPECT_EQ(r->volume, "3");
  EXPECT_FALSE(r->issue);
  EXPECT_EQ(r->pages, "10-18");
  // Words are placed by position: Salt 0, raises 1, blood 2, pressure 3 and 5. Nothing sits at
  // position 4, and the gap leaves no extra space.
  EXPECT_EQ(r->abstract_text, "Salt raises blood pressure pressure");
  EXPECT_EQ(r->text_availability, contracts::evidence::TextAvailability::Abstract);
  EXPECT_EQ(r->funders, (std::vector<std::string>{"EU"}));
  // The two notices come from separate fields, is_retracted and type, with the retraction first.
  EXPECT_EQ(r->notices, (std::vector<SourceNotice>{SourceNotice::Retracted, SourceNotice::Preprint}));
  EXPECT_EQ(r->evidence_type, contracts::EvidenceType::Preprint);
}

TEST(OpenAlexParse, EdgeFields) {
  struct Case {
    std::string work;
    std::function<void(const contracts::evidence::SourceRecord&)> check;
  };
  // Each case holds a work and the checks for its record. One position that is fractional or
  // negative discards the whole abstract, not just that word. For a shared position, the JSON
  // object is walked in key order, so 'b' overwrites 'a' although the text lists 'b' first.
  const std::vector<Case> cases = {
      {R"({"id":"W9","title":"","display_name":"x"})",
       [](auto& r) {
         EXPECT_EQ(r.title, "");
         // With no DOI, the canonical URL falls back to the OpenAlex page of the work.
         EXPECT_EQ(r.canonical_url, "https://openalex.org/W9");
       }},
      {R"({"id":"W9","ids":{"pmcid":"12345"},"biblio":{"first_page":"10","last_page":"10"}})",
       [](auto& r) {
         EXPECT_EQ(r.pmcid, "PMC12345");
         // Equal first and last pages are written once, as '10' and not '10-10'.
         EXPECT_EQ(r.pages, "10");
       }},
      {R"({"id":"W9","biblio":{"last_page":"10"},"publication_year":2020.5,"is_retracted":false})",
       [](auto& r) {
         // A last page without a first page gives no page range.
         EXPECT_FALSE(r.pages);
         EXPECT_FALSE(r.year);
         EXPECT_TRUE(r.notices.empty());
       }},
      {R"({"id":"W9","abstract_inverted_index":{"a":[0],"b":[1.5]}})", [](auto& r) { EXPECT_FALSE(r.abstract_text); }},
      {R"({"id":"W9","abstract_inverted_index":{"a":[0],"b":[-1]}})", [](auto& r) { EXPECT_FALSE(r.abstract_text); }},
      {R"({"id":"W9","abstract_inverted_index":{"b":[0],"a":[0]}})",
       [](auto& r) { EXPECT_EQ(r.abstract_text, "b") << "the later word in byte order wins a shared position"; }},
      {R"({"id":"W9","abstract_inverted_index":{}})", [](auto& r) { EXPECT_FALSE(r.abstract_text); }},
  };
  for (const auto& c : cases) {
    auto r = oa::parse_work(json::parse(c.work));
    ASSERT_TRUE(r) << c.work;
    c.check(*r);
  }
  EXPECT_FALSE(oa::parse_work(json::parse(R"({"id":5})")));
  // The scheme and slashes of a DOI URL stay readable, but '#' and '?' must be encoded because
  // they would otherwise end the path of the request.
  EXPECT_EQ(oa::encode_work_id("https://doi.org/10.1002/(x)#1?a"), "https://doi.org/10.1002/%28x%29%231%3Fa");
}

namespace {
class ClientTest : public provider_test::ProviderFixture {};
}  // namespace

TEST_F(ClientTest, CrossrefRequests) {
  // The fake Crossref answers 404 for one DOI, a fixed work for other single lookups, and for list
  // requests one item per 'doi:' in the filter. A plain search has no such filter and gets an
  // empty list.
  serve([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/works/10.1000/gone") {
      res.status = 404;
      return;
    }
    if (req.path.starts_with("/works/")) {
      res.set_content(R"({"message":{"DOI":"10.1000/one"}})", "application/json");
      return;
    }
    std::string items;
    const std::string filter = req.get_param_value("filter");
    for (std::size_t at = filter.find("doi:"); at != std::string::npos; at = filter.find("doi:", at + 4)) {
      const auto end = filter.find(',', at);
      // For the last DOI, 'end' is npos and the computed length is huge; substr cuts it at the end
      // of the string. The doubled braces are how fmt writes a literal brace.
      items += (items.empty() ? "" : ",") + fmt::format(R"({{"DOI":"{}"}})", filter.substr(at + 4, end - at - 4));
    }
    res.set_content(R"({"message":{"items":[)" + items + "]}}", "application/json");
  });
  auto provider = evidence::providers::CrossrefProvider::create(ctx_);
  auto one = provider->resolve_doi("10.1000/one");
  // Two levels are checked: the outer result says the request worked, the inner optional says a
  // work was found. A 404 is therefore a success with nothing inside.
  ASSERT_TRUE(one && *one);
  auto gone = provider->resolve_doi("10.1000/gone");
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
  // The third field is the number of results wanted. The targets below show it held between 1 and
  // 50: 0 becomes rows=1 and 500 becomes rows=50.
  ASSERT_TRUE(provider->search({"salt water", 2019, 0}));
  ASSERT_TRUE(provider->search({"x", std::nullopt, 500}));
  auto pmid = provider->resolve_pmid("1");
  ASSERT_FALSE(pmid);
  EXPECT_EQ(pmid.error().code, ErrorCode::Unsupported);
  EXPECT_EQ(pmid.error().message, "Crossref no resuelve PMID; usa PubMed.");
  auto h = hits();
  // Two lookups and two searches make four requests, so the PMID lookup was refused without
  // contacting the server.
  ASSERT_EQ(h.size(), 4u);
  EXPECT_EQ(h[2].target, "/works?rows=1&query.bibliographic=salt+water&filter=from-pub-date:2019");
  EXPECT_EQ(h[3].target, "/works?rows=50&query.bibliographic=x");

  clear_hits();
  std::vector<std::string> dois;
  // DOIs are fetched in batches of 20, so 45 of them need three requests of 20, 20 and 5.
  for (int i = 0; i < 45; ++i) dois.push_back(fmt::format("10.1000/d{}", i));
  auto found = cr::fetch_dois(*ctx_, dois);
  ASSERT_TRUE(found) << found.error().log_text();
  EXPECT_EQ(found->size(), 45u);
  h = hits();
  ASSERT_EQ(h.size(), 3u);
  EXPECT_TRUE(h[0].target.starts_with("/works?rows=20&filter=doi%3A10.1000%2Fd0%2Cdoi%3A10.1000%2Fd1%2C"));
  EXPECT_TRUE(h[1].target.starts_with("/works?rows=20&filter="));
  EXPECT_TRUE(h[2].target.starts_with("/works?rows=5&filter="));
  // An empty list succeeds without a request, and the hit count stays at 3.
  EXPECT_TRUE(cr::fetch_dois(*ctx_, {}).value().empty());
  EXPECT_EQ(hits().size(), 3u);
}

TEST_F(ClientTest, OpenAlexRequestsWithAndWithoutKey) {
  serve([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/works/pmid:404") {
      res.status = 404;
      return;
    }
    if (req.path == "/works") {
      res.set_content(R"({"meta":{},"results":[{"id":"W1"},{"no":"id"},{"id":"W2"}]})", "application/json");
      return;
    }
    res.set_content(R"({"id":"https://openalex.org/W7"})", "application/json");
  });
  auto provider = evidence::providers::OpenAlexProvider::create(ctx_);
  auto doi = provider->resolve_doi("10.1000/x");
  ASSERT_TRUE(doi && *doi);
  EXPECT_EQ((*doi)->openalex_id, "W7");
  auto missing = provider->resolve_pmid("404");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  // The key is stored after the provider was created and after two requests went out without it.
  // Later requests carry it, so it must be looked up at request time. Its space shows that the
  // value is encoded.
  ASSERT_TRUE(secrets_->set("evidence.openalex_api_key", "ab c"));
  ASSERT_TRUE(provider->resolve_pmid("5"));
  auto found = provider->search({"salt water", 2020, 200});
  ASSERT_TRUE(found);
  // The result without an id is dropped, leaving W1 and W2.
  EXPECT_EQ(found->size(), 2u);
  ASSERT_TRUE(provider->search({"y", std::nullopt, 0}));
  auto h = hits();
  ASSERT_EQ(h.size(), 5u);
  EXPECT_EQ(h[0].target, "/works/https://doi.org/10.1000/x");
  EXPECT_EQ(h[1].target, "/works/pmid:404");
  EXPECT_EQ(h[2].target, "/works/pmid:5?api_key=ab+c");
  // The limit of 200 is cut to 50, and the year becomes the first of January of that year.
  EXPECT_EQ(h[3].target, "/works?per-page=50&search=salt+water&filter=from_publication_date:2020-01-01&api_key=ab+c");
  EXPECT_EQ(h[4].target, "/works?per-page=1&search=y&api_key=ab+c");
}

}  // namespace crossref_openalex_test
