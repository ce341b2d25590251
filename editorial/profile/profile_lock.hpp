// The one lock around every read-change-write of the brand profile (its fields here, the focus
// areas, the occupation and the onboarding time in the library): a ticket lock, so writers go in
// the order they arrived and none waits forever behind later ones.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace editorial::profile {

namespace detail {
struct ProfileTickets {
  std::mutex mu;
  std::condition_variable cv;
  std::uint64_t next = 0;
  std::uint64_t serving = 0;
  std::function<void()> read_hook;
};
inline ProfileTickets& profile_tickets() {
  static ProfileTickets t;
  return t;
}
}  // namespace detail

class ProfileGuard {
 public:
  ProfileGuard() {
    auto& t = detail::profile_tickets();
    std::unique_lock lock(t.mu);
    const std::uint64_t mine = t.next++;
    t.cv.wait(lock, [&] { return t.serving == mine; });
  }
  ~ProfileGuard() {
    auto& t = detail::profile_tickets();
    {
      std::lock_guard lock(t.mu);
      ++t.serving;
    }
    t.cv.notify_all();
  }
  ProfileGuard(const ProfileGuard&) = delete;
  ProfileGuard& operator=(const ProfileGuard&) = delete;
};

// Held for the life of the returned guard.
[[nodiscard]] inline ProfileGuard profile_lock() { return {}; }

// Test seam: runs once the holder of the lock has read the profile and before it writes it back.
inline void set_profile_read_hook(std::function<void()> hook) {
  auto& t = detail::profile_tickets();
  std::lock_guard lock(t.mu);
  t.read_hook = std::move(hook);
}
inline void profile_read_hook() {
  std::function<void()> hook;
  {
    auto& t = detail::profile_tickets();
    std::lock_guard lock(t.mu);
    hook = t.read_hook;
  }
  if (hook) hook();
}

}  // namespace editorial::profile
