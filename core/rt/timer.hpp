// One timer thread for delayed and periodic work (schedulers, debounces, keep-alives).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "core/rt/worker_pool.hpp"

namespace core::rt {

using TimerId = std::uint64_t;

// Keeps a schedule of callbacks and, when one is due, hands it to the worker pool (or, without a
// pool, runs it on the timer thread itself, which suits only short callbacks). A periodic callback
// is never handed over again while its previous run is still going; ticks missed meanwhile are
// skipped, not queued up. Cancelling stops future runs; a run already started finishes.
class Timer {
 public:
  using Clock = std::chrono::steady_clock;

  // `pool` must outlive the timer; nullptr runs callbacks on the timer thread.
  explicit Timer(WorkerPool* pool = nullptr);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Runs `fn` once after `delay`.
  TimerId after(Clock::duration delay, std::function<void()> fn);
  // Runs `fn` after `first`, then every `interval` (an interval below 1 ms counts as 1 ms).
  TimerId every(Clock::duration first, Clock::duration interval, std::function<void()> fn);
  // True when the timer was still scheduled; an unknown or finished id gives false.
  bool cancel(TimerId id);
  // Timers still scheduled.
  std::size_t scheduled() const;

 private:
  struct Entry;
  void loop(std::stop_token stop);
  void fire(const std::shared_ptr<Entry>& entry);

  WorkerPool* pool_;
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  TimerId next_id_ = 1;
  std::map<TimerId, std::shared_ptr<Entry>> entries_;
  std::jthread thread_;
};

}  // namespace core::rt
