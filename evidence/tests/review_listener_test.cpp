// The approval invalidation listener with a short settling delay: one run per record and window,
// the entity words it ignores, a context dropped while a run waits, a lagging receiver, and what
// one run rebuilds and announces.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "evidence/review/listener.hpp"
#include "evidence/review/signoff.hpp"
#include "evidence/tests/review_fixture.hpp"

namespace review_listener_test {

namespace {

using namespace review_test;
using namespace std::chrono_literals;
namespace rv = evidence::review;

// The runs the listener started, in order.
struct Runs {
  // Runs are added from the listener's side while the test thread reads them, so both go through
  // this lock.
  std::mutex mu;
  std::vector<std::string> keys;
  void add(const std::string& entity, const std::string& id) {
    std::lock_guard lock(mu);
    keys.push_back(entity + ":" + id);
  }
  // Returns a copy, so the test can sort or compare it while more runs arrive.
  std::vector<std::string> get() {
    std::lock_guard lock(mu);
    return keys;
  }
};

class ReviewListenerTest : public ReviewTest {
 protected:
  rv::ListenerOptions options(std::chrono::milliseconds delay = 80ms) {
    rv::ListenerOptions o;
    o.delay = delay;
    // Captures the shared pointer by value: a run that ends after the fixture is gone still has a
    // list to write to.
    o.on_run = [runs = runs_](const std::string& e, const std::string& id) { runs->add(e, id); };
    return o;
  }
  // Empties the receiver without waiting and keeps only the invalidations. Any answer other than
  // an event ends the loop, so call it once the work that announces has returned.
  static std::vector<contracts::events::ReviewInvalidated> invalidations(core::events::EventReceiver& rx) {
    std::vector<contracts::events::ReviewInvalidated> out;
    for (;;) {
      auto got = rx.try_recv();
      if (!std::holds_alternative<contracts::events::AppEvent>(got)) break;
      const auto& ev = std::get<contracts::events::AppEvent>(got);
      if (const auto* r = std::get_if<contracts::events::ReviewInvalidated>(&ev.payload)) out.push_back(*r);
    }
    return out;
  }
  std::shared_ptr<Runs> runs_ = std::make_shared<Runs>();
};

TEST_F(ReviewListenerTest, OneRunPerRecordAndWindow) {
  rv::spawn_invalidation_listener(ctx_, options(150ms));
  // Three changes of one record inside the 150 ms window must come out as a single run.
  for (int i = 0; i < 3; ++i) ctx_->events.entity_changed("script", "g1");
  ctx_->events.entity_changed("edl", "e1");
  // Entity words are matched exactly, so Script and SCRIPT are ignored just like the unrelated
  // words.
  for (const char* ignored : {"claim", "piece", "guardian_watch", "session", "Script", "SCRIPT"}) {
    ctx_->events.entity_changed(ignored, "g1");
  }
  // 60 ms is well inside the window, so a run seen now would have started without waiting for it.
  std::this_thread::sleep_for(60ms);
  EXPECT_TRUE(runs_->get().empty());
  std::this_thread::sleep_for(300ms);
  auto first = runs_->get();
  // The two records have windows of their own; sorting keeps the check from depending on which
  // ended first.
  std::sort(first.begin(), first.end());
  EXPECT_EQ(first, (std::vector<std::string>{"edl:e1", "script:g1"}));

  // The first window is over, so the same record opens a new one and brings the total to three.
  ctx_->events.entity_changed("script", "g1");
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(runs_->get().size(), 3u);
}

TEST_F(ReviewListenerTest, ARunWhoseContextIsGoneDoesNothing) {
  rv::spawn_invalidation_listener(ctx_, options(150ms));
  ctx_->events.entity_changed("script", "g1");
  // The context goes about 30 ms into a 150 ms wait: the change has had time to arrive, but its
  // run has not started.
  std::this_thread::sleep_for(30ms);
  ctx_.reset();
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(runs_->get().empty());
}

TEST_F(ReviewListenerTest, ALaggingListenerLosesTheOldestChanges) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<bool> blocked{false};
  auto o = options(10ms);
  o.on_event = [&](const contracts::events::AppEvent&) {
    // Only the first event finds blocked false and waits; the later ones return at once, so the
    // listener can catch up after the release.
    if (blocked.exchange(true)) return;
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return release; });
  };
  rv::spawn_invalidation_listener(ctx_, o);
  ctx_->events.entity_changed("deck_link", "first");
  while (!blocked) std::this_thread::sleep_for(1ms);
  // Sent while the listener is stuck on the first event, so they pile up in its receiver. It keeps
  // the newest 1024 of the 1100, which drops the 76 from n0 to n75.
  for (int i = 0; i < 1100; ++i) ctx_->events.entity_changed("deck_link", "n" + std::to_string(i));
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  std::vector<std::string> seen;
  // Polls for up to 400 times 25 ms, ten seconds, and stops early once all the expected runs are
  // in.
  for (int i = 0; i < 400 && seen.size() < 1025; ++i) {
    std::this_thread::sleep_for(25ms);
    seen = runs_->get();
  }
  // 1025 is the first change, taken before the block, plus the 1024 that were kept.
  EXPECT_EQ(seen.size(), 1025u);
  const std::set<std::string> keys(seen.begin(), seen.end());
  EXPECT_TRUE(keys.contains("deck_link:first"));
  EXPECT_FALSE(keys.contains("deck_link:n0"));
  // n75 and n76 sit on either side of the cut, so an error of one in the capacity shows here.
  EXPECT_FALSE(keys.contains("deck_link:n75"));
  EXPECT_TRUE(keys.contains("deck_link:n76"));
  EXPECT_TRUE(keys.contains("deck_link:n1099"));
}

