// The job scheduler on a real database file: class limits, de-duplication, the final states,
// cancellation, retry, the recording hold and the marking of jobs left by a previous run.
#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "jobs_fixture.hpp"

namespace jobs_test::jobs_scheduler_test {
namespace {

using contracts::AppError;
using contracts::ErrorCode;

// Gives the first column of the first row as text, so the query must return a row. SQL NULL comes
// back as "<null>", which keeps it apart from a stored JSON null, whose text is "null". The checks
// are EXPECT and not ASSERT because ASSERT needs a function that returns void.
std::string text_column(core::store::Pool& pool, const std::string& sql) {
  auto lease = pool.acquire();
  EXPECT_TRUE(lease.has_value());
  auto st = core::store::Statement::prepare(**lease, sql);
  EXPECT_TRUE(st.has_value());
  auto row = st->step();
  EXPECT_TRUE(row && *row);
  return st->column_text(0).value_or("<null>");
}

TEST(JobPermits, HeavyPermitsFollowTheProcessorCount) {
  // The step lies between 11 and 12 processors: 11 still gives 2 and 12 gives 4. Zero and negative
  // counts fall to the lower value, and 64 shows that the number stops growing at 4.
  const std::vector<std::pair<long, std::size_t>> cases = {{0, 2}, {1, 2}, {11, 2}, {12, 4}, {64, 4}, {-1, 2}};
  for (auto [cpus, heavy] : cases) EXPECT_EQ(core::jobs::heavy_permits_for(cpus), heavy) << cpus;
}

// Each round submits three jobs more than the class has permits and keeps every body at a closed
// door. The bodies count themselves, so the limit is measured from inside the jobs as well as read
// from the rows.
TEST_F(JobsTest, EachClassRunsAtMostItsPermitsAtOnce) {
  // The two counts on either side of the step in the heavy permits; the other two classes keep 8
  // in both rounds.
  for (long cpus : {11L, 12L}) {
    core::jobs::SchedulerOptions options;
    options.processors = cpus;
    // Replaces the scheduler of the previous round, after waiting for it to be idle. Kinds belong
    // to the scheduler they were registered on, so the registration below has to happen inside the
    // loops.
    make_scheduler(std::move(options));
    const std::vector<std::pair<JobClass, std::size_t>> classes = {
        {JobClass::Heavy, cpus >= 12 ? 4u : 2u}, {JobClass::Network, 8u}, {JobClass::Light, 8u}};
    for (const auto& [cls_value, permits_value] : classes) {
      // Ordinary variables, because not every compiler lets a lambda capture a structured binding,
      // and the waiting predicate below uses the permit count.
      const JobClass cls = cls_value;
      const std::size_t permits = permits_value;
      SCOPED_TRACE(std::string(core::jobs::enum_str(cls)) + " cpus=" + std::to_string(cpus));
      EXPECT_EQ(jobs->permits(cls), permits);
      // The body refers to this door and to both counters, so the jobs must be finished before the
      // round's scope ends; the wait for idle below sees to that.
      Door door;
      std::atomic<int> inside{0};
      std::atomic<int> most{0};
      const std::string kind = "test.limit_" + core::jobs::enum_str(cls);
      jobs->register_kind(kind, cls, [&](const auto&, JobHandle&, const nlohmann::json&) -> Result<nlohmann::json> {
        int now = ++inside;
        int prev = most.load();
        // Raises the maximum without a lock. A failed exchange reloads prev: with now at 3 and
        // most at 2 it stores 3, but if another body has already written 4, prev becomes 4 and the
        // loop ends without lowering it.
        while (prev < now && !most.compare_exchange_weak(prev, now)) {
        }
        door.wait();
        --inside;
        return nlohmann::json(true);
      });
      std::vector<std::string> ids;
      // For 2 heavy permits this makes 5 jobs: 2 enter the body and 3 stay queued.
      for (std::size_t i = 0; i < permits + 3; ++i) ids.push_back(submit(kind).id);

      // Reaching the limit shows that all permits are used. It cannot show that the limit is never
      // passed, which is what the maximum is for.
      ASSERT_TRUE(eventually([&] { return inside.load() == static_cast<int>(permits); }));
      // The active list holds queued and running jobs together. Jobs of earlier rounds have ended
      // by now, so only this round's permits + 3 are in it.
      auto active = jobs->list(true, 100);
      ASSERT_TRUE(active.has_value());
      auto running = std::count_if(active->begin(), active->end(),
                                   [](const JobStatus& s) { return s.state == JobState::Running; });
      EXPECT_EQ(static_cast<std::size_t>(running), permits);
      EXPECT_EQ(active->size(), permits + 3);

      door.open();
      ASSERT_TRUE(jobs->wait_idle(kDeadline));
      // Read only after everything has ended, so it also covers the three late jobs that took over
      // permits as the first ones left.
      EXPECT_EQ(most.load(), static_cast<int>(permits));
      for (const auto& id : ids) EXPECT_EQ(state_of(id), JobState::Succeeded);
    }
  }
}

TEST_F(JobsTest, AKindWithItsOwnLimitTakesNoPermitOfItsClass) {
  make_scheduler({});
  // Three waiting jobs of a kind limited to two, while every LIGHT permit stays free for others.
  Door door;
  std::atomic<int> inside{0};
  // The trailing option gives this kind a limit of 2, apart from the 8 permits of its LIGHT class.
  jobs->register_kind(
      "test.own", JobClass::Light,
      [&](const auto&, JobHandle&, const nlohmann::json&) -> Result<nlohmann::json> {
        ++inside;
        door.wait();
        --inside;
        return nlohmann::json(true);
      },
      core::jobs::KindOptions{2});
  std::atomic<int> light{0};
  jobs->register_kind("test.light", JobClass::Light, [&](const auto&, JobHandle&, const nlohmann::json&) -> Result<nlohmann::json> {
    ++light;
    return nlohmann::json(true);
  });
  std::vector<std::string> own;
  for (int i = 0; i < 3; ++i) own.push_back(submit("test.own").id);
  ASSERT_TRUE(eventually([&] { return inside.load() == 2; }));
  std::vector<std::string> others;
  // These bodies do not block, so all eight can end while the door is still closed and two jobs of
  // the limited kind sit inside.
  for (int i = 0; i < 8; ++i) others.push_back(submit("test.light").id);
  ASSERT_TRUE(eventually([&] { return light.load() == 8; }));
  EXPECT_EQ(inside.load(), 2);
  // The last one submitted is the one left waiting. It is held by the limit of its kind, although
  // the class has room.
  EXPECT_EQ(state_of(own[2]), JobState::Queued);
  door.open();
  ASSERT_TRUE(jobs->wait_idle(kDeadline));
  for (const auto& id : own) EXPECT_EQ(state_of(id), JobState::Succeeded);
  // The separate limit does not change the class recorded in the row.
  EXPECT_EQ(jobs->get(own[0])->job_class, JobClass::Light);
}

// A repeated submission must return the existing row untouched: same id, same title, no second row
// and no event. The door keeps the first job active while this is checked.
TEST_F(JobsTest, SameKindAndSubjectWhileActiveGivesTheSameJob) {
  Door door;
  jobs->register_kind("test.dedup", JobClass::Light, [&](const auto&, JobHandle& h, const nlohmann::json&) {
    door.wait(h);
    return Result<nlohmann::json>(nlohmann::json(1));
  });
  const JobStatus first = submit("test.dedup", "session:1", {{"n", 1}});
  // Without this wait the RUNNING event could arrive between the two counts below and look like an
  // event of the repeated submission.
  ASSERT_TRUE(eventually([&] { return events_of(first.id).size() == 2; }));  // QUEUED, RUNNING
  const auto events_before = events_of(first.id).size();

  // Title, fourth argument and payload all differ from the first submission; only kind and subject
  // are the same, and those two decide the match.
  auto again = jobs->submit(nullptr, "test.dedup", "Otro título", "p1", "session:1", {{"n", 2}});
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->id, first.id);
  EXPECT_EQ(again->title, "Trabajo de prueba");
  EXPECT_EQ(store_test::scalar(*pool, "SELECT count(*) FROM jobs"), 1);
  EXPECT_EQ(events_of(first.id).size(), events_before);

