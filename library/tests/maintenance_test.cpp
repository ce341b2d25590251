// The project maintenance commands on a real data directory and small project trees: the move to
// the trash and back, the purge with every folder guard (inside a temporary authorised folder),
// the cleanup that spares "originales", the reconciliation and the relocation.
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/tests/temp_dir.hpp"
#include "library/maintenance/maintenance.hpp"
#include "library/tests/backup_fixture.hpp"

namespace library_test {
namespace maintenance_test {

namespace mt = library::maintenance;
using contracts::ErrorCode;
using contracts::capture::RecordingSession;
using contracts::capture::RecordingState;
using json = nlohmann::json;

// Runs the maintenance commands against seeded projects and real files, then compares the reply
// with the disk, the rows, the search index and the announced changes. A typical test seeds a
// project and its files, provokes the refusals first, and then lets the command succeed, so the
// success also shows that the refusals changed nothing it needs. The recording flag and the jobs
// table are shared state that blocks some commands; a test that sets them has to clear them before
// the next step. Byte and file totals in the expectations come from the lengths of the strings
// written to disk.
class MaintenanceTest : public BackupTest {
 protected:
  // Returns the raw result instead of expecting success, so a test can examine a refusal. The
  // defaults are the project's own name and the accepted phrase; a test of the confirmation
  // overrides the phrase.
  contracts::Result<json> purge(const Project& p, const std::string& phrase = "BORRAR ORIGINALES") {
    return call("library.project_purge", {{"id", p.id}, {"confirm_name", p.name}, {"confirm_phrase", phrase}});
  }
  void asset(const std::string& id, const std::string& project_id, const std::string& cls, const std::string& path,
             int present) {
    // The row is inserted without touching the disk, so a test can record a file that does not
    // exist. Its size is 1 whatever the file holds, which is why no expected byte total can come
    // from this table.
    sql("INSERT INTO assets(id, project_id, class, kind, path, size_bytes, present, created_at) VALUES ('" + id +
        "', '" + project_id + "', '" + cls + "', 'VIDEO', '" + path + "', 1, " + std::to_string(present) + ", 't')");
  }
};

TEST_F(MaintenanceTest, TrashAndUndelete) {
  EXPECT_EQ(ok("library.trash"), json::array());
  const Project p = project("Vacunas");
  const Project other = project("Otro");
  piece(p.id, "Pieza vacunal");
  const Script s = script(p.id, "Guion vacunal", {"texto del guion"});
  session(p.id, "Sesión vacunal", RecordingState::ReadyToEdit);
  // Two files of 5 and 3 bytes, one of them in a subfolder, give the 8 bytes and the 2 originals
  // expected in the reply and the audit event.
  write_file(fs::path(p.root_dir) / "originales" / "toma.bin", "12345");
  write_file(fs::path(p.root_dir) / "originales" / "sub" / "otra.bin", "678");

  // The typed name is trimmed; letter case and accents count; a recording refuses.
  for (const std::string wrong : {"vacunas", "Vacunas.", ""}) {
    // The empty string is among the wrong names: a missing confirmation gets the same answer as a
    // mistyped one.
    auto e = err("library.project_delete", {{"id", p.id}, {"confirm_name", wrong}});
    EXPECT_EQ(e.message, mt::kNameMismatch) << wrong;
    EXPECT_EQ(e.recovery, std::string(mt::kNameMismatchRecovery));
  }
  ctx_->recording().store(true);
  EXPECT_EQ(err("library.project_delete", {{"id", p.id}, {"confirm_name", "Vacunas"}}).message, mt::kDeleteRecording);
  // The flag has to be cleared, or the deletion below would be refused as well.
  ctx_->recording().store(false);

  // Subscribing after the refusals keeps the list below to what the successful deletion announces.
  auto rx = ctx_->events.subscribe();
  // The name is wrapped in a no-break space and a newline, so trimming has to cover more than
  // ASCII blanks.
  json deleted = ok("library.project_delete", {{"id", p.id}, {"confirm_name", "\u00a0Vacunas\n"}});
  EXPECT_EQ(deleted, json({{"project_id", p.id}, {"root_dir", p.root_dir}, {"originals_bytes_kept", 8},
                           {"note", std::string(mt::kDeleteNote)}}));
  // One event for the project stands for the whole move; its piece, script and session are not
  // announced one by one.
  EXPECT_EQ(changes(rx), (std::vector<std::pair<std::string, std::string>>{{"project", p.id}}));
  EXPECT_EQ(texts("SELECT project_id || ' ' || subject || ' ' || detail FROM audit_events WHERE kind = 'PROJECT_DELETED'"),
            (std::vector<std::string>{p.id + " project:" + p.id + R"( {"bytes_kept":8,"logical":true,"originals_kept":2})"}));
  EXPECT_TRUE(search_ids("vacunal").empty());
  // search_keys refers to search_index by rowid. A key without its row would mean that the two
  // tables were not emptied together.
  EXPECT_EQ(count("search_keys k WHERE NOT EXISTS (SELECT 1 FROM search_index s WHERE s.rowid = k.entry)"), 0);
  EXPECT_EQ(search_ids("otro"), (std::vector<std::string>{other.id}));
  EXPECT_TRUE(fs::exists(fs::path(p.root_dir) / "originales" / "toma.bin"));
  // A project already in the trash is not found by the delete command, so a repeated deletion
  // cannot run twice.
  EXPECT_EQ(err("library.project_delete", {{"id", p.id}, {"confirm_name", "Vacunas"}}).message,
            "No se ha encontrado: proyecto");

  // Two in the trash, the later first; a folder gone is shown as such.
  const Project q = project("Segundo");
  fs::remove_all(q.root_dir);
  // The row is marked by SQL to choose the date: for q to be listed first, it must be later than
  // the one the command gave p.
  sql("UPDATE projects SET deleted_at = '2030-01-01T00:00:00Z' WHERE id = '" + q.id + "'");
  json list = ok("library.trash");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], q.id);
  EXPECT_EQ(list[0]["root_present"], false);
  EXPECT_EQ(list[1]["id"], p.id);
  EXPECT_EQ(list[1]["root_present"], true);
  EXPECT_EQ(list[1]["name"], "Vacunas");

