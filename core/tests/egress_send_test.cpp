// Sending through the firewall against real HTTP and HTTPS servers on 127.0.0.1: decisions and
// their log rows, TLS with a certificate authority made by the test, retries, redirects, audio
// uploads and streamed downloads.
#include <openssl/sha.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <sys/socket.h>
#include <netinet/in.h>
#include <thread>

#include <gtest/gtest.h>

#include "core/tests/egress_fixture.hpp"

namespace egress_send_test {

namespace {

using namespace core::egress;
using contracts::ErrorCode;
using Cat = EgressCategory;
using V = EgressVerdict;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Hit {
  std::string host;  // without port
  std::string method;
  std::string path;
  httplib::Headers headers;
  std::string body;
  httplib::MultipartFormDataMap files;
};

// Writes the high half of a byte before the low half, so the byte 0x4D ('M') becomes "4d". The
// result is 64 lower-case characters, the form in which download() is expected to hand back a
// digest.
std::string sha256_hex(std::string_view data) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : md) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

// The cast to unsigned char matters because toupper has undefined behaviour for negative values,
// which a plain char above 0x7F can be.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Runs an HTTPS and an HTTP server that share one path: a server thread calls serve(), which
// records the request in hits_ and then lets the handler set with on() shape the answer. The test
// thread sends through a firewall, then compares the result, the recorded hits and the log rows.
// Because both sides touch hits_ and handler_, they go through mutex_.
class SendTest : public egress_test::DbFixture {
 protected:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&, const Hit&)>;

  // The certificate authority must exist before the HTTPS server, which is built from its
  // certificate and key files. Routes are registered before start(), so no request can arrive at a
  // server without them.
  void SetUp() override {
    DbFixture::SetUp();
    pki_ = std::make_unique<egress_test::TestPki>(dir_.path());
    https_ = std::make_unique<egress_test::Server>(
        std::make_unique<httplib::SSLServer>(pki_->cert_file.c_str(), pki_->key_file.c_str()));
    http_ = std::make_unique<egress_test::Server>(std::make_unique<httplib::Server>());
    for (auto* s : {https_.get(), http_.get()}) {
      // One catch-all route per method leads to serve(), so a test can use any path without
      // registering it.
      auto route = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
      s->http().Get(".*", route);
      s->http().Post(".*", route);
      s->http().Put(".*", route);
      s->start();
    }
  }

  // release_ goes first so that a content provider still waiting on it can finish. The servers are
  // then destroyed by hand because mutex_, handler_ and hits_ are declared after them and would
  // otherwise be destroyed earlier, while a server thread might still use them.
  void TearDown() override {
    release_ = true;
    https_.reset();
    http_.reset();
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    Hit hit;
    std::string host = req.get_header_value("Host");
    // Cuts at the last colon, so "api.crossref.org:8443" is stored as "api.crossref.org". With no
    // colon rfind gives npos and the whole text is kept.
    hit.host = host.substr(0, host.rfind(':'));
    hit.method = req.method;
    hit.path = req.path;
    hit.headers = req.headers;
    hit.body = req.body;
    hit.files = req.files;
    Handler h;
    {
      // The hit is stored before the handler runs, so a request counts as received even if its
      // answer stalls. The handler is copied here and called after the lock is gone; a slow one
      // then does not hold up other requests, and one that called hits() would not deadlock.
      std::lock_guard lock(mutex_);
      hits_.push_back(hit);
      h = handler_;
    }
    if (h) h(req, res, hit);
  }

  void on(Handler h) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(h);
  }
  // Returns a copy, so a reference into it, such as hits().back(), dies at the end of the
  // expression. Tests that need a hit for longer copy it into a Hit of their own.
  std::vector<Hit> hits() {
    std::lock_guard lock(mutex_);
    return hits_;
  }

  EgressOptions tls_options(bool with_ca = true) {
    EgressOptions o;
    if (with_ca) o.test_ca_file = pki_->ca_file;
    o.test_loopback_peers = true;
    for (const auto& h : egress_test::kPinnedHosts)
      o.test_resolve.push_back(h + ":" + std::to_string(https_->port()) + ":127.0.0.1");
    return o;
  }
  // Keeps the real host name in the URL, so host rules, certificate check and Host header all work
  // on that name. An empty path yields a URL that ends after the port.
  std::string https(std::string_view host, std::string_view path) {
    return "https://" + std::string(host) + ":" + std::to_string(https_->port()) + std::string(path);
  }
  std::string http_local(std::string_view path) {
    return "http://127.0.0.1:" + std::to_string(http_->port()) + std::string(path);
  }

  // Every text of every log row, for checks that secrets never reach it.
  std::string log_dump() {
    // Selecting every column means that one added to the table later is searched for secrets as
    // well, without a change here.
    auto lease = pool_->acquire();
    auto st = core::store::Statement::prepare(**lease, "SELECT * FROM egress_log");
    std::string out;
    while (st->step().value()) {
      for (int i = 0; i < st->column_count(); ++i) out += st->column_text(i).value_or("NULL") + "|";
      out += "\n";
    }
    return out;
  }

  std::unique_ptr<egress_test::TestPki> pki_;
  std::unique_ptr<egress_test::Server> https_, http_;
  std::mutex mutex_;
  Handler handler_;
  std::vector<Hit> hits_;
  std::atomic<bool> release_{false};
};

