// A thousand mixed jobs submitted, cancelled and retried from several threads at once; then every
// row is checked. The bodies do a little work each and never sleep, so the test lasts as long as
// its work does.
#include <map>
#include <random>
#include <set>
#include <thread>

#include "jobs_fixture.hpp"

namespace jobs_test::jobs_stress_test {
namespace {

using contracts::AppError;
using contracts::ErrorCode;

constexpr int kSubmitters = 8;
constexpr int kPerSubmitter = 125;  // 1000 submissions
constexpr int kCancellers = 4;

TEST_F(JobsTest, ThousandMixedJobsEndInExactlyOneFinalStateEach) {
  // Guards runs, submitted, cancel_requested and retries while the threads work. The body takes it
  // on job threads too, so it is held just for the bookkeeping and not across a call into jobs.
  std::mutex mu;
  // Keyed by attempt as well as id, so a retried job gets a fresh entry and a count above 1 means
  // that one attempt was started twice.
  std::map<std::pair<std::string, std::uint32_t>, int> runs;  // (id, attempt) -> bodies started

  auto body = [&](const auto&, JobHandle& h, const nlohmann::json& p) -> Result<nlohmann::json> {
    {
      std::lock_guard lock(mu);
      ++runs[{h.id(), h.attempt()}];
    }
    const std::string mode = p.at("mode").get<std::string>();
    for (int i = 0; i < 20; ++i) {
      // The break leaves the loop and not the body: after a refused report, a "fail" job still
      // returns its error and an "ok" job its result. Cancellation can therefore race with either
      // ending.
      if (!h.report(static_cast<float>(i) / 20.0f, "paso")) break;
      std::this_thread::yield();
    }
    if (mode == "fail") return contracts::fail(AppError::make(ErrorCode::Io, "Fallo de prueba."));
    if (mode == "check") {
      if (auto st = h.check(); !st) return contracts::fail(st.error());
    }
    // Echoes the id and attempt so the final check can tell which run produced the stored result.
    return nlohmann::json{{"id", h.id()}, {"attempt", h.attempt()}};
  };
  jobs->register_kind("stress.heavy", JobClass::Heavy, body);
  jobs->register_kind("stress.network", JobClass::Network, body);
  jobs->register_kind("stress.light", JobClass::Light, body);
  const std::vector<std::string> kinds = {"stress.heavy", "stress.network", "stress.light"};
  const std::vector<std::string> modes = {"ok", "fail", "check"};

  std::vector<std::string> submitted;  // every id answered, duplicates included
  std::set<std::string> cancel_requested;
  std::map<std::string, std::uint32_t> retries;  // successful retries per id
  // Cancellers keep going while this is above zero, so cancels and retries overlap the
  // submissions.
  std::atomic<int> submitters_left{kSubmitters};

  std::vector<std::jthread> threads;
  for (int t = 0; t < kSubmitters; ++t) {
    threads.emplace_back([&, t] {
      // A fixed seed per thread, such as 1 for t = 0 and 7920 for t = 1, repeats the same draws on
      // every run; the interleaving of the threads still varies.
      std::mt19937 rng(static_cast<unsigned>(t) * 7919u + 1u);
      for (int i = 0; i < kPerSubmitter; ++i) {
        const auto& kind = kinds[rng() % kinds.size()];
        // A third of the jobs share a few subjects, so de-duplication is exercised under load.
        std::optional<std::string> subject;
        if (rng() % 3 == 0) subject = "tema:" + std::to_string(rng() % 10);
        nlohmann::json payload = {{"mode", modes[rng() % modes.size()]}};
        auto r = jobs->submit(nullptr, kind, "Carga", std::nullopt, subject, payload);
        ASSERT_TRUE(r.has_value()) << r.error().display() << " " << r.error().detail.value_or("");
        // Locked after submit has returned, so the submitters contend inside jobs and not on the
        // test's own mutex.
        std::lock_guard lock(mu);
        submitted.push_back(r->id);
      }
      --submitters_left;
    });
  }
  for (int t = 0; t < kCancellers; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(static_cast<unsigned>(t) * 104729u + 3u);
      int rounds = 0;
      // Goes on past the last submission if needed to reach 50 rounds. Rounds that find the list
      // empty count too.
      while (submitters_left.load() > 0 || rounds < 50) {
        ++rounds;
        std::string id;
        {
          std::lock_guard lock(mu);
          if (submitted.empty()) {
            id.clear();
          } else {
            // An id answered several times is drawn more often, and several cancellers may hold
            // the same id at once, so cancels and retries of one job collide.
            id = submitted[rng() % submitted.size()];
          }
        }
        if (id.empty()) {
          std::this_thread::yield();
          continue;
        }
        if (rng() % 4 != 0) {
          {
            std::lock_guard lock(mu);
            // Records the request, not its effect. Cancel has to succeed for a submitted id
            // whatever its state, so the set may also hold jobs that end as succeeded or failed.
            cancel_requested.insert(id);
          }
          auto c = jobs->cancel(id);
          ASSERT_TRUE(c.has_value()) << c.error().display();
        } else {
          auto r = jobs->retry(nullptr, id);
          if (r) {
            std::lock_guard lock(mu);
            ++retries[id];
          } else {
            // Losing the race is a normal outcome for a retry, but Conflict is the one error
            // accepted for it. Refused retries are not counted, since they must not raise the
            // attempt.
            ASSERT_EQ(r.error().code, ErrorCode::Conflict) << r.error().display();
          }
        }
      }
    });
  }
  // Has to come before wait_idle, because a running canceller could still retry a finished job and
  // make it active again. The join also lets the code below read the shared containers without the
  // mutex.
  threads.clear();  // joins
  ASSERT_TRUE(jobs->wait_idle(std::chrono::minutes(5)));

