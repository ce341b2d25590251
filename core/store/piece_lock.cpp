#include "core/store/piece_lock.hpp"

namespace core::store {

core::rt::KeyedMutex& piece_locks() {
  static core::rt::KeyedMutex locks;
  return locks;
}

core::rt::KeyedMutex::Guard piece_lock(std::string_view piece_id) { return piece_locks().lock(piece_id); }

}  // namespace core::store
