// The one lock per content piece. Every read-modify-write of a piece row (the catalogue's update
// and batch, a deletion from its read to the delete, the publication commands, the review's
// write-backs of its status) holds it from its read to its last write, so two writers of one piece
// never lose each other's changes and a write racing a deletion never brings the row back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/rt/keyed_mutex.hpp"

namespace core::store {

// The mutexes of the pieces, keyed by piece id (an entry is dropped when nobody holds or waits for
// it).
core::rt::KeyedMutex& piece_locks();

// Holds one piece's mutex until it goes or is unlocked. A thread that already holds the piece's
// lock gets a guard that holds nothing, so a write-back reached from inside a locked operation (a
// publication command asking the review for its clearance) does not wait for itself. A guard
// stays on the thread that took it.
class PieceLock {
 public:
  PieceLock(PieceLock&& other) noexcept;
  PieceLock& operator=(PieceLock&& other) noexcept;
  PieceLock(const PieceLock&) = delete;
  PieceLock& operator=(const PieceLock&) = delete;
  ~PieceLock();

  // True when this thread already held the piece when the guard was asked for.
  bool reentered() const noexcept { return !guard_; }
  // True when another holder or waiter of the piece was there when this guard asked for it.
  bool contended() const noexcept { return guard_ && guard_->contended(); }
  // Lets go early; nothing happens on a second call.
  void unlock() noexcept;

 private:
  friend PieceLock piece_lock(std::string_view piece_id);
  PieceLock() = default;

  std::optional<core::rt::KeyedMutex::Guard> guard_;
  std::string id_;
};

PieceLock piece_lock(std::string_view piece_id);

}  // namespace core::store