  // Another subject and no subject at all make new jobs.
  EXPECT_NE(submit("test.dedup", "session:2").id, first.id);
  // A job without a subject matches nothing, not even another one without a subject. The table
  // then holds four rows: session:1, session:2 and these two.
  const auto a = submit("test.dedup");
  const auto b = submit("test.dedup");
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(store_test::scalar(*pool, "SELECT count(*) FROM jobs"), 4);

  door.open();
  ASSERT_TRUE(jobs->wait_idle(kDeadline));
  // After the end a new submission makes a new job.
  const auto later = submit("test.dedup", "session:1");
  EXPECT_NE(later.id, first.id);
  ASSERT_TRUE(jobs->wait_idle(kDeadline));
  ASSERT_FALSE(events_of(later.id).empty());
  EXPECT_EQ(events_of(later.id).front().state, JobState::Queued);
}

TEST_F(JobsTest, SimultaneousSubmissionsOfOneSubjectMakeOneJob) {
  Door door;
  jobs->register_kind("test.race", JobClass::Network, [&](const auto&, JobHandle& h, const nlohmann::json&) {
    // The job has to stay active until every thread has submitted. If it ended early, a late
    // thread would rightly get a new job and the count would be 2.
    door.wait(h);
    return Result<nlohmann::json>(nullptr);
  });
  constexpr int kThreads = 16;
  std::vector<std::string> ids(kThreads);
  {
    // The threads spin on this flag so that their submissions overlap instead of following the
    // order in which the threads were started.
    std::atomic<bool> go{false};
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        while (!go.load()) std::this_thread::yield();
        // Each thread writes only its own element, and the jthreads are joined at the end of the
        // block, before ids is read, so no lock is needed.
        ids[t] = submit("test.race", "fuente:42").id;
      });
    go = true;
  }
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 1u);
  EXPECT_EQ(store_test::scalar(*pool, "SELECT count(*) FROM jobs WHERE subject = 'fuente:42'"), 1);
  door.open();
  ASSERT_TRUE(jobs->wait_idle(kDeadline));
}

