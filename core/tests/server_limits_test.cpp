// What no local process can do to the loopback server, with or without the token: fill its memory
// with request bodies, or take every connection with idle sockets.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.hpp"
#include "server_fixture.hpp"

namespace server_limits_test {

using namespace std::chrono_literals;
using test_http::Conn;
using test_http::request_text;

namespace {

using ServerLimits = ServerFixture;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMiB = 1024 * 1024;

// Resident memory of this process (the server runs in it).
std::size_t resident_bytes() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

bool answered(const Conn& c) { return c.raw().find("\r\n\r\n") != std::string::npos; }

// Opens a "/rpc" request that declares a body of 32 MiB and sends it slowly, a mebibyte at a time,
// holding the last byte back; stops early once the server answers, closes or stops reading.
std::unique_ptr<Conn> slow_body(std::uint16_t port, const std::string& host, const std::string& token) {
  auto c = std::make_unique<Conn>(port);
  const std::size_t declared = 32 * kMiB;
  c->send("POST /rpc/" + token + " HTTP/1.1\r\nHost: " + host +
          "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(declared) + "\r\n\r\n");
  static const std::string piece(kMiB, ' ');
  std::size_t sent = 0;
  while (sent + piece.size() < declared) {
    c->pump(0ms);
    if (answered(*c) || c->eof()) break;
    if (!c->send_for(piece, 200ms)) break;
    sent += piece.size();
  }
  return c;
}

std::string wrong(std::string token) {
  token.back() = token.back() == 'a' ? 'b' : 'a';
  return token;
}

TEST_F(ServerLimits, SlowBodiesWithAWrongTokenAreRefusedFromTheirHeaders) {
  const std::size_t before = resident_bytes();
  std::vector<std::unique_ptr<Conn>> held;
  for (int i = 0; i < 60; ++i) held.push_back(slow_body(port_, host(), wrong(token())));
  // Bound: the connections' own threads and buffers, far below one body each (60 x 32 MiB).
  EXPECT_LT(resident_bytes(), before + 256 * kMiB);
  for (auto& c : held) {
    c->read_until([](const std::string& raw) { return raw.find("\r\n\r\n") != std::string::npos; });
    EXPECT_EQ(test_http::parse(c->raw()).status, 403);
  }
}

TEST_F(ServerLimits, BodiesBeingReadShareOneBudget) {
  const std::size_t before = resident_bytes();
  std::vector<std::unique_ptr<Conn>> held;
  for (int i = 0; i < 60; ++i) held.push_back(slow_body(port_, host(), token()));
  std::size_t refused = 0;
  for (auto& c : held) {
    c->pump(100ms);
    if (!answered(*c)) continue;
    auto r = test_http::parse(c->raw());
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.body,
              R"({"error":{"code":"RATE_LIMITED","message":"El servidor local está ocupado con otras peticiones )"
              R"(grandes.","recovery":"Vuelve a intentarlo en unos segundos.","retryable":true},"ok":false})");
    ++refused;
  }
  // Three declared bodies of 32 MiB fill the budget; every later one is turned away at once.
  EXPECT_EQ(refused, 57u);
  EXPECT_LT(resident_bytes(), before + 3 * 32 * kMiB + 256 * kMiB);

  // A body of undeclared length is turned away when it needs room the budget no longer has.
  {
    Conn c(port_);
    c.send("POST /rpc/" + token() + " HTTP/1.1\r\nHost: " + host() +
           "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
    c.send_for("10\r\n{\"cmd\":\"eco\"}   \r\n0\r\n\r\n", 1s);
    c.read_until([](const std::string& raw) { return raw.find("\r\n\r\n") != std::string::npos; });
    EXPECT_EQ(test_http::parse(c.raw()).status, 503) << c.raw() << " eof=" << c.eof();
  }

  // Once those clients go, their share comes back.
  held.clear();
  const std::string big = R"({"cmd":"eco","args":")" + std::string(30 * kMiB, 'A') + "\"}";
  int status = 0;
  for (auto end = Clock::now() + 10s; Clock::now() < end; std::this_thread::sleep_for(100ms)) {
    status = post_rpc(big).status;
    if (status == 200) break;
  }
  EXPECT_EQ(status, 200);
}

// Raises this process's descriptor limit for the test's own sockets and puts it back after.
class DescriptorRoom {
 public:
  explicit DescriptorRoom(rlim_t want) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit more = saved_;
    more.rlim_cur = std::min(want, saved_.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &more);
    granted_ = more.rlim_cur;
  }
  ~DescriptorRoom() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  rlim_t granted() const { return granted_; }

 private:
  rlimit saved_{};
  rlim_t granted_ = 0;
};

TEST_F(ServerLimits, IdleConnectionsCannotLockTheServerOut) {
  DescriptorRoom room(4096);
  if (room.granted() < 2600) GTEST_SKIP() << "the system allows too few descriptors";

  Conn events(port_);
  events.send(request_text("GET", "/events/" + token(), host()));
  ASSERT_TRUE(events.read_until([](const std::string& raw) { return raw.find("\r\n\r\n") != std::string::npos; }));

  std::vector<std::unique_ptr<Conn>> idle;
  for (int i = 0; i < 1100; ++i) {
    idle.push_back(std::make_unique<Conn>(port_));
    if (i % 2) idle.back()->send("GET /heal");  // half of them start a request and stop
  }

  // "/health" on a new connection is answered within a second, long before idle ones time out.
  Conn probe(port_);
  probe.send(request_text("GET", "/health", host()));
  EXPECT_TRUE(probe.read_until([](const std::string& raw) { return raw.ends_with("ok"); }, 1s)) << probe.raw();

  // The event stream opened before the flood still delivers.
  bus_.send(R"({"type":"NOTICE"})");
  EXPECT_TRUE(events.read_until(
      [](const std::string& raw) { return raw.find(R"(data: {"type":"NOTICE"})") != std::string::npos; }));

  // The idle connections that gave way were closed by the server.
  std::size_t closed = 0;
  for (auto& c : idle) {
    c->pump(0ms);
    closed += c->eof() ? 1 : 0;
  }
  EXPECT_GE(closed, 1100u - 384u);
}

