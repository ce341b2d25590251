// The loopback server's guard, CORS layer, token check, routing and command route, driven over a
// real socket.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>

#include <thread>

#include "server_fixture.hpp"

namespace server_http_test {

using test_http::roundtrip;
using test_http::request_text;

namespace {

// Sends requests to the fixture's live server and compares statuses, headers and often whole
// bodies, so a change of wording or key order fails here. Together the tests fix the order of the
// checks: the Host guard answers before CORS and routing, a preflight is answered even for an
// unknown path, and a command's token is judged before its content type and body. Requests usually
// go through roundtrip or the fixture helpers; the tests that send in stages hold a Conn. The
// ServerErrors tests call the server's functions directly and need no running server.
constexpr const char* kDenied =
    "{\"error\":{\"code\":\"PERMISSION_DENIED\",\"message\":\"Acceso no autorizado al servidor local.\","
    "\"retryable\":false},\"ok\":false}";

using ServerHttp = ServerFixture;

TEST_F(ServerHttp, HostGuardAcceptsOnlyTheBoundAddressAndPort) {
  const std::string p = std::to_string(port_);
  // The neighbouring port is used, except that 65535 wraps to 1, so the value stays a valid port
  // that differs from the bound one.
  const std::string other = std::to_string(port_ == 65535 ? 1 : port_ + 1);
  struct Case {
    std::optional<std::string> host;
    bool served;
  };
  const Case cases[] = {
      {"127.0.0.1:" + p, true},  {"localhost:" + p, true},   {"127.0.0.1:" + other, false},
      {"127.0.0.1", false},      {"localhost", false},       {"example.com:" + p, false},
      {"LOCALHOST:" + p, false}, {"127.0.0.1:0" + p, false}, {"[::1]:" + p, false},
      {std::nullopt, false},     {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host.value_or("(sin Host)"));
    // A served path, an unknown path and a path with a bad token must all get the same refusal,
    // which shows that the guard runs before routing and the token check.
    for (const char* target : {"/health", "/no-existe", "/events/x"}) {
      auto r = roundtrip(port_, request_text("GET", target, c.host));
      if (c.served) {
        // Only the guard's text is ruled out here, because these three targets have different
        // answers of their own once the host is accepted.
        EXPECT_NE(r.body, "host no permitido") << target;
      } else {
        EXPECT_EQ(r.status, 403) << target;
        EXPECT_EQ(r.body, "host no permitido");
        // The guard's refusal must carry nothing from the CORS layer.
        EXPECT_FALSE(r.header("Access-Control-Allow-Origin"));
        EXPECT_FALSE(r.header("Vary"));
      }
    }
    // A CORS preflight is guarded too.
    auto pre = roundtrip(port_, request_text("OPTIONS", "/health", c.host,
                                            {{"Origin", "http://localhost:5173"},
                                             {"Access-Control-Request-Method", "GET"}}));
    EXPECT_EQ(pre.status, c.served ? 200 : 403);
  }
}

TEST_F(ServerHttp, HostHeaderWithHiddenBytesOrGivenTwiceIsRefused) {
  const std::string good = host();
  // The zero byte is added as a one-character std::string because inside a plain literal it would
  // end the text there. The repeated headers include two equal, valid values and two spellings of
  // the name, so agreement between the copies does not excuse them.
  const std::string cases[] = {
      "GET /health HTTP/1.1\r\nHost: " + good + std::string(1, '\0') + "x\r\nConnection: close\r\n\r\n",
      "GET /health HTTP/1.1\r\nHost: " + good + "\x7F\r\nConnection: close\r\n\r\n",
      "GET /health HTTP/1.1\r\nHost: " + good + "\xC3\xA9\r\nConnection: close\r\n\r\n",
      "GET /health HTTP/1.1\r\nHost: " + good + "\r\nHost: " + good + "\r\nConnection: close\r\n\r\n",
      "GET /health HTTP/1.1\r\nHost: " + good + "\r\nHost: example.com\r\nConnection: close\r\n\r\n",
      "GET /health HTTP/1.1\r\nhost: " + good + "\r\nHOST: " + good + "\r\nConnection: close\r\n\r\n",
  };
  for (const auto& req : cases) {
    SCOPED_TRACE(req);
    auto r = roundtrip(port_, req);
    // Either the HTTP parser (400) or the guard (403) may turn the request down; what matters is
    // that it is not served.
    EXPECT_TRUE(r.status == 400 || r.status == 403) << r.status;
    EXPECT_NE(r.body, "ok");
  }
  // A tab inside the value is allowed by the guard's rule, but it still names no bound address.
  auto tab = roundtrip(port_, "GET /health HTTP/1.1\r\nHost: 127.0.0.1:\t" + std::to_string(port_) +
                                  "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(tab.status, 403);
  // The same host value, unaltered and sent once, is served, so the refusals above come from the
  // changes made to it.
  EXPECT_EQ(roundtrip(port_, request_text("GET", "/health", good)).body, "ok");
}

TEST_F(ServerHttp, HealthNeedsNoToken) {
  auto r = get("/health");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "ok");
  // header() gives an optional, so a missing header fails this comparison too.
  EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
  // A body sent along with a route that reads none is ignored.
  auto with_body = roundtrip(port_, request_text("GET", "/health", host(), {{"Content-Length", "3"}}, "abc", false));
  EXPECT_EQ(with_body.status, 200);
  EXPECT_EQ(with_body.body, "ok");
}

TEST_F(ServerHttp, RoutingLayerAnswers404And405) {
  // The real token is used so that the answers come from routing and not from a 403 for a bad
  // token.
  const std::string t = token();
  struct Case {
    std::string method;
    std::string target;
    int status;
  };
  // A trailing slash or one segment too many makes a different path, hence 404; a known path with
  // the wrong method gives 405.
  const Case cases[] = {
      {"GET", "/", 404},
      {"GET", "/health/", 404},
      {"GET", "/events/", 404},
      {"GET", "/events/" + t + "/mas", 404},
      {"GET", "/preview/" + t, 404},
      {"GET", "/preview/" + t + "/cam/otra", 404},
      {"POST", "/health", 405},
      {"DELETE", "/media/" + t, 405},
      {"POST", "/events/" + t, 405},
      {"GET", "/rpc/" + t, 405},
      {"OPTIONS", "/health", 405},  // not a preflight: no Access-Control-Request-Method
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto r = roundtrip(port_, request_text(c.method, c.target, host()));
    EXPECT_EQ(r.status, c.status);
    if (c.status == 404) {
      EXPECT_EQ(r.body, "");
    }
  }
}

TEST_F(ServerHttp, PreflightAndOrdinaryAnswersFollowTheOriginList) {
  const std::string allowed[] = {"lumivale://localhost",  "http://lumivale.localhost", "https://lumivale.localhost",
                                 "http://localhost:5173", "http://127.0.0.1:5173",     "http://localhost:4173",
                                 "http://127.0.0.1:4173"};
  // Each entry differs from an allowed origin by port, scheme, host, a trailing slash or letter
  // case, so a prefix match or a case-blind match would fail here.
  const std::string refused[] = {"http://localhost:5174", "https://localhost:5173", "http://evil.example",
                                 "null", "lumivale://localhost/", "LUMIVALE://localhost"};
  auto preflight = [&](const std::string& origin) {
    return roundtrip(port_, request_text("OPTIONS", "/media/" + token(), host(),
                                        {{"Origin", origin},
                                         {"Access-Control-Request-Method", "GET"},
                                         {"Access-Control-Request-Headers", "range"}}));
  };
  for (const auto& o : allowed) {
    SCOPED_TRACE(o);
    auto r = preflight(o);
    EXPECT_EQ(r.status, 200);
    // The origin is echoed back exactly, not answered with a wildcard.
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), o);
    EXPECT_EQ(r.header("Access-Control-Allow-Methods"), "GET, POST, PUT, OPTIONS");
    EXPECT_EQ(r.header("Access-Control-Allow-Headers"), "Content-Type, Range");
    EXPECT_EQ(r.header("Vary"), "Origin, Access-Control-Request-Method, Access-Control-Request-Headers");
    EXPECT_FALSE(r.header("Access-Control-Allow-Credentials"));
    EXPECT_FALSE(r.header("Access-Control-Max-Age"));

