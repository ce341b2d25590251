// Event and preview streams over the real server, the preview hub, and the server's state.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <thread>

#include "server_fixture.hpp"

namespace server_stream_test {

namespace {

using namespace std::chrono_literals;
using core::server::PreviewHub;
using core::server::PreviewReceiver;

std::string frame_text(const core::server::Frame& f) {
  return f ? std::string(f->begin(), f->end()) : std::string("(nada)");
}

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Waits for a condition that another thread makes true; fails after a generous limit.
template <class Pred>
bool eventually(Pred p) {
  for (int i = 0; i < 400; ++i) {
    if (p()) return true;
    std::this_thread::sleep_for(25ms);
  }
  return p();
}

// ---- preview hub -----------------------------------------------------------------------------------

TEST(PreviewHubTest, KeepsOnlyTheNewestFrame) {
  PreviewHub hub;
  EXPECT_EQ(hub.latest("cam"), nullptr);
  EXPECT_EQ(hub.size(), 0u);  // latest never creates
  hub.publish("cam", bytes("uno"));
  hub.publish("cam", bytes("dos"));
  EXPECT_EQ(frame_text(hub.latest("cam")), "dos");
  EXPECT_EQ(hub.latest("CAM"), nullptr);  // ids are exact text

  hub.publish("cam", bytes("tres"));
  auto rx = hub.subscribe("cam");
  auto first = rx.next(0ms);
  EXPECT_EQ(first.status, PreviewReceiver::Status::Frame);
  EXPECT_EQ(frame_text(first.frame), "tres");
  EXPECT_EQ(rx.next(0ms).status, PreviewReceiver::Status::Timeout);

  // A slow reader skips to the newest frame.
  hub.publish("cam", bytes("cuatro"));
  hub.publish("cam", bytes("cinco"));
  EXPECT_EQ(frame_text(rx.next(0ms).frame), "cinco");
}

TEST(PreviewHubTest, SubscribeBeforePublishAndClose) {
  PreviewHub hub;
  auto rx = hub.subscribe("cam");
  EXPECT_EQ(hub.size(), 1u);
  EXPECT_EQ(rx.next(0ms).status, PreviewReceiver::Status::Timeout);

  std::thread publisher([&] {
    std::this_thread::sleep_for(50ms);
    hub.publish("cam", bytes("primero"));
  });
  auto got = rx.next(10s);
  publisher.join();
  EXPECT_EQ(got.status, PreviewReceiver::Status::Frame);
  EXPECT_EQ(frame_text(got.frame), "primero");

  std::thread closer([&] {
    std::this_thread::sleep_for(50ms);
    hub.close("cam");
  });
  EXPECT_EQ(rx.next(10s).status, PreviewReceiver::Status::Closed);
  closer.join();
  EXPECT_EQ(hub.latest("cam"), nullptr);
  EXPECT_EQ(hub.size(), 0u);
  hub.close("cam");  // absent: nothing happens

  // A later publish starts a fresh source that the old reader never sees.
  hub.publish("cam", bytes("nuevo"));
  EXPECT_EQ(rx.next(0ms).status, PreviewReceiver::Status::Closed);
  EXPECT_EQ(frame_text(hub.latest("cam")), "nuevo");
}

TEST(PreviewHubTest, FramelessSourceGoesWithItsLastReader) {
  PreviewHub hub;
  {
    auto a = hub.subscribe("vacia");
    auto b = hub.subscribe("vacia");
    EXPECT_EQ(hub.size(), 1u);
    { auto moved = std::move(a); }
    EXPECT_EQ(hub.size(), 1u);
  }
  EXPECT_EQ(hub.size(), 0u);
  // A source with a frame stays.
  {
    auto r = hub.subscribe("llena");
    hub.publish("llena", bytes("x"));
  }
  EXPECT_EQ(frame_text(hub.latest("llena")), "x");
}

// ---- server state ----------------------------------------------------------------------------------

TEST(LocalServerState, TokenIsRandomUnlessADevelopmentTokenApplies) {
  const std::regex hex32("[0-9a-f]{32}");
  ::setenv("LUMIVALE_DEV_TOKEN", "token-de-desarrollo-con-32-bytes", 1);
  {
    core::server::LocalServer a(false), b(false);
    EXPECT_TRUE(std::regex_match(a.token(), hex32)) << a.token();
    EXPECT_NE(a.token(), b.token());
    EXPECT_FALSE(a.bound_addr());
    EXPECT_FALSE(a.local_base_url());
  }
  EXPECT_EQ(core::server::LocalServer(true).token(), "token-de-desarrollo-con-32-bytes");
  ::setenv("LUMIVALE_DEV_TOKEN", "token-de-desarrollo-de-31-bytes", 1);
  EXPECT_TRUE(std::regex_match(core::server::LocalServer(true).token(), hex32));
  ::setenv("LUMIVALE_DEV_TOKEN", "abc", 1);
  EXPECT_TRUE(std::regex_match(core::server::LocalServer(true).token(), hex32));
  ::setenv("LUMIVALE_DEV_TOKEN", "\xFF token no válido como UTF-8 de 40 bytes", 1);
  EXPECT_TRUE(std::regex_match(core::server::LocalServer(true).token(), hex32));
  ::unsetenv("LUMIVALE_DEV_TOKEN");
}

using ServerStream = ServerFixture;

TEST_F(ServerStream, StartedServerReportsItsAddress) {
  auto addr = server_->bound_addr();
  ASSERT_TRUE(addr);
  EXPECT_EQ(addr->host, "127.0.0.1");
  EXPECT_EQ(addr->port, port_);
  EXPECT_EQ(server_->local_base_url(), "http://127.0.0.1:" + std::to_string(port_));
  EXPECT_FALSE(server_->start({}).has_value());
}

// ---- events ------------------------------------------------------------------------------------------

class SseStream {
 public:
  SseStream(std::uint16_t port, const std::string& host, const std::string& token) : conn_(port) {
    conn_.send(test_http::request_text("GET", "/events/" + token, host));
    conn_.read_until([](const std::string& raw) { return raw.find("\r\n\r\n") != std::string::npos; });
  }
  test_http::Reply reply() const { return test_http::parse(conn_.raw()); }
  bool wait_body(const std::string& want) {
    return conn_.read_until([&](const std::string& raw) { return test_http::parse(raw).body == want; });
  }
  test_http::Conn& conn() { return conn_; }

