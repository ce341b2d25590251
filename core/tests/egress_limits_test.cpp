// What a hostile service on 127.0.0.1 cannot do through the firewall: send an answer larger than
// its caller takes in (streamed, or declared up front), or lead a connection back to this computer
// or the local network through a name that resolves there.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/egress/url_parts.hpp"
#include "core/tests/egress_fixture.hpp"

namespace egress_limits_test {

namespace {

using namespace core::egress;
using contracts::ErrorCode;
using Cat = EgressCategory;
using V = EgressVerdict;

constexpr std::size_t kMiB = 1u << 20;
// What the fake sends at most before it gives up on its own.
constexpr std::size_t kEndless = 256 * kMiB;

struct Sink : contracts::traits::ProgressSink {
  bool report(std::optional<float>, std::string_view) override { return true; }
  bool is_cancelled() const override { return false; }
};

class EgressLimits : public egress_test::DbFixture {
 protected:
  void SetUp() override {
    DbFixture::SetUp();
    server_ = std::make_unique<egress_test::Server>(std::make_unique<httplib::Server>());
    auto& http = server_->http();
    // An answer with no declared length that never ends; what it managed to send is counted.
    auto endless = [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/json", [this](size_t, httplib::DataSink& sink) {
        static const std::string block(64 * 1024, '[');
        while (sent_.load() < kEndless) {
          if (!sink.write(block.data(), block.size())) return false;
          sent_ += block.size();
        }
        sink.done();
        return true;
      });
    };
    http.Get("/endless", endless);
    http.Post("/endless", endless);
    // An answer that declares a gigabyte.
    http.Get("/declared", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(1024 * kMiB, "application/json",
                               [this](size_t, size_t length, httplib::DataSink& sink) {
                                 static const std::string block(64 * 1024, '{');
                                 const std::size_t n = std::min(length, block.size());
                                 if (!sink.write(block.data(), n)) return false;
                                 sent_ += n;
                                 return true;
                               });
    });
    http.Get("/exact", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(kMiB, 'x'), "text/plain");
    });
    http.Get(".*", [this](const httplib::Request&, httplib::Response& res) {
      ++hits_;
      res.set_content("hola", "text/plain");
    });
    server_->start();
  }
  void TearDown() override { server_.reset(); }

  std::string local(std::string_view path) {
    return "http://127.0.0.1:" + std::to_string(server_->port()) + std::string(path);
  }

  std::unique_ptr<egress_test::Server> server_;
  std::atomic<std::size_t> sent_{0};
  std::atomic<int> hits_{0};
};

std::string text_of(const contracts::AppError& e) { return e.message + " | " + e.detail.value_or(""); }

TEST_F(EgressLimits, AnswersStopAtTheLimitTheirCallerChose) {
  auto fw = firewall(true);
  ASSERT_TRUE(fw);
  struct Case {
    const char* name;
    EgressRequest request;
    std::uint64_t limit;
    std::string error;  // empty: the answer is taken in
  };
  auto get = [&](std::string_view path, std::uint64_t limit) {
    auto r = EgressRequest::get(Cat::Bibliography, "evidence.test", local(path));
    r.max_answer_bytes = limit;
    return r;
  };
  auto ai = EgressRequest::post_json(Cat::AiText, "ai.test", local("/endless"), nlohmann::json{{"a", 1}});
  ai.consent_id = "consent-1";
  const std::string too_large = "La respuesta de «127.0.0.1» supera el tamaño máximo admitido (";
  const std::vector<Case> cases = {
      {"a streamed answer past a provider's limit", get("/endless", 1 * kMiB), 1 * kMiB, too_large + "1 MB)"},
      {"a declared length past the limit", get("/declared", 2 * kMiB), 2 * kMiB, too_large + "2 MB)"},
      {"an AI answer under its own default", ai, kAiAnswerLimit, too_large + "8 MB)"},
      {"an answer of exactly the limit", get("/exact", 1 * kMiB), 1 * kMiB, ""},
      {"one byte more than it", get("/exact", 1 * kMiB - 1), 1 * kMiB - 1, too_large + "1 MB)"},
  };
  EXPECT_EQ(EgressRequest::get(Cat::Bibliography, "x", "https://a.example").max_answer_bytes, kProviderAnswerLimit);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sent_ = 0;
    EXPECT_EQ(c.request.max_answer_bytes, c.limit);
    const auto before = rows(*fw).size();
    auto res = fw->send(c.request);
    if (c.error.empty()) {
      ASSERT_TRUE(res) << text_of(res.error());
      EXPECT_EQ(res->body.size(), kMiB);
      continue;
    }
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().code, ErrorCode::ProviderError);
    EXPECT_TRUE(res.error().message.starts_with(c.error)) << res.error().message;
    EXPECT_FALSE(res.error().retryable);
    ASSERT_TRUE(res.error().recovery);
    // The transfer stopped near the limit: the fake never sent more than its socket buffers
    // hold past it.
    EXPECT_LT(sent_.load(), c.limit + 32 * kMiB);
    // One row, with the answer's status.
    auto log = rows(*fw);
    ASSERT_EQ(log.size(), before + 1);
    EXPECT_EQ(log.front().status, 200);
    EXPECT_EQ(log.front().verdict, V::Allowed);
  }
}

