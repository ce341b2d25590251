// MeSH descriptors: the esearch and esummary readers on hand-written answers, the descriptor's JSON
// form, and lookups against the fake E-utilities server.
#include <gtest/gtest.h>

#include "evidence/providers/mesh.hpp"
#include "evidence/tests/provider_fixture.hpp"

namespace mesh_test {

using contracts::ErrorCode;
namespace mesh = evidence::providers::mesh;
using mesh::MeshDescriptor;

namespace {

// The count is a JSON string, as the reader expects, and the list of phrases mixes a text with a
// number, so that skipping the number can be seen.
const std::string kEsearch =
    R"({"header":{"type":"esearch"},"esearchresult":{"count":"3","idlist":["68000001","68000002","68000003"],)"
    R"("querytranslation":"hypertension[MeSH Terms]","errorlist":{"phrasesnotfound":["zzq",4]}}})";
// Only the first entry is usable: the second is a qualifier and the third repeats the ui D000001.
// The first one's links hold a good tree number, an empty one, a numeric one and a plain string,
// to show which of them are kept.
const std::string kEsummary = R"({"header":{"type":"esummary"},"result":{"uids":["68000001","68000002","68000003"],
 "68000001":{"uid":"68000001","ds_recordtype":"descriptor","ds_meshui":"D000001",
   "ds_meshterms":[" Hypertension ","Blood Pressure, High"],"ds_scopenote":"  Persistently high arterial pressure.  ",
   "ds_idxlinks":[{"parent":68000000,"treenum":"C14.907.489","children":[]},{"treenum":""},{"treenum":5},"x"]},
 "68000002":{"ds_recordtype":"qualifier","ds_meshui":"Q000628","ds_meshterms":["therapy"]},
 "68000003":{"ds_recordtype":"descriptor","ds_meshui":"D000001","ds_meshterms":[7,"Dup"]}}})";

// Wraps the fields of one record as the entry with uid "1", so callers ask for {"1"}.
std::string entry(const std::string& fields) { return R"({"result":{"1":)" + fields + "}}"; }

}  // namespace

TEST(MeshParse, Esearch) {
  auto s = mesh::parse_mesh_esearch(kEsearch);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->ids, (std::vector<std::string>{"68000001", "68000002", "68000003"}));
  EXPECT_EQ(s->count, 3u);
  EXPECT_EQ(s->phrases_not_found, (std::vector<std::string>{"zzq"}));
  EXPECT_EQ(s->query_translation, "hypertension[MeSH Terms]");

  // The count is read as 32-bit unsigned decimal text, with a leading "+" allowed. 4294967295
  // fits, while 4294967296 and "-1" become 0, and so does a bare number such as 15. A bad count is
  // not an error, so the rest of the answer is still used.
  const std::vector<std::pair<std::string, std::uint32_t>> counts = {
      {R"("15")", 15}, {R"("+15")", 15}, {"15", 0}, {R"("1a")", 0}, {R"("-1")", 0}, {R"("4294967296")", 0},
      {R"("4294967295")", 4294967295u}, {"null", 0}, {R"("")", 0}};
  for (const auto& [count, expected] : counts) {
    auto c = mesh::parse_mesh_esearch(R"({"esearchresult":{"count":)" + count + R"(,"querytranslation":""}})");
    ASSERT_TRUE(c) << count;
    EXPECT_EQ(c->count, expected) << count;
    EXPECT_FALSE(c->query_translation) << "an empty translation is none";
    EXPECT_TRUE(c->ids.empty());
    EXPECT_TRUE(c->phrases_not_found.empty());
  }
}