  // A live project gets the same answer as one that does not exist, because the lookup covers just
  // the trash.
  EXPECT_EQ(err("library.project_undelete", {{"id", other.id}}).message, "No se ha encontrado: proyecto en la papelera");
  EXPECT_EQ(err("library.project_undelete", {{"id", "nadie"}}).code, ErrorCode::NotFound);
  json back = ok("library.project_undelete", {{"id", p.id}});
  EXPECT_EQ(back["id"], p.id);
  EXPECT_NE(back["updated_at"], p.updated_at);
  // Undeleting puts the project's contents back into the index, not just its name. The third
  // search below needs "texto", which occurs only in the script's block, so block texts are
  // indexed again too.
  EXPECT_EQ(search_ids("vacunal").size(), 3u);  // piece, script and session
  EXPECT_EQ(search_ids("vacunas"), (std::vector<std::string>{p.id}));
  EXPECT_EQ(search_ids("texto guion"), (std::vector<std::string>{s.id}));
  // The one left is q, which nobody restored.
  EXPECT_EQ(ok("library.trash").size(), 1u);
}

TEST_F(MaintenanceTest, PurgeGuards) {
  test_support::TempDir auth("lumivale-purga");
  const fs::path a = auth.path();
  ASSERT_TRUE(ctx_->authorize_root(a));
  // With this second root, `a / "x"` lies inside one authorised folder and above another. It
  // passes the test for being inside the roots, so its refusal must come from the ancestor guard.
  ASSERT_TRUE(ctx_->authorize_root(a / "x" / "autorizada"));
  fs::create_directories(a / "x" / "autorizada");
  write_file(a / "x" / "autorizada" / "guardado.txt", "no se toca");
  write_file(a / "compartida" / "vivo" / "originales" / "v.bin", "vivo");
  write_file(a / "papelera" / "interior" / "i.bin", "i");
  const Project victim = project("Víctima");
  const Project live = project("Vivo");
  const Project inner = project("Interior");
  set_root(live.id, a / "compartida" / "vivo");
  set_root(inner.id, a / "papelera" / "interior");
  // The inner project is in the trash, not live, so the guard has to look at trashed projects as
  // well before it lets a folder go.
  trash(inner.id);

  // The cases share one error code and one message, so the name is what tells them apart when an
  // expectation fails.
  const struct {
    std::string name;
    std::string root;
  } cases[] = {
      {"the data folder", dir_.string()},
      {"an authorised folder", a.string()},
      {"an ancestor of an authorised folder", (a / "x").string()},
      {"the projects folder", ctx_->paths->projects_dir.string()},
      {"a folder holding a live project", (a / "compartida").string()},
      {"a live project's folder", (a / "compartida" / "vivo").string()},
      {"inside a live project", (a / "compartida" / "vivo" / "originales").string()},
      {"a folder holding a trashed project", (a / "papelera").string()},
      {"a relative folder", "."},
  };
  // A live project cannot be purged at all, so without this the loop would meet the "not found"
  // answer and not the folder guards.
  trash(victim.id);
  for (const auto& c : cases) {
    // One victim serves for the whole table because a refused purge leaves its row in the trash,
    // ready for the next folder.
    sql("UPDATE projects SET root_dir = '" + c.root + "' WHERE id = '" + victim.id + "'");
    auto r = purge(victim);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().code, ErrorCode::PermissionDenied) << c.name;
    EXPECT_EQ(r.error().message, mt::kPurgeRootFolder) << c.name;
  }
  // This folder is outside the authorised roots, which is a different refusal with its own
  // message, so it stands apart from the table.
  sql("UPDATE projects SET root_dir = '/proc/self' WHERE id = '" + victim.id + "'");
  EXPECT_EQ(purge(victim).error().message, core::paths::kOutsideRoots);
  EXPECT_EQ(read_file(a / "x" / "autorizada" / "guardado.txt"), "no se toca");
  EXPECT_EQ(read_file(a / "compartida" / "vivo" / "originales" / "v.bin"), "vivo");
  EXPECT_EQ(read_file(a / "papelera" / "interior" / "i.bin"), "i");
  EXPECT_TRUE(fs::exists(ctx_->paths->db_path));
  // The three rows are victim, live and inner: a refusal must not remove the project from the
  // database either.
  EXPECT_EQ(count("projects"), 3);
}

