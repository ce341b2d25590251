// Record store against plain SQLite on a database of 100,000 records: the median time of a
// full-text search and of a `put`, beside the same statements run directly through the C API;
// then the median time of replacing one search entry in an index of 1,000 entries and in one of
// 100,000, which must stay within twice the small one.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "contracts/json/dialect.hpp"
#include "core/store/migrate.hpp"
#include "core/store/store.hpp"
#include "bench/timing.hpp"

namespace bench_rec {
enum class Status { Draft, Done };
LUMI_JSON_ENUM(Status, (Draft, "DRAFT"), (Done, "DONE"))
struct Note {
  // The field order matters, because the fill and the put runs build a Note by aggregate
  // initialisation: id, line, status, title, summary, rationale.
  std::string id;
  std::optional<std::string> line_id;
  Status status = Status::Draft;
  std::string title;
  std::string summary;
  std::string rationale;
};
LUMI_JSON_RECORD(Note, id, line_id, status, title, summary, rationale)
}  // namespace bench_rec

// Ties Note to the `ideas` table for RecordStore. The values from `keys` have to stay in the order
// of `key_columns`: line first, then the status as its JSON text, so a Draft gives "DRAFT", the
// literal the bulk insert in main writes. An unset line stays an empty optional.
template <>
struct core::store::Stored<bench_rec::Note> {
  static constexpr std::string_view table = "ideas";
  static constexpr std::string_view entity = "idea";
  static constexpr std::array<std::string_view, 2> key_columns{"line_id", "status"};
  static std::string id(const bench_rec::Note& r) { return r.id; }
  static std::vector<std::optional<std::string>> keys(const bench_rec::Note& r) {
    return {r.line_id, enum_text(r.status)};
  }
};

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRecords = 100000;
// The run counts are odd, so the median is one measured sample and not a choice between two.
constexpr int kSearchRuns = 41;
constexpr int kPutRuns = 401;
constexpr int kSmallIndex = 1000;
constexpr int kReplaceRuns = 201;

const char* kWords[] = {"corazón", "vacuna", "gripe", "niño", "diabetes", "insulina", "cardiología", "dolor",
                        "torácico", "pacientes", "hipertensión", "ictus", "sueño", "ejercicio", "dieta", "cáncer"};

// Repeatable filler text: the same seed gives the same `n` words, separated by single spaces. The
// generator relies on unsigned wrap-around and picks with bits 16 to 19, since the lowest bits of
// such a sequence repeat after a few steps. Seed 0 steps to 12345, then to 3554416254, which pick
// entries 0 and 12: "corazón sueño".
std::string words(unsigned seed, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    if (i) out += ' ';
    out += kWords[(seed >> 16) % 16];
  }
  return out;
}

// Sorts its own copy and takes the middle: 41 samples give index 20, with 20 on either side. `v`
// must not be empty.
double median_us(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Passes the run number to `f`, so that a run can choose its own query or id. The clock is read
// before push_back, so growth of the vector is not timed. There is no warm-up; the median absorbs
// a slow first run.
template <class F>
double measure(int runs, F&& f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    auto a = Clock::now();
    f(i);
    t.push_back(std::chrono::duration<double, std::micro>(Clock::now() - a).count());
  }
  return median_us(std::move(t));
}

// A function and not an assert, so the calls written in its argument run in every build. std::exit
// skips the clean-up at the end of main, so a failed run leaves its temporary directory behind.
void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench_store: %s failed\n", what);
    std::exit(1);
  }
}

// The ratio is store time over raw time: 300 us against 200 us gives 1.50, right at the target.
void report(const char* what, double store_us, double raw_us) {
  char line[200];
  std::snprintf(line, sizeof line, "%-28s store %9.1f us   sqlite %9.1f us   ratio %.2f (target <= 1.50)\n", what,
                store_us, raw_us, store_us / raw_us);
  std::fputs(line, stdout);
  bench::report(std::string("store ") + what + " vs SQLite", store_us / raw_us, 1.5);
}

// Adds the entries of `ids` to the index in one transaction, as a fresh database gets them from
// its writers.
void fill_entries(core::store::Pool& pool, const std::vector<std::string>& ids) {
  auto lease = pool.acquire();
  check(lease.has_value(), "acquire");
  // The transaction belongs to the leased connection, so the entries below must be written through
  // that same lease to be part of it.
  check((*lease)->exec_script("BEGIN IMMEDIATE").has_value(), "begin");
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto seed = static_cast<unsigned>(i);
    // The same seeds and word counts as the fill in main, so entry `i` has the same text in both
    // indexes and their size is what differs.
    const core::store::SearchDoc doc{words(seed, 4), words(seed * 7u + 1u, 20) + " " + words(seed * 13u + 5u, 10),
                                     std::nullopt};
    check(core::store::replace_entry(**lease, "idea", ids[i], doc).has_value(), "fill index");
  }
  check((*lease)->exec_script("COMMIT").has_value(), "commit");
}

