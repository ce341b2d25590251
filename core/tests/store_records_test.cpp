/*
 * Runs the record store, the content piece functions, the search text helpers and the connection
 * pool against SQLite databases, and compares results, stored bytes, change events and error
 * codes. The two sample types are tied to tables by specialising Stored, which gives the store the
 * table, the key columns and the optional search text. Tests built on the fixture write through
 * the store, then look past it with direct SQL on the same pool to see what reached the tables.
 * Several also damage rows by SQL, or hold a lock or a connection, to see how reads and writes
 * fail. Events gather in one list that take_events() empties, so a test drops the events of its
 * set-up before it checks the next step.
 */
#include <cmath>
#include <fstream>
#include <limits>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "contracts/json/dialect.hpp"
#include "contracts/piece_records.hpp"
#include "core/store/pieces.hpp"
#include "core/store/store.hpp"
#include "core/tests/store_fixture.hpp"

// Small records of the shapes the store keeps, declared the way every record of the program is.
namespace store_rec {

enum class Status { Draft, Done };
// The texts are matched exactly, case included: a stored "draft" is refused on reading, while
// "DRAFT" is accepted.
LUMI_JSON_ENUM(Status, (Draft, "DRAFT"), (Done, "DONE"))

struct Note {  // kept in the ideas table: key columns line_id and status, with a search entry
  std::string id;
  std::optional<std::string> line_id;
  Status status = Status::Draft;
  std::string title;
  std::string summary;
  std::string rationale;
  double score = 0;
};
// The order of the names here is the order of the keys in the stored JSON, which the round trip
// test compares as a whole text.
LUMI_JSON_RECORD(Note, id, line_id, status, title, summary, rationale, score)

struct Profile {  // kept in brand_profiles: no key columns, no search entry, id from identity_id
  std::string identity_id;
  std::string motto;
};
LUMI_JSON_RECORD(Profile, identity_id, motto)

}  // namespace store_rec

template <>
struct core::store::Stored<store_rec::Note> {
  static constexpr std::string_view table = "ideas";
  static constexpr std::string_view entity = "idea";
  static constexpr std::array<std::string_view, 2> key_columns{"line_id", "status"};
  static std::string id(const store_rec::Note& r) { return r.id; }
  // Values must stand in the order of key_columns, here line_id and then status. An empty line_id
  // is stored as NULL, and the status goes in as its JSON text, for example "DRAFT".
  static std::vector<std::optional<std::string>> keys(const store_rec::Note& r) {
    return {r.line_id, enum_text(r.status)};
  }
  // The searchable body is the summary, a space and the rationale. That is why a hit on the
  // summary "Cardiología para pacientes" shows "Motivo" at the end of its snippet.
  static std::optional<SearchDoc> search(const store_rec::Note& r) {
    return SearchDoc{r.title, r.summary + " " + r.rationale, std::nullopt};
  }
};

// Without a search function the store writes no search entry for this type, and without key
// columns list_by refuses whatever column it is given.
template <>
struct core::store::Stored<store_rec::Profile> {
  static constexpr std::string_view table = "brand_profiles";
  static constexpr std::string_view entity = "brand_profile";
  static constexpr std::array<std::string_view, 0> key_columns{};
  static std::string id(const store_rec::Profile& r) { return r.identity_id; }
};

using contracts::ErrorCode;
using core::store::RecordStore;
using store_rec::Note;
using store_rec::Profile;
using store_test::exec;
using store_test::scalar;