TEST_F(MaintenanceTest, PurgeRemovesTheProjectForGood) {
  test_support::TempDir auth("lumivale-purga");
  ASSERT_TRUE(ctx_->authorize_root(auth.path()));
  const Project p = project("Final");
  const Project keep = project("Se queda");
  const fs::path root = auth.path() / "Final";
  set_root(p.id, root);
  write_file(root / "originales" / "toma.bin", "1234567890");
  write_file(root / "proxies" / "p.mp4", "12345");
  write_file(auth.path() / "fuera.txt", "objetivo");
  // The link leads out of the project. The purge must remove the link itself and not follow it,
  // and the link does not count as a file: 10 + 5 bytes in 2 files is the expected total.
  fs::create_symlink(auth.path() / "fuera.txt", root / "enlace.txt");
  piece(p.id, "Pieza final");
  const Script s = script(p.id, "Guion final");
  const auto ses = session(p.id, "Sesión final", RecordingState::ReadyToEdit);
  asset("as1", p.id, "ORIGINAL", "originales/toma.bin", 1);
  // This row belongs to the other project and is the one asset left at the end.
  asset("as2", keep.id, "ORIGINAL", "x", 1);

  // The purge accepts a project only from the trash, so a deletion for good takes two separate
  // steps.
  EXPECT_EQ(purge(p).error().message, "No se ha encontrado: proyecto en la papelera") << "a live project";
  trash(p.id);
  // The phrase must match in letter case, inner spacing and punctuation. Blanks around it are
  // trimmed, as the successful call below shows with a tab and a newline.
  for (const std::string phrase : {"borrar originales", "BORRAR  ORIGINALES", "BORRAR ORIGINALES."}) {
    auto r = purge(p, phrase);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, mt::kPurgeMismatch) << phrase;
    EXPECT_EQ(r.error().recovery, std::string(mt::kPurgeMismatchRecovery));
  }
  // A wrong name with the right phrase gives the same message, so the answer does not say which of
  // the two failed.
  EXPECT_EQ(err("library.project_purge", {{"id", p.id}, {"confirm_name", "final"}, {"confirm_phrase", "BORRAR ORIGINALES"}})
                .message,
            mt::kPurgeMismatch);
  ctx_->recording().store(true);
  EXPECT_EQ(purge(p, "x").error().message, mt::kPurgeMismatch) << "the confirmation is checked first";
  EXPECT_EQ(purge(p).error().message, mt::kPurgeBusy);
  ctx_->recording().store(false);
  // A running job blocks the purge with the same message as a recording, so the flag is cleared
  // first to test the job alone.
  insert_job("j", "RUNNING");
  EXPECT_EQ(purge(p).error().message, mt::kPurgeBusy);
  sql("DELETE FROM jobs");

  auto rx = ctx_->events.subscribe();
  auto done = call("library.project_purge",
                   {{"id", p.id}, {"confirm_name", " Final "}, {"confirm_phrase", "\tBORRAR ORIGINALES\n"}});
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(*done, json({{"files_removed", 2}, {"bytes_freed", 15}}));
  // symlink_status does not follow links, so even a dangling link left at this path would count as
  // existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
  EXPECT_EQ(read_file(auth.path() / "fuera.txt"), "objetivo");
  EXPECT_EQ(count("projects WHERE id = '" + p.id + "'"), 0);
  EXPECT_EQ(count("content_pieces WHERE project_id = '" + p.id + "'"), 0);
  EXPECT_EQ(count("scripts WHERE id = '" + s.id + "'"), 0);
  EXPECT_EQ(count("recording_sessions WHERE id = '" + ses.id + "'"), 0);
  EXPECT_EQ(count("assets"), 1);
  EXPECT_EQ(count("search_index WHERE project_id = '" + p.id + "'"), 0);
  EXPECT_EQ(count("search_keys k WHERE NOT EXISTS (SELECT 1 FROM search_index s WHERE s.rowid = k.entry)"), 0);
  // The order counts: script and session are announced before their project. The piece has no
  // event of its own.
  EXPECT_EQ(changes(rx), (std::vector<std::pair<std::string, std::string>>{
                             {"script", s.id}, {"session", ses.id}, {"project", p.id}}));
  // The event outlives the project, so its project_id is NULL and the id survives in the subject.
  // Without coalesce, joining a NULL with || would make the whole text NULL.
  EXPECT_EQ(texts("SELECT coalesce(project_id, 'NULL') || ' ' || subject || ' ' || detail FROM audit_events WHERE "
                  "kind = 'ORIGINAL_DELETED'"),
            (std::vector<std::string>{"NULL project:" + p.id + R"( {"bytes":15,"explicit":true,"files":2})"}));

  // A trashed project whose folder is gone is removed from the database alone.
  const Project gone = project("Sin carpeta");
  fs::remove_all(gone.root_dir);
  trash(gone.id);
  auto empty = purge(gone);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, json({{"files_removed", 0}, {"bytes_freed", 0}}));
  // Both purged projects are gone and `keep` is the one that remains.
  EXPECT_EQ(count("projects"), 1);
}

