// Guardian check runs on a real database with fake provider calls: progress before each watch,
// cancellation, the summary and its setting, a failure half-way, a toggle and a deletion made
// while the run goes on, and the job kind with its de-duplication on subject.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/settings/settings.hpp"
#include "evidence/guardian/run.hpp"
#include "evidence/tests/guardian_fixture.hpp"

namespace guardian_run_test {

namespace {

using namespace guardian_test;
namespace guardian = evidence::guardian;
namespace src = evidence::sources;
using contracts::AppError;
using contracts::ErrorCode;

// Runs the guardian's check with scripted searches in place of the network and looks at what it
// reported, stored and announced. A run asks Sink before each watch whether to go on, then calls
// the search from Calls, which can change the database in the middle of the check, fail or return
// ids. The tests read the outcome of a watch and the run's summary straight from the database.
// Sink and Calls keep what they recorded between runs, so a test that runs twice resets them where
// the earlier record would get in the way.
struct Sink final : contracts::traits::ProgressSink {
  std::vector<std::string> reports;  // "progress step"
  int cancel_from = -1;              // the report (counted from 0) from which the run is cancelled
  // Returning false cancels the run. With cancel_from at 1, the first report makes the size 1 and
  // passes, the second makes it 2 and is refused. A missing progress is recorded as -1.
  bool report(std::optional<float> progress, std::string_view step) override {
    reports.push_back(fmt::format("{} {}", progress.value_or(-1.0f), step));
    return cancel_from < 0 || static_cast<int>(reports.size()) <= cancel_from;
  }
  // Uses the same limit as report, so both give the same answer once a report has been refused.
  bool is_cancelled() const override { return cancel_from >= 0 && static_cast<int>(reports.size()) > cancel_from; }
};

// Query watches only: each query's search runs `hooks[query]` first, then answers no ids (a
// baseline, "OK"), or fails (OFFLINE) when the query begins with "offline", or gives the ids
// of `answers[query]`.
struct Calls {
  std::map<std::string, std::function<void()>> hooks;
  std::map<std::string, std::vector<std::string>> answers;
  std::vector<std::string> order;
  // The search keeps a pointer to this object, so the object must outlive the run or job that uses
  // the calls.
  guardian::CheckCalls calls() {
    guardian::CheckCalls c;
    c.search_ids = [this](const src::AppContext&, std::string_view q, std::uint32_t,
                          std::string_view) -> contracts::Result<std::vector<std::string>> {
      const std::string query(q);
      // Recorded before the hook and the answer, so a search that then fails still counts as made.
      order.push_back(query);
      // The hook runs after the run has picked the watch and before its outcome is saved, which is
      // the moment the tests on changes during a run need.
      if (auto it = hooks.find(query); it != hooks.end()) it->second();
      if (query.rfind("offline", 0) == 0) return contracts::fail(AppError::make(ErrorCode::Network, "sin red"));
      if (auto it = answers.find(query); it != answers.end()) return it->second;
      return std::vector<std::string>{};
    };
    // Finds no records for whatever ids it is given.
    c.fetch_pmids = [](const src::AppContext&, const std::vector<std::string>&) {
      return contracts::Result<std::vector<ev::SourceRecord>>(std::vector<ev::SourceRecord>{});
    };
    return c;
  }
};

class GuardianRun : public GuardianTest {
 protected:
  contracts::Result<guardian::GuardianCheckSummary> run(std::optional<std::string> id = std::nullopt) {
    return guardian::check_all(*ctx_, id, sink_, calls_.calls());
  }
  // Empty text means that no summary was ever written.
  std::string last_run() {
    auto rows = texts("SELECT value FROM settings WHERE key = 'evidence.guardian.last_run'");
    return rows.empty() ? "" : rows.front();
  }
  // Tells a deleted watch, "(gone)", from one that exists but has no outcome yet, which reads
  // "NULL".
  std::string outcome(const std::string& id) {
    auto rows = texts("SELECT json_extract(data, '$.last_outcome') FROM guardian_watches WHERE id = '" + id + "'");
    return rows.empty() ? "(gone)" : rows.front();
  }
  Sink sink_;
  Calls calls_;
};

TEST_F(GuardianRun, ChecksEnabledWatchesNewestFirstReportingBeforeEach) {
  watch("w1", WatchKind::PubmedQuery, "first", "2026-01-01T00:00:01Z");
  watch("w3", WatchKind::PubmedQuery, "offline third", "2026-01-01T00:00:03Z");
  watch("w2b", WatchKind::PubmedQuery, "second b", "2026-01-01T00:00:02Z");
  watch("w2a", WatchKind::PubmedQuery, "second a", "2026-01-01T00:00:02Z", false);
  auto rx = ctx_->events.subscribe();
  auto summary = run();
  ASSERT_TRUE(summary) << summary.error().log_text();
  // Newest first by creation time, 3, 2, 1; "second a" is left out because it is disabled.
  EXPECT_EQ(calls_.order, (std::vector<std::string>{"offline third", "second b", "first"}));
  // Progress is the number of watches already done over the three enabled ones, so the last report
  // is 2/3 and not 1.
  EXPECT_EQ(sink_.reports, (std::vector<std::string>{fmt::format("{} Comprobando fuentes vigiladas", 0.0f),
                                                     fmt::format("{} Comprobando fuentes vigiladas", 1.0f / 3.0f),
                                                     fmt::format("{} Comprobando fuentes vigiladas", 2.0f / 3.0f)}));
  // An offline watch is counted apart: 2 checked and 1 offline make up the three.
  EXPECT_EQ(summary->checked, 2u);
  EXPECT_EQ(summary->offline, 1u);
  EXPECT_EQ(summary->new_alerts, 0u);
  EXPECT_EQ(last_run(), contracts::json::to_text(*summary));
  EXPECT_EQ(last_run().rfind("{\"checked\":2,\"offline\":1,\"new_alerts\":0,\"checked_at\":\"", 0), 0u);
  EXPECT_EQ(outcome("w1"), "OK (línea base de 0 resultados)");
  EXPECT_EQ(outcome("w3"), "OFFLINE");
  EXPECT_EQ(outcome("w2a"), "NULL");
  // The offline watch is announced too, because its outcome is saved like the others.
  EXPECT_EQ(drain(rx), (std::vector<std::string>{"ENTITY_CHANGED guardian_watch w3",
                                                 "ENTITY_CHANGED guardian_watch w2b",
                                                 "ENTITY_CHANGED guardian_watch w1"}));

  // One named watch; a disabled or unknown one checks nothing and writes zeros.
  sink_ = Sink{};
  calls_.order.clear();
  ASSERT_TRUE(run("w1"));
  EXPECT_EQ(calls_.order, std::vector<std::string>{"first"});
  for (const char* id : {"w2a", "nadie"}) {
    sink_ = Sink{};
    auto none = run(id);
    ASSERT_TRUE(none) << id;
    EXPECT_TRUE(sink_.reports.empty()) << id;
    // The summary is written even when nothing was checked, replacing that of the previous run.
    EXPECT_EQ(last_run(), fmt::format("{{\"checked\":0,\"offline\":0,\"new_alerts\":0,\"checked_at\":\"{}\"}}",
                                      none->checked_at));
  }
}

TEST_F(GuardianRun, ACancelledOrFailedRunKeepsWhatItSavedAndWritesNoSummary) {
  watch("w1", WatchKind::PubmedQuery, "one", "2026-01-01T00:00:03Z");
  watch("w2", WatchKind::PubmedQuery, "two", "2026-01-01T00:00:02Z");
  watch("w3", WatchKind::PubmedQuery, "three", "2026-01-01T00:00:01Z");
  // The report for w1 passes and the one for w2 is refused, so the run stops before searching w2.
  sink_.cancel_from = 1;
  auto cancelled = run();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), AppError::cancelled());
  EXPECT_EQ(outcome("w1"), "OK (línea base de 0 resultados)");
  EXPECT_EQ(outcome("w2"), "NULL");
  EXPECT_EQ(last_run(), "");