namespace store_records_test {

namespace {

class StoreRecords : public store_test::RecordStoreTest {};

// The texts are fixed so that tests can compare whole documents, and 0.5 has an exact binary form,
// so it prints back as 0.5.
Note note(std::string id, std::optional<std::string> line, store_rec::Status status = store_rec::Status::Draft) {
  return Note{std::move(id), std::move(line), status, "Dolor torácico", "Resumen", "Motivo", 0.5};
}

}  // namespace

TEST(StoreStatements, UpsertTextIsBuiltFromTheDeclaration) {
  // Key columns go between id and data, so two keys make six placeholders and no keys make four.
  // created_at is in the insert list but not in the update list, which is what lets it survive a
  // rewrite of the same id.
  const std::array<std::string_view, 2> keys{"doi", "pmid"};
  EXPECT_EQ(core::store::detail::upsert_sql("sources", keys),
            "INSERT INTO sources(id, doi, pmid, data, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?) ON "
            "CONFLICT(id) DO UPDATE SET data = excluded.data, updated_at = excluded.updated_at, doi = excluded.doi, "
            "pmid = excluded.pmid");
  EXPECT_EQ(core::store::detail::upsert_sql("brand_profiles", {}),
            "INSERT INTO brand_profiles(id, data, created_at, updated_at) VALUES (?, ?, ?, ?) ON CONFLICT(id) DO "
            "UPDATE SET data = excluded.data, updated_at = excluded.updated_at");
}

TEST_F(StoreRecords, PutGetListDeleteRoundTrip) {
  ASSERT_TRUE(store->put(note("n1", "L1")));
  EXPECT_EQ(take_events(), std::vector<std::string>{"idea:n1"});
  EXPECT_EQ(text("SELECT data FROM ideas WHERE id = 'n1'"),
            R"({"id":"n1","line_id":"L1","status":"DRAFT","title":"Dolor torácico","summary":"Resumen","rationale":"Motivo","score":0.5})");
  EXPECT_EQ(text("SELECT status FROM ideas WHERE id = 'n1'"), "DRAFT");
  const std::string created = text("SELECT created_at FROM ideas WHERE id = 'n1'");
  // A first write gives both time columns the same value.
  EXPECT_EQ(created, text("SELECT updated_at FROM ideas WHERE id = 'n1'"));

  auto got = store->get<Note>("n1");
  ASSERT_TRUE(got) << got.error().detail.value_or("");
  EXPECT_EQ(got->title, "Dolor torácico");

  // A second write replaces data, keys and updated_at, keeps created_at; an absent key becomes NULL.
  auto changed = note("n1", std::nullopt, store_rec::Status::Done);
  changed.title = "Otro";
  ASSERT_TRUE(store->put(changed));
  EXPECT_EQ(text("SELECT created_at FROM ideas WHERE id = 'n1'"), created);
  EXPECT_EQ(text("SELECT line_id FROM ideas WHERE id = 'n1'"), "<null>");
  EXPECT_EQ(text("SELECT status FROM ideas WHERE id = 'n1'"), "DONE");
  EXPECT_EQ(text("SELECT title FROM search_index WHERE entity_type = 'idea' AND entity_id = 'n1'"), "Otro");
  // Still one entry after two writes of n1: the second write replaces the search entry instead of
  // adding another.
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM search_index"), 1);

  ASSERT_TRUE(store->put(note("n2", "L1")));
  ASSERT_TRUE(store->put(note("n3", "L1")));
  // Drops the events of the last three writes, so that the check after the removal sees that one
  // event alone.
  take_events();
  // n1 lost its line in the second write, so just n2 and n3 are left under L1.
  auto by_line = store->list_by<Note>("line_id", "L1");
  ASSERT_TRUE(by_line);
  ASSERT_EQ(by_line->size(), 2u);
  // Should both writes carry the same time, the greater id puts n3 first too, so the check does
  // not hang on the resolution of the clock.
  EXPECT_EQ((*by_line)[0].id, "n3");  // written last
  EXPECT_EQ((*by_line)[1].id, "n2");
  auto done = store->list_by<Note>("status", "DONE");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->size(), 1u);
  // Key values are compared with case, and a value without rows gives an empty list, not an error.
  EXPECT_TRUE(store->list_by<Note>("status", "done")->empty());

  // Equal updated_at: the greater id first. Later writes first, whatever their creation.
  exec(*pool, "UPDATE ideas SET updated_at = '2030-01-01T00:00:00Z'");
  auto all = store->list_all<Note>(100);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].id, "n3");
  EXPECT_EQ((*all)[2].id, "n1");
  // Limits below 1 are raised to 1. SQLite reads a negative LIMIT as no limit, so -5 passed on as
  // it is would return all three rows.
  EXPECT_EQ(store->list_all<Note>(0)->size(), 1u);
  EXPECT_EQ(store->list_all<Note>(-5)->size(), 1u);
  EXPECT_EQ(store->list_all<Note>(20000)->size(), 3u);

  // Delete: true and one event; again: false, no event, the search entry is gone in both cases.
  auto removed = store->remove<Note>("n1");
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  EXPECT_EQ(take_events(), std::vector<std::string>{"idea:n1"});
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM search_index WHERE entity_id = 'n1'"), 0);
  // Plants a search entry with no row behind it. Removing "ghost" must clear that entry although
  // no row is deleted, and the result is still false with no event.
  ASSERT_TRUE(core::store::reindex(*pool, "idea", "ghost", {"t", "b", std::nullopt}));
  auto again = store->remove<Note>("ghost");
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_TRUE(take_events().empty());
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM search_index WHERE entity_id = 'ghost'"), 0);
}

TEST_F(StoreRecords, MissingAndExactIds) {
  // The table is empty in the first pass only, since each pass ends by writing n1. So "N1" and "
  // n1" miss next to a real n1, which shows that ids are compared without folding case or
  // trimming.
  for (const char* id : {"nope", "N1", " n1", ""}) {
    SCOPED_TRACE(id);
    auto found = store->find<Note>(id);
    // find treats a missing id as a success holding nothing, while get turns the same case into
    // NotFound.
    ASSERT_TRUE(found);
    EXPECT_FALSE(found->has_value());
    auto got = store->get<Note>(id);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, ErrorCode::NotFound);
    EXPECT_EQ(got.error().message, "No se ha encontrado: idea");
    EXPECT_FALSE(got.error().detail);
    ASSERT_TRUE(store->put(note("n1", std::nullopt)));
  }
}

