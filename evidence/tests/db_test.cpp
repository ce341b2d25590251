// The evidence area's writes: the repeat of a write that found the database locked (injected
// failures and a real lock held by a second connection), and the saves and deletions of sources,
// claims and pieces through it on a real database file.
#include <chrono>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "contracts/evidence_records.hpp"
#include "core/store/stored_evidence.hpp"
#include "core/tests/store_fixture.hpp"
#include "evidence/db.hpp"

namespace db_test {

namespace {

namespace ev = contracts::evidence;
namespace db = evidence::db;
using contracts::AppError;
using contracts::ErrorCode;
using contracts::Result;
using std::chrono::milliseconds;
using store_test::exec;
using store_test::scalar;

// Checks how evidence writes behave when the database is locked, first with injected errors and
// then with a real lock. db::put, db::remove and db::put_piece take RetryOptions whose sleeper the
// tests replace, so the waits can be read back or used to release the lock at a chosen moment. The
// database tests write through one store while a second connection holds the lock, then compare
// rows, search entries and change events. take_events() is read between steps because each check
// expects only the events raised since the last reading.
AppError database_error(std::string detail) { return AppError::from_sql(5, std::move(detail)); }

// A sleeper that only records the waits it was asked for.
struct Recorder {
  std::vector<long> waits;
  db::RetryOptions options() {
    db::RetryOptions o;
    // Returning true tells the retry to go on. The lambda holds a pointer to this Recorder, so the
    // Recorder must outlive the options it hands out.
    o.sleep = [this](milliseconds wait, std::stop_token) {
      waits.push_back(static_cast<long>(wait.count()));
      return true;
    };
    return o;
  }
};

TEST(RetryBusy, LockedDatabaseIsRepeatedFiveTimesAndTheSixthErrorReturned) {
  Recorder rec;
  int attempts = 0;
  Result<int> r = db::retry_busy(
      [&]() -> Result<int> {
        ++attempts;
        return contracts::fail(database_error("database is locked #" + std::to_string(attempts)));
      },
      rec.options());
  ASSERT_FALSE(r);
  EXPECT_EQ(attempts, 6);
  // The wait after attempt n is 15·n² ms: 15, 60, 135, 240, 375, or 825 ms in total. Six attempts
  // have five waits between them, with none after the last.
  EXPECT_EQ(rec.waits, (std::vector<long>{15, 60, 135, 240, 375}));
  EXPECT_EQ(r.error().code, ErrorCode::Database);
  EXPECT_EQ(r.error().message, "Error en la base de datos local.");
  // The attempt number in the text proves that the last error is returned, not the first.
  EXPECT_EQ(r.error().detail.value_or(""), "database is locked #6");
}

TEST(RetryBusy, OnlyALockedDatabaseIsRepeated) {
  struct Case {
    const char* name;
    AppError error;
  };
  // Without a detail there is no text to recognise the lock by, so the error is returned at once.
  AppError no_detail = database_error("x");
  no_detail.detail.reset();
  // The right text under another error code. A repeat needs both the database code and the exact
  // words 'database is locked'.
  AppError other_code = AppError::internal("database is locked");
  other_code.detail = "database is locked";
  const std::vector<Case> cases{
      {"another database failure", database_error("UNIQUE constraint failed: sources.id")},
      {"a locked table is another failure", database_error("database table is locked")},
      {"the text is matched with its case", database_error("Database is locked")},
      {"no detail", no_detail},
      {"another code with the same detail", other_code},
  };
  for (const auto& c : cases) {
    Recorder rec;
    int attempts = 0;
    contracts::Status st = db::retry_busy(
        [&]() -> contracts::Status {
          ++attempts;
          return contracts::fail(c.error);
        },
        rec.options());
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(attempts, 1) << c.name;
    EXPECT_TRUE(rec.waits.empty()) << c.name;
    EXPECT_EQ(st.error().detail, c.error.detail) << c.name;
    EXPECT_EQ(st.error().code, c.error.code) << c.name;
  }
}

TEST(RetryBusy, SuccessAfterLocksIsReturnedAsIs) {
  Recorder rec;
  int attempts = 0;
  Result<std::string> r = db::retry_busy(
      [&]() -> Result<std::string> {
        // Attempts 1 and 2 fail and the third succeeds, hence two recorded waits.
        if (++attempts < 3) return contracts::fail(database_error("database is locked"));
        return std::string("hecho");
      },
      rec.options());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "hecho");
  EXPECT_EQ(rec.waits, (std::vector<long>{15, 60}));
}

TEST(RetryBusy, AStopRequestEndsTheWaiting) {
  // The sleeper reports a stop: the error of that attempt comes back, nothing more runs.
  int attempts = 0;
  db::RetryOptions o;
  // A sleeper that returns false stands for a stop that arrived during the wait.
  o.sleep = [](milliseconds, std::stop_token) { return false; };
  auto st = db::retry_busy(
      [&]() -> contracts::Status {
        ++attempts;
        return contracts::fail(database_error("database is locked"));
      },
      o);
  EXPECT_FALSE(st);
  EXPECT_EQ(attempts, 1);

  // A stop already requested: no wait at all.
  std::stop_source stopped;
  // The operation still gets its one attempt when the stop was requested beforehand; only the wait
  // and the repeats are left out.
  stopped.request_stop();
  Recorder rec;
  auto options = rec.options();
  options.stop = stopped.get_token();
  attempts = 0;
  st = db::retry_busy(
      [&]() -> contracts::Status {
        ++attempts;
        return contracts::fail(database_error("database is locked"));
      },
      options);
  EXPECT_FALSE(st);
  EXPECT_EQ(attempts, 1);
  EXPECT_TRUE(rec.waits.empty());

  // The real sleeper wakes on the stop request long before its time.
  std::stop_source source;
  // The thread is declared after the stop source it uses, so it is joined before that source is
  // destroyed.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(milliseconds(20));
    source.request_stop();
  });
  // The result is false when a stop cut the wait short and true when the time ran out. A default
  // token can't receive a stop, so the second call runs its full millisecond.
  EXPECT_FALSE(db::sleep_unless_stopped(std::chrono::minutes(10), source.get_token()));
  EXPECT_TRUE(db::sleep_unless_stopped(milliseconds(1), std::stop_token{}));
}

