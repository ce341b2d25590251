// ORCID profile documents: the three readers on small hand-written bodies, and the documents
// fetched from the ORCID base address through the provider request path.
#include <gtest/gtest.h>

#include "evidence/providers/endpoints.hpp"
#include "evidence/providers/http.hpp"
#include "evidence/providers/orcid.hpp"
#include "evidence/tests/provider_fixture.hpp"

namespace orcid_test {

using contracts::Affiliation;
using contracts::DataOrigin;
using contracts::ErrorCode;
using evidence::providers::orcid::OrcidWork;
namespace orcid = evidence::providers::orcid;

namespace {

// The credit name holds nothing but spaces, so the reader falls back to the given and family
// names; with " Ana " trimmed the result is "Ana Ruiz".
const std::string kPerson =
    R"({"name":{"given-names":{"value":" Ana "},"family-name":{"value":"Ruiz"},"credit-name":{"value":"   "}},)"
    R"("biography":null})";
// One of the two summaries survives: the second has a blank organization name and is dropped. In
// the first, the name is trimmed, the empty role title becomes no role, "+2015" reads as 2015, and
// "2020 " with its trailing space gives no end year.
const std::string kEmployments = R"({"affiliation-group":[{"summaries":[{"employment-summary":{
  "organization":{"name":" Hospital Ejemplo "},"role-title":"","department-name":"Cardiología",
  "start-date":{"year":{"value":"+2015"}},"end-date":{"year":{"value":"2020 "}}}},
  {"employment-summary":{"organization":{"name":"  "}}}]}]})";
// In the first group "abc" is not a number and is passed over, "0012345" is taken without its
// leading zeros, and "PMID" in capitals does not count as a type. The second group has neither an
// identifier nor a title and yields no work.
const std::string kWorks = R"({"group":[
  {"external-ids":{"external-id":[{"external-id-type":"pmid","external-id-value":"abc"},
     {"external-id-type":"pmid","external-id-value":"0012345"},
     {"external-id-type":"doi","external-id-value":"10.1000/ABC.123",
      "external-id-normalized":{"value":"10.1000/abc.123","transient":true}},
     {"external-id-type":"PMID","external-id-value":"999"}]},
   "work-summary":[{"title":{"title":{"value":" Effects of salt "}}}]},
  {"external-ids":{"external-id":[]},"work-summary":[{"title":{"title":{"value":""}}}]}]})";

// The argument is pasted in as raw JSON, so it must be one complete value; "null" qualifies, and
// the empty cases below use it.
std::string employment(const std::string& summary) {
  return R"({"affiliation-group":[{"summaries":[{"employment-summary":)" + summary + "}]}]}";
}

}  // namespace

TEST(OrcidParse, PersonName) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {kPerson, "Ana Ruiz"},
      {R"({"name":{"credit-name":{"value":"  Dra. Ana Ruiz\u00a0"},"given-names":{"value":"X"}}})", "Dra. Ana Ruiz"},
      {R"({"name":{"family-name":{"value":"Ruiz"}}})", "Ruiz"},
      {R"({"name":{"given-names":{"value":"Ana"},"family-name":null}})", "Ana"},
      {R"({"name":{"credit-name":{"value":7},"given-names":{"value":" "},"family-name":{"value":""}}})", std::nullopt},
      {R"({"name":null})", std::nullopt},
      {R"({"name":{"given-names":"Ana"}})", std::nullopt},
      {R"([])", std::nullopt},
  };
  for (const auto& [body, expected] : cases) {
    // The outer result tells whether the body was readable JSON, the optional inside it whether a
    // name was found. Even "[]" is a success without a name.
    auto name = orcid::parse_person_name(body);
    ASSERT_TRUE(name) << body;
    EXPECT_EQ(*name, expected) << body;
  }
}

