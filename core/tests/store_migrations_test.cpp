#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "core/store/migrate.hpp"
#include "core/tests/store_fixture.hpp"
#include "contracts/testing/dirs.hpp"

namespace store_migrations_test {

using core::store::Migration;
using core::store::migrations;
using core::store::Statement;
using store_test::exec;
using store_test::scalar;

namespace {

// The loop variable is unsigned so that bytes from 0x80 up give a table index between 0 and 15; a
// negative char would shift to a negative index. For example, 0xcb gives 12 and 11, hence "cb".
std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Returns the first column of each row, with NULL shown as "<null>". It uses EXPECT because the
// ASSERT macros return without a value and cannot be used in a function that returns one. The
// lease is held until the function returns.
std::vector<std::string> texts(core::store::Pool& pool, const std::string& sql) {
  auto lease = pool.acquire();
  EXPECT_TRUE(lease.has_value());
  auto st = Statement::prepare(**lease, sql);
  EXPECT_TRUE(st.has_value()) << sql;
  std::vector<std::string> out;
  while (true) {
    auto row = st->step();
    EXPECT_TRUE(row.has_value());
    // Ends on an error as well as on the last row; the error has already been recorded by the line
    // above.
    if (!row || !*row) break;
    out.push_back(st->column_text(0).value_or("<null>"));
  }
  return out;
}

// Counts by position in the list, so n must not exceed its size. first_n(3) gives versions 1, 2
// and 3.
std::vector<Migration> first_n(std::size_t n) {
  auto all = migrations();
  return {all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n)};
}

// Selects by version number, which is not the position, since the numbers have gaps: up_to(70)
// gives the 19 migrations up to and including version 70.
std::vector<Migration> up_to(std::int64_t version) {
  std::vector<Migration> out;
  for (const auto& m : migrations()) {
    if (m.version <= version) out.push_back(m);
  }
  return out;
}

bool has_table(core::store::Pool& pool, const std::string& name) {
  return scalar(pool, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = '" + name + "'") == 1;
}

}  // namespace

TEST(StoreMigrations, ListIsOrderedAndEmbeddedExactly) {
  auto list = migrations();
  ASSERT_EQ(list.size(), 22u);
  const std::vector<std::int64_t> versions{1, 2, 3, 10, 20, 25, 26, 30, 31, 32, 40, 41, 42, 43, 50, 51, 60, 61, 70, 71, 90, 91};
  // Reads the SQL files from the source tree, so this test needs that tree at run time and not
  // just the built program.
  const std::filesystem::path dir = std::filesystem::path(test_paths::source_dir()) / "core/store/migrations";
  std::set<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() == ".sql") files.insert(e.path().filename().string());
  }
  ASSERT_EQ(files.size(), 22u);
  // The set orders file names as text, and the loop pairs the first file with the first migration,
  // and so on. File names must therefore sort in version order; an unpadded 10 would land before
  // 2.
  auto file = files.begin();
  for (std::size_t i = 0; i < list.size(); ++i, ++file) {
    EXPECT_EQ(list[i].version, versions[i]);
    ASSERT_FALSE(list[i].sql.empty()) << list[i].version;
    // Binary mode keeps the bytes as they are. In text mode some platforms would turn CRLF into LF
    // and hide a difference from the embedded text.
    std::ifstream in(dir / *file, std::ios::binary);
    std::string on_disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(on_disk, list[i].sql) << *file;
    // The checksum is taken over the SQL text, so a stray carriage return would change it, and
    // databases migrated earlier would then be refused as modified.
    EXPECT_EQ(list[i].sql.find('\r'), std::string_view::npos) << *file << " must use LF line endings";
  }
  // SHA-384 of "abc" (FIPS 180-2 test vector).
  EXPECT_EQ(hex(core::store::migration_checksum("abc")),
            "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7");
}

