// PubMed: esearch and efetch bodies read by the parsers, and the requests the client makes.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "evidence/providers/pubmed.hpp"
#include "evidence/tests/provider_fixture.hpp"

namespace pubmed_test {

using contracts::ErrorCode;
using contracts::evidence::SourceNotice;
namespace pm = evidence::providers::pubmed;

namespace {

// One efetch article; `inner` goes inside Article after the title, `citation` inside
// MedlineCitation after Article, `data` inside PubmedData before the ArticleIdList.
std::string article(const std::string& pmid, const std::string& inner, const std::string& citation = "",
                    const std::string& ids = "", const std::string& data = "") {
  // The placeholders take `data` before `ids`, the reverse of the parameter order. Nothing is
  // escaped, so the arguments must already be well-formed XML.
  return fmt::format(
      "<PubmedArticle><MedlineCitation Status=\"MEDLINE\"><PMID Version=\"1\">{}</PMID>"
      "<Article PubModel=\"Print\">{}</Article>{}</MedlineCitation>"
      "<PubmedData>{}<ArticleIdList>{}</ArticleIdList></PubmedData></PubmedArticle>",
      pmid, inner, citation, data, ids);
}

// The document type line is included so that the parser has to get past a declaration with an
// external address before it reaches the root element.
std::string efetch(const std::string& articles) {
  return "<?xml version=\"1.0\" ?>\n<!DOCTYPE PubmedArticleSet PUBLIC \"-//NLM//DTD PubMedArticle, 1st January "
         "2024//EN\" \"https://dtd.nlm.nih.gov/ncbi/pubmed/out/pubmed_240101.dtd\">\n<PubmedArticleSet>" +
         articles + "</PubmedArticleSet>";
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
// parse it hands back a default record, so the caller's own checks still run without touching an
// empty result.
contracts::evidence::SourceRecord only(const std::string& body) {
  auto r = pm::parse_efetch(body);
  EXPECT_TRUE(r) << (r ? "" : r.error().log_text());
  EXPECT_EQ(r ? r->size() : 0u, 1u);
  return r && !r->empty() ? r->front() : contracts::evidence::SourceRecord{};
}

}  // namespace

TEST(PubmedParse, Esearch) {
  // The bare number 2 is skipped, since identifiers are accepted as JSON texts and not as numbers.
  auto ids = pm::parse_esearch(R"({"header":{},"esearchresult":{"count":"3","idlist":["1",2,"3"]}})");
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, (std::vector<std::string>{"1", "3"}));
  // A missing list, or one of another JSON kind, means that nothing was found; it is not an error.
  for (std::string body : {R"({"esearchresult":{"count":"0"}})", "[1,2]", R"({"esearchresult":[]})",
                           R"({"esearchresult":{"idlist":"1"}})", R"({"other":1})"}) {
    auto empty = pm::parse_esearch(body);
    ASSERT_TRUE(empty) << body;
    EXPECT_TRUE(empty->empty()) << body;
  }
  // An ERROR member in readable JSON is a refusal of the query. It has a message of its own, and
  // the provider's text goes unchanged into the detail.
  auto rejected = pm::parse_esearch(R"({"esearchresult":{"ERROR":"Invalid query"}})");
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().code, ErrorCode::ProviderError);
  EXPECT_EQ(rejected.error().message, "PubMed no ha aceptado la consulta.");
  EXPECT_EQ(rejected.error().detail, "Invalid query");
  // The stray x is the eighth character of the second line. The detail keeps that position but
  // must not show the JSON library's exception prefix.
  auto broken = pm::parse_esearch("{\n  \"a\": x}");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "PubMed ha devuelto una respuesta que no se puede interpretar.");
  EXPECT_FALSE(broken.error().retryable);
  ASSERT_TRUE(broken.error().detail);
  EXPECT_NE(broken.error().detail->find(" at line 2 column 8"), std::string::npos) << *broken.error().detail;
  EXPECT_EQ(broken.error().detail->find("[json.exception"), std::string::npos);
}