TEST_F(JobsTest, UnknownKindWritesNothing) {
  auto r = jobs->submit(nullptr, "test.missing", "T", std::nullopt, "x", nullptr);
  ASSERT_FALSE(r.has_value());
  // An unregistered kind is reported as an internal error, and the detail names the kind. The
  // refusal comes before the insert, so the table stays empty.
  EXPECT_EQ(r.error().code, ErrorCode::Internal);
  EXPECT_EQ(r.error().detail, "tipo de trabajo no registrado: test.missing");
  EXPECT_EQ(store_test::scalar(*pool, "SELECT count(*) FROM jobs"), 0);
}

// Runs one job per way a body can end and compares the state, the stored result, the error and the
// events. Returning the cancelled error gives CANCELLED with no error kept, even though nobody
// called cancel, while a thrown exception becomes FAILED with an internal error.
TEST_F(JobsTest, OutcomesOfTheBody) {
  struct Case {
    std::string name;
    core::jobs::JobBody body;
    JobState state;
    std::string result;  // the stored text, "<null>" when none
    std::optional<ErrorCode> error;
  };
  const std::vector<Case> cases = {
      {"value", [](const auto&, JobHandle&, const nlohmann::json& p) { return Result<nlohmann::json>(p["x"]); },
       JobState::Succeeded, "7", std::nullopt},
      {"null", [](const auto&, JobHandle&, const nlohmann::json&) { return Result<nlohmann::json>(nullptr); },
       JobState::Succeeded, "null", std::nullopt},
      {"error",
       [](const auto&, JobHandle&, const nlohmann::json&) -> Result<nlohmann::json> {
         return contracts::fail(AppError::make(ErrorCode::Network, "Sin conexión."));
       },
       JobState::Failed, "<null>", ErrorCode::Network},
      {"cancelled error",
       [](const auto&, JobHandle&, const nlohmann::json&) -> Result<nlohmann::json> {
         return contracts::fail(AppError::cancelled());
       },
       JobState::Cancelled, "<null>", std::nullopt},
      {"throws",
       [](const auto&, JobHandle&, const nlohmann::json&) -> Result<nlohmann::json> {
         throw std::runtime_error("boom");
       },
       JobState::Failed, "<null>", ErrorCode::Internal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Registering the same kind again replaces its body, so each case runs its own. This is done
    // while no job is active.
    jobs->register_kind("test.outcome", JobClass::Light, c.body);
    // Only the first case reads the payload: it returns p["x"], which is stored as the text 7.
    const auto id = submit("test.outcome", std::nullopt, {{"x", 7}}).id;
    ASSERT_TRUE(jobs->wait_idle(kDeadline));
    auto s = jobs->get(id);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->state, c.state);
    // Reads the raw column, where a body that returned JSON null leaves the text "null" and a
    // failed or cancelled job leaves SQL NULL.
    EXPECT_EQ(text_column(*pool, "SELECT result FROM jobs WHERE id = '" + id + "'"), c.result);
    EXPECT_EQ(s->error.has_value(), c.error.has_value());
    if (c.error && s->error) {
      EXPECT_EQ(s->error->code, *c.error);
    }
    EXPECT_TRUE(s->finished_at.has_value());
    if (c.state == JobState::Succeeded) {
      EXPECT_EQ(s->progress, 1.0f);
    }
    if (c.name == "throws" && s->error) {
      // The text of the exception is kept in the detail, after a fixed prefix.
      EXPECT_EQ(s->error->detail, "el trabajo terminó de forma anómala: boom");
    }

    // Each job announces QUEUED, RUNNING and its final state, in that order here.
    auto evs = events_of(id);
    // Exactly three, because these bodies never report progress; a report could add an event in
    // between.
    ASSERT_EQ(evs.size(), 3u);
    EXPECT_EQ(evs[0].state, JobState::Queued);
    EXPECT_EQ(evs[1].state, JobState::Running);
    EXPECT_EQ(evs[2], *s);
  }
}

