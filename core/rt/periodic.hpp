// A background thread that runs a short pass after a first wait, then again after the wait each
// pass asks for, until a pass asks to end or a stop is requested: the loop behind the program's
// schedulers (the guardian's checks, the ideas feed). Its deadlines are steady-clock instants held
// at the clock's last instant instead of wrapping round; the clock and the way it waits can be
// replaced for tests. `BackgroundTasks` owns such threads for the life of the application and
// stops and waits for them when it is released.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace core::rt {

using SteadyTime = std::chrono::steady_clock::time_point;

// `now` + `wait`, held at the clock's last instant instead of wrapping round; `now` itself for a
// wait that is not positive.
SteadyTime deadline_after(SteadyTime now, std::chrono::milliseconds wait) noexcept;

class PeriodicTask {
 public:
  // Reads the monotonic clock.
  using Clock = std::function<SteadyTime()>;
  // Waits until the deadline; false when a stop was requested (the task then ends).
  using Sleeper = std::function<bool(SteadyTime deadline)>;
  // One pass: the wait before the next pass, or none to end the task.
  using Pass = std::function<std::optional<std::chrono::milliseconds>()>;
  struct Options {
    Clock clock;      // none: steady_clock
    Sleeper sleeper;  // none: a wait on the task's own condition that stop() wakes
  };

  // Starts the thread: it waits `first`, runs `pass`, waits what the pass answered, and so on.
  static std::shared_ptr<PeriodicTask> start(std::chrono::milliseconds first, Pass pass, Options options = {});

  // The same over an owner held only weakly: each pass takes the owner, runs `pass(owner)` with the
  // strong handle and lets it go before the next wait; the task ends at the first pass after the
  // owner is gone.
  template <class T, class F>
  static std::shared_ptr<PeriodicTask> start_weak(std::weak_ptr<T> owner, std::chrono::milliseconds first, F pass,
                                                  Options options = {}) {
    return start(
        first,
        [owner = std::move(owner), pass = std::move(pass)]() mutable -> std::optional<std::chrono::milliseconds> {
          auto strong = owner.lock();
          if (!strong) return std::nullopt;
          return pass(strong);
        },
        std::move(options));
  }

  // Asks the task to end; it ends at once when it waits in the default sleeper, else after its
  // current pass or wait.
  void stop();
  // Waits until the task has ended, at most `timeout`; true when it has.
  bool wait_ended(std::chrono::milliseconds timeout);

  struct State;
  explicit PeriodicTask(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

// The application's background tasks. Released, it asks every task to stop, then waits for each
// (at most `kEndWait` in all), so that no task runs past the program's own teardown.
class BackgroundTasks {
 public:
  static constexpr std::chrono::seconds kEndWait{30};

  BackgroundTasks() = default;
  BackgroundTasks(const BackgroundTasks&) = delete;
  BackgroundTasks& operator=(const BackgroundTasks&) = delete;
  ~BackgroundTasks();

  // Keeps the task; nothing for a null one.
  void add(std::shared_ptr<PeriodicTask> task);
  std::size_t size() const;
  // Stops every task and waits for them; true when all ended in time. Later calls find none.
  bool stop_all();

 private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<PeriodicTask>> tasks_;
};

}  // namespace core::rt