TEST(MeshParse, EsearchFailures) {
  // The error text wins although an idlist is present. It is not retryable, unlike the malformed
  // answers below, since here the service did answer and refused the query.
  auto rejected = mesh::parse_mesh_esearch(R"({"esearchresult":{"ERROR":"Invalid query","idlist":["1"]}})");
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().code, ErrorCode::ProviderError);
  EXPECT_EQ(rejected.error().message, "La NLM no ha aceptado la búsqueda en el tesauro MeSH.");
  EXPECT_EQ(rejected.error().detail, "Invalid query");
  EXPECT_FALSE(rejected.error().retryable);

  // A body that is no object, a missing member and a member of the wrong type all end in the same
  // message and detail.
  for (const std::string body : {R"([])", R"({"header":{}})", R"({"esearchresult":[]})", R"({"esearchresult":"x"})"}) {
    auto e = mesh::parse_mesh_esearch(body);
    ASSERT_FALSE(e) << body;
    EXPECT_EQ(e.error().message, "La NLM ha devuelto una respuesta que no se puede interpretar.");
    EXPECT_EQ(e.error().detail, "falta esearchresult");
    EXPECT_TRUE(e.error().retryable);
  }
  // The line break puts the fault on the second line: the brace is column 1 and the stray comma
  // column 2, which is the position expected in the detail.
  auto garbage = mesh::parse_mesh_esearch("{\"esearchresult\":\n{,}");
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().code, ErrorCode::ProviderError);
  EXPECT_TRUE(garbage.error().retryable) << "unlike the PubMed client's unreadable answers";
  ASSERT_TRUE(garbage.error().detail);
  EXPECT_TRUE(garbage.error().detail->ends_with(" at line 2 column 2")) << *garbage.error().detail;
}

TEST(MeshParse, EsummaryKeepsUsableDescriptorsOnce) {
  // The last uid has no entry in the answer and is passed over without an error, so four uids give
  // one descriptor.
  auto d = mesh::parse_mesh_esummary(kEsummary, {"68000001", "68000002", "68000003", "68000009"}, "T1");
  ASSERT_TRUE(d);
  ASSERT_EQ(d->size(), 1u);
  // The first term becomes the name with its blanks kept, while the scope note is trimmed. The
  // remaining terms become entry terms. The empty tree number stays, but the numeric one and the
  // plain string are dropped. "T1" is passed through as the retrieval time.
  MeshDescriptor expected{"D000001", " Hypertension ", "Persistently high arterial pressure.",
                          {"Blood Pressure, High"}, {"C14.907.489", ""}, "T1"};
  EXPECT_EQ(d->front(), expected);

  // The uid list decides the order and what is read, never the members of "result".
  auto none = mesh::parse_mesh_esummary(kEsummary, {"uids"}, "T1");
  // "uids" is a member of result, but it holds a list and not a record, so it gives no descriptor
  // and no error.
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // The answer lists 1 before 2 and the caller asks for 2 first, so D2 comes out first. Its
  // numeric scope note counts as none and does not cost the descriptor.
  auto ordered = mesh::parse_mesh_esummary(
      R"({"result":{"1":{"ds_recordtype":"descriptor","ds_meshui":"D1","ds_meshterms":["a"]},)"
      R"("2":{"ds_recordtype":"descriptor","ds_meshui":"D2","ds_meshterms":["b"],"ds_scopenote":7}}})",
      {"2", "1"}, "T");
  ASSERT_TRUE(ordered);
  ASSERT_EQ(ordered->size(), 2u);
  EXPECT_EQ((*ordered)[0].ui, "D2");
  EXPECT_FALSE((*ordered)[0].scope_note);
  EXPECT_EQ((*ordered)[1].ui, "D1");

  struct Case {
    std::string fields;
    bool kept;
  };
  // A record is kept when its type is exactly "descriptor", its ui is a capital D followed by one
  // or more digits and nothing else, and its first text term is not blank. Terms that are not
  // texts are skipped, so [3,"Name"] gives "Name"; but a blank first term drops the record even
  // when "Other" follows it.
  const std::vector<Case> cases = {
      {R"({"ds_recordtype":"descriptor","ds_meshui":"D5","ds_meshterms":[3,"Name"]})", true},
      {R"({"ds_recordtype":"Descriptor","ds_meshui":"D5","ds_meshterms":["Name"]})", false},
      {R"({"ds_recordtype":"qualifier","ds_meshui":"D5","ds_meshterms":["Name"]})", false},
      {R"({"ds_recordtype":"descriptor","ds_meshui":"Q5","ds_meshterms":["Name"]})", false},
      {R"({"ds_recordtype":"descriptor","ds_meshui":"D5a","ds_meshterms":["Name"]})", false},
      {R"({"ds_recordtype":"descriptor","ds_meshui":"D","ds_meshterms":["Name"]})", false},
      {R"({"ds_recordtype":"descriptor","ds_meshui":"d5","ds_meshterms":["Name"]})", false},
      {R"({"ds_recordtype":"descriptor","ds_meshui":5,"ds_meshterms":["Name"]})", false},
      {R"({"ds_recordtype":"descriptor","ds_meshui":"D5","ds_meshterms":["  ","Other"]})", false},
      {R"({"ds_recordtype":"descriptor","ds_meshui":"D5","ds_meshterms":[]})", false},
      {R"({"ds_recordtype":"descriptor","ds_meshui":"D5","ds_meshterms":"Name"})", false},
      {R"({"ds_recordtype":"descriptor","ds_meshui":"D5"})", false},
  };
  for (const auto& c : cases) {
    auto one = mesh::parse_mesh_esummary(entry(c.fields), {"1"}, "T");
    ASSERT_TRUE(one) << c.fields;
    EXPECT_EQ(one->size(), c.kept ? 1u : 0u) << c.fields;
    // EXPECT_EQ above does not stop the test, so the emptiness check keeps front() from being
    // called on an empty list after a failure.
    if (c.kept && !one->empty()) {
      EXPECT_EQ(one->front().name, "Name");
      // The skipped 3 must not come back as an entry term either.
      EXPECT_TRUE(one->front().entry_terms.empty());
      EXPECT_TRUE(one->front().tree_numbers.empty());
    }
  }
  auto blank_note = mesh::parse_mesh_esummary(
      entry(R"({"ds_recordtype":"descriptor","ds_meshui":"D5","ds_meshterms":["N"],"ds_scopenote":" \n\u00a0"})"),
      {"1"}, "T");
  ASSERT_TRUE(blank_note);
  ASSERT_EQ(blank_note->size(), 1u);
  EXPECT_FALSE(blank_note->front().scope_note);

  for (const std::string body : {R"({"header":{}})", R"({"result":[]})", R"([1])"}) {
    auto e = mesh::parse_mesh_esummary(body, {"1"}, "T");
    ASSERT_FALSE(e) << body;
    EXPECT_EQ(e.error().detail, "falta result");
    EXPECT_TRUE(e.error().retryable);
  }
  auto garbage = mesh::parse_mesh_esummary("<html>", {"1"}, "T");
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().message, "La NLM ha devuelto una respuesta que no se puede interpretar.");
  EXPECT_TRUE(garbage.error().retryable);
}

