/*
 * Runs repeating passes on detached threads and ends them in an orderly way. The thread and its
 * PeriodicTask handle share one State: stop() sets a flag and wakes the sleeper, and the thread
 * sets ended when its loop finishes, which wait_ended() watches. BackgroundTasks collects handles
 * and stops them together, on request or on destruction.
 */
#include "core/rt/periodic.hpp"

#include <algorithm>
#include <condition_variable>
#include <thread>
#include <utility>

namespace core::rt {

SteadyTime deadline_after(SteadyTime now, std::chrono::milliseconds wait) noexcept {
  if (wait <= std::chrono::milliseconds::zero()) return now;
  const auto room = SteadyTime::max() - now;
  // Compares against the room left instead of adding first, since the sum could overflow. With
  // 1500.7 ms of room, cut to 1500, a wait of 1500 gives the last instant and 1499 is added
  // normally.
  if (std::chrono::duration_cast<std::chrono::milliseconds>(room) <= wait) return SteadyTime::max();
  return now + wait;
}

struct PeriodicTask::State {
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
  bool ended = false;
};

std::shared_ptr<PeriodicTask> PeriodicTask::start(std::chrono::milliseconds first, Pass pass, Options options) {
  auto state = std::make_shared<State>();
  Clock clock = options.clock ? std::move(options.clock) : Clock([] { return std::chrono::steady_clock::now(); });
  Sleeper sleeper = options.sleeper;
  if (!sleeper) {
    sleeper = [state](SteadyTime deadline) {
      std::unique_lock lock(state->mu);
      // The flag is tested before sleeping, so a stop requested during a pass is noticed at once.
      state->cv.wait_until(lock, deadline, [&] { return state->stop; });
      return !state->stop;
    };
  }
  // The thread owns its state and callables, so releasing the handle neither ends it nor leaves it
  // with dangling data.
  std::thread([state, first, pass = std::move(pass), clock = std::move(clock), sleeper = std::move(sleeper)] {
    auto stopped = [&] {
      std::lock_guard lock(state->mu);
      return state->stop;
    };
    std::optional<std::chrono::milliseconds> wait = first;
    while (wait) {
      // The flag is checked again because a replaced sleeper may return true despite a stop
      // request.
      if (!sleeper(deadline_after(clock(), *wait)) || stopped()) break;
      wait = pass();
    }
    {
      std::lock_guard lock(state->mu);
      state->ended = true;
    }
    state->cv.notify_all();
  }).detach();
  return std::make_shared<PeriodicTask>(std::move(state));
}

void PeriodicTask::stop() {
  {
    std::lock_guard lock(state_->mu);
    state_->stop = true;
  }
  state_->cv.notify_all();
}

bool PeriodicTask::wait_ended(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, timeout, [&] { return state_->ended; });
}

BackgroundTasks::~BackgroundTasks() { (void)stop_all(); }

void BackgroundTasks::add(std::shared_ptr<PeriodicTask> task) {
  if (!task) return;
  std::lock_guard lock(mu_);
  tasks_.push_back(std::move(task));
}

std::size_t BackgroundTasks::size() const {
  std::lock_guard lock(mu_);
  return tasks_.size();
}

bool BackgroundTasks::stop_all() {
  std::vector<std::shared_ptr<PeriodicTask>> tasks;
  {
    std::lock_guard lock(mu_);
    // Emptying the list under the lock lets the long wait run without blocking add() or size().
    tasks.swap(tasks_);
  }
  for (const auto& t : tasks) t->stop();
  // All tasks are told to stop first and share one deadline: if the first takes 12 s to end, the
  // rest have 18 s together. Once it has passed, the zero wait still reads each task's ended flag.
  const auto until = std::chrono::steady_clock::now() + kEndWait;
  bool all = true;
  for (const auto& t : tasks) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (!t->wait_ended(std::max(left, std::chrono::milliseconds::zero()))) all = false;
  }
  return all;
}

}  // namespace core::rt
