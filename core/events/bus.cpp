/*
 * Broadcasts application events to receivers and can forward them as JSON text to a sink. Senders
 * never touch the sink: a forwarder thread takes events from its own receiver, so a slow sink
 * delays that thread alone.
 */
#include "core/events/bus.hpp"

#include <variant>

#include "contracts/json/dialect.hpp"

namespace core::events {

EventBus::EventBus() : tx_(kBusCapacity) {}

void EventBus::emit(AppEvent event) const { tx_.send(std::move(event)); }

void EventBus::entity_changed(std::string_view entity, std::string_view id) const {
  tx_.send(AppEvent::entity_changed(std::string(entity), std::string(id)));
}

EventReceiver EventBus::subscribe() const { return tx_.subscribe(); }

std::optional<std::string> event_text(const AppEvent& event) {
  try {
    return contracts::json::to_text(event);
  } catch (...) {
    return std::nullopt;
  }
}

void forward_events(EventReceiver rx, EventSink sink, std::stop_token stop) {
  for (;;) {
    auto got = rx.recv(stop);
    if (auto* event = std::get_if<AppEvent>(&got)) {
      auto text = event_text(*event);
      // One event that cannot be written must not end the loop for those after it.
      if (!text) continue;
      try {
        sink(*text);
      } catch (...) {
        // A failed hand-over is dropped; the next event is forwarded as usual.
      }
      continue;
    }
    if (std::holds_alternative<core::rt::Lagged>(got)) continue;
    return;  // Closed, or stop requested
  }
}

std::jthread start_forwarder(const EventBus& bus, EventSink sink) {
  // The receiver is created in the capture, on the calling thread, so events sent before the new
  // thread runs are kept. The thread holds no bus, so it does not keep the channel open.
  return std::jthread([rx = bus.subscribe(), sink = std::move(sink)](std::stop_token stop) mutable {
    forward_events(std::move(rx), std::move(sink), stop);
  });
}

}  // namespace core::events