TEST(MeshDescriptorJson, WrittenWholeAndReadStrictly) {
  MeshDescriptor d{"D006973", "Hypertension", std::nullopt, {"High Blood Pressure"}, {"C14.907.489"}, "2026-01-02T03:04:05Z"};
  const std::string text = contracts::json::to_text(d);
  // The field order is part of the expected text, and a missing scope note is written as null, not
  // left out.
  EXPECT_EQ(text,
            R"({"ui":"D006973","name":"Hypertension","scope_note":null,"entry_terms":["High Blood Pressure"],)"
            R"("tree_numbers":["C14.907.489"],"retrieved_at":"2026-01-02T03:04:05Z"})");
  EXPECT_EQ(contracts::json::from_text<MeshDescriptor>(text), d);
  EXPECT_EQ(contracts::json::from_value<MeshDescriptor>(contracts::json::to_value(d)), d);
  d.scope_note = "Note";
  EXPECT_EQ(contracts::json::from_text<MeshDescriptor>(contracts::json::to_text(d)), d);

  // On reading, scope_note may be absent and an unknown field is ignored; the next two cases show
  // that a missing list or a repeated field is an error.
  auto no_scope = contracts::json::from_text<MeshDescriptor>(
      R"({"ui":"D1","name":"N","entry_terms":[],"tree_numbers":[],"retrieved_at":"T","otra":1})");
  ASSERT_TRUE(no_scope);
  EXPECT_FALSE(no_scope->scope_note);
  auto missing = contracts::json::from_text<MeshDescriptor>(R"({"ui":"D1","name":"N","tree_numbers":[],"retrieved_at":"T"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing field `entry_terms`");
  auto twice = contracts::json::from_text<MeshDescriptor>(
      R"({"ui":"D1","ui":"D2","name":"N","entry_terms":[],"tree_numbers":[],"retrieved_at":"T"})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message, "duplicate field `ui`");
  const std::vector<MeshDescriptor> list{d, d};
  EXPECT_EQ(contracts::json::from_text<std::vector<MeshDescriptor>>(contracts::json::to_text(list)), list);
}

namespace {

// One handler serves both steps of a lookup, so a test gives the search answer and the summary
// answer together and then reads from hits which requests were really sent.
class MeshLookupTest : public provider_test::ProviderFixture {
 protected:
  void answer(std::string esearch, std::string esummary) {
    // The two bodies are captured by copy, because the handler is called after answer has
    // returned. A path ending in /esearch.fcgi gets the first body and any other path the second.
    serve([esearch, esummary](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.path.ends_with("/esearch.fcgi") ? esearch : esummary, "application/json");
    });
  }
  std::string prefix() { return "/entrez/eutils"; }
};

}  // namespace