TEST_F(SendTest, LoopbackAnswerHeadersAndLogRowWithoutSecrets) {
  auto fw = firewall(true);
  on([](const httplib::Request&, httplib::Response& res, const Hit&) {
    res.set_header("ETag", "\"v7\"");
    // The value holds bytes outside ASCII. The answer must still succeed, but this header is
    // expected to be missing from the result.
    res.set_header("X-Odd", "caf\xC3\xA9");
    res.set_content("hola", "text/plain");
  });
  // Both secrets, one in the query and one in a header, contain the word SECRET, so one search of
  // the log dump finds either. Query and fragment must be cut off before logging, which leaves
  // "/items/1".
  auto req = EgressRequest::get(Cat::Bibliography, "evidence.test", http_local("/items/1?api_key=QSECRET#frag"));
  req.header("x-api-key", "HSECRET").header("accept", "application/json");
  auto res = fw->send(req);
  ASSERT_TRUE(res.has_value()) << res.error().message << " " << res.error().detail.value_or("");
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "hola");
  EXPECT_EQ(res->etag(), "\"v7\"");
  EXPECT_FALSE(res->headers.contains("x-odd"));
  EXPECT_EQ(res->headers.at("content-type"), "text/plain");

  auto seen = hits();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].headers.find("User-Agent")->second, kUserAgent);
  // Shows that the header really went out; without this, a log free of secrets could just mean
  // that the header had been dropped.
  EXPECT_EQ(seen[0].headers.find("x-api-key")->second, "HSECRET");

  auto log = rows(*fw);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].host, "127.0.0.1");
  EXPECT_EQ(log[0].path, "/items/1");
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].verdict, V::Allowed);
  EXPECT_EQ(log[0].status, 200);
  EXPECT_EQ(log[0].request_bytes, 0);
  EXPECT_EQ(log[0].content_type, std::nullopt);
  EXPECT_EQ(log[0].origin, "evidence.test");
  const std::string dump = log_dump();
  EXPECT_EQ(dump.find("SECRET"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("frag"), std::string::npos) << dump;
}

TEST_F(SendTest, RefusedRequestsAreLoggedAndNeverSent) {
  auto fw = firewall(false, tls_options());
  // Input and expected row together: url and offline set up the request, while verdict, host and
  // path are what the log must hold afterwards.
  struct Case {
    std::string url;
    bool offline;
    V verdict;
    std::string host;
    std::string path;
  } cases[] = {
      {http_local("/x"), false, V::BlockedScheme, "127.0.0.1", "/x"},
      {"::no url::", false, V::BlockedScheme, "(url no válida)", ""},
      {https("example.com", "/"), false, V::BlockedHost, "example.com", "/"},
      {https("api.crossref.org", ""), true, V::BlockedOfflineMode, "api.crossref.org", "/"},
  };
  for (const auto& c : cases) {
    // Set anew for each case, so one case's mode cannot leak into the next. The offline case uses
    // a permitted host over HTTPS, which leaves the mode as the sole reason for its refusal.
    ASSERT_TRUE(fw->set_offline_mode(c.offline));
    auto res = fw->send(EgressRequest::get(Cat::Bibliography, "t", c.url));
    ASSERT_FALSE(res.has_value()) << c.url;
    EXPECT_EQ(res.error().code, ErrorCode::EgressBlocked);
    // An unreadable URL is logged under a placeholder host, but the error is built with an empty
    // one, hence the switch between the two.
    EXPECT_EQ(res.error(), EgressFirewall::block_error(c.verdict, c.host == "(url no válida)" ? "" : c.host));
    auto log = rows(*fw);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].verdict, c.verdict) << c.url;
    EXPECT_EQ(log[0].host, c.host);
    EXPECT_EQ(log[0].path, c.path);
    // No status, because no server answered. An allowed request whose connection fails has none
    // either, so the verdict is what tells the two apart.
    EXPECT_EQ(log[0].status, std::nullopt);
  }
  EXPECT_TRUE(hits().empty());
  // log_blocked records a refusal decided by the caller and returns the matching error without
  // sending anything.
  auto blocked = fw->log_blocked(EgressRequest::get(Cat::AiText, "ai.gateway", https("ai.example.org", "/v1")),
                                 V::BlockedPrivacy);
  EXPECT_EQ(blocked.message, "Hay posibles datos personales pendientes de revisar.");
  EXPECT_EQ(rows(*fw)[0].verdict, V::BlockedPrivacy);
  // Four rows from the cases plus the one from log_blocked: a refusal leaves exactly one row.
  EXPECT_EQ(rows(*fw).size(), 5u);
}

