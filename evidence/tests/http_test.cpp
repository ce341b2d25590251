// Provider requests through the real egress firewall to a fake HTTPS server, with the
// revalidation cache in the real database.
#include <gtest/gtest.h>

#include <thread>

#include "core/egress/firewall.hpp"
#include "evidence/providers/http.hpp"
#include "evidence/providers/pubmed.hpp"
#include "evidence/tests/provider_fixture.hpp"

namespace http_test {

using contracts::ErrorCode;
using evidence::providers::cache_key;
using evidence::providers::fetch;
using evidence::providers::form_encode;
using evidence::providers::ProviderRequest;

namespace {

// Each test installs a server handler with serve, sends requests through fetch and then compares
// three things: the response, the requests the server recorded in hits, and the row left in
// evidence_http_cache. Handlers that capture a local counter or flag change their answer from one
// request to the next.
class FetchTest : public provider_test::ProviderFixture {
 protected:
  std::string url(const std::string& path) { return endpoints_.crossref + path; }
  ProviderRequest crossref(const std::string& path) {
    return {"evidence.crossref", url(path), "application/json"};
  }
  // The key is the URL as cache_key leaves it, without any api_key. A NULL column reads as
  // "<null>", which sets it apart from an empty text.
  std::string row(const std::string& column, const std::string& key) {
    return text("SELECT " + column + " FROM evidence_http_cache WHERE url = '" + key + "'");
  }
};

}  // namespace

TEST(ProviderText, FormEncodeAndCacheKey) {
  // A space becomes "+", and brackets and the colon are percent-encoded.
  EXPECT_EQ(form_encode("(asthma) AND 2020:3000[dp]"), "%28asthma%29+AND+2020%3A3000%5Bdp%5D");
  // Encoding works on UTF-8 bytes, so "á" gives two escapes. Of the punctuation here "*", "-", "."
  // and "_" stay as they are, while "~" is encoded.
  EXPECT_EQ(form_encode("á~*-._ &"), "%C3%A1%7E*-._+%26");
  // Only parameters named exactly api_key are dropped, so xapi_key and API_KEY stay. The "?" goes
  // too when nothing is left after it. In "a=&&api_key=S" the empty middle part survives, which
  // leaves "a=&".
  const std::vector<std::pair<std::string, std::string>> keys = {
      {"https://h/p?a=1&api_key=S&b=2", "https://h/p?a=1&b=2"},
      {"https://h/p?api_key=S", "https://h/p"},
      {"https://h/p?api_key=S&api_key=T", "https://h/p"},
      {"https://h/p?xapi_key=1&API_KEY=2", "https://h/p?xapi_key=1&API_KEY=2"},
      {"https://h/p?a=&&api_key=S", "https://h/p?a=&"},
      {"https://h/p", "https://h/p"},
  };
  for (const auto& [in, out] : keys) EXPECT_EQ(cache_key(in), out) << in;
}

TEST_F(FetchTest, EtagRevalidationServesTheStoredCopy) {
  serve([](const httplib::Request& req, httplib::Response& res) {
    // A 304 is sent only when the stored tag comes back. It carries a different tag so that the
    // test can tell whether a 304 alters the stored row.
    if (req.get_header_value("if-none-match") == "W/\"v1\"") {
      res.status = 304;
      res.set_header("ETag", "W/\"other\"");
      return;
    }
    res.set_header("ETag", "W/\"v1\"");
    res.set_content("{\"ok\":1}", "application/json");
  });
  auto first = fetch(*ctx_, crossref("/works/a"));
  ASSERT_TRUE(first) << first.error().log_text();
  EXPECT_EQ(first->status, 200);
  EXPECT_FALSE(first->from_cache);
  const std::string key = url("/works/a");
  EXPECT_EQ(row("etag", key), "W/\"v1\"");
  // Kept for comparison: a 304 must move fetched_at forward although the body stays the same.
  const std::string fetched = row("fetched_at", key);

  auto second = fetch(*ctx_, crossref("/works/a"));
  ASSERT_TRUE(second) << second.error().log_text();
  // The caller sees the stored status 200 and not the 304; from_cache is what tells the two
  // answers apart.
  EXPECT_EQ(second->status, 200);
  EXPECT_EQ(second->body, "{\"ok\":1}");
  EXPECT_TRUE(second->from_cache);
  EXPECT_EQ(row("etag", key), "W/\"v1\"") << "the 304's own headers are ignored";
  EXPECT_NE(row("fetched_at", key), fetched);
  auto h = hits();
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].if_none_match, "");
  EXPECT_EQ(h[1].if_none_match, "W/\"v1\"");
  EXPECT_EQ(h[1].accept, "application/json");
  EXPECT_EQ(h[1].target, "/works/a");
}

