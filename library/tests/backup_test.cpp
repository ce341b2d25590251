// Making, listing and verifying backups on a real data directory with files of a few bytes: the
// folder layout and modes, media copies with missing and alike roots, backups kept out of
// backups, failures that leave nothing, the list and the verification's findings.
#include <unistd.h>

#include <cctype>

#include <gtest/gtest.h>

#include "library/tests/backup_fixture.hpp"

namespace library_test {
namespace backup_test {

namespace bk = library::backup;
using json = nlohmann::json;

TEST_F(BackupTest, WithoutMediaHoldsTheSnapshotAndTheManifest) {
  const Project a = project("Uno");
  const Project b = project("Dos");
  // A media file that must stay out: without media the backup holds two names and an empty file
  // list.
  write_file(fs::path(a.root_dir) / "originales" / "toma.bin", "0123");
  // The early time puts this project second in the manifest, after "Dos", although it was created
  // first.
  touch("projects", a.id, "2025-01-01T00:00:00Z");
  RecordingSink sink;
  auto made = make(false, sink);
  ASSERT_TRUE(made) << made.error().display();
  const fs::path dir = made->dir;
  EXPECT_EQ(dir.parent_path(), copias());
  // rfind with position 0 can match just at the start, so this is a test for a prefix.
  EXPECT_EQ(dir.filename().string().rfind("copia-", 0), 0u);
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"lumivale.sqlite", "manifest.json"}));
  EXPECT_EQ(file_mode(copias()), 0700u);
  EXPECT_EQ(file_mode(dir), 0700u);
  EXPECT_EQ(file_mode(dir / "lumivale.sqlite"), 0600u);
  EXPECT_EQ(file_mode(dir / "manifest.json"), 0600u);
  // The manifest ends at its closing brace, with no newline after it.
  EXPECT_EQ(read_file(dir / "manifest.json").back(), '}');

  const bk::BackupManifest m = manifest_of(dir);
  ASSERT_EQ(m.projects.size(), 2u);
  // Without media the folder is null even for a project whose root exists, while the original root
  // is still recorded.
  EXPECT_EQ(m.projects[0], (bk::BackupProject{b.id, "Dos", b.root_dir, std::nullopt}));
  EXPECT_EQ(m.projects[1].id, a.id);
  EXPECT_FALSE(m.projects[1].folder);
  EXPECT_TRUE(m.files.empty());
  EXPECT_EQ(m.database.size, static_cast<std::int64_t>(fs::file_size(dir / "lumivale.sqlite")));
  EXPECT_EQ(m.database.sha256, digest(dir / "lumivale.sqlite"));
  // With no files copied, the total is the snapshot's size alone.
  EXPECT_EQ(m.total_bytes, m.database.size);
  EXPECT_EQ(m.migrations, *bk::migrations(*ctx_->db));
  // The file count is 1 because the snapshot counts as a file, though the manifest's own list is
  // empty. The last number is the projects.
  EXPECT_EQ(*made, (bk::BackupInfo{dir.string(), m.created_at, false, 1, m.total_bytes, 2}));
  // The whole list is compared, so a copying report in a backup without media would fail here.
  EXPECT_EQ(sink.reports, (std::vector<std::pair<float, std::string>>{{0.02f, "Instantánea de la base de datos"},
                                                                       {1.0f, "Copia terminada"}}));
  EXPECT_EQ(texts("SELECT detail FROM audit_events WHERE kind = 'BACKUP_CREATED'"),
            (std::vector<std::string>{R"({"bytes":)" + std::to_string(m.total_bytes) +
                                      R"(,"files":1,"include_media":false})"}));
  // The snapshot is a database of its own with the rows of the moment.
  auto snap = core::store::Pool::open(dir / "lumivale.sqlite");
  ASSERT_TRUE(snap);
  EXPECT_EQ(test_support::query_texts(**snap, "SELECT count(*) FROM projects"), (std::vector<std::string>{"2"}));
}

