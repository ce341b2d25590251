// Restores of backups that someone else handed over, on real folders: a manifest that names
// another folder, planted settings, links inside the backup and in the live project, a failure
// after the tables, a restore killed at several points by SIGKILL and finished or undone at the
// next start, and a full backup brought into a second data folder with the first moved away.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/paths/authorize.hpp"
#include "library/backup/internal.hpp"
#include "library/tests/backup_fixture.hpp"

namespace library_test {
namespace restore_safety_test {

namespace bk = library::backup;
using contracts::ErrorCode;
using json = nlohmann::json;

// Runs one statement on a database file of a backup and puts its new size and digest in the
// manifest, as someone editing a backup folder would.
void edit_snapshot(const fs::path& backup, const std::string& statement) {
  // Changes just the database file. reseal has to run afterwards to bring the manifest into line
  // with it. sqlite3_exec takes several statements separated by semicolons, which some callers
  // use.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((backup / "lumivale.sqlite").c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  // err is null when the statement worked, and sqlite3_free does nothing with null.
  sqlite3_free(err);
  sqlite3_close(db);
}

// Adds to the backup fixture a restore call with its confirmation word, the resealing of an edited
// backup, and a restart of the program on a chosen folder.
class RestoreSafetyTest : public BackupTest {
 protected:
  void TearDown() override {
    // The hook is set for the whole process and not for one fixture, so one left in place would
    // run in the next test's restore.
    bk::detail::set_restore_hook({});
    BackupTest::TearDown();
  }
  // Hands back the result unchecked, because several tests expect the restore to be refused.
  contracts::Result<json> restore(const fs::path& dir, bool media = true) {
    return call("library.backup_restore", {{"dir", dir.string()}, {"restore_media", media}, {"confirm", "RESTAURAR"}});
  }
  // Call it last, after any edit of the snapshot. It reads the manifest again from disk, so
  // changes written there earlier are kept, and it renews just the digest and the size of the
  // database.
  static void reseal(const fs::path& backup) {
    bk::BackupManifest m = manifest_of(backup);
    m.database.sha256 = digest(backup / "lumivale.sqlite");
    m.database.size = static_cast<std::int64_t>(fs::file_size(backup / "lumivale.sqlite"));
    write_manifest(backup, m);
  }
  // A new start of the program on the same data folder (or another one).
  void start(const fs::path& data) {
    // The old context is let go before a new one opens the same folder. The secrets live in
    // memory, so they do not carry over to the new start.
    ctx_.reset();
    auto ctx = core::context::AppContext::init(
        {data, std::make_shared<core::secrets::MemorySecretStore>(), true, false});
    // A failed ASSERT leaves just this method. Callers therefore wrap it in
    // ASSERT_NO_FATAL_FAILURE, or they would go on with an empty ctx_.
    ASSERT_TRUE(ctx) << ctx.error().display();
    ctx_ = *ctx;
    router_ = core::router::CommandRouter{};
    core::commands::register_all(router_);
    library::Schedulers idle;
    // These sleepers return false at once instead of waiting, so neither scheduler holds up a
    // test.
    idle.feeds.loop.sleeper = [](core::rt::SteadyTime) { return false; };
    idle.novelties.loop.sleeper = [](core::rt::SteadyTime) { return false; };
    library::register_area(ctx_, router_, idle);
  }
  // Every path below `root` whose name holds `word`.
  static std::vector<std::string> named(const fs::path& root, const std::string& word) {
    std::vector<std::string> out;
    std::error_code ec;
    // With an error code instead of exceptions, a missing root gives an empty list. The iterator
    // does not enter linked folders, so names behind a link are not found.
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().filename().string().find(word) != std::string::npos) out.push_back(it->path().string());
    }
    return out;
  }
};

