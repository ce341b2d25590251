// Search strategy queries: term cleaning, the recency clause, query checks, OpenAlex addresses and
// the two answer readers, all pure.
#include <gtest/gtest.h>

#include "evidence/providers/openalex.hpp"
#include "evidence/providers/strategies.hpp"

namespace strategies_test {

using contracts::ErrorCode;
using contracts::evidence::SourceRecord;
using nlohmann::json;
namespace st = evidence::providers::strategies;
using st::RecencySpan;

namespace {
// Both the PubMed and the OpenAlex reader must give this text word for word when the service
// refuses the query itself.
constexpr std::string_view kRecovery = "Revisa la sintaxis de la consulta o restablécela a la generada por reglas.";
}

TEST(StrategyTerms, PubmedPhraseAndOpenAlexTerms) {
  // Brackets, round and square, and quote marks vanish, while braces stay. Control characters and
  // the no-break space turn into blanks, and runs of blanks shrink to one. An invalid byte passes
  // through unchanged.
  const std::vector<std::pair<std::string, std::string>> phrases = {
      {R"x(  "Heart   (failure)"  )x", "Heart failure"},
      {R"("()[]«»“”")", ""},
      {"a\x01" "b\u0085c\u00a0d", "a b c d"},
      {"Ñandú [tiab] {x}", "Ñandú tiab {x}"},
      {"a\xff" "b", "a\xff" "b"},
  };
  for (const auto& [in, out] : phrases) EXPECT_EQ(st::pubmed_phrase(in), out) << in;

  // Characters such as the comma, colon and bar become blanks before a term is quoted and joined.
  // Duplicates are judged after that cleaning and without ASCII case: x:y=z becomes x y z, and X Y
  // Z is then dropped as a repeat, the first spelling winning. Terms left blank disappear.
  const std::vector<std::pair<std::vector<std::string>, std::string>> terms = {
      {{"heart failure", "Heart  Failure", "sepsis"}, R"("heart failure"|"sepsis")"},
      {{}, ""},
      {{"  ", "!&,:={|}", "\t\n"}, ""},
      {{"a,b"}, R"("a b")"},
      {{"x:y=z", "X Y Z", "(paren)"}, R"x("x y z"|"(paren)")x"},
      {{"Ñandú", "ÑANDÚ"}, R"("Ñandú"|"ÑANDÚ")"},  // only ASCII letters fold
  };
  for (const auto& [in, out] : terms) EXPECT_EQ(st::openalex_terms(in), out) << out;
}

TEST(StrategyRecency, FindsOnlyTheFirstClause) {
  const std::string q = R"(cancer AND "Last 7 Days"[EDAT])";
  // The span is start, end and days, in bytes with the end exclusive. The word cancer, AND and two
  // blanks take 11 bytes, and the clause reaches the end of the query.
  EXPECT_EQ(st::recency_span(q), (RecencySpan{11, q.size(), 7}));
  // Days must fit 32 bits: 4294967295 passes and one more is refused. Spacing is strict, so a
  // doubled blank, or one before the tag, gives no span. The last week case shows that a first
  // quoted last that doesn't parse ends the search, even with a valid clause after it.
  const std::vector<std::pair<std::string, std::optional<RecencySpan>>> cases = {
      {R"("last 30 days"[dp] AND x)", RecencySpan{0, 18, 30}},
      {R"(x "last 4294967295 days"[Date - Entry])", RecencySpan{2, 38, 4294967295u}},
      {R"("last 1 days"[date - publication])", RecencySpan{0, 33, 1}},
      {R"("last 1 days"[crdt])", RecencySpan{0, 19, 1}},
      {R"("last 1 days"[date - create])", RecencySpan{0, 28, 1}},
      {R"("last 007 days"[edat])", RecencySpan{0, 21, 7}},
      {R"("last 7 days"[pdat])", std::nullopt},
      {R"("last days"[edat])", std::nullopt},
      {R"("last 7  days"[edat])", std::nullopt},
      {R"("last 4294967296 days"[edat])", std::nullopt},
      {R"("last 99999999999999999999 days"[edat])", std::nullopt},
      {R"("last 7 days"[edat)", std::nullopt},
      {R"("last 7 days" [edat])", std::nullopt},
      {R"("last  7 days"[edat])", std::nullopt},
      {R"("last week" AND "last 7 days"[edat])", std::nullopt},
      {R"(no clause)", std::nullopt},
  };
  for (const auto& [query, span] : cases) EXPECT_EQ(st::recency_span(query), span) << query;
}

TEST(StrategyRecency, SetsOrAddsTheClause) {
  // An existing clause is rewritten in place with the tag edat, and the text around it is
  // untouched, trailing blank included. Without one the query is trimmed and put in parentheses,
  // so that the date limit covers the whole of x OR y. Days are held between 1 and 3650: 0 becomes
  // 1 and 3651 becomes 3650.
  const std::vector<std::tuple<std::string, std::uint32_t, std::string>> cases = {
      {R"(x AND "last 30 days"[dp])", 90, R"(x AND "last 90 days"[edat])"},
      {R"(x AND "LAST 30 DAYS"[Date - Entry] OR y )", 0, R"(x AND "last 1 days"[edat] OR y )"},
      {"  x OR y  ", 90, R"((x OR y) AND "last 90 days"[edat])"},
      {"", 30, R"(() AND "last 30 days"[edat])"},
      {"x", 3651, R"((x) AND "last 3650 days"[edat])"},
      {"x", 3650, R"((x) AND "last 3650 days"[edat])"},
      {"x", 0, R"((x) AND "last 1 days"[edat])"},
  };
  for (const auto& [query, days, out] : cases) EXPECT_EQ(st::pubmed_set_recency(query, days), out) << query;
}

TEST(StrategyChecks, PubmedSyntax) {
  const std::string a4000(4000, 'a');
  // Takes 8000 bytes for 4000 characters, since ñ is two bytes in UTF-8. It has to pass, which
  // shows that the limit counts characters and not bytes.
  std::string n4000;
  for (int i = 0; i < 4000; ++i) n4000 += "ñ";
  // Where two faults meet, the order of the checks shows: 4001 characters ending in a control
  // character report the length, and a control character before an open quote reports the control.
  // A carriage return passes at the end, where trimming removes it, but not in the middle.
  // Parentheses inside quotes don't count, and a closing one before its opener is refused even
  // though the totals balance.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"asthma[tiab]", std::nullopt},
      {"a\tb\nc", std::nullopt},
      {"a AND b\r", std::nullopt},
      {"a\rb", "La consulta contiene caracteres de control."},
      {"a\u0085b", "La consulta contiene caracteres de control."},
      {" \n\u00a0 ", "La consulta está vacía."},
      {"  " + a4000 + "  ", std::nullopt},
      {n4000, std::nullopt},
      {a4000 + "b", "La consulta supera los 4.000 caracteres."},
      {n4000 + "\x01", "La consulta supera los 4.000 caracteres."},
      {R"("a (b" AND c)", std::nullopt},
      {R"("a" AND "b)", "Hay unas comillas sin cerrar."},
      {"a) AND (b", "Hay un paréntesis de cierre de más."},
      {"(a AND (b)", "Hay un paréntesis sin cerrar."},
      {R"x((a ")" AND b)x", "Hay un paréntesis sin cerrar."},
      {"\x01\"", "La consulta contiene caracteres de control."},
  };
  for (const auto& [query, message] : cases) EXPECT_EQ(st::check_pubmed_syntax(query), message) << query.substr(0, 40);
}