// The fixture's 4 processors give 2 heavy permits, so the third job waits for one. Cancelling it
// there must end it without a start time, a RUNNING event or a call of its body.
TEST_F(JobsTest, CancelWhileWaitingForAPermitNeverRunsTheBody) {
  Door door;
  std::atomic<int> bodies{0};
  jobs->register_kind("test.heavy", JobClass::Heavy, [&](const auto&, JobHandle&, const nlohmann::json&) {
    ++bodies;
    door.wait();
    return Result<nlohmann::json>(nullptr);
  });
  const auto a = submit("test.heavy").id;
  const auto b = submit("test.heavy").id;
  const auto waiting = submit("test.heavy").id;
  ASSERT_TRUE(eventually([&] { return bodies.load() == 2; }));
  EXPECT_EQ(state_of(waiting), JobState::Queued);

  auto r = jobs->cancel(waiting);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->state, JobState::Cancelled);
  EXPECT_FALSE(r->started_at.has_value());
  door.open();
  ASSERT_TRUE(jobs->wait_idle(kDeadline));
  // Opening the door freed both permits, so a cancelled job that was still in line would have
  // raised this to 3.
  EXPECT_EQ(bodies.load(), 2);
  EXPECT_EQ(state_of(a), JobState::Succeeded);
  EXPECT_EQ(state_of(b), JobState::Succeeded);
  for (const auto& e : events_of(waiting)) EXPECT_NE(e.state, JobState::Running);
}

TEST_F(JobsTest, CancelWhileRunningReachesTheBody) {
  struct Case {
    std::string name;
    // Decides how the body ends once it has seen the cancellation. Stopping at the check or
    // failing with another error both end as CANCELLED, but a body that still returns a value ends
    // as SUCCEEDED.
    std::function<Result<nlohmann::json>(JobHandle&)> after_cancel;
    JobState state;
  };
  const std::vector<Case> cases = {
      {"stops with check", [](JobHandle& h) -> Result<nlohmann::json> {
         if (auto st = h.check(); !st) return contracts::fail(st.error());
         return nlohmann::json(1);
       },
       JobState::Cancelled},
      {"ignores and succeeds", [](JobHandle&) -> Result<nlohmann::json> { return nlohmann::json("hecho"); },
       JobState::Succeeded},
      {"fails otherwise after cancel",
       [](JobHandle&) -> Result<nlohmann::json> { return contracts::fail(AppError::make(ErrorCode::Io, "E/S")); },
       JobState::Cancelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Used the other way round from the usual door: the body opens it and the test waits, so the
    // cancel is sure to reach a body that is already running.
    Door entered;
    jobs->register_kind("test.cancel", JobClass::Network, [&](const auto&, JobHandle& h, const nlohmann::json&) {
      entered.open();
      // Nobody opens this door, so only the job's cancellation can end the wait, and the wait then
      // answers false.
      Door never;
      EXPECT_FALSE(never.wait(h));  // returns once cancelled
      EXPECT_TRUE(h.is_cancelled());
      EXPECT_FALSE(h.report(0.5f, "tras cancelar"));
      return c.after_cancel(h);
    });
    const auto id = submit("test.cancel").id;
    entered.wait();
    auto r = jobs->cancel(id);
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE(jobs->wait_idle(kDeadline));
    auto s = jobs->get(id);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->state, c.state);
    // The third case returns an Io error after the cancel; the job becomes CANCELLED and that
    // error is not stored.
    EXPECT_FALSE(s->error.has_value());
    auto evs = events_of(id);
    // Looks for the final row anywhere among the events, since the body's report may add others
    // and their number is not what is tested here.
    EXPECT_NE(std::find(evs.begin(), evs.end(), *s), evs.end());
  }
}