    auto ordinary = get("/health", {{"Origin", o}});
    EXPECT_EQ(ordinary.status, 200);
    EXPECT_EQ(ordinary.header("Access-Control-Allow-Origin"), o);
    // Browsers hide headers such as Content-Range from scripts on another origin unless they are
    // listed here.
    EXPECT_EQ(ordinary.header("Access-Control-Expose-Headers"), "Content-Range, Accept-Ranges, Content-Length");
  }
  for (const auto& o : refused) {
    SCOPED_TRACE(o);
    auto r = preflight(o);
    // The status is the same as for an allowed origin; the missing Access-Control-Allow-Origin is
    // what makes a browser block the page.
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(r.header("Access-Control-Allow-Origin"));
    auto ordinary = get("/health", {{"Origin", o}});
    EXPECT_EQ(ordinary.status, 200);  // still served, but unreadable for that page
    EXPECT_EQ(ordinary.body, "ok");
    EXPECT_FALSE(ordinary.header("Access-Control-Allow-Origin"));
  }
  // A preflight for a path outside the table is answered by the CORS layer as well.
  auto r = roundtrip(port_, request_text("OPTIONS", "/no-existe", host(),
                                        {{"Origin", "lumivale://localhost"}, {"Access-Control-Request-Method", "POST"}}));
  EXPECT_EQ(r.status, 200);
}