  // The second watch's seen ids cannot be read (their table is gone): the run fails there.
  calls_.hooks["two"] = [this] { exec("DROP TABLE guardian_seen"); };
  // A fresh sink has cancel_from at -1, so the second run is not cancelled and gets as far as
  // "two".
  sink_ = Sink{};
  auto failed = run();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, ErrorCode::Database);
  // A database error ends the run, unlike a network error, which is noted on the watch; "three" is
  // not searched.
  EXPECT_EQ(calls_.order.back(), "two");
  EXPECT_EQ(outcome("w3"), "NULL");
  EXPECT_EQ(last_run(), "");
}

TEST_F(GuardianRun, AToggleOrADeletionDuringTheRunIsKept) {
  watch("w-toggled", WatchKind::PubmedQuery, "toggled", "2026-01-01T00:00:04Z");
  watch("w-gone", WatchKind::PubmedQuery, "offline gone", "2026-01-01T00:00:03Z");
  watch("w-gone-failing", WatchKind::PubmedQuery, "gone failing", "2026-01-01T00:00:02Z");
  watch("w-last", WatchKind::PubmedQuery, "last", "2026-01-01T00:00:01Z");
  // Switches the watch off while it is being checked. Saving the outcome must not bring back the
  // enabled state the run read at the start.
  calls_.hooks["toggled"] = [this] {
    auto w = guardian::watch_by_id(*ctx_, "w-toggled");
    ASSERT_TRUE(w && *w);
    (*w)->enabled = false;
    ASSERT_TRUE(guardian::save_watch(*ctx_, **w));
  };
  // The row goes before the offline outcome can be saved, and the run must not create it again.
  calls_.hooks["offline gone"] = [this] { ASSERT_EQ(guardian::delete_watch_row(*ctx_, "w-gone"), contracts::Result<bool>(true)); };
  // Deleted while checked, its seen ids can no longer be written: skipped, the run goes on.
  calls_.answers["gone failing"] = {"1"};
  calls_.hooks["gone failing"] = [this] {
    ASSERT_EQ(guardian::delete_watch_row(*ctx_, "w-gone-failing"), contracts::Result<bool>(true));
  };
  auto rx = ctx_->events.subscribe();
  auto summary = run();
  ASSERT_TRUE(summary) << summary.error().log_text();
  EXPECT_EQ(calls_.order, (std::vector<std::string>{"toggled", "offline gone", "gone failing", "last"}));
  // Of the four watches, "gone failing" is in neither count, because its check could not be
  // completed.
  EXPECT_EQ(summary->checked, 2u);  // toggled, last
  EXPECT_EQ(summary->offline, 1u);  // gone, counted though not saved
  // Reads the enabled flag from both the column and the JSON data, which have to agree.
  EXPECT_EQ(texts("SELECT id || ' ' || enabled || ' ' || json_extract(data, '$.enabled') || ' ' || "
                  "json_extract(data, '$.last_outcome') FROM guardian_watches ORDER BY id"),
            (std::vector<std::string>{"w-last 1 1 OK (línea base de 0 resultados)",
                                      "w-toggled 0 0 OK (línea base de 0 resultados)"}));
  // The first event comes from the save in the hook, the second from the run saving the outcome.
  // The deleted watches send none.
  EXPECT_EQ(drain(rx), (std::vector<std::string>{"ENTITY_CHANGED guardian_watch w-toggled",
                                                 "ENTITY_CHANGED guardian_watch w-toggled",
                                                 "ENTITY_CHANGED guardian_watch w-last"}));
}