TEST_F(BackupTest, WithMediaCopiesEveryProjectFile) {
  const Project a = project("Gripe");
  const Project gone = project("Borrada");
  const Project c1 = project("C1");
  const Project c2 = project("C2");
  const fs::path ra = a.root_dir;
  write_file(ra / "originales" / "toma.bin", std::string(3000, 't'));
  write_file(ra / "proxies" / "toma.mp4", "proxy");
  // The byte E9 alone is not valid UTF-8. The manifest is text, so both its rel and the name of
  // the copy use the replacement character, and the hashing loop below finds the copy by that rel.
  write_file(ra / std::string("caf\xe9.txt"), "nota");
  // A link inside the project is not copied: its name is absent from the expected list, and its
  // target is there once, under its own name.
  fs::create_symlink(ra / "proxies" / "toma.mp4", ra / "enlace.mp4");
  // The project's row stays while its folder is gone. The backup must still succeed and list the
  // project with a null folder.
  fs::remove_all(gone.root_dir);
  // The last components of these two roots differ just in letter case, and a file system that
  // ignores case would merge them. The first one listed keeps "Clase" and the second gets its id
  // added, as in "clase-" plus the id.
  set_root(c1.id, dir_ / "otras" / "uno" / "Clase");
  set_root(c2.id, dir_ / "otras" / "dos" / "clase");
  write_file(dir_ / "otras" / "uno" / "Clase" / "x.txt", "uno");
  write_file(dir_ / "otras" / "dos" / "clase" / "x.txt", "dos");
  // Falling times fix the manifest order as a, gone, c1, c2. That order also decides which of the
  // two alike folders keeps the plain name.
  touch("projects", a.id, "2025-01-04T00:00:00Z");
  touch("projects", gone.id, "2025-01-03T00:00:00Z");
  touch("projects", c1.id, "2025-01-02T00:00:00Z");
  touch("projects", c2.id, "2025-01-01T00:00:00Z");

  RecordingSink sink;
  auto made = make(true, sink);
  ASSERT_TRUE(made) << made.error().display() << " " << made.error().detail.value_or("");
  const fs::path dir = made->dir;
  const bk::BackupManifest m = manifest_of(dir);
  const std::string fa = "proyectos/" + ra.filename().string();
  ASSERT_EQ(m.projects.size(), 4u);
  EXPECT_EQ(m.projects[0].folder, fa);
  EXPECT_EQ(m.projects[1], (bk::BackupProject{gone.id, "Borrada", gone.root_dir, std::nullopt}));
  EXPECT_EQ(m.projects[2].folder, "proyectos/Clase");
  EXPECT_EQ(m.projects[3].folder, "proyectos/clase-" + c2.id);
  EXPECT_EQ(m.projects[3].original_root, (dir_ / "otras" / "dos" / "clase").string());

  std::vector<std::string> rels;
  std::int64_t sum = 0;
  for (const auto& f : m.files) {
    rels.push_back(f.rel);
    sum += f.size;
    // The digest is taken again from the copy in the backup, so the manifest is checked against
    // what was really written.
    EXPECT_EQ(f.sha256, digest(dir / f.rel)) << f.rel;
    EXPECT_EQ(file_mode(dir / f.rel), 0600u) << f.rel;
  }
  EXPECT_EQ(rels, (std::vector<std::string>{fa + "/caf\xef\xbf\xbd.txt", fa + "/originales/toma.bin",
                                            fa + "/proxies/toma.mp4", "proyectos/Clase/x.txt",
                                            "proyectos/clase-" + c2.id + "/x.txt"}));
  EXPECT_EQ(read_file(dir / ("proyectos/clase-" + c2.id + "/x.txt")), "dos");
  EXPECT_EQ(m.total_bytes, m.database.size + sum);
  // Five copied files and the snapshot.
  EXPECT_EQ(made->files, 6u);
  // One report for the snapshot, one for each of the five files and one for the end: 1 + 5 + 1 =
  // 7.
  ASSERT_EQ(sink.reports.size(), 7u);
  EXPECT_EQ(sink.reports.front().first, 0.02f);
  // Runs over reports 1 to 5, the file copies. Each must rise above the one before it, so the bar
  // never stands still or goes back.
  for (std::size_t i = 1; i + 1 < sink.reports.size(); ++i) {
    EXPECT_EQ(sink.reports[i].second, "Copiando carpetas de proyecto");
    EXPECT_GT(sink.reports[i].first, sink.reports[i - 1].first);
  }
  // The last copy stops at 0.95, so that 1.0 is left for the report that the backup is finished.
  EXPECT_FLOAT_EQ(sink.reports[5].first, 0.95f);
  EXPECT_EQ(sink.reports.back(), (std::pair<float, std::string>{1.0f, "Copia terminada"}));
  EXPECT_TRUE(verified(dir).passed);
}

