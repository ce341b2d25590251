#include "privacy/edl_listener.hpp"

#include <exception>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "core/context/context.hpp"
#include "core/log/log.hpp"
#include "core/store/stored_media.hpp"
#include "privacy/export_scan.hpp"

namespace privacy::export_scan {

namespace {

using contracts::events::AppEvent;
using contracts::events::EntityChanged;

// Ids whose rescan is waiting. An id is in the set from the moment its rescan is scheduled until
// that rescan wakes; the lock is held for one insert or one erase, never across a wait or a scan.
struct Pending {
  std::mutex mu;
  std::set<std::string, std::less<>> ids;

  bool insert(const std::string& id) {
    std::lock_guard lock(mu);
    return ids.insert(id).second;
  }
  void erase(const std::string& id) {
    std::lock_guard lock(mu);
    ids.erase(id);
  }
};

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto instance = core::log::get(kEdlLogModule);
  return instance;
}

// Load and scan. A list that is gone or cannot be read ends the rescan without a word.
void rescan(const service::PrivacyService& service, core::context::AppContext& ctx, const std::string& id) {
  auto edl = ctx.store->find<contracts::media::EditDecisionList>(id);
  if (!edl || !*edl) return;
  if (auto scanned = scan_edl_text(service, ctx, **edl); !scanned) {
    logger()->warn("{} edl={} error={}", kEdlScanFailed, id, scanned.error().log_text());
  }
}

// The list's id when the event says an edit decision list changed.
const std::string* changed_edl(const AppEvent& event) {
  const auto* changed = std::get_if<EntityChanged>(&event.payload);
  if (!changed || changed->entity != contracts::media::kEdlEntity) return nullptr;
  return &changed->id;
}

struct Listener {
  core::events::EventReceiver rx;
  std::weak_ptr<core::context::AppContext> ctx;
  std::shared_ptr<const service::PrivacyService> service;
  std::shared_ptr<core::rt::Timer> timer;
  std::chrono::milliseconds delay;
  std::shared_ptr<Pending> pending = std::make_shared<Pending>();

  void schedule(const std::string& id) {
    timer->after(delay, [pending = pending, id, weak = ctx, service = service] {
      pending->erase(id);
      auto ctx = weak.lock();
      if (!ctx) return;
      // Off the timer's thread: a long scan must not hold up the waits of other lists.
      try {
        std::thread([ctx = std::move(ctx), service, id] { rescan(*service, *ctx, id); }).detach();
      } catch (const std::exception& e) {
        logger()->warn("{} edl={} error={}", kEdlScanFailed, id, e.what());
      }
    });
  }

  void run() {
    for (;;) {
      auto got = rx.recv();
      if (std::holds_alternative<core::rt::Closed>(got)) return;
      // Lost events are not made up for: their lists are rescanned at their next change.
      const auto* event = std::get_if<AppEvent>(&got);
      if (!event) continue;
      const std::string* id = changed_edl(*event);
      if (!id) continue;
      if (pending->insert(*id)) schedule(*id);
    }
  }
};

}  // namespace

contracts::Result<contracts::privacy::PrivacyScanResult> scan_edl_text(const service::PrivacyService& service,
                                                                       core::context::AppContext& ctx,
                                                                       const contracts::media::EditDecisionList& edl) {
  return service.scan_text(ctx, kEdlSubject, edl.id, edl_review_text(edl), true);
}

void spawn_edl_listener(const std::shared_ptr<core::context::AppContext>& ctx,
                        std::shared_ptr<const service::PrivacyService> service, EdlListenerOptions options) {
  auto timer = options.timer ? std::move(options.timer) : std::make_shared<core::rt::Timer>();
  auto listener = std::make_unique<Listener>(Listener{ctx->events.subscribe(), ctx, std::move(service),
                                                      std::move(timer), options.delay});
  std::thread([listener = std::move(listener)] { listener->run(); }).detach();
}

}  // namespace privacy::export_scan
