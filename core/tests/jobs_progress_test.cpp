// Progress reports and cancellation seen from a running job's handle: the throttle (on a fake
// clock), what lands in the row and on the bus, stale handles, and cancellation reaching a child
// process.
#include <cmath>
#include <future>
#include <limits>

#include "core/proc/runner.hpp"
#include "jobs_fixture.hpp"

namespace jobs_test::jobs_progress_test {
namespace {

using contracts::AppError;
using contracts::ErrorCode;

TEST(JobHandleKey, FractionsToThousandths) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<std::pair<std::optional<float>, std::int64_t>> cases = {
      {std::nullopt, -2}, {0.0f, 0},  {0.4567f, 456}, {1.0f, 1000}, {-0.5f, 0},
      {1.2f, 1000},       {nan, 0},   {0.001f, 1},    {0.9999f, 999}};
  for (auto [fraction, key] : cases)
    EXPECT_EQ(JobHandle::report_key(fraction), key) << (fraction ? std::to_string(*fraction) : "none");
}

// A job whose body hands its handle to the test and waits until the test lets it end.
class ProgressTest : public JobsTest {
 protected:
  void SetUp() override {
    JobsTest::SetUp();
    jobs->register_kind("test.progress", JobClass::Light,
                        [this](const auto&, JobHandle& h, const nlohmann::json&) -> Result<nlohmann::json> {
                          {
                            std::lock_guard lock(mu);
                            handles.push_back(h);
                          }
                          if (!door.wait(h)) return contracts::fail(AppError::cancelled());
                          return nlohmann::json("fin");
                        });
  }

  // The handle of the job's run number `run` (1 for the first).
  JobHandle start(const std::string& id, std::size_t run = 1) {
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lock(mu);
      return handles.size() >= run;
    }));
    std::lock_guard lock(mu);
    EXPECT_EQ(handles.at(run - 1).id(), id);
    return handles.at(run - 1);
  }

  // Waits until the job has been announced `count` times.
  bool announced(const std::string& id, std::size_t count) {
    return eventually([&] { return events_of(id).size() >= count; });
  }

  std::mutex mu;
  std::vector<JobHandle> handles;
  Door door;
};

TEST_F(ProgressTest, ReportsAreThrottledWrittenAndAnnounced) {
  const auto id = submit("test.progress").id;
  JobHandle h = start(id);
  ASSERT_TRUE(announced(id, 2));  // QUEUED, RUNNING

  // The first report is written at once.
  EXPECT_TRUE(h.report(0.1f, "uno"));
  ASSERT_TRUE(announced(id, 3));
  EXPECT_EQ(events_of(id)[2].step, "uno");
  EXPECT_EQ(events_of(id)[2].progress, 0.1f);

  // 50 ms later: dropped for good, even with a new fraction and step.
  clock.advance(50);
  EXPECT_TRUE(h.report(0.2f, "dos"));
  // 200 ms after the written one: written.
  clock.advance(150);
  EXPECT_TRUE(h.report(0.3f, "tres"));
  ASSERT_TRUE(announced(id, 4));

  // Without a fraction the stored one is cleared; a fraction above 1 is stored as given.
  clock.advance(250);
  EXPECT_TRUE(h.report(std::nullopt, "sin fracción"));
  ASSERT_TRUE(announced(id, 5));
  clock.advance(250);
  EXPECT_TRUE(h.report(1.2f, "más de uno"));
  ASSERT_TRUE(announced(id, 6));

  auto evs = events_of(id);
  ASSERT_EQ(evs.size(), 6u);
  EXPECT_EQ(evs[3].step, "tres");
  EXPECT_EQ(evs[3].progress, 0.3f);
  EXPECT_EQ(evs[4].step, "sin fracción");
  EXPECT_FALSE(evs[4].progress.has_value());
  EXPECT_EQ(evs[5].progress, 1.2f);
  for (const auto& e : evs) EXPECT_NE(e.step, "dos");

  // A report dropped just before the end leaves no trace: SUCCEEDED with progress 1.
  clock.advance(10);
  EXPECT_TRUE(h.report(0.5f, "descartado"));
  door.open();
  ASSERT_TRUE(jobs->wait_idle(kDeadline));
  auto done = jobs->get(id);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->state, JobState::Succeeded);
  EXPECT_EQ(done->progress, 1.0f);
  EXPECT_EQ(done->step, "más de uno");

  // A report after the end changes nothing and still announces the final row once.
  const auto before = events_of(id).size();
  clock.advance(1000);
  EXPECT_TRUE(h.report(0.4f, "tarde"));
  ASSERT_TRUE(jobs->wait_idle(kDeadline));
  evs = events_of(id);
  ASSERT_EQ(evs.size(), before + 1);
  EXPECT_EQ(evs.back(), *done);
  EXPECT_EQ(*jobs->get(id), *done);
}