TEST_F(BackupTest, BackupsInsideAProjectAreNotCopiedAgain) {
  const Project a = project("Casa");
  write_file(fs::path(a.root_dir) / "originales" / "toma.bin", "toma");
  const fs::path inside = fs::path(a.root_dir) / "copias";
  fs::create_directories(inside);
  contracts::traits::NoProgress quiet;
  // An earlier backup in the data directory's "copias" and one inside the project.
  ASSERT_TRUE(make(true, quiet));
  ASSERT_TRUE(make(true, quiet, inside.string()));
  // The blanks and the newline around the destination are trimmed: the new backup lands in the
  // same folder as the one before it.
  auto second = make(true, quiet, "  " + inside.string() + "\n");
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(fs::path(second->dir).parent_path(), inside);
  const bk::BackupManifest m = manifest_of(second->dir);
  // The project now holds an earlier backup with its own copy of toma.bin. A single file shows
  // that neither that backup nor the one being made was taken for project material, which would
  // make backups grow from one to the next.
  ASSERT_EQ(m.files.size(), 1u);
  EXPECT_EQ(m.files[0].rel, "proyectos/" + fs::path(a.root_dir).filename().string() + "/originales/toma.bin");
}

TEST_F(BackupTest, FailuresBeforeTheManifestLeaveNothing) {
  const Project a = project("Tres");
  const fs::path o = three_originals(a);

  {  // Cancelled before the second file (report 1 is the snapshot, 2 the first copy).
    RecordingSink sink;
    // The sink calls this with the number of reports so far, which lets a test act at an exact
    // point of the run.
    sink.after_report = [&](std::size_t n) { sink.cancelled = n == 2; };
    auto made = make(true, sink);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().code, contracts::ErrorCode::Cancelled);
    EXPECT_EQ(made.error().message, "Operación cancelada.");
    // The snapshot and the first copy were already written, so an empty list means that the whole
    // backup folder was taken away again.
    EXPECT_TRUE(names_in(copias()).empty());
  }
  {  // The third copy fails: the source became a folder after it was listed.
    RecordingSink sink;
    // Report 3 belongs to the second copy, so c.bin is already in the list as a file but is a
    // folder when its turn comes. Unlike a file that has vanished, this is an error and not
    // something to leave out.
    sink.after_report = [&](std::size_t n) {
      if (n != 3) return;
      fs::remove(o / "c.bin");
      fs::create_directory(o / "c.bin");
    };
    auto made = make(true, sink);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().code, contracts::ErrorCode::Io) << made.error().display();
    EXPECT_TRUE(names_in(copias()).empty());
    // Puts the source back as a file, so the next block starts with three originals again.
    fs::remove(o / "c.bin");
    write_file(o / "c.bin", "cccc");
  }
  {  // A file removed before its copy is left out; the backup completes and verifies.
    RecordingSink sink;
    sink.after_report = [&](std::size_t n) {
      if (n == 2) fs::remove(o / "b.bin");
    };
    auto made = make(true, sink);
    ASSERT_TRUE(made) << made.error().display();
    const bk::BackupManifest m = manifest_of(made->dir);
    // The vanished b.bin leaves no entry in the manifest, so c.bin moves up to index 1 and
    // verification has nothing to miss.
    ASSERT_EQ(m.files.size(), 2u);
    EXPECT_NE(m.files[1].rel.find("c.bin"), std::string::npos);
    EXPECT_TRUE(verified(made->dir).passed);
  }
  // A destination outside the authorised folders is refused before anything is written.
  contracts::traits::NoProgress quiet;
  auto outside = make(false, quiet, "/proc/lumivale");
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().code, contracts::ErrorCode::PermissionDenied);
  // The one name is the backup completed in the block above; the refused call added none.
  EXPECT_TRUE(names_in(copias()).size() == 1u);

  // After the manifest only the audit line can fail: the finished backup stays.
  sql("ALTER TABLE audit_events RENAME TO audit_events_apartado");
  // The audit table has been renamed away, so the audit line cannot be written although the backup
  // itself is done.
  auto unaudited = make(false, quiet);
  // The table gets its name back before any check, because a failed ASSERT leaves the test at
  // once.
  sql("ALTER TABLE audit_events_apartado RENAME TO audit_events");
  ASSERT_FALSE(unaudited);
  EXPECT_EQ(unaudited.error().code, contracts::ErrorCode::Database);
  // The backup from the block above and this one. The caller got an error, yet both folders
  // verify.
  EXPECT_EQ(names_in(copias()).size(), 2u);
  for (const auto& name : names_in(copias())) EXPECT_TRUE(verified(copias() / name).passed) << name;
}

