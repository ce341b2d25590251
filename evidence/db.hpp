// Every write of the evidence area to the record store: sources, claims and the other evidence
// records, and content pieces. Each is the record store's own write, repeated whole while SQLite
// reports that the database is locked (background jobs and the user's commands write at once).
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string_view>
#include <type_traits>
#include <utility>

#include "contracts/error.hpp"
#include "contracts/piece_records.hpp"
#include "core/context/context.hpp"
#include "core/store/pieces.hpp"
#include "core/store/store.hpp"

namespace evidence::db {

using contracts::AppError;
using contracts::Result;
using contracts::Status;

// Waits for the given time or until the token asks to stop; true when the whole wait passed.
using Sleeper = std::function<bool(std::chrono::milliseconds, std::stop_token)>;

// Sleeps on a condition that a stop request wakes.
bool sleep_unless_stopped(std::chrono::milliseconds wait, std::stop_token stop);

struct RetryOptions {
  Sleeper sleep = sleep_unless_stopped;
  std::stop_token stop;  // a stop request ends the waiting: the last error is returned
};

// At most this many repeats after the first attempt; the n-th repeat waits 15·n² ms.
inline constexpr int kMaxRepeats = 5;
std::chrono::milliseconds repeat_wait(int n) noexcept;

// True for the one failure worth repeating: DATABASE with "database is locked" in the detail
// (SQLite's text for a busy database; "database table is locked" is another failure).
bool is_locked(const AppError& error) noexcept;

// Runs `attempt` (a callable giving a Result or a Status) and repeats it whole while it fails
// with a locked database, at most five times, waiting 15, 60, 135, 240 and 375 ms before the
// repeats. Success is returned at once; any other failure, the sixth failure, or a failure when
// a stop is requested during a wait is returned unchanged.
template <class F>
auto retry_busy(F&& attempt, const RetryOptions& options = {}) -> std::invoke_result_t<F&> {
  for (int n = 0;; ++n) {
    auto result = attempt();
    if (result || n >= kMaxRepeats || !is_locked(result.error())) return result;
    if (options.stop.stop_requested()) return result;
    if (!options.sleep(repeat_wait(n + 1), options.stop)) return result;
  }
}

// Saves one stored record (insert, or replace the row with the same id, key columns included).
template <core::store::StoredRecord T>
Status put(const core::store::RecordStore& store, const T& record, const RetryOptions& options = {}) {
  return retry_busy([&] { return store.put(record); }, options);
}
template <core::store::StoredRecord T>
Status put(const core::context::AppContext& ctx, const T& record, const RetryOptions& options = {}) {
  return put(*ctx.store, record, options);
}

// Deletes the record with that id; true when a row was deleted. The search entry under the id is
// removed in every case.
template <core::store::StoredRecord T>
Result<bool> remove(const core::store::RecordStore& store, std::string_view id, const RetryOptions& options = {}) {
  return retry_busy([&] { return store.remove<T>(id); }, options);
}
template <core::store::StoredRecord T>
Result<bool> remove(const core::context::AppContext& ctx, std::string_view id, const RetryOptions& options = {}) {
  return remove<T>(*ctx.store, id, options);
}

// Saves one content piece (its columnar row, search entry and change event).
Status put_piece(const core::store::RecordStore& store, const contracts::ContentPiece& piece,
                 const RetryOptions& options = {});
Status put_piece(const core::context::AppContext& ctx, const contracts::ContentPiece& piece,
                 const RetryOptions& options = {});
// The same with the piece's own `updated_at` kept instead of the time of the write.
Status put_piece_as_stamped(const core::context::AppContext& ctx, const contracts::ContentPiece& piece,
                            const RetryOptions& options = {});

}  // namespace evidence::db