TEST_F(StoreRecords, TypeWithoutKeysOrSearchEntry) {
  // The store writes no search entry for a Profile, so this one is put in by hand. It must survive
  // the write of i1 and go away with the removal of i1.
  ASSERT_TRUE(core::store::reindex(*pool, "brand_profile", "i1", {"x", "", std::nullopt}));
  ASSERT_TRUE(store->put(Profile{"i1", "Ciencia clara"}));
  EXPECT_EQ(take_events(), std::vector<std::string>{"brand_profile:i1"});
  EXPECT_EQ(text("SELECT title FROM search_index WHERE entity_id = 'i1'"), "x");  // untouched
  auto found = store->find<Profile>("i1");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->motto, "Ciencia clara");
  // identity_id supplies the row's id but is not a declared key column, so it cannot be used for
  // listing.
  auto by = store->list_by<Profile>("identity_id", "i1");
  ASSERT_FALSE(by);
  EXPECT_EQ(*by.error().detail, "clave no indexada en brand_profiles: identity_id");
  ASSERT_TRUE(store->remove<Profile>("i1"));
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM search_index"), 0);
}

TEST_F(StoreRecords, CallerColumnsNeverReachTheStatement) {
  ASSERT_TRUE(store->put(note("n1", "L1")));
  // SQL cannot bind a column name, so the name has to equal one of key_columns before it enters
  // the statement. "Status" fails on case; id and data are real columns of the table but not
  // declared keys.
  for (std::string column : {"status; DROP TABLE ideas", "Status", "id", "", "line_id = line_id OR 1=1 --",
                             "data", "title"}) {
    SCOPED_TRACE(column);
    auto r = store->list_by<Note>(column, "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::Internal);
    EXPECT_EQ(r.error().message, "Se ha producido un error interno.");
    EXPECT_EQ(*r.error().detail, "clave no indexada en ideas: " + column);
  }
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM ideas"), 1);
  // Values are bound, never spliced.
  auto hostile = store->list_by<Note>("line_id", "L1' OR '1'='1");
  ASSERT_TRUE(hostile);
  EXPECT_TRUE(hostile->empty());
}

TEST_F(StoreRecords, DamagedDocumentsAreIntegrityErrors) {
  ASSERT_TRUE(store->put(note("good", "L1")));
  ASSERT_TRUE(store->put(note("bad", "L2")));
  // In order: an empty text, an array in place of an object, text after the closing brace, a
  // repeated key, and an enum text in the wrong case.
  const char* damaged[] = {
      "",
      "[1,2]",
      R"({"id":"bad","line_id":null,"status":"DRAFT","title":"t","summary":"s","rationale":"r","score":1} x)",
      R"({"id":"bad","id":"bad","line_id":null,"status":"DRAFT","title":"t","summary":"s","rationale":"r","score":1})",
      R"({"id":"bad","line_id":null,"status":"draft","title":"t","summary":"s","rationale":"r","score":1})",
  };
  for (const char* data : damaged) {
    SCOPED_TRACE(data);
    auto lease = pool->acquire();
    // Writes below the store, which would not produce such texts. Only data changes: the column
    // line_id stays "L2" even where the document says null, so listing by L2 still reaches the bad
    // row.
    auto st = core::store::Statement::prepare(**lease, "UPDATE ideas SET data = ? WHERE id = 'bad'");
    ASSERT_TRUE(st && st->bind(1, std::string_view(data)) && st->run());
    lease = {};
    // map unwraps the optional, so that both calls have one type and share the checks. On an error
    // the lambda does not run, so nothing empty is dereferenced.
    for (auto r : {store->get<Note>("bad"), store->find<Note>("bad").map([](auto o) { return *o; })}) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().code, ErrorCode::Integrity);
      EXPECT_EQ(r.error().message, "Un registro guardado no tiene el formato esperado.");
      // rfind with position 0 tests for a prefix: the detail must begin with the table name, and
      // the wording after it is left open.
      EXPECT_EQ(r.error().detail->rfind("ideas: ", 0), 0u) << *r.error().detail;
    }
    // One unreadable row fails the whole list; it is not skipped.
    EXPECT_FALSE(store->list_all<Note>(10));
    EXPECT_EQ(store->list_by<Note>("line_id", "L2").error().code, ErrorCode::Integrity);
    EXPECT_TRUE(store->list_by<Note>("line_id", "L1"));  // the bad row left out: fine
    EXPECT_EQ(text("SELECT data FROM ideas WHERE id = 'bad'"), data);  // never repaired
  }
  // Trailing white space is fine.
  exec(*pool,
       "UPDATE ideas SET data = '{\"id\":\"bad\",\"line_id\":null,\"status\":\"DRAFT\",\"title\":\"t\",\"summary\":"
       "\"s\",\"rationale\":\"r\",\"score\":1} \n\t' WHERE id = 'bad'");
  EXPECT_TRUE(store->get<Note>("bad"));
}