TEST(OrcidParse, Employments) {
  auto list = orcid::parse_employments(kEmployments);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  // Role and end year stay unset, so comparing the whole record also checks that the empty role
  // and the "2020 " year were dropped.
  Affiliation expected;
  expected.organization = "Hospital Ejemplo";
  expected.department = "Cardiología";
  expected.start_year = 2015;
  expected.origin = DataOrigin::Orcid;
  EXPECT_EQ(list->front(), expected);

  struct Case {
    std::string summary;
    std::optional<std::int32_t> start;
    std::optional<std::string> role;
  };
  // A year must be a JSON text of an optional sign and digits that fits 32 signed bits: 2147483648
  // is one too many, -2147483648 just fits. A bad year leaves the field empty but keeps the entry.
  // The role keeps its outer spaces, unlike the organization name.
  const std::vector<Case> years = {
      {R"({"organization":{"name":"H"},"start-date":{"year":{"value":"2015"}},"role-title":" Jefa "})", 2015, " Jefa "},
      {R"({"organization":{"name":"H"},"start-date":{"year":{"value":"-12"}},"role-title":3})", -12, std::nullopt},
      {R"({"organization":{"name":"H"},"start-date":{"year":{"value":"2015 "}}})", std::nullopt, std::nullopt},
      {R"({"organization":{"name":"H"},"start-date":{"year":{"value":"+"}}})", std::nullopt, std::nullopt},
      {R"({"organization":{"name":"H"},"start-date":{"year":{"value":"MMXV"}}})", std::nullopt, std::nullopt},
      {R"({"organization":{"name":"H"},"start-date":{"year":{"value":""}}})", std::nullopt, std::nullopt},
      {R"({"organization":{"name":"H"},"start-date":{"year":{"value":2015}}})", std::nullopt, std::nullopt},
      {R"({"organization":{"name":"H"},"start-date":{"year":{"value":"2147483648"}}})", std::nullopt, std::nullopt},
      {R"({"organization":{"name":"H"},"start-date":{"year":{"value":"-2147483648"}}})", INT32_MIN, std::nullopt},
      {R"({"organization":{"name":"H"},"start-date":null})", std::nullopt, std::nullopt},
  };
  for (const auto& c : years) {
    auto one = orcid::parse_employments(employment(c.summary));
    ASSERT_TRUE(one) << c.summary;
    ASSERT_EQ(one->size(), 1u) << c.summary;
    EXPECT_EQ(one->front().start_year, c.start) << c.summary;
    EXPECT_EQ(one->front().role, c.role) << c.summary;
    EXPECT_FALSE(one->front().end_year) << c.summary;
  }

  for (const std::string& body : std::vector<std::string>{
           R"({})", R"({"affiliation-group":{}})", R"({"affiliation-group":[{"summaries":[]},{},3]})",
        employment(R"({"organization":{"name":7}})"), employment(R"({"organization":"H"})"),
        employment(R"({"organization":{"name":"\u2003"}})"), employment("null")}) {
    auto none = orcid::parse_employments(body);
    ASSERT_TRUE(none) << body;
    EXPECT_TRUE(none->empty()) << body;
  }
}

