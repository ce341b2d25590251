/*
 * Checks how events travel from a bus to its receivers, and from there as JSON text to the windows
 * of the program. A receiver sees what is sent after it subscribed, and holds at most the newest
 * 1024 events. Reading directly tells it how many it lost, while a forwarder skips that notice.
 * Copies of a bus share one channel, which closes when the last copy is gone; that closing is also
 * what lets forward_events return.
 */
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/events/bus.hpp"

namespace events_bus_test {

using core::events::AppEvent;
using core::events::EventBus;
namespace rt = core::rt;

namespace {

// Builds the exact text a window should get, so key order and spacing count. Ids are inserted
// without escaping and must be plain.
std::string entity_json(const std::string& entity, const std::string& id) {
  return R"({"type":"ENTITY_CHANGED","payload":{"entity":")" + entity + R"(","id":")" + id + R"("}})";
}

}  // namespace

TEST(EventBus, WithoutReceiversEventsAreDroppedSilently) {
  EventBus bus;
  EXPECT_EQ(bus.receiver_count(), 0u);
  bus.emit(AppEvent::notice("info", "hola"));
  bus.entity_changed("piece", "p1");
  auto rx = bus.subscribe();  // subscribed after: sees none of them
  // Empty means that the channel is open with nothing waiting, as opposed to Closed.
  EXPECT_TRUE(std::holds_alternative<rt::Empty>(rx.try_recv()));
  bus.entity_changed("piece", "p2");
  auto got = rx.try_recv();
  ASSERT_TRUE(std::holds_alternative<AppEvent>(got));
  EXPECT_EQ(std::get<AppEvent>(got), AppEvent::entity_changed("piece", "p2"));
}

TEST(EventBus, CopiesShareTheChannelAndTheLastOneClosesIt) {
  // Held in an optional so the test can destroy each copy at a chosen moment.
  std::optional<EventBus> bus(std::in_place);
  auto rx = bus->subscribe();
  std::optional<EventBus> copy(*bus);
  copy->entity_changed("idea", "i1");
  bus.reset();
  ASSERT_TRUE(std::holds_alternative<AppEvent>(rx.recv()));
  EXPECT_TRUE(std::holds_alternative<rt::Empty>(rx.try_recv()));  // the copy still sends
  copy.reset();
  EXPECT_TRUE(std::holds_alternative<rt::Closed>(rx.recv()));
}

TEST(EventBus, SlowReceiverLosesTheOldestAndIsToldHowMany) {
  EventBus bus;
  auto rx = bus.subscribe();
  for (int i = 1; i <= 1500; ++i) bus.entity_changed("piece", std::to_string(i));
  auto lag = rx.recv();
  ASSERT_TRUE(std::holds_alternative<rt::Lagged>(lag));
  // 1500 sent minus 1024 kept gives 476 lost, so the first event still held is number 477.
  EXPECT_EQ(std::get<rt::Lagged>(lag).count, 476u);
  auto next = rx.recv();
  ASSERT_TRUE(std::holds_alternative<AppEvent>(next));
  EXPECT_EQ(std::get<AppEvent>(next), AppEvent::entity_changed("piece", "477"));
}

TEST(EventForwarder, PageGetsTheNewest1024WithoutNoticeOfTheLoss) {
  std::optional<EventBus> bus(std::in_place);
  auto rx = bus->subscribe();
  for (int i = 1; i <= 1500; ++i) bus->entity_changed("script", std::to_string(i));
  bus.reset();  // closing ends the forwarder once everything held was delivered
  std::vector<std::string> page;
  // Runs on the test's own thread and returns because the bus is already closed; with an open bus
  // it would go on waiting.
  core::events::forward_events(std::move(rx), [&](const std::string& text) { page.push_back(text); });
  ASSERT_EQ(page.size(), 1024u);
  EXPECT_EQ(page.front(), entity_json("script", "477"));
  EXPECT_EQ(page.back(), entity_json("script", "1500"));
}

TEST(EventForwarder, EveryWindowReceivesEveryEventAndSinkFailuresAreDropped) {
  EventBus bus;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> first, second;
  int calls = 0;
  auto sink_for = [&](std::vector<std::string>& out, bool throws) {
    // throws is copied because it is a parameter that ends with sink_for, while out refers to a
    // vector that outlives the forwarders.
    return [&, throws](const std::string& text) {
      {
        std::lock_guard lock(mu);
        out.push_back(text);
        ++calls;
      }
      cv.notify_all();
      // Thrown after the text is stored and counted, so the failing window still shows that it was
      // offered both events.
      if (throws) throw std::runtime_error("la ventana no acepta el evento");
    };
  };
  {
    auto a = core::events::start_forwarder(bus, sink_for(first, true));
    auto b = core::events::start_forwarder(bus, sink_for(second, false));
    bus.entity_changed("script", "s1");
    bus.emit(AppEvent::connectivity_changed(false));
    // Declared after the forwarders, so it is released before they are joined. Held any longer, it
    // could block a sink that needs mu, and the join would not end.
    std::unique_lock lock(mu);
    // Two events for two windows make four calls.
    cv.wait(lock, [&] { return calls == 4; });
  }  // the forwarders stop and are joined here
  const std::vector<std::string> expected{entity_json("script", "s1"),
                                          R"({"type":"CONNECTIVITY_CHANGED","payload":{"online":false}})"};
  EXPECT_EQ(first, expected);
  EXPECT_EQ(second, expected);
  EXPECT_EQ(bus.receiver_count(), 0u);
}

}  // namespace events_bus_test