TEST_F(FetchTest, AnswerWithoutEtagClearsTheStoredOne) {
  int n = 0;
  serve([&n](const httplib::Request&, httplib::Response& res) {
    // The counter rises inside the condition, so the first request gets the tag and "one", and
    // later ones get "two" with no tag.
    if (n++ == 0) res.set_header("ETag", "\"e\"");
    res.set_content(n == 1 ? "one" : "two", "text/plain");
  });
  ASSERT_TRUE(fetch(*ctx_, crossref("/works/b")));
  ASSERT_TRUE(fetch(*ctx_, crossref("/works/b")));
  // The new body must not keep the old tag. Otherwise the third request would send "e", and a 304
  // to it would vouch for a body that never had that tag.
  EXPECT_EQ(row("etag", url("/works/b")), "<null>");
  EXPECT_EQ(row("body", url("/works/b")), "two");
  ASSERT_TRUE(fetch(*ctx_, crossref("/works/b")));
  auto h = hits();
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h[1].if_none_match, "\"e\"");
  EXPECT_EQ(h[2].if_none_match, "");
}

TEST_F(FetchTest, StatusesOtherThanSuccess) {
  struct Case {
    int status;
    std::string body;
    std::optional<ErrorCode> code;  // none: returned as a response
    std::string detail;
  };
  const std::vector<Case> cases = {
      {304, "", ErrorCode::ProviderError, "HTTP 304"},  // no stored row to serve
      {404, "missing", std::nullopt, ""},
      {403, "Rate Limit Exceeded", ErrorCode::RateLimited, ""},
      {403, "rate LIMIT reached", ErrorCode::RateLimited, ""},
      {403, "Forbidden", ErrorCode::ProviderError, "HTTP 403"},
      {400, "bad", ErrorCode::ProviderError, "HTTP 400"},
  };
  for (const auto& c : cases) {
    serve([&c](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, "text/plain");
    });
    // The three 403 cases share one path. They do not affect each other, because none of these
    // answers is stored, as the count after the loop confirms.
    auto got = fetch(*ctx_, crossref("/works/s" + std::to_string(c.status)));
    if (!c.code) {
      ASSERT_TRUE(got) << c.status;
      EXPECT_EQ(got->status, c.status);
      EXPECT_EQ(got->body, c.body);
      EXPECT_FALSE(got->from_cache);
      continue;
    }
    ASSERT_FALSE(got) << c.status << " " << c.body;
    EXPECT_EQ(got.error().code, *c.code) << c.body;
    // Each failure in this table is marked retryable, even the 400.
    EXPECT_TRUE(got.error().retryable);
    // The two kinds of error fill opposite fields: a used-up quota has recovery advice and no
    // detail, a provider error has the HTTP status as detail and no advice.
    if (*c.code == ErrorCode::RateLimited) {
      EXPECT_EQ(got.error().message, "El proveedor (evidence.crossref) ha agotado su cuota por ahora.");
      EXPECT_EQ(got.error().recovery,
                "Vuelve a intentarlo más tarde. Los registros ya guardados siguen disponibles con su fecha de "
                "última comprobación.");
      EXPECT_FALSE(got.error().detail);
    } else {
      EXPECT_EQ(got.error().message, "El proveedor (evidence.crossref) ha devuelto un error.");
      EXPECT_EQ(got.error().detail, c.detail);
      EXPECT_FALSE(got.error().recovery);
    }
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM evidence_http_cache"), 0);
}