TEST_F(SendTest, HttpsNeedsATrustedCertificate) {
  on([](const httplib::Request&, httplib::Response& res, const Hit&) { res.set_content("{\"ok\":true}", "application/json"); });
  auto trusted = firewall(false, tls_options());
  auto res = trusted->send(EgressRequest::get(Cat::Bibliography, "t", https("api.crossref.org", "/works?q=x")));
  ASSERT_TRUE(res.has_value()) << res.error().message << " " << res.error().detail.value_or("");
  EXPECT_EQ(res->json().value()["ok"], true);

  // Without the test authority the system roots apply, and they do not know it.
  auto system_roots = firewall(false, tls_options(false));
  // Goes to the same server and name as before, so the missing authority is the one difference.
  // The handshake fails before any HTTP is spoken, which is why the hit count stays at the 1 left
  // by the first request.
  auto refused = system_roots->send(EgressRequest::get(Cat::Bibliography, "t", https("api.crossref.org", "/works")));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, ErrorCode::Network);
  // The host followed by a colon would mean that the local address and port mapping had found its
  // way into the error detail.
  EXPECT_EQ(refused.error().detail->find("api.crossref.org:"), std::string::npos);
  EXPECT_EQ(hits().size(), 1u);
  auto log = rows(*system_roots);
  // The verdict records the firewall's decision, not the outcome: the request was allowed, then
  // failed without a status.
  EXPECT_EQ(log[0].verdict, V::Allowed);
  EXPECT_EQ(log[0].status, std::nullopt);
}

TEST_F(SendTest, PacingReservesOneSlotPerInterval) {
  auto fw = firewall(false);
  std::vector<Clock::time_point> starts(3);
  const auto t0 = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([&, i] {
      // The three threads compete for the same host, so their slots fall at about 0, 350 and 700
      // ms after the first reservation.
      fw->throttle("eutils.ncbi.nlm.nih.gov", 350ms);
      starts[i] = Clock::now();
    });
  for (auto& t : threads) t.join();
  // Threads may win their slots in any order; sorting makes the gaps comparable.
  std::sort(starts.begin(), starts.end());
  // A start is noted after the thread wakes, so a late first thread can make the gap look slightly
  // shorter than 350 ms; 5 ms are allowed for that. The next check needs no such margin, since t0
  // was taken before any slot was reserved.
  EXPECT_GE(starts[1] - starts[0], 345ms);
  EXPECT_GE(starts[2] - t0, 700ms);
  // A stopped wait gives up its sleep.
  std::stop_source stop;
  // Stop is requested before the call, so throttle must notice a token that is already stopped,
  // and must answer false so the caller knows it has no slot.
  stop.request_stop();
  EXPECT_FALSE(fw->throttle("eutils.ncbi.nlm.nih.gov", 350ms, stop.get_token()));
}

TEST_F(SendTest, RetriesAnswersThenLogsOnce) {
  auto fw = firewall(false, tls_options());
  // Counts attempts across requests, which may be served by different threads, hence atomic. A
  // path that recovers fails when the count is 0 and succeeds from then on.
  std::atomic<int> n{0};
  on([&](const httplib::Request& req, httplib::Response& res, const Hit&) {
    const int i = n++;
    if (req.path == "/flaky") {
      res.status = i == 0 ? 503 : 200;
    } else if (req.path == "/after") {
      res.status = i == 0 ? 429 : 200;
      res.set_header("Retry-After", "1");
    } else if (req.path == "/busy") {
      res.status = 429;
    } else if (req.path == "/down") {
      res.status = 503;
    }
  });
  auto t = Clock::now();
  auto flaky = fw->send(EgressRequest::get(Cat::Bibliography, "t", https("api.crossref.org", "/flaky")));
  ASSERT_TRUE(flaky.has_value());
  EXPECT_EQ(flaky->status, 200);
  // The 503 is followed by a pause of at least half a second before the second attempt.
  EXPECT_GE(Clock::now() - t, 500ms);
  EXPECT_EQ(hits().size(), 2u);
  // Two attempts reached the server, yet they make one row, which carries the status of the last
  // answer.
  EXPECT_EQ(rows(*fw).size(), 1u);
  EXPECT_EQ(rows(*fw)[0].status, 200);

  // Without the reset the count would already be 2, "/after" would answer 200 at once and the wait
  // would not be tested.
  n = 0;
  auto after_req = EgressRequest::get(Cat::Bibliography, "t", https("api.crossref.org", "/after"));
  after_req.retries = 1;
  t = Clock::now();
  ASSERT_TRUE(fw->send(after_req).has_value());
  // Retry-After: 1 asks for one second, and the retry must not come sooner.
  EXPECT_GE(Clock::now() - t, 1000ms);

  auto busy = EgressRequest::get(Cat::Bibliography, "t", https("api.crossref.org", "/busy"));
  // With no retries left the first 429 becomes the final result: a retryable RateLimited error for
  // the caller, while the row still keeps the status 429.
  busy.retries = 0;
  auto limited = fw->send(busy);
  ASSERT_FALSE(limited.has_value());
  EXPECT_EQ(limited.error().code, ErrorCode::RateLimited);
  EXPECT_EQ(limited.error().message, "«api.crossref.org» ha limitado temporalmente las peticiones.");
  EXPECT_TRUE(limited.error().retryable);
  EXPECT_EQ(rows(*fw)[0].status, 429);

  // A POST is never retried and its 5xx is the caller's to judge.
  const auto before = hits().size();
  auto post = fw->send(EgressRequest::post_json(Cat::Bibliography, "t", https("api.crossref.org", "/down"), {{"q", 1}}));
  // The call counts as successful because an answer arrived, even though its status is 503. A
  // single extra hit proves that the body was sent once.
  ASSERT_TRUE(post.has_value());
  EXPECT_EQ(post->status, 503);
  EXPECT_EQ(hits().size(), before + 1);
  EXPECT_EQ(hits().back().body, R"({"q":1})");
  EXPECT_EQ(rows(*fw)[0].content_type, "application/json");
  // The body {"q":1} is 7 bytes long.
  EXPECT_EQ(rows(*fw)[0].request_bytes, 7);
}