TEST_F(MaintenanceTest, CleanupSparesOriginals) {
  const Project p = project("Limpieza");
  const Project q = project("Sin proxies");
  const fs::path px = fs::path(p.root_dir) / "proxies";
  // The files here and in the next three lines hold 4, 2, 3 and 1 bytes. The preview counts them
  // all, 4 files and 10 bytes; the run spares the 3 bytes under "originales" and reports 3 files
  // and 7 bytes.
  write_file(px / "a.mp4", "aaaa");
  write_file(px / "sub" / "b.mp4", "bb");
  write_file(px / "originales" / "protegido.mp4", "ppp");
  // The protected name is matched with its letter case, so this folder is cleaned like the others.
  write_file(px / "Originales" / "sin-proteccion.mp4", "s");
  write_file(fs::path(p.root_dir) / "originales" / "toma.mp4", "toma");
  write_file(fs::path(p.root_dir) / "fuera.bin", "objetivo");
  // The link is neither counted nor removed, and the file it points to must keep its content.
  fs::create_symlink(fs::path(p.root_dir) / "fuera.bin", px / "enlace.mp4");
  // A project without a proxies folder is left out of the preview and is not an error.
  fs::remove_all(fs::path(q.root_dir) / "proxies");
  write_file(ctx_->paths->cache_dir / "c1.bin", "12");
  write_file(ctx_->paths->cache_dir / "sub" / "c2.bin", "3");
  asset("px1", p.id, "PROXY", "proxies/a.mp4", 1);
  // This proxy has a row but no file. The run marks it as absent together with the one it deletes.
  asset("px2", p.id, "PROXY", "proxies/perdido.mp4", 1);
  asset("or1", p.id, "ORIGINAL", "originales/toma.mp4", 1);

  json preview = ok("library.cleanup_preview");
  EXPECT_EQ(preview, json({{"items", json::array({{{"project_id", p.id}, {"project_name", "Limpieza"}, {"files", 4},
                                                   {"bytes", 10}}})},
                           {"cache_files", 2},
                           {"cache_bytes", 3},
                           {"note", std::string(mt::kCleanupNote)}}));
  EXPECT_EQ(ok("library.cleanup_preview", {{"project_id", q.id}})["items"], json::array());

  // A job that is merely queued is enough to refuse the cleanup.
  insert_job("j", "QUEUED");
  auto busy = err("library.cleanup_run", {{"include_cache", true}});
  EXPECT_EQ(busy.message, mt::kCleanupBusy);
  EXPECT_EQ(busy.recovery, std::string(mt::kCleanupBusyRecovery));
  sql("DELETE FROM jobs");

  auto rx = ctx_->events.subscribe();
  // A null project_id means every project, the same as leaving it out.
  json run = ok("library.cleanup_run", {{"project_id", nullptr}});
  EXPECT_EQ(run, json({{"files_removed", 3}, {"bytes_freed", 7}, {"originals_touched", 0}}));
  EXPECT_TRUE(fs::exists(px / "originales" / "protegido.mp4"));
  EXPECT_FALSE(fs::exists(px / "Originales" / "sin-proteccion.mp4"));
  // Files go but folders stay, even when they end up empty.
  EXPECT_TRUE(fs::is_directory(px / "sub"));
  EXPECT_TRUE(fs::is_symlink(px / "enlace.mp4"));
  EXPECT_EQ(read_file(fs::path(p.root_dir) / "fuera.bin"), "objetivo");
  EXPECT_EQ(read_file(fs::path(p.root_dir) / "originales" / "toma.mp4"), "toma");
  // The id and the flag are joined without a separator: "or11" is or1 with present 1, "px10" is
  // px1 with present 0.
  EXPECT_EQ(texts("SELECT id || present FROM assets ORDER BY id"), (std::vector<std::string>{"or11", "px10", "px20"}));
  EXPECT_EQ(changes(rx), (std::vector<std::pair<std::string, std::string>>{{"project", p.id}}));
  EXPECT_TRUE(fs::exists(ctx_->paths->cache_dir / "c1.bin")) << "the cache only on request";

  // The proxies were cleaned by the run before, so the 2 files and 3 bytes are the cache's alone.
  json cache = ok("library.cleanup_run", {{"include_cache", true}});
  EXPECT_EQ(cache, json({{"files_removed", 2}, {"bytes_freed", 3}, {"originals_touched", 0}}));
  EXPECT_TRUE(fs::is_directory(ctx_->paths->cache_dir / "sub"));
  // A cache folder that does not exist counts as zero files.
  fs::remove_all(ctx_->paths->cache_dir);
  EXPECT_EQ(ok("library.cleanup_run", {{"include_cache", true}})["files_removed"], 0);

  // A proxies folder that leads out of its project stops everything before a file goes.
  write_file(dir_ / "ajena" / "x.mp4", "x");
  fs::remove_all(px);
  // From here the proxies path resolves to a folder outside the project. Preview and run both
  // refuse it, and the error detail names the resolved folder, not the link.
  fs::create_directory_symlink(dir_ / "ajena", px);
  for (const char* cmd : {"library.cleanup_preview", "library.cleanup_run"}) {
    auto e = err(cmd, json::object());
    EXPECT_EQ(e.code, ErrorCode::PermissionDenied) << cmd;
    EXPECT_EQ(e.message, mt::kProxyDirUnexpected) << cmd;
    EXPECT_EQ(e.detail, (dir_ / "ajena").string()) << cmd;
  }
  EXPECT_TRUE(fs::exists(dir_ / "ajena" / "x.mp4"));
}

