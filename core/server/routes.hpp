// What the loopback server needs from the rest of the application, as small interfaces the
// application context wires at start-up (and tests replace with simple implementations).
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "contracts/error.hpp"
#include "core/rt/broadcast.hpp"

namespace core::server {

// One subscription to the application events, already written as compact JSON text.
class EventFeed {
 public:
  struct Timeout {};
  struct Closed {};
  using Next = std::variant<std::string, Timeout, Closed>;

  virtual ~EventFeed() = default;
  // Waits at most `timeout` for the next event. Events the subscriber fell behind on are dropped
  // silently; an event that cannot be written as JSON is skipped.
  virtual Next next(std::chrono::milliseconds timeout) = 0;
};

// Subscribes a new feed at once: every event published after the call is delivered.
using EventSource = std::function<std::unique_ptr<EventFeed>()>;

// Runs one command of the bus: `args_json` is the JSON text of the arguments ("null" when absent);
// the result is the compact JSON text of the command's answer.
using RpcDispatcher =
    std::function<contracts::Result<std::string>(std::string_view cmd, std::string_view args_json)>;

// The authorised-folder check: the canonical path to use, or the refusal.
using PathCheck = std::function<contracts::Result<std::filesystem::path>(const std::filesystem::path&)>;

// A file of the front end served by the development host on any other GET path.
struct StaticAnswer {
  std::string content_type;
  std::string body;
  std::optional<std::string> csp;
};
using StaticFiles = std::function<std::optional<StaticAnswer>(std::string_view path)>;

// Everything the routes read besides the server's own state.
struct Routes {
  EventSource events;          // "/events"; without it the route answers 500
  PathCheck allowed_path;      // "/media"; without it every path is refused
  std::filesystem::path data_dir;  // database and key files here are never served
  std::optional<RpcDispatcher> rpc;  // "/rpc" is served only when present
  StaticFiles static_files;          // other GET paths; without it they answer 404
  // Idle time after which an event stream sends a keep-alive comment.
  std::chrono::milliseconds keep_alive = std::chrono::seconds(15);
};

// An event feed over a receiver of the broadcast channel; `to_json` gives the compact JSON of a
// value, or nothing when it cannot be written (the value is skipped).
template <class T>
class ReceiverFeed final : public EventFeed {
 public:
  using ToJson = std::function<std::optional<std::string>(const T&)>;
  ReceiverFeed(core::rt::Receiver<T> rx, ToJson to_json) : rx_(std::move(rx)), to_json_(std::move(to_json)) {}

  Next next(std::chrono::milliseconds timeout) override {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto left = std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
      auto got = rx_.recv_for(left);
      if (auto* value = std::get_if<0>(&got)) {
        if (auto json = to_json_(*value)) return std::move(*json);
        continue;
      }
      if (std::holds_alternative<core::rt::Lagged>(got)) continue;
      if (std::holds_alternative<core::rt::Closed>(got)) return Closed{};
      return Timeout{};
    }
  }

 private:
  core::rt::Receiver<T> rx_;
  ToJson to_json_;
};

// An event source over a broadcast sender (the event bus's channel).
template <class T>
EventSource events_from(core::rt::Sender<T> sender, typename ReceiverFeed<T>::ToJson to_json) {
  return [sender = std::move(sender), to_json = std::move(to_json)]() -> std::unique_ptr<EventFeed> {
    return std::make_unique<ReceiverFeed<T>>(sender.subscribe(), to_json);
  };
}

}  // namespace core::server
