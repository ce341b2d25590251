// The worker pool: every command call and every piece of blocking work runs here.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/rt/task.hpp"

namespace core::rt {

// Number of logical processors, at least 1.
std::size_t logical_processors() noexcept;

// A fixed set of worker threads taking tasks from one FIFO queue. Tasks run in submission order
// of their start; they finish in any order. A task that throws is caught and logged; the worker
// goes on. The destructor runs every task already queued and then joins the workers.
class WorkerPool {
 public:
  // `workers` 0 means one worker per logical processor.
  explicit WorkerPool(std::size_t workers = 0);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues the task. False (and the task is dropped) once the pool is shutting down.
  bool submit(Task task);

  // Queues `f` and returns a future of its result; an exception of `f` reaches the future.
  // When the pool is shutting down the future holds std::future_error (broken promise).
  template <class F>
  auto run(F f) -> std::future<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    std::packaged_task<R()> job(std::move(f));
    auto fut = job.get_future();
    submit(Task([job = std::move(job)]() mutable { job(); }));
    return fut;
  }

  std::size_t size() const noexcept { return threads_.size(); }
  // Tasks queued and not yet started.
  std::size_t pending() const;

 private:
  void work();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Task> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace core::rt