TEST(StrategyChecks, OpenAlexQuery) {
  using Q = st::OpenAlexQuery;
  // Q holds search, filter and sort in that order. Leading question marks and blank pieces between
  // ampersands are skipped, and names and values are trimmed. The split is at the first equals
  // sign, so filter=a=b keeps a=b as its value, and %41 stays undecoded.
  const std::vector<std::pair<std::string, Q>> accepted = {
      {"?search=x", {"x", {}, {}}},
      {"  ??search=x", {"x", {}, {}}},
      {"search=x&&filter=y&", {"x", "y", {}}},
      {"filter=a=b", {{}, "a=b", {}}},
      {" sort = cited_by_count:desc & filter= from_publication_date:{desde} ", {{}, "from_publication_date:{desde}", "cited_by_count:desc"}},
      {"search=x& &filter=%41", {"x", "%41", {}}},
  };
  for (const auto& [query, q] : accepted) {
    auto parsed = st::parse_openalex_query(query);
    ASSERT_TRUE(parsed) << query << ": " << parsed.error();
    EXPECT_EQ(*parsed, q) << query;
  }
  // The limit covers the whole query: the 7 characters of search= plus 3994 make 4001. Unlike the
  // PubMed check, this one refuses tabs and line feeds inside the text. An empty value is reported
  // before an unknown name, as foo= shows, and names are case-sensitive.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {" ?? ", "La consulta está vacía."},
      {"search=" + std::string(3994, 'x'), "La consulta supera los 4.000 caracteres."},
      {"search=x\tfilter=y", "La consulta contiene saltos de línea o caracteres de control."},
      {"search=x\n&filter=y", "La consulta contiene saltos de línea o caracteres de control."},
      {"search=x\u0080", "La consulta contiene saltos de línea o caracteres de control."},
      {"search=x& oops &filter=y", "Falta «=» en « oops »."},
      {"search=", "El parámetro «search» está vacío."},
      {"foo=", "El parámetro «foo» está vacío."},
      {"Search=x", "OpenAlex: el parámetro «Search» no se admite aquí (solo search, filter y sort)."},
      {"search=x& =y", "OpenAlex: el parámetro «» no se admite aquí (solo search, filter y sort)."},
      {"search=x&search=y", "El parámetro «search» está repetido."},
      {"sort=a", "La consulta necesita «filter=» o «search=»."},
  };
  for (const auto& [query, message] : refused) {
    auto parsed = st::parse_openalex_query(query);
    ASSERT_FALSE(parsed) << query;
    EXPECT_EQ(parsed.error(), message) << query;
  }
  EXPECT_TRUE(st::parse_openalex_query("search=" + std::string(3993, 'x')));
  EXPECT_TRUE(st::parse_openalex_query("\tsearch=x\n")) << "trimmed before the control check";
}

