// Restoring the library from a backup on a real data directory: the refusals that change
// nothing, every replaced table equal to the snapshot with the search index usable afterwards,
// the rollback of a snapshot that lacks a table, the order of the tables, and the copy-back of
// project files that never overwrites.
#include <sqlite3.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/store/search_index.hpp"
#include "library/tests/backup_fixture.hpp"

namespace library_test {
namespace restore_test {

namespace bk = library::backup;
using contracts::ErrorCode;
using contracts::capture::RecordingSession;
using contracts::capture::RecordingState;
using json = nlohmann::json;

// Each helper goes through the public call or a leased connection, so the tests see what a client
// of the library would see. Most tests build data, take a backup with `make`, change the live
// side, restore, and then compare.
class RestoreTest : public BackupTest {
 protected:
  // The default word is the accepted confirmation, and media stays out unless asked for. The
  // Result is handed back as it is, so a caller can check either outcome.
  contracts::Result<json> restore(const fs::path& dir, bool media = false, const std::string& word = "RESTAURAR") {
    return call("library.backup_restore", {{"dir", dir.string()}, {"restore_media", media}, {"confirm", word}});
  }
  // Rows of `table` in the live database that the snapshot lacks, plus the reverse, as a count.
  std::int64_t differing_rows(const fs::path& snapshot, const std::string& table, bool with_rowid) {
    // An attached database belongs to one connection, so attaching, querying and detaching must
    // all run on this same lease.
    auto lease = ctx_->db->acquire();
    EXPECT_TRUE(lease);
    const std::string att = "ATTACH DATABASE '" + snapshot.string() + "' AS snap";
    EXPECT_TRUE((**lease).exec_script(att));
    // `*` leaves out the rowid, so it has to be named where the row numbers themselves must match.
    const std::string cols = with_rowid ? "rowid, *" : "*";
    // EXCEPT compares distinct rows and is blind to duplicates, so the difference in row counts is
    // added. With A, A, B live and A, B in the snapshot, both EXCEPT counts are 0 and the last
    // term gives 3 - 2 = 1. The sum is 0 only when all three terms are.
    const std::string q = "SELECT (SELECT count(*) FROM (SELECT " + cols + " FROM main.\"" + table + "\" EXCEPT SELECT " +
                          cols + " FROM snap.\"" + table + "\")) + (SELECT count(*) FROM (SELECT " + cols +
                          " FROM snap.\"" + table + "\" EXCEPT SELECT " + cols + " FROM main.\"" + table +
                          "\")) + abs((SELECT count(*) FROM main.\"" + table + "\") - (SELECT count(*) FROM snap.\"" +
                          table + "\"))";
    // Stays -1 when the query cannot be prepared or yields no row, so a failed comparison never
    // passes for zero differences.
    std::int64_t out = -1;
    {
      // The inner block ends the statement before DETACH, which SQLite refuses while a statement
      // is still reading the attached database.
      auto st = core::store::Statement::prepare(**lease, q);
      EXPECT_TRUE(st) << q;
      if (st && *st->step()) out = st->column_int64(0);
    }
    EXPECT_TRUE((**lease).exec_script("DETACH DATABASE snap"));
    return out;
  }
  // An unexpected success is reported and yields an empty error, so the caller's checks on code
  // and message can still run instead of reading an error that is not there.
  contracts::AppError refused(const fs::path& dir, const std::string& word = "RESTAURAR") {
    auto r = restore(dir, false, word);
    EXPECT_FALSE(r) << word;
    return r ? contracts::AppError{} : r.error();
  }
};

// The refusals are provoked one after the other, and the message of each shows which check
// answered. Only at the end are the backup folder and the audit log examined for traces.
TEST_F(RestoreTest, RefusalsChangeNothing) {
  project("Nada");
  const fs::path good = make(false).dir;
  // Taken after the first backup exists, so a safety backup made by any refused call would show up
  // as an extra name.
  const auto before = names_in(copias());
  // Near misses: wrong case, a trailing character, nothing at all, and the right word twice.
  for (const std::string word : {"restaurar", "RESTAURAR.", "", "RESTAURAR RESTAURAR"}) {
    auto e = refused(good, word);
    EXPECT_EQ(e.code, ErrorCode::InvalidInput);
    EXPECT_EQ(e.message, "Falta la confirmación.");
    EXPECT_EQ(e.recovery, std::string(bk::kRestoreConfirmRecovery));
  }
  // With a recording running, the wrong word still gets the confirmation message, so the word is
  // checked first. The right word padded with white space gets past that check and meets the
  // recording one.
  ctx_->recording().store(true);
  EXPECT_EQ(refused(good, "restaurar").message, "Falta la confirmación.");
  EXPECT_EQ(refused(good, " RESTAURAR\n").message, bk::kRestoreRecording);
  ctx_->recording().store(false);
  insert_job("j1", "QUEUED");
  EXPECT_EQ(refused(good).message, bk::kRestoreJobs);
  // From here on the jobs are FAILED, SUCCEEDED, CANCELLED and INTERRUPTED. The refusals below
  // give other reasons, which shows that none of these states holds a restore back.
  sql("UPDATE jobs SET state = 'FAILED'");
  insert_job("j2", "SUCCEEDED");
  insert_job("j3", "CANCELLED");
  insert_job("j4", "INTERRUPTED");

  // One file missing and two changed.
  write_file(fs::path(project("Media").root_dir) / "originales" / "a.bin", "a");
  const fs::path media = make(true).dir;
  const bk::BackupManifest m = manifest_of(media);
  // The deleted file is the one missing. The two mismatches are the database, whose digest is
  // replaced by zeros, and the added one-byte file, which exists but does not have the listed
  // digest.
  fs::remove(media / m.files[0].rel);
  bk::BackupManifest changed = m;
  changed.database.sha256 = std::string(64, '0');
  changed.files.push_back({"proyectos/otro", 1, std::string(64, '0')});
  write_file(media / "proyectos/otro", "x");
  write_manifest(media, changed);
  auto damaged = refused(media);
  EXPECT_EQ(damaged.code, ErrorCode::Integrity);
  EXPECT_EQ(damaged.message, bk::kNoteFailed);
  EXPECT_EQ(damaged.detail, "faltan 1, no coinciden 2");

  bk::BackupManifest other = manifest_of(good);
  // Only the list of migrations changes, so the refusal comes from comparing schemas and not from
  // a damaged file.
  other.migrations.push_back(99999);
  write_manifest(good, other);
  auto schema = refused(good);
  EXPECT_EQ(schema.code, ErrorCode::Unsupported);
  EXPECT_EQ(schema.message, bk::kNoteOtherSchema);
  EXPECT_EQ(schema.recovery, std::string(bk::kRestoreSchemaRecovery));

  auto after = names_in(copias());
  // The test itself made this media backup after `before` was taken. Without its name, the two
  // lists must agree exactly.
  std::erase(after, fs::path(media).filename().string());
  EXPECT_EQ(after, before) << "a refused restore makes no safety backup";
  EXPECT_EQ(count("audit_events WHERE kind = 'BACKUP_RESTORED'"), 0);
}

TEST_F(RestoreTest, EveryReplacedTableEqualsTheSnapshot) {
  const Project p = project("Gripe estacional");
  const ContentPiece master = piece(p.id, "Vacuna antigripal");
  // This piece refers to a row of its own table. It is deleted after the backup, so the restore
  // has to bring back both the row and its link.
  ContentPiece derived = piece(p.id, "Mitos de la gripe");
  derived.derived_from_piece_id = master.id;
  ASSERT_TRUE(core::store::put_piece(*ctx_->store, derived));
  // A copy that numbered the index entries afresh would close the gap left by this script, and the
  // keys of later records would point at the wrong entries.
  const Script gap = script(p.id, "Borrador descartado", {"texto"});
  const Script s1 = script(p.id, "Guion alfa", {"uno"});
  const Script s2 = script(p.id, "Guion beta", {"dos"});
  const Script s3 = script(p.id, "Guion gamma", {"tres"});
  ASSERT_TRUE(ctx_->store->remove<Script>(gap.id));  // a gap in the index's rowids
  auto ses = session(p.id, "Sesión delta", RecordingState::ReadyToEdit);
  // A session folder that does not exist would be reported under `broken`, which is expected to be
  // empty below.
  ses.root_dir = p.root_dir;
  ASSERT_TRUE(ctx_->store->put(ses));
  sql("INSERT INTO settings(key, value, updated_at) VALUES ('prueba.valor', '1', 't')");
  sql("INSERT INTO egress_log(id, at, category, host, method, path, verdict, origin) VALUES "
      "('e1', 't', 'X', 'h', 'GET', '/', 'ALLOWED', 'o')");
  insert_job("j-antes", "SUCCEEDED");
  const fs::path backup = make(false).dir;

  // Changes after the backup, on every side.
  ASSERT_TRUE(core::store::delete_piece(*ctx_->store, derived.id));
  const Project extra = project("Posterior");
  script(extra.id, "Guion posterior");
  sql("UPDATE settings SET value = '2' WHERE key = 'prueba.valor'");
  sql("INSERT INTO egress_log(id, at, category, host, method, path, verdict, origin) VALUES "
      "('e2', 't', 'X', 'h', 'GET', '/', 'ALLOWED', 'o')");
  insert_job("j-despues", "FAILED");
  // Counted after all the changes, so the difference found later belongs to the restore alone.
  const auto audit_before = count("audit_events");

  // Subscribed before the restore so that its announcements reach this receiver.
  auto rx = ctx_->events.subscribe();
  auto report = restore(backup, false, " RESTAURAR ");
  ASSERT_TRUE(report) << report.error().display() << " " << report.error().detail.value_or("");
  const fs::path snapshot = backup / "lumivale.sqlite";

  std::vector<std::string> tables;
  std::int64_t rows = 0;
  {
    // The block gives the connection back before `differing_rows` leases its own.
    auto lease = ctx_->db->acquire();
    ASSERT_TRUE(lease);
    auto listed = bk::restored_tables(**lease);
    ASSERT_TRUE(listed);
    tables = *listed;
  }
  for (const auto& t : tables) {
    // `search_keys` finds index entries by rowid, so for the index equal contents are not enough
    // and the numbers must match too.
    EXPECT_EQ(differing_rows(snapshot, t, t == "search_index"), 0) << t;
    rows += count(t);
  }
  EXPECT_NE(std::find(tables.begin(), tables.end(), "search_keys"), tables.end());
  EXPECT_EQ(tables.back(), "search_index");
  // Tables outside the list are left as they are in the live database, which the counts of logs
  // and jobs further down rely on.
  for (const char* kept : {"audit_events", "egress_log", "jobs", "schema_migrations", "search_index_data"}) {
    EXPECT_EQ(std::find(tables.begin(), tables.end(), kept), tables.end()) << kept;
  }
  EXPECT_EQ((*report)["tables_restored"], tables.size());
  EXPECT_EQ((*report)["rows_restored"], rows);
  EXPECT_EQ((*report)["media_files_copied"], 0);
  EXPECT_EQ((*report)["media_conflicts"], json::array());
  EXPECT_EQ((*report)["broken"], json::array());
  const fs::path safety = (*report)["safety_backup_dir"].get<std::string>();
  EXPECT_EQ(safety.parent_path(), copias());
  // Searching backwards from position 0 can match only at the start, so this tests the prefix.
  EXPECT_EQ(safety.filename().string().rfind("previo-restauracion-", 0), 0u);
  EXPECT_TRUE(manifest_of(safety).files.empty());

  // This installation's logs stay, plus the two lines of the restore.
  EXPECT_EQ(texts("SELECT id FROM egress_log ORDER BY id"), (std::vector<std::string>{"e1", "e2"}));
  EXPECT_EQ(count("jobs"), 2);
  EXPECT_EQ(count("audit_events"), audit_before + 2);
  // The detail is compared as a whole text, which works because nlohmann::json writes object keys
  // in alphabetical order.
  EXPECT_EQ(texts("SELECT detail FROM audit_events WHERE kind = 'BACKUP_RESTORED'"),
            (std::vector<std::string>{R"({"broken":0,"conflicts":0,"media_files":0,"rows":)" + std::to_string(rows) +
                                      R"(,"tables":)" + std::to_string(tables.size()) + "}"}));
  EXPECT_EQ(texts("SELECT value FROM settings WHERE key = 'prueba.valor'"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(count("projects WHERE id = '" + extra.id + "'"), 0);
  EXPECT_EQ(stored_piece(derived.id).derived_from_piece_id, master.id);

  // Every key names its own entry; saving one record leaves every other one findable.
  EXPECT_EQ(count("search_keys k JOIN search_index s ON s.rowid = k.entry AND s.entity_type = k.entity_type AND "
                  "s.entity_id = k.entity_id"),
            count("search_keys"));
  // Saving rewrites the index entry of this script. If its key named another record's entry, one
  // of the searches below would lose its result.
  Script again = s1;
  again.title = "Guion alfa revisado";
  ASSERT_TRUE(ctx_->store->put(again));
  EXPECT_EQ(search_ids("gripe estacional"), (std::vector<std::string>{p.id}));
  EXPECT_EQ(search_ids("antigripal"), (std::vector<std::string>{master.id}));
  EXPECT_EQ(search_ids("mitos"), (std::vector<std::string>{derived.id}));
  EXPECT_EQ(search_ids("beta"), (std::vector<std::string>{s2.id}));
  EXPECT_EQ(search_ids("gamma"), (std::vector<std::string>{s3.id}));
  EXPECT_EQ(search_ids("delta"), (std::vector<std::string>{ses.id}));
  EXPECT_EQ(search_ids("revisado"), (std::vector<std::string>{s1.id}));

  std::vector<std::pair<std::string, std::string>> announced;
  for (auto& c : changes(rx)) {
    if (c.second == "restore") announced.push_back(c);
  }
  // Comparing whole vectors also fixes the order of the announcements and allows just one per
  // entity.
  std::vector<std::pair<std::string, std::string>> expected;
  for (auto e : bk::kRestoreEntities) expected.emplace_back(std::string(e), "restore");
  EXPECT_EQ(announced, expected);

  // The safety backup brings back what was there before.
  ASSERT_TRUE(restore(safety));
  // The first restore removed this project and set the value back to 1, so finding both changes
  // again proves that the safety backup was taken before anything was replaced.
  EXPECT_EQ(count("projects WHERE id = '" + extra.id + "'"), 1);
  EXPECT_EQ(texts("SELECT value FROM settings WHERE key = 'prueba.valor'"), (std::vector<std::string>{"2"}));
}

// Parents have to be filled first, so that no inserted row refers to one that is not there yet.
TEST_F(RestoreTest, ReferencedTablesComeBeforeTheirReferences) {
  auto lease = ctx_->db->acquire();
  ASSERT_TRUE(lease);
  auto tables = bk::restored_tables(**lease);
  ASSERT_TRUE(tables);
  int references = 0;
  for (std::size_t i = 0; i < tables->size(); ++i) {
    auto st = core::store::Statement::prepare(**lease, "SELECT \"table\" FROM pragma_foreign_key_list(?)");
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->bind(1, (*tables)[i]));
    while (*st->step()) {
      const std::string parent = st->column_text(0).value_or("");
      ++references;
      const auto at = std::find(tables->begin(), tables->end(), parent);
      // A parent that is not restored has no position to compare, and a table that refers to
      // itself cannot come before itself.
      if (at == tables->end() || parent == (*tables)[i]) continue;
      EXPECT_LT(static_cast<std::size_t>(at - tables->begin()), i) << (*tables)[i] << " refers to " << parent;
    }
  }
  EXPECT_GT(references, 10);
}

// The failure has to come in the middle of copying, after the checks have passed, to show that the
// tables already replaced are put back.
TEST_F(RestoreTest, SnapshotLackingATableRollsBack) {
  const Project p = project("Antes");
  const fs::path backup = make(false).dir;
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((backup / "lumivale.sqlite").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "DROP TABLE settings", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  bk::BackupManifest m = manifest_of(backup);
  // The digest is renewed after the table is dropped. Otherwise the restore would be refused as
  // damaged before it touched any table.
  m.database.sha256 = digest(backup / "lumivale.sqlite");
  write_manifest(backup, m);
  const Project later = project("Después");
  auto r = restore(backup);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::Database);
  // This project is not in the backup, so it is still there only if the replaced tables were
  // rolled back.
  EXPECT_EQ(count("projects WHERE id = '" + later.id + "'"), 1);
  EXPECT_EQ(count("audit_events WHERE kind = 'BACKUP_RESTORED'"), 0);
  EXPECT_EQ(names_in(copias()).size(), 2u) << "the safety backup stays";
  // The connection that held the snapshot is usable by the next borrower.
  EXPECT_EQ(count("projects"), 2);
  // A complete backup restores afterwards, so the failed attempt leaves nothing behind that blocks
  // a later one.
  EXPECT_TRUE(restore(make(false).dir));
}

// One project keeps its folder and the other lives outside the projects directory. Together they
// cover a file that is missing, changed, untouched or replaced by a link, and a folder that comes
// back in a new place.
TEST_F(RestoreTest, MediaComesBackWithoutOverwriting) {
  const Project p = project("Clínica");
  const Project q = project("Fuera");
  const fs::path rp = p.root_dir;
  const fs::path rq = dir_ / "otras" / "Fuera";
  set_root(q.id, rq);
  write_file(rp / "originales" / "a.bin", "aaaa");
  write_file(rp / "originales" / "b.bin", "bbbb");
  write_file(rp / "proxies" / "c.bin", "cccc");
  write_file(rp / "derivados" / "d.bin", "dddd");
  write_file(rq / "originales" / "q.bin", "qqqq");
  auto sq = session(q.id, "Sesión de fuera", RecordingState::ReadyToEdit);
  sq.root_dir = (rq / "sesiones" / "s1").string();
  ASSERT_TRUE(ctx_->store->put(sq));
  auto near = session(q.id, "Sesión vecina", RecordingState::ReadyToEdit);
  // The path begins with the same text as the other project's root, yet `Fuera2` is a different
  // folder. A plain comparison of text prefixes would wrongly move this session.
  near.root_dir = (dir_ / "otras" / "Fuera2" / "s2").string();
  ASSERT_TRUE(ctx_->store->put(near));
  const fs::path backup = make(true).dir;
  const bk::BackupManifest m = manifest_of(backup);

  // Without media requested nothing is copied.
  fs::remove(rp / "originales" / "a.bin");
  auto plain = restore(backup);
  ASSERT_TRUE(plain);
  EXPECT_EQ((*plain)["media_files_copied"], 0);
  EXPECT_FALSE(fs::exists(rp / "originales" / "a.bin"));

  write_file(rp / "originales" / "b.bin", "otro contenido");
  fs::remove(rp / "derivados" / "d.bin");
  // A check that follows links finds nothing at this path and would take it for free. Writing
  // there would then create the link's target outside the project.
  fs::create_symlink(dir_ / "fuera-del-proyecto.bin", rp / "derivados" / "d.bin");
  fs::remove_all(rq);
  auto report = restore(backup, true);
  ASSERT_TRUE(report) << report.error().display() << " " << report.error().detail.value_or("");
  const fs::path moved = ctx_->paths->projects_dir / "Fuera";
  EXPECT_EQ((*report)["media_files_copied"], 2);  // a.bin and q.bin
  // Conflicts are listed in path order, `derivados` before `originales`. The untouched c.bin
  // counts neither as copied nor as a conflict.
  EXPECT_EQ((*report)["media_conflicts"],
            json({(rp / "derivados" / "d.bin").string(), (rp / "originales" / "b.bin").string()}));
  EXPECT_EQ(read_file(rp / "originales" / "a.bin"), "aaaa");
  EXPECT_EQ(read_file(rp / "originales" / "b.bin"), "otro contenido");
  EXPECT_FALSE(fs::exists(dir_ / "fuera-del-proyecto.bin")) << "the dangling link was not followed";
  EXPECT_TRUE(fs::is_symlink(rp / "derivados" / "d.bin"));
  EXPECT_EQ(read_file(moved / "originales" / "q.bin"), "qqqq");
  for (const auto& f : m.files) {
    // The copy is also measured against the manifest, whose digest was recorded before the file
    // was deleted.
    if (f.rel.find("/a.bin") != std::string::npos) {
      EXPECT_EQ(digest(rp / "originales" / "a.bin"), f.sha256);
    }
  }
  // No temporary file is left beside the copies.
  for (const auto& e : library::maintenance::walk_files(rp)) {
    EXPECT_EQ(e.path.filename().string().find(".lumivale-tmp-"), std::string::npos) << e.path;
  }
  EXPECT_EQ(texts("SELECT root_dir FROM projects WHERE id = '" + q.id + "'"), (std::vector<std::string>{moved.string()}));
  EXPECT_EQ(texts("SELECT root_dir FROM projects WHERE id = '" + p.id + "'"), (std::vector<std::string>{p.root_dir}));
  // The session inside the moved folder follows it, keeping the rest of its path: `sesiones/s1`
  // now hangs from the new root. The neighbour keeps its old path.
  EXPECT_EQ(ctx_->store->get<RecordingSession>(sq.id)->root_dir, (moved / "sesiones" / "s1").string());
  EXPECT_EQ(ctx_->store->get<RecordingSession>(near.id)->root_dir, near.root_dir);
  // The broken references are what is still missing: the two session folders were never made.
  std::vector<std::string> kinds;
  for (const auto& b : (*report)["broken"]) kinds.push_back(b["kind"]);
  EXPECT_EQ(kinds, (std::vector<std::string>{"session_root", "session_root"}));
  // The earlier restore without media left its own line, so only the newest is read. Its numbers
  // are files copied, conflicts and broken references, in that order.
  EXPECT_EQ(texts("SELECT json_extract(detail, '$.media_files') || ',' || json_extract(detail, '$.conflicts') || ',' "
                  "|| json_extract(detail, '$.broken') FROM audit_events WHERE kind = 'BACKUP_RESTORED' ORDER BY rowid "
                  "DESC LIMIT 1"),
            (std::vector<std::string>{"2,2,2"}));
}

}  // namespace restore_test
}  // namespace library_test