// Holds the runs of one key inside on_run until released; shared with the listener's threads,
// which may outlive the test body by a little.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> inside{0};
  // Highest number of runs held at the same moment; a value of 1 at the end shows that they never
  // overlapped.
  std::atomic<int> most_inside{0};
  std::atomic<int> events{0};
  std::atomic<bool> stopped{false};
  void hold() {
    const int now = ++inside;
    int seen = most_inside.load();
    // A failed exchange reloads seen with the current maximum, so the loop ends as soon as this
    // thread has stored its count or another has stored one at least as high.
    while (now > seen && !most_inside.compare_exchange_weak(seen, now)) {
    }
    std::unique_lock lock(mu);
    // The predicate covers both spurious wake-ups and a release that came before the wait began.
    cv.wait(lock, [&] { return open; });
    --inside;
  }
  void release() {
    {
      std::lock_guard lock(mu);
      // The gate is never closed again, so any later run goes straight through hold.
      open = true;
    }
    cv.notify_all();
  }
};

// Returns as soon as the condition holds, so the long limit costs time only when a test fails. It
// uses the steady clock, which changes to the system time do not move.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST_F(ReviewListenerTest, OneWorkerServesTheRunsAndAbsorbsChangesOfQueuedRecords) {
  auto gate = std::make_shared<Gate>();
  auto o = options(20ms);
  o.on_run = [runs = runs_, gate](const std::string& e, const std::string& id) {
    runs->add(e, id);
    // The run is added before the size is checked, so only the very first one is held. The
    // script's second run is the fourth entry and passes.
    if (e == "script" && runs->get().size() == 1) gate->hold();
  };
  rv::spawn_invalidation_listener(ctx_, o);
  ctx_->events.entity_changed("script", "g1");
  // Waits until the run is really inside the gate; otherwise the next changes could fall into its
  // window and be merged with it.
  ASSERT_TRUE(eventually([&] { return gate->inside.load() == 1; }));
  // While the first run is held: "a" changes in three windows of its own, "b" once, and the
  // script whose run is under way changes again.
  ctx_->events.entity_changed("edl", "a");
  ctx_->events.entity_changed("edl", "b");
  ctx_->events.entity_changed("script", "g1");
  for (int i = 0; i < 2; ++i) {
    // 60 ms is longer than the 20 ms window, so every further change of "a" opens a window of its
    // own.
    std::this_thread::sleep_for(60ms);
    ctx_->events.entity_changed("edl", "a");
  }
  std::this_thread::sleep_for(100ms);
  // All the windows have ended by now, yet nothing else has run: the single worker is still busy
  // with the held run.
  EXPECT_EQ(runs_->get(), std::vector<std::string>{"script:g1"});
  gate->release();
  ASSERT_TRUE(eventually([&] { return runs_->get().size() >= 4; }));
  // Leaves time for an unwanted fifth run to appear before the exact comparison.
  std::this_thread::sleep_for(150ms);
  // "a" ran once for its three windows (its run started after the last change), the script ran
  // again for the change that came during its first run.
  EXPECT_EQ(runs_->get(), (std::vector<std::string>{"script:g1", "edl:a", "edl:b", "script:g1"}));
  EXPECT_EQ(gate->most_inside.load(), 1);
}