TEST_F(ProgressTest, CopiesOfAHandleThrottleTogether) {
  const auto id = submit("test.progress").id;
  JobHandle h = start(id);
  JobHandle copy = h;
  ASSERT_TRUE(announced(id, 2));
  EXPECT_TRUE(h.report(0.1f, "uno"));
  EXPECT_TRUE(copy.report(0.2f, "copia"));  // within 200 ms of the first: dropped
  door.open();
  ASSERT_TRUE(jobs->wait_idle(kDeadline));
  for (const auto& e : events_of(id)) EXPECT_NE(e.step, "copia");
}

TEST_F(ProgressTest, AfterCancelReportsAnswerFalseAndCheckFails) {
  const auto id = submit("test.progress").id;
  JobHandle h = start(id);
  EXPECT_TRUE(h.check().has_value());
  EXPECT_FALSE(h.is_cancelled());
  EXPECT_FALSE(h.stop_token().stop_requested());

  ASSERT_TRUE(jobs->cancel(id).has_value());
  EXPECT_TRUE(h.is_cancelled());
  EXPECT_TRUE(h.stop_token().stop_requested());
  EXPECT_FALSE(h.report(0.5f, "primero"));  // written
  EXPECT_FALSE(h.report(0.6f, "segundo"));  // dropped, same answer
  auto c = h.check();
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error(), AppError::cancelled());
  EXPECT_EQ(c.error().message, "Operación cancelada.");
  EXPECT_FALSE(c.error().detail.has_value());
  ASSERT_TRUE(jobs->wait_idle(kDeadline));
  EXPECT_EQ(state_of(id), JobState::Cancelled);
}

TEST_F(ProgressTest, AStaleHandleCannotWriteIntoANewerAttempt) {
  const auto id = submit("test.progress").id;
  JobHandle old = start(id);
  ASSERT_TRUE(jobs->cancel(id).has_value());
  ASSERT_TRUE(reaches(id, JobState::Cancelled));

  auto r = jobs->retry(nullptr, id);
  ASSERT_TRUE(r.has_value());
  JobHandle current = start(id, 2);
  EXPECT_EQ(old.attempt(), 1u);
  EXPECT_EQ(current.attempt(), 2u);
  EXPECT_FALSE(current.is_cancelled());
  // Every event of the new run so far has arrived once its RUNNING event has.
  ASSERT_TRUE(eventually([&] {
    auto evs = events_of(id);
    return std::any_of(evs.begin(), evs.end(),
                       [](const JobStatus& e) { return e.state == JobState::Running && e.attempt == 2; });
  }));

  const auto before = events_of(id).size();
  clock.advance(1000);
  EXPECT_FALSE(old.report(0.9f, "del intento anterior"));
  ASSERT_TRUE(announced(id, before + 1));
  auto s = jobs->get(id);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->state, JobState::Running);
  EXPECT_FALSE(s->progress.has_value());
  EXPECT_FALSE(s->step.has_value());

  // The new handle's first report is written at once.
  EXPECT_TRUE(current.report(0.25f, "intento nuevo"));
  ASSERT_TRUE(eventually([&] { return jobs->get(id)->progress == 0.25f; }));
  door.open();
}

TEST_F(JobsTest, CancellationReachesAChildProcess) {
  std::promise<void> started;
  jobs->register_kind("test.child", JobClass::Heavy,
                      [&](const auto&, JobHandle& h, const nlohmann::json&) -> Result<nlohmann::json> {
                        started.set_value();
                        core::proc::RunOptions options;
                        options.cancel = h.stop_token();
                        auto out = core::proc::run("/bin/sleep", {"600"}, std::move(options));
                        if (!out) return contracts::fail(out.error());
                        return nlohmann::json(out->success);
                      });
  const auto id = submit("test.child").id;
  started.get_future().wait();
  ASSERT_TRUE(jobs->cancel(id).has_value());
  // The child would sleep for ten minutes; the job ends well within the deadline only if the
  // cancellation killed it.
  ASSERT_TRUE(jobs->wait_idle(kDeadline));
  EXPECT_EQ(state_of(id), JobState::Cancelled);
}

}  // namespace
}  // namespace jobs_test::jobs_progress_test