// Event streams are requests under way, which no watcher closes: with the token, a page could
// open them until no connection is left for "/health" or "/rpc". Past 64 a new one is refused
// with a clear answer and its connection closed.
TEST_F(ServerLimits, EventStreamsAreBoundedSoHealthAndCommandsAlwaysAnswer) {
  DescriptorRoom room(4096);
  if (room.granted() < 1400) GTEST_SKIP() << "the system allows too few descriptors";
  constexpr int kStreams = 600;
  std::vector<std::unique_ptr<Conn>> streams;
  for (int i = 0; i < kStreams; ++i) {
    streams.push_back(std::make_unique<Conn>(port_));
    streams.back()->send(request_text("GET", "/events/" + token(), host()));
  }
  int open = 0;
  int refused = 0;
  Conn* delivering = nullptr;
  for (auto& c : streams) {
    ASSERT_TRUE(c->read_until([](const std::string& raw) { return raw.find("\r\n\r\n") != std::string::npos; }, 5s));
    const auto head = c->raw().substr(0, c->raw().find("\r\n\r\n") + 4);
    const auto reply = test_http::parse(head);
    if (reply.status == 200) {
      ++open;
      if (!delivering) delivering = c.get();
      continue;
    }
    ASSERT_EQ(reply.status, 503) << c->raw();
    ++refused;
    c->read_to_end(5s);
    EXPECT_TRUE(c->eof()) << "the refused connection is closed";
    EXPECT_EQ(reply.header("Retry-After"), "5");
    const auto body = nlohmann::json::parse(test_http::parse(c->raw()).body, nullptr, false);
    EXPECT_EQ(body["error"]["message"], "Hay demasiadas conexiones de eventos abiertas con el servidor local.")
        << c->raw();
  }
  EXPECT_EQ(open, 64);
  EXPECT_EQ(refused, kStreams - 64);

  Conn probe(port_);
  probe.send(request_text("GET", "/health", host()));
  EXPECT_TRUE(probe.read_until([](const std::string& raw) { return raw.ends_with("ok"); }, 1s)) << probe.raw();
  EXPECT_EQ(post_rpc(R"({"cmd":"eco","args":{}})").status, 200);

  // The open streams still deliver, and once they go their places come back.
  bus_.send(R"({"type":"NOTICE"})");
  ASSERT_NE(delivering, nullptr);
  EXPECT_TRUE(delivering->read_until(
      [](const std::string& raw) { return raw.find(R"(data: {"type":"NOTICE"})") != std::string::npos; }));
  streams.clear();
  int status = 0;
  for (auto end = Clock::now() + 5s; Clock::now() < end; std::this_thread::sleep_for(50ms)) {
    Conn again(port_);
    again.send(request_text("GET", "/events/" + token(), host()));
    again.read_until([](const std::string& raw) { return raw.find("\r\n\r\n") != std::string::npos; }, 2s);
    status = test_http::parse(again.raw()).status;
    if (status == 200) break;
  }
  EXPECT_EQ(status, 200);
}

TEST_F(ServerLimits, ConnectionsWithoutARequestAreClosedAfterAFewSeconds) {
  Conn events(port_);
  events.send(request_text("GET", "/events/" + token(), host()));
  ASSERT_TRUE(events.read_until([](const std::string& raw) { return raw.find("\r\n\r\n") != std::string::npos; }));

  Conn partial(port_);
  partial.send("GET /health HTTP/1.1\r\nHost: " + host() + "\r\n");
  Conn kept(port_);  // one complete request, then the connection is kept idle
  kept.send("GET /health HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
  ASSERT_TRUE(kept.read_until([](const std::string& raw) { return raw.ends_with("ok"); }));

  partial.read_to_end(20s);
  kept.read_to_end(20s);
  EXPECT_TRUE(partial.eof());
  EXPECT_EQ(partial.raw(), "");
  EXPECT_TRUE(kept.eof());

  // The event stream, quiet for as long, is still open.
  bus_.send(R"({"type":"NOTICE"})");
  EXPECT_TRUE(events.read_until(
      [](const std::string& raw) { return raw.find(R"(data: {"type":"NOTICE"})") != std::string::npos; }));
}

// The descriptor of this process that listens on `port`.
int listening_socket(std::uint16_t port) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return -1;
  int found = -1;
  while (dirent* e = ::readdir(dir)) {
    int fd = std::atoi(e->d_name);
    if (fd <= 2 || fd == ::dirfd(dir)) continue;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    int accepting = 0;
    socklen_t alen = sizeof accepting;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 && a.sin_family == AF_INET &&
        ntohs(a.sin_port) == port &&
        ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &alen) == 0 && accepting) {
      found = fd;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

TEST_F(ServerLimits, AServerThatStopsListeningSaysSoInTheLog) {
  test_support::LogCapture log("core::http");
  int fd = listening_socket(port_);
  ASSERT_GE(fd, 0);
  ::shutdown(fd, SHUT_RDWR);
  std::string text;
  for (auto end = Clock::now() + 5s; Clock::now() < end; std::this_thread::sleep_for(50ms)) {
    text = log.text();
    if (!text.empty()) break;
  }
  EXPECT_EQ(text.rfind("error el servidor local se ha detenido error=", 0), 0u) << text;
}

}  // namespace

}  // namespace server_limits_test
