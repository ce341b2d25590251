// The periodic task behind the schedulers: the waits it asks for (the first, then each pass's
// answer, deadlines held at the clock's end), its end when a pass says so or its owner is gone,
// and stops, also through the application's holder of background tasks.
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "core/rt/periodic.hpp"

namespace rt_periodic_test {

using namespace std::chrono_literals;
namespace rt = core::rt;
using rt::SteadyTime;

TEST(Periodic, DeadlinesSaturateInsteadOfWrapping) {
  const auto now = std::chrono::steady_clock::now();
  EXPECT_EQ(rt::deadline_after(now, 1500ms), now + 1500ms);
  EXPECT_EQ(rt::deadline_after(now, 0ms), now);
  EXPECT_EQ(rt::deadline_after(now, -5ms), now);
  EXPECT_EQ(rt::deadline_after(now, std::chrono::milliseconds::max()), SteadyTime::max());
  EXPECT_EQ(rt::deadline_after(SteadyTime::max() - 1ms, 2ms), SteadyTime::max());
}

// A fake clock and a sleeper that records each wait; the passes answer the next waits in turn.
TEST(Periodic, WaitsWhatEachPassAnswersUntilOneEnds) {
  const SteadyTime at(std::chrono::hours(5));
  std::vector<std::chrono::milliseconds> waits;
  rt::PeriodicTask::Options options;
  options.clock = [at] { return at; };
  options.sleeper = [&](SteadyTime deadline) {
    waits.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - at));
    return true;
  };
  std::vector<std::optional<std::chrono::milliseconds>> answers = {7ms, 3s, std::nullopt};
  std::size_t passes = 0;
  auto task = rt::PeriodicTask::start(25s, [&] { return answers.at(passes++); }, options);
  ASSERT_TRUE(task->wait_ended(20s));
  EXPECT_EQ(passes, 3u);
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{25s, 7ms, 3s}));
}

TEST(Periodic, AWeakOwnerIsHeldOnlyDuringAPass) {
  auto owner = std::make_shared<int>(41);
  std::vector<long> uses;
  rt::PeriodicTask::Options options;
  std::size_t waits = 0;
  options.sleeper = [&](SteadyTime) {
    if (++waits == 3) owner.reset();  // gone while the task waits
    return true;
  };
  auto task = rt::PeriodicTask::start_weak(
      std::weak_ptr<int>(owner), 1ms,
      [&](const std::shared_ptr<int>& o) -> std::optional<std::chrono::milliseconds> {
        uses.push_back(o.use_count());
        ++*o;
        return 1ms;
      },
      options);
  ASSERT_TRUE(task->wait_ended(20s));
  EXPECT_EQ(uses, (std::vector<long>{2, 2}));  // the test's handle and the pass's
}

TEST(Periodic, StopEndsALongWaitAndTheHolderStopsEveryTask) {
  std::atomic<int> passes = 0;
  auto pass = [&]() -> std::optional<std::chrono::milliseconds> {
    ++passes;
    return 1h;
  };
  auto task = rt::PeriodicTask::start(1h, pass);
  EXPECT_FALSE(task->wait_ended(30ms));
  task->stop();
  EXPECT_TRUE(task->wait_ended(20s));

  auto a = rt::PeriodicTask::start(1ms, pass);
  auto b = rt::PeriodicTask::start(1h, pass);
  {
    rt::BackgroundTasks tasks;
    tasks.add(a);
    tasks.add(b);
    tasks.add(nullptr);
    EXPECT_EQ(tasks.size(), 2u);
  }  // released: both are stopped and waited for
  EXPECT_TRUE(a->wait_ended(0ms));
  EXPECT_TRUE(b->wait_ended(0ms));
  EXPECT_LE(passes.load(), 1);
}

}  // namespace rt_periodic_test