TEST_F(MaintenanceTest, ReconcileAndRelocate) {
  const Project p = project("Proyecto");
  const fs::path old_root = p.root_dir;
  write_file(old_root / "originales" / "toma.mp4", "t");
  write_file(dir_ / "suelto.mp4", "s");
  asset("rel", p.id, "ORIGINAL", "originales/toma.mp4", 1);
  asset("abs", p.id, "ORIGINAL", (old_root / "originales" / "toma.mp4").string(), 1);
  // The file exists but its row says absent, so the reconciliation has to restore it: that is the
  // 1 in assets_restored.
  asset("fuera", p.id, "ORIGINAL", (dir_ / "suelto.mp4").string(), 0);
  auto s = session(p.id, "Toma larga", RecordingState::ReadyToEdit, 1);
  // A segment is looked for at session root / track dir / segment file, so these three parts must
  // agree with the files written in the loop.
  s.root_dir = (old_root / "sesiones" / "s1").string();
  s.tracks[0].dir = "camara";
  s.tracks[0].device_label = "Cámara frontal";
  for (int i = 0; i < 10; ++i) {
    contracts::capture::Segment seg;
    seg.index = static_cast<std::uint32_t>(i);
    seg.file = "seg" + std::to_string(i) + ".mkv";
    s.tracks[0].segments.push_back(std::move(seg));
    write_file(old_root / "sesiones" / "s1" / "camara" / ("seg" + std::to_string(i) + ".mkv"), "");
  }
  ASSERT_TRUE(ctx_->store->put(s));
  auto elsewhere = session(p.id, "Otra", RecordingState::ReadyToEdit);
  // The path begins with the same text as the project's folder but is not below it: for /a/P it
  // would be /a/P2/s2. A plain prefix comparison would wrongly move this session in the
  // relocation.
  elsewhere.root_dir = old_root.string() + "2/s2";
  ASSERT_TRUE(ctx_->store->put(elsewhere));
  fs::remove(old_root / "sesiones" / "s1" / "camara" / "seg3.mkv");
  // The link is made under a temporary name and then renamed to seg5.mkv, after the real file is
  // removed. Segments 3 and 7 are gone while 5 is a link to an existing file, which counts as
  // present, hence 2 missing of 10.
  fs::create_symlink(old_root / "originales" / "toma.mp4", old_root / "sesiones" / "s1" / "camara" / "seg4.mkv.tmp");
  fs::remove(old_root / "sesiones" / "s1" / "camara" / "seg5.mkv");
  fs::rename(old_root / "sesiones" / "s1" / "camara" / "seg4.mkv.tmp", old_root / "sesiones" / "s1" / "camara" / "seg5.mkv");
  fs::remove(old_root / "sesiones" / "s1" / "camara" / "seg7.mkv");

  json r = ok("library.reconcile", {{"project_id", p.id}});
  EXPECT_EQ(r["assets_checked"], 3);
  EXPECT_EQ(r["assets_missing"], 0);
  EXPECT_EQ(r["assets_restored"], 1);
  EXPECT_EQ(r["sessions_checked"], 2);
  ASSERT_EQ(r["broken"].size(), 2u);
  json segment = json({{"kind", "segment"}, {"entity_id", s.id},
                       {"title", "Toma larga: faltan 2 de 10 segmentos de la pista Cámara frontal"},
                       {"path", (old_root / "sesiones" / "s1" / "camara").string()}});
  // The order of the two entries is not fixed, so the segment entry may be in either place.
  EXPECT_TRUE(r["broken"][0] == segment || r["broken"][1] == segment) << r.dump();

  // The folder moved by hand: everything under it is missing.
  const fs::path moved = dir_ / "movido" / "Movido";
  fs::create_directories(moved.parent_path());
  fs::rename(old_root, moved);
  r = ok("library.reconcile");
  // The relative and the absolute path both led into the old folder. The third asset lies outside
  // it and stays present.
  EXPECT_EQ(r["assets_missing"], 2);
  std::vector<std::string> kinds;
  for (const auto& b : r["broken"]) kinds.push_back(b["kind"]);
  std::sort(kinds.begin(), kinds.end());
  // A session whose folder is missing is reported once as session_root, without further entries
  // for its segments.
  EXPECT_EQ(kinds, (std::vector<std::string>{"asset", "asset", "project_root", "session_root", "session_root"}));
  EXPECT_EQ(texts("SELECT id || present FROM assets ORDER BY id"), (std::vector<std::string>{"abs0", "fuera1", "rel0"}));

  // Relocation: refused folders change nothing; the project and its sessions below the old
  // folder follow; a relative asset path follows, an absolute one stays missing.
  auto missing = err("library.project_relocate", {{"id", p.id}, {"new_root", (dir_ / "no-existe").string()}});
  EXPECT_EQ(missing.message, mt::kRelocateMissing);
  fs::create_directories(dir_ / "vacia");
  auto not_project = err("library.project_relocate", {{"id", p.id}, {"new_root", (dir_ / "vacia").string()}});
  EXPECT_EQ(not_project.message, mt::kRelocateNotProject);
  EXPECT_EQ(not_project.recovery, std::string(mt::kRelocateNotProjectRecovery));
  EXPECT_EQ(err("library.project_relocate", {{"id", p.id}, {"new_root", "/proc"}}).code, ErrorCode::PermissionDenied);
  // What the purge refuses: the data folder, "proyectos", a folder inside another project.
  const Project other = project("Vecino");
  for (const fs::path& refused : {ctx_->paths->data_dir, ctx_->paths->projects_dir,
                                  fs::path(other.root_dir) / "derivados" / "dentro"}) {
    SCOPED_TRACE(refused.string());
    // With "originales" inside, these folders are not empty like "vacia", so the refusal must be
    // the one for protected folders and not kRelocateNotProject.
    fs::create_directories(refused / "originales");
    auto e = err("library.project_relocate", {{"id", p.id}, {"new_root", refused.string()}});
    EXPECT_EQ(e.code, ErrorCode::PermissionDenied);
    EXPECT_EQ(e.message, mt::kRelocateRootFolder);
  }
  // The neighbour's row goes so that the query below returns a single root, still the old one
  // after the refusals.
  sql("DELETE FROM projects WHERE id = '" + other.id + "'");
  EXPECT_EQ(texts("SELECT root_dir FROM projects"), (std::vector<std::string>{old_root.string()}));

  auto rx = ctx_->events.subscribe();
  // The trailing slash must not be stored: the expected root_dir has none.
  json relocated = ok("library.project_relocate", {{"id", p.id}, {"new_root", (moved.string() + "/")}});
  EXPECT_EQ(relocated["root_dir"], moved.string());
  // The old root is replaced and the rest of the path, sesiones/s1, is kept.
  EXPECT_EQ(ctx_->store->get<RecordingSession>(s.id)->root_dir, (moved / "sesiones" / "s1").string());
  EXPECT_EQ(ctx_->store->get<RecordingSession>(elsewhere.id)->root_dir, elsewhere.root_dir);
  // "rel" is resolved against the new root and its file is found again, while "abs" still names
  // the old folder and stays at 0.
  EXPECT_EQ(texts("SELECT id || present FROM assets ORDER BY id"), (std::vector<std::string>{"abs0", "fuera1", "rel1"}));
  auto seen = changes(rx);
  // The project's event comes last, after those of the sessions that moved with it.
  EXPECT_EQ(seen.back(), (std::pair<std::string, std::string>{"project", p.id}));
  EXPECT_NE(std::find(seen.begin(), seen.end(), std::pair<std::string, std::string>{"session", s.id}), seen.end());

  trash(p.id);
  // Asking for a trashed project by id is an error, while the general run simply skips it along
  // with its sessions.
  EXPECT_EQ(err("library.reconcile", {{"project_id", p.id}}).message, "No se ha encontrado: proyecto");
  EXPECT_EQ(ok("library.reconcile")["sessions_checked"], 0);
}

}  // namespace maintenance_test
}  // namespace library_test