TEST_F(ReviewListenerTest, AFullQueueWaitsForRoomAndLosesNoChange) {
  auto gate = std::make_shared<Gate>();
  auto o = options(10ms);
  // Kept tiny so that six further changes are more than the queue can hold.
  o.queue_capacity = 2;
  o.on_event = [gate](const contracts::events::AppEvent&) { ++gate->events; };
  o.on_run = [runs = runs_, gate](const std::string& e, const std::string& id) {
    runs->add(e, id);
    if (id == "k0") gate->hold();
  };
  rv::spawn_invalidation_listener(ctx_, o);
  ctx_->events.entity_changed("deck_link", "k0");
  ASSERT_TRUE(eventually([&] { return gate->inside.load() == 1; }));
  // With k0 running, k1 and k2 fill the queue and k3 is read but has no place. That makes four
  // events seen, with k4 to k6 still unread.
  for (int i = 1; i <= 6; ++i) ctx_->events.entity_changed("deck_link", "k" + std::to_string(i));
  std::this_thread::sleep_for(150ms);
  // Two records queued, the loop waits with the third; the rest stay with the event bus.
  EXPECT_EQ(gate->events.load(), 4);
  gate->release();
  ASSERT_TRUE(eventually([&] { return runs_->get().size() >= 7; }));
  std::vector<std::string> want;
  for (int i = 0; i <= 6; ++i) want.push_back("deck_link:k" + std::to_string(i));
  // Compares the full list in order: waiting for room may neither lose nor reorder changes.
  EXPECT_EQ(runs_->get(), want);
}

TEST_F(ReviewListenerTest, TheEndOfTheContextEndsTheWorkerAndDropsWhatIsQueued) {
  auto gate = std::make_shared<Gate>();
  auto o = options(10ms);
  o.on_run = [runs = runs_, gate](const std::string& e, const std::string& id) {
    runs->add(e, id);
    if (id == "k0") gate->hold();
  };
  // Gives the test something to wait for, so that the final check is made after the worker has
  // ended.
  o.on_stopped = [gate] { gate->stopped = true; };
  rv::spawn_invalidation_listener(ctx_, o);
  ctx_->events.entity_changed("deck_link", "k0");
  ASSERT_TRUE(eventually([&] { return gate->inside.load() == 1; }));
  ctx_->events.entity_changed("deck_link", "k1");
  ctx_->events.entity_changed("deck_link", "k2");
  std::this_thread::sleep_for(50ms);
  // The held run keeps the context; once it ends the context goes, the bus closes and the
  // queued records find nothing to work on.
  ctx_.reset();
  // The test gives up its context before opening the gate. In the other order the worker could
  // take k1 while the context was still alive.
  gate->release();
  ASSERT_TRUE(eventually([&] { return gate->stopped.load(); }));
  EXPECT_EQ(runs_->get(), std::vector<std::string>{"deck_link:k0"});
}