TEST_F(JobsTest, CancelOfJobsWithoutARunner) {
  jobs->register_kind("test.quick", JobClass::Light, [](const auto&, JobHandle&, const nlohmann::json&) {
    return Result<nlohmann::json>(nullptr);
  });
  const auto done = submit("test.quick").id;
  ASSERT_TRUE(jobs->wait_idle(kDeadline));
  // Kept as text to show below that cancelling a finished job does not touch its finish time.
  const std::string finished = text_column(*pool, "SELECT finished_at FROM jobs WHERE id = '" + done + "'");

  // A final job is left as it is, with one event of the unchanged row.
  const auto before = events_of(done).size();
  auto r = jobs->cancel(done);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->state, JobState::Succeeded);
  EXPECT_EQ(r->finished_at, finished);
  EXPECT_EQ(events_of(done).size(), before + 1);

  // An interrupted job becomes CANCELLED with a new finish time.
  store_test::exec(*pool,
                   "INSERT INTO jobs(id, kind, class, title, state, created_at, finished_at) VALUES "
                   "('old', 'test.quick', 'LIGHT', 'T', 'INTERRUPTED', '2020-01-01T00:00:00Z', '2020-01-01T00:00:00Z')");
  // The row was inserted directly, so no runner of this scheduler knows it. The cancel has to work
  // on the row alone.
  r = jobs->cancel("old");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->state, JobState::Cancelled);
  EXPECT_NE(r->finished_at, "2020-01-01T00:00:00Z");

  auto missing = jobs->cancel("nadie");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
  EXPECT_EQ(missing.error().message, "No se ha encontrado: trabajo");
  EXPECT_TRUE(events_of("nadie").empty());
}

