/*
 * Tests the stored state behind scheduling: how long a strategy waits after a failure, when it is
 * due again, and which strategies are watched and in what order. Failures and successes are
 * written with state_failed and state_succeeded, and due then combines that row with the
 * strategy's last outcome and run time. The tests pass the current time in, so limits can be
 * checked to the second.
 */
#include <gtest/gtest.h>

#include "library/tests/novelty_fixture.hpp"

namespace novelty_test {
namespace novelties_state_test {

using namespace std::chrono_literals;
using library::areas::NetOutcome;
using Time = nov::Clock::time_point;

// 2026-06-01T12:00:00Z
const Time kNoon = Time(std::chrono::seconds(1780315200));

// Whole seconds only, written with a zero fraction, so the text can be compared with stored
// timestamps.
std::string ts(Time t) {
  return contracts::ids::format_ts(std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count(), 0);
}
// Unreadable text fails the test and then falls back to the epoch, so the optional is not
// dereferenced while empty.
Time at(const std::string& text) {
  const auto i = contracts::ids::parse_ts(text);
  EXPECT_TRUE(i) << text;
  return Time(std::chrono::seconds(i ? i->seconds : 0));
}

class NoveltyState : public NoveltyTest {
 protected:
  // Joins the row into one string: failures, next attempt, error, query sent, last success, total,
  // warnings. In SQL, joining with NULL gives NULL, so the nullable columns are replaced by '-';
  // without that, one missing value would blank the whole row.
  std::string row(const std::string& id) {
    return text("SELECT failures || '|' || IFNULL(next_attempt_at, '-') || '|' || IFNULL(last_error, '-') || '|' || "
                "IFNULL(last_sent, '-') || '|' || IFNULL(last_success_at, '-') || '|' || IFNULL(last_total, '-') || "
                "'|' || warnings FROM novelty_strategy_state WHERE strategy_id = '" + id + "'");
  }
};

// The wait is 5 minutes times 2 for each earlier failure, capped at 1440 minutes. The ninth
// failure gives 5 × 256 = 1280; the tenth would give 2560 and is cut to a day.
TEST_F(NoveltyState, ErrorBackoffDoublesFromFiveMinutesToADay) {
  const auto s = strategy("s1", "a", "pubmed");
  const std::int64_t minutes[] = {5, 10, 20, 40, 80, 160, 320, 640, 1280, 1440, 1440, 1440};
  std::uint32_t n = 0;
  for (const auto m : minutes) {
    // Each failure is recorded at the same instant, so the expected times show the single wait and
    // not a running sum.
    ASSERT_TRUE(nov::state_failed(*ctx_, s, NetOutcome::Error, "fallo", "q", kNoon));
    auto st = nov::state_of(*ctx_, "s1");
    ASSERT_TRUE(st);
    EXPECT_EQ(st->failures, ++n);
    EXPECT_EQ(st->next_attempt_at, ts(kNoon + std::chrono::minutes(m))) << "failure " << n;
  }
}

// OpenAlex waits for five minutes past the next UTC midnight. At 23:59 that is six minutes away,
// but at 00:01 it is the following day's 00:05, not the one four minutes ahead. PubMed simply
// waits five minutes.
TEST_F(NoveltyState, QuotaWaitsByProvider) {
  const struct {
    const char* provider;
    const char* now;
    const char* next;
  } cases[] = {
      {"openalex", "2026-12-31T23:59:00Z", "2027-01-01T00:05:00Z"},
      {"openalex", "2027-01-01T00:01:00Z", "2027-01-02T00:05:00Z"},
      {"pubmed", "2026-12-31T23:59:00Z", "2027-01-01T00:04:00Z"},
  };
  for (const auto& c : cases) {
    // The first argument is the number of failures before this one, so 0 returns 1. Starting from
    // 3, the fourth failure waits 40 minutes.
    const auto [failures, next] = nov::after_failure(0, c.provider, NetOutcome::RateLimited, at(c.now));
    EXPECT_EQ(failures, 1u);
    ASSERT_TRUE(next);
    EXPECT_EQ(ts(*next), c.next) << c.provider << " " << c.now;
  }
  // PubMed's quota doubles like any failure.
  EXPECT_EQ(ts(*nov::after_failure(3, "pubmed", NetOutcome::RateLimited, kNoon).second), ts(kNoon + 40min));
}

TEST_F(NoveltyState, OfflineKeepsTheCountAndLiftsTheBackoffThenASuccessClearsIt) {
  const auto s = strategy("s1", "a", "pubmed");
  ASSERT_TRUE(nov::state_succeeded(*ctx_, "s1", "2026-05-01T00:00:00Z", 7, "q0", std::string("tr"), {"w"}));
  // Builds up three failures and a backoff, so the offline result that follows has something to
  // keep and something to lift.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(nov::state_failed(*ctx_, s, NetOutcome::Error, "fallo", "q1", kNoon));
  ASSERT_TRUE(nov::state_failed(*ctx_, s, NetOutcome::Offline, "sin red", "q2", kNoon));
  // Going offline keeps the count at 3, clears the next attempt and replaces the error and the
  // query. The date, total and warnings of the last success survive all four failures.
  EXPECT_EQ(row("s1"), "3|-|sin red|q2|2026-05-01T00:00:00Z|7|[\"w\"]");
  EXPECT_EQ(text("SELECT last_translation FROM novelty_strategy_state"), "tr");
  auto d = nov::due(*ctx_, s, kNoon);
  ASSERT_TRUE(d);
  EXPECT_TRUE(*d);
  ASSERT_TRUE(nov::state_succeeded(*ctx_, "s1", "2026-06-01T12:00:00Z", 0, "q3", std::nullopt, {}));
  // Success resets the count, the error and the warnings, and its total of 0 is stored as a
  // number, not as missing.
  EXPECT_EQ(row("s1"), "0|-|-|q3|2026-06-01T12:00:00Z|0|[]");
}

// A pending backoff is decisive even when the last OK run is seven hours old. Otherwise an OK run
// blocks for 21 600 seconds, with the limit itself counting as due. Times that can't be read make
// the strategy due, so bad data can't silence it for good.
TEST_F(NoveltyState, DueAfterSixHoursOrTheBackoff) {
  const struct {
    const char* name;
    std::optional<std::string> outcome;
    std::optional<std::string> last_run;
    std::optional<std::string> next_attempt;
    bool due;
  } cases[] = {
      {"never run", std::nullopt, std::nullopt, std::nullopt, true},
      {"OK 21 599 s ago", "OK", ts(kNoon - 21599s), std::nullopt, false},
      {"OK 21 600 s ago", "OK", ts(kNoon - 21600s), std::nullopt, true},
      {"OK, a time that does not read", "OK", "ayer", std::nullopt, true},
      {"ERROR a minute ago, backoff past", "ERROR", ts(kNoon - 60s), ts(kNoon - 1s), true},
      {"backoff ahead beats an old OK", "OK", ts(kNoon - 7h), ts(kNoon + 1s), false},
      {"backoff that does not read", "ERROR", ts(kNoon - 60s), "pronto", true},
  };
  for (const auto& c : cases) {
    // The same strategy ID is used in each round, so the previous backoff row has to go first.
    exec("DELETE FROM novelty_strategy_state");
    auto s = strategy("s1", "a", "pubmed");
    // Set on the local copy and not stored: due takes outcome and run time from its argument, and
    // the backoff from the table.
    s.last_outcome = c.outcome;
    s.last_run_at = c.last_run;
    if (c.next_attempt) {
      exec("INSERT INTO novelty_strategy_state(strategy_id, failures, next_attempt_at) VALUES ('s1', 1, '" +
           *c.next_attempt + "')");
    }
    auto d = nov::due(*ctx_, s, kNoon);
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, c.due) << c.name;
  }
}

// Strategies come area by area; within an area PubMed precedes OpenAlex, articles precede
// guidelines, and IDs break ties. They are inserted in another order so that insertion order can't
// pass by chance.
TEST_F(NoveltyState, EnabledStrategiesInWatchOrder) {
  area("A", "Asma");
  area("B", "Bronquiolitis");
  strategy("a-oa", "A", "openalex");
  strategy("a-pm-g", "A", "pubmed", StrategyPurpose::Guidelines);
  strategy("a-pm-2", "A", "pubmed");
  strategy("a-pm-1", "A", "pubmed");
  strategy("a-off", "A", "pubmed", StrategyPurpose::Articles, false);
  strategy("b-pm", "B", "pubmed");
  strategy("gone", "Z", "pubmed");
  const auto ids = [&](const std::optional<std::string>& area_id) {
    std::vector<std::string> out;
    auto list = nov::enabled_strategies(*ctx_, area_id);
    EXPECT_TRUE(list);
    for (const auto& s : list.value_or(std::vector<SearchStrategy>{})) out.push_back(s.id);
    return out;
  };
  // a-off is missing because it is disabled, and gone because its area Z does not exist; naming Z
  // explicitly below does not bring it back.
  EXPECT_EQ(ids(std::nullopt), (std::vector<std::string>{"a-pm-1", "a-pm-2", "a-pm-g", "a-oa", "b-pm"}));
  EXPECT_EQ(ids("B"), std::vector<std::string>{"b-pm"});
  // Area IDs are matched with case, so "b" is not "B".
  EXPECT_EQ(ids("b"), std::vector<std::string>{});
  EXPECT_EQ(ids("Z"), std::vector<std::string>{});
}

}  // namespace novelties_state_test
}  // namespace novelty_test
