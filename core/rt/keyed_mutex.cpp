/*
 * Hands out per-key locks from a shared table. lock() counts the caller as a user under the table
 * mutex, then waits on the entry's own mutex with the table free, so a busy key does not block
 * others. The guard undoes this in reverse, and the last user erases the entry.
 */
#include "core/rt/keyed_mutex.hpp"

#include <utility>

namespace core::rt {

KeyedMutex::Guard::Guard(Guard&& other) noexcept
    : table_(std::exchange(other.table_, nullptr)), slot_(other.slot_), contended_(other.contended_) {}

KeyedMutex::Guard& KeyedMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    unlock();
    table_ = std::exchange(other.table_, nullptr);
    slot_ = other.slot_;
    contended_ = other.contended_;
  }
  return *this;
}

KeyedMutex::Guard::~Guard() { unlock(); }

void KeyedMutex::Guard::unlock() noexcept {
  if (!table_) return;
  // The key's mutex must be released before leave(), which may destroy the entry holding it.
  slot_->second->mutex.unlock();
  std::exchange(table_, nullptr)->leave(slot_);
}

KeyedMutex::Guard KeyedMutex::lock(std::string_view key) {
  Entries::iterator slot;
  bool contended = false;
  {
    std::lock_guard held(table_mutex_);
    slot = entries_.find(key);
    if (slot == entries_.end()) slot = entries_.emplace(std::string(key), std::make_unique<Entry>()).first;
    // Read before this caller is counted, otherwise it would see itself and report contention
    // every time.
    contended = slot->second->users > 0;
    ++slot->second->users;
  }
  // The entry stays while this caller counts among its users, so it can be waited on unguarded.
  slot->second->mutex.lock();
  return Guard(this, slot, contended);
}

std::size_t KeyedMutex::users(std::string_view key) const {
  std::lock_guard held(table_mutex_);
  const auto it = entries_.find(key);
  return it == entries_.end() ? 0 : it->second->users;
}

void KeyedMutex::leave(Entries::iterator slot) noexcept {
  std::lock_guard held(table_mutex_);
  if (--slot->second->users == 0) entries_.erase(slot);
}

}  // namespace core::rt