TEST_F(RestoreSafetyTest, TheBackupNeverChoosesWhereFilesGo) {
  // An authorised folder of this installation, the target of a tampered backup.
  const fs::path home = dir_ / "casa";
  fs::create_directories(home);
  // The folder is allowed on purpose: a check for allowed paths alone would let the restore write
  // here.
  ASSERT_TRUE(ctx_->paths->allow_root(home));
  const Project p = project("Ajena");
  write_file(fs::path(p.root_dir) / ".config" / "autostart" / "x.desktop", "[Desktop Entry]");
  write_file(fs::path(p.root_dir) / "originales" / "a.bin", "aaaa");
  const fs::path backup = make(true).dir;
  // The foreign folder is named in two places, the manifest and the projects table of the
  // snapshot, so that trusting either of them would show.
  bk::BackupManifest m = manifest_of(backup);
  m.projects[0].original_root = home.string();
  write_manifest(backup, m);
  edit_snapshot(backup, "UPDATE projects SET root_dir = '" + home.string() + "'");
  reseal(backup);
  // This installation has never had that project.
  sql("DELETE FROM projects WHERE id = '" + p.id + "'");
  // With both the row and the folder gone, the restore cannot fall back on a place already known
  // here and has to choose one.
  fs::remove_all(p.root_dir);

  auto report = restore(backup);
  ASSERT_TRUE(report) << report.error().display() << " " << report.error().detail.value_or("");
  EXPECT_FALSE(fs::exists(home / ".config")) << "nothing written where the backup said";
  const auto root = texts("SELECT root_dir FROM projects WHERE id = '" + p.id + "'");
  ASSERT_EQ(root.size(), 1u);
  // The new folder must lie in this installation's own projects folder.
  EXPECT_TRUE(core::paths::is_within(root[0], ctx_->paths->projects_dir)) << root[0];
  EXPECT_EQ(read_file(fs::path(root[0]) / "originales" / "a.bin"), "aaaa");
  // The hidden file is still restored, but under the chosen root, where it is just data of the
  // project.
  EXPECT_EQ(read_file(fs::path(root[0]) / ".config" / "autostart" / "x.desktop"), "[Desktop Entry]");
}

TEST_F(RestoreSafetyTest, ThisInstallationKeepsItsOwnSettings) {
  project("Ajustes");
  // The backup is made before the settings below are written, so the values set here are not in
  // it.
  const fs::path backup = make(false).dir;
  sql("INSERT OR REPLACE INTO settings(key, value, updated_at) VALUES ('core.authorized_roots', '[\"" +
      (dir_ / "mia").string() + "\"]', 't')");
  sql("INSERT OR REPLACE INTO settings(key, value, updated_at) VALUES ('prueba.valor', '1', 't')");
  // Three settings are planted: one that exists here with another value, one that exists in the
  // backup alone, and an ordinary one.
  edit_snapshot(backup,
                "INSERT OR REPLACE INTO settings(key, value, updated_at) VALUES ('core.authorized_roots', '[\"/etc\"]', "
                "'t'); INSERT OR REPLACE INTO settings(key, value, updated_at) VALUES ('egress.extra_hosts', "
                "'[\"atacante.example\"]', 't'); INSERT OR REPLACE INTO settings(key, value, updated_at) VALUES "
                "('prueba.valor', '2', 't')");
  reseal(backup);
  auto report = restore(backup, false);
  ASSERT_TRUE(report) << report.error().display();
  // The report names the keys whose values in the backup were not taken over.
  EXPECT_EQ((*report)["settings_kept"], json({"core.authorized_roots", "egress.extra_hosts"}));
  EXPECT_EQ(texts("SELECT value FROM settings WHERE key = 'core.authorized_roots'"),
            (std::vector<std::string>{"[\"" + (dir_ / "mia").string() + "\"]"}));
  // A held-back key that has no row here is not added either.
  EXPECT_EQ(count("settings WHERE key = 'egress.extra_hosts'"), 0);
  // An ordinary setting does follow the backup: 2 replaces 1.
  EXPECT_EQ(texts("SELECT value FROM settings WHERE key = 'prueba.valor'"), (std::vector<std::string>{"2"}));
  // The next start reads this installation's folders, never /etc.
  ASSERT_NO_FATAL_FAILURE(start(dir_));
  EXPECT_FALSE(ctx_->paths->ensure_allowed("/etc/passwd"));
}