TEST(StrategyChecks, OpenAlexResolveAndUrl) {
  // Both placeholders are filled wherever they stand, in search as well as in filter, and the
  // leading blank and question mark come off.
  EXPECT_EQ(st::openalex_resolve(" ?filter=from_publication_date:{desde},to_publication_date:{hasta}&search={desde}",
                                 "2024-01-01", "2024-12-31"),
            "filter=from_publication_date:2024-01-01,to_publication_date:2024-12-31&search=2024-01-01");
  EXPECT_EQ(st::openalex_resolve("sort=x", "a", "b"), tl::unexpected(std::string("La consulta necesita «filter=» o «search=».")));

  const std::string select = "&select=" + std::string(st::kOpenAlexSelect);
  // Parameters come out as per-page, search, filter, sort and select, whatever their order in the
  // query. Values use form encoding: a blank becomes a plus sign and ñ its two UTF-8 bytes. The
  // base is joined as given, hence the double slash. Page sizes are held between 1 and 50, so 0
  // rises to 1 and 200 below falls to 50.
  EXPECT_EQ(st::openalex_url("https://oa.test/", "sort=cited_by_count:desc&filter=title.search:\"a b\"&search=ñ ~", 0),
            "https://oa.test//works?per-page=1&search=%C3%B1+%7E&filter=title.search%3A%22a+b%22"
            "&sort=cited_by_count%3Adesc" +
                select);
  EXPECT_EQ(st::openalex_url("https://oa.test", "?search=x", 200), "https://oa.test/works?per-page=50&search=x" + select);
  EXPECT_EQ(st::openalex_url("https://oa.test", "search=x", 15), "https://oa.test/works?per-page=15&search=x" + select);
  EXPECT_EQ(st::openalex_url("https://oa.test", "filter", 15), tl::unexpected(std::string("Falta «=» en «filter».")));
}

TEST(StrategyAnswers, QuotedList) {
  // Numbers and blank strings are left out, but a kept string is not trimmed, so the blanks around
  // a survive. When nothing usable is left there is no value at all, rather than an empty text.
  EXPECT_EQ(st::quoted_list(json::parse(R"([" a ", 3, "  ", "", "b\"c"])")), "« a », «b\"c»");
  for (const char* v : {"[]", "[\" \", 1]", "\"a\"", "null", "{\"a\":\"b\"}"}) {
    EXPECT_FALSE(st::quoted_list(json::parse(v))) << v;
  }
}

