// Keeps the findings of every edit decision list's on-screen text current: each time a list is
// saved, its subtitle and title texts are scanned again (after a short wait that absorbs a burst of
// saves) and the findings are stored under subject ("edl", list id).
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "contracts/edl_records.hpp"
#include "contracts/error.hpp"
#include "contracts/privacy_records.hpp"
#include "core/rt/timer.hpp"
#include "privacy/service.hpp"

namespace core::context {
struct AppContext;
}

namespace privacy::export_scan {

// Wait between a list's change and its rescan.
inline constexpr std::chrono::milliseconds kEdlRescanDelay{250};
// Logger of the listener's warnings.
inline constexpr std::string_view kEdlLogModule = "lumivale_privacy::export_scan";
inline constexpr std::string_view kEdlScanFailed = "no se pudo analizar el texto del montaje";

// A stored scan of the list's review text under subject ("edl", list id).
contracts::Result<contracts::privacy::PrivacyScanResult> scan_edl_text(const service::PrivacyService& service,
                                                                       core::context::AppContext& ctx,
                                                                       const contracts::media::EditDecisionList& edl);

struct EdlListenerOptions {
  // Where the waits are scheduled; none: a timer of the listener's own. The timer only schedules:
  // every rescan runs on a thread of its own, so lists never wait for each other.
  std::shared_ptr<core::rt::Timer> timer;
  std::chrono::milliseconds delay = kEdlRescanDelay;
};

// Subscribes to the context's events at once, then listens on a detached thread until the event
// bus is gone. Every ENTITY_CHANGED "edl" starts a rescan of that list after the delay unless one
// is already waiting for it. The listener keeps only a weak reference to the context: a rescan
// whose context is gone when it wakes does nothing. Missing or unreadable lists are skipped
// silently; a failing scan logs one warning.
void spawn_edl_listener(const std::shared_ptr<core::context::AppContext>& ctx,
                        std::shared_ptr<const service::PrivacyService> service, EdlListenerOptions options = {});

}  // namespace privacy::export_scan