TEST_F(ServerHttp, WrongTokenIsRefusedOnEveryTokenRoute) {
  std::string last = token();
  // Only the last character changes, and the choice between 'a' and 'b' guarantees a difference,
  // so a comparison that stops early would be caught.
  last.back() = last.back() == 'a' ? 'b' : 'a';
  // Dropping or adding one character covers a comparison limited to the shorter of the two
  // lengths.
  const std::string shorter = token().substr(0, token().size() - 1);
  const std::string longer = token() + "0";
  for (const auto& bad : {last, shorter, longer}) {
    SCOPED_TRACE(bad);
    // These routes are read with GET; the command route needs a POST and is tried separately
    // below.
    for (const std::string& target : {"/events/" + bad, "/media/" + bad + "?path=/tmp/x", "/preview/" + bad + "/cam",
                                     "/preview/" + bad + "/cam/frame"}) {
      auto r = get(target);
      EXPECT_EQ(r.status, 403) << target;
      EXPECT_EQ(r.body, kDenied) << target;
      EXPECT_EQ(r.header("Content-Type"), "application/json");
    }
    auto r = post_rpc(R"({"cmd":"eco"})", "application/json", bad);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, kDenied);
  }
  // The preview route never creates a source for a refused request.
  EXPECT_EQ(server_->previews.size(), 0u);
}

TEST_F(ServerHttp, RpcAnswersEnvelopesWithSortedKeys) {
  auto ok = post_rpc(R"({"cmd":"jobs.list"})");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.header("Content-Type"), "application/json");
  // A request without arguments reaches the command as the text null.
  EXPECT_EQ(ok.body, R"({"data":{"args":null,"cmd":"jobs.list"},"ok":true})");

  // The arguments reach the command as sent; other keys are ignored.
  auto args = post_rpc(R"( {"otro": 1, "args" : {"b": [1, 2.5], "a": "ñ"}, "cmd": "eco"} )");
  // Spacing and key order inside the arguments survive, with "b" still before "a"; only the
  // envelope around them has sorted keys.
  EXPECT_EQ(args.body, R"({"data":{"args":{"b": [1, 2.5], "a": "ñ"},"cmd":"eco"},"ok":true})");

  auto failed = post_rpc(R"({"cmd":"falla","args":null})");
  // A command that fails is still a successful HTTP exchange: the status stays 200 and the failure
  // shows in "ok" and "error".
  EXPECT_EQ(failed.status, 200);
  EXPECT_EQ(failed.body,
            R"({"error":{"code":"CONFLICT","detail":"fila 7","message":"Ya existe.","recovery":"Cambia el nombre.",)"
            R"("retryable":true},"ok":false})");

  auto unknown = post_rpc(R"({"cmd":"dialog.pick_file"})");
  EXPECT_EQ(unknown.status, 200);
  // This error sets no detail or recovery, and those keys are left out rather than sent as null.
  EXPECT_EQ(unknown.body,
            R"({"error":{"code":"INVALID_INPUT","message":"Comando desconocido: dialog.pick_file","retryable":false},)"
            R"("ok":false})");
}