TEST_F(SendTest, ConnectionFailuresRetryThenReportOffline) {
  auto fw = firewall(true);
  // A port that nobody listens on.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so the system picks a free one at bind. getsockname reads which one, and
  // closing the socket leaves it without a listener.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);
  ::close(s);

  auto req = EgressRequest::get(Cat::Bibliography, "t", "http://127.0.0.1:" + std::to_string(port) + "/x");
  // One retry means two refused connections with a pause of at least a second between them, which
  // the elapsed time below confirms.
  req.retries = 1;
  const auto t = Clock::now();
  auto res = fw->send(req);
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().code, ErrorCode::Offline);
  EXPECT_TRUE(res.error().retryable);
  EXPECT_GE(Clock::now() - t, 1000ms);
  auto log = rows(*fw);
  // As with retried answers, both failed attempts share one row, here without a status.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].verdict, V::Allowed);
  EXPECT_EQ(log[0].status, std::nullopt);
}

TEST_F(SendTest, RedirectsStayWithinTheRequestsCategory) {
  auto fw = firewall(false, tls_options());
  // Makes the AI host permitted for its own category, so the refusal further down is caused by the
  // redirect and not by the first address. The audio host is added for the same reason.
  ASSERT_TRUE(fw->allow_host("ai.example.org", Cat::AiText));
  ASSERT_TRUE(fw->allow_audio_host("audio.example.org"));
  const int port = https_->port();
  on([port](const httplib::Request& req, httplib::Response& res, const Hit&) {
    auto to = [&](std::string url) {
      res.status = 302;
      res.set_header("Location", url);
    };
    // Redirect targets need the test port too, because the name mapping holds for that port.
    const std::string p = ":" + std::to_string(port);
    if (req.path == "/to-model") to("https://huggingface.co" + p + "/x");
    else if (req.path == "/to-same") to("https://api.openalex.org" + p + "/landing");
    else if (req.path == "/to-http") to("http://api.openalex.org" + p + "/landing");
    else if (req.path.rfind("/loop/", 0) == 0) to("/loop/" + std::to_string(std::stoi(req.path.substr(6)) + 1));
    else if (req.path == "/ai" || req.path == "/upload") {
      // 307 asks the client to repeat the same method and body, so following it would send the
      // text or the audio to a second address.
      res.status = 307;
      res.set_header("Location", "/elsewhere");
    } else res.set_content("llegada", "text/plain");
  });
  auto bib = [&](std::string path) {
    auto r = EgressRequest::get(Cat::Bibliography, "t", https("api.crossref.org", path));
    // One header that must not travel to another host and one harmless header that should, so the
    // landing request can show the difference.
    r.header("Authorization", "Bearer T0KEN").header("accept", "application/json");
    return r;
  };
  const std::string refused = "El servicio ha redirigido a un destino no permitido.";

  auto cross = fw->send(bib("/to-model"));
  ASSERT_FALSE(cross.has_value());
  EXPECT_EQ(cross.error().code, ErrorCode::EgressBlocked);
  EXPECT_EQ(cross.error().message, refused);
  // The last hit is still the first host, so the refused target was not contacted.
  EXPECT_EQ(hits().back().host, "api.crossref.org");

  auto same = fw->send(bib("/to-same"));
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->body, "llegada");
  const Hit landing = hits().back();
  EXPECT_EQ(landing.host, "api.openalex.org");
  EXPECT_EQ(landing.headers.count("Authorization"), 0u);
  EXPECT_EQ(landing.headers.count("accept"), 1u);
  auto log = rows(*fw);
  // The request's own row is the newest and keeps the address that was asked for, not the one
  // where the redirect ended.
  EXPECT_EQ(log[0].host, "api.crossref.org");
  EXPECT_EQ(log[0].path, "/to-same");

  // The target host is allowed for this category, as the previous case showed; the switch from
  // HTTPS to HTTP is what gets it refused.
  auto plain = fw->send(bib("/to-http"));
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error().message, refused);

  const auto before = hits().size();
  auto loop = fw->send(bib("/loop/0"));
  ASSERT_FALSE(loop.has_value());
  EXPECT_EQ(loop.error().message, refused);
  EXPECT_EQ(loop.error().detail, "demasiadas redirecciones");
  // Six requests are "/loop/0" to "/loop/5": the original and five redirects. The sixth redirect,
  // to "/loop/6", is refused before it is sent.
  EXPECT_EQ(hits().size(), before + 6);

  auto ai = EgressRequest::post_json(Cat::AiText, "ai.test", https("ai.example.org", "/ai"), {{"prompt", "hola"}});
  ai.consent_id = "consent-1";
  auto ai_res = fw->send(ai);
  ASSERT_FALSE(ai_res.has_value());
  EXPECT_EQ(ai_res.error().message, refused);
  // Even a redirect within the same host is not followed for AI text.
  EXPECT_EQ(hits().back().path, "/ai");
  EXPECT_EQ(rows(*fw)[0].consent_id, "consent-1");

  auto payload = AudioPayload::create(std::string("\xFF\xFB\x90\x64", 4) + std::string(100, '\0'));
  auto upload = fw->send(EgressRequest::post_audio("t", https("audio.example.org", "/upload"), {}, *payload));
  ASSERT_TRUE(upload.has_value());
  // For an audio upload the 307 is handed back as an ordinary answer, unlike AI text, where it
  // becomes an error. In both cases the target gets no request.
  EXPECT_EQ(upload->status, 307);
  EXPECT_EQ(hits().back().path, "/upload");
}