  const std::set<std::string> distinct(submitted.begin(), submitted.end());
  ASSERT_EQ(submitted.size(), static_cast<std::size_t>(kSubmitters * kPerSubmitter));
  // A de-duplicated submission answers with an id already in the list and a retry reuses its row,
  // so the table holds one row per distinct id, which may be fewer than 1000.
  EXPECT_EQ(store_test::scalar(*pool, "SELECT count(*) FROM jobs"), static_cast<std::int64_t>(distinct.size()));
  EXPECT_EQ(store_test::scalar(*pool, "SELECT count(DISTINCT id) FROM jobs"),
            static_cast<std::int64_t>(distinct.size()));

  std::size_t checked = 0;
  for (const auto& id : distinct) {
    auto s = jobs->get(id);
    ASSERT_TRUE(s.has_value()) << id;
    SCOPED_TRACE(id + " " + std::string(contracts::jobs::job_state_text(s->state)));
    ++checked;
    // Exactly one final state, with the columns that belong to it.
    ASSERT_FALSE(contracts::jobs::is_active(s->state));
    EXPECT_TRUE(s->finished_at.has_value());
    // The first run is attempt 1 and each successful retry adds one, so two retries give 3.
    const std::uint32_t expected_attempt = 1 + (retries.count(id) ? retries.at(id) : 0u);
    EXPECT_EQ(s->attempt, expected_attempt);
    switch (s->state) {
      case JobState::Succeeded:
        EXPECT_EQ(s->progress, 1.0f);
        // Comparing the attempt as well catches a result left over from an earlier run of the same
        // job.
        EXPECT_EQ(s->result, (nlohmann::json{{"id", id}, {"attempt", s->attempt}}));
        EXPECT_FALSE(s->error.has_value());
        break;
      case JobState::Failed:
        ASSERT_TRUE(s->error.has_value());
        // The "fail" mode returns Io, so an error from h.check() stored as a failure under another
        // code would show up here.
        EXPECT_EQ(s->error->code, ErrorCode::Io);
        EXPECT_FALSE(s->result.has_value());
        break;
      case JobState::Cancelled:
        // Holds in one direction: a cancelled job must have been asked to stop, while a request
        // that came too late leaves another final state.
        EXPECT_TRUE(cancel_requested.count(id));
        EXPECT_FALSE(s->error.has_value());
        EXPECT_FALSE(s->result.has_value());
        break;
      default:
        ADD_FAILURE() << "unexpected state";
    }
    // A body never ran twice for one attempt, and never for an attempt the row does not know.
    for (const auto& [key, count] : runs) {
      // An attempt without an entry passes, which leaves room for jobs cancelled before their body
      // started.
      if (key.first != id) continue;
      EXPECT_EQ(count, 1);
      EXPECT_LE(key.second, s->attempt);
    }
  }
  EXPECT_EQ(checked, distinct.size());
  EXPECT_EQ(store_test::scalar(*pool, "SELECT count(*) FROM jobs WHERE state IN ('QUEUED','RUNNING')"), 0);
}

}  // namespace
}  // namespace jobs_test::jobs_stress_test