TEST(StoreMigrations, EmptyDatabaseGetsTheWholeSchema) {
  store_test::TempDir dir;
  auto pool = store_test::open_pool(dir.path() / "lumivale.sqlite");
  ASSERT_TRUE(pool);
  auto st = core::store::migrate(*pool);
  ASSERT_TRUE(st.has_value()) << st.error().detail.value_or("");

  // Ours only: not SQLite's own tables, not the shadow tables of the full-text index, not the
  // runner's bookkeeping table.
  const std::string ours =
      "FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' AND name NOT LIKE 'search_index_%' "
      "AND name != 'schema_migrations'";
  // SQLite lists virtual tables under the type 'table' too, so the text of the CREATE statement
  // separates the 74 ordinary tables from the single virtual one.
  EXPECT_EQ(scalar(*pool, "SELECT count(*) " + ours + " AND type = 'table' AND sql NOT LIKE 'CREATE VIRTUAL%'"), 74);
  EXPECT_EQ(scalar(*pool, "SELECT count(*) " + ours + " AND type = 'table' AND sql LIKE 'CREATE VIRTUAL TABLE%'"), 1);
  EXPECT_EQ(texts(*pool, "SELECT name " + ours + " AND sql LIKE 'CREATE VIRTUAL TABLE%'"),
            std::vector<std::string>{"search_index"});
  // Indexes that SQLite creates by itself for keys are named sqlite_autoindex_ and so on, which
  // the shared filter leaves out; the 65 are those the migrations declare.
  EXPECT_EQ(scalar(*pool, "SELECT count(*) " + ours + " AND type = 'index'"), 65);
  // An underscore in LIKE matches any character, so it is escaped; otherwise a name such as
  // idxZfoo would pass as having the prefix.
  EXPECT_EQ(scalar(*pool, "SELECT count(*) " + ours + " AND type = 'index' AND name NOT LIKE 'idx\\_%' ESCAPE '\\'"),
            0);
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM sqlite_master WHERE type IN ('trigger', 'view')"), 0);

  // Bookkeeping: 22 rows, all successful, each with the checksum of its text.
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM schema_migrations WHERE success"), 22);
  {
    auto lease = pool->acquire();
    ASSERT_TRUE(lease);
    auto q = Statement::prepare(**lease,
                                "SELECT version, description, checksum, execution_time FROM schema_migrations "
                                "ORDER BY version");
    ASSERT_TRUE(q);
    // Walks the rows and the list side by side, which relies on both being in version order. A
    // surplus row would not show up here, but the count of 22 above rules it out.
    for (const auto& m : migrations()) {
      auto row = q->step();
      ASSERT_TRUE(row && *row);
      EXPECT_EQ(q->column_int64(0), m.version);
      EXPECT_EQ(q->column_text(1), std::string(m.description));
      EXPECT_EQ(q->column_blob(2), core::store::migration_checksum(m.sql));
      // SHA-384 gives 384 bits, which is 48 raw bytes; the column holds those and not the 96
      // hexadecimal digits.
      EXPECT_EQ(q->column_blob(2).size(), 48u);
      // Zero is allowed because a short migration may take less than one unit of the clock.
      EXPECT_GE(q->column_int64(3), 0);
    }
  }

  // Foreign keys: the fifteen declared ones, each naming a table and column that exist.
  auto tables = texts(*pool, "SELECT name " + ours + " AND type = 'table'");
  // The count is kept beside the set because a key declared twice would collapse into one set
  // entry, and only the count would show it.
  int fk_count = 0;
  std::set<std::string> fks;
  for (const auto& t : tables) {
    auto lease = pool->acquire();
    ASSERT_TRUE(lease);
    auto q = Statement::prepare(**lease, "SELECT \"table\", \"from\", \"to\", on_delete FROM pragma_foreign_key_list(?)");
    ASSERT_TRUE(q);
    ASSERT_TRUE(q->bind(1, t));
    while (true) {
      auto row = q->step();
      ASSERT_TRUE(row);
      if (!*row) break;
      ++fk_count;
      const std::string target = *q->column_text(0);
      const std::string from = *q->column_text(1);
      // SQLite reports NULL here when the REFERENCES clause names no column and so means the
      // parent's primary key. The key is taken to be id, and the next query verifies that.
      const std::string to = q->column_text(2).value_or("id");
      fks.insert(t + "." + from + "->" + target + "." + to + " " + *q->column_text(3));
      // SQLite accepts a foreign key to a table or column that does not exist until rows are
      // written, so the target is looked up explicitly. It must be the first column of the primary
      // key.
      auto c = Statement::prepare(**lease, "SELECT count(*) FROM pragma_table_info(?) WHERE name = ? AND pk = 1");
      ASSERT_TRUE(c);
      ASSERT_TRUE(c->bind_all(target, to));
      ASSERT_TRUE(c->step().value_or(false));
      EXPECT_EQ(c->column_int64(0), 1) << t << "." << from << " references a missing key " << target << "." << to;
    }
  }
  EXPECT_EQ(fk_count, 15);
  const std::set<std::string> expected{
      "series.line_id->editorial_lines.id CASCADE",
      "projects.identity_id->identities.id CASCADE",
      "projects.line_id->editorial_lines.id SET NULL",
      "projects.series_id->series.id SET NULL",
      "content_pieces.project_id->projects.id CASCADE",
      "content_pieces.derived_from_piece_id->content_pieces.id SET NULL",
      "assets.project_id->projects.id SET NULL",
      "assets.derived_from->assets.id SET NULL",
      "piece_assets.piece_id->content_pieces.id CASCADE",
      "piece_assets.asset_id->assets.id CASCADE",
      "guardian_alerts.watch_id->guardian_watches.id CASCADE",
      "guardian_seen.watch_id->guardian_watches.id CASCADE",
      "decks.project_id->projects.id CASCADE",
      "deck_images.project_id->projects.id CASCADE",
      "deck_exports.deck_id->decks.id CASCADE",
  };
  EXPECT_EQ(fks, expected);
  EXPECT_TRUE(texts(*pool, "SELECT \"table\" FROM pragma_foreign_key_check").empty());
}

