// The event bus: the back end's one channel for telling every listener (the page, the event
// stream of the loopback server, background listeners) that something changed.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "contracts/events.hpp"
#include "core/rt/broadcast.hpp"

namespace core::events {

using AppEvent = contracts::events::AppEvent;
using EventReceiver = core::rt::Receiver<AppEvent>;

inline constexpr std::size_t kBusCapacity = 1024;

// A broadcast of AppEvent over a ring of 1024 events. Copies are cheap and share the one channel,
// which stays open while any copy exists. Safe to use from any thread.
class EventBus {
 public:
  // A bus over a new channel, without receivers.
  EventBus();

  // Sends the event to every current receiver. Never fails and never waits: without receivers the
  // event is dropped; a full ring overwrites its oldest event.
  void emit(AppEvent event) const;

  // ENTITY_CHANGED {entity, id}, sent as emit does: the call after every write or deletion of a
  // stored record.
  void entity_changed(std::string_view entity, std::string_view id) const;

  // A receiver that gets every event sent from now on, in sending order; it is told (rt::Lagged)
  // how many it lost when it falls more than 1024 behind, and rt::Closed when no bus is left.
  EventReceiver subscribe() const;

  std::size_t receiver_count() const { return tx_.receiver_count(); }

 private:
  core::rt::Sender<AppEvent> tx_;
};

// The event's compact JSON text ({"type":…,"payload":…}), or nothing when it cannot be written.
std::optional<std::string> event_text(const AppEvent& event);

// Where the forwarder hands each event's JSON text: the window (shell event "lumivale://event")
// or any other transport. A sink's failure is its own; the forwarder goes on with the next event.
using EventSink = std::function<void(const std::string& json_text)>;

// The forwarder loop: hands every event of `rx` to `sink`, one at a time in the order received,
// each written to JSON once. Lag notices are ignored; events that cannot be written are skipped;
// a sink that throws is ignored. Returns when the channel closes or `stop` is requested.
void forward_events(EventReceiver rx, EventSink sink, std::stop_token stop = {});

// Subscribes at once (events published after this call are forwarded) and runs forward_events on
// a thread of its own; destroying the returned thread stops and joins it.
std::jthread start_forwarder(const EventBus& bus, EventSink sink);

}  // namespace core::events
