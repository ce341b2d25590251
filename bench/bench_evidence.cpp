// PubMed citations: parse_efetch of a 100-article answer shaped like the service's (a DOCTYPE,
// inline markup in titles, structured abstracts, about twenty authors, MeSH headings with
// qualifiers and a reference list of some forty entries per article) against a bare pugixml load
// of the same body with the same flags, in the same run. Target: within 3x (median of 31 runs);
// a tree walk that grows with the square of the document shows here.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "evidence/providers/pubmed.hpp"
#include "bench/timing.hpp"

namespace {

using Clock = std::chrono::steady_clock;
// An odd count makes the middle element of the sorted runs the true median: with 31 values, index
// 15 has fifteen on each side.
constexpr int kRuns = 31;
constexpr int kArticles = 100;
// Used twice, to build each article and to check what the parser returned, so a changed count
// stays consistent. The heading and reference counts are not checked this way.
constexpr int kAuthors = 20;
constexpr int kHeadings = 15;
constexpr int kReferences = 40;

// Builds one article by appending sections in document order. Several elements are opened in one
// literal and closed in a later one, such as AuthorList, MeshHeadingList and ReferenceList, so
// moving or dropping a section breaks the nesting. The number passed in is the article's PMID and
// also feeds its title, DOI and PMC id.
std::string article(int pmid) {
  // Placeholder 0 is the PMID and 1 the volume, which stays within 1 to 50: 30000000 gives volume
  // 1 and 30000049 gives 50. A literal brace added to this XML would have to be doubled for fmt.
  std::string a = fmt::format(
      R"(<PubmedArticle><MedlineCitation Status="MEDLINE" Owner="NLM"><PMID Version="1">{0}</PMID>
<DateCompleted><Year>2020</Year><Month>05</Month><Day>12</Day></DateCompleted>
<Article PubModel="Print-Electronic"><Journal><ISSN IssnType="Electronic">1234-5678</ISSN>
<JournalIssue CitedMedium="Internet"><Volume>{1}</Volume><Issue>3</Issue><PubDate><Year>2019</Year><Month>Mar</Month></PubDate></JournalIssue>
<Title>Journal of Examples</Title><ISOAbbreviation>J Ex</ISOAbbreviation></Journal>
<ArticleTitle>Effect of <i>dietary</i> <i>sodium</i> reduction on blood pressure in adults with hypertension: a randomized controlled trial {0}.</ArticleTitle>
<Pagination><MedlinePgn>100-109</MedlinePgn></Pagination>
<ELocationID EIdType="doi" ValidYN="Y">10.1000/ex.{0}</ELocationID>
<Abstract><AbstractText Label="BACKGROUND" NlmCategory="BACKGROUND">High sodium intake raises blood pressure; the size of the effect of a <sup>moderate</sup> reduction is uncertain.</AbstractText>
<AbstractText Label="METHODS" NlmCategory="METHODS">We randomly assigned 412 adults to a low-sodium or usual diet for 12 weeks and measured systolic pressure at home.</AbstractText>
<AbstractText Label="RESULTS" NlmCategory="RESULTS">Systolic pressure fell by 6.2 mm Hg (95% CI, 4.1 to 8.3) more in the low-sodium group.</AbstractText>
<AbstractText Label="CONCLUSIONS" NlmCategory="CONCLUSIONS">A moderate reduction lowered blood pressure.</AbstractText></Abstract>
<AuthorList CompleteYN="Y">)",
      pmid, pmid % 50 + 1);
  for (int i = 0; i < kAuthors; ++i) {
    a += fmt::format(
        R"(<Author ValidYN="Y"><LastName>García{0}</LastName><ForeName>Ana María</ForeName><Initials>AM</Initials>)"
        R"(<Identifier Source="ORCID">0000-0002-1825-0097</Identifier><AffiliationInfo><Affiliation>Servicio de )"
        R"(Cardiología, Hospital Universitario, Madrid, Spain.</Affiliation></AffiliationInfo></Author>)",
        i);
  }
  // Plain text without placeholders. The PMID 99999999 belongs to a linked comment, so the article
  // holds a second PMID element that is not its own.
  a += R"(</AuthorList><Language>eng</Language><GrantList CompleteYN="Y">)"
       R"(<Grant><GrantID>R01 HL000001</GrantID><Agency>NHLBI NIH HHS</Agency><Country>United States</Country></Grant>)"
       R"(</GrantList><PublicationTypeList><PublicationType UI="D016449">Randomized Controlled Trial</PublicationType>)"
       R"(<PublicationType UI="D016428">Journal Article</PublicationType></PublicationTypeList>)"
       R"(<ArticleDate DateType="Electronic"><Year>2018</Year><Month>12</Month><Day>01</Day></ArticleDate></Article>)"
       R"(<MedlineJournalInfo><Country>England</Country><MedlineTA>J Ex</MedlineTA></MedlineJournalInfo>)"
       R"(<CommentsCorrectionsList><CommentsCorrections RefType="CommentIn"><RefSource>J Ex. 2020</RefSource>)"
       R"(<PMID Version="1">99999999</PMID></CommentsCorrections></CommentsCorrectionsList><MeshHeadingList>)";
  // The index is padded to four digits after "D00", so heading 7 gets UI "D000007". The first
  // qualifier contains an entity, which gives the parser something to unescape.
  for (int i = 0; i < kHeadings; ++i) {
    a += fmt::format(
        R"(<MeshHeading><DescriptorName UI="D00{0:04}" MajorTopicYN="N">Hypertension {0}</DescriptorName>)"
        R"(<QualifierName UI="Q000517" MajorTopicYN="Y">prevention &amp; control</QualifierName>)"
        R"(<QualifierName UI="Q000097" MajorTopicYN="N">blood</QualifierName></MeshHeading>)",
        i);
  }
  a += R"(</MeshHeadingList></MedlineCitation><PubmedData><History><PubMedPubDate PubStatus="received">)"
       R"(<Year>2018</Year><Month>1</Month><Day>2</Day></PubMedPubDate></History><PublicationStatus>ppublish</PublicationStatus>)"
       R"(<ReferenceList>)";
  // Each reference has an ArticleIdList of its own, placed before the article's. For article
  // 30000000, reference 3 carries DOI 10.9999/ref.30000000.3 and PubMed id 1000003, values that
  // cannot be mistaken for the article's identifiers.
  for (int i = 0; i < kReferences; ++i) {
    a += fmt::format(
        R"(<Reference><Citation>Author A, Author B. A cited study of salt and pressure {0}. J Ex. 2010;1:1-9.</Citation>)"
        R"(<ArticleIdList><ArticleId IdType="doi">10.9999/ref.{1}.{0}</ArticleId><ArticleId IdType="pubmed">{2}</ArticleId>)"
        R"(</ArticleIdList></Reference>)",
        i, pmid, 1000000 + i);
  }
  // Closes the references and adds the article's own id list. The PMC id appears nowhere else in
  // the article, so the check in main on "PMC30000000" depends on this list being read.
  a += fmt::format(
      R"(</ReferenceList><ArticleIdList><ArticleId IdType="pubmed">{0}</ArticleId><ArticleId IdType="doi">10.1000/ex.{0}</ArticleId>)"
      R"(<ArticleId IdType="pmc">PMC{0}</ArticleId></ArticleIdList></PubmedData></PubmedArticle>)",
      pmid);
  return a;
}