TEST(StoreMigrations, SecondRunChangesNothing) {
  store_test::TempDir dir;
  auto pool = store_test::open_pool(dir.path() / "lumivale.sqlite");
  ASSERT_TRUE(core::store::migrate(*pool));
  // Stamps the rows with an old date, so a second run that deleted and rewrote them would be seen
  // even though the number of rows stayed the same.
  exec(*pool, "UPDATE schema_migrations SET installed_on = '2000-01-01 00:00:00'");
  auto schema_before = texts(*pool, "SELECT sql FROM sqlite_master ORDER BY name");
  ASSERT_TRUE(core::store::migrate(*pool));
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM schema_migrations"), 22);
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM schema_migrations WHERE installed_on = '2000-01-01 00:00:00'"), 22);
  EXPECT_EQ(texts(*pool, "SELECT sql FROM sqlite_master ORDER BY name"), schema_before);

  // Reopening the file (a later start) is the same.
  pool.reset();
  pool = store_test::open_pool(dir.path() / "lumivale.sqlite");
  ASSERT_TRUE(core::store::migrate(*pool));
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM schema_migrations"), 22);
}

// In each case the runner must notice the bad bookkeeping before it applies anything still
// pending. That is why a table from a later migration is checked for absence, besides the error
// itself.
TEST(StoreMigrations, RefusedDatabases) {
  struct Case {
    const char* name;
    std::size_t applied_first;  // migrations applied before the tampering
    const char* tamper;
    const char* detail_part;
    const char* table_not_created;  // a table of a later migration that must stay absent
  };
  // The detail part "migration 2 " ends in a space so that it cannot match a message about version
  // 20, 25 or 26.
  const Case cases[] = {
      {"unknown version", 0,
       "INSERT INTO schema_migrations(version, description, success, checksum, execution_time) "
       "VALUES (95, 'future', TRUE, x'00', 1)",
       "migration 95", "identities"},
      {"modified checksum", 3, "UPDATE schema_migrations SET checksum = x'0102' WHERE version = 2", "migration 2 ",
       "capture_notes"},
      {"partial row", 3,
       // the other row's checksum is wrong too: the partial row must be reported first
       "UPDATE schema_migrations SET success = FALSE WHERE version = 3;"
       "UPDATE schema_migrations SET checksum = x'01' WHERE version = 1",
       "migration 3 was partially applied", "capture_notes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_test::TempDir dir;
    auto pool = store_test::open_pool(dir.path() / "lumivale.sqlite");
    // The tampering needs a bookkeeping table. When no migration has been applied there is none
    // yet, so the test creates it by hand.
    if (c.applied_first > 0) {
      ASSERT_TRUE(core::store::migrate(*pool, first_n(c.applied_first)));
    } else {
      exec(*pool,
           "CREATE TABLE schema_migrations (version BIGINT PRIMARY KEY, description TEXT NOT NULL, installed_on "
           "TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP, success BOOLEAN NOT NULL, checksum BLOB NOT NULL, "
           "execution_time BIGINT NOT NULL)");
    }
    exec(*pool, c.tamper);
    // Runs the complete list, so in the cases with three applied migrations the other 19 are
    // pending and would create their tables if the check came too late.
    auto st = core::store::migrate(*pool);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().code, contracts::ErrorCode::Database);
    EXPECT_EQ(st.error().message, "No se han podido aplicar las migraciones de la base de datos.");
    EXPECT_NE(st.error().detail.value_or("").find(c.detail_part), std::string::npos) << *st.error().detail;
    EXPECT_FALSE(has_table(*pool, c.table_not_created));
  }
}