TEST_F(MeshLookupTest, SearchThenSummaryWithTheKeyOnBoth) {
  // The key holds a space and "&" so that the targets below show it encoded, as k+y%26z; sent raw,
  // the "&" would end the parameter early.
  ASSERT_TRUE(secrets_->set("evidence.pubmed_api_key", "k y&z"));
  answer(kEsearch, kEsummary);
  // Blanks at both ends go and each inner run, the tab included, becomes one space. The cleaned
  // term is both returned and sent.
  auto found = mesh::lookup(*ctx_, "  presión   arterial\talta ", 3);
  ASSERT_TRUE(found) << found.error().log_text();
  EXPECT_EQ(found->term, "presión arterial alta");
  EXPECT_EQ(found->count, 3u);
  EXPECT_EQ(found->query_translation, "hypertension[MeSH Terms]");
  EXPECT_EQ(found->phrases_not_found, (std::vector<std::string>{"zzq"}));
  ASSERT_EQ(found->descriptors.size(), 1u);
  EXPECT_EQ(found->descriptors[0].name, " Hypertension ");
  EXPECT_FALSE(found->retrieved_at.empty());
  // The descriptors carry the same time as the lookup that contains them.
  EXPECT_EQ(found->descriptors[0].retrieved_at, found->retrieved_at);
  auto h = hits();
  ASSERT_EQ(h.size(), 2u);
  // The request names the public host even though the fake server answers it.
  EXPECT_EQ(h[0].host, "eutils.ncbi.nlm.nih.gov");
  // The limit 3 goes out as retmax, and "ó" is encoded as its two UTF-8 bytes.
  EXPECT_EQ(h[0].target, prefix() +
                             "/esearch.fcgi?db=mesh&retmode=json&tool=lumivale&retmax=3&sort=relevance"
                             "&term=presi%C3%B3n+arterial+alta&api_key=k+y%26z");
  // The summary asks for the uids in the order of the search, joined by plain commas that are not
  // encoded.
  EXPECT_EQ(h[1].target,
            prefix() + "/esummary.fcgi?db=mesh&retmode=json&tool=lumivale&id=68000001,68000002,68000003&api_key=k+y%26z");
  for (const auto& hit : h) EXPECT_EQ(hit.accept, "application/json");
  // Both requests carried the key, yet no cached URL may contain the parameter, not even its name.
  EXPECT_EQ(count("SELECT COUNT(*) FROM evidence_http_cache WHERE url LIKE '%api_key%'"), 0);
}

TEST_F(MeshLookupTest, RetmaxKeptWithinOneToTwenty) {
  // An empty idlist ends the lookup after the search, which is why each round expects a single
  // hit.
  answer(R"({"esearchresult":{"count":"0","idlist":[]}})", "{}");
  // A limit of 0 is raised to 1 and 50 is lowered to 20, while 20 itself passes unchanged.
  for (auto [limit, retmax] : std::vector<std::pair<std::uint32_t, std::string>>{{0, "1"}, {50, "20"}, {20, "20"}}) {
    clear_hits();
    ASSERT_TRUE(mesh::lookup(*ctx_, "asma", limit));
    auto h = hits();
    ASSERT_EQ(h.size(), 1u);
    // The closing "&" makes the match exact; without it, an expected 1 would also be found in
    // retmax=10.
    EXPECT_NE(h[0].target.find("&retmax=" + retmax + "&"), std::string::npos) << h[0].target;
  }
}