TEST_F(FetchTest, NotFoundLeavesAnEarlierCopy) {
  // The handler reads this flag by reference, so setting it later turns the same URL from 200 into
  // 404.
  bool gone = false;
  serve([&gone](const httplib::Request&, httplib::Response& res) {
    res.status = gone ? 404 : 200;
    res.set_content(gone ? "gone" : "here", "text/plain");
  });
  ASSERT_TRUE(fetch(*ctx_, crossref("/works/c")));
  gone = true;
  auto second = fetch(*ctx_, crossref("/works/c"));
  ASSERT_TRUE(second);
  // The 404 reaches the caller as a normal response, but the row keeps the earlier body and its
  // status 200.
  EXPECT_EQ(second->status, 404);
  EXPECT_EQ(second->body, "gone");
  EXPECT_EQ(row("body", url("/works/c")), "here");
  EXPECT_EQ(row("status", url("/works/c")), "200");
}

TEST_F(FetchTest, RepeatsOfALastingServerError) {
  serve([](const httplib::Request&, httplib::Response& res) { res.status = 503; });
  struct Case {
    std::string origin;
    std::string base;
    // Requests the server should see for one fetch, repeats included. The exact origin
    // "evidence.openalex" is sent once and the others three times; a capital letter or a trailing
    // space is enough to miss the exception, though the address is the same.
    std::size_t sent;
  };
  const std::vector<Case> cases = {
      {"evidence.openalex", endpoints_.openalex, 1},
      {"evidence.pubmed", endpoints_.pubmed, 3},
      {"Evidence.openalex", endpoints_.openalex, 3},
      {"evidence.openalex ", endpoints_.openalex, 3},
  };
  for (const auto& c : cases) {
    // Hits pile up across requests, so they are cleared to count this case alone.
    clear_hits();
    auto got = fetch(*ctx_, {c.origin, c.base + "/x", "application/json"});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, ErrorCode::ProviderError);
    EXPECT_EQ(got.error().detail, "HTTP 503");
    EXPECT_EQ(hits().size(), c.sent) << c.origin;
  }
}

TEST_F(FetchTest, KeysNeverReachCacheLogOrErrors) {
  serve([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/fail") {
      res.status = 500;
      return;
    }
    res.set_content("{}", "application/json");
  });
  ASSERT_TRUE(fetch(*ctx_, {"evidence.pubmed", endpoints_.pubmed + "/e?db=pubmed&api_key=SECRET1", "application/json"}));
  // The two URLs differ only in the key, so they share one cache row: the count below is 1 and the
  // stored URL has no key.
  ASSERT_TRUE(fetch(*ctx_, {"evidence.pubmed", endpoints_.pubmed + "/e?db=pubmed&api_key=SECRET2", "application/json"}));
  auto failed = fetch(*ctx_, {"evidence.openalex", endpoints_.openalex + "/fail?api_key=SECRET3", "application/json"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(count("SELECT COUNT(*) FROM evidence_http_cache"), 1);
  EXPECT_EQ(text("SELECT url FROM evidence_http_cache"), endpoints_.pubmed + "/e?db=pubmed");
  auto h = hits();
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h[1].target, "/entrez/eutils/e?db=pubmed&api_key=SECRET2") << "the request itself carries the key";
  // All columns of all log rows are joined into one text, so a key would be found in whichever
  // column it had landed.
  std::string all_log;
  {
    auto lease = ctx_->db->acquire();
    auto st = core::store::Statement::prepare(**lease, "SELECT * FROM egress_log");
    ASSERT_TRUE(st);
    // A failed step counts as false and ends the loop just like the last row.
    while (st->step().value_or(false)) {
      for (int i = 0; i < st->column_count(); ++i) all_log += st->column_text(i).value_or("") + "|";
    }
  }
  // Without this check an empty log would pass the search below and prove nothing.
  EXPECT_FALSE(all_log.empty());
  EXPECT_EQ(all_log.find("SECRET"), std::string::npos) << all_log;
  EXPECT_EQ(failed.error().log_text().find("SECRET"), std::string::npos);
}