TEST(StrategyAnswers, PubmedSearch) {
  auto plain = st::parse_pubmed_search(R"({"esearchresult":{"count":"12","idlist":["3","1"]}})");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->ids, (std::vector<std::string>{"3", "1"}));
  EXPECT_EQ(plain->count, 12u);
  EXPECT_TRUE(plain->warnings.empty());
  EXPECT_FALSE(plain->query_translation);

  // Mixes the kinds of warning with entries that have to be dropped: the number among the ids, the
  // blank phrase and the number among the messages.
  auto full = st::parse_pubmed_search(R"({"header":{"type":"esearch","version":"0.3"},
   "esearchresult":{"count":"3","retmax":"3","idlist":["3",1,"2"],"querytranslation":"",
    "errorlist":{"phrasesnotfound":["xyzzy"," "],"fieldsnotfound":["[zz]","[yy]"]},
    "warninglist":{"phrasesignored":["and"],"quotedphrasesnotfound":["\"foo bar\""],
     "outputmessages":["No items found.","Quoted phrase not found.",""," No items found.",7]}}})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->ids, (std::vector<std::string>{"3", "2"}));
  EXPECT_EQ(full->query_translation, "") << "an empty translation is still given";
  // Missing phrases get a warning each, while unknown fields share one. Among the message strings,
  // just the exact text No items found. is removed; the variant with a leading blank stays. The
  // other three are joined with blanks, and the empty one in the middle leaves three blanks in a
  // row.
  EXPECT_EQ(full->warnings, (std::vector<std::string>{
                                "PubMed no reconoce «xyzzy» y lo ha descartado de la consulta.",
                                "PubMed no reconoce los campos «[zz]», «[yy]».",
                                "PubMed no encuentra la frase «\"foo bar\"» y la ha descartado de la consulta.",
                                "PubMed ha ignorado «and».",
                                "PubMed ha ignorado partes sueltas de la consulta: Quoted phrase not found.   No items found..",
                            }));

  // Each count is pasted into the JSON as it stands. A bare number, a negative, a value past 32
  // bits, an inner blank or an empty string reads as 0 without failing the answer, while a leading
  // plus sign is accepted.
  const std::vector<std::pair<std::string, std::uint32_t>> counts = {
      {"12", 0}, {R"("+12")", 12}, {R"("-1")", 0}, {R"("4294967296")", 0}, {R"("1 2")", 0}, {R"("")", 0}};
  for (const auto& [count, expected] : counts) {
    auto r = st::parse_pubmed_search(R"({"esearchresult":{"count":)" + count + "}}");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->count, expected) << count;
  }
  auto only_none_found =
      st::parse_pubmed_search(R"({"esearchresult":{"warninglist":{"outputmessages":["No items found."]}}})");
  ASSERT_TRUE(only_none_found);
  EXPECT_TRUE(only_none_found->warnings.empty());
  // An empty message still counts as one, so the warning has nothing between its colon and its
  // full stop.
  auto blank_message = st::parse_pubmed_search(R"({"esearchresult":{"warninglist":{"outputmessages":[""]}}})");
  ASSERT_TRUE(blank_message);
  EXPECT_EQ(blank_message->warnings, (std::vector<std::string>{"PubMed ha ignorado partes sueltas de la consulta: ."}));
}

TEST(StrategyAnswers, PubmedSearchErrors) {
  // An ERROR inside esearchresult wins over the count beside it. The text of the service goes into
  // detail, and the error is not marked as retryable because the query itself was refused.
  auto rejected = st::parse_pubmed_search(R"({"esearchresult":{"ERROR":"Invalid query: (( x","count":"3"}})");
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().code, ErrorCode::ProviderError);
  EXPECT_EQ(rejected.error().message, "PubMed no ha aceptado la consulta.");
  EXPECT_EQ(rejected.error().detail, "Invalid query: (( x");
  EXPECT_EQ(rejected.error().recovery, std::string(kRecovery));
  EXPECT_FALSE(rejected.error().retryable);

  // Valid JSON without an esearchresult object is a broken answer and not a refusal, so it may be
  // retried and has no detail. An ERROR at the top level makes no difference to that.
  for (const std::string body : {R"([])", R"({"header":{}})", R"({"esearchresult":["x"]})", R"({"ERROR":"x"})"}) {
    auto e = st::parse_pubmed_search(body);
    ASSERT_FALSE(e) << body;
    EXPECT_EQ(e.error().message, "PubMed ha devuelto una respuesta que no se puede interpretar.");
    EXPECT_FALSE(e.error().detail) << body;
    EXPECT_FALSE(e.error().recovery);
    EXPECT_TRUE(e.error().retryable);
  }
  auto garbage = st::parse_pubmed_search("<html>");
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().message, "PubMed ha devuelto una respuesta que no se puede interpretar.");
  EXPECT_TRUE(garbage.error().detail);
  EXPECT_TRUE(garbage.error().retryable);
}