TEST(PubmedParse, WholeArticle) {
  // One article that carries both plain values and the awkward ones: inline markup in the title,
  // uneven whitespace, empty labels and names, a repeated funder, and identifiers that compete
  // with each other.
  const std::string inner =
      "<Journal><ISSN>1</ISSN><JournalIssue CitedMedium=\"Internet\"><Volume>12</Volume><Issue>3</Issue>"
      "<PubDate><Year>2019</Year><Month>Jan</Month></PubDate></JournalIssue><Title>Long Journal</Title>"
      "<ISOAbbreviation>Long J</ISOAbbreviation></Journal>"
      "<ArticleTitle>Effect of <i>salt</i> <b>water</b> on H<sub>2</sub>O uptake...</ArticleTitle>"
      "<Pagination><MedlinePgn>100-9</MedlinePgn></Pagination>"
      "<ELocationID EIdType=\"pii\">X1</ELocationID><ELocationID EIdType=\"doi\" ValidYN=\"Y\">10.1000/ABC</ELocationID>"
      "<Abstract><AbstractText Label=\"BACKGROUND\">First  part.</AbstractText>"
      "<AbstractText Label=\"METHODS\" NlmCategory=\"METHODS\">Second\n part.</AbstractText>"
      "<AbstractText Label=\"\">Unlabelled.</AbstractText><AbstractText Label=\"EMPTY\"></AbstractText></Abstract>"
      "<AuthorList><Author><LastName>García</LastName><ForeName>Ana</ForeName><Initials>A</Initials>"
      "<Identifier Source=\"ORCID\">https://orcid.org/0000-0002-1825-0097</Identifier></Author>"
      "<Author><CollectiveName>Study Group</CollectiveName></Author>"
      "<Author><LastName></LastName><CollectiveName>Skipped</CollectiveName></Author>"
      "<Author><LastName>Lee</LastName><ForeName></ForeName>"
      "<Identifier Source=\"ORCID\">0000-0002-1825-0098</Identifier>"
      "<Identifier Source=\"ORCID\">0000-0002-1825-0097</Identifier></Author>"
      "<Author><Initials>Z</Initials></Author></AuthorList>"
      "<Language>spa</Language>"
      "<GrantList><Grant><Agency>NIH</Agency></Grant><Grant><Agency>NIH</Agency></Grant><Grant><Acronym>X</Acronym>"
      "</Grant></GrantList>"
      "<PublicationTypeList><PublicationType>Journal Article</PublicationType>"
      "<PublicationType>Randomized Controlled Trial</PublicationType><PublicationType></PublicationType>"
      "</PublicationTypeList>";
  // This reference comes before the article's own identifier list in the document, so a reader
  // that took the first match would report PMC1 instead of PMC42.
  const std::string data =
      "<ReferenceList><Reference><Citation>Other</Citation><ArticleIdList><ArticleId IdType=\"doi\">10.9999/ref"
      "</ArticleId><ArticleId IdType=\"pmc\">PMC1</ArticleId></ArticleIdList></Reference></ReferenceList>";
  auto r = only(efetch(article(
      "31234567", inner, "", "<ArticleId IdType=\"pubmed\">31234567</ArticleId><ArticleId IdType=\"doi\">10.2000/other"
                             "</ArticleId><ArticleId IdType=\"pmc\">PMC42</ArticleId>",
      data)));
  EXPECT_EQ(r.provider, contracts::evidence::SourceProvider::Pubmed);
  EXPECT_EQ(r.pmid, "31234567");
  EXPECT_EQ(r.canonical_url, "https://pubmed.ncbi.nlm.nih.gov/31234567/");
  // Inline tags go but their text stays, so H<sub>2</sub>O becomes H2O, and all three closing dots
  // are removed.
  EXPECT_EQ(r.title, "Effect of salt water on H2O uptake");
  // Each section takes a line of its own, with runs of whitespace, line breaks included, reduced
  // to one space. An empty label adds no prefix, while a labelled section without text still
  // leaves "EMPTY: " with its trailing space.
  EXPECT_EQ(r.abstract_text, "BACKGROUND: First part.\nMETHODS: Second part.\nUnlabelled.\nEMPTY: ");
  EXPECT_EQ(r.text_availability, contracts::evidence::TextAvailability::Abstract);
  // Five authors are listed and three are kept. An empty LastName element still hides the
  // CollectiveName beside it, so "Skipped" is dropped, and so is the author with nothing but
  // initials.
  ASSERT_EQ(r.authors.size(), 3u);
  EXPECT_EQ(r.authors[0].family, "García");
  EXPECT_EQ(r.authors[0].given, "Ana");
  // The address form of the identifier is reduced to the bare ORCID number.
  EXPECT_EQ(r.authors[0].orcid, "0000-0002-1825-0097");
  EXPECT_EQ(r.authors[1].family, "Study Group");
  EXPECT_FALSE(r.authors[1].given);
  EXPECT_EQ(r.authors[2].family, "Lee");
  EXPECT_FALSE(r.authors[2].given);
  // The first identifier ends in the wrong check digit, 8 instead of 7. It is rejected, and the
  // valid one after it is not tried.
  EXPECT_FALSE(r.authors[2].orcid) << "only the first ORCID identifier is read";
  // The ISO abbreviation is preferred to the full journal title.
  EXPECT_EQ(r.journal, "Long J");
  EXPECT_EQ(r.volume, "12");
  EXPECT_EQ(r.issue, "3");
  EXPECT_EQ(r.year, 2019);
  EXPECT_EQ(r.pages, "100-9");
  EXPECT_EQ(r.language, "spa");
  EXPECT_EQ(r.doi, "10.1000/abc") << "the ELocationID DOI wins";
  EXPECT_EQ(r.pmcid, "PMC42") << "the reference list's ids are passed over";
  // The empty publication type is kept as an empty text, whereas in the next check the repeated
  // agency is listed once and the grant without an agency adds nothing.
  EXPECT_EQ(r.publication_types, (std::vector<std::string>{"Journal Article", "Randomized Controlled Trial", ""}));
  EXPECT_EQ(r.funders, (std::vector<std::string>{"NIH"}));
  // The trial type decides the evidence type although the general "Journal Article" stands before
  // it.
  EXPECT_EQ(r.evidence_type, contracts::EvidenceType::RandomizedTrial);
  EXPECT_TRUE(r.notices.empty());
}