TEST_F(StoreRecords, NonFiniteFloatsAreRefused) {
  // JSON has no form for NaN or infinity, so put and snapshot both refuse the record, and the
  // counts below show that neither leaves a row or a version behind.
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    auto n = note("n1", std::nullopt);
    n.score = bad;
    auto st = store->put(n);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code, ErrorCode::InvalidInput);
    EXPECT_EQ(st.error().message, "Los datos no tienen el formato esperado.");
    auto snap = store->snapshot("idea", "n1", "", n);
    ASSERT_FALSE(snap);
    EXPECT_EQ(snap.error().code, ErrorCode::InvalidInput);
  }
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM ideas"), 0);
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM entity_history"), 0);
  EXPECT_TRUE(take_events().empty());
}

TEST_F(StoreRecords, BusyDatabaseIsADatabaseErrorWithoutEvent) {
  ASSERT_TRUE(store->put(note("n1", "L1")));
  take_events();
  // Hold the write lock beyond the busy time-out of a short-lived pool.
  core::store::PoolOptions quick;
  // A pool opened with default options waits 10000 ms for a lock, as SettingsOnEveryConnection
  // shows; 50 ms keeps this test short.
  quick.busy_timeout = std::chrono::milliseconds(50);
  // SQLite locks work between connections to one file, so this must be the database that the
  // fixture's pool has open, or there would be no lock to meet.
  auto fast = store_test::open_pool(dir.path() / "lumivale.sqlite", quick);
  // Events of the second store go into the fixture's list, so the empty list at the end speaks for
  // fast_store as well.
  RecordStore fast_store(fast, [this](std::string_view e, std::string_view i) {
    events.emplace_back(std::string(e) + ":" + std::string(i));
  });
  auto lease = pool->acquire();
  // IMMEDIATE takes the write lock at once. A plain BEGIN would wait for its first write, and put
  // would then succeed.
  ASSERT_TRUE((*lease)->exec_script("BEGIN IMMEDIATE"));
  auto st = fast_store.put(note("n2", "L1"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, ErrorCode::Database);
  EXPECT_NE(st.error().detail->find("locked"), std::string::npos) << *st.error().detail;
  ASSERT_TRUE((*lease)->exec_script("ROLLBACK"));
  EXPECT_TRUE(take_events().empty());
}

// A row read with its text, and that text kept as a history version as it is: a row in another
// spelling than the writer's (keys in another order, white space after it) reads as the record,
// and its version holds the same bytes.
TEST_F(StoreRecords, RowTextKeptAsAHistoryVersion) {
  ASSERT_TRUE(store->put(note("n1", "L1")));
  const std::string spelled =
      "{\"title\":\"Otro\",\"id\":\"n1\",\"line_id\":\"L1\",\"status\":\"DRAFT\",\"summary\":\"s\","
      "\"rationale\":\"r\",\"score\":1} \n";
  // The text can be spliced into the statement because it holds no single quote.
  exec(*pool, "UPDATE ideas SET data = '" + spelled + "' WHERE id = 'n1'");
  auto row = store->find_row<Note>("n1");
  ASSERT_TRUE(row && *row);
  // The text is what the column holds, not the record written out again; a rewrite would change
  // the key order and lose the trailing white space.
  EXPECT_EQ((*row)->text, spelled);
  EXPECT_EQ((*row)->record.title, "Otro");
  EXPECT_EQ((*row)->record.score, 1.0);
  // -1 stands for a failed call, which no real version can be mistaken for, since numbers start at
  // 1. put recorded no history, so this is version 1.
  EXPECT_EQ(store->snapshot_row("idea", "n1", "Antes", **row).value_or(-1), 1);
  EXPECT_EQ(text("SELECT snapshot FROM entity_history WHERE entity_id = 'n1'"), spelled);
  auto v1 = store->history_snapshot<Note>("idea", "n1", 1);
  ASSERT_TRUE(v1);
  EXPECT_EQ(v1->title, "Otro");
  auto none = store->find_row<Note>("nada");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

// Numbers run separately for each pair of entity type and id: script/s1 reaches 3 while deck/s1
// and script/s2 both get 1. The type is whatever the caller passes, not the entity declared for
// Note, and no stored row is needed.
TEST_F(StoreRecords, HistoryVersions) {
  auto n = note("s1", std::nullopt);
  EXPECT_EQ(store->snapshot("script", "s1", "Primera", n).value_or(-1), 1);
  n.title = "Cambiado";
  EXPECT_EQ(store->snapshot("script", "s1", "", n).value_or(-1), 2);
  EXPECT_EQ(store->snapshot("script", "s1", "  con blancos ", n).value_or(-1), 3);
  EXPECT_EQ(store->snapshot("deck", "s1", "", n).value_or(-1), 1);
  EXPECT_EQ(store->snapshot("script", "s2", "", n).value_or(-1), 1);
  EXPECT_TRUE(take_events().empty());

  auto h = store->history("script", "s1");
  ASSERT_TRUE(h);
  ASSERT_EQ(h->size(), 3u);
  // The newest version comes first, so index 2 holds version 1.
  EXPECT_EQ((*h)[0].version, 3u);
  EXPECT_EQ((*h)[0].summary, "  con blancos ");
  EXPECT_EQ((*h)[2].summary, "Primera");
  EXPECT_FALSE((*h)[2].created_at.empty());
  EXPECT_TRUE(store->history("Script", "s1")->empty());
  EXPECT_TRUE(store->history("nothing", "x")->empty());

  auto v1 = store->history_snapshot<Note>("script", "s1", 1);
  ASSERT_TRUE(v1);
  EXPECT_EQ(v1->title, "Dolor torácico");
  // These are the numbers just outside the existing range of 1 to 3.
  for (std::uint32_t v : {0u, 4u}) {
    auto missing = store->history_snapshot<Note>("script", "s1", v);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
    EXPECT_EQ(missing.error().message, "No se ha encontrado: versión");
  }
  exec(*pool, "UPDATE entity_history SET snapshot = '{\"id\":1}' WHERE entity_type = 'script' AND version = 2");
  // A damaged version is reported as InvalidInput, unlike a damaged row of a record table, which
  // is an Integrity error.
  auto bad = store->history_snapshot<Note>("script", "s1", 2);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, ErrorCode::InvalidInput);
  EXPECT_EQ(bad.error().message, "Los datos no tienen el formato esperado.");
}

TEST_F(StoreRecords, PutVersionedWritesRowAndVersionTogether) {
  auto n = note("v1", "l1");
  EXPECT_EQ(store->put_versioned(n, "Primera").value_or(-1), 1);
  n.title = "Corazón";
  EXPECT_EQ(store->put_versioned(n, "").value_or(-1), 2);
  // Each call announces the row once; the version adds no event of its own.
  EXPECT_EQ(take_events(), (std::vector<std::string>{"idea:v1", "idea:v1"}));
  // The row, its search entry and the version hold the same text.
  EXPECT_EQ(text("SELECT data FROM ideas WHERE id = 'v1'"), contracts::json::to_text(n));
  EXPECT_EQ(text("SELECT snapshot FROM entity_history WHERE version = 2"), contracts::json::to_text(n));
  // The accented title is found without its accent, and it came with the second write, so the
  // search entry followed the row.
  auto hits = store->search({"corazon"});
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ(hits->front().entity_id, "v1");

  // A version that cannot be written takes the row back with it, and nothing is announced.
  exec(*pool,
       "CREATE TRIGGER no_versions BEFORE INSERT ON entity_history BEGIN SELECT RAISE(ABORT, 'sin versiones'); END");
  n.title = "Nunca";
  // RAISE(ABORT) undoes only the statement that fired it. That the title stays "Corazón" therefore
  // means the row, its search entry and the version share one transaction, and that the event
  // waits for its success.
  auto failed = store->put_versioned(n, "x");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, ErrorCode::Database);
  EXPECT_EQ(store->get<Note>("v1")->title, "Corazón");
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM entity_history WHERE entity_id = 'v1'"), 2);
  EXPECT_TRUE(store->search({"nunca"})->empty());
  EXPECT_TRUE(take_events().empty());
}