TEST_F(JobsTest, RetryReusesTheRowAndRefusesWhatIsNotRetryable) {
  std::atomic<int> runs{0};
  jobs->register_kind("test.flaky", JobClass::Light,
                      [&](const auto&, JobHandle& h, const nlohmann::json& p) -> Result<nlohmann::json> {
                        h.report(0.3f, "medio");
                        // The first run fails and any later one returns its payload, so the result
                        // checked below also proves that the retry got the stored payload back.
                        if (++runs == 1) return contracts::fail(AppError::make(ErrorCode::Network, "Sin red."));
                        return p;
                      });
  const auto first = submit("test.flaky", "s:1", {{"k", "v"}});
  ASSERT_TRUE(jobs->wait_idle(kDeadline));
  ASSERT_EQ(state_of(first.id), JobState::Failed);

  auto r = jobs->retry(nullptr, first.id);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->id, first.id);
  EXPECT_EQ(r->attempt, 2u);
  EXPECT_EQ(r->created_at, first.created_at);
  ASSERT_TRUE(jobs->wait_idle(kDeadline));
  auto s = jobs->get(first.id);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->state, JobState::Succeeded);
  // The extra parentheses keep the macro from splitting the braced value at its comma.
  EXPECT_EQ(s->result, (nlohmann::json{{"k", "v"}}));
  EXPECT_FALSE(s->error.has_value());

  // SUCCEEDED cannot be retried; nothing changes.
  auto again = jobs->retry(nullptr, first.id);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().code, ErrorCode::Conflict);
  EXPECT_EQ(again.error().message, core::jobs::kRetryStateConflict);
  EXPECT_EQ(jobs->get(first.id)->attempt, 2u);

  EXPECT_EQ(jobs->retry(nullptr, "nadie").error().code, ErrorCode::NotFound);

  // An interrupted job comes back cleared, and a second active copy of its kind and subject is refused.
  store_test::exec(*pool,
                   "INSERT INTO jobs(id, kind, class, title, state, progress, step, subject, payload, started_at, "
                   "created_at, finished_at) VALUES ('int', 'test.flaky', 'LIGHT', 'T', 'INTERRUPTED', 0.4, 'x', "
                   "'s:2', '{\"k\":1}', '2020-01-01T00:00:00Z', '2020-01-01T00:00:00Z', '2020-01-01T00:00:01Z')");
  Door door;
  jobs->register_kind("test.flaky", JobClass::Light, [&](const auto&, JobHandle& h, const nlohmann::json&) {
    door.wait(h);
    return Result<nlohmann::json>(nullptr);
  });
  // The interrupted row has the same kind and subject but is not active, so this makes a new job
  // instead of returning that row.
  const auto active = submit("test.flaky", "s:2");
  auto refused = jobs->retry(nullptr, "int");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, ErrorCode::Conflict);
  EXPECT_EQ(refused.error().message, core::jobs::kRetryActiveConflict);
  EXPECT_EQ(state_of("int"), JobState::Interrupted);

  door.open();
  ASSERT_TRUE(jobs->wait_idle(kDeadline));
  EXPECT_EQ(state_of(active.id), JobState::Succeeded);
  // The same retry is accepted once the other job has ended. The door is already open, so the new
  // run ends at once.
  auto back = jobs->retry(nullptr, "int");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->attempt, 2u);
  EXPECT_EQ(back->created_at, "2020-01-01T00:00:00Z");
  ASSERT_TRUE(jobs->wait_idle(kDeadline));
  // The retry's own event shows the row as the retry left it.
  auto evs = events_of("int");
  ASSERT_FALSE(evs.empty());
  // The first event seen for this id belongs to the accepted retry: the row was inserted without
  // one, and the refused retry announced nothing.
  EXPECT_EQ(evs.front().state, JobState::Queued);
  EXPECT_EQ(evs.front().attempt, 2u);
  EXPECT_FALSE(evs.front().progress || evs.front().step || evs.front().started_at || evs.front().finished_at);
  EXPECT_EQ(state_of("int"), JobState::Succeeded);

  // A payload that is not JSON and an unregistered kind fail before anything is written.
  store_test::exec(*pool,
                   "INSERT INTO jobs(id, kind, class, title, state, payload, created_at) VALUES "
                   "('bad', 'test.flaky', 'LIGHT', 'T', 'FAILED', '{nope', 'x'), "
                   "('gone', 'test.gone', 'LIGHT', 'T', 'FAILED', 'null', 'x')");
  EXPECT_EQ(jobs->retry(nullptr, "bad").error().code, ErrorCode::InvalidInput);
  EXPECT_EQ(jobs->retry(nullptr, "gone").error().detail, "tipo de trabajo no registrado: test.gone");
  // Both rows still have the attempt number they were inserted with, so neither failed retry
  // counted as an attempt.
  EXPECT_EQ(store_test::scalar(*pool, "SELECT max(attempt) FROM jobs WHERE id IN ('bad','gone')"), 1);
}

// A runner that already gave up its cancellation entry crosses a cancel and a retry: its final
// write must not land on the newer attempt.
TEST_F(JobsTest, StaleRunnerNeverOverwritesANewerAttempt) {
  Door second_may_finish;
  std::atomic<int> runs{0};
  std::string job_id;
  core::jobs::SchedulerOptions options;
  // Holds the first attempt between the return of its body and its final write. In that gap the
  // row goes to CANCELLED, then back in line as attempt 2, and only then does the old runner go on
  // to write its result.
  options.before_final_write = [&](std::string_view id, std::uint32_t attempt) {
    // The second attempt passes through the same hook and must be left alone, or it would be
    // cancelled and retried too.
    if (attempt != 1) return;
    auto c = jobs->cancel(id);  // no token any more: the row is written CANCELLED
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->state, JobState::Cancelled);
    auto r = jobs->retry(nullptr, id);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->attempt, 2u);
    // Lets the old runner go on only when the second body has started, so its late write meets a
    // newer attempt that is already under way.
    ASSERT_TRUE(eventually([&] { return runs.load() == 2; }));
  };
  make_scheduler(std::move(options));
  jobs->register_kind("test.stale", JobClass::Light,
                      [&](const auto&, JobHandle& h, const nlohmann::json&) -> Result<nlohmann::json> {
                        if (++runs == 1) return nlohmann::json("viejo");
                        h.report(0.25f, "segundo intento");
                        // Keeps the second attempt running while the row is inspected for traces
                        // of the first.
                        second_may_finish.wait();
                        return nlohmann::json("nuevo");
                      });
  job_id = submit("test.stale").id;
  ASSERT_TRUE(eventually([&] { return runs.load() == 2; }));
  ASSERT_TRUE(eventually([&] {
    auto s = jobs->get(job_id);
    return s && s->state == JobState::Running && s->progress == 0.25f;
  }));
  // The first attempt returned "viejo"; the column must still be NULL while the second attempt
  // runs.
  EXPECT_EQ(text_column(*pool, "SELECT result FROM jobs WHERE id = '" + job_id + "'"), "<null>");

  second_may_finish.open();
  ASSERT_TRUE(jobs->wait_idle(kDeadline));
  auto s = jobs->get(job_id);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->state, JobState::Succeeded);
  EXPECT_EQ(s->attempt, 2u);
  EXPECT_EQ(s->result, nlohmann::json("nuevo"));
}