TEST(PubmedParse, YearsDoisAndNotices) {
  auto journal = [](const std::string& pubdate) {
    return "<Journal><JournalIssue><PubDate>" + pubdate + "</PubDate></JournalIssue><Title>T</Title></Journal>";
  };
  const std::string article_date = "<ArticleDate DateType=\"Electronic\"><Year>2021</Year></ArticleDate>";
  struct YearCase {
    std::string inner;
    std::optional<std::int32_t> year;
  };
  // The journal's Year comes first, then MedlineDate, then ArticleDate. A range gives its first
  // year, so "1998 Dec-1999 Jan" is 1998 and beats the 2021 article date. A Year that is present
  // but unreadable, such as "20a9", skips the MedlineDate beside it and goes on to the article
  // date.
  const std::vector<YearCase> years = {
      {journal("<MedlineDate>2019 Winter</MedlineDate>"), 2019},
      {journal("<MedlineDate>1998 Dec-1999 Jan</MedlineDate>") + article_date, 1998},
      {journal("<Year>20a9</Year><MedlineDate>2018</MedlineDate>") + article_date, 2021},
      {journal("<Year>+2017</Year>"), 2017},
      {journal("<Year>2017 </Year>"), 2017},  // text is collapsed before parsing
      {article_date, 2021},
      {journal("<Month>Jan</Month>"), std::nullopt},
  };
  for (const auto& c : years) EXPECT_EQ(only(efetch(article("1", c.inner))).year, c.year) << c.inner;

  // With an unusable ELocationID the DOI comes from the article's identifier list. There "bad" is
  // passed over as well, and the next valid value is taken in lower case.
  auto bad_eloc = only(efetch(article("2", "<ELocationID EIdType=\"doi\">not a doi</ELocationID>", "",
                                      "<ArticleId IdType=\"doi\">bad</ArticleId>"
                                      "<ArticleId IdType=\"doi\">10.3000/Good</ArticleId>"
                                      "<ArticleId IdType=\"pmc\"></ArticleId>")));
  EXPECT_EQ(bad_eloc.doi, "10.3000/good");
  EXPECT_EQ(bad_eloc.pmcid, "") << "an empty pmc id is still taken";

  auto types = [](std::initializer_list<const char*> list) {
    std::string s = "<PublicationTypeList>";
    for (auto t : list) s += std::string("<PublicationType>") + t + "</PublicationType>";
    return s + "</PublicationTypeList>";
  };
  auto corrections = [](std::initializer_list<const char*> list) {
    std::string s = "<CommentsCorrectionsList>";
    for (auto t : list) s += std::string("<CommentsCorrections RefType=\"") + t + "\"><PMID>9</PMID></CommentsCorrections>";
    return s + "</CommentsCorrectionsList>";
  };
  struct NoticeCase {
    std::string inner, citation;
    std::vector<SourceNotice> notices;
  };
  // Publication types match in any case, but "retractionin" shows that RefType must match exactly.
  // A notice found twice is listed once: the type and the correction both say retracted, and two
  // kinds of correction give one Corrected. UpdateIn counts for a preprint, not for a journal
  // article.
  const std::vector<NoticeCase> notices = {
      {types({"RETRACTED PUBLICATION"}), corrections({"RetractionIn"}), {SourceNotice::Retracted}},
      {types({"Journal Article"}), corrections({"UpdateIn"}), {}},
      {types({"Preprint"}), corrections({"UpdateIn"}), {SourceNotice::Preprint, SourceNotice::HasPublishedVersion}},
      {types({}), corrections({"ErratumIn", "CorrectedandRepublishedIn", "ExpressionOfConcernIn", "retractionin"}),
       {SourceNotice::Corrected, SourceNotice::ExpressionOfConcern}},
  };
  // Comparing the vectors fixes the order of the notices as well as their presence.
  for (const auto& c : notices) EXPECT_EQ(only(efetch(article("3", c.inner, c.citation))).notices, c.notices);
}