TEST_F(ServerHttp, RpcChecksTheTokenBeforeTheBody) {
  std::string bad_token = token();
  bad_token.back() = bad_token.back() == 'a' ? 'b' : 'a';
  struct Case {
    std::string name;
    std::string body;
    std::string content_type;
    int status;
  };
  // The statuses separate three kinds of fault: 415 for a missing or wrong content type, 400 for
  // text that is not acceptable JSON, and 422 for valid JSON of the wrong shape, including a
  // repeated "cmd" or "args".
  const Case cases[] = {
      {"sin tipo", R"({"cmd":"eco"})", "", 415},
      {"texto", R"({"cmd":"eco"})", "text/plain", 415},
      {"json con parámetros", R"({"cmd":"eco"})", "application/json; charset=utf-8", 200},
      {"json vacío", "", "application/json", 400},
      {"json roto", R"({"cmd":"eco")", "application/json", 400},
      {"coma final", R"({"cmd":"eco",})", "application/json", 400},
      {"marca de orden de bytes", "\xEF\xBB\xBF{\"cmd\":\"eco\"}", "application/json", 400},
      {"utf-8 no válido", "{\"cmd\":\"e\xFF\"}", "application/json", 400},
      {"sustituto suelto", R"({"cmd":"eco","args":"\udc00"})", "application/json", 400},
      {"texto detrás", R"({"cmd":"eco"} x)", "application/json", 400},
      {"anidamiento", R"({"cmd":"eco","args":)" + std::string(200, '[') + std::string(200, ']') + "}",
       "application/json", 400},
      {"sin cmd", R"({"args":1})", "application/json", 422},
      {"cmd no texto", R"({"cmd":5})", "application/json", 422},
      {"cmd repetido", R"({"cmd":"eco","cmd":"eco"})", "application/json", 422},
      {"args repetido", R"({"cmd":"eco","args":1,"args":2})", "application/json", 422},
      {"no es objeto", R"(["eco"])", "application/json", 422},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto good = post_rpc(c.body, c.content_type);
    EXPECT_EQ(good.status, c.status);
    if (c.status != 200) {
      EXPECT_EQ(good.body.find("\"ok\""), std::string::npos) << "plain text, not an envelope";
    }
    // Without the token nothing of the request is looked at: the refusal comes from the headers.
    auto wrong = post_rpc(c.body, c.content_type, bad_token);
    // Every case, including those that gave 200, 415, 400 or 422 above, must now give the same
    // 403.
    EXPECT_EQ(wrong.status, 403);
    EXPECT_EQ(wrong.body, kDenied);
  }
}

TEST_F(ServerHttp, RpcBodyLimitIs32MiB) {
  // A declared length above the limit is refused before the body is read.
  auto declared = roundtrip(port_, "POST /rpc/" + token() + " HTTP/1.1\r\nHost: " + host() +
                                      "\r\nContent-Type: application/json\r\nContent-Length: 33554433\r\n"
                                      "Connection: close\r\n\r\n{");
  // 33554433 is 32 x 1024 x 1024 + 1, one byte over. Only "{" is ever sent, so a server that
  // waited for the whole body could not give this answer.
  EXPECT_EQ(declared.status, 413);

  // A chunked body that grows past the limit is refused as well.
  {
    test_http::Conn c(port_);
    c.send("POST /rpc/" + token() + " HTTP/1.1\r\nHost: " + host() +
           "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
    const std::string piece(1 << 20, ' ');
    char size_line[16];
    // Chunk sizes are written in hexadecimal; a piece of 1 << 20 bytes gives "100000".
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
    // 33 pieces of 1 MiB go one past the limit. The loop ends sooner if the server closes, since
    // later pieces would have no reader.
    for (int i = 0; i < 33 && !c.eof(); ++i) {
      c.send(size_line + piece + "\r\n");
      // The wait of 0 picks up an early answer or close without slowing the upload; without this
      // call eof() would never change inside the loop.
      c.pump(std::chrono::milliseconds(0));
    }
    c.send("0\r\n\r\n");
    c.read_to_end();
    EXPECT_EQ(test_http::parse(c.raw()).status, 413);
  }

  // A document of about 30 MiB passes (imports send base64 files through the bus).
  std::string big = R"({"cmd":"eco","args":")" + std::string(30u << 20, 'A') + "\"}";
  auto r = post_rpc(big);
  EXPECT_EQ(r.status, 200);
  // The answer repeats the argument text in a different wrapper: 21 bytes of request wrapper are
  // taken off and 40 of envelope added, so it is 19 bytes longer than the request body.
  EXPECT_EQ(r.body.size(), big.size() - std::string(R"({"cmd":"eco","args":})").size() +
                               std::string(R"({"data":{"args":,"cmd":"eco"},"ok":true})").size());
}

