// Keeps approvals honest when what a piece depends on changes: a background listener follows the
// change events of edit lists, decks, deck links, scripts, transcripts, sources and privacy
// findings, lets each record's burst of saves settle, rebuilds the review of every piece that
// depends on it and announces (REVIEW_INVALIDATED) the pieces whose approval stopped counting.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/error.hpp"
#include "contracts/events.hpp"
#include "core/context/context.hpp"

namespace evidence::review {

using contracts::Result;
using core::context::AppContext;

inline constexpr std::chrono::milliseconds kSettleDelay{400};
// Records whose change waits for its run at most; beyond it the listener waits for room and the
// event bus holds the changes that arrive meanwhile.
inline constexpr std::size_t kChangeQueueCapacity = 2048;
inline constexpr std::string_view kListenerLogModule = "evidence::review";
inline constexpr std::string_view kRunFailed = "no se pudo reevaluar tras un cambio de dependencia";

// The reason shown for a change of that kind of record.
std::string_view invalidation_reason(std::string_view entity);
// Whether the listener follows changes of that entity word (exact, case-sensitive).
bool watched(std::string_view entity);

struct ListenerOptions {
  std::chrono::milliseconds delay = kSettleDelay;
  std::size_t queue_capacity = kChangeQueueCapacity;
  // Seams for tests: called with each event the loop takes (before it is looked at), with each
  // settled change as its run starts, and once the listener and its worker have ended.
  std::function<void(const contracts::events::AppEvent&)> on_event;
  std::function<void(const std::string& entity, const std::string& id)> on_run;
  std::function<void()> on_stopped;
};

// Subscribes to the context's events at once and listens on a detached thread until the event
// bus is gone, holding the context only weakly. A watched change queues one run of
// on_dependency_changed, due `delay` after the record's first change; changes of the same record
// before that run starts are absorbed, a change during its run queues another. One worker thread
// serves the runs in the order of their first changes, so a burst of changes never takes more
// than one database connection; the queue holds at most `queue_capacity` records. A run whose
// context is gone when it is due does nothing; a failed run logs one warning (entity, error) and
// is not repeated. When the bus closes the worker finishes its run, drops what is still queued
// and is joined.
void spawn_invalidation_listener(const std::shared_ptr<AppContext>& ctx, ListenerOptions options = {});

// Re-detects a changed script's claims, rebuilds the review of every dependent piece and
// publishes REVIEW_INVALIDATED with the pieces approved before whose approval no longer counts
// (ascending); returns them. Any error ends the run without an event.
Result<std::vector<std::string>> on_dependency_changed(const AppContext& ctx, const std::string& entity,
                                                       const std::string& id);

// The existing pieces that depend on the record, ascending. For a source, the claims citing it
// (among the 10 000 most recently updated) are evaluated again on the way.
Result<std::vector<std::string>> dependents(const AppContext& ctx, const std::string& entity, const std::string& id);

}  // namespace evidence::review
