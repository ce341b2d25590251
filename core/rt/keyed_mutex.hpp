// One mutex per key (a record id, a scope name), made when a key is first asked for and dropped
// when its last holder or waiter lets go, so the table only ever holds the keys in use.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace core::rt {

class KeyedMutex {
  struct Entry {
    std::mutex mutex;
    std::size_t users = 0;
  };
  using Entries = std::map<std::string, std::unique_ptr<Entry>, std::less<>>;

 public:
  // Holds one key's mutex until it is destroyed or unlocked.
  class Guard {
   public:
    Guard(Guard&& other) noexcept;
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard();

    // True when someone else held or waited for the same key when this guard asked for it.
    bool contended() const noexcept { return contended_; }
    // Lets go early; nothing happens on a second call.
    void unlock() noexcept;

   private:
    friend class KeyedMutex;
    Guard(KeyedMutex* table, Entries::iterator slot, bool contended) noexcept
        : table_(table), slot_(slot), contended_(contended) {}

    KeyedMutex* table_;
    Entries::iterator slot_;
    bool contended_;
  };

  KeyedMutex() = default;
  KeyedMutex(const KeyedMutex&) = delete;
  KeyedMutex& operator=(const KeyedMutex&) = delete;

  // Blocks until the key's mutex is free. The table must outlive the guard.
  Guard lock(std::string_view key);

  // Holders and waiters of the key right now; 0 once nobody uses it (its entry is gone then).
  std::size_t users(std::string_view key) const;

 private:
  void leave(Entries::iterator slot) noexcept;

  mutable std::mutex table_mutex_;
  Entries entries_;
};

}  // namespace core::rt