ev::SourceRecord source(std::string id) {
  ev::SourceRecord s;
  s.id = std::move(id);
  s.title = "Sal y tensión";
  s.doi = "10.1/sal";
  s.retrieved_at = s.last_checked_at = "2025-01-01T10:00:00Z";
  return s;
}

// A database whose connections give up at once on a lock, and a second connection that holds one.
class EvidenceDb : public store_test::RecordStoreTest {
 protected:
  void SetUp() override {
    RecordStoreTest::SetUp();
    core::store::PoolOptions fast;
    // With no busy timeout, SQLite reports the lock at once instead of waiting inside the call, so
    // the waits seen by the tests are those of the retry alone.
    fast.busy_timeout = milliseconds(0);
    fast_pool = store_test::open_pool(dir.path() / "lumivale.sqlite", fast);
    ASSERT_TRUE(fast_pool);
    // The store's change hook writes 'type:id' to the event list under its mutex; the tests later
    // compare those strings.
    fast_store = std::make_unique<core::store::RecordStore>(fast_pool, [this](std::string_view e, std::string_view id) {
      std::lock_guard lock(mutex);
      events.emplace_back(std::string(e) + ":" + std::string(id));
    });
    // The lock needs a connection of its own, opened outside the pool, so that it conflicts with
    // the writes of fast_store.
    auto holder = core::store::Connection::open(dir.path() / "lumivale.sqlite", fast);
    ASSERT_TRUE(holder);
    locker = std::move(*holder);
  }
  // An exclusive transaction keeps other connections from writing until unlock() commits it. It
  // changes no data itself.
  void lock() { ASSERT_TRUE(locker->exec_script("BEGIN EXCLUSIVE")); }
  void unlock() { ASSERT_TRUE(locker->exec_script("COMMIT")); }

  std::shared_ptr<core::store::Pool> fast_pool;
  std::unique_ptr<core::store::RecordStore> fast_store;
  std::unique_ptr<core::store::Connection> locker;
};

TEST_F(EvidenceDb, ALockReleasedDuringTheWaitsLetsTheWriteThrough) {
  lock();
  std::vector<long> waits;
  db::RetryOptions o;
  o.sleep = [&](milliseconds wait, std::stop_token stop) {
    waits.push_back(static_cast<long>(wait.count()));
    // Attempts 1 and 2 meet the lock. It is released during the second wait, so attempt 3 succeeds
    // and exactly 15 and 60 are recorded.
    if (waits.size() == 2) unlock();  // the other writer finishes during the second wait
    return db::sleep_unless_stopped(wait, stop);
  };
  auto st = db::put(*fast_store, source("s1"), o);
  ASSERT_TRUE(st) << st.error().detail.value_or("");
  EXPECT_EQ(waits, (std::vector<long>{15, 60}));
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM sources WHERE id = 's1' AND doi = '10.1/sal'"), 1);
  // The search entry is written along with the source, so a save that needed repeats must still
  // leave one row in both tables.
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM search_index WHERE entity_type = 'source' AND entity_id = 's1'"), 1);
  // Three attempts raise a single event, because only the write that went through is announced.
  EXPECT_EQ(take_events(), std::vector<std::string>{"source:s1"});
}