TEST_F(EgressLimits, ADownloadPastItsSizeLeavesNoFile) {
  auto fw = firewall(true);
  ASSERT_TRUE(fw);
  const auto dest = dir_.path() / "modelos" / "modelo.bin";
  for (const char* path : {"/endless", "/declared"}) {
    SCOPED_TRACE(path);
    sent_ = 0;
    auto req = EgressRequest::get(Cat::ModelDownload, "analysis.models", local(path));
    req.max_answer_bytes = 3 * kMiB;
    Sink sink;
    auto got = fw->download(req, dest, std::string(64, '0'), sink);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, ErrorCode::ProviderError) << text_of(got.error());
    EXPECT_NE(got.error().message.find("(3 MB)"), std::string::npos) << got.error().message;
    EXPECT_LT(sent_.load(), 3 * kMiB + 32 * kMiB);
    EXPECT_FALSE(std::filesystem::exists(dest));
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "modelos" / "modelo.descargando"));
    EXPECT_EQ(rows(*fw).front().status, 200);
  }
}

// The address a connection is about to use, judged after the name was resolved.
TEST(EgressPeers, AddressKinds) {
  struct Case {
    const char* address;
    PeerKind kind;
  };
  const Case cases[] = {
      {"127.0.0.1", PeerKind::Loopback},   {"127.8.9.10", PeerKind::Loopback},  {"::1", PeerKind::Loopback},
      {"::ffff:127.0.0.1", PeerKind::Loopback}, {"10.1.2.3", PeerKind::Private},  {"172.16.0.1", PeerKind::Private},
      {"172.31.255.255", PeerKind::Private}, {"192.168.1.20", PeerKind::Private}, {"169.254.169.254", PeerKind::Private},
      {"100.64.0.1", PeerKind::Private},   {"0.0.0.0", PeerKind::Private},      {"224.0.0.1", PeerKind::Private},
      {"255.255.255.255", PeerKind::Private}, {"::", PeerKind::Private},        {"fd00::1", PeerKind::Private},
      {"fe80::1", PeerKind::Private},      {"::ffff:10.0.0.1", PeerKind::Private}, {"ff02::1", PeerKind::Private},
      {"172.32.0.1", PeerKind::Public},    {"100.128.0.1", PeerKind::Public},   {"8.8.8.8", PeerKind::Public},
      {"2001:4860:4860::8888", PeerKind::Public}, {"::ffff:8.8.8.8", PeerKind::Public},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    sockaddr_storage storage{};
    std::size_t length = 0;
    if (std::string_view(c.address).find(':') != std::string_view::npos) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
      in6->sin6_family = AF_INET6;
      ASSERT_EQ(::inet_pton(AF_INET6, c.address, &in6->sin6_addr), 1);
      length = sizeof(sockaddr_in6);
    } else {
      auto* in = reinterpret_cast<sockaddr_in*>(&storage);
      in->sin_family = AF_INET;
      ASSERT_EQ(::inet_pton(AF_INET, c.address, &in->sin_addr), 1);
      length = sizeof(sockaddr_in);
    }
    EXPECT_EQ(peer_kind(&storage, length), c.kind);
  }
}