// Finding the next number and inserting it must be one step under the write lock. Otherwise two
// writers could read the same highest version and both use the number after it.
TEST_F(StoreRecords, HistoryVersionsUnderConcurrentWriters) {
  constexpr int kThreads = 8;
  constexpr int kEach = 20;
  // Sized before the threads start, so each thread appends to its own element and no lock is
  // needed.
  std::vector<std::vector<std::int64_t>> got(kThreads);
  {
    // The jthreads join when this block ends, so the results are complete before they are read
    // below.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          auto v = store->snapshot("script", "same", "", note("same", std::nullopt));
          got[t].push_back(v.value_or(-1));
        }
      });
    }
  }
  std::set<std::int64_t> all;
  for (const auto& g : got) all.insert(g.begin(), g.end());
  // 160 different numbers with lowest 1 and highest 160 can only be 1 to 160 without a gap or a
  // repeat. A failed call would add -1 and break the check of the lowest.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(*all.begin(), 1);
  EXPECT_EQ(*all.rbegin(), kThreads * kEach);
  EXPECT_EQ(scalar(*pool, "SELECT count(DISTINCT version) FROM entity_history"), kThreads * kEach);
}

TEST_F(StoreRecords, SearchWithAccentsAndPrefixes) {
  auto a = note("a", std::nullopt);
  a.title = "Corazón y dolor torácico";
  a.summary = "Cardiología para pacientes";
  auto b = note("b", std::nullopt);
  b.title = "Vacunas";
  b.summary = "El niño y la gripe";
  ASSERT_TRUE(store->put(a));
  ASSERT_TRUE(store->put(b));
  struct Case {
    const char* query;
    std::vector<std::string> ids;
  };
  // Case and accents are ignored, "card" matches as a prefix, and all words must be present, so
  // "toracico vacunas" finds nothing. OR and NEAR are plain words here: as an operator, OR would
  // make the last query match both notes. A blank query gives an empty result, not an error.
  const Case cases[] = {
      {"corazon", {"a"}},          {"CORAZÓN", {"a"}},        {"card", {"a"}},
      {"nino gripe", {"b"}},       {"dolor-torácico", {"a"}}, {"toracico vacunas", {}},
      {"\"OR\" NEAR( *", {}},      {"   ", {}},              {"vacunas OR corazon", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto hits = store->search({c.query, {}, std::nullopt, std::nullopt});
    ASSERT_TRUE(hits) << hits.error().detail.value_or("");
    std::vector<std::string> ids;
    for (const auto& h : *hits) ids.push_back(h.entity_id);
    EXPECT_EQ(ids, c.ids);
  }
  auto hits = store->search({"pacientes", {"idea"}, std::nullopt, 5});
  ASSERT_TRUE(hits && hits->size() == 1);
  // The escaped bytes are the marks ‹ and › set around the matched word.
  EXPECT_EQ((*hits)[0].snippet, "Cardiología para \xE2\x80\xB9pacientes\xE2\x80\xBA Motivo");
  EXPECT_TRUE(store->search({"pacientes", {"script"}, std::nullopt, 5})->empty());
  // Notes are indexed without a project, so a search narrowed to one leaves them out.
  EXPECT_TRUE(store->search({"pacientes", {}, std::string("p1"), 5})->empty());
}

TEST(StoreText, QueriesAndPlainText) {
  // Each run of letters and digits is quoted, which strips operators of their meaning, and gets a
  // star for prefix matching. FTS5 requires all terms that are merely set side by side.
  EXPECT_EQ(core::store::fts_query("dolor-torácico"), "\"dolor\"* \"torácico\"*");
  EXPECT_EQ(core::store::fts_query("niño's café_2024"), "\"niño\"* \"s\"* \"café\"* \"2024\"*");
  EXPECT_EQ(core::store::fts_query("a \"b\" OR c"), "\"a\"* \"b\"* \"OR\"* \"c\"*");
  // Nothing but separators leaves no word, and the empty result tells the caller that there is no
  // query to run.
  EXPECT_EQ(core::store::fts_query(" ,.;- "), std::nullopt);
  // Only the first 12 words are kept; 13, 14 and 15 are dropped.
  EXPECT_EQ(core::store::fts_query("1 2 3 4 5 6 7 8 9 10 11 12 13 14 15"),
            "\"1\"* \"2\"* \"3\"* \"4\"* \"5\"* \"6\"* \"7\"* \"8\"* \"9\"* \"10\"* \"11\"* \"12\"*");

  // script_plain_text is given these local types, so it depends on the members scenes, blocks and
  // text, not on one particular script type.
  struct Block {
    std::string text;
  };
  struct Scene {
    std::vector<Block> blocks;
  };
  struct Script {
    std::vector<Scene> scenes;
  };
  EXPECT_EQ(core::store::script_plain_text(Script{}), "");
  // Unicode spaces count as blank too: the second block is a single em space.
  EXPECT_EQ(core::store::script_plain_text(Script{{Scene{{Block{" \t"}, Block{"\xE2\x80\x83"}}}}}), "");
  // Blocks are trimmed, a no-break space included, and joined by an empty line. The blank block
  // adds neither text nor a separator.
  EXPECT_EQ(core::store::script_plain_text(Script{{Scene{{Block{"  uno \xC2\xA0"}, Block{""}}}, Scene{{Block{"dos"}}}}}),
            "uno\n\ndos");
  std::string accented;
  for (int i = 0; i < 121; ++i) accented += "é";
  // "é" takes two bytes in UTF-8, so 120 characters are 240 bytes. Counting bytes would keep just
  // 60 of them.
  EXPECT_EQ(core::store::first_chars(accented, 120).size(), 240u);
  EXPECT_EQ(core::store::first_chars("corto", 120), "corto");
}

// ---- content pieces ---------------------------------------------------------------------------

class StorePieces : public StoreRecords {
 protected:
  // The base set-up must come first because it provides the pool. The identity is inserted before
  // the project that refers to it, and pieces need project p1 to exist, since foreign keys are
  // enforced.
  void SetUp() override {
    StoreRecords::SetUp();
    exec(*pool,
         "INSERT INTO identities VALUES ('i1', '', NULL, 't', 't');"
         "INSERT INTO projects(id, identity_id, name, root_dir, created_at, updated_at) VALUES "
         "('p1', 'i1', 'P', '/p', 't', 't')");
  }
  // The old updated_at is there to be overwritten: reading it back unchanged would mean that the
  // write did not set its own time.
  static contracts::ContentPiece piece(std::string id) {
    contracts::ContentPiece p;
    p.id = std::move(id);
    p.project_id = "p1";
    p.title = "Hilo sobre vacunas";
    p.tags = {"gripe", "niños"};
    p.created_at = "2024-01-01T00:00:00Z";
    p.updated_at = "1999-01-01T00:00:00Z";
    return p;
  }
};

TEST_F(StorePieces, WriteReadListDelete) {
  using core::store::PieceFilter;
  using Piece = contracts::ContentPiece;
  auto p = piece("c1");
  ASSERT_TRUE(core::store::put_piece(*store, p));
  EXPECT_EQ(take_events(), std::vector<std::string>{"piece:c1"});
  EXPECT_EQ(text("SELECT tags FROM content_pieces WHERE id = 'c1'"), "[\"gripe\",\"niños\"]");
  EXPECT_EQ(text("SELECT audience FROM content_pieces WHERE id = 'c1'"), "<null>");
  EXPECT_EQ(text("SELECT project_id FROM search_index WHERE entity_type = 'piece'"), "p1");
  auto got = core::store::get_piece<Piece>(*store, "c1");
  ASSERT_TRUE(got) << got.error().detail.value_or("");
  // On the first write created_at is taken from the piece, while updated_at is replaced.
  EXPECT_EQ(got->created_at, "2024-01-01T00:00:00Z");
  EXPECT_NE(got->updated_at, "1999-01-01T00:00:00Z");
  EXPECT_EQ(got->tags, p.tags);
  EXPECT_FALSE(got->audience);

  // A rewrite keeps created_at.
  p.created_at = "2025-05-05T00:00:00Z";
  p.status = contracts::WorkflowStatus::Editing;
  p.audience = contracts::Audience::Press;
  p.derived_from_piece_id = std::nullopt;
  ASSERT_TRUE(core::store::put_piece(*store, p));
  got = core::store::get_piece<Piece>(*store, "c1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->created_at, "2024-01-01T00:00:00Z");
  EXPECT_EQ(got->audience, contracts::Audience::Press);

  auto derived = piece("c2");
  derived.derived_from_piece_id = "c1";
  ASSERT_TRUE(core::store::put_piece(*store, derived));
  // c2 still has its default status, so the filter leaves c1 alone.
  auto listed = core::store::list_pieces<Piece>(*store, PieceFilter{"status", "EDITING"});
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(core::store::list_pieces<Piece>(*store, std::nullopt)->front().id, "c2");
  EXPECT_TRUE(core::store::list_pieces<Piece>(*store, PieceFilter{"project_id", "none"})->empty());
  for (const char* bad : {"kind", "edl_id", "Status", "", "status; DROP TABLE content_pieces"}) {
    auto r = core::store::list_pieces<Piece>(*store, PieceFilter{bad, "x"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::Internal);
    EXPECT_EQ(*r.error().detail, std::string("clave no admitida: ") + bad);
  }

  // Bad tags read as none; a bad enum text is INVALID_INPUT for reads and whole lists.
  exec(*pool, "UPDATE content_pieces SET tags = '{\"a\":1}' WHERE id = 'c2'");
  EXPECT_TRUE(core::store::get_piece<Piece>(*store, "c2")->tags.empty());
  // Direct SQL gets past the writer with a text in the wrong case. Pieces report this as
  // InvalidInput, where the record tables answer Integrity.
  exec(*pool, "UPDATE content_pieces SET status = 'editing' WHERE id = 'c2'");
  EXPECT_EQ(core::store::get_piece<Piece>(*store, "c2").error().code, ErrorCode::InvalidInput);
  EXPECT_EQ(core::store::list_pieces<Piece>(*store, std::nullopt).error().code, ErrorCode::InvalidInput);

  // A project that does not exist: DATABASE, no event.
  take_events();
  auto orphan = piece("c3");
  orphan.project_id = "missing";
  EXPECT_EQ(core::store::put_piece(*store, orphan).error().code, ErrorCode::Database);
  EXPECT_TRUE(take_events().empty());

  auto gone = core::store::delete_piece(*store, "c1");
  ASSERT_TRUE(gone && *gone);
  EXPECT_EQ(take_events(), std::vector<std::string>{"piece:c1"});
  // Deleting the source keeps the derived piece and only empties its reference. c2 gets no event
  // for that change.
  EXPECT_EQ(text("SELECT count(*) FROM content_pieces WHERE id = 'c2' AND derived_from_piece_id IS NULL"), "1");
  EXPECT_FALSE(*core::store::delete_piece(*store, "c1"));
  EXPECT_TRUE(take_events().empty());
  EXPECT_EQ(core::store::get_piece<Piece>(*store, "c1").error().message, "No se ha encontrado: pieza");
  EXPECT_FALSE(core::store::find_piece<Piece>(*store, "c1")->has_value());
}

// ---- the pool ---------------------------------------------------------------------------------

TEST(StorePool, SettingsOnEveryConnection) {
  store_test::TempDir dir;
  auto pool = store_test::open_pool(dir.path() / "db.sqlite");
  ASSERT_TRUE(pool);
  std::vector<core::store::Lease> held;
  for (int i = 0; i < 3; ++i) {
    auto lease = pool->acquire();
    ASSERT_TRUE(lease);
    // Takes the first column as text, so the numeric settings are compared as strings; synchronous
    // "1" is NORMAL.
    auto pragma = [&](const char* sql) {
      auto st = core::store::Statement::prepare(**lease, sql);
      EXPECT_TRUE(st && st->step().value_or(false));
      return st->column_text(0).value_or("");
    };
    EXPECT_EQ(pragma("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(pragma("PRAGMA synchronous"), "1");
    EXPECT_EQ(pragma("PRAGMA foreign_keys"), "1");
    EXPECT_EQ(pragma("PRAGMA busy_timeout"), "10000");
    // Keeping the lease forces the next acquire to open another connection. Most of these settings
    // belong to a connection rather than to the file, so each new one has to be checked.
    held.push_back(std::move(*lease));
  }
  EXPECT_EQ(pool->open_connections(), 3u);
}

TEST(StorePool, OpeningFailures) {
  store_test::TempDir dir;
  auto missing = core::store::Pool::open(dir.path() / "no" / "such" / "db.sqlite");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::Database);
  EXPECT_EQ(missing.error().message, "Error en la base de datos local.");
  {
    // The stream closes at the end of this block, so the bytes are on file before the pool opens
    // it. SQLite puts off reading a file until it is first used, so open has to touch the database
    // to notice that it is not one.
    std::ofstream junk(dir.path() / "junk.sqlite");
    junk << std::string(4096, 'x');
  }
  auto junk = core::store::Pool::open(dir.path() / "junk.sqlite");
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().code, ErrorCode::Database);
}

TEST(StorePool, WaitsInOrderAndTimesOut) {
  store_test::TempDir dir;
  core::store::PoolOptions options;
  options.max_connections = 1;
  options.acquire_timeout = std::chrono::milliseconds(100);
  auto pool = store_test::open_pool(dir.path() / "db.sqlite", options);
  auto first = pool->acquire();
  ASSERT_TRUE(first);
  // The only connection is out, so this waits 100 ms and then fails.
  auto second = pool->acquire();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, ErrorCode::Database);

  // Waiters are served in the order they came.
  options.acquire_timeout = std::chrono::seconds(30);
  auto fifo = store_test::open_pool(dir.path() / "fifo.sqlite", options);
  auto held = fifo->acquire();
  std::mutex m;
  std::vector<int> order;
  std::vector<std::jthread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&, i] {
      auto lease = fifo->acquire();
      ASSERT_TRUE(lease);
      std::lock_guard lock(m);
      // Recorded while the lease is still held. With one connection in the pool, the order of
      // these entries is the order of lending.
      order.push_back(i);
    });
    // Let each waiter queue before the next one.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  // Giving back the only connection starts the chain: each waiter passes it on when its thread
  // ends.
  held = {};
  // Joins the threads, so order is complete and no longer written to when it is compared.
  waiters.clear();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(StorePool, ConnectionLeftInTransactionIsRolledBack) {
  store_test::TempDir dir;
  core::store::PoolOptions options;
  // With a single connection, the next acquire must get the one that was left in a transaction.
  options.max_connections = 1;
  auto pool = store_test::open_pool(dir.path() / "db.sqlite", options);
  exec(*pool, "CREATE TABLE t(x INTEGER)");
  {
    auto lease = pool->acquire();
    ASSERT_TRUE((*lease)->exec_script("BEGIN IMMEDIATE; INSERT INTO t VALUES (1);"));
    ASSERT_TRUE((*lease)->in_transaction());
  }
  auto lease = pool->acquire();
  ASSERT_TRUE(lease);
  EXPECT_FALSE((*lease)->in_transaction());
  // The pool has no second connection, so scalar could not get one while this lease is held.
  lease = {};
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM t"), 0);
}

TEST(StorePool, ClosedLeaseIsNeverLentAgain) {
  store_test::TempDir dir;
  core::store::PoolOptions options;
  options.max_connections = 1;
  auto pool = store_test::open_pool(dir.path() / "db.sqlite", options);
  exec(*pool, "CREATE TABLE t(x INTEGER)");
  {
    auto lease = pool->acquire();
    ASSERT_TRUE(lease);
    ASSERT_TRUE((*lease)->exec_script("ATTACH DATABASE ':memory:' AS bk"));
    // close() ends the connection instead of giving it back, and the count drops at once, while
    // the lease object still exists.
    lease->close();
    EXPECT_EQ(pool->open_connections(), 0u);
  }
  // The one place of the pool is free again, and the new connection has nothing attached.
  auto lease = pool->acquire();
  ASSERT_TRUE(lease);
  // An attached name belongs to one connection, and attaching bk twice there is an error. Success
  // therefore shows that this is a new connection.
  EXPECT_TRUE((*lease)->exec_script("ATTACH DATABASE ':memory:' AS bk"));
}

}  // namespace store_records_test