TEST_F(JobsTest, HeavyJobsWaitForTheEndOfARecording) {
  auto recording = std::make_shared<std::atomic<bool>>(true);
  core::jobs::SchedulerOptions options;
  options.recording = recording;
  make_scheduler(std::move(options));
  EXPECT_EQ(jobs->recording_flag(), recording);
  // Runs until its job is cancelled, so a job seen as RUNNING stays so for as long as the test
  // needs it.
  auto body = [](const auto&, JobHandle& h, const nlohmann::json&) -> Result<nlohmann::json> {
    Door never;
    never.wait(h);
    return contracts::fail(AppError::cancelled());
  };
  jobs->register_kind("test.heavy", JobClass::Heavy, body);
  jobs->register_kind("test.light", JobClass::Light, body);

  const auto light = submit("test.light").id;
  const auto held = submit("test.heavy").id;
  const auto cancelled = submit("test.heavy").id;
  // The recording holds back only the heavy class; a light job starts while the flag is set.
  EXPECT_TRUE(reaches(light, JobState::Running));
  for (const auto& id : {held, cancelled}) {
    ASSERT_TRUE(eventually([&] {
      auto s = jobs->get(id);
      return s && s->step == core::jobs::kRecordingWaitStep;
    }));
    // The wait shows in the step alone; the state stays QUEUED until the job really starts.
    EXPECT_EQ(state_of(id), JobState::Queued);
  }

  // Cancelled during the wait: CANCELLED without ever running.
  ASSERT_TRUE(jobs->cancel(cancelled).has_value());
  EXPECT_TRUE(reaches(cancelled, JobState::Cancelled));
  EXPECT_FALSE(jobs->get(cancelled)->started_at.has_value());

  // The step is written and announced once per wait, however long it lasts.
  const auto waits = events_of(held);
  EXPECT_EQ(std::count_if(waits.begin(), waits.end(),
                          [](const JobStatus& s) { return s.step == core::jobs::kRecordingWaitStep; }),
            1);

  // Only the flag changes and no scheduler method is called, so the waiting job has to notice the
  // end of the recording by itself.
  recording->store(false);
  ASSERT_TRUE(reaches(held, JobState::Running));
  // The waiting step must be gone once the job runs.
  EXPECT_FALSE(jobs->get(held)->step.has_value());
  for (const auto& id : {light, held}) ASSERT_TRUE(jobs->cancel(id).has_value());
  ASSERT_TRUE(jobs->wait_idle(kDeadline));
}

TEST_F(JobsTest, RestartMarksUnfinishedJobsInterrupted) {
  store_test::exec(*pool,
                   "INSERT INTO jobs(id, kind, class, title, state, progress, started_at, created_at) VALUES "
                   "('q', 'k.a', 'LIGHT', 'T', 'QUEUED', NULL, NULL, '2020-01-01T00:00:00Z'),"
                   "('r', 'k.a', 'HEAVY', 'T', 'RUNNING', 0.6, '2020-01-01T00:00:01Z', '2020-01-01T00:00:00Z'),"
                   "('s', 'k.a', 'LIGHT', 'T', 'SUCCEEDED', 1.0, '2020-01-01T00:00:01Z', '2020-01-01T00:00:00Z')");
  auto marked = jobs->mark_interrupted_on_startup();
  ASSERT_TRUE(marked.has_value());
  // The queued and the running row count; the succeeded one does not and keeps its state below.
  EXPECT_EQ(*marked, 2u);
  auto r = jobs->get("r");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->state, JobState::Interrupted);
  EXPECT_EQ(r->step, core::jobs::kInterruptedStep);
  // Progress and start time survive the marking, which sets only the state, the step and a finish
  // time here.
  EXPECT_EQ(r->progress, 0.6f);
  EXPECT_EQ(r->started_at, "2020-01-01T00:00:01Z");
  EXPECT_TRUE(r->finished_at.has_value());
  EXPECT_EQ(state_of("q"), JobState::Interrupted);
  EXPECT_EQ(state_of("s"), JobState::Succeeded);
  // The marking is silent: no event is published for the rows it changes.
  EXPECT_TRUE(events_of("r").empty());
  // A second call finds no unfinished rows, so repeating it does no harm.
  EXPECT_EQ(*jobs->mark_interrupted_on_startup(), 0u);
}