// Only the record of version 41 is removed, while its schema changes stay. The runner takes the
// gap as a pending migration and runs it again, which collides with what already exists.
TEST(StoreMigrations, MissingMiddleVersionFailsWithoutTrace) {
  store_test::TempDir dir;
  auto pool = store_test::open_pool(dir.path() / "lumivale.sqlite");
  ASSERT_TRUE(core::store::migrate(*pool));
  exec(*pool, "DELETE FROM schema_migrations WHERE version = 41");
  // Taken before the failing run, as a measure of whether part of the repeated migration stays
  // behind.
  auto columns_before = scalar(*pool, "SELECT count(*) FROM pragma_table_info('privacy_finding_meta')");
  auto st = core::store::migrate(*pool);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().code, contracts::ErrorCode::Database);
  EXPECT_NE(st.error().detail->find("migration 41"), std::string::npos) << *st.error().detail;
  EXPECT_NE(st.error().detail->find("already exists"), std::string::npos) << *st.error().detail;
  // The failed attempt must leave no bookkeeping row, not even one marked unsuccessful, and the
  // column count must be as before.
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM schema_migrations WHERE version = 41"), 0);
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM pragma_table_info('privacy_finding_meta')"), columns_before);
}

TEST(StoreMigrations, SlidesPieceLinkBackfillsDecks) {
  store_test::TempDir dir;
  auto pool = store_test::open_pool(dir.path() / "lumivale.sqlite");
  // Stops at version 70 so that decks can be filled in their earlier form. The second call then
  // applies 71, 90 and 91 over existing rows, which an empty database would not exercise.
  ASSERT_TRUE(core::store::migrate(*pool, up_to(70)));
  exec(*pool,
       "INSERT INTO identities VALUES ('i1', '', NULL, 't', 't');"
       "INSERT INTO projects(id, identity_id, name, root_dir, created_at, updated_at) VALUES ('p1', 'i1', 'P', '/p', "
       "'t', 't');"
       "INSERT INTO decks(id, project_id, title, kind, data, created_at, updated_at) VALUES "
       "('d1', 'p1', 'Uno', 'SLIDES', '{\"id\":\"d1\",\"title\":\"Uno\"}', 't', 't'),"
       "('d2', 'p1', 'Dos', 'SLIDES', '{\"id\":\"d2\",\"title\":\"Dos\"}', 't', 't');"
       "INSERT INTO publication_meta(piece_id, script_id, platform, deck_id, created_at, updated_at) VALUES "
       "('pieceA', 's1', 'linkedin', 'd1', 't', 't'), ('pieceB', 's2', 'linkedin', 'd1', 't', 't');");
  ASSERT_TRUE(core::store::migrate(*pool));
  auto linked = texts(*pool, "SELECT piece_id FROM decks WHERE id = 'd1'");
  ASSERT_EQ(linked.size(), 1u);
  // Two publications point at d1 and the upgrade may choose either, so the test accepts both and
  // then demands only that the choice is used consistently.
  EXPECT_TRUE(linked[0] == "pieceA" || linked[0] == "pieceB") << linked[0];
  // The link is stored twice, in the column and inside the JSON document, and both copies must
  // name the same piece.
  EXPECT_EQ(texts(*pool, "SELECT json_extract(data, '$.piece_id') FROM decks WHERE id = 'd1'"), linked);
  EXPECT_EQ(texts(*pool, "SELECT piece_id FROM decks WHERE id = 'd2'"), std::vector<std::string>{"<null>"});
  // No publication mentions d2, so its document must stay byte for byte the same, without even a
  // null piece_id added.
  EXPECT_EQ(texts(*pool, "SELECT data FROM decks WHERE id = 'd2'"),
            std::vector<std::string>{"{\"id\":\"d2\",\"title\":\"Dos\"}"});
}