TEST_F(FetchTest, InvalidUtf8IsReplaced) {
  // The literal is split because "b" is a hex digit: written in one piece, the escape would read
  // as \xffb.
  serve([](const httplib::Request&, httplib::Response& res) { res.set_content("a\xff" "b", "text/plain"); });
  auto got = fetch(*ctx_, crossref("/works/u"));
  ASSERT_TRUE(got);
  // EF BF BD is U+FFFD, the replacement character, in UTF-8. The one bad byte becomes these three,
  // both in the response and in the stored body.
  EXPECT_EQ(got->body, "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(row("body", url("/works/u")), "a\xEF\xBF\xBD" "b");
}

TEST_F(FetchTest, OfflineNeverServesTheCache) {
  serve([](const httplib::Request&, httplib::Response& res) { res.set_content("cached", "text/plain"); });
  ASSERT_TRUE(fetch(*ctx_, crossref("/works/o")));
  ASSERT_TRUE(ctx_->egress->set_offline_mode(true));
  // A copy of this very URL is stored, yet offline mode gives an error in its place. The hit count
  // stays at 1, so nothing was sent either.
  auto got = fetch(*ctx_, crossref("/works/o"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, ErrorCode::EgressBlocked);
  EXPECT_EQ(hits().size(), 1u);
}

TEST_F(FetchTest, UncachedNeverRevalidatesNorStores) {
  int n = 0;
  serve([&n](const httplib::Request&, httplib::Response& res) {
    ++n;
    // The third request is the second uncached one; its 403 shows that the body rule for quotas
    // applies on this path too.
    if (n == 3) {
      res.status = 403;
      res.set_content("rate limit", "text/plain");
      return;
    }
    res.set_header("ETag", "\"x\"");
    res.set_content(n == 1 ? "first" : "second", "text/plain");
  });
  ASSERT_TRUE(fetch(*ctx_, crossref("/works/n")));
  const std::string fetched = row("fetched_at", url("/works/n"));
  auto got = evidence::providers::strategies::fetch_uncached(*ctx_, crossref("/works/n"));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, "second");
  // The row still holds the body and time of the first fetch, although the server has since
  // answered "second".
  EXPECT_EQ(row("body", url("/works/n")), "first");
  EXPECT_EQ(row("fetched_at", url("/works/n")), fetched);
  // The first answer stored a tag, so an empty header here shows that the uncached path does not
  // send it.
  EXPECT_EQ(hits()[1].if_none_match, "");
  auto limited = evidence::providers::strategies::fetch_uncached(*ctx_, crossref("/works/n"));
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().code, ErrorCode::RateLimited);
  // The advice differs from that of fetch: it does not mention the date of the last check.
  EXPECT_EQ(limited.error().recovery, "Vuelve a intentarlo más tarde. Lo ya guardado sigue disponible.");
}

TEST_F(FetchTest, ProviderOutlivingItsContext) {
  auto provider = evidence::providers::PubmedProvider::create(ctx_);
  // Moving ctx_ out and resetting the copy drops the fixture's hold on the context. The provider
  // does not keep it alive, so its next call finds it gone and reports an error that is not
  // retryable.
  auto ctx = std::move(ctx_);
  ctx.reset();
  auto got = provider->resolve_pmid("1");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, ErrorCode::Internal);
  EXPECT_EQ(got.error().message, "Se ha producido un error interno.");
  EXPECT_EQ(got.error().detail, "el contexto de aplicación ya no existe");
  EXPECT_FALSE(got.error().retryable);
}

}  // namespace http_test
