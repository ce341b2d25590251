// The one lock per content piece. Every read-modify-write of a piece row (the catalogue's update
// and batch, a deletion from its read to the delete, the publication commands, the review's
// write-backs) holds it from its read to its last write, so two writers of one piece never lose
// each other's changes and a write racing a deletion never brings the row back.
#pragma once

#include <string_view>

#include "core/rt/keyed_mutex.hpp"

namespace core::store {

// The mutexes of the pieces, keyed by piece id (an entry is dropped when nobody holds or waits for
// it).
core::rt::KeyedMutex& piece_locks();
// Holds the piece's mutex until the guard goes. Not re-entrant: a holder must not ask again.
core::rt::KeyedMutex::Guard piece_lock(std::string_view piece_id);

}  // namespace core::store