TEST_F(BackupTest, ADestinationNamedWithOtherBytesKeepsThem) {
  // The byte FF never occurs in UTF-8, so this folder name has no exact form as text.
  const fs::path odd = dir_ / std::string("copias-\xff");
  fs::create_directories(odd);
  contracts::traits::NoProgress quiet;
  auto made = make(false, quiet, odd.string());
  ASSERT_TRUE(made) << made.error().display() << " " << made.error().detail.value_or("");
  const auto inside = names_in(odd);
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_EQ(names_in(odd / inside[0]), (std::vector<std::string>{"lumivale.sqlite", "manifest.json"}));
  // The real folder keeps its byte, but the reported path is text and shows the replacement
  // character instead. That text does not name the folder on disk, so the checks here go through
  // the original path.
  EXPECT_EQ(made->dir, (dir_ / ("copias-\xef\xbf\xbd/" + inside[0])).string());
  EXPECT_EQ(manifest_of(odd / inside[0]).database.sha256, digest(odd / inside[0] / "lumivale.sqlite"));
}

TEST_F(BackupTest, ListShowsFinishedBackupsNewestFirst) {
  // With no backups yet the answer is an empty list and not an error.
  EXPECT_EQ(ok("library.backups"), json::array());
  // No snapshot is put in these folders: a readable manifest is enough to be listed, and finding
  // absent files is left to verification.
  bk::BackupManifest m;
  m.app_version = "1.0.0";
  m.database = {"lumivale.sqlite", 1, std::string(64, '0')};
  m.total_bytes = 1;
  // The order of the names differs from that of the times, so sorting by name could not pass for
  // sorting by created_at.
  const std::pair<std::string, std::string> made[] = {{"copia-1", "2025-03-01T10:00:00Z"},
                                                      {"previo-restauracion-2", "2025-03-02T09:00:00Z"},
                                                      {"copia-3", "2025-02-28T23:59:59Z"}};
  for (const auto& [name, at] : made) {
    m.created_at = at;
    write_manifest(copias() / name, m);
  }
  // Three things that the list must leave out: a folder without a manifest, a loose file, and a
  // manifest that lacks a field.
  fs::create_directories(copias() / "sin-manifiesto");
  write_file(copias() / "suelto.json", "{}");
  std::string short_manifest = contracts::json::to_text(m);
  // total_bytes is the last key, so this cuts to the end of the text, closing brace included. The
  // brace is added back below, which leaves valid JSON that lacks just that one field.
  short_manifest.erase(short_manifest.find(",\"total_bytes\""));
  write_file(copias() / "incompleta" / "manifest.json", short_manifest + "}");
  json list = ok("library.backups");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["dir"], (copias() / "previo-restauracion-2").string());
  EXPECT_EQ(list[1]["created_at"], "2025-03-01T10:00:00Z");
  EXPECT_EQ(list[2]["created_at"], "2025-02-28T23:59:59Z");
  // The count of files is 1 with an empty file list, because the snapshot is counted.
  EXPECT_EQ(list[0], json::parse(R"({"dir":")" + (copias() / "previo-restauracion-2").string() +
                                 R"(","created_at":"2025-03-02T09:00:00Z","include_media":false,"files":1,)"
                                 R"("total_bytes":1,"projects":0})"));
}