TEST(PubmedParse, SkippedArticlesAndBrokenBodies) {
  // Of the four entries the last alone makes a record: the first has an empty PMID, the second no
  // Article element, and the third is a book article.
  const std::string body = efetch(
      article("", "<ArticleTitle>no pmid</ArticleTitle>") + "<PubmedArticle><MedlineCitation><PMID>5</PMID>"
      "</MedlineCitation></PubmedArticle>" + "<PubmedBookArticle><BookDocument><PMID>6</PMID></BookDocument>"
      "</PubmedBookArticle>" + article("7", ""));
  auto r = pm::parse_efetch(body);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ(r->front().pmid, "7");
  EXPECT_EQ(r->front().title, "") << "a missing title still makes a record";
  // An empty set is a valid answer with no records, unlike the broken bodies below.
  EXPECT_TRUE(pm::parse_efetch("<PubmedArticleSet></PubmedArticleSet>")->empty());
  // Three ways to be unreadable: a page whose tags do not match, an answer cut off after 200
  // characters with its root element still open, and an empty body.
  for (std::string bad : std::vector<std::string>{"<html><body><p>Error</body></html>", efetch(article("8", "")).substr(0, 200), ""}) {
    auto e = pm::parse_efetch(bad);
    ASSERT_FALSE(e) << bad;
    EXPECT_EQ(e.error().code, ErrorCode::ProviderError);
    EXPECT_EQ(e.error().message, "PubMed ha devuelto una respuesta que no se puede interpretar.");
    EXPECT_FALSE(e.error().retryable);
    EXPECT_TRUE(e.error().detail && !e.error().detail->empty());
  }
}

// Each article reads its own identifier list: never one of a later article, never one of a
// reference list, and an article nested in another is read as well, after it.
TEST(PubmedParse, IdentifierListsStayWithTheirArticle) {
  const std::string refs =
      "<ReferenceList><Reference><ArticleIdList><ArticleId IdType=\"pmc\">PMC9</ArticleId></ArticleIdList>"
      "</Reference></ReferenceList>";
  // The one identifier list in this article belongs to a reference, so the article must end up
  // without a PMC id: neither PMC9 nor the PMC2 of the article after it.
  const std::string without_list =
      "<PubmedArticle><MedlineCitation><PMID>1</PMID><Article/></MedlineCitation><PubmedData>" + refs +
      "</PubmedData></PubmedArticle>";
  // The inner article has no identifier list, so it must not borrow PMC3 from the article around
  // it, and the outer one must keep its own.
  const std::string nested =
      "<PubmedArticle><MedlineCitation><PMID>3</PMID><Article/></MedlineCitation><PubmedData>"
      "<ArticleIdList><ArticleId IdType=\"pmc\">PMC3</ArticleId></ArticleIdList></PubmedData>"
      "<PubmedArticle><MedlineCitation><PMID>4</PMID><Article/></MedlineCitation></PubmedArticle></PubmedArticle>";
  auto r = pm::parse_efetch(efetch(without_list + article("2", "", "", "<ArticleId IdType=\"pmc\">PMC2</ArticleId>") + nested));
  ASSERT_TRUE(r);
  // Three top-level articles and the nested one make four records, in document order.
  ASSERT_EQ(r->size(), 4u);
  EXPECT_EQ((*r)[0].pmid, "1");
  EXPECT_FALSE((*r)[0].pmcid);
  EXPECT_EQ((*r)[1].pmcid, "PMC2");
  EXPECT_EQ((*r)[2].pmid, "3");
  EXPECT_EQ((*r)[2].pmcid, "PMC3");
  EXPECT_EQ((*r)[3].pmid, "4");
  EXPECT_FALSE((*r)[3].pmcid);
}