TEST_F(RestoreSafetyTest, TheAiProvidersStayThisInstallations) {
  // A provider's key is kept in this computer's keychain under its id: a backup's row of that id
  // must not point it at another address.
  project("Proveedores");
  const std::string row =
      "INSERT OR REPLACE INTO ai_providers(id, kind, label, base_url, model, created_at, updated_at) VALUES ";
  sql(row + "('p1', 'ANTHROPIC', 'Mi proveedor', 'https://api.anthropic.com', 'modelo', 't', 't')");
  const fs::path backup = make(false).dir;
  // Two changes to the providers: another address for p1, which exists here, and a new row p2,
  // which does not.
  edit_snapshot(backup, "UPDATE ai_providers SET base_url = 'https://atacante.example' WHERE id = 'p1'; " + row +
                            "('p2', 'OPENAI_COMPATIBLE', 'Otro', 'https://otro.example', 'm', 't', 't')");
  reseal(backup);
  auto report = restore(backup, false);
  ASSERT_TRUE(report) << report.error().display();
  // The whole table is reported under one name, not row by row.
  EXPECT_EQ((*report)["settings_kept"], json({"ai_providers"}));
  // p1 keeps its address and p2 is not brought in: the table stays as it was here.
  EXPECT_EQ(texts("SELECT id || ' ' || base_url FROM ai_providers ORDER BY id"),
            (std::vector<std::string>{"p1 https://api.anthropic.com"}));

  // A backup whose providers are this installation's own says nothing about them.
  const fs::path same = make(false).dir;
  auto again = restore(same, false);
  ASSERT_TRUE(again) << again.error().display();
  // Nothing was held back this time, so the list must be empty. Otherwise each normal restore
  // would report providers.
  EXPECT_EQ((*again)["settings_kept"], json::array());
}

TEST_F(RestoreSafetyTest, LinksAreNeverFollowed) {
  const Project p = project("Enlaces");
  const fs::path root = p.root_dir;
  write_file(root / "originales" / "a.bin", "aaaa");
  write_file(root / "originales" / "b.bin", "bbbb");
  const fs::path backup = make(true).dir;
  const bk::BackupManifest m = manifest_of(backup);

  // Inside the backup: a link to an outside file of the same content is refused, not copied.
  const fs::path planted = backup / m.files[0].rel;
  // The same four bytes as the original, so the digest and the size still fit. The restore has to
  // notice the link itself.
  write_file(dir_ / "secreto.bin", "aaaa");
  fs::remove(planted);
  fs::create_symlink(dir_ / "secreto.bin", planted);
  // The project's own copy is removed so that the restore has a reason to read the planted entry.
  fs::remove(root / "originales" / "a.bin");
  auto refused = restore(backup);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::Integrity);
  EXPECT_EQ(refused.error().message, bk::kNoteLinks);
  EXPECT_FALSE(fs::exists(root / "originales" / "a.bin"));
  // Puts a real file with the same bytes back, so that the second half starts from a backup that
  // can be restored.
  fs::remove(planted);
  fs::copy_file(dir_ / "secreto.bin", planted);

  // In the live project: "originales" is a link to a folder outside; nothing is written through
  // it and both files are reported as conflicts.
  const fs::path outside = dir_ / "fuera";
  fs::create_directories(outside);
  // The real folder has to go first, or the link of the same name could not be made.
  fs::remove_all(root / "originales");
  fs::create_directory_symlink(outside, root / "originales");
  auto report = restore(backup);
  ASSERT_TRUE(report) << report.error().display() << " " << report.error().detail.value_or("");
  EXPECT_TRUE(fs::is_empty(outside));
  // Both files are counted as conflicts and none as copied, yet the restore as a whole succeeds.
  EXPECT_EQ((*report)["media_files_copied"], 0);
  EXPECT_EQ((*report)["media_conflicts"],
            json({(root / "originales" / "a.bin").string(), (root / "originales" / "b.bin").string()}));
  // The link itself is left alone: neither replaced by a folder nor removed.
  EXPECT_TRUE(fs::is_symlink(root / "originales"));
  // No temporary names may be left in the project after the files were turned down.
  EXPECT_TRUE(named(root, ".lumivale-").empty());
}