// A database written before the search entries had keys: every entry stays searchable as it was,
// and from then on replacing or removing one reaches only its own rows.
TEST(StoreMigrations, SearchIndexKeysCarryStoredEntriesOver) {
  store_test::TempDir dir;
  auto pool = store_test::open_pool(dir.path() / "lumivale.sqlite");
  // Leaves only version 91 pending, so any difference in the search results below comes from that
  // one step.
  ASSERT_TRUE(core::store::migrate(*pool, up_to(90)));
  exec(*pool,
       "INSERT INTO search_index(entity_type, entity_id, project_id, title, body) VALUES "
       "('project', 'p1', 'p1', 'Charla sobre el corazón', 'Cardiología para pacientes'),"
       "('script', 's1', 'p1', 'Guion del ictus', 'dolor torácico agudo'),"
       "('piece', 's1', 'p1', 'Pieza del ictus', 'el mismo id bajo otra palabra'),"
       "('idea', 'i1', NULL, 'Idea antigua', 'sueño'),"
       "('source', 'x1', NULL, 'Vacunas', 'gripe niño'),"
       "('idea', 'i1', NULL, 'Idea vigente', 'sueño y dieta'),"  // a later copy of i1: the one that counts
       "('idea', 7, NULL, 'Sin clave', 'dieta');");  // an id no writer could name
  // "antigua" is left out of this list because its result is meant to change; it is checked
  // separately before and after the upgrade.
  const std::vector<std::string> queries{"corazon", "ictus", "torácico", "gripe", "dieta", "vigente", "clave", "car"};
  auto search = [&](const std::string& q) {
    auto hits = core::store::search(*pool, core::store::SearchQuery{q, {}, std::nullopt, 200});
    EXPECT_TRUE(hits.has_value()) << q;
    return hits.value_or(std::vector<core::store::SearchHit>{});
  };
  std::vector<std::vector<core::store::SearchHit>> before;
  for (const auto& q : queries) before.push_back(search(q));
  // Shows that the older copy of i1 could be found before the upgrade, which gives meaning to the
  // empty result afterwards.
  ASSERT_EQ(search("antigua").size(), 1u);

  auto st = core::store::migrate(*pool);
  ASSERT_TRUE(st.has_value()) << st.error().detail.value_or("");
  // Compares whole lists of hits, so the order and the contents of each hit must survive, not only
  // their number.
  for (std::size_t i = 0; i < queries.size(); ++i) EXPECT_EQ(search(queries[i]), before[i]) << queries[i];
  EXPECT_TRUE(search("antigua").empty());  // the superseded copy is gone
  // Seven rows went in and the older copy of i1 was dropped, which leaves six.
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM search_index"), 6);
  // Five keys for six entries: the row whose id is the number 7 gets no key, yet it stays in the
  // index and can still be found by "clave".
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM search_keys"), 5);
  // Follows each key to its row and compares type and id. The result equals the number of keys, so
  // none points at a missing or foreign row.
  EXPECT_EQ(scalar(*pool,
                   "SELECT count(*) FROM search_keys k JOIN search_index s ON s.rowid = k.entry "
                   "WHERE s.entity_type = k.entity_type AND s.entity_id = k.entity_id"),
            5);

  // Replacing and removing after the upgrade: only the entry named changes.
  ASSERT_TRUE(core::store::reindex(*pool, "script", "s1", {"Guion nuevo", "sin síntomas", std::string("p1")}));
  ASSERT_TRUE(core::store::unindex(*pool, "source", "x1"));
  // The script and the piece share the id s1, so an update that looked at the id alone would have
  // changed or removed the piece as well.
  EXPECT_EQ(texts(*pool, "SELECT entity_type || ':' || title FROM search_index WHERE entity_id = 's1' ORDER BY 1"),
            (std::vector<std::string>{"piece:Pieza del ictus", "script:Guion nuevo"}));
  EXPECT_TRUE(search("gripe").empty());
  // Two entries mentioned the word before; the new script text no longer does, so only the piece
  // is left.
  EXPECT_EQ(search("ictus").size(), 1u);
  EXPECT_EQ(search("corazon"), before[0]);
  // The remaining copy of i1 and the entry without a key both contain the word, and neither was
  // touched by the two changes.
  EXPECT_EQ(search("dieta").size(), 2u);
  // Replacing the script keeps the total at six, and removing the source brings it to five.
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM search_index"), 5);
}