 private:
  test_http::Conn conn_;
};

TEST_F(ServerStream, EventsAreFramedOnePerMessage) {
  SseStream s(port_, host(), token());
  auto head = s.reply();
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Type"), "text/event-stream");
  EXPECT_EQ(head.header("Cache-Control"), "no-cache");
  ASSERT_TRUE(eventually([&] { return bus_.receiver_count() == 1; }));

  bus_.send(R"({"type":"NOTICE","payload":{"level":"info","message":"a"}})");
  bus_.send("unwritable");
  bus_.send(R"({"type":"ENTITY_CHANGED","payload":{"entity":"idea","id":"i1"}})");
  EXPECT_TRUE(s.wait_body("data: {\"type\":\"NOTICE\",\"payload\":{\"level\":\"info\",\"message\":\"a\"}}\n\n"
                          "data: {\"type\":\"ENTITY_CHANGED\",\"payload\":{\"entity\":\"idea\",\"id\":\"i1\"}}\n\n"))
      << s.reply().body;
}

TEST_F(ServerStream, IdleStreamSendsKeepAliveComments) {
  server_.reset();
  start_server(false, 200ms);
  SseStream s(port_, host(), token());
  EXPECT_TRUE(s.conn().read_until(
      [](const std::string& raw) { return test_http::parse(raw).body.rfind(":\n\n:\n\n", 0) == 0; }))
      << s.reply().body;
  bus_.send("{}");
  s.conn().read_until([](const std::string& raw) { return test_http::parse(raw).body.find("data: {}\n\n") != std::string::npos; });
  auto body = s.reply().body;
  auto at = body.find("data: {}\n\n");
  ASSERT_NE(at, std::string::npos) << body;
  EXPECT_TRUE(s.conn().read_until([&](const std::string& raw) {
    return test_http::parse(raw).body.size() >= at + 10 + 3;
  }));
  EXPECT_EQ(s.reply().body.substr(at + 10, 3), ":\n\n");
}

TEST_F(ServerStream, ClosedClientReleasesItsSubscription) {
  {
    SseStream a(port_, host(), token());
    SseStream b(port_, host(), token());
    ASSERT_TRUE(eventually([&] { return bus_.receiver_count() == 2; }));
  }
  EXPECT_TRUE(eventually([&] { return bus_.receiver_count() == 0; }));
}

TEST(ServerEventFeed, LaggingReceiverContinuesWithHeldEvents) {
  core::rt::Sender<int> bus(1024);
  core::server::ReceiverFeed<int> feed(bus.subscribe(), [](const int& v) -> std::optional<std::string> {
    if (v == 600) return std::nullopt;
    return std::to_string(v);
  });
  for (int i = 1; i <= 1500; ++i) bus.send(i);
  auto first = feed.next(0ms);
  ASSERT_TRUE(std::holds_alternative<std::string>(first));
  EXPECT_EQ(std::get<std::string>(first), "477");
  int count = 1;
  while (std::holds_alternative<std::string>(feed.next(0ms))) ++count;
  EXPECT_EQ(count, 1023);  // 477..1500 without the unwritable 600
}

// ---- previews ----------------------------------------------------------------------------------------

std::string part(std::string_view jpeg) {
  return "--lumivaleframe\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(jpeg.size()) +
         "\r\n\r\n" + std::string(jpeg) + "\r\n";
}

TEST_F(ServerStream, FrameRouteAnswersNewestFrameOr204) {
  auto none = get("/preview/" + token() + "/cam/frame");
  EXPECT_EQ(none.status, 204);
  EXPECT_EQ(none.body, "");
  EXPECT_EQ(server_->previews.size(), 0u);

  std::string jpeg("\xFF\xD8\x00\x01 no es un JPEG\xFF\xD9", 20);
  server_->previews.publish("cam", bytes(jpeg));
  auto r = get("/preview/" + token() + "/cam/frame");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "image/jpeg");
  EXPECT_EQ(r.header("Cache-Control"), "no-store");
  EXPECT_EQ(r.body, jpeg);
}

TEST_F(ServerStream, MultipartStreamFollowsTheSourceUntilClosed) {
  test_http::Conn c(port_);
  c.send(test_http::request_text("GET", "/preview/" + token() + "/cam", host()));
  ASSERT_TRUE(c.read_until([](const std::string& raw) { return raw.find("\r\n\r\n") != std::string::npos; }));
  auto head = test_http::parse(c.raw());
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Type"), "multipart/x-mixed-replace; boundary=lumivaleframe");
  EXPECT_EQ(head.header("Cache-Control"), "no-store");
  EXPECT_EQ(server_->previews.size(), 1u);

  std::string one("\xFF\xD8uno\r\n--lumivaleframe\xFF\xD9", 25);
  server_->previews.publish("cam", bytes(one));
  ASSERT_TRUE(c.read_until([&](const std::string& raw) { return test_http::parse(raw).body == part(one); }))
      << test_http::parse(c.raw()).body;
  std::string big(200'000, 'J');
  server_->previews.publish("cam", bytes(big));
  ASSERT_TRUE(c.read_until([&](const std::string& raw) { return test_http::parse(raw).body == part(one) + part(big); }));

  server_->previews.close("cam");
  c.read_to_end();
  EXPECT_TRUE(c.eof());
  EXPECT_NE(c.raw().find("\r\n0\r\n\r\n"), std::string::npos);  // the body ended normally
  EXPECT_EQ(test_http::parse(c.raw()).body, part(one) + part(big));  // no closing boundary
}

TEST_F(ServerStream, LeavingFramelessPreviewRemovesTheSource) {
  {
    test_http::Conn c(port_);
    c.send(test_http::request_text("GET", "/preview/" + token() + "/nunca", host()));
    ASSERT_TRUE(c.read_until([](const std::string& raw) { return raw.find("\r\n\r\n") != std::string::npos; }));
    EXPECT_EQ(server_->previews.size(), 1u);
  }
  EXPECT_TRUE(eventually([&] { return server_->previews.size() == 0; }));
}

TEST_F(ServerStream, OpenStreamsDoNotHoldUpOtherClients) {
  std::vector<std::unique_ptr<SseStream>> events;
  std::vector<std::unique_ptr<test_http::Conn>> previews;
  for (int i = 0; i < 40; ++i) {
    events.push_back(std::make_unique<SseStream>(port_, host(), token()));
    previews.push_back(std::make_unique<test_http::Conn>(port_));
    previews.back()->send(test_http::request_text("GET", "/preview/" + token() + "/cam" + std::to_string(i), host()));
  }
  // Nobody reads these streams while events keep coming.
  for (int i = 0; i < 2000; ++i) bus_.send(R"({"type":"NOTICE","payload":{"level":"info","message":"relleno"}})");
  auto r = get("/health");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "ok");
  auto rpc = post_rpc(R"({"cmd":"eco"})");
  EXPECT_EQ(rpc.status, 200);
}

}  // namespace

}  // namespace server_stream_test
