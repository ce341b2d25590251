/*
 * Runs queued tasks on a fixed set of threads that share one mutex-guarded queue. submit() appends
 * and wakes one worker; each worker loops in work(), taking the front task under the lock and
 * running it outside.
 */
#include "core/rt/worker_pool.hpp"

#include <exception>

#include <unistd.h>

#include "core/log/log.hpp"

namespace core::rt {

std::size_t logical_processors() noexcept {
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (n > 0) return static_cast<std::size_t>(n);
  unsigned h = std::thread::hardware_concurrency();
  return h > 0 ? h : 1;
}

WorkerPool::WorkerPool(std::size_t workers) {
  if (workers == 0) workers = logical_processors();
  threads_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mu_);
    // Set under the lock so that a worker between testing the condition and going to sleep cannot
    // miss the wake-up.
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
}

bool WorkerPool::submit(Task task) {
  if (!task) return false;
  {
    std::lock_guard lock(mu_);
    if (stopping_) return false;
    queue_.push_back(std::move(task));
  }
  cv_.notify_one();
  return true;
}

std::size_t WorkerPool::pending() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

void WorkerPool::work() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // The wait also ends while stopping_ is set and tasks remain; those are still run before the
      // worker leaves.
      if (queue_.empty()) return;  // stopping and drained
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      task();
    } catch (const std::exception& e) {
      core::log::get("core::rt")->error("una tarea terminó con una excepción: {}", e.what());
    } catch (...) {
      core::log::get("core::rt")->error("una tarea terminó con una excepción desconocida");
    }
  }
}

}  // namespace core::rt