TEST_F(SendTest, EveryRedirectHopIsLoggedWithItsVerdict) {
  auto fw = firewall(false, tls_options());
  ASSERT_TRUE(fw->allow_host("ai.example.org", Cat::AiText));
  const int port = https_->port();
  on([port](const httplib::Request& req, httplib::Response& res, const Hit&) {
    const std::string p = ":" + std::to_string(port);
    auto to = [&](int status, std::string url) {
      res.status = status;
      res.set_header("Location", url);
    };
    if (req.path == "/to-metadata") to(302, "https://169.254.169.254" + p + "/latest/meta-data");
    else if (req.path == "/to-elsewhere") to(301, "https://evil.example.net" + p + "/recoger?x=1");
    else if (req.path == "/to-model") to(302, "https://huggingface.co" + p + "/x");
    else if (req.path == "/to-plain") to(302, "http://api.openalex.org" + p + "/y");
    else if (req.path == "/to-bad") to(302, "ftp://[");
    else if (req.path == "/twice") to(303, "https://api.openalex.org" + p + "/once");
    else if (req.path == "/once") to(307, "https://api.crossref.org" + p + "/to-metadata");
    else if (req.path == "/ai") to(307, "https://ai.example.org" + p + "/otra");
    else res.set_content("llegada", "text/plain");
  });
  // The part of a log row that differs between hops. Origin and consent are left out because each
  // row must repeat those of the request.
  struct Row {
    std::string host;
    std::string method;
    std::string path;
    V verdict;
    std::optional<std::uint16_t> status;
  };
  struct Case {
    const char* name;
    EgressRequest request;
    bool sent;
    std::vector<Row> rows;  // oldest first: the hops in order, then the request's own row
  };
  auto bib = [&](std::string path) { return EgressRequest::get(Cat::Bibliography, "t", https("api.crossref.org", path)); };
  // This case breaks the usual row order: its own row comes before the refused hop. An AI text
  // request is not sent unless its row can be written first, as
  // AiTextAndAudioLeaveOnlyWithTheirLogRow shows.
  auto ai = EgressRequest::post_json(Cat::AiText, "ai.test", https("ai.example.org", "/ai"), {{"prompt", "hola"}});
  ai.consent_id = "consent-1";
  // "/twice" shows the whole scheme. The original gets a 303 to "/once", which answers 307 to
  // "/to-metadata", which answers 302 to 169.254.169.254. The two followed hops are logged with
  // their own 307 and 302, the refused one without a status, and last the original, also without
  // one because the call failed. Targets lose their query: "/recoger?x=1" is logged as "/recoger".
  const Case cases[] = {
      {"metadata address", bib("/to-metadata"), false,
       {{"169.254.169.254", "GET", "/latest/meta-data", V::BlockedHost, std::nullopt},
        {"api.crossref.org", "GET", "/to-metadata", V::Allowed, std::nullopt}}},
      {"unknown host", bib("/to-elsewhere"), false,
       {{"evil.example.net", "GET", "/recoger", V::BlockedHost, std::nullopt},
        {"api.crossref.org", "GET", "/to-elsewhere", V::Allowed, std::nullopt}}},
      {"another category", bib("/to-model"), false,
       {{"huggingface.co", "GET", "/x", V::BlockedHost, std::nullopt},
        {"api.crossref.org", "GET", "/to-model", V::Allowed, std::nullopt}}},
      {"plain http", bib("/to-plain"), false,
       {{"api.openalex.org", "GET", "/y", V::BlockedScheme, std::nullopt},
        {"api.crossref.org", "GET", "/to-plain", V::Allowed, std::nullopt}}},
      {"unreadable target", bib("/to-bad"), false,
       {{std::string(contracts::privacy::kInvalidUrlHost), "GET", "", V::BlockedScheme, std::nullopt},
        {"api.crossref.org", "GET", "/to-bad", V::Allowed, std::nullopt}}},
      {"followed, then refused", bib("/twice"), false,
       {{"api.openalex.org", "GET", "/once", V::Allowed, 307},
        {"api.crossref.org", "GET", "/to-metadata", V::Allowed, 302},
        {"169.254.169.254", "GET", "/latest/meta-data", V::BlockedHost, std::nullopt},
        {"api.crossref.org", "GET", "/twice", V::Allowed, std::nullopt}}},
      {"followed to the end", bib("/elsewhere-ok"), true, {{"api.crossref.org", "GET", "/elsewhere-ok", V::Allowed, 200}}},
      {"AI text never follows", ai, false,
       {{"ai.example.org", "POST", "/ai", V::Allowed, std::nullopt},
        {"ai.example.org", "POST", "/otra", V::BlockedHost, std::nullopt}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one firewall and one log, so a case is judged by the rows it adds.
    const auto before = rows(*fw).size();
    const auto hits_before = hits().size();
    auto res = fw->send(c.request);
    EXPECT_EQ(res.has_value(), c.sent);
    if (!c.sent) {
      ASSERT_FALSE(res.has_value());
      EXPECT_EQ(res.error().code, ErrorCode::EgressBlocked);
    }
    auto log = rows(*fw);
    ASSERT_EQ(log.size() - before, c.rows.size());
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      // The log runs newest first and the table oldest first. With four expected rows, i = 0 reads
      // log[3] and i = 3 reads log[0].
      const auto& got = log[c.rows.size() - 1 - i];  // newest first
      const auto& want = c.rows[i];
      SCOPED_TRACE(i);
      EXPECT_EQ(got.host, want.host);
      EXPECT_EQ(got.method, want.method);
      EXPECT_EQ(got.path, want.path);
      EXPECT_EQ(got.verdict, want.verdict);
      EXPECT_EQ(got.status, want.status);
      // A hop's row carries the origin and consent of the request that led to it, so it can be
      // traced back to its cause.
      EXPECT_EQ(got.origin, c.request.origin);
      EXPECT_EQ(got.consent_id, c.request.consent_id);
    }
    // A refused target is never contacted.
    for (std::size_t i = hits_before; i < hits().size(); ++i) {
      EXPECT_NE(hits()[i].host, "169.254.169.254");
      EXPECT_NE(hits()[i].host, "evil.example.net");
      EXPECT_NE(hits()[i].host, "huggingface.co");
    }
  }
}

TEST_F(SendTest, AudioUploadIsAMultipartForm) {
  auto fw = firewall(false, tls_options());
  ASSERT_TRUE(fw->allow_audio_host("audio.example.org"));
  // 4 + 3000 bytes. The explicit length takes the four leading bytes as they are; create() gets
  // nothing but this data, no file name or type.
  const std::string mp3 = std::string("\xFF\xFB\x90\x64", 4) + std::string(3000, '\x55');
  auto payload = AudioPayload::create(mp3);
  ASSERT_TRUE(payload.has_value());
  on([](const httplib::Request&, httplib::Response& res, const Hit&) { res.set_content("{\"text\":\"hola\"}", "application/json"); });
  auto res = fw->send(EgressRequest::post_audio("analysis.cloud", https("audio.example.org", "/v1/transcribe"),
                                                {{"language", "es"}}, *payload));
  ASSERT_TRUE(res.has_value()) << res.error().message << res.error().detail.value_or("");
  const Hit hit = hits().back();
  ASSERT_EQ(hit.files.count("file"), 1u);
  const auto& file = hit.files.find("file")->second;
  EXPECT_EQ(file.filename, "audio.mp3");
  EXPECT_EQ(file.content_type, "audio/mpeg");
  EXPECT_EQ(file.content, mp3);
  EXPECT_EQ(hit.files.find("language")->second.content, "es");
  // rfind with position 0 is a test for a prefix; the rest of the boundary is left open.
  EXPECT_EQ(hit.headers.find("Content-Type")->second.rfind("multipart/form-data; boundary=lumivale-", 0), 0u);
  auto log = rows(*fw);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].content_type, "multipart/form-data (audio/mpeg)");
  // 3004 bytes of audio plus 10, the combined length of "language" and "es", make 3014. Boundaries
  // and part headers would add more, so this is a count of content and not of bytes on the wire.
  EXPECT_EQ(log[0].request_bytes, static_cast<std::int64_t>(mp3.size() + 10));
  EXPECT_EQ(log[0].status, 200);
  EXPECT_EQ(log[0].category, Cat::AudioTranscription);
}

