/*
 * Lets a thread lock a piece again while it already holds it, without blocking on itself.
 * piece_lock notes each held id in a per-thread list, and unlock removes it, so a lock must end on
 * the thread that took it.
 */
#include "core/store/piece_lock.hpp"

#include <algorithm>
#include <vector>

namespace core::store {

namespace {

// The pieces whose lock this thread holds.
std::vector<std::string>& held_here() {
  thread_local std::vector<std::string> held;
  return held;
}

}  // namespace

core::rt::KeyedMutex& piece_locks() {
  static core::rt::KeyedMutex locks;
  return locks;
}

PieceLock piece_lock(std::string_view piece_id) {
  PieceLock out;
  auto& held = held_here();
  // A nested call gets an empty PieceLock whose end does nothing; the outer one keeps the mutex
  // until it ends.
  if (std::find(held.begin(), held.end(), piece_id) != held.end()) return out;
  out.guard_.emplace(piece_locks().lock(piece_id));
  out.id_ = std::string(piece_id);
  held.push_back(out.id_);
  return out;
}

PieceLock::PieceLock(PieceLock&& other) noexcept : guard_(std::move(other.guard_)), id_(std::move(other.id_)) {
  // A moved-from optional still counts as filled, so without this reset the source's destructor
  // would go through unlock too.
  other.guard_.reset();
}

PieceLock& PieceLock::operator=(PieceLock&& other) noexcept {
  if (this != &other) {
    unlock();
    guard_ = std::move(other.guard_);
    other.guard_.reset();
    id_ = std::move(other.id_);
  }
  return *this;
}

PieceLock::~PieceLock() { unlock(); }

void PieceLock::unlock() noexcept {
  if (!guard_) return;
  auto& held = held_here();
  if (auto it = std::find(held.begin(), held.end(), id_); it != held.end()) held.erase(it);
  guard_.reset();
}

}  // namespace core::store