// Gives each test a database that already has the schema, so the tests can insert rows straight
// away.
class StoreSchema : public store_test::MigratedDb {};

TEST_F(StoreSchema, DeletionsCascadeAsDeclared) {
  // The rows are arranged to meet each kind of rule: c2 lives in p2 but derives from c1 in p1, e1
  // hangs from p1 only through d1, and a1 is tied both to p1 and to c1.
  exec(*pool,
       "INSERT INTO identities VALUES ('i1', '', NULL, 't', 't');"
       "INSERT INTO projects(id, identity_id, name, root_dir, created_at, updated_at) VALUES "
       "('p1', 'i1', 'P', '/p', 't', 't'), ('p2', 'i1', 'Q', '/q', 't', 't');"
       "INSERT INTO content_pieces(id, project_id, kind, title, created_at, updated_at) VALUES "
       "('c1', 'p1', 'THREAD', 'x', 't', 't');"
       "INSERT INTO content_pieces(id, project_id, kind, title, derived_from_piece_id, created_at, updated_at) "
       "VALUES ('c2', 'p2', 'THREAD', 'y', 'c1', 't', 't');"
       "INSERT INTO assets(id, project_id, class, kind, path, created_at) VALUES ('a1', 'p1', 'ORIGINAL', 'VIDEO', "
       "'/v', 't');"
       "INSERT INTO piece_assets(piece_id, asset_id) VALUES ('c1', 'a1');"
       "INSERT INTO decks(id, project_id, title, kind, data, created_at, updated_at) VALUES ('d1', 'p1', 'D', "
       "'SLIDES', '{}', 't', 't');"
       "INSERT INTO deck_images VALUES ('im1', 'p1', '/i', 'sha', 'image/png', 1, 1, 1, 'n', 'CC0', NULL, 't');"
       "INSERT INTO deck_exports VALUES ('e1', 'd1', 'b1', 1, 'PDF', 'f', '/f', 1, 'sha', 't');"
       "INSERT INTO scripts(id, project_id, data, created_at, updated_at) VALUES ('s1', 'p1', '{}', 't', 't');");
  exec(*pool, "DELETE FROM projects WHERE id = 'p1'");
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM content_pieces WHERE project_id = 'p1'"), 0);
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM decks"), 0);
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM deck_images"), 0);
  // This goes in two steps: deleting the project removes the deck, and deleting the deck removes
  // its exports.
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM deck_exports"), 0);
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM piece_assets"), 0);
  // An asset outlives its project and merely loses the reference, although its link to the deleted
  // piece is gone.
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM assets WHERE id = 'a1' AND project_id IS NULL"), 1);
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM content_pieces WHERE id = 'c2' AND derived_from_piece_id IS NULL"),
            1);
  // scripts declares no foreign key to projects, so the row stays and still names p1. Code that
  // deletes a project has to deal with its scripts separately.
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM scripts WHERE id = 's1'"), 1);
  // Removes the remaining project p2 through the identity, and c2 through that project.
  exec(*pool, "DELETE FROM identities WHERE id = 'i1'");
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM projects"), 0);
  EXPECT_EQ(scalar(*pool, "SELECT count(*) FROM content_pieces"), 0);
}