TEST_F(MeshLookupTest, EmptySearchSendsNoSummary) {
  answer(R"({"esearchresult":{"count":"+7","idlist":[],"querytranslation":"x[All Fields]",)"
         R"("errorlist":{"phrasesnotfound":["x"]}}})",
         "{}");
  // With no ids the lookup still succeeds and hands on the count, the translation and the phrases
  // not found, so a caller can tell why nothing matched.
  auto found = mesh::lookup(*ctx_, "x", 8);
  ASSERT_TRUE(found) << found.error().log_text();
  EXPECT_TRUE(found->descriptors.empty());
  EXPECT_EQ(found->count, 7u);
  EXPECT_EQ(found->query_translation, "x[All Fields]");
  EXPECT_EQ(found->phrases_not_found, (std::vector<std::string>{"x"}));
  EXPECT_FALSE(found->retrieved_at.empty());
  EXPECT_EQ(hits().size(), 1u);
}

TEST_F(MeshLookupTest, TermsRefusedBeforeAnyRequest) {
  answer(kEsearch, kEsummary);
  // Blanks include Unicode ones: the last term is a no-break space and an em space, and it is
  // refused just like an empty text.
  for (const std::string term : {"", " \t\n", "\u00a0\u2003"}) {
    auto e = mesh::lookup(*ctx_, term, 3);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().code, ErrorCode::InvalidInput);
    EXPECT_EQ(e.error().message, "Escribe un término para buscarlo en el tesauro MeSH.");
  }
  // 200 characters after collapsing (two-byte letters, inner runs of blanks count once) pass.
  std::string at_limit;
  // 99 letters, one space after collapsing and 100 letters make exactly 200 characters. They take
  // 399 bytes, and the uncollapsed text has 202 characters, so passing shows that the limit counts
  // characters of the cleaned term. One more "a" makes 201 and is refused.
  for (int i = 0; i < 99; ++i) at_limit += "ñ";
  at_limit += "   ";
  for (int i = 0; i < 100; ++i) at_limit += "ñ";
  auto too_long = mesh::lookup(*ctx_, at_limit + "a", 3);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message, "El término es demasiado largo para buscarlo en el tesauro MeSH.");
  // This has to come before the accepted lookup, which sends two requests of its own.
  EXPECT_TRUE(hits().empty());
  EXPECT_TRUE(mesh::lookup(*ctx_, at_limit, 3));
  EXPECT_EQ(hits().size(), 2u);
}

TEST_F(MeshLookupTest, FailuresOfEitherStepFailTheLookup) {
  answer(R"({"esearchresult":{"ERROR":"Empty term and query_key - nothing todo"}})", kEsummary);
  auto rejected = mesh::lookup(*ctx_, "x", 3);
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().detail, "Empty term and query_key - nothing todo");
  // The refused search ends the lookup, so the summary is not requested even though a good answer
  // was ready for it.
  EXPECT_EQ(hits().size(), 1u);

  clear_hits();
  // The search succeeds here and only the summary is unusable. The lookup fails as a whole and
  // returns no partial result with the count or the translation.
  answer(kEsearch, R"({"header":{"type":"esummary"}})");
  auto no_result = mesh::lookup(*ctx_, "y", 3);
  ASSERT_FALSE(no_result);
  EXPECT_EQ(no_result.error().detail, "falta result");
  EXPECT_EQ(hits().size(), 2u);

  // The status is not looked at: a 404 page goes to the reader like any body.
  clear_hits();
  // A 404 comes back from fetch as a response and not as an error, so "Not Found" is parsed as
  // JSON and fails as an unreadable answer.
  serve([](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("Not Found", "text/plain");
  });
  auto missing = mesh::lookup(*ctx_, "z", 3);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "La NLM ha devuelto una respuesta que no se puede interpretar.");
}

}  // namespace mesh_test