TEST_F(JobsTest, ListOrdersNewestFirstAndClampsTheLimit) {
  std::string values;
  // 510 rows are more than the largest page of 500. Even numbers are QUEUED and odd ones FAILED,
  // so 255 are active.
  for (int i = 0; i < 510; ++i) {
    if (!values.empty()) values += ",";
    // Starting at 1000 gives all ids the same length, so their text order is also their numeric
    // order.
    const std::string n = std::to_string(1000 + i);
    values += "('id" + n + "', 'k.a', 'LIGHT', 'T', '" + (i % 2 ? "FAILED" : "QUEUED") +
              "', '2020-01-01T00:00:00Z')";
  }
  store_test::exec(*pool, "INSERT INTO jobs(id, kind, class, title, state, created_at) VALUES " + values);
  // Makes the first inserted row the newest, which shows that the creation time comes before any
  // other order.
  store_test::exec(*pool, "UPDATE jobs SET created_at = '2021-01-01T00:00:00Z' WHERE id = 'id1000'");

  // Each case is active only, limit asked for and rows expected. Limits of 0 and -5 are raised to
  // 1, 10000 is cut to 500, and the active list ends at its 255 rows.
  const std::vector<std::tuple<bool, std::int64_t, std::size_t>> cases = {
      {false, 0, 1}, {false, -5, 1}, {false, 10000, 500}, {false, 3, 3}, {true, 10000, 255}};
  for (auto [active, limit, size] : cases) {
    auto l = jobs->list(active, limit);
    ASSERT_TRUE(l.has_value());
    EXPECT_EQ(l->size(), size) << active << " " << limit;
  }
  auto l = jobs->list(false, 3);
  EXPECT_EQ((*l)[0].id, "id1000");
  // All rows but id1000 share one creation time; among them the last inserted, which also has the
  // highest id, comes first.
  EXPECT_EQ((*l)[1].id, "id1509");
  EXPECT_EQ((*l)[2].id, "id1508");
}

TEST_F(JobsTest, RowsOutsideTheVocabulary) {
  store_test::exec(*pool,
                   "INSERT INTO jobs(id, kind, class, title, state, error, result, created_at) VALUES "
                   "('c', 'k', 'MEDIUM', 'T', 'QUEUED', NULL, NULL, 'x'),"
                   "('s', 'k', 'LIGHT', 'T', 'queued', NULL, NULL, 'x'),"
                   "('e', 'k', 'LIGHT', 'T', 'FAILED', '{not an error', 'not json', 'x')");
  // An unknown class and a state in lower case make the whole row unreadable, and reading it gives
  // an error instead of a guessed value.
  for (const char* id : {"c", "s"}) {
    auto r = jobs->get(id);
    ASSERT_FALSE(r.has_value()) << id;
    EXPECT_EQ(r.error().code, ErrorCode::InvalidInput);
  }
  auto e = jobs->get("e");
  ASSERT_TRUE(e.has_value());
  // An error or result that cannot be parsed is left out, and the rest of the row is still
  // returned.
  EXPECT_FALSE(e->error.has_value());
  EXPECT_FALSE(e->result.has_value());
  // Announcing a row that cannot be read publishes nothing.
  jobs->emit("c");
  EXPECT_TRUE(events_of("c").empty());
  // The list does not skip unreadable rows: with such rows in the table the whole call fails.
  EXPECT_FALSE(jobs->list(false, 10).has_value());
}

}  // namespace
}  // namespace jobs_test::jobs_scheduler_test
