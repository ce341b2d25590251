/*
 * Keeps timers in a map and runs one thread that collects the due ones, passes them to fire(),
 * then sleeps until the earliest remaining due time. after() and every() add entries under mu_ and
 * notify the thread, which cuts its sleep short if the new timer is due sooner. A job holds its
 * own shared pointer to the entry, so the callback outlives its removal from the map.
 */
#include "core/rt/timer.hpp"

#include <atomic>
#include <exception>
#include <vector>

#include "core/log/log.hpp"

namespace core::rt {

struct Timer::Entry {
  TimerId id = 0;
  Clock::time_point due;
  Clock::duration interval{};  // zero: one-shot
  std::function<void()> fn;
  std::atomic<bool> running{false};
  std::atomic<bool> cancelled{false};
};

namespace {

// An exception escaping here would skip the reset of `running` in fire()'s job, and a periodic
// timer would never run again.
void run_guarded(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    core::log::get("core::rt")->error("un temporizador terminó con una excepción: {}", e.what());
  } catch (...) {
    core::log::get("core::rt")->error("un temporizador terminó con una excepción desconocida");
  }
}

}  // namespace

Timer::Timer(WorkerPool* pool) : pool_(pool) {
  thread_ = std::jthread([this](std::stop_token stop) { loop(stop); });
}

Timer::~Timer() {
  thread_.request_stop();
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

TimerId Timer::after(Clock::duration delay, std::function<void()> fn) {
  auto e = std::make_shared<Entry>();
  e->due = Clock::now() + delay;
  e->fn = std::move(fn);
  std::lock_guard lock(mu_);
  e->id = next_id_++;
  entries_.emplace(e->id, e);
  cv_.notify_all();
  return e->id;
}

TimerId Timer::every(Clock::duration first, Clock::duration interval, std::function<void()> fn) {
  auto e = std::make_shared<Entry>();
  e->due = Clock::now() + first;
  // The floor also keeps the interval from being zero, which loop() reads as one-shot and could
  // not divide by.
  e->interval = std::max<Clock::duration>(interval, std::chrono::milliseconds(1));
  e->fn = std::move(fn);
  std::lock_guard lock(mu_);
  e->id = next_id_++;
  entries_.emplace(e->id, e);
  cv_.notify_all();
  return e->id;
}

bool Timer::cancel(TimerId id) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return false;
  it->second->cancelled = true;
  entries_.erase(it);
  cv_.notify_all();
  return true;
}

std::size_t Timer::scheduled() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

void Timer::fire(const std::shared_ptr<Entry>& entry) {
  if (entry->running.exchange(true)) return;  // previous run still going: skip this tick
  auto job = [entry] {
    // Checked when the job starts, so a periodic run still queued in the pool at cancel() does
    // nothing.
    if (!entry->cancelled) run_guarded(entry->fn);
    entry->running = false;
  };
  if (pool_ == nullptr || !pool_->submit(Task(job))) {
    if (pool_ == nullptr) job();
    else entry->running = false;
  }
}

void Timer::loop(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    auto now = Clock::now();
    std::vector<std::shared_ptr<Entry>> due;
    Clock::time_point next = Clock::time_point::max();
    for (auto it = entries_.begin(); it != entries_.end();) {
      auto& e = it->second;
      if (e->due <= now) {
        due.push_back(e);
        if (e->interval == Clock::duration::zero()) {
          // A one-shot leaves the map before it runs; from here cancel() returns false for its id.
          it = entries_.erase(it);
          continue;
        }
        // Next planned tick after now: missed ticks are skipped.
        auto behind = (now - e->due) / e->interval + 1;
        // With due at 100 ms, interval 10 ms and now 125 ms, behind is 25 / 10 + 1 = 3 and the
        // next due time is 130 ms.
        e->due += behind * e->interval;
      }
      next = std::min(next, e->due);
      ++it;
    }
    if (!due.empty()) {
      // Without a pool, callbacks run inside fire(); holding mu_ would deadlock one that calls
      // after() or cancel().
      lock.unlock();
      for (auto& e : due) fire(e);
      lock.lock();
      continue;
    }
    if (next == Clock::time_point::max()) {
      cv_.wait(lock, stop, [&] { return !entries_.empty(); });
    } else {
      cv_.wait_until(lock, stop, next, [&] {
        for (auto& [id, e] : entries_) {
          if (e->due < next) return true;  // an earlier timer was added
        }
        return Clock::now() >= next;
      });
    }
  }
}

}  // namespace core::rt
