// Small builders of edit-list items and tracks for the render tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "contracts/edl_records.hpp"
#include "contracts/ids.hpp"

namespace edl_builders {

// Times are in nanoseconds, so 1500 * kMs is 1.5 s.
inline constexpr std::int64_t kMs = 1'000'000;

// The span goes in as given: nothing checks that b comes after a, so a test can also build an
// empty or backwards item.
inline contracts::media::EdlItem item(std::string id, std::int64_t a, std::int64_t b,
                                      contracts::media::EdlItemKind kind, bool enabled = true) {
  contracts::media::EdlItem i;
  i.id = std::move(id);
  i.timeline = {a, b};
  i.kind = std::move(kind);
  i.enabled = enabled;
  return i;
}

// An item with a fresh id.
inline contracts::media::EdlItem item(std::int64_t a, std::int64_t b, contracts::media::EdlItemKind kind,
                                      bool enabled = true) {
  return item(contracts::ids::new_id(), a, b, std::move(kind), enabled);
}

// The id is new on each call but the name is the same, so tell tracks apart by id or kind.
inline contracts::media::EdlTrack track(contracts::media::EdlTrackKind kind, std::vector<contracts::media::EdlItem> items,
                                        bool hidden = false) {
  contracts::media::EdlTrack t;
  t.id = contracts::ids::new_id();
  t.kind = kind;
  t.name = "pista";
  t.items = std::move(items);
  t.hidden = hidden;
  return t;
}

// One keyframe at time 0.
inline std::vector<contracts::media::Keyframe> at(double v) { return {{0, v, contracts::media::Easing::Linear}}; }

}  // namespace edl_builders
