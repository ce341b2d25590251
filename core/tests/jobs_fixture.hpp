// Shared helpers of the job scheduler tests: a migrated database file, a bus with a listener, a
// scheduler over them, job kinds that block until released, and waits bounded by a generous
// deadline (a deadline only turns a hang into a failure; no test measures time).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/events/bus.hpp"
#include "core/jobs/scheduler.hpp"
#include "store_fixture.hpp"

namespace jobs_test {

using contracts::Result;
using contracts::jobs::JobClass;
using contracts::jobs::JobState;
using contracts::jobs::JobStatus;
using core::jobs::JobHandle;
using core::jobs::JobScheduler;

inline constexpr std::chrono::seconds kDeadline{20};

// Polls `pred` until it holds or the deadline passes; true when it held.
inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds deadline = kDeadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A door that bodies wait at until the test opens it (or their job is cancelled).
class Door {
 public:
  void open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // Waits until the door opens or the handle's job is cancelled; true when the door opened.
  bool wait(const JobHandle& handle) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, handle.stop_token(), [&] { return open_; });
    return open_;
  }
  // Waits until the door opens, ignoring cancellation.
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool open_ = false;
};

// A fake monotonic clock for the progress throttle.
struct FakeClock {
  std::shared_ptr<std::atomic<std::int64_t>> ms = std::make_shared<std::atomic<std::int64_t>>(1'000'000);
  std::function<std::chrono::steady_clock::time_point()> fn() const {
    return [c = ms] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(c->load())); };
  }
  void advance(std::int64_t by) { ms->fetch_add(by); }
};

class JobsTest : public store_test::MigratedDb {
 protected:
  void SetUp() override {
    store_test::MigratedDb::SetUp();
    make_scheduler({});
  }

  void TearDown() override {
    if (jobs) {
      EXPECT_TRUE(jobs->wait_idle(kDeadline)) << "jobs still running at the end of the test";
    }
  }

  void make_scheduler(core::jobs::SchedulerOptions options) {
    if (jobs) {
      ASSERT_TRUE(jobs->wait_idle(kDeadline));
    }
    if (!options.processors) options.processors = 4;
    if (!options.clock) options.clock = clock.fn();
    jobs.emplace(pool, bus, std::move(options));
  }

  JobStatus submit(const std::string& kind, std::optional<std::string> subject = std::nullopt,
                   nlohmann::json payload = nullptr) {
    auto r = jobs->submit(nullptr, kind, "Trabajo de prueba", std::nullopt, std::move(subject), payload);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().display() + " " + r.error().detail.value_or(""));
    return r ? *r : JobStatus{};
  }

  JobState state_of(const std::string& id) {
    auto s = jobs->get(id);
    EXPECT_TRUE(s.has_value());
    return s ? s->state : JobState::Queued;
  }

  bool reaches(const std::string& id, JobState state) {
    return eventually([&] {
      auto s = jobs->get(id);
      return s && s->state == state;
    });
  }

  // Every JOB_UPDATED of the job received so far, in order.
  std::vector<JobStatus> events_of(const std::string& id) {
    for (;;) {
      auto got = rx.try_recv();
      if (auto* ev = std::get_if<contracts::events::AppEvent>(&got)) {
        if (auto* js = std::get_if<JobStatus>(&ev->payload)) seen.push_back(*js);
        continue;
      }
      if (std::holds_alternative<core::rt::Lagged>(got)) continue;
      break;
    }
    std::vector<JobStatus> out;
    for (const auto& s : seen)
      if (s.id == id) out.push_back(s);
    return out;
  }

  FakeClock clock;
  core::events::EventBus bus;
  core::events::EventReceiver rx = bus.subscribe();
  std::vector<JobStatus> seen;
  std::optional<JobScheduler> jobs;
};

}  // namespace jobs_test