namespace {

class PubmedClientTest : public provider_test::ProviderFixture {};

// Lists n consecutive identifiers as JSON texts, starting at `from`; with n at 0 the list is
// empty.
std::string ids_json(std::size_t from, std::size_t n) {
  std::string s = R"({"esearchresult":{"idlist":[)";
  for (std::size_t i = 0; i < n; ++i) s += (i ? "," : "") + fmt::format("\"{}\"", from + i);
  return s + "]}}";
}

}  // namespace

TEST_F(PubmedClientTest, SearchSendsTheTermAndFetchesInChunks) {
  serve([](const httplib::Request& req, httplib::Response& res) {
    if (req.path.ends_with("/esearch.fcgi")) {
      // The server ignores retmax and lists 250 identifiers, so the limit has to be applied by the
      // client.
      res.set_content(ids_json(1000, 250), "application/json");
      return;
    }
    std::string arts;
    std::string ids = req.get_param_value("id");
    // Splits the id parameter at its commas and answers one article for each piece. For the last
    // piece there is no comma, so substr takes the rest and the loop ends.
    for (std::size_t at = 0; at <= ids.size();) {
      auto comma = ids.find(',', at);
      arts += article(ids.substr(at, comma - at), "<ArticleTitle>T</ArticleTitle>");
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
    // An article nobody asked for is added to every record answer. The client has to drop it, or
    // the counts below would be 101 and 253.
    arts += article("42", "<ArticleTitle>not asked</ArticleTitle>");
    res.set_content(efetch(arts), "text/xml");
  });
  // The space and the ampersand in the key show that it is encoded: it has to arrive as k+y%26z,
  // since a raw ampersand would start a new parameter.
  ASSERT_TRUE(secrets_->set("evidence.pubmed_api_key", "k y&z"));
  auto provider = evidence::providers::PubmedProvider::create(ctx_);
  // 500 is clamped to 100; of the 250 identifiers answered only those 100 are fetched.
  auto found = provider->search({"asthma", 2020, 500});
  ASSERT_TRUE(found) << found.error().log_text();
  EXPECT_EQ(found->size(), 100u);
  // One search and one record request, as 100 identifiers fit in a single chunk.
  ASSERT_EQ(hits().size(), 2u);
  // Record requests go in chunks of 100.
  std::vector<std::string> many;
  for (int i = 0; i < 250; ++i) many.push_back(std::to_string(1000 + i));
  auto fetched = pm::fetch_pmids(*ctx_, many);
  ASSERT_TRUE(fetched) << fetched.error().log_text();
  EXPECT_EQ(fetched->size(), 250u);
  auto h = hits();
  ASSERT_EQ(h.size(), 5u);
  // Decoded, the term is (asthma) AND 2020:3000[dp]: the year is a lower bound with a far upper
  // end, and the parentheses keep a longer query together when the date limit is added.
  EXPECT_EQ(h[0].target,
            "/entrez/eutils/esearch.fcgi?db=pubmed&retmode=json&tool=lumivale&retmax=100&sort=relevance"
            "&term=%28asthma%29+AND+2020%3A3000%5Bdp%5D&api_key=k+y%26z");
  EXPECT_EQ(h[0].accept, "application/json");
  std::vector<std::size_t> sizes;
  // Starts at 2 because the first two hits belong to the search above. The identifiers are cut out
  // between "&id=" and the next ampersand, and their number is the count of commas plus one.
  for (std::size_t i = 2; i < h.size(); ++i) {
    EXPECT_EQ(h[i].accept, "text/xml");
    EXPECT_TRUE(h[i].target.starts_with("/entrez/eutils/efetch.fcgi?db=pubmed&retmode=xml&tool=lumivale&id=1"));
    EXPECT_TRUE(h[i].target.ends_with("&api_key=k+y%26z"));
    std::string ids = h[i].target.substr(h[i].target.find("&id=") + 4);
    ids = ids.substr(0, ids.find('&'));
    sizes.push_back(static_cast<std::size_t>(std::count(ids.begin(), ids.end(), ',')) + 1);
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{100, 100, 50}));
}

