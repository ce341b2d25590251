/*
 * Checks when the background scheduler starts an ideas refresh, and how the commands that start,
 * report and switch refreshes answer. Most timing tests go through run, which gives the scheduler
 * fixed clocks and a sleeper that records each wait instead of sleeping, so a twenty-minute pause
 * costs no time. The outcome is then read from the jobs table, so the job system must be idle
 * before rows are counted or deleted. Scheduler, jobs and commands share two settings: the
 * automatic-refresh switch and the time of the last refresh.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "core/settings/settings.hpp"
#include "library/tests/feeds_fixture.hpp"

namespace library_test {
namespace feeds_schedule_test {

using namespace std::chrono_literals;
using contracts::ErrorCode;
using core::rt::SteadyTime;
using SystemTime = std::chrono::system_clock::time_point;

// The steady clock stands still here, so a deadline minus kSteady is exactly the wait the loop
// asked for.
const SteadyTime kSteady = SteadyTime(std::chrono::hours(1000));
// 2026-06-01T12:00:00Z
const SystemTime kWall = SystemTime(std::chrono::seconds(1780315200));

class FeedsSchedule : public FeedsTest {
 protected:
  // json_text is stored as raw JSON, so a string needs its own inner quotes. That lets the tests
  // plant values of the wrong type, such as a number where a time belongs.
  void store(std::string_view key, const std::string& json_text) {
    ASSERT_TRUE(core::settings::detail::set_text(*ctx_->db, key, json_text));
  }
  std::int64_t refresh_jobs() { return count("jobs WHERE kind = 'library.ideas_refresh'"); }

  // Runs the scheduler through `passes` passes with the wall clock at `wall` (each pass's wait
  // runs `between` first), then stops it; gives the waits asked for.
  std::vector<std::chrono::milliseconds> run(std::size_t passes, SystemTime wall,
                                             std::function<void()> between = [] {}) {
    std::vector<std::chrono::milliseconds> waits;
    std::size_t calls = 0;
    library::feeds::SchedulerOptions options;
    options.now = [wall] { return wall; };
    options.loop.clock = [] { return kSteady; };
    // Each wait is recorded before the count is checked. With passes = 2 the answers are true,
    // true, false, so three waits come back and no pass follows the last. The lambda refers to
    // locals of run, hence the wait for the task's end below.
    options.loop.sleeper = [&](SteadyTime deadline) {
      waits.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - kSteady));
      if (calls++ >= passes) return false;
      between();
      return true;
    };
    auto task = library::feeds::spawn_scheduler(ctx_, options);
    EXPECT_TRUE(task->wait_ended(20s));
    // The between callback may have dropped the context, and then there is no job system to wait
    // for. Otherwise a submitted refresh must finish first, because callers count and delete job
    // rows right after.
    if (ctx_) {
      EXPECT_TRUE(ctx_->jobs->wait_idle(20s));
    }
    return waits;
  }
};

TEST_F(FeedsSchedule, WaitsTwentyFiveSecondsThenTwentyMinutes) {
  // Switching automatic refresh off keeps jobs out of the picture and leaves only the rhythm of
  // the waits.
  store(library::feeds::kAutoRefreshKey, "false");
  EXPECT_EQ(run(2, kWall), (std::vector<std::chrono::milliseconds>{25s, 1200s, 1200s}));
  EXPECT_EQ(refresh_jobs(), 0);
}

// A refresh is due once at least 43200 s have passed. At kWall a stored midnight gives exactly
// 43200 and is due; half a second later gives 43199.5 and is not, so the fraction must not be cut
// off. A missing time or an unparsable string counts as due, but a value of another JSON type does
// not.
TEST_F(FeedsSchedule, SubmitsOnlyWhenDue) {
  const struct {
    const char* name;
    std::optional<std::string> auto_refresh;
    std::optional<std::string> last;
    bool offline;
    bool submits;
  } cases[] = {
      {"a fresh installation", std::nullopt, std::nullopt, false, true},
      {"exactly 12 hours ago", std::nullopt, R"("2026-06-01T00:00:00Z")", false, true},
      {"43 199.5 seconds ago", "true", R"("2026-06-01T00:00:00.5Z")", false, false},
      {"43 199 seconds ago", std::nullopt, R"("2026-06-01T00:00:01Z")", false, false},
      {"a time in the future", std::nullopt, R"("2026-06-02T00:00:00Z")", false, false},
      {"a text that is not a time", std::nullopt, R"("ayer")", false, true},
      {"a number", std::nullopt, "5", false, false},
      {"an object", std::nullopt, R"({"at":"2026-01-01T00:00:00Z"})", false, false},
      {"automatic refresh off", "false", std::nullopt, false, false},
      {"automatic refresh not a boolean", R"("sí")", std::nullopt, false, false},
      {"offline", std::nullopt, std::nullopt, true, false},
  };
  for (const auto& c : cases) {
    // A refresh that ran for the previous case has written its own time, so jobs and settings are
    // cleared before each case.
    sql("DELETE FROM jobs; DELETE FROM settings WHERE key LIKE 'library.ideas.%'");
    if (c.auto_refresh) store(library::feeds::kAutoRefreshKey, *c.auto_refresh);
    if (c.last) store(library::feeds::kLastRefreshKey, *c.last);
    ASSERT_TRUE(ctx_->egress->set_offline_mode(c.offline));
    // This is asked before run, since the job started there changes the stored time.
    EXPECT_EQ(library::feeds::refresh_due(*ctx_, kWall, 43200s), c.submits) << c.name;
    run(1, kWall);
    if (!c.submits) {
      EXPECT_EQ(refresh_jobs(), 0) << c.name;
      continue;
    }
    // Each row becomes one string, so equality with a one-element vector also proves that a single
    // job was made. Without IFNULL a NULL project would turn the whole string into NULL.
    EXPECT_EQ(texts("SELECT title || '|' || subject || '|' || payload || '|' || IFNULL(project_id, 'none') FROM jobs"),
              std::vector<std::string>{"Actualizar ideas|ideas|{\"force\":false,\"line_id\":null,\"today\":null}|none"})
        << c.name;
  }
}

// The check is made at 2026-06-02T12:00:00Z, 43200 s after the stored time: a minimum of 43201 s
// is not yet reached, one of 43200 s is.
TEST_F(FeedsSchedule, ATimeInTheFutureIsDueTwelveHoursAfterIt) {
  store(library::feeds::kLastRefreshKey, R"("2026-06-02T00:00:00Z")");
  EXPECT_FALSE(library::feeds::refresh_due(*ctx_, kWall + 24h, 43200s + 1s));
  EXPECT_TRUE(library::feeds::refresh_due(*ctx_, kWall + 24h, 43200s));
}

// The context goes away during the first wait. A scheduler that kept it alive would go on to ask
// for a second wait of 1200 s, so the single entry shows that it ended.
TEST_F(FeedsSchedule, EndsOnceTheContextIsGone) {
  EXPECT_EQ(run(1, kWall, [this] { ctx_.reset(); }), std::vector<std::chrono::milliseconds>{25s});
}

// With millisecond waits and the real clocks: the first pass submits a refresh, which runs and
// writes its time, so later passes find nothing due; a stop ends a long wait at once.
TEST_F(FeedsSchedule, RealWaitsAndAPromptStop) {
  // One pass soon, then a wait longer than the test: with a short pause the next pass could read
  // the refresh time before the first job had written it and start a second refresh.
  library::feeds::SchedulerOptions quick;
  quick.first_wait = 1ms;
  quick.pause = 1h;
  auto task = library::feeds::spawn_scheduler(ctx_, quick);
  // Polls for up to 2000 times 10 ms, about 20 s. The first value_or turns a failed read into an
  // absent value, the second an absent value into an empty string, so both mean "keep waiting".
  for (int i = 0; i < 2000 && core::settings::get<std::string>(*ctx_->db, library::feeds::kLastRefreshKey)
                                   .value_or(std::nullopt)
                                   .value_or("")
                                   .empty();
       ++i) {
    std::this_thread::sleep_for(10ms);
  }
  // The time can appear while its job is still running, so the state is read only after the jobs
  // are idle.
  ASSERT_TRUE(ctx_->jobs->wait_idle(20s));
  std::this_thread::sleep_for(20ms);
  task->stop();
  EXPECT_TRUE(task->wait_ended(20s));
  EXPECT_EQ(refresh_jobs(), 1);
  EXPECT_EQ(texts("SELECT state FROM jobs"), std::vector<std::string>{"SUCCEEDED"});

  library::feeds::SchedulerOptions slow;
  slow.first_wait = 1h;
  auto waiting = library::feeds::spawn_scheduler(ctx_, slow);
  EXPECT_FALSE(waiting->wait_ended(50ms));
  core::rt::BackgroundTasks tasks;
  tasks.add(waiting);
  EXPECT_TRUE(tasks.stop_all());
  // A zero timeout passes only if stop_all had already waited for the task to end.
  EXPECT_TRUE(waiting->wait_ended(0ms));
}

// ---- the commands ------------------------------------------------------------------------------

TEST_F(FeedsSchedule, RefreshCommandArguments) {
  // Positional arguments run line_id, today, force. Arrays of one or four entries are refused
  // here, while two and three are accepted below.
  for (const auto& args : {json{{"force", 1}}, json{{"line_id", json::object()}}, json::array({nullptr}),
                           json::array({nullptr, nullptr, true, 1}), json{{"today", 20260101}}}) {
    expect_invalid_args("library.ideas_refresh", args);
  }
  // Each accepted form submits (or gets back) the one refresh job; its arguments are the first's.
  const struct {
    json args;
    const char* payload;
  } accepted[] = {
      {nullptr, R"({"force":false,"line_id":null,"today":null})"},
      {json{{"force", nullptr}, {"other", 1}}, R"({"force":false,"line_id":null,"today":null})"},
      {json::array({"L", "2026-12-01"}), R"({"force":false,"line_id":"L","today":"2026-12-01"})"},
      {json::array({nullptr, nullptr, true}), R"({"force":true,"line_id":null,"today":null})"},
  };
  for (const auto& a : accepted) {
    // A refresh asked for while another runs returns the running job, whose payload would be that
    // of the previous form.
    ASSERT_TRUE(ctx_->jobs->wait_idle(20s));
    const json job = ok("library.ideas_refresh", a.args);
    EXPECT_EQ(job["kind"], "library.ideas_refresh");
    EXPECT_EQ(job["title"], "Actualizar ideas");
    EXPECT_EQ(job["subject"], "ideas");
    EXPECT_EQ(job["class"], "NETWORK");
    EXPECT_EQ(texts("SELECT payload FROM jobs WHERE id = '" + job["id"].get<std::string>() + "'"),
              std::vector<std::string>{a.payload})
        << a.args.dump();
  }
  ASSERT_TRUE(ctx_->jobs->wait_idle(20s));
}

TEST_F(FeedsSchedule, ARefreshWhileOneRunsGetsThatJob) {
  providers({"pubmed"});
  line_with("Piel", {"piel"}, {});
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, release = false;
  fake("pubmed").answer([&](const EvidenceSearch&) -> contracts::Result<std::vector<SourceRecord>> {
    std::unique_lock lock(mu);
    entered = true;
    cv.notify_all();
    // Holding the provider's answer keeps the first job in the RUNNING state until the test sets
    // release.
    cv.wait(lock, [&] { return release; });
    return std::vector<SourceRecord>{};
  });
  const json first = ok("library.ideas_refresh", {{"today", "2026-12-13"}});  // no health day ahead
  {
    std::unique_lock lock(mu);
    // Until the provider has been entered the job might still be queued, and the RUNNING check
    // below would depend on timing.
    ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return entered; }));
  }
  const json second = ok("library.ideas_refresh", {{"force", true}, {"line_id", "otra"}});
  EXPECT_EQ(second["id"], first["id"]);
  EXPECT_EQ(second["state"], "RUNNING");
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(ctx_->jobs->wait_idle(20s));
  auto done = ctx_->jobs->get(first["id"].get<std::string>());
  ASSERT_TRUE(done);
  EXPECT_EQ(contracts::json::to_value(done->state), "SUCCEEDED");
  const json result = contracts::json::to_value(*done).at("result");
  EXPECT_EQ(result, json::parse(R"({"created":0,"duplicates_skipped":0,"feeds_failed":0,"feeds_ok":1,)"
                                R"("feeds_skipped":0,"messages":[],"offline":false})"));
  EXPECT_EQ(count("jobs"), 1);
}

TEST_F(FeedsSchedule, AJobPayloadThatDoesNotDecode) {
  // Submitting straight to the job system bypasses the command's argument check, so the bad force
  // value is found only when the job decodes its payload.
  auto job = ctx_->jobs->submit(ctx_, library::feeds::kRefreshKind, "x", std::nullopt, std::string("ideas"),
                                json{{"force", 1}});
  ASSERT_TRUE(job);
  ASSERT_TRUE(ctx_->jobs->wait_idle(20s));
  auto done = ctx_->jobs->get(job->id);
  ASSERT_TRUE(done);
  const json v = contracts::json::to_value(*done);
  EXPECT_EQ(v["state"], "FAILED");
  EXPECT_EQ(v["error"]["code"], "INVALID_INPUT");
  EXPECT_EQ(v["error"]["message"], "Los datos no tienen el formato esperado.");
  EXPECT_EQ(count("ideas"), 0);
}

TEST_F(FeedsSchedule, StatusAndTheSwitch) {
  providers({"pubmed", "crossref", "openalex"});
  const json empty = ok("library.feeds_status");
  EXPECT_EQ(empty, json::parse(std::string(R"({"auto_refresh":true,"feeds":[],"last_refresh_at":null,)") +
                               R"("note":")" + std::string(library::feeds::kOfflineNote) +
                               R"(","offline_mode":false,"providers":["pubmed","crossref","openalex"]})"));

  // The rows are written out of order (b, own, a) to show that the status sorts them by key, which
  // puts the failed feed at index 2.
  ASSERT_TRUE(library::feeds::feed_failed(*ctx_, "pubmed:L:b", std::string("L"), "pubmed", "b", "falla", true));
  ASSERT_TRUE(library::feeds::feed_ok(*ctx_, "own", std::nullopt, "own", "Publicaciones propias (ORCID)", 2));
  ASSERT_TRUE(library::feeds::feed_ok(*ctx_, "pubmed:L:a", std::string("L"), "pubmed", "a", 1));
  ASSERT_TRUE(ctx_->egress->set_offline_mode(true));
  store(library::feeds::kLastRefreshKey, R"("2026-06-01T00:00:00Z")");
  const json filled = ok("library.feeds_set_auto", {{"enabled", false}});
  EXPECT_EQ(filled["auto_refresh"], false);
  EXPECT_EQ(filled["offline_mode"], true);
  EXPECT_EQ(filled["last_refresh_at"], "2026-06-01T00:00:00Z");
  std::vector<std::string> keys;
  for (const auto& f : filled["feeds"]) keys.push_back(f["key"]);
  EXPECT_EQ(keys, (std::vector<std::string>{"own", "pubmed:L:a", "pubmed:L:b"}));
  const json& failed = filled["feeds"][2];
  EXPECT_EQ(failed["failures"], 1);
  EXPECT_EQ(failed["last_error"], "falla");
  EXPECT_TRUE(failed["last_success_at"].is_null());
  EXPECT_EQ(filled["feeds"][0]["line_id"], nullptr);
  EXPECT_EQ(filled["feeds"][0]["last_count"], 2);
  EXPECT_EQ(texts("SELECT value FROM settings WHERE key = 'library.ideas.auto_refresh'"),
            std::vector<std::string>{"false"});
  EXPECT_EQ(ok("library.feeds_set_auto", json::array({true}))["auto_refresh"], true);

  // Stored values of the wrong type fail the status until they are rewritten.
  store(library::feeds::kAutoRefreshKey, R"("sí")");
  auto broken = err("library.feeds_status");
  EXPECT_EQ(broken.code, ErrorCode::InvalidInput);
  EXPECT_EQ(broken.message, "Los datos no tienen el formato esperado.");
  // The command answers with the status, so it has to store the new value before reading;
  // otherwise the broken one would make it fail too.
  EXPECT_EQ(ok("library.feeds_set_auto", {{"enabled", true}})["auto_refresh"], true);
  store(library::feeds::kLastRefreshKey, "5");
  EXPECT_EQ(err("library.feeds_status").message, "Los datos no tienen el formato esperado.");
  sql("UPDATE idea_feeds SET failures = 'muchas' WHERE key = 'own'");
  // A valid time is put back so that the error can only come from the feed row, where SQLite
  // accepted text as the failure count.
  store(library::feeds::kLastRefreshKey, R"("2026-06-01T00:00:00Z")");
  EXPECT_EQ(err("library.feeds_status").code, ErrorCode::Database);
  expect_invalid_args("library.feeds_set_auto", json{{"enabled", nullptr}});
  expect_invalid_args("library.feeds_set_auto", json::array({true, false}));
}

}  // namespace feeds_schedule_test
}  // namespace library_test
