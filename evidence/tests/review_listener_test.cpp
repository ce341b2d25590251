// The approval invalidation listener with a short settling delay: one run per record and window,
// the entity words it ignores, a context dropped while a run waits, a lagging receiver, and what
// one run rebuilds and announces.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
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
  std::mutex mu;
  std::vector<std::string> keys;
  void add(const std::string& entity, const std::string& id) {
    std::lock_guard lock(mu);
    keys.push_back(entity + ":" + id);
  }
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
    o.on_run = [runs = runs_](const std::string& e, const std::string& id) { runs->add(e, id); };
    return o;
  }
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
  for (int i = 0; i < 3; ++i) ctx_->events.entity_changed("script", "g1");
  ctx_->events.entity_changed("edl", "e1");
  for (const char* ignored : {"claim", "piece", "guardian_watch", "session", "Script", "SCRIPT"}) {
    ctx_->events.entity_changed(ignored, "g1");
  }
  std::this_thread::sleep_for(60ms);
  EXPECT_TRUE(runs_->get().empty());
  std::this_thread::sleep_for(300ms);
  auto first = runs_->get();
  std::sort(first.begin(), first.end());
  EXPECT_EQ(first, (std::vector<std::string>{"edl:e1", "script:g1"}));

  ctx_->events.entity_changed("script", "g1");
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(runs_->get().size(), 3u);
}

TEST_F(ReviewListenerTest, ARunWhoseContextIsGoneDoesNothing) {
  rv::spawn_invalidation_listener(ctx_, options(150ms));
  ctx_->events.entity_changed("script", "g1");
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
    if (blocked.exchange(true)) return;
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return release; });
  };
  rv::spawn_invalidation_listener(ctx_, o);
  ctx_->events.entity_changed("deck_link", "first");
  while (!blocked) std::this_thread::sleep_for(1ms);
  for (int i = 0; i < 1100; ++i) ctx_->events.entity_changed("deck_link", "n" + std::to_string(i));
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  std::vector<std::string> seen;
  for (int i = 0; i < 400 && seen.size() < 1025; ++i) {
    std::this_thread::sleep_for(25ms);
    seen = runs_->get();
  }
  EXPECT_EQ(seen.size(), 1025u);
  const std::set<std::string> keys(seen.begin(), seen.end());
  EXPECT_TRUE(keys.contains("deck_link:first"));
  EXPECT_FALSE(keys.contains("deck_link:n0"));
  EXPECT_FALSE(keys.contains("deck_link:n75"));
  EXPECT_TRUE(keys.contains("deck_link:n76"));
  EXPECT_TRUE(keys.contains("deck_link:n1099"));
}

TEST_F(ReviewListenerTest, AChangedScriptNamesTheApprovedPiecesThatLostTheirApproval) {
  put_script("g1", {{{"b1", "Hola a todos."}}});
  piece("p-approved", "Uno", "g1");
  piece("p-open", "Dos", "g1");
  piece("p-other", "Tres");
  ASSERT_TRUE(rv::sign_piece(*ctx_, "p-approved", "Dra. Ruiz", ce::ReviewDecision::Approved, ""));
  ASSERT_TRUE(rv::sign_piece(*ctx_, "p-other", "Dra. Ruiz", ce::ReviewDecision::Approved, ""));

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
  EXPECT_EQ(stored_piece("p-approved").review_status, contracts::ReviewStatus::NoEvaluado);

  // Once its stored status no longer says approved, the piece is not named again.
  put_script("g1", {{{"b1", "Hola otra vez."}}});
  EXPECT_TRUE(rv::on_dependency_changed(*ctx_, "script", "g1")->empty());

  // A deleted script still reaches the pieces that name it.
  exec("DELETE FROM scripts WHERE id = 'g1'");
  EXPECT_EQ(*rv::dependents(*ctx_, "script", "g1"), (std::vector<std::string>{"p-approved", "p-open"}));
}

TEST_F(ReviewListenerTest, DependentsByEntityWord) {
  auto links = use_decks();
  links->decks = {linked_deck("d1", "p1", "Mazo", "h")};
  piece("p1", "Uno");
  auto p2 = piece("p2", "Dos");
  p2.session_id = "sess";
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
  for (const auto& c : cases) {
    auto d = rv::dependents(*ctx_, c.entity, c.id);
    ASSERT_TRUE(d) << c.entity;
    EXPECT_EQ(*d, c.pieces) << c.entity << " " << c.id;
  }
  ctx_->services.set_deck_links(nullptr);
  EXPECT_TRUE(rv::dependents(*ctx_, "deck", "d1")->empty());
}

TEST_F(ReviewListenerTest, AFailedRebuildAnnouncesNothing) {
  auto links = use_decks();
  piece("p1", "Uno");
  ASSERT_TRUE(rv::sign_piece(*ctx_, "p1", "Dra. Ruiz", ce::ReviewDecision::Approved, ""));
  links->fail = true;
  auto rx = ctx_->events.subscribe();
  auto failed = rv::on_dependency_changed(*ctx_, "deck_link", "p1");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, contracts::ErrorCode::Database);
  EXPECT_TRUE(invalidations(rx).empty());
}

}  // namespace

}  // namespace review_listener_test