TEST(StrategyAnswers, OpenAlexList) {
  const std::string work_prefix(evidence::providers::openalex::kWorkPrefix);
  // The count is 2^32 + 2, so its low 32 bits are 2. The entry without an id and the bare 3 are
  // skipped without failing the page, and title serves where display_name is absent.
  auto page = st::parse_openalex_list(R"({"meta":{"count":4294967298,"page":1},"results":[
      {"id":")" + work_prefix + R"(W100","display_name":"Salt","publication_year":2021},
      {"display_name":"no id"}, 3,
      {"id":")" + work_prefix + R"(W7","title":"Second"}]})");
  ASSERT_TRUE(page) << page.error().log_text();
  ASSERT_EQ(page->records.size(), 2u);
  EXPECT_EQ(page->records[0].openalex_id, "W100");
  EXPECT_EQ(page->records[0].title, "Salt");
  EXPECT_EQ(page->records[1].openalex_id, "W7");
  EXPECT_EQ(page->total, 2u) << "higher bits dropped";

  // A total that is missing, negative, a string or written with a decimal part reads as 0; the
  // page is still accepted because its results array is there.
  const std::vector<std::pair<std::string, std::uint32_t>> totals = {
      {R"({"meta":{"count":0},"results":[]})", 0}, {R"({"meta":{"count":-3},"results":[]})", 0},
      {R"({"meta":{"count":3.0},"results":[]})", 0}, {R"({"meta":{"count":"3"},"results":[]})", 0},
      {R"({"meta":[3],"results":[]})", 0}, {R"({"results":[]})", 0}, {R"({"meta":{"count":17},"results":[]})", 17}};
  for (const auto& [body, total] : totals) {
    auto p = st::parse_openalex_list(body);
    ASSERT_TRUE(p) << body;
    EXPECT_TRUE(p->records.empty());
    EXPECT_EQ(p->total, total) << body;
  }

  // These are 301 characters of two bytes each. The detail is expected to stop at 300 characters,
  // which is 600 bytes and not half a letter.
  std::string long_message;
  for (int i = 0; i < 301; ++i) long_message += "é";
  // A text in message is preferred to one in error, and when neither is a string a fixed text
  // takes their place. An object under results doesn't count as a list.
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {R"({"error":"Invalid query"})", "Invalid query"},
      {R"({"error":"E","message":"Bad filter"})", "Bad filter"},
      {R"({"error":3,"message":null})", "respuesta sin lista de resultados"},
      {R"([])", "respuesta sin lista de resultados"},
      {R"({"results":{}})", "respuesta sin lista de resultados"},
      {R"({"message":")" + long_message + R"("})", long_message.substr(0, 600)},
  };
  for (const auto& [body, detail] : refusals) {
    auto e = st::parse_openalex_list(body);
    ASSERT_FALSE(e) << body;
    EXPECT_EQ(e.error().code, ErrorCode::ProviderError);
    EXPECT_EQ(e.error().message, "OpenAlex no ha aceptado la consulta.");
    EXPECT_EQ(e.error().detail, detail);
    EXPECT_EQ(e.error().recovery, std::string(kRecovery));
    EXPECT_FALSE(e.error().retryable);
  }
  auto garbage = st::parse_openalex_list("{\"results\": [");
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().message, "OpenAlex ha devuelto una respuesta que no se puede interpretar.");
  EXPECT_TRUE(garbage.error().detail);
  EXPECT_TRUE(garbage.error().retryable);
}

TEST(StrategyAnswers, RecordsInSearchOrder) {
  const auto rec = [](std::optional<std::string> pmid, std::string title) {
    SourceRecord r;
    r.pmid = std::move(pmid);
    r.title = std::move(title);
    return r;
  };
  std::vector<SourceRecord> records = {rec({}, "none"), rec("2", "two"), rec("7", "stranger"), rec("9", "nine"),
                                       rec("5", "five"), rec({}, "none 2")};
  // five, nine and two follow the list. Records without a pmid, or with one that isn't listed, go
  // last in their former order, so the sort has to be stable.
  st::sort_by_search_order(records, {"5", "9", "2"});
  std::vector<std::string> titles;
  for (const auto& r : records) titles.push_back(r.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"five", "nine", "two", "none", "stranger", "none 2"}));
}

}  // namespace strategies_test