TEST_F(ServerHttp, RunningOutOfDescriptorsDoesNotStopTheServer) {
  // Take every free descriptor but one, so that the server cannot accept the next connection; a low
  // limit keeps this quick.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // open returns the lowest free descriptor, so closing it at once tells where the free numbers
  // begin.
  int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::close(probe);
  rlimit low = saved;
  // The limit bounds descriptor numbers, not how many are open. If probe is 10, the limit becomes
  // at most 74 and numbers 10 to 73 remain, 64 at the most. The minimum avoids asking for more
  // than the current limit.
  low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, static_cast<rlim_t>(probe) + 64);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> fillers;
  for (;;) {
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    fillers.push_back(fd);
  }
  ASSERT_FALSE(fillers.empty());
  ::close(fillers.back());
  // The closed number must leave the list: the next socket reuses it, and closing it again with
  // the fillers would cut that connection.
  fillers.pop_back();
  {
    // Connecting still works because the kernel completes the handshake and queues the connection
    // before the server accepts it.
    test_http::Conn starved(port_);  // takes the last descriptor; the server's accept fails
    starved.send(request_text("GET", "/health", host()));
    // The pause gives the server time to meet the failure while no descriptor is free.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int fd : fillers) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    // Room is back by now, and the connection that was waiting must be answered without being
    // opened again.
    starved.read_to_end();
    EXPECT_EQ(test_http::parse(starved.raw()).body, "ok");
  }
  // A new connection shows that the server goes on accepting after it has recovered.
  EXPECT_EQ(get("/health").body, "ok");
}

TEST_F(ServerHttp, RpcIsNotServedWithoutACommandTable) {
  // SetUp has already started a server with commands. It must stop first, because start_server
  // clears the directory and replaces the path checker that server uses.
  server_.reset();
  start_server(false);
  auto r = post_rpc(R"({"cmd":"jobs.list"})");
  // The token is valid, so the empty 404 means the route itself is absent.
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "");
}

TEST(ServerErrors, StatusFollowsTheErrorCode) {
  using contracts::ErrorCode;
  // This mapping belongs to err_response: Conflict gives 500 here, while a command failing with a
  // conflict through "/rpc" is answered with 200.
  const std::pair<ErrorCode, int> cases[] = {
      {ErrorCode::InvalidInput, 400}, {ErrorCode::NotFound, 404}, {ErrorCode::PermissionDenied, 403},
      {ErrorCode::Conflict, 500},     {ErrorCode::Io, 500},       {ErrorCode::Internal, 500},
  };
  for (auto [code, status] : cases) {
    auto a = core::server::err_response(contracts::AppError::make(code, "m"));
    EXPECT_EQ(a.status, status);
    EXPECT_EQ(a.content_type, "application/json");
  }
  EXPECT_EQ(core::server::err_response(contracts::AppError::not_found("archivo")).body,
            R"({"error":{"code":"NOT_FOUND","message":"No se ha encontrado: archivo","retryable":false},"ok":false})");
}

TEST(ServerErrors, TokenComparison) {
  EXPECT_TRUE(core::server::token_matches("abc", "abc"));
  // The difference is in the last character; the next two cases make one text a prefix of the
  // other, in each direction.
  EXPECT_FALSE(core::server::token_matches("abd", "abc"));
  EXPECT_FALSE(core::server::token_matches("ab", "abc"));
  EXPECT_FALSE(core::server::token_matches("abcd", "abc"));
}

}  // namespace

}  // namespace server_http_test
