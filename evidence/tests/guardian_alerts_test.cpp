// The guardian's alert store and lists on a real database file: foreign keys on every pooled
// connection, alerts stored once per watch and key, the 500-row cut and its order, a corrupt row
// failing a whole list, and a deleted watch taking its alerts and seen ids with it.
#include <latch>
#include <thread>

#include <fmt/format.h>

#include "evidence/tests/guardian_fixture.hpp"

namespace guardian_alerts_test {

namespace {

using namespace guardian_test;
namespace guardian = evidence::guardian;

class GuardianAlerts : public GuardianTest {};

TEST_F(GuardianAlerts, EveryPooledConnectionEnforcesForeignKeys) {
  // SQLite switches foreign keys on for each connection separately, so one good connection proves
  // nothing about the others. Keeping the leases makes each acquire hand out a further connection
  // instead of the one just returned.
  std::vector<core::store::Lease> leases;
  for (int i = 0; i < 3; ++i) {
    auto lease = ctx_->db->acquire();
    ASSERT_TRUE(lease);
    auto stmt = core::store::Statement::prepare(**lease, "PRAGMA foreign_keys");
    ASSERT_TRUE(stmt);
    auto row = stmt->step();
    ASSERT_TRUE(row && *row);
    EXPECT_EQ(stmt->column_int64(0), 1) << "connection " << i;
    leases.push_back(std::move(*lease));
  }
  // An alert of a watch that does not exist is refused by the key, not stored.
  auto orphan = guardian::save_alert(*ctx_, alert("a0", "no-such-watch"), "Retracted");
  // The refusal must come back as a database error, not as the plain false that a duplicate alert
  // gives.
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().code, contracts::ErrorCode::Database);
}

TEST_F(GuardianAlerts, AnAlertIsStoredOncePerWatchAndKey) {
  watch("w1", WatchKind::Doi, "10.1/a");
  watch("w2", WatchKind::Doi, "10.1/b");
  // Subscribed before the first save, so the drain below sees each event these saves raise.
  auto rx = ctx_->events.subscribe();
  auto first = alert("a1", "w1");
  auto again = alert("a2", "w1");
  // A different title under the same watch and key would show if the second save overwrote the
  // stored row.
  again.title = "otro texto";
  auto other = alert("a3", "w2");
  // The bool tells whether a row was added. A duplicate is a success with false, so callers can
  // count new alerts without treating repeats as errors.
  EXPECT_EQ(guardian::save_alert(*ctx_, first, "Retracted"), contracts::Result<bool>(true));
  EXPECT_EQ(guardian::save_alert(*ctx_, again, "Retracted"), contracts::Result<bool>(false));
  EXPECT_EQ(guardian::save_alert(*ctx_, other, "Retracted"), contracts::Result<bool>(true));
  // Acknowledged, the key is still taken.
  exec("UPDATE guardian_alerts SET acknowledged = 1 WHERE id = 'a1'");
  EXPECT_EQ(guardian::save_alert(*ctx_, again, "Retracted"), contracts::Result<bool>(false));
  // Only the two saves that stored a row raised an event; the two refused repeats stayed silent.
  EXPECT_EQ(drain(rx), (std::vector<std::string>{"GUARDIAN_ALERT_RAISED a1", "GUARDIAN_ALERT_RAISED a3"}));
  EXPECT_EQ(texts("SELECT id || ' ' || watch_id || ' ' || kind || ' ' || dedupe_key || ' ' || acknowledged FROM "
                  "guardian_alerts ORDER BY id"),
            (std::vector<std::string>{"a1 w1 RETRACTION Retracted 1", "a3 w2 RETRACTION Retracted 0"}));
  // The title of the first save is still there: a repeat changes nothing in the stored data.
  EXPECT_EQ(texts("SELECT json_extract(data, '$.title') FROM guardian_alerts WHERE id = 'a1'"),
            std::vector<std::string>{first.title});
}

TEST_F(GuardianAlerts, ListsKeepTheNewest500AndCanLeaveOutAcknowledgedOnes) {
  watch("w1", WatchKind::Doi, "10.1/a");
  for (int i = 0; i < 600; ++i) {
    // Equal-length times; pairs share one time so the id decides between them.
    auto a = alert(fmt::format("a{:03}", i), "w1", fmt::format("2026-01-01T00:{:02}:{:02}Z", i / 2 / 60, i / 2 % 60));
    // Each alert uses its own id as key; with a shared key only the first of the 600 would be
    // stored.
    ASSERT_EQ(guardian::save_alert(*ctx_, a, a.id), contracts::Result<bool>(true));
  }
  // Both acknowledged alerts are among the newest, so leaving them out has to move the cut as well
  // as the front of the list.
  exec("UPDATE guardian_alerts SET acknowledged = 1 WHERE id IN ('a599', 'a597')");
  auto all = guardian::alerts(*ctx_, false);
  ASSERT_TRUE(all) << all.error().log_text();
  ASSERT_EQ(all->size(), 500u);
  EXPECT_EQ(all->front().id, "a599");
  EXPECT_EQ((*all)[1].id, "a598");
  // Of a000 to a599, the newest 500 are a599 down to a100.
  EXPECT_EQ(all->back().id, "a100");
  auto open = guardian::alerts(*ctx_, true);
  ASSERT_TRUE(open);
  ASSERT_EQ(open->size(), 500u);
  EXPECT_EQ(open->front().id, "a598");
  EXPECT_EQ((*open)[1].id, "a596");
  // The filter comes before the cut. With a599 and a597 gone, the list reaches two further back,
  // to a098, and still holds 500.
  EXPECT_EQ(open->back().id, "a098");
}

TEST_F(GuardianAlerts, WatchesComeNewestFirstAndOneCorruptRowFailsTheList) {
  watch("w-a", WatchKind::Doi, "10.1/a", "2026-01-01T00:00:01Z");
  watch("w-c", WatchKind::Pmid, "12", "2026-01-01T00:00:02Z");
  // Shares its time with "w-c", so the id decides, in descending order like the time.
  watch("w-b", WatchKind::PubmedQuery, "exercise", "2026-01-01T00:00:02Z");
  auto listed = guardian::watches(*ctx_);
  ASSERT_TRUE(listed);
  std::vector<std::string> ids;
  for (const auto& w : *listed) ids.push_back(w.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"w-c", "w-b", "w-a"}));

  // Still valid JSON, so SQLite accepts it, but the required fields are missing and decoding
  // fails. The list reports that instead of silently dropping the row.
  exec("UPDATE guardian_watches SET data = '{\"id\":\"w-b\"}' WHERE id = 'w-b'");
  auto broken = guardian::watches(*ctx_);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().code, contracts::ErrorCode::InvalidInput);
  EXPECT_EQ(broken.error().message, "Los datos no tienen el formato esperado.");
  EXPECT_FALSE(guardian::watch_by_id(*ctx_, "w-b"));
  // A new, intact watch is needed here because the foreign key refuses an alert without one.
  watch("w-d", WatchKind::Doi, "10.1/d");
  ASSERT_TRUE(guardian::save_alert(*ctx_, alert("a1", "w-d"), "k"));
  exec("UPDATE guardian_alerts SET data = '[]' WHERE id = 'a1'");
  auto alerts = guardian::alerts(*ctx_, false);
  ASSERT_FALSE(alerts);
  EXPECT_EQ(alerts.error().code, contracts::ErrorCode::InvalidInput);
}