TEST_F(EvidenceDb, ALockHeldThroughoutGivesTheLockError) {
  lock();
  Recorder rec;
  auto st = db::put(*fast_store, source("s1"), rec.options());
  ASSERT_FALSE(st);
  EXPECT_EQ(rec.waits, (std::vector<long>{15, 60, 135, 240, 375}));
  EXPECT_EQ(st.error().code, ErrorCode::Database);
  EXPECT_NE(st.error().detail.value_or("").find("database is locked"), std::string::npos);
  // A write that ends in an error announces nothing, and the count below shows that its six
  // attempts left no row.
  EXPECT_TRUE(take_events().empty());
  unlock();
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM sources"), 0);

  // Deleting while locked is repeated the same way.
  lock();
  Recorder rec2;
  auto removed = db::remove<ev::SourceRecord>(*fast_store, "s1", rec2.options());
  ASSERT_FALSE(removed);
  EXPECT_EQ(rec2.waits.size(), 5u);
  unlock();
}

TEST_F(EvidenceDb, SavesDeletionsAndPieces) {
  Recorder rec;
  ev::SourceRecord s = source("s1");
  ASSERT_TRUE(db::put(*store, s, rec.options()));
  // Kept to show that the second save updates the row in place: the creation time must stay the
  // same while the other columns change.
  const std::string created = text("SELECT created_at FROM sources WHERE id = 's1'");
  s.doi.reset();
  s.pmid = "123";
  ASSERT_TRUE(db::put(*store, s, rec.options()));
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM sources"), 1);
  EXPECT_EQ(text("SELECT created_at FROM sources WHERE id = 's1'"), created);
  // Clearing an optional field must set its column to NULL; the old DOI may not linger after the
  // update.
  EXPECT_EQ(text("SELECT doi FROM sources WHERE id = 's1'"), "<null>");
  EXPECT_EQ(text("SELECT pmid FROM sources WHERE id = 's1'"), "123");
  EXPECT_EQ(take_events(), (std::vector<std::string>{"source:s1", "source:s1"}));

  // Deleting a claim that is not there: false, no event, and a stray search entry under its id
  // is cleared all the same.
  ASSERT_TRUE(core::store::reindex(*pool, "claim", "fantasma", {"t", "b", std::nullopt}));
  auto gone = db::remove<ev::Claim>(*store, "fantasma", rec.options());
  ASSERT_TRUE(gone);
  // Deleting something absent is a success with the value false, not an error.
  EXPECT_FALSE(*gone);
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM search_index WHERE entity_id = 'fantasma'"), 0);
  EXPECT_TRUE(take_events().empty());

  auto removed = db::remove<ev::SourceRecord>(*store, "s1", rec.options());
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  EXPECT_EQ(take_events(), std::vector<std::string>{"source:s1"});
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM search_index WHERE entity_id = 's1'"), 0);

  // A piece of a missing project breaks a constraint: one attempt, the error as it came.
  contracts::ContentPiece piece;
  piece.id = "p1";
  piece.project_id = "nadie";
  piece.title = "Pieza";
  auto refused = db::put_piece(*store, piece, rec.options());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::Database);
  // A constraint failure carries the same database code as a lock, so only its text keeps it from
  // being repeated. The recorder is shared by the whole test, so this also covers the saves and
  // deletions above.
  EXPECT_TRUE(rec.waits.empty());

  // The identity goes in first because the project row refers to it. With the project in place,
  // the piece that was refused above is accepted.
  exec(*pool,
       "INSERT INTO identities VALUES ('i1', '', NULL, 't', 't');"
       "INSERT INTO projects(id, identity_id, name, root_dir, created_at, updated_at) VALUES "
       "('pr1', 'i1', 'P', '/p', 't', 't')");
  piece.project_id = "pr1";
  ASSERT_TRUE(db::put_piece(*store, piece, rec.options()));
  EXPECT_EQ(take_events(), std::vector<std::string>{"piece:p1"});
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM content_pieces WHERE id = 'p1'"), 1);
  EXPECT_TRUE(rec.waits.empty());
}

}  // namespace

}  // namespace db_test