TEST_F(GuardianRun, TheJobRunsTheCheckAndSubmissionsShareOneRunPerSubject) {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  // Holds the first job inside its search, so it is still unfinished when the later submissions
  // arrive. It refers to local variables, so the jobs must be done before the test ends.
  calls_.hooks["blocked"] = [&] {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return open; });
  };
  // Registered with the fake calls, before the first submission that needs this kind.
  ctx_->jobs->register_kind(std::string(guardian::kCheckKind), contracts::jobs::JobClass::Network,
                            guardian::check_job(calls_.calls()));
  watch("w1", WatchKind::PubmedQuery, "blocked");
  auto first = guardian::start_check(ctx_, {});
  ASSERT_TRUE(first) << first.error().log_text();
  auto again = guardian::start_check(ctx_, {});
  ASSERT_TRUE(again);
  // Without a watch id the subject is "all", and the unfinished job with that subject is returned
  // in place of a new one.
  EXPECT_EQ(again->id, first->id);
  EXPECT_EQ(texts("SELECT kind || ' ' || class || ' ' || title || ' ' || subject || ' ' || payload FROM jobs WHERE id = '" +
                  first->id + "'"),
            std::vector<std::string>{"evidence.guardian_check NETWORK Comprobar fuentes vigiladas all {\"watch_id\":null}"});
  auto one = guardian::start_check(ctx_, {std::string("w1")});
  ASSERT_TRUE(one);
  // The subject is now the watch id, so this is a separate job although it checks the same watch.
  EXPECT_NE(one->id, first->id);
  {
    // The flag is set under the lock the waiting search uses, so the wake-up cannot be missed. It
    // stays set, so later searches for "blocked" pass at once.
    std::lock_guard lock(mu);
    open = true;
  }
  cv.notify_all();
  ASSERT_TRUE(ctx_->jobs->wait_idle(std::chrono::seconds(20)));
  auto done = ctx_->jobs->get(first->id);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->state, contracts::jobs::JobState::Succeeded);
  ASSERT_TRUE(done->result);
  EXPECT_EQ((*done->result)["checked"], 1);

  // A payload whose watch id is not text checks every enabled watch.
  watch("w2", WatchKind::PubmedQuery, "plain");
  // Drops the searches of the first two jobs, so the count at the end belongs to the next job
  // alone.
  calls_.order.clear();
  // Submitted directly, because start_check takes the id as text and could not produce this
  // payload.
  auto numbered = ctx_->jobs->submit(ctx_, guardian::kCheckKind, guardian::kCheckTitle, std::nullopt, std::string("x"),
                                     nlohmann::json{{"watch_id", 5}});
  ASSERT_TRUE(numbered);
  ASSERT_TRUE(ctx_->jobs->wait_idle(std::chrono::seconds(20)));
  // Both "blocked" and "plain" were searched.
  EXPECT_EQ(calls_.order.size(), 2u);
}

}  // namespace

}  // namespace guardian_run_test