// Median time of `reindex` of an existing entry, spread over the whole index.
double replace_median(core::store::Pool& pool, const std::vector<std::string>& ids) {
  return measure(kReplaceRuns, [&](int i) {
    // 7919 shares no factor with 1,000 or 100,000, so the 201 runs touch 201 different entries.
    // Run 13 gives 102947, which is entry 947 of the small index and entry 2947 of the large one.
    const std::size_t which = (static_cast<std::size_t>(i) * 7919u) % ids.size();
    // Starts above the seeds of the fill (0 to 99,999), so the replacement text comes from other
    // seeds. Both index sizes get the same documents in the same order.
    const auto seed = static_cast<unsigned>(i) + 900000u;
    const core::store::SearchDoc doc{words(seed, 4), words(seed * 7u + 1u, 30), std::string("p1")};
    check(core::store::reindex(pool, "idea", ids[which], doc).has_value(), "reindex");
  });
}

}  // namespace

int main() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "lumivale-bench-XXXXXX").string();
  // mkdtemp writes the final name over the X's in place, so `tmpl` has to be a writable string and
  // `dir` may be taken from it only afterwards.
  check(::mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
  const std::filesystem::path dir = tmpl;
  auto pool = core::store::Pool::open(dir / "lumivale.sqlite");
  check(pool.has_value(), "open");
  // The tables must exist before the fill, which inserts with plain SQL.
  check(core::store::migrate(**pool).has_value(), "migrate");
  core::store::RecordStore store(*pool, [](std::string_view, std::string_view) {});

  // Fill: 100,000 records with their search entries, in one transaction.
  std::vector<std::string> ids;
  ids.reserve(kRecords);
  {
    auto lease = (*pool)->acquire();
    check(lease.has_value(), "acquire");
    check((*lease)->exec_script("BEGIN IMMEDIATE").has_value(), "begin");
    // Declared after the lease, so the statement is destroyed before the connection it was
    // prepared on is given up.
    auto ins = core::store::Statement::prepare(**lease,
                                               "INSERT INTO ideas(id, line_id, status, data, created_at, updated_at) "
                                               "VALUES (?, ?, 'DRAFT', ?, ?, ?)");
    check(ins.has_value(), "prepare fill");
    const std::string now = contracts::ids::now_ts();
    for (int i = 0; i < kRecords; ++i) {
      // Lines run from L0 to L49, which gives 2,000 records to each; record 123 falls in L23.
      bench_rec::Note n{contracts::ids::new_id(), std::string("L").append(std::to_string(i % 50)), bench_rec::Status::Draft,
                        words(static_cast<unsigned>(i), 4), words(static_cast<unsigned>(i) * 7u + 1u, 20),
                        words(static_cast<unsigned>(i) * 13u + 5u, 10)};
      const std::string data = contracts::json::to_text(n);
      check(ins->bind_all(n.id, *n.line_id, data, now, now).has_value() && ins->run().has_value(), "fill row");
      // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
      // next row depends on this.
      ins->reset();
      std::string body = n.summary;
      body += ' ';
      body += n.rationale;
      check(core::store::replace_entry(**lease, "idea", n.id, core::store::SearchDoc{n.title, body, std::nullopt})
                .has_value(),
            "fill index");
      ids.push_back(n.id);
    }
    // Until this commit the rows are invisible to other connections, including the raw one opened
    // below.
    check((*lease)->exec_script("COMMIT").has_value(), "commit");
  }
  std::printf("bench_store: %d records\n", kRecords);

  // Full-text search: the store's search against the same statement prepared and run by hand.
  const char* queries[] = {"cardio", "niño gripe", "hipertension ictus", "dolor toracico pacientes"};
  sqlite3* raw = nullptr;
  check(sqlite3_open_v2((dir / "lumivale.sqlite").c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK,
        "raw open");
  // synchronous and foreign_keys are settings of a connection, not of the file, so this handle
  // needs its own.
  sqlite3_exec(raw, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;", nullptr,
               nullptr, nullptr);
  // Waits up to 10 s for a lock held by a pool connection instead of failing at once with
  // SQLITE_BUSY.
  sqlite3_busy_timeout(raw, 10000);
  const double search_store = measure(kSearchRuns, [&](int i) {
    // No type filter, no project and a limit of 30, matching the "[]", NULL and 30 bound on the
    // raw side. "cardio" is not a whole word of the vocabulary, so the check for hits also needs
    // prefix matching.
    auto hits = store.search({queries[i % 4], {}, std::nullopt, 30});
    check(hits.has_value() && !hits->empty(), "store search");
  });
  const double search_raw = measure(kSearchRuns, [&](int i) {
    sqlite3_stmt* st = nullptr;
    // Prepared anew in each run, so compiling the statement counts in the raw time. '[]' and NULL
    // switch off their filters. bm25 gives better matches lower values, hence the ascending order,
    // and the fourth column weighs five times the fifth.
    sqlite3_prepare_v2(raw,
                       "SELECT entity_type, entity_id, project_id, title, "
                       "snippet(search_index, 4, '\xE2\x80\xB9', '\xE2\x80\xBA', '\xE2\x80\xA6', 12) FROM search_index "
                       "WHERE search_index MATCH ?1 AND (?2 = '[]' OR entity_type IN (SELECT value FROM json_each(?2))) "
                       "AND (?3 IS NULL OR project_id = ?3) ORDER BY bm25(search_index, 0, 0, 0, 5.0, 1.0) LIMIT ?4",
                       -1, &st, nullptr);
    const std::string match = *core::store::fts_query(queries[i % 4]);
    sqlite3_bind_text(st, 1, match.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, "[]", -1, SQLITE_STATIC);
    sqlite3_bind_null(st, 3);
    sqlite3_bind_int64(st, 4, 30);
    int rows = 0;
    std::vector<std::string> keep;
    while (sqlite3_step(st) == SQLITE_ROW) {
      ++rows;
      for (int c = 0; c < 5; ++c) {
        const auto* t = sqlite3_column_text(st, c);
        // Copies the columns out so that the raw side also pays for delivering its results. A NULL
        // column, such as the project of these entries, becomes "", because a std::string cannot
        // be built from a null pointer.
        keep.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
      }
    }
    sqlite3_finalize(st);
    check(rows > 0, "raw search");
  });
  report("full-text search (median)", search_store, search_raw);

  // put: a record written by the store (statement, JSON text and its read-back check) against the
  // same upsert of an already serialised record through the C API.
  const double put_store = measure(kPutRuns, [&](int i) {
    // A new id in each run, with another prefix than the raw side, so the puts add records and the
    // two sides never meet on a row.
    bench_rec::Note n{"put-" + std::to_string(i), "L1", bench_rec::Status::Done, "Título", words(i, 20), "x"};
    check(store.put(n).has_value(), "store put");
  });
  const double put_raw = measure(kPutRuns, [&](int i) {
    bench_rec::Note n{"raw-" + std::to_string(i), "L1", bench_rec::Status::Done, "Título", words(i, 20), "x"};
    // Serialising and the timestamp are inside the timed lambda, so the raw figure includes them.
    const std::string data = contracts::json::to_text(n);
    const std::string now = contracts::ids::now_ts();
    sqlite3_stmt* st = nullptr;
    // created_at is missing from the update list, so a conflict would keep the original creation
    // time.
    sqlite3_prepare_v2(raw,
                       "INSERT INTO ideas(id, line_id, status, data, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?) "
                       "ON CONFLICT(id) DO UPDATE SET data = excluded.data, updated_at = excluded.updated_at, "
                       "line_id = excluded.line_id, status = excluded.status",
                       -1, &st, nullptr);
    sqlite3_bind_text(st, 1, n.id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, "L1", -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 3, "DONE", -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 4, data.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 5, now.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 6, now.c_str(), -1, SQLITE_TRANSIENT);
    // No transaction is open on this handle, so the step also commits the row.
    check(sqlite3_step(st) == SQLITE_DONE, "raw put");
    sqlite3_finalize(st);
  });
  report("put (median)", put_store, put_raw);

  sqlite3_close_v2(raw);

  // Replacing one entry: its cost must not grow with the size of the index.
  auto small = core::store::Pool::open(dir / "small.sqlite");
  check(small.has_value(), "open small");
  check(core::store::migrate(**small).has_value(), "migrate small");
  std::vector<std::string> small_ids;
  for (int i = 0; i < kSmallIndex; ++i) small_ids.push_back(contracts::ids::new_id());
  fill_entries(**small, small_ids);
  const double replace_small = replace_median(**small, small_ids);
  // `ids` holds just the filled records, not those added by the put runs.
  const double replace_large = replace_median(**pool, ids);
  char line[200];
  std::snprintf(line, sizeof line,
                "%-28s %6d entries %9.1f us   %6d entries %9.1f us   ratio %.2f (target <= 2.00)\n",
                "reindex one entry (median)", kSmallIndex, replace_small, kRecords, replace_large,
                replace_large / replace_small);
  std::fputs(line, stdout);
  bench::report("search entry, 100,000 vs 1,000 entries", replace_large / replace_small, 2.0);

  // Lets go of main's pool handles before their files are deleted. The removal takes an error
  // code, so a failure there neither throws nor changes the exit status.
  small->reset();
  pool->reset();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