TEST_F(SendTest, AiTextAndAudioLeaveOnlyWithTheirLogRow) {
  auto fw = firewall(false, tls_options());
  ASSERT_TRUE(fw->allow_host("ai.example.org", Cat::AiText));
  egress_test::DbFixture::count("SELECT 1");
  // Aborts each insert into egress_log from here on, so the firewall can still decide but can no
  // longer record.
  store_test::exec(*pool_, "CREATE TRIGGER no_log BEFORE INSERT ON egress_log BEGIN SELECT RAISE(ABORT, 'lleno'); END");
  on([](const httplib::Request&, httplib::Response& res, const Hit&) { res.set_content("{}", "application/json"); });
  auto ai = EgressRequest::post_json(Cat::AiText, "ai.test", https("ai.example.org", "/v1"), {{"prompt", "hola"}});
  ai.consent_id = "c";
  auto refused = fw->send(ai);
  ASSERT_FALSE(refused.has_value());
  // The failed insert itself is reported, and the empty hit list proves that the row is attempted
  // before the text leaves.
  EXPECT_EQ(refused.error().code, ErrorCode::Database);
  EXPECT_TRUE(hits().empty());
  // Other requests still leave; the lost row changes nothing for them.
  auto bib = fw->send(EgressRequest::get(Cat::Bibliography, "t", https("api.crossref.org", "/w")));
  ASSERT_TRUE(bib.has_value());
  EXPECT_EQ(bib->status, 200);
  EXPECT_EQ(hits().size(), 1u);
}