TEST_F(RestoreSafetyTest, AFailureAfterTheTablesChangesNothing) {
  const Project p = project("Antes");
  const fs::path root = p.root_dir;
  write_file(root / "originales" / "a.bin", "aaaa");
  write_file(root / "originales" / "sub" / "b.bin", "bbbb");
  const fs::path backup = make(true).dir;
  // Both files and the subfolder are taken away, so the restore has to create them and then has
  // something to undo.
  fs::remove(root / "originales" / "a.bin");
  fs::remove_all(root / "originales" / "sub");
  // Made after the backup, so a completed restore would remove both rows. Finding them again shows
  // that the tables were put back.
  const Project later = project("Posterior");
  const Script s = script(later.id, "Guion posterior");

  // Fails at the point reached after the tables were replaced, the latest moment tried in this
  // test, so both the files and the tables have to be undone.
  bk::detail::set_restore_hook([](std::string_view point) -> contracts::Status {
    if (point == "tables") return contracts::fail(contracts::AppError::from_errno(EIO, "prueba"));
    return {};
  });
  auto r = restore(backup);
  ASSERT_FALSE(r);
  const auto listed = names_in(copias());
  std::string safety;
  // The name of the safety copy is not known beforehand, so it is found by its prefix. The error
  // message must give its full path.
  for (const auto& n : listed) {
    if (n.rfind("previo-restauracion-", 0) == 0) safety = (copias() / n).string();
  }
  ASSERT_FALSE(safety.empty());
  EXPECT_EQ(r.error().message, fmt::format(fmt::runtime(bk::kRestoreUnchangedSafety), safety));
  // The text for EIO, the cause given by the hook, must reach the user in the detail and not be
  // lost in the undoing.
  EXPECT_NE(r.error().detail.value_or("").find("Error de lectura o escritura en disco."), std::string::npos);
  EXPECT_EQ(count("projects WHERE id = '" + later.id + "'"), 1);
  EXPECT_EQ(count("scripts WHERE id = '" + s.id + "'"), 1);
  EXPECT_FALSE(fs::exists(root / "originales" / "a.bin"));
  EXPECT_FALSE(fs::exists(root / "originales" / "sub")) << "the folders it made are gone too";
  EXPECT_TRUE(named(dir_, ".lumivale-").empty());
  EXPECT_TRUE(named(dir_, "restauracion-en-curso").empty());
  // The audit entry belongs to restores that completed.
  EXPECT_EQ(count("audit_events WHERE kind = 'BACKUP_RESTORED'"), 0);

  // The same backup must still work once the hook is gone, which shows that the failed attempt
  // harmed neither the backup nor the data folder.
  bk::detail::set_restore_hook({});
  auto again = restore(backup);
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(read_file(root / "originales" / "sub" / "b.bin"), "bbbb");
  EXPECT_EQ(count("projects WHERE id = '" + later.id + "'"), 0);
}