TEST_F(BackupTest, CreateCommandChecksTheDestinationAndQueuesTheJob) {
  write_file(dir_ / "archivo", "x");
  // The path exists but is a plain file, and gets the same answer as a folder that is not there.
  auto e = err("library.backup_create", {{"dest_dir", (dir_ / "archivo").string()}});
  EXPECT_EQ(e.code, contracts::ErrorCode::InvalidInput);
  EXPECT_EQ(e.message, "La carpeta de destino no existe.");
  EXPECT_EQ(err("library.backup_create", {{"dest_dir", "/proc"}}).code, contracts::ErrorCode::PermissionDenied);
  // A null is refused here, while leaving include_media out is allowed and gives false in the
  // payload below.
  expect_invalid_args("library.backup_create", {{"include_media", nullptr}});

  // A destination of blanks passes the check and is stored as given. It means the default folder,
  // as the finished job's parent folder shows.
  json job = ok("library.backup_create", {{"dest_dir", "   "}});
  EXPECT_EQ(job["kind"], "library.backup");
  EXPECT_EQ(job["class"], "LIGHT");
  EXPECT_EQ(job["title"], "Copia de seguridad de la biblioteca");
  EXPECT_EQ(job["subject"], "backup");
  EXPECT_EQ(texts("SELECT payload FROM jobs"), (std::vector<std::string>{R"({"dest_dir":"   ","include_media":false})"}));
  // The job runs in the background, so its result can be read just after the queue is idle.
  ASSERT_TRUE(ctx_->jobs->wait_idle(std::chrono::seconds(60)));
  json done = ok("jobs.get", {{"id", job["id"]}});
  ASSERT_EQ(done["state"], "SUCCEEDED") << done.dump();
  EXPECT_EQ(fs::path(done["result"]["dir"].get<std::string>()).parent_path(), copias());
  EXPECT_EQ(done["result"]["files"], 1);
  EXPECT_EQ(ok("library.backups").size(), 1u);
}

