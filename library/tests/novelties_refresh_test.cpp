/*
 * Tests a novelty refresh at three levels: called directly, through the library commands, and from
 * the background scheduler that queues it as a job. Steps collects the reported progress and
 * doubles as the cancel switch. NoveltyRefresh adds a call over all areas and an event counter,
 * and NoveltySchedule builds on it by replacing the scheduler's clock and sleep. Provider answers
 * come from the handler given to serve, so it has to be set before the refresh that needs it.
 * Outcomes are stored in the context's database, so one refresh changes what the next one in the
 * same test finds due.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "core/settings/settings.hpp"
#include "library/tests/novelty_fixture.hpp"

namespace novelty_test {
namespace novelties_refresh_test {

using namespace std::chrono_literals;
using contracts::ErrorCode;

// Records the steps; cancels once `cancel_after` steps were reported.
class Steps final : public contracts::traits::ProgressSink {
 public:
  // Progress and text of each report in order; a report without a progress value is stored as -1.
  std::vector<std::pair<float, std::string>> seen;
  // The default is a count no test reaches, so a plain Steps does not cancel.
  std::size_t cancel_after = SIZE_MAX;
  // Appends first and tests afterwards, so the report that reaches the limit already returns
  // false: with cancel_after = 2 the first report returns true and the second false.
  bool report(std::optional<float> p, std::string_view step) override {
    seen.emplace_back(p.value_or(-1), std::string(step));
    return !is_cancelled();
  }
  // Derived from the number of steps seen, with no flag of its own, so once true it stays true and
  // the object can't serve a later refresh.
  bool is_cancelled() const override { return seen.size() >= cancel_after; }
};

class NoveltyRefresh : public NoveltyTest {
 protected:
  // Passes no area filter, so strategies of every area take part; force is what tells the two
  // kinds of run apart.
  contracts::Result<nov::NoveltiesRefreshResult> refresh(bool force, Steps& steps) {
    return nov::refresh(*ctx_, nov::NoveltiesRefreshArgs{std::nullopt, force}, steps);
  }
  // Drains the receiver, stopping at the first answer that is not an AppEvent, and counts only the
  // "novelty"/"refresh" changes. The events are consumed, so a second call counts just those sent
  // since.
  std::size_t novelty_events(core::events::EventReceiver& rx) {
    std::size_t n = 0;
    for (;;) {
      auto got = rx.try_recv();
      if (!std::holds_alternative<contracts::events::AppEvent>(got)) break;
      const auto& ev = std::get<contracts::events::AppEvent>(got);
      if (const auto* c = std::get_if<contracts::events::EntityChanged>(&ev.payload)) {
        if (c->entity == "novelty" && c->id == "refresh") ++n;
      }
    }
    return n;
  }
  // PubMed answers one work per search; OpenAlex answers with its quota.
  void serve_pubmed_and_quota() {
    // Each PubMed search finds the same PMID 1, which is what lets a test see two strategies bring
    // one work. A path that is neither of the two PubMed endpoints gets a 429.
    serve([](const httplib::Request& req, httplib::Response& res) {
      if (req.path.ends_with("/esearch.fcgi")) {
        res.set_content(esearch({"1"}, 1), "application/json");
      } else if (req.path.ends_with("/efetch.fcgi")) {
        res.set_content(efetch({article("1", "Uno")}), "text/xml");
      } else {
        res.status = 429;
      }
    });
  }
};

// Covers the two results that come back before any strategy runs: no strategies at all, and
// offline mode. The receiver is subscribed before both, so one count at the end checks them
// together.
TEST_F(NoveltyRefresh, EarlyExitsSendNoEvent) {
  auto rx = ctx_->events.subscribe();
  Steps steps;
  auto none = refresh(false, steps);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, (nov::NoveltiesRefreshResult{0, 0, 0, 0, false, 0, {std::string(nov::kNoStrategies)}}));

  area("A", "Asma");
  strategy("a", "A", "pubmed");
  strategy("b", "A", "pubmed");
  strategy("c", "A", "openalex");
  ASSERT_TRUE(ctx_->egress->set_offline_mode(true));
  // Force is on here, which shows that it overrides the due check but not offline mode: the three
  // strategies are counted as skipped.
  auto off = refresh(true, steps);
  ASSERT_TRUE(off);
  EXPECT_TRUE(off->offline);
  EXPECT_EQ(off->skipped, 3u);
  EXPECT_EQ(off->messages, std::vector<std::string>{std::string(nov::kOfflineSentence) + " " +
                                                    std::string(nov::kReminder)});
  EXPECT_TRUE(steps.seen.empty());
  EXPECT_TRUE(hits().empty()) << "offline mode is read before any request, loopback included";
  // Skipping for offline mode leaves no state row, so it does not count as a failed attempt or
  // start a backoff.
  EXPECT_EQ(count("SELECT COUNT(*) FROM novelty_strategy_state"), 0);
  EXPECT_EQ(novelty_events(rx), 0u);
}

// Follows five strategies through one refresh. They run area by area with PubMed before OpenAlex:
// a1 OK, a2 out of quota, b1 OK, b3 skipped, b2 stopped by a2's quota. That gives ok 2,
// rate_limited 2, skipped 1, adding up to 5.
TEST_F(NoveltyRefresh, CountersAddUpAndAQuotaStopsTheProvider) {
  area("A", "Asma");
  area("B", "Bronquios");
  strategy("a1", "A", "pubmed");
  strategy("a2", "A", "openalex");
  strategy("b1", "B", "pubmed");
  strategy("b2", "B", "openalex");
  strategy("b3", "B", "pubmed", StrategyPurpose::Guidelines);
  // b3 ran OK an hour ago: not due.
  auto b3 = stored("b3");
  // An OK run holds a strategy back for six hours, so one hour ago keeps b3 out of an unforced
  // refresh.
  b3.last_outcome = "OK";
  b3.last_run_at = contracts::ids::format_ts(
      std::chrono::duration_cast<std::chrono::seconds>((std::chrono::system_clock::now() - 1h).time_since_epoch()).count(),
      0);
  ASSERT_TRUE(ctx_->store->put(b3));
  serve_pubmed_and_quota();
  auto rx = ctx_->events.subscribe();
  Steps steps;
  auto r = refresh(false, steps);
  ASSERT_TRUE(r) << r.error().log_text();
  EXPECT_EQ(r->ok, 2u);
  EXPECT_EQ(r->rate_limited, 2u);
  EXPECT_EQ(r->skipped, 1u);
  EXPECT_EQ(r->failed, 0u);
  EXPECT_EQ(r->ok + r->failed + r->skipped + r->rate_limited, 5u);
  EXPECT_EQ(r->new_items, 1u) << "the same work found by two strategies is new once";
  // a2 and b2 both end out of quota, yet the user gets one message for the provider.
  ASSERT_EQ(r->messages.size(), 1u);
  EXPECT_NE(r->messages[0].find("cuota agotada"), std::string::npos) << r->messages[0];
  EXPECT_EQ(requests_to("/works").size(), 1u) << "the second OpenAlex strategy makes no request";
  // b2 is recorded as rate limited although it sent nothing, so it gets its own backoff and the
  // next unforced refresh leaves it alone too.
  EXPECT_EQ(stored("b2").last_outcome, "RATE_LIMITED");
  const std::string next = text("SELECT next_attempt_at FROM novelty_strategy_state WHERE strategy_id = 'b2'");
  // OpenAlex's quota wait ends five minutes after the next UTC midnight, so only the time of day
  // can be checked without fixing the clock.
  EXPECT_TRUE(next.ends_with("T00:05:00Z")) << next;
  EXPECT_EQ(text("SELECT last_sent FROM novelty_strategy_state WHERE strategy_id = 'b2'"), stored("b2").query);
  std::vector<std::string> names;
  // std::to_string prints six decimals, which hides the float rounding of the fractions.
  for (const auto& [p, step] : steps.seen) names.push_back(std::to_string(p) + " " + step);
  // Progress is the strategy's index over the total, 0/5 to 4/5, with 1.0 for the closing step.
  // The 0.6 entry is b3: a strategy that is not due still reports its step.
  EXPECT_EQ(names, (std::vector<std::string>{"0.000000 Consultando PubMed", "0.200000 Consultando OpenAlex",
                                             "0.400000 Consultando PubMed", "0.600000 Consultando PubMed",
                                             "0.800000 Consultando OpenAlex", "1.000000 Novedades actualizadas"}));
  EXPECT_EQ(novelty_events(rx), 1u);

  // Forced: every strategy runs whatever its backoff (OpenAlex still out of quota).
  clear_hits();
  auto forced = refresh(true, steps);
  ASSERT_TRUE(forced);
  // b3 now runs as well, so a1, b1 and b3 are OK. The earlier quota answer did not carry over as a
  // block, because OpenAlex is counted as rate limited afresh.
  EXPECT_EQ(forced->ok, 3u);
  EXPECT_EQ(forced->rate_limited, 2u);
}

// Two ways a refresh ends early with an error instead of a result. A provider's failure is only
// counted, but a cancellation or a database error stops the loop.
TEST_F(NoveltyRefresh, CancellationAndStorageErrors) {
  area("A", "Asma");
  for (const char* id : {"s1", "s2", "s3", "s4", "s5"}) strategy(id, "A", "pubmed");
  serve_pubmed_and_quota();
  Steps steps;
  // The report for s1 makes one step and the report for s2 makes two, so cancellation is already
  // visible when s2 starts. s2 still completes and s3 is not begun.
  steps.cancel_after = 2;  // cancelled while the second strategy runs
  auto cancelled = refresh(true, steps);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().code, ErrorCode::Cancelled);
  EXPECT_EQ(stored("s1").last_outcome, "OK");
  EXPECT_EQ(stored("s2").last_outcome, "OK") << "the run in progress finishes";
  EXPECT_EQ(stored("s3").last_outcome, std::nullopt);

  // Without this table the search can still be sent but its hits can't be stored, so the error
  // comes from the database and not from the provider.
  exec("DROP TABLE novelty_hits");
  clear_hits();
  // A new sink is needed: the first one has two steps recorded and would report itself cancelled
  // from the start.
  Steps quiet;
  auto broken = refresh(true, quiet);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().code, ErrorCode::Database);
  EXPECT_EQ(requests_to("/esearch.fcgi").size(), 1u) << "no run after the failed one";
}

TEST_F(NoveltyRefresh, Commands) {
  // An explicit null is refused for force, although it is accepted for focus_area_id below. Arrays
  // are refused when empty or when they hold three items.
  for (const auto& bad : {json{{"force", nullptr}}, json::array(), json::array({nullptr, true, 1}),
                          json{{"force", "sí"}}}) {
    auto e = call_error("library.novelties_refresh", bad);
    EXPECT_EQ(e.message, "Los argumentos del comando no son válidos.") << bad.dump();
  }
  // Arguments are checked before queueing, so the refused calls left no job behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs"), 0);
  for (const auto& args : {json(nullptr), json::object(), json{{"focus_area_id", nullptr}}, json::array({nullptr})}) {
    const json job = call("library.novelties_refresh", args);
    EXPECT_EQ(job["kind"], "library.novelties_refresh");
    EXPECT_EQ(job["title"], "Buscar novedades");
    EXPECT_EQ(job["subject"], "novedades");
    EXPECT_EQ(job["class"], "NETWORK");
    // The four accepted forms, among them null and a one-item array, are stored as the same full
    // payload with the defaults written out.
    EXPECT_EQ(text("SELECT payload FROM jobs WHERE id = '" + job["id"].get<std::string>() + "'"),
              R"({"focus_area_id":null,"force":false})");
    // Lets each round begin with no active job, since an active refresh can be handed back instead
    // of a new one being queued.
    ASSERT_TRUE(ctx_->jobs->wait_idle(20s));
  }
  const json off = call("library.novelties_set_auto", {{"enabled", false}});
  EXPECT_EQ(off["auto_refresh"], false);
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'library.novelties.auto_refresh'"), "false");
  EXPECT_EQ(call_error("library.novelties_set_auto", json::object()).message, "Los argumentos del comando no son válidos.");

  bool listed = false;
  for (const auto& c : ctx_->services.capabilities()) {
    if (c.id == "library.novelties") {
      listed = true;
      EXPECT_EQ(c.label, "Novedades por área (PubMed y OpenAlex)");
      EXPECT_EQ(c.availability, contracts::capability::Availability::Available);
    }
  }
  EXPECT_TRUE(listed);
}

// ---- the scheduler --------------------------------------------------------------------------------

class NoveltySchedule : public NoveltyRefresh {
 protected:
  // Set to false when a job is held open on purpose; run would otherwise wait for it until the
  // timeout.
  bool wait_jobs_ = true;
  std::int64_t jobs() { return count("SELECT COUNT(*) FROM jobs WHERE kind = 'library.novelties_refresh'"); }
  // Runs `passes` passes with fixed clocks, then stops; the waits asked for.
  std::vector<std::chrono::milliseconds> run(std::size_t passes, std::function<void()> between = [] {}) {
    // The clock always returns this instant, so deadline minus steady is exactly the wait the
    // scheduler asked for.
    const core::rt::SteadyTime steady(std::chrono::hours(1000));
    std::vector<std::chrono::milliseconds> waits;
    std::size_t calls = 0;
    nov::SchedulerOptions options;
    options.loop.clock = [steady] { return steady; };
    // Records the wait before deciding, so the wait that ends the task is listed too. With passes
    // = 1 the first call lets a pass run and the second returns false, giving two waits for one
    // pass.
    options.loop.sleeper = [&](core::rt::SteadyTime deadline) {
      waits.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady));
      if (calls++ >= passes) return false;
      between();
      return true;
    };
    auto task = nov::spawn_scheduler(ctx_, options);
    // The sleeper holds references to this function's locals, so the task has to end before they
    // go out of scope.
    EXPECT_TRUE(task->wait_ended(20s));
    // The between callback may have dropped the context, leaving no job queue to wait on.
    if (ctx_ && wait_jobs_) {
      EXPECT_TRUE(ctx_->jobs->wait_idle(20s));
    }
    return waits;
  }
};

TEST_F(NoveltySchedule, QueuesOnlyWhenSomethingIsDue) {
  serve_pubmed_and_quota();
  // 40 seconds before the first pass, then 30 minutes before the next.
  EXPECT_EQ(run(1), (std::vector<std::chrono::milliseconds>{40s, 1800s}));
  EXPECT_EQ(jobs(), 0) << "no areas";

  area("A", "Asma");
  for (const char* id : {"s1", "s2", "s3"}) strategy(id, "A", "pubmed");
  // s1 and s2 have just run, so s3 alone is due. It stays due through the checks below, so a count
  // of 0 there comes from the switch or from offline mode.
  for (const char* id : {"s1", "s2"}) {
    auto s = stored(id);
    s.last_outcome = "OK";
    s.last_run_at = contracts::ids::now_ts();
    ASSERT_TRUE(ctx_->store->put(s));
  }
  ASSERT_TRUE(nov::set_auto(*ctx_, false));
  run(1);
  EXPECT_EQ(jobs(), 0) << "switched off";
  ASSERT_TRUE(nov::set_auto(*ctx_, true));
  ASSERT_TRUE(ctx_->egress->set_offline_mode(true));
  run(1);
  EXPECT_EQ(jobs(), 0) << "offline";
  ASSERT_TRUE(ctx_->egress->set_offline_mode(false));
  run(1);
  EXPECT_EQ(jobs(), 1) << "only the last strategy is due";
  // The scheduler queues an unforced job, so the job repeats the due check and leaves s1 and s2
  // out.
  EXPECT_EQ(text("SELECT payload FROM jobs"), R"({"focus_area_id":null,"force":false})");
  EXPECT_EQ(stored("s3").last_outcome, "OK");
  EXPECT_EQ(requests_to("/esearch.fcgi").size(), 1u) << "the job runs only the due strategy";
}

TEST_F(NoveltySchedule, AnActiveJobIsReturnedAndTheTaskEndsWithTheContext) {
  area("A", "Asma");
  strategy("s1", "A", "pubmed");
  std::atomic<bool> release = false;
  std::atomic<bool> entered = false;
  // Holds the search open until release is set, which keeps the job active for as long as the test
  // needs.
  serve([&](const httplib::Request&, httplib::Response& res) {
    entered = true;
    while (!release) std::this_thread::sleep_for(5ms);
    res.set_content(esearch({}, 0), "application/json");
  });
  const json first = call("library.novelties_refresh", json{{"force", true}});
  while (!entered) std::this_thread::sleep_for(5ms);
  wait_jobs_ = false;
  // The pass starts only after the handler was entered, so it is sure to meet a running job. s1
  // has no finished run yet and is still due, so the single job is not explained by a lack of
  // work.
  run(1);
  wait_jobs_ = true;
  EXPECT_EQ(jobs(), 1) << "the cycle got the running job back";
  release = true;
  ASSERT_TRUE(ctx_->jobs->wait_idle(20s));
  // The context is dropped during the first wait. The task must not keep it alive while sleeping;
  // the next pass finds it gone and ends without asking for a second wait, hence 40s alone.
  EXPECT_EQ(run(1, [this] { ctx_.reset(); }), std::vector<std::chrono::milliseconds>{40s});
}

// Leaves the clock and sleep at their defaults to check what the frozen ones can't: real waiting,
// and stopping in the middle of a wait.
TEST_F(NoveltySchedule, RealMillisecondWaitsAndAPromptStop) {
  area("A", "Asma");
  strategy("s1", "A", "pubmed");
  serve_pubmed_and_quota();
  nov::SchedulerOptions quick;
  quick.first_wait = 1ms;
  // Long enough that a second pass can't happen during the test, so exactly one job is expected at
  // the end.
  quick.pause = 1h;
  auto task = nov::spawn_scheduler(ctx_, quick);
  // Polls for up to 20 seconds (2000 times 10 ms) and leaves as soon as the job appears.
  for (int i = 0; i < 2000 && jobs() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(ctx_->jobs->wait_idle(20s));
  core::rt::BackgroundTasks tasks;
  tasks.add(task);
  // The task is in its one-hour pause by now, so stopping has to interrupt the wait rather than
  // sit it out.
  EXPECT_TRUE(tasks.stop_all());
  EXPECT_EQ(jobs(), 1);
  EXPECT_EQ(text("SELECT state FROM jobs"), "SUCCEEDED");
}

}  // namespace novelties_refresh_test
}  // namespace novelty_test