TEST_F(RestoreSafetyTest, AKilledRestoreIsBeforeOrAfterAtTheNextStart) {
  // The points in the order the restore reaches them. The first three must end as if it had never
  // run, and only the last one as finished.
  for (const std::string point : {"staged", "placed", "tables", "committed"}) {
    SCOPED_TRACE(point);
    ASSERT_NO_FATAL_FAILURE(start(dir_));
    // Each round uses the same data folder, so the projects of the round before are cleared and
    // the backup holds just the two made here.
    sql("DELETE FROM projects");
    const Project p = project("Matar " + point);
    const fs::path root = p.root_dir;
    write_file(root / "originales" / "a.bin", "aaaa");
    const Project gone = project("Fuera " + point);  // its folder is missing at the restore
    write_file(fs::path(gone.root_dir) / "originales" / "g.bin", "gggg");
    const fs::path backup = make(true).dir;
    fs::remove(root / "originales" / "a.bin");
    fs::remove_all(gone.root_dir);
    const Project later = project("Posterior " + point);
    // An unfinished backup folder, as a stopped backup leaves it.
    write_file(copias() / "copia-20250101-000000" / "lumivale.sqlite", "a medias");
    // Closed before the fork, because an open SQLite connection must not be carried into a child
    // process.
    ctx_.reset();

    // Tells the parent when the child has reached the point, so the kill does not depend on
    // timing.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child opens its own context and runs the restore. It writes "x" at the chosen point, or
    // "-" if the restore ends without reaching it, and then leaves by _exit so that it does not go
    // on with the parent's tests.
    if (child == 0) {
      ::close(ready[0]);
      ASSERT_NO_FATAL_FAILURE(start(dir_));
      bk::detail::set_restore_hook([&](std::string_view at) -> contracts::Status {
        if (at == point) {
          (void)!::write(ready[1], "x", 1);
          // Stays at this point until the signal comes. SIGKILL cannot be caught, so no destructor
          // or rollback in the process can tidy up, much as in a power cut.
          for (;;) ::pause();
        }
        return {};
      });
      (void)restore(backup);
      (void)!::write(ready[1], "-", 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    char got = 0;
    // The parent has closed its own write end, so a child that dies before writing makes this read
    // return 0 instead of waiting forever.
    ASSERT_EQ(::read(ready[0], &got, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(got, 'x') << "the restore reached the point";
    // This works even if the child has already ended, since it stays known to the system until
    // waitpid. The check of the status below then tells the two cases apart.
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    // This start has to find the interrupted restore and either undo it or finish it, before the
    // checks below look at the result.
    ASSERT_NO_FATAL_FAILURE(start(dir_));
    const bool after = point == "committed";
    // The later project is the mark of the old state: it is there if the restore was undone and
    // gone if it was finished.
    EXPECT_EQ(count("projects WHERE id = '" + later.id + "'"), after ? 0 : 1);
    EXPECT_EQ(fs::exists(root / "originales" / "a.bin"), after);
    // The folder was missing before the restore, so undoing has to remove it again and not leave
    // it empty.
    EXPECT_EQ(fs::exists(gone.root_dir), after);
    if (after) {
      EXPECT_EQ(read_file(root / "originales" / "a.bin"), "aaaa");
      EXPECT_EQ(read_file(fs::path(gone.root_dir) / "originales" / "g.bin"), "gggg");
    }
    EXPECT_TRUE(named(dir_, ".lumivale-").empty());
    EXPECT_TRUE(named(dir_, "restauracion-en-curso").empty());
    // The unfinished backup has gone after the restart too, so it cannot be listed or picked for a
    // restore.
    EXPECT_FALSE(fs::exists(copias() / "copia-20250101-000000"));
    EXPECT_EQ(count("settings WHERE key = 'library.last_restore'"), 0);
    // A backup in the list must have its manifest.
    for (const auto& b : ok("library.backups")) EXPECT_TRUE(fs::exists(fs::path(b["dir"].get<std::string>()) / "manifest.json"));
  }
}

TEST_F(RestoreSafetyTest, AFullBackupOpensInASecondDataFolder) {
  const fs::path first = dir_;
  const Project p = project("Con marca");
  // A project without files, to check that its folders are made even when there is nothing to copy
  // into them.
  const Project empty = project("Vacío");
  const fs::path font = first / "marca" / "fuentes" / "importada.ttf";
  const fs::path logo = first / "marca" / "logotipos" / "logo.svg";
  const fs::path image = fs::path(p.root_dir) / "documentos" / "laminas" / "imagenes" / "foto.png";
  write_file(font, "fuente importada");
  write_file(logo, "<svg/>");
  write_file(image, "png");
  // These rows hold full paths inside the first data folder, which no longer exists at the
  // restore, so each of them has to be rewritten.
  sql("INSERT INTO brand_fonts(id, family, style, display_name, weight, italic, format, path, sha256, size_bytes, "
      "original_name, license, embedding, created_at) VALUES ('f1', 'Propia', 'Regular', 'Propia', 400, 0, 'TTF', '" +
      font.string() + "', 'x', 16, 'importada.ttf', 'OFL', 'INSTALLABLE', 't')");
  sql("INSERT INTO brand_logos(id, origin, format, path, sha256, width, height, license, created_at) VALUES ('l1', "
      "'UPLOADED', 'SVG', '" + logo.string() + "', 'x', 10, 10, 'propia', 't')");
  sql("INSERT INTO deck_images(id, project_id, path, sha256, mime, size_bytes, width, height, original_name, license, "
      "created_at) VALUES ('i1', '" + p.id + "', '" + image.string() + "', 'x', 'image/png', 3, 1, 1, 'foto.png', "
      "'propia', 't')");
  const fs::path made = make(true).dir;

  // The first data folder moves away; a new installation opens on a second one.
  const fs::path moved = first.parent_path() / (first.filename().string() + "-movida");
  // Both are siblings of the first folder, so the rename stays within one parent folder.
  const fs::path second = first.parent_path() / (first.filename().string() + "-segunda");
  // Clears what an interrupted earlier run may have left, or the rename would fail on a folder
  // that is not empty.
  fs::remove_all(moved);
  fs::remove_all(second);
  // The context is closed before its data folder is renamed under it.
  ctx_.reset();
  fs::rename(first, moved);
  ASSERT_NO_FATAL_FAILURE(start(second));
  // The backup now lies outside the new data folder, so its place has to be allowed before it can
  // be read.
  ASSERT_TRUE(ctx_->paths->allow_root(moved));
  // An authorised folder of this installation that happens to lie where the old data folder was
  // is its own: the path rewrite leaves it alone.
  const std::string roots = "[\"" + (first / "copias").string() + "\"]";
  sql("INSERT OR REPLACE INTO settings(key, value, updated_at) VALUES ('core.authorized_roots', '" + roots + "', 't')");
  // made still names the old place, so the path is built again from its last two parts under the
  // moved folder.
  auto report = restore(moved / made.parent_path().filename() / made.filename());
  ASSERT_TRUE(report) << report.error().display() << " " << report.error().detail.value_or("");
  EXPECT_EQ((*report)["broken"], json::array()) << report->dump();

  // Gives an empty path when there is no row, so a missing one shows up as a failed check below
  // and not as a read past the end.
  const auto path_of = [&](const std::string& q) {
    auto t = texts(q);
    return t.empty() ? fs::path() : fs::path(t[0]);
  };
  const fs::path new_font = path_of("SELECT path FROM brand_fonts WHERE id = 'f1'");
  const fs::path new_logo = path_of("SELECT path FROM brand_logos WHERE id = 'l1'");
  const fs::path new_image = path_of("SELECT path FROM deck_images WHERE id = 'i1'");
  const fs::path new_root = path_of("SELECT root_dir FROM projects WHERE id = '" + p.id + "'");
  const fs::path new_empty = path_of("SELECT root_dir FROM projects WHERE id = '" + empty.id + "'");
  for (const fs::path& f : {new_font, new_logo, new_image, new_root, new_empty}) {
    EXPECT_TRUE(core::paths::is_within(f, second)) << f;
  }
  // Brand files keep their place relative to the data folder: the old prefix is exchanged for the
  // new one.
  EXPECT_EQ(new_font, second / "marca" / "fuentes" / "importada.ttf");
  EXPECT_EQ(read_file(new_font), "fuente importada");
  EXPECT_EQ(read_file(new_logo), "<svg/>");
  // The image is compared with the project's new root, since it has to follow the folder given to
  // its project.
  EXPECT_EQ(new_image, new_root / "documentos" / "laminas" / "imagenes" / "foto.png");
  EXPECT_EQ(read_file(new_image), "png");
  EXPECT_TRUE(fs::is_directory(new_empty / "originales"));
  EXPECT_EQ(texts("SELECT value FROM settings WHERE key = 'core.authorized_roots'"), (std::vector<std::string>{roots}));
  // A second opinion after the restore: reconciling looks for broken entries by itself and must
  // find none.
  auto reconciled = ok("library.reconcile", json::object());
  EXPECT_EQ(reconciled["broken"], json::array());
  ctx_.reset();
  fs::remove_all(moved);
  // The first folder was renamed and its moved copy is now deleted, so dir_ has to name the one
  // that still exists before the fixture is torn down.
  dir_ = second;
}

}  // namespace restore_safety_test
}  // namespace library_test