// ---- downloads ----------------------------------------------------------------------------------

struct Sink : contracts::traits::ProgressSink {
  std::vector<std::optional<float>> fractions;
  std::vector<std::string> steps;
  // With a value of N the Nth report answers false and asks for a stop; a negative value lets the
  // transfer run on. With 1 the first report already stops it, since the new entry is added before
  // the count is compared.
  int stop_after = -1;
  bool report(std::optional<float> p, std::string_view step) override {
    fractions.push_back(p);
    steps.emplace_back(step);
    return stop_after < 0 || static_cast<int>(fractions.size()) < stop_after;
  }
  // Stays false so that a cancelled download can be traced to the result of report() alone.
  bool is_cancelled() const override { return false; }
};

// Reads in binary so the bytes compare exactly. A file that cannot be opened gives an empty
// string, not an error.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(SendTest, DownloadsFollowTheHubAndCheckTheDigest) {
  auto fw = firewall(false, tls_options());
  const std::string model(300'000, 'M');
  const int port = https_->port();
  // Acts as two hosts on one server: the hub redirects to a second host that holds the file, so
  // the Host header has to be checked along with the path.
  on([&, port](const httplib::Request& req, httplib::Response& res, const Hit& hit) {
    if (hit.host == "huggingface.co" && req.path == "/m/model.bin") {
      res.status = 302;
      res.set_header("Location", "https://cdn-lfs.hf.co:" + std::to_string(port) + "/blob");
    } else if (hit.host == "cdn-lfs.hf.co" && req.path == "/blob") {
      res.set_content(model, "application/octet-stream");
    } else if (req.path == "/chunked") {
      // The provider runs after the handler has returned, so it may refer to model, which lives in
      // the test body, but not to the handler's own locals. A chunked answer carries no length.
      res.set_chunked_content_provider("application/octet-stream", [&](size_t, httplib::DataSink& sink) {
        sink.write(model.data(), model.size());
        sink.done();
        return true;
      });
    } else {
      res.status = 404;
    }
  });
  // The folder "modelos" does not exist yet; download() has to create it.
  const auto dest = dir_.path() / "modelos" / "model.bin";
  auto get = [&](std::string path) { return EgressRequest::get(Cat::ModelDownload, "models", https("huggingface.co", path)); };

  Sink sink;
  // The expected digest goes in as upper case, which must still match.
  auto received = fw->download(get("/m/model.bin"), dest, upper(sha256_hex(model)), sink);
  ASSERT_TRUE(received) << received.error().message;
  // The digest of what arrived, in lower case, whatever the case of the expected text.
  EXPECT_EQ(*received, sha256_hex(model));
  EXPECT_EQ(slurp(dest), model);
  // While a download runs its data sits beside the target under the same stem: "model.bin" uses
  // "model.descargando". No such file may remain after success or failure.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "modelos" / "model.descargando"));
  // A model is one of the program's own files: the user's alone, in a folder made for it so.
  using std::filesystem::perms;
  // The comparison is exact, so any right for group or others fails it: 0600 for the file and 0700
  // for the folder.
  EXPECT_EQ(std::filesystem::status(dest).permissions() & perms::mask, perms::owner_read | perms::owner_write);
  EXPECT_EQ(std::filesystem::status(dest.parent_path()).permissions() & perms::mask, perms::owner_all);
  ASSERT_FALSE(sink.fractions.empty());
  EXPECT_EQ(sink.fractions.back(), 1.0f);
  EXPECT_EQ(sink.steps.back(), "Descargando");
  // The request's row, written when the final answer arrived, then the redirect target's.
  auto log = rows(*fw);
  // The order is the reverse of send(): here the request's row is the older one and the followed
  // target's the newer.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].host, "huggingface.co");
  EXPECT_EQ(log[1].status, 200);
  EXPECT_EQ(log[0].host, "cdn-lfs.hf.co");
  EXPECT_EQ(log[0].path, "/blob");
  EXPECT_EQ(log[0].verdict, V::Allowed);
  EXPECT_EQ(log[0].status, 200);

  Sink no_length;
  ASSERT_TRUE(fw->download(EgressRequest::get(Cat::ModelDownload, "models", https("cdn-lfs.hf.co", "/chunked")),
                           dir_.path() / "chunked.bin", sha256_hex(model), no_length));
  // Without a length no share can be computed, so progress is reported as unknown instead of as a
  // made-up number.
  for (const auto& f : no_length.fractions) EXPECT_EQ(f, std::nullopt);

  // A wrong digest discards the download and leaves the earlier file alone.
  Sink quiet;
  // Sixty-four zeros have the right form, so the transfer runs and the failure comes from
  // comparing digests.
  auto mismatch = fw->download(get("/m/model.bin"), dest, std::string(64, '0'), quiet);
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().code, ErrorCode::Integrity);
  EXPECT_EQ(mismatch.error().detail, std::string("esperado ") + std::string(64, '0') + ", obtenido " + sha256_hex(model));
  EXPECT_EQ(slurp(dest), model);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "modelos" / "model.descargando"));

  // A 404 body must not be taken for the file. The answer's status decides before any digest
  // matters, and the row still records it.
  auto missing = fw->download(get("/nope"), dir_.path() / "x.bin", sha256_hex(""), quiet);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, ErrorCode::ProviderError);
  EXPECT_EQ(missing.error().detail, "HTTP 404");
  EXPECT_EQ(rows(*fw)[0].status, 404);

  Sink cancel;
  // Stops at the first progress report, which must end in Cancelled and remove the partial file.
  cancel.stop_after = 1;
  auto cancelled = fw->download(get("/m/model.bin"), dir_.path() / "c.bin", sha256_hex(model), cancel);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().code, ErrorCode::Cancelled);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "c.descargando"));

  const auto logged = rows(*fw).size();
  auto post = get("/m/model.bin");
  // Wrong use by the caller, first by method and then by category, is turned down as Internal
  // before any decision is logged, hence the unchanged row count.
  post.method = "POST";
  auto wrong = fw->download(post, dir_.path() / "p.bin", sha256_hex(model), quiet);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().code, ErrorCode::Internal);
  EXPECT_EQ(wrong.error().detail, "download solo admite GET de la categoría ModelDownload");
  auto bib = EgressRequest::get(Cat::Bibliography, "t", https("api.crossref.org", "/x"));
  EXPECT_EQ(fw->download(bib, dir_.path() / "b.bin", "", quiet).error().code, ErrorCode::Internal);
  EXPECT_EQ(rows(*fw).size(), logged);
}

TEST_F(SendTest, StalledDownloadEnds) {
  auto options = tls_options();
  // A short limit keeps the test quick; the server below can stay silent for longer than this.
  options.stall_time = std::chrono::seconds(1);
  auto fw = firewall(false, options);
  on([this](const httplib::Request&, httplib::Response& res, const Hit&) {
    // The first call, at offset 0, sends 2048 bytes, so the transfer has truly begun. The next
    // call sends nothing for up to 100 x 50 ms = 5 s, well past the 1 s limit, unless release_
    // ends the wait early. Returning false then breaks off the answer.
    res.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
      if (offset == 0) {
        std::string part(2048, 'x');
        sink.write(part.data(), part.size());
        return true;
      }
      for (int i = 0; i < 100 && !release_; ++i) std::this_thread::sleep_for(50ms);
      return false;
    });
  });
  Sink sink;
  auto res = fw->download(EgressRequest::get(Cat::ModelDownload, "models", https("huggingface.co", "/slow")),
                          dir_.path() / "slow.bin", sha256_hex(""), sink);
  // Set before the assertions, so the server thread is let go even when one of them fails and
  // leaves the test.
  release_ = true;
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().code, ErrorCode::Timeout);
}

}  // namespace

}  // namespace egress_send_test