TEST_F(ReviewListenerTest, AChangedScriptNamesTheApprovedPiecesThatLostTheirApproval) {
  put_script("g1", {{{"b1", "Hola a todos."}}});
  piece("p-approved", "Uno", "g1");
  // Shares the script but is never signed, so it is rebuilt without being named. The third piece
  // is approved but names no script, so the change must not reach it.
  piece("p-open", "Dos", "g1");
  piece("p-other", "Tres");
  ASSERT_TRUE(rv::sign_piece(*ctx_, "p-approved", "Dra. Ruiz", ce::ReviewDecision::Approved, ""));
  ASSERT_TRUE(rv::sign_piece(*ctx_, "p-other", "Dra. Ruiz", ce::ReviewDecision::Approved, ""));

  // Subscribed after the signings, so the receiver holds only what the calls below announce.
  auto rx = ctx_->events.subscribe();
  // Unchanged content: rebuilt, nothing announced.
  auto none = rv::on_dependency_changed(*ctx_, "script", "g1");
  ASSERT_TRUE(none) << none.error().log_text();
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(invalidations(rx).empty());

  put_script("g1", {{{"b1", "Hola a todas."}}});
  auto named = rv::on_dependency_changed(*ctx_, "script", "g1");
  ASSERT_TRUE(named);
  EXPECT_EQ(*named, std::vector<std::string>{"p-approved"});
  auto events = invalidations(rx);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].piece_ids, std::vector<std::string>{"p-approved"});
  EXPECT_EQ(events[0].reason, "Ha cambiado el guion del que depende la pieza.");
  // The run also lowers the stored status, and that is what keeps the next change from naming the
  // piece again.
  EXPECT_EQ(stored_piece("p-approved").review_status, contracts::ReviewStatus::NoEvaluado);

  // Once its stored status no longer says approved, the piece is not named again.
  put_script("g1", {{{"b1", "Hola otra vez."}}});
  EXPECT_TRUE(rv::on_dependency_changed(*ctx_, "script", "g1")->empty());

  // A deleted script still reaches the pieces that name it.
  exec("DELETE FROM scripts WHERE id = 'g1'");
  // Dependents are found through the script id stored on the pieces, so the script itself need not
  // exist. Approval plays no part at this stage, which is why p-open is listed too.
  EXPECT_EQ(*rv::dependents(*ctx_, "script", "g1"), (std::vector<std::string>{"p-approved", "p-open"}));
}

TEST_F(ReviewListenerTest, DependentsByEntityWord) {
  auto links = use_decks();
  links->decks = {linked_deck("d1", "p1", "Mazo", "h")};
  piece("p1", "Uno");
  auto p2 = piece("p2", "Dos");
  p2.session_id = "sess";
  // Stored again because the lookup reads pieces from the database; the session set on the local
  // copy would not be found.
  ASSERT_TRUE(evidence::db::put_piece(*ctx_, p2));
  put_transcript("t1", "sess", "2026-01-01T00:00:00Z", {{0, 1, "Hola"}});
  put_privacy("pf-deck", "deck", "d1", cp::PrivacySeverity::Low);
  put_privacy("pf-piece", "piece", "p2", cp::PrivacySeverity::Low);
  struct Case {
    std::string entity;
    std::string id;
    std::vector<std::string> pieces;
  };
  const std::vector<Case> cases = {
      {"deck", "d1", {"p1"}},          {"deck", "d-none", {}},           {"deck_link", "p2", {"p2"}},
      {"deck_link", "no-piece", {}},   {"transcript", "t1", {"p2"}},     {"transcript", "t-gone", {}},
      {"privacy_finding", "pf-deck", {"p1"}}, {"privacy_finding", "pf-piece", {"p2"}},
      {"privacy_finding", "pf-gone", {}},     {"edl", "e-gone", {}},    {"claim", "c1", {}},
  };
  // A deck leads to its piece through the links service, a transcript through its session, and a
  // privacy finding through its subject. For deck_link the id is already the piece's. Unknown ids
  // and unhandled words give an empty success, not an error.
  for (const auto& c : cases) {
    auto d = rv::dependents(*ctx_, c.entity, c.id);
    ASSERT_TRUE(d) << c.entity;
    EXPECT_EQ(*d, c.pieces) << c.entity << " " << c.id;
  }
  // Without a links service a deck cannot be traced to a piece, and the answer is again an empty
  // list.
  ctx_->services.set_deck_links(nullptr);
  EXPECT_TRUE(rv::dependents(*ctx_, "deck", "d1")->empty());
}

TEST_F(ReviewListenerTest, AFailedRebuildAnnouncesNothing) {
  auto links = use_decks();
  piece("p1", "Uno");
  // Approved first, while the links still answer, so there is an approval that a faulty run could
  // report as lost.
  ASSERT_TRUE(rv::sign_piece(*ctx_, "p1", "Dra. Ruiz", ce::ReviewDecision::Approved, ""));
  links->fail = true;
  auto rx = ctx_->events.subscribe();
  auto failed = rv::on_dependency_changed(*ctx_, "deck_link", "p1");
  ASSERT_FALSE(failed);
  // The code is the one the fake returned, so the cause of the failure reaches the caller
  // unchanged.
  EXPECT_EQ(failed.error().code, contracts::ErrorCode::Database);
  EXPECT_TRUE(invalidations(rx).empty());
}

}  // namespace

}  // namespace review_listener_test