// Takes its argument by value, so sorting leaves the caller's runs in order. The vector must not
// be empty; for an even count the upper of the two middle values is returned.
double median(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main() {
  namespace pubmed = evidence::providers::pubmed;
  std::string body =
      "<?xml version=\"1.0\" ?>\n<!DOCTYPE PubmedArticleSet PUBLIC \"-//NLM//DTD PubMedArticle, 1st January "
      "2024//EN\" \"https://dtd.nlm.nih.gov/ncbi/pubmed/out/pubmed_240101.dtd\">\n<PubmedArticleSet>\n";
  // PMIDs run from 30000000 to 30000099, so the first record has the PMC id and DOI that the check
  // below expects.
  for (int i = 0; i < kArticles; ++i) body += article(30000000 + i) + "\n";
  body += "</PubmedArticleSet>\n";

  auto records = pubmed::parse_efetch(body);
  // The order of the tests matters: the result is checked before it is dereferenced, and the size
  // before front() is used. Counts cover the whole answer, but authors and identifiers are
  // compared on the first article alone.
  if (!records || records->size() != static_cast<std::size_t>(kArticles) || records->front().authors.size() != kAuthors ||
      records->front().pmcid != "PMC30000000" || records->front().doi != "10.1000/ex.30000000") {
    std::fprintf(stderr, "bench_evidence: the body does not read as %d complete articles\n", kArticles);
    return 1;
  }
  std::printf("bench_evidence: %d articles, %zu bytes of efetch XML\n", kArticles, body.size());

  // The two are timed in turns, so that a change in the machine's load meets both alike.
  std::size_t sink = 0;
  std::vector<double> parse_runs, bare_runs;
  for (int i = 0; i < kRuns; ++i) {
    auto a = Clock::now();
    // The result is dereferenced without a test because this same body was parsed successfully
    // above. The temporary is destroyed before the next clock reading, so freeing the records
    // counts in this time.
    sink += pubmed::parse_efetch(body)->size();
    auto b = Clock::now();
    pugi::xml_document doc;
    // load_buffer works on its own copy and leaves the body intact for the next run. The document
    // lives until the end of the iteration, after the last clock reading, so freeing its tree is
    // not timed.
    sink += static_cast<bool>(doc.load_buffer(body.data(), body.size(), pubmed::kParseFlags, pugi::encoding_utf8));
    auto c = Clock::now();
    parse_runs.push_back(std::chrono::duration<double, std::milli>(b - a).count());
    bare_runs.push_back(std::chrono::duration<double, std::milli>(c - b).count());
  }
  const double parse_ms = median(parse_runs);
  const double bare_ms = median(bare_runs);
  // Adding both results to the sink keeps their values in use; a full set of good runs gives 31 ×
  // 100 + 31 = 3131.
  if (sink == 0) return 1;
  const double ratio = parse_ms / bare_ms;
  std::printf("parse_efetch (median)  %8.2f ms   bare pugixml %8.2f ms   ratio %.2f (target within 3) %s\n", parse_ms,
              bare_ms, ratio, ratio <= 3.0 ? "ok" : "SLOW");
  // The exit code follows the result of report; the "ok" or "SLOW" printed above is for the
  // reader.
  return bench::report("PubMed parse_efetch vs bare pugixml", ratio, 3.0) ? 0 : 1;
}
