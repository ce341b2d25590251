// The guardian's settings and its scheduler thread on a real context, with a fake clock and a
// sleeper that records each wait: the first wait of 30 s, the stored interval, 24 hours after an
// unreadable setting, one hour for 0, a saturated deadline for a huge interval, no submission
// while offline or off, and the end of the task when the context is gone.
#include <functional>
#include <future>

#include "core/settings/settings.hpp"
#include "evidence/guardian/run.hpp"
#include "evidence/guardian/schedule.hpp"
#include "evidence/tests/guardian_fixture.hpp"

namespace guardian_schedule_test {

namespace {

using namespace guardian_test;
namespace guardian = evidence::guardian;
using namespace std::chrono_literals;
using guardian::GuardianSettings;
using core::rt::SteadyTime;

// options.clock returns this same instant on each call, so a deadline minus kNow gives back
// exactly the wait the scheduler asked for.
const SteadyTime kNow = SteadyTime(std::chrono::hours(1000));

// Runs the real scheduler with time taken out of it: the clock stands still and the sleeper
// returns at once, so a wait of 720 hours costs nothing and is only recorded. Tests write the
// settings row with store, drive the loop with run and then read the jobs table with submitted.
class GuardianSchedule : public GuardianTest {
 protected:
  void SetUp() override {
    GuardianTest::SetUp();
    // The stub handler answers with an empty object, so a submitted check finishes without doing
    // any work and the tests look only at the job row.
    ctx_->jobs->register_kind(std::string(guardian::kCheckKind), contracts::jobs::JobClass::Network,
                              [](const auto&, auto&, const nlohmann::json&) -> contracts::Result<nlohmann::json> {
                                return nlohmann::json::object();
                              });
  }
  // Writes raw text straight under the settings key, past set_settings and its range check. That
  // is how the cases below get a stored 0, broken JSON or a missing key.
  void store(const std::string& text) {
    ASSERT_TRUE(core::settings::detail::set_text(*ctx_->db, guardian::kSettingsKey, text));
  }
  // Runs the scheduler through `actions.size()` waits (each action runs inside its wait, before
  // it ends) and one more that stops it; gives the waits asked for.
  std::vector<std::chrono::seconds> run(std::vector<std::function<void()>> actions) {
    std::vector<std::chrono::seconds> waits;
    std::size_t calls = 0;
    core::rt::PeriodicTask::Options options;
    options.clock = [] { return kNow; };
    // The sleeper captures waits, calls and actions by reference, which is why run waits for the
    // task to end before it returns.
    options.sleeper = [&](SteadyTime deadline) {
      // A saturated deadline is recorded as seconds::max(), because subtracting kNow from it would
      // give a huge number that no longer says "saturated". An ordinary deadline of kNow + 30 s is
      // recorded as 30 s.
      waits.push_back(deadline == SteadyTime::max() ? std::chrono::seconds::max()
                                                    : std::chrono::duration_cast<std::chrono::seconds>(deadline - kNow));
      // Returning false ends the task. The wait has already been recorded by then, so two actions
      // give three waits.
      if (calls >= actions.size()) return false;
      actions[calls++]();
      return true;
    };
    auto task = guardian::start_scheduler(ctx_, options);
    EXPECT_TRUE(task->wait_ended(20s));
    return waits;
  }
  // Counts job rows in whatever state they are, so a job that has already finished still counts.
  std::int64_t submitted() { return count("SELECT COUNT(*) FROM jobs WHERE kind = 'evidence.guardian_check'"); }
};

TEST_F(GuardianSchedule, WaitsAndSubmissions) {
  auto nothing = [] {};
  const struct {
    const char* name;
    std::optional<std::string> stored;
    bool offline;
    // The length also sets how often the loop goes round: {30s, 24h, 24h} runs two actions, and
    // the third wait is the one that stops the task.
    std::vector<std::chrono::seconds> waits;
    bool submits;
  } cases[] = {
      {"no setting", std::nullopt, false, {30s, 24h, 24h}, false},
      {"on every 6 hours", R"({"auto_check":true,"interval_hours":6})", false, {30s, 6h, 6h}, true},
      {"on while offline", R"({"auto_check":true,"interval_hours":6})", true, {30s, 6h, 6h}, false},
      {"off every 2 hours", R"({"auto_check":false,"interval_hours":2})", false, {30s, 2h}, false},
      {"stored 0", R"({"auto_check":false,"interval_hours":0})", false, {30s, 1h}, false},
      {"not JSON", "{", false, {30s, 24h}, false},
      {"a key missing", R"({"auto_check":true})", false, {30s, 24h}, false},
      {"a huge interval", R"({"auto_check":false,"interval_hours":4294967295})", false,
       {30s, std::chrono::seconds::max()}, false},
  };
  for (const auto& c : cases) {
    // The cases share one context and database, so the jobs and the setting of the previous case
    // have to go first.
    exec("DELETE FROM jobs");
    exec("DELETE FROM settings WHERE key = 'evidence.guardian.settings'");
    if (c.stored) store(*c.stored);
    ASSERT_TRUE(ctx_->egress->set_offline_mode(c.offline));
    std::vector<std::function<void()>> actions(c.waits.size() - 1, nothing);
    EXPECT_EQ(run(actions), c.waits) << c.name;
    // Jobs run apart from the scheduler, so the runner must be idle before rows are counted here
    // and deleted for the next case.
    ASSERT_TRUE(ctx_->jobs->wait_idle(20s));
    if (c.submits) {
      // Two rounds pass in this case, but one row is enough; DISTINCT below folds equal rows, so
      // the check holds for one submission or two.
      EXPECT_GE(submitted(), 1) << c.name;
      // IFNULL is needed because in SQL joining a NULL project_id with || would turn the whole
      // text into NULL.
      EXPECT_EQ(texts("SELECT DISTINCT title || ' ' || subject || ' ' || payload || ' ' || "
                      "IFNULL(project_id, 'none') FROM jobs"),
                std::vector<std::string>{"Comprobar fuentes vigiladas all {} none"})
          << c.name;
    } else {
      EXPECT_EQ(submitted(), 0) << c.name;
    }
  }
}

TEST_F(GuardianSchedule, ANewIntervalAppliesAfterTheCurrentWait) {
  store(R"({"auto_check":false,"interval_hours":720})");
  // The second action stores 1 hour while the 720 h wait is under way. That wait has already been
  // asked for, so the new value first shows in the third one.
  auto waits = run({[] {}, [this] { store(R"({"auto_check":false,"interval_hours":1})"); }, [] {}});
  EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{30s, 720h, 1h, 1h}));
}