TEST(OrcidParse, Works) {
  auto works = orcid::parse_works(kWorks);
  ASSERT_TRUE(works);
  EXPECT_EQ(*works, (std::vector<OrcidWork>{{"Effects of salt", "10.1000/abc.123", "12345"}}));

  // The second summary is titled "second". No expected work carries that text, so the cases also
  // show that the title comes from the first summary, even when that one is empty or blank.
  const auto group = [](const std::string& ids, const std::string& title) {
    return R"({"group":[{"external-ids":{"external-id":[)" + ids + R"(]},"work-summary":[{"title":{"title":{"value":")" +
           title + R"("}}},{"title":{"title":{"value":"second"}}}]}]})";
  };
  const std::vector<std::pair<std::string, std::vector<OrcidWork>>> cases = {
      // An empty title with a DOI still makes a work.
      {group(R"({"external-id-type":"doi","external-id-value":"https://doi.org/10.1001/X"})", ""), {{"", "10.1001/x", {}}}},
      // Capitals and other types are not PMIDs.
      {group(R"({"external-id-type":"PMID","external-id-value":"5"},{"external-id-type":"pmc","external-id-value":"6"})",
             ""),
       {}},
      // The raw value when the normalised form is missing or not a text; the first valid one wins.
      {group(R"({"external-id-type":"doi","external-id-normalized":{"value":null},"external-id-value":"10.1002/a"},)"
             R"({"external-id-type":"doi","external-id-value":"10.1003/b"})",
             "T"),
       {{"T", "10.1002/a", {}}}},
      {group(R"({"external-id-type":"doi","external-id-value":"not a doi"},{"external-id-type":"doi","external-id-value":"10.1003/b"})",
             ""),
       {{"", "10.1003/b", {}}}},
      // No type or a type of another JSON kind: the entry does not count.
      {group(R"({"external-id-value":"10.1002/a"},{"external-id-type":1,"external-id-value":"10.1002/a"})", ""), {}},
      {group(R"({"external-id-type":"pmid","external-id-normalized":{"value":"77"},"external-id-value":"88"})", "  "),
       {{"", {}, "77"}}},
      {R"({"group":[{"work-summary":[{"title":{"title":{"value":" Only a title "}}}]},{"work-summary":[]},{}]})",
       {{"Only a title", {}, {}}}},
      {R"({"group":"x"})", {}},
      {R"({})", {}},
  };
  for (const auto& [body, expected] : cases) {
    auto got = orcid::parse_works(body);
    ASSERT_TRUE(got) << body;
    EXPECT_EQ(*got, expected) << body;
  }
}

TEST(OrcidParse, UnreadableBody) {
  // The brace standing where a value should be is the 19th character of the second line, which is
  // the position the error detail must report.
  const std::string body = "{\"name\":\n  {\"given-names\": }";
  for (auto e : {orcid::parse_person_name(body).error(), orcid::parse_employments(body).error()}) {
    EXPECT_EQ(e.code, ErrorCode::ProviderError);
    EXPECT_EQ(e.message, "ORCID ha devuelto una respuesta que no se puede interpretar.");
    EXPECT_FALSE(e.retryable);
    EXPECT_FALSE(e.recovery);
    ASSERT_TRUE(e.detail);
    EXPECT_TRUE(e.detail->ends_with(" at line 2 column 19")) << *e.detail;
  }
  // Text that is not JSON and an empty body are both failures, unlike "{}", which reads as an
  // empty result.
  EXPECT_FALSE(orcid::parse_works("<html>"));
  EXPECT_FALSE(orcid::parse(""));
}

namespace {
class OrcidFetchTest : public provider_test::ProviderFixture {};
}  // namespace

TEST_F(OrcidFetchTest, ProfileDocumentsFromTheOrcidBase) {
  serve([](const httplib::Request& req, httplib::Response& res) {
    if (req.path.ends_with("/person")) {
      res.set_content(kPerson, "application/json");
    } else if (req.path.ends_with("/employments")) {
      res.set_content(kEmployments, "application/json");
    } else if (req.path.ends_with("/works")) {
      res.set_content(kWorks, "application/json");
    } else {
      res.status = 404;
    }
  });
  const std::string id = "0000-0002-1825-0097";
  // The address is built from the endpoints held by the context, so the base stored by the fixture
  // is the one under test.
  const auto get = [&](const std::string& doc) {
    return evidence::providers::fetch(
        *ctx_, {"evidence.orcid", evidence::providers::endpoints(*ctx_).orcid + "/" + id + "/" + doc, "application/json"});
  };
  auto person = get("person");
  auto employments = get("employments");
  auto works = get("works");
  ASSERT_TRUE(person && employments && works);
  EXPECT_EQ(*orcid::parse_person_name(person->body), "Ana Ruiz");
  EXPECT_EQ(orcid::parse_employments(employments->body)->size(), 1u);
  EXPECT_EQ(orcid::parse_works(works->body)->size(), 1u);
  auto missing = get("nothing");
  // A 404 still counts as a completed fetch: the result holds a response, and the caller has to
  // look at its status.
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);

  auto h = hits();
  // Four fetches, four requests: the 404 is not retried.
  ASSERT_EQ(h.size(), 4u);
  for (const auto& hit : h) {
    EXPECT_EQ(hit.host, "pub.orcid.org");
    EXPECT_EQ(hit.accept, "application/json");
  }
  EXPECT_EQ(h[0].target, "/v3.0/" + id + "/person");
  EXPECT_EQ(h[1].target, "/v3.0/" + id + "/employments");
  EXPECT_EQ(h[2].target, "/v3.0/" + id + "/works");
}

}  // namespace orcid_test