TEST_F(StoreSchema, ConstraintsHold) {
  // One connection is kept for the whole test and used directly, so a violated constraint comes
  // back as a value to check.
  auto lease = pool->acquire();
  ASSERT_TRUE(lease);
  // Every connection enforces foreign keys.
  auto bad = (*lease)->exec_script(
      "INSERT INTO content_pieces(id, project_id, kind, title, created_at, updated_at) VALUES ('c', 'nope', 'THREAD', "
      "'x', 't', 't')");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, contracts::ErrorCode::Database);
  // One global editorial memory entry per kind and key; one per line otherwise.
  const char* insert =
      "INSERT INTO editorial_memory(id, kind, line_id, key, origin, created_at, updated_at) VALUES ";
  ASSERT_TRUE((*lease)->exec_script(std::string(insert) + "('m1', 'TERM', NULL, 'k', 'MANUAL', 't', 't')"));
  // SQLite treats NULLs as different from one another in a UNIQUE constraint, so a plain one over
  // line_id would let m2 in. The schema must count a missing line as one and the same value.
  EXPECT_FALSE((*lease)->exec_script(std::string(insert) + "('m2', 'TERM', NULL, 'k', 'MANUAL', 't', 't')"));
  EXPECT_FALSE((*lease)->exec_script(std::string(insert) + "('m3', 'TERM', '', 'k', 'MANUAL', 't', 't')"));
  // Has the same kind and key as m1 but belongs to a line, so a global entry and a line's own
  // entry can exist side by side; m5 then repeats the line and is refused.
  ASSERT_TRUE((*lease)->exec_script(std::string(insert) + "('m4', 'TERM', 'L1', 'k', 'MANUAL', 't', 't')"));
  EXPECT_FALSE((*lease)->exec_script(std::string(insert) + "('m5', 'TERM', 'L1', 'k', 'MANUAL', 't', 't')"));
  // The vocabulary kind is checked.
  EXPECT_FALSE((*lease)->exec_script(
      "INSERT INTO analysis_vocabulary(id, kind, term, created_at) VALUES ('v', 'OTHER', 't', 't')"));
}

}  // namespace store_migrations_test