TEST_F(PubmedClientTest, RetmaxClampAndNoFetchAfterEmptySearch) {
  serve([](const httplib::Request&, httplib::Response& res) { res.set_content(ids_json(0, 0), "application/json"); });
  auto provider = evidence::providers::PubmedProvider::create(ctx_);
  // A limit of 0 is raised to 1. Without a year the term is sent bare, with no parentheses and no
  // date range.
  auto none = provider->search({"x y", std::nullopt, 0});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto doi = provider->resolve_doi("10.1000/a b");
  ASSERT_TRUE(doi);
  // The call succeeded but holds no record: an unknown DOI is not an error. The request asks for
  // up to two matches in the [AID] field.
  EXPECT_FALSE(*doi);
  auto h = hits();
  // Two searches and no record request, because an empty identifier list ends the work there. The
  // same holds for fetch_pmids with an empty list, checked at the end.
  ASSERT_EQ(h.size(), 2u);
  EXPECT_NE(h[0].target.find("&retmax=1&sort=relevance&term=x+y"), std::string::npos) << h[0].target;
  EXPECT_NE(h[1].target.find("&retmax=2&sort=relevance&term=10.1000%2Fa+b%5BAID%5D"), std::string::npos)
      << h[1].target;
  EXPECT_TRUE(pm::fetch_pmids(*ctx_, {}).value().empty());
  EXPECT_EQ(hits().size(), 2u);
}

// An answer listing far more identifiers than were asked for costs no more requests: only the
// first `retmax` are fetched (here 200,000 for a search of 10, one record request).
TEST_F(PubmedClientTest, AnOverlongIdListKeepsOnlyWhatWasAsked) {
  serve([](const httplib::Request& req, httplib::Response& res) {
    if (req.path.ends_with("/esearch.fcgi")) {
      res.set_content(ids_json(1, 200'000), "application/json");
      return;
    }
    std::string arts;
    std::string ids = req.get_param_value("id");
    for (std::size_t at = 0; at <= ids.size();) {
      auto comma = ids.find(',', at);
      arts += article(ids.substr(at, comma - at), "<ArticleTitle>T</ArticleTitle>");
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
    res.set_content(efetch(arts), "text/xml");
  });
  auto provider = evidence::providers::PubmedProvider::create(ctx_);
  auto found = provider->search({"asthma", std::nullopt, 10});
  ASSERT_TRUE(found) << found.error().log_text();
  EXPECT_EQ(found->size(), 10u);
  auto h = hits();
  ASSERT_EQ(h.size(), 2u);
  EXPECT_NE(h[0].target.find("&retmax=10&"), std::string::npos) << h[0].target;
  // The commas travel unescaped, and the address ends with the identifiers because no key was
  // stored in this test.
  EXPECT_TRUE(h[1].target.ends_with("&id=1,2,3,4,5,6,7,8,9,10")) << h[1].target;
  // The cut is made in search_ids itself, so a direct call also gets three identifiers and not the
  // whole list.
  auto ids = pm::search_ids(*ctx_, "asthma", 3, "relevance");
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(PubmedClientTest, ResolvePmidKeepsOnlyTheAskedArticle) {
  // Whatever is asked for, the server answers with article 123, so the client has to compare the
  // identifiers.
  serve([](const httplib::Request&, httplib::Response& res) {
    res.set_content(efetch(article("123", "<ArticleTitle>A.</ArticleTitle>")), "text/xml");
  });
  auto provider = evidence::providers::PubmedProvider::create(ctx_);
  auto hit = provider->resolve_pmid("123");
  ASSERT_TRUE(hit);
  // The outer result says that the request worked, the inner optional that the article was found.
  ASSERT_TRUE(*hit);
  EXPECT_EQ((*hit)->title, "A");
  // Identifiers are compared as text: "0123" is sent as it stands, and the 123 that comes back
  // does not match it, so there is no record.
  auto padded = provider->resolve_pmid("0123");
  ASSERT_TRUE(padded);
  EXPECT_FALSE(*padded);
  EXPECT_EQ(hits().back().target, "/entrez/eutils/efetch.fcgi?db=pubmed&retmode=xml&tool=lumivale&id=0123");
}

}  // namespace pubmed_test
