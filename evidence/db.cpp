/*
 * Supplies the waiting and the error test behind `retry_busy`, and the piece writes that run
 * through it.
 */
#include "evidence/db.hpp"

#include <condition_variable>
#include <mutex>

namespace evidence::db {

bool sleep_unless_stopped(std::chrono::milliseconds wait, std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  // The predicate is always false, so a spurious wake goes back to waiting and only the timeout or
  // a stop request ends it. The mutex is local and guards nothing; the wait merely requires a
  // lock.
  cv.wait_for(lock, stop, wait, [] { return false; });
  return !stop.stop_requested();
}

// Counts from 1; the five waits add up to 825 ms at most.
std::chrono::milliseconds repeat_wait(int n) noexcept { return std::chrono::milliseconds(15 * n * n); }

bool is_locked(const AppError& error) noexcept {
  return error.code == contracts::ErrorCode::Database && error.detail &&
         error.detail->find("database is locked") != std::string::npos;
}

Status put_piece(const core::store::RecordStore& store, const contracts::ContentPiece& piece,
                 const RetryOptions& options) {
  return retry_busy([&] { return core::store::put_piece(store, piece); }, options);
}

Status put_piece(const core::context::AppContext& ctx, const contracts::ContentPiece& piece,
                 const RetryOptions& options) {
  return put_piece(*ctx.store, piece, options);
}

Status put_piece_as_stamped(const core::context::AppContext& ctx, const contracts::ContentPiece& piece,
                            const RetryOptions& options) {
  return retry_busy([&] { return core::store::put_piece_at(*ctx.store, piece, piece.updated_at); }, options);
}

}  // namespace evidence::db