TEST_F(BackupTest, VerificationFindings) {
  const Project a = project("Ver");
  const fs::path o = three_originals(a);
  const bk::BackupInfo made = make(true);
  const fs::path good = made.dir;
  const bk::BackupManifest m = manifest_of(good);
  ASSERT_EQ(m.files.size(), 3u);

  // Four checked: the snapshot and the three originals.
  json v = ok("library.backup_verify", {{"dir", good.string()}});
  EXPECT_EQ(v, json::parse(R"({"dir":")" + good.string() +
                           R"(","passed":true,"files_checked":4,"missing":[],"mismatched":[],)"
                           R"("schema_compatible":true,"note":"La copia es íntegra: todos los archivos coinciden con el manifiesto."})"));

  struct Case {
    std::string name;
    // Gets the copied folder and the manifest to be written into it, so a case can alter the
    // files, the manifest or both.
    std::function<void(const fs::path&, bk::BackupManifest&)> change;
    std::vector<std::string> missing;
    std::vector<std::string> mismatched;
    bool schema_compatible;
    // A refused link lands in the same list as a changed file, so this flag tells which note to
    // expect.
    bool link = false;
  };
  const std::string r0 = m.files[0].rel, r1 = m.files[1].rel, r2 = m.files[2].rel;
  // Schema cases change the list of migrations: an added number, two swapped and one dropped all
  // count as incompatible, so order matters as well as content. That finding stands apart from the
  // files and does not make the backup fail.
  const std::vector<Case> cases{
      {"snapshot deleted", [](const fs::path& d, bk::BackupManifest&) { fs::remove(d / "lumivale.sqlite"); },
       {"lumivale.sqlite"}, {}, true},
      {"one changed", [&](const fs::path& d, bk::BackupManifest&) { write_file(d / r1, "BBBB"); }, {}, {r1}, true},
      {"refused rels and an upper-case digest",
       [](const fs::path&, bk::BackupManifest& x) {
         // This leads back to the snapshot, which exists, yet it is listed as mismatched and not
         // as missing: the rel is refused for its form.
         x.files[0].rel = "proyectos/../lumivale.sqlite";
         // Ten characters are "proyectos/", so the new rel has an empty component in front of the
         // same file. It is refused although the system would open that file.
         x.files[1].rel = "proyectos//" + x.files[1].rel.substr(10);
         // The digest keeps its value but not its letter case, and verification compares the text
         // exactly. The cast is needed because toupper is undefined for negative char values.
         for (auto& ch : x.files[2].sha256) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
       },
       {}, {"proyectos/../lumivale.sqlite", "proyectos//" + r1.substr(10), r2}, true},
      {"a folder where a file was", [&](const fs::path& d, bk::BackupManifest&) {
         // A folder under the file's name counts as a missing file, not as a changed one.
         fs::remove(d / r0);
         fs::create_directory(d / r0);
       },
       {r0}, {}, true},
      // A backup handed over by someone else must not make this installation read outside it.
      {"a link to the file is refused", [&](const fs::path& d, bk::BackupManifest&) {
         // The link leads to the very same bytes inside the backup and is still refused, so it is
         // the link that counts and not what it leads to.
         fs::rename(d / r0, d / "movido");
         fs::create_symlink(d / "movido", d / r0);
       },
       {}, {r0}, true, true},
      {"a link to the snapshot is refused", [&](const fs::path& d, bk::BackupManifest&) {
         fs::rename(d / "lumivale.sqlite", dir_ / "fuera.sqlite");
         fs::create_symlink(dir_ / "fuera.sqlite", d / "lumivale.sqlite");
       },
       {}, {"lumivale.sqlite"}, true, true},
      {"a linked folder on the way is refused", [&](const fs::path& d, bk::BackupManifest&) {
         // All three originals share this folder. Each is still a regular file once the folder is
         // a link, so looking just at the last component would let them through; all three must be
         // refused.
         const fs::path folder = (d / r0).parent_path();
         fs::rename(folder, dir_ / "carpeta-fuera");
         fs::create_directory_symlink(dir_ / "carpeta-fuera", folder);
       },
       {}, {r0, r1, r2}, true, true},
      {"another size", [](const fs::path&, bk::BackupManifest& x) { x.files[0].size = 99; }, {}, {r0}, true},
      {"the size of the snapshot", [](const fs::path&, bk::BackupManifest& x) { x.database.size += 1; }, {},
       {"lumivale.sqlite"}, true},
      {"other schema", [](const fs::path&, bk::BackupManifest& x) { x.migrations.push_back(9999); }, {}, {}, false},
      {"reordered schema", [](const fs::path&, bk::BackupManifest& x) { std::swap(x.migrations[0], x.migrations[1]); },
       {}, {}, false},
      {"missing and other schema", [](const fs::path& d, bk::BackupManifest& x) {
         fs::remove(d / "lumivale.sqlite");
         x.migrations.pop_back();
       },
       {"lumivale.sqlite"}, {}, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path d = copias() / ("variante-" + std::to_string(++n));
    // Each case changes a fresh copy, so the changes do not add up and the good backup stays whole
    // for the checks after the loop.
    fs::copy(good, d, fs::copy_options::recursive);
    bk::BackupManifest x = m;
    c.change(d, x);
    write_manifest(d, x);
    const bk::BackupVerification got = verified(d);
    // The count is of manifest entries looked at, so missing and refused ones are in it too.
    EXPECT_EQ(got.files_checked, 4u) << c.name;
    EXPECT_EQ(got.missing, c.missing) << c.name;
    EXPECT_EQ(got.mismatched, c.mismatched) << c.name;
    EXPECT_EQ(got.schema_compatible, c.schema_compatible) << c.name;
    // The schema plays no part in passing. It just picks between the two notes of a passed backup,
    // and a link's note comes before either.
    const bool passed = c.missing.empty() && c.mismatched.empty();
    EXPECT_EQ(got.passed, passed) << c.name;
    EXPECT_EQ(got.note, c.link    ? bk::kNoteLinks
                        : passed  ? (c.schema_compatible ? bk::kNoteIntact : bk::kNoteOtherSchema)
                                  : bk::kNoteFailed)
        << c.name;
  }

  // Progress: one report per hashed entry, i/n; a cancelled sink stops before the first hash.
  RecordingSink sink;
  ASSERT_TRUE(bk::verify(*ctx_, good.string(), sink));
  // With four entries the reports are 0/4, 1/4, 2/4 and 3/4. Each comes before its entry is
  // hashed, so 1.0 is not reported.
  EXPECT_EQ(sink.reports, (std::vector<std::pair<float, std::string>>{{0.0f, "Verificando la copia"},
                                                                       {0.25f, "Verificando la copia"},
                                                                       {0.5f, "Verificando la copia"},
                                                                       {0.75f, "Verificando la copia"}}));
  RecordingSink stopped;
  stopped.cancelled = true;
  auto cancelled = bk::verify(*ctx_, good.string(), stopped);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().code, contracts::ErrorCode::Cancelled);
  EXPECT_TRUE(stopped.reports.empty());

  // Folders that are not backups.
  fs::create_directories(copias() / "vacia");
  // Here manifest.json is itself a folder, which is treated like no manifest at all.
  fs::create_directories(copias() / "carpeta" / "manifest.json");
  for (const char* name : {"vacia", "carpeta", "no-existe"}) {
    auto e = err("library.backup_verify", {{"dir", (copias() / name).string()}});
    EXPECT_EQ(e.code, contracts::ErrorCode::NotFound) << name;
    EXPECT_EQ(e.message, bk::kNoManifest) << name;
  }
  // The newline puts the repeated key on the second line, so the detail can be checked for the
  // right line as well as for the fault.
  write_file(copias() / "dañada" / "manifest.json", "{\"schema_version\": 1,\n \"schema_version\": 1}");
  auto damaged = err("library.backup_verify", {{"dir", (copias() / "dañada").string()}});
  EXPECT_EQ(damaged.code, contracts::ErrorCode::Integrity);
  EXPECT_EQ(damaged.message, "El manifiesto de la copia está dañado.");
  EXPECT_NE(damaged.detail.value_or("").find("duplicate field `schema_version` at line 2"), std::string::npos)
      << damaged.detail.value_or("");
  EXPECT_EQ(err("library.backup_verify", {{"dir", "/proc"}}).code, contracts::ErrorCode::PermissionDenied);
  expect_invalid_args("library.backup_verify", json::object());
}

}  // namespace backup_test
}  // namespace library_test