TEST_F(GuardianAlerts, DeletingAWatchRemovesItsAlertsAndSeenIds) {
  watch("w1", WatchKind::PubmedQuery, "exercise");
  watch("w2", WatchKind::PubmedQuery, "sleep");
  // Both watches use the same alert key and the same seen id, so a delete that matched on these
  // instead of the watch would empty both.
  ASSERT_TRUE(guardian::save_alert(*ctx_, alert("a1", "w1"), "pmid:1"));
  ASSERT_TRUE(guardian::save_alert(*ctx_, alert("a2", "w2"), "pmid:1"));
  exec("INSERT INTO guardian_seen(watch_id, external_id, first_seen_at) VALUES ('w1','1','t'),('w2','1','t')");
  EXPECT_EQ(guardian::delete_watch_row(*ctx_, "w1"), contracts::Result<bool>(true));
  // Deleting a watch that is already gone is a success with false, not an error.
  EXPECT_EQ(guardian::delete_watch_row(*ctx_, "w1"), contracts::Result<bool>(false));
  EXPECT_EQ(texts("SELECT id FROM guardian_alerts"), std::vector<std::string>{"a2"});
  EXPECT_EQ(texts("SELECT watch_id FROM guardian_seen"), std::vector<std::string>{"w2"});
}

TEST_F(GuardianAlerts, CallersWatchingOneNewSourceAtOnceAllSucceed) {
  // Each round several callers see no watch and insert one: the losers find the winner's watch.
  for (int round = 0; round < 20; ++round) {
    const auto s = source(fmt::format("s{}", round), fmt::format("10.1000/race{}", round));
    // The count must equal the number of threads: each waits until all four have arrived, and with
    // fewer arrivals they would wait for ever. Starting together makes it likely that several see
    // no watch.
    std::latch start(4);
    std::vector<contracts::Status> results(4);
    std::vector<std::thread> callers;
    for (std::size_t i = 0; i < results.size(); ++i) {
      // The index is captured by value because the loop changes it while the threads run. Each
      // thread writes only its own element, so the results need no lock.
      callers.emplace_back([&, i] {
        start.arrive_and_wait();
        results[i] = guardian::ensure_watch_for_source(*ctx_, s);
      });
    }
    // The results may be read only after all threads are joined.
    for (auto& t : callers) t.join();
    for (const auto& r : results) EXPECT_TRUE(r) << round << ": " << (r ? "" : r.error().log_text());
    // Success for all callers is not enough: exactly one watch may exist for the DOI. Each round
    // uses a new DOI, so the race is run afresh 20 times.
    EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM guardian_watches WHERE target = '10.1000/race{}'", round)), 1);
  }
}

}  // namespace

}  // namespace guardian_alerts_test
