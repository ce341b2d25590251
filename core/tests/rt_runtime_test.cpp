/*
 * Exercises the runtime pieces that other code runs on: a worker pool, a timer, a broadcast
 * channel and a mutex per key. Tests wait on latches, promises, futures and joins rather than on
 * guessed delays; the short sleeps only make it likely that a receiver is already blocked, and the
 * result is the same if it is not. A wait that is never answered therefore shows up as a hang, not
 * as a failed check.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/rt/broadcast.hpp"
#include "core/rt/keyed_mutex.hpp"
#include "core/rt/timer.hpp"
#include "core/rt/worker_pool.hpp"

namespace rt_runtime_test {

using namespace std::chrono_literals;
namespace rt = core::rt;

TEST(WorkerPool, DefaultsToOneWorkerPerProcessor) {
  rt::WorkerPool pool;
  EXPECT_EQ(pool.size(), rt::logical_processors());
  EXPECT_GE(pool.size(), 1u);
}

TEST(WorkerPool, RunsTasksConcurrentlyAndReturnsResults) {
  rt::WorkerPool pool(4);
  // Four tasks that each wait for all four to have started: passes only if they run at once.
  std::latch started(4);
  std::vector<std::future<int>> results;
  for (int i = 0; i < 4; ++i) {
    // With fewer than four workers running at once, the latch would never open and the test would
    // hang.
    results.push_back(pool.run([&started, i] {
      started.arrive_and_wait();
      return i * i;
    }));
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(results[i].get(), i * i);
}

TEST(WorkerPool, SurvivesThrowingTaskAndDrainsQueueOnDestruction) {
  std::atomic<int> done{0};
  {
    // With a single worker, an exception that killed it would leave all the later tasks undone.
    rt::WorkerPool pool(1);
    pool.submit([] { throw std::runtime_error("fallo"); });
    // run hands the exception to the future, while the submit above has no future to carry it, so
    // the pool itself must absorb it.
    auto fut = pool.run([]() -> int { throw std::logic_error("al futuro"); });
    for (int i = 0; i < 50; ++i) pool.submit([&done] { ++done; });
    EXPECT_THROW(fut.get(), std::logic_error);
  }
  // fut.get() waits only for the second task. That all 50 increments are there is owed to the
  // pool's destructor, which finishes the queue before it returns.
  EXPECT_EQ(done.load(), 50);
}

TEST(Timer, OneShotRunsOnceAndCancelStopsIt) {
  rt::WorkerPool pool(2);
  // Declared after the pool it uses, so it is destroyed first.
  rt::Timer timer(&pool);
  std::promise<void> fired;
  std::atomic<int> count{0};
  timer.after(5ms, [&] {
    // A second set_value on the same promise would throw, so only the first run sets it; a repeat
    // would show in the count instead.
    if (++count == 1) fired.set_value();
  });
  std::atomic<bool> cancelled_ran{false};
  auto id = timer.after(1h, [&] { cancelled_ran = true; });
  fired.get_future().wait();
  EXPECT_TRUE(timer.cancel(id));
  // The first cancel removed the entry, so the same id no longer finds anything.
  EXPECT_FALSE(timer.cancel(id));
  EXPECT_EQ(timer.scheduled(), 0u);
  EXPECT_EQ(count.load(), 1);
  EXPECT_FALSE(cancelled_ran.load());
}

TEST(Timer, PeriodicRepeatsUntilCancelled) {
  rt::Timer timer;  // callbacks on the timer thread
  std::atomic<int> ticks{0};
  std::promise<void> three;
  rt::TimerId id = 0;
  id = timer.every(1ms, 1ms, [&] {
    if (++ticks == 3) three.set_value();
  });
  three.get_future().wait();
  EXPECT_TRUE(timer.cancel(id));
  // Read after cancel, yet a run already under way may still add one, which the last check allows
  // for.
  int after_cancel = ticks.load();
  EXPECT_GE(after_cancel, 3);
  // An earlier timer added behind a far one still fires first.
  std::promise<void> soon;
  timer.after(1h, [] {});
  // The timer is by now waiting for an entry an hour away, so adding this one has to shorten that
  // wait.
  timer.after(1ms, [&] { soon.set_value(); });
  soon.get_future().wait();
  EXPECT_LE(ticks.load(), after_cancel + 1);  // at most a run that had already started
}

TEST(Broadcast, ReceiverSeesOnlyValuesSentAfterSubscribing) {
  rt::Sender<int> tx(8);
  EXPECT_EQ(tx.send(1), 0u);  // nobody listening: dropped
  auto rx = tx.subscribe();
  tx.send(2);
  // Joins after 2 was sent, so its first value is 3, while rx gets both.
  auto late = tx.subscribe();
  tx.send(3);
  EXPECT_EQ(rx.try_recv(), rt::Received<int>(2));
  EXPECT_EQ(rx.try_recv(), rt::Received<int>(3));
  EXPECT_EQ(rx.try_recv(), rt::Received<int>(rt::Empty{}));
  EXPECT_EQ(late.try_recv(), rt::Received<int>(3));
}

TEST(Broadcast, LaggingReceiverIsToldHowManyItLostAndResumesAtOldest) {
  rt::Sender<int> tx(1024);
  auto rx = tx.subscribe();
  for (int i = 1; i <= 1500; ++i) tx.send(i);
  // The channel holds 1024 values, so 1500 - 1024 = 476 are lost, and 477 is the oldest one left.
  // The notice takes one recv of its own, before any value.
  EXPECT_EQ(rx.recv(), rt::Received<int>(rt::Lagged{476}));
  for (int i = 477; i <= 1500; ++i) ASSERT_EQ(rx.recv(), rt::Received<int>(i));
  EXPECT_EQ(rx.try_recv(), rt::Received<int>(rt::Empty{}));
}

TEST(Broadcast, ClosedAfterLastSenderGoesAndHeldValuesAreDrainedFirst) {
  // Optional, so that the test can destroy each sender at a chosen moment.
  std::optional<rt::Sender<std::string>> tx(std::in_place, 4);
  auto rx = tx->subscribe();
  auto copy = std::make_optional(*tx);
  tx->send("a");
  tx.reset();
  EXPECT_EQ(rx.try_recv(), rt::Received<std::string>(std::string("a")));
  EXPECT_EQ(rx.try_recv(), rt::Received<std::string>(rt::Empty{}));  // a copy still sends
  std::thread closer([&] {
    std::this_thread::sleep_for(5ms);
    copy.reset();
  });
  // Closed comes only once the last copy is gone, whether recv was already blocked or starts
  // afterwards.
  EXPECT_EQ(rx.recv(), rt::Received<std::string>(rt::Closed{}));
  closer.join();
}

TEST(Broadcast, BlockingRecvWakesOnSendAndOnStopRequest) {
  rt::Sender<int> tx(4);
  auto rx = tx.subscribe();
  std::thread sender([&] {
    std::this_thread::sleep_for(5ms);
    tx.send(42);
  });
  EXPECT_EQ(rx.recv(), rt::Received<int>(42));
  sender.join();

  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(5ms);
    stop.request_stop();
  });
  // The sender still exists, so a stop answers Empty and not Closed, the same as running out of
  // time below.
  EXPECT_EQ(rx.recv(stop.get_token()), rt::Received<int>(rt::Empty{}));
  stopper.join();
  EXPECT_EQ(rx.recv_for(1ms), rt::Received<int>(rt::Empty{}));
}

// Waits, without a time limit, until `key` has `n` holders and waiters.
void await_users(const rt::KeyedMutex& locks, std::string_view key, std::size_t n) {
  while (locks.users(key) != n) std::this_thread::yield();
}

TEST(KeyedMutex, HoldersOfOneKeyTakeTurnsAndTheEntryGoesWithTheLast) {
  rt::KeyedMutex locks;
  // A read, a yield and a write back: lost updates show unless each key's holders take turns.
  constexpr int kThreads = 6, kRounds = 200;
  // Plain ints: only the key's lock keeps the threads of one element apart, and the two keys never
  // touch the same element.
  int counters[2] = {0, 0};
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) {
        // The guard lives to the end of the round, so it covers the read, the yield and the write.
        auto held = locks.lock(t % 2 ? "impar" : "par");
        const int seen = counters[t % 2];
        std::this_thread::yield();
        counters[t % 2] = seen + 1;
      }
    });
  }
  for (auto& th : threads) th.join();
  // Three of the six threads use each key, so each counter must reach 3 * 200 = 600.
  EXPECT_EQ(counters[0], kThreads / 2 * kRounds);
  EXPECT_EQ(counters[1], kThreads / 2 * kRounds);
  EXPECT_EQ(locks.users("par"), 0u);
  EXPECT_EQ(locks.users("impar"), 0u);
}

TEST(KeyedMutex, AGuardKnowsWhetherItHadToWait) {
  rt::KeyedMutex locks;
  std::optional<rt::KeyedMutex::Guard> first(locks.lock("a"));
  EXPECT_FALSE(first->contended());
  {
    auto other = locks.lock("b");  // another key does not wait for "a"
    EXPECT_FALSE(other.contended());
  }
  bool second_contended = false;
  std::thread second([&] { second_contended = locks.lock("a").contended(); });
  // Two users are the holder and the waiter. Releasing before the second thread had queued would
  // let it in without waiting, and contended() would be false.
  await_users(locks, "a", 2);
  first.reset();
  second.join();
  EXPECT_TRUE(second_contended);
  // Moved and released early: the key is free again and its entry gone.
  auto moved = locks.lock("a");
  EXPECT_FALSE(moved.contended());
  rt::KeyedMutex::Guard kept(std::move(moved));
  // Moving the guard hands over the hold without adding a user.
  EXPECT_EQ(locks.users("a"), 1u);
  kept.unlock();
  // A second unlock on the same guard does nothing, so the count stays at zero.
  kept.unlock();
  EXPECT_EQ(locks.users("a"), 0u);
  EXPECT_FALSE(locks.lock("a").contended());
}

}  // namespace rt_runtime_test