// A name on the allow-list that DNS maps to this computer or the local network: refused at the
// connection, logged as a blocked host, never reaching the server listening there. The names are
// pinned through libcurl's resolve list, as a resolver would answer them.
TEST_F(EgressLimits, NamesThatResolveHereAreRefused) {
  const std::string port = std::to_string(server_->port());
  const std::vector<std::string> addresses = {"127.0.0.1",   "10.0.0.1",   "192.168.1.20", "172.16.5.4",
                                              "169.254.169.254", "100.64.0.1", "0.0.0.0",     "[::1]",
                                              "[fd00::1]",   "[fe80::1]",  "[::ffff:127.0.0.1]"};
  for (const auto& address : addresses) {
    SCOPED_TRACE(address);
    EgressOptions options;
    options.test_resolve = {"feed.example:" + port + ":" + address};
    auto fw = firewall(false, options);
    ASSERT_TRUE(fw);
    ASSERT_TRUE(fw->allow_host("feed.example", Cat::Bibliography));
    const auto before = rows(*fw).size();
    auto req = EgressRequest::get(Cat::Bibliography, "library.feeds", "https://feed.example:" + port + "/rss");
    req.retries = 0;
    auto res = fw->send(req);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().code, ErrorCode::EgressBlocked) << text_of(res.error());
    EXPECT_EQ(res.error().message, "El destino «feed.example» apunta a este equipo o a la red local y no se permite.");
    EXPECT_TRUE(refused_by_answer(res.error()));
    auto log = rows(*fw);
    ASSERT_EQ(log.size(), before + 1);
    EXPECT_EQ(log.front().host, "feed.example");
    EXPECT_EQ(log.front().verdict, V::BlockedHost);
    EXPECT_FALSE(log.front().status);
  }
  EXPECT_EQ(hits_.load(), 0);

  // The development switch lets connections reach 127.0.0.1 under any name, and nothing else.
  EgressOptions options;
  options.test_resolve = {"feed.example:" + port + ":127.0.0.1", "lan.example:" + port + ":192.168.1.20"};
  auto dev = firewall(true, options);
  ASSERT_TRUE(dev);
  ASSERT_TRUE(dev->allow_host("feed.example", Cat::Bibliography));
  ASSERT_TRUE(dev->allow_host("lan.example", Cat::Bibliography));
  auto once = [&](const std::string& url) {
    auto r = EgressRequest::get(Cat::Bibliography, "t", url);
    r.retries = 0;
    return r;
  };
  auto here = dev->send(once("https://feed.example:" + port + "/rss"));
  ASSERT_FALSE(here);  // a plain HTTP server answers no TLS, but it was reached
  EXPECT_NE(here.error().code, ErrorCode::EgressBlocked) << text_of(here.error());
  auto lan = dev->send(once("https://lan.example:" + port + "/rss"));
  ASSERT_FALSE(lan);
  EXPECT_EQ(lan.error().code, ErrorCode::EgressBlocked) << text_of(lan.error());
}

// A redirect refused by the firewall is the service's fault, not a lost connection; a blocked
// request is not.
TEST(EgressRefusals, RedirectsAndLocalNamesAreTheServicesFault) {
  contracts::AppError redirect = contracts::AppError::make(ErrorCode::EgressBlocked,
                                                           "El servicio ha redirigido a un destino no permitido.");
  EXPECT_TRUE(refused_by_answer(redirect));
  EXPECT_FALSE(refused_by_answer(EgressFirewall::block_error(V::BlockedOfflineMode, "x")));
  EXPECT_FALSE(refused_by_answer(EgressFirewall::block_error(V::BlockedHost, "x")));
  EXPECT_FALSE(refused_by_answer(contracts::AppError::make(ErrorCode::Offline, "El servicio ha redirigido a un destino no permitido.")));
}

}  // namespace

}  // namespace egress_limits_test