TEST_F(GuardianSchedule, TheTaskEndsOnceTheContextIsGoneAndStopWakesItsOwnWait) {
  // One action would normally give two waits. Only the 30 s one is recorded, so the task ended by
  // itself on finding the context gone, before it asked for another.
  auto waits = run({[this] { ctx_.reset(); }});
  EXPECT_EQ(waits, std::vector<std::chrono::seconds>{30s});

  // No options are passed, so real time applies. An empty context does not end the task at once:
  // it is still in its first wait after 50 ms.
  auto task = guardian::start_scheduler(std::weak_ptr<core::context::AppContext>());
  EXPECT_FALSE(task->wait_ended(50ms));  // waiting its first 30 s
  task->stop();
  // The 20 s limit is shorter than the 30 s wait, so passing shows that stop cut the wait short.
  EXPECT_TRUE(task->wait_ended(20s));
}

TEST(GuardianDeadline, SaturatesInsteadOfWrapping) {
  const auto now = std::chrono::steady_clock::now();
  EXPECT_EQ(core::rt::deadline_after(now, 1h), now + 1h);
  // 4294967295 hours is about 1.5e13 seconds, which fits in 64 bits, but about 1.5e22 nanoseconds,
  // which does not. The deadline therefore becomes SteadyTime::max() rather than a time in the
  // past.
  EXPECT_EQ(core::rt::deadline_after(now, guardian::interval_wait(4294967295u)), SteadyTime::max());
  EXPECT_EQ(guardian::interval_wait(0), 1h);
  EXPECT_EQ(guardian::interval_wait(720), 720h);
  // The LL suffix makes the expected product 64-bit; in 32 bits it would wrap.
  EXPECT_EQ(guardian::interval_wait(4294967295u), std::chrono::seconds(4294967295LL * 3600));
}

TEST_F(GuardianSchedule, SettingsAreStoredOnlyWithinOneHourAndThirtyDays) {
  auto absent = guardian::settings(*ctx_);
  ASSERT_TRUE(absent);
  // A missing row is no error: it reads as off with 24 hours.
  EXPECT_EQ(*absent, (GuardianSettings{false, 24}));
  // The values just outside the range, 720 hours being 30 days. The count after the loop shows
  // that a refused value leaves no row behind.
  for (std::uint32_t hours : {0u, 721u}) {
    auto refused = guardian::set_settings(*ctx_, {true, hours});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), contracts::AppError::invalid("El intervalo debe estar entre 1 hora y 30 días."));
  }
  EXPECT_EQ(texts("SELECT COUNT(*) FROM settings WHERE key = 'evidence.guardian.settings'"),
            std::vector<std::string>{"0"});
  for (std::uint32_t hours : {1u, 720u}) {
    auto stored = guardian::set_settings(*ctx_, {true, hours});
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, (GuardianSettings{true, hours}));
    EXPECT_EQ(texts("SELECT value FROM settings WHERE key = 'evidence.guardian.settings'"),
              std::vector<std::string>{"{\"auto_check\":true,\"interval_hours\":" + std::to_string(hours) + "}"});
  }
  // Stored text that lacks a key is an error here, unlike a missing row. The scheduler meets the
  // same text in the table above and falls back to 24 hours.
  store(R"({"auto_check":true})");
  auto broken = guardian::settings(*ctx_);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().code, contracts::ErrorCode::InvalidInput);
}

}  // namespace

}  // namespace guardian_schedule_test
