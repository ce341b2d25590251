/*
 * Tests the startup scan, which settles sessions that an earlier run left behind by comparing the
 * stored row with the manifest and media in the session folder. A test lays out the row, the
 * folder or both, runs the scan, then looks at the row, the manifest and the files. The number
 * returned by scan() covers sessions that became RECOVERABLE; deletions and rewritten rows do not
 * add to it. Several cases assert that nothing changed, because a scan that cannot be sure must
 * keep both the row and the folder.
 */
#include <string>

#include <gtest/gtest.h>

#include "capture/register.hpp"
#include "capture_fixture.hpp"
#include "core/commands/register.hpp"
#include "core/router/router.hpp"

namespace capture_test::startup_scan_test {
namespace {

using capture::session::SessionFiles;

class StartupScan : public CaptureTest {};

// The base case: row and manifest both say RECORDING and a segment is on disk, so both must move
// to RECOVERABLE together.
TEST_F(StartupScan, RecordingWithSegmentBecomesRecoverable) {
  auto p = project();
  auto folder = originales(p) / "20250304-050607 Charla [12345678]";
  auto s = make_session(folder, RecordingState::Recording, p.id);
  lay_out(s, folder);
  add_segment(s, folder);
  store(s);

  // The capture has to exist before the scan runs, or the summary line is missed.
  LogCapture log(capture::recovery::kLogModule);
  capture::recovery::run_startup_scan(*ctx_);
  EXPECT_NE(log.text().find("info hay sesiones de grabación recuperables sesiones=1"), std::string::npos)
      << log.text();

  auto row = stored(s.id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->state, RecordingState::Recoverable);
  EXPECT_EQ(manifest(folder).state, RecordingState::Recoverable);
  // Looks the session up by its state text as well, so the state the store searches on must agree
  // with the one inside the record.
  auto recoverable = ctx_->store->list_by<RecordingSession>("state", "RECOVERABLE");
  ASSERT_TRUE(recoverable);
  EXPECT_EQ(recoverable->size(), 1u);

  // A second start finds nothing left to settle.
  EXPECT_EQ(scan(), 0u);
}

// Unfinished sessions with nothing recorded lose their row. The folder goes too unless it holds a
// file that could be a segment, even an empty one.
TEST_F(StartupScan, UnfinishedWithoutMediaIsDeletedWithItsFolder) {
  auto p = project();
  struct Case {
    RecordingState state;
    const char* file;  // an empty file left in the folder, or none
    bool folder_removed;
  };
  // The camera list and the progress text are side files and do not count as media, so they do not
  // save the folder.
  const Case cases[] = {
      {RecordingState::Preflight, nullptr, true},
      {RecordingState::Ready, "camara/lista_r01.csv", true},
      {RecordingState::Finalizing, ".tmp/progreso_r01.txt", true},
      // An empty segment is no media, but its folder is kept for it.
      {RecordingState::Recording, "microfono/r01_000000.mka", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A new folder for each case, "sesion-1", "sesion-2" and so on, keeps one result from
    // affecting the next.
    auto folder = originales(p) / ("sesion-" + std::to_string(++n));
    auto s = make_session(folder, c.state, p.id);
    lay_out(s, folder);
    if (c.file) write_file(folder / c.file, "");
    store(s);
    // Removing a session is not counted, so the result is 0 in all four cases.
    EXPECT_EQ(scan(), 0u);
    EXPECT_FALSE(stored(s.id)) << n;
    EXPECT_EQ(!fs::exists(folder), c.folder_removed) << n;
  }
}

// The row still says PAUSED while the manifest says READY_TO_EDIT, as when a run stops between
// writing the two. The manifest wins.
TEST_F(StartupScan, FinishedManifestRewritesTheRow) {
  auto p = project();
  auto folder = originales(p) / "sesion";
  auto s = make_session(folder, RecordingState::Paused, p.id);
  store(s);
  // Copied after the PAUSED record was stored, so both share an id and differ only in the fields
  // set below.
  auto finished = s;
  finished.state = RecordingState::ReadyToEdit;
  finished.ended_at = contracts::ids::now_ts();
  finished.duration_ns = 4000000000;
  lay_out(finished, folder);  // no media needed: a finished manifest is not tested for it

  EXPECT_EQ(scan(), 0u);
  auto row = stored(s.id);
  ASSERT_TRUE(row);
  // Compares the whole record, so the end time and the duration must reach the row along with the
  // state.
  EXPECT_EQ(*row, finished);
  EXPECT_TRUE(fs::exists(folder));
}

// No case calls store(), so the scan meets each folder without a row and has only the manifest and
// the media to go by.
TEST_F(StartupScan, UnknownFolderIsSettledByItsManifestState) {
  auto p = project();
  struct Case {
    RecordingState state;
    bool media;
    std::optional<RecordingState> stored_as;  // none: no row afterwards
    bool folder_kept;
    std::uint32_t count;
  };
  // With media, FAILED and PAUSED are adopted as RECOVERABLE. READY_TO_EDIT is adopted as it is,
  // even without media. IDLE gets no row and keeps its folder either way, while RECORDING without
  // media is deleted.
  const Case cases[] = {
      {RecordingState::Failed, true, RecordingState::Recoverable, true, 1},
      {RecordingState::Paused, true, RecordingState::Recoverable, true, 1},
      {RecordingState::ReadyToEdit, false, RecordingState::ReadyToEdit, true, 0},
      {RecordingState::Idle, true, std::nullopt, true, 0},
      {RecordingState::Idle, false, std::nullopt, true, 0},
      {RecordingState::Recording, false, std::nullopt, false, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto folder = originales(p) / ("desconocida-" + std::to_string(++n));
    auto s = make_session(folder, c.state, p.id);
    lay_out(s, folder);
    if (c.media) add_segment(s, folder);
    // Taken before the scan, as the reference for the IDLE cases, whose manifest must not change
    // at all.
    const std::string before = capture::session::manifest_text(s);

    EXPECT_EQ(scan(), c.count) << n;
    auto row = stored(s.id);
    EXPECT_EQ(row.has_value(), c.stored_as.has_value()) << n;
    // The presence check above does not stop the test, so both are tested again before either is
    // dereferenced.
    if (row && c.stored_as) {
      EXPECT_EQ(row->state, *c.stored_as) << n;
    }
    EXPECT_EQ(fs::exists(folder), c.folder_kept) << n;
    if (c.state == RecordingState::Idle) {
      EXPECT_EQ(capture::session::manifest_text(manifest(folder)), before) << "IDLE left alone";
    }
    if (row && c.stored_as == RecordingState::Recoverable) {
      EXPECT_EQ(manifest(folder).state, RecordingState::Recoverable);
    }
  }
}

// With no sessions there is not even a summary line, so a normal start leaves the log empty.
TEST_F(StartupScan, EmptyDatabaseAndNoProjectsDoNothing) {
  LogCapture log(capture::recovery::kLogModule);
  capture::recovery::run_startup_scan(*ctx_);
  EXPECT_EQ(log.text(), "");
}

// Failing to find media is not proof that there is none. Whenever a folder is missing or cannot be
// listed, the scan must leave the row as it was and try again next time.
TEST_F(StartupScan, WhatCannotBeReadIsLeftForTheNextStart) {
  auto p = project();
  // A stored session whose folder is gone (an unplugged disk looks the same).
  auto gone = make_session(dir_ / "disco-externo" / "sesion", RecordingState::Recording, p.id);
  // Only the row is stored and lay_out is not called, so nothing exists at that path.
  store(gone);
  // A stored session with one track folder missing and no media in the other.
  auto partial_folder = originales(p) / "parcial";
  auto partial = make_session(partial_folder, RecordingState::Ready, p.id);
  lay_out(partial, partial_folder);
  // READY without media would normally be deleted, as in the earlier test. The missing track
  // folder is what prevents it here.
  fs::remove(partial_folder / "microfono");
  store(partial);

  // A stored session whose track "folder" is a file and cannot be listed.
  auto odd_folder = originales(p) / "rara";
  auto odd = make_session(odd_folder, RecordingState::Paused, p.id);
  lay_out(odd, odd_folder);
  fs::remove(odd_folder / "camara");
  write_file(odd_folder / "camara", "no es una carpeta");
  store(odd);

  EXPECT_EQ(scan(), 0u);
  EXPECT_TRUE(fs::exists(odd_folder / "camara"));
  // Full equality shows that no field was touched, not just that the state stayed the same.
  for (const auto* s : {&gone, &partial, &odd}) {
    auto row = stored(s->id);
    ASSERT_TRUE(row);
    EXPECT_EQ(*row, *s);
  }
  EXPECT_TRUE(fs::exists(partial_folder / "session.json"));

  // Mode bits do not hold back a privileged user such as root, so the remaining checks run only
  // where they have an effect.
  if (!permissions_apply()) return;
  auto locked_folder = originales(p) / "bloqueada";
  auto locked = make_session(locked_folder, RecordingState::Recording, p.id);
  lay_out(locked, locked_folder);
  add_segment(locked, locked_folder);
  store(locked);
  // The segment is there but its folder cannot be listed, so the session must stay RECORDING and
  // be neither recovered nor deleted.
  fs::permissions(locked_folder / "camara", fs::perms::none);
  EXPECT_EQ(scan(), 0u);
  auto row = stored(locked.id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->state, RecordingState::Recording);
  // Access is given back before the file is checked, and it lets the last scan settle this
  // session.
  fs::permissions(locked_folder / "camara", fs::perms::owner_all);
  EXPECT_TRUE(fs::exists(locked_folder / "camara" / "r01_000000.mkv"));

  // An unreadable "originales" hides its folders until it can be read again.
  auto hidden_folder = originales(p) / "oculta";
  auto hidden = make_session(hidden_folder, RecordingState::Failed, p.id);
  lay_out(hidden, hidden_folder);
  add_segment(hidden, hidden_folder);
  // Write permission alone allows neither listing nor entering the folder. The session unlocked
  // above is therefore out of reach again too, which is why the count is still 0.
  fs::permissions(originales(p), fs::perms::owner_write);
  EXPECT_EQ(scan(), 0u);
  EXPECT_FALSE(stored(hidden.id));
  fs::permissions(originales(p), fs::perms::owner_all);
  EXPECT_EQ(scan(), 2u);  // the unlocked session above and the hidden one
}

// A stored FAILED session stays FAILED, whereas the same folder without a row would become
// RECOVERABLE. The test uses that difference to show that the row was found.
TEST_F(StartupScan, KnownSessionsAreFoundByIdHoweverOld) {
  auto p = project();
  auto folder = originales(p) / "antigua";
  auto old = make_session(folder, RecordingState::Failed, p.id);
  lay_out(old, folder);
  add_segment(old, folder);
  // Stored before the SQL below, which dates this row to 2000 and then adds 10001 rows dated 2030.
  store(old);
  // More newer sessions than any capped listing would return.
  sql("UPDATE recording_sessions SET updated_at = '2000-01-01T00:00:00Z';"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10001) "
      "INSERT INTO recording_sessions (id, project_id, state, data, created_at, updated_at) "
      "SELECT 'relleno-' || i, NULL, 'READY_TO_EDIT', '{}', '2030-01-01T00:00:00Z', '2030-01-01T00:00:00Z' FROM n;");

  // If the lookup missed the old row, the folder would pass for an unknown one and the count would
  // be 1.
  EXPECT_EQ(scan(), 0u);
  auto row = stored(old.id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->state, RecordingState::Failed);
  EXPECT_EQ(manifest(folder).state, RecordingState::Failed);
}

// The scan may change only the folder it is looking at. Paths written in a manifest and symbolic
// links must not lead it to another place.
TEST_F(StartupScan, ManifestPathsOutsideTheFolderAreNotActedOn) {
  auto p = project();
  // A folder under "originales" whose manifest names a folder elsewhere.
  auto elsewhere = dir_ / "fuera";
  // PREFLIGHT without media is a state whose folder is normally deleted, so acting on this
  // manifest would remove "fuera" or "copia".
  auto decoy = make_session(elsewhere, RecordingState::Preflight, p.id);
  lay_out(decoy, elsewhere);
  auto copied = originales(p) / "copia";
  lay_out(decoy, copied);
  write_file(copied / "camara" / "lista_r01.csv", "x");

  // A folder under "originales" that is a link to another session folder.
  auto target = dir_ / "destino";
  // The record names the link's own path, so the path check alone would accept it. What sets this
  // folder apart is that it is a symbolic link.
  auto linked = make_session(originales(p) / "enlace", RecordingState::Ready, p.id);
  lay_out(linked, target);
  fs::create_directory_symlink(target, originales(p) / "enlace");

  // A stored session whose manifest says it lives somewhere else: the row's folder is used and
  // the manifest is corrected to it.
  auto moved_folder = originales(p) / "movida";
  auto moved = make_session(moved_folder, RecordingState::Recording, p.id);
  // The row is stored with the right folder before the manifest gets the old path.
  store(moved);
  auto stale = moved;
  stale.root_dir = (dir_ / "antes" / "movida").string();
  lay_out(stale, moved_folder);
  add_segment(stale, moved_folder);

  // Only the moved session counts; the copy and the link are skipped.
  EXPECT_EQ(scan(), 1u);
  EXPECT_TRUE(fs::exists(elsewhere / "session.json"));
  EXPECT_TRUE(fs::exists(copied / "session.json"));
  EXPECT_FALSE(stored(decoy.id));
  EXPECT_TRUE(fs::exists(target / "session.json"));
  EXPECT_FALSE(stored(linked.id));
  auto row = stored(moved.id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->state, RecordingState::Recoverable);
  EXPECT_EQ(row->root_dir, moved_folder.string());
  EXPECT_EQ(manifest(moved_folder).root_dir, moved_folder.string());
}

// The row has no recording of its own and is dropped, but the manifest in its folder carries
// another id, so the folder is not the row's to delete.
TEST_F(StartupScan, StoredSessionWhoseFolderHoldsAnotherSessionKeepsTheFolder) {
  auto p = project();
  auto folder = originales(p) / "ajena";
  auto mine = make_session(folder, RecordingState::Ready, p.id);
  store(mine);
  auto other = make_session(folder, RecordingState::Idle, p.id);
  // With the same tracks, the folder has the layout the stored session expects, and the scan can
  // tell that its media is absent.
  other.tracks = mine.tracks;
  lay_out(other, folder);

  EXPECT_EQ(scan(), 0u);
  EXPECT_FALSE(stored(mine.id));
  EXPECT_TRUE(fs::exists(folder / "session.json"));
  EXPECT_EQ(manifest(folder).id, other.id);
}

// An id used as a folder name must stay a single path component. "../.." and ".." would climb out
// of the parent folder, and "a/b" would name a nested one.
TEST_F(StartupScan, ASessionIdThatIsNotAPlainNameIsLeftAloneAndLogged) {
  auto p = project();
  const fs::path data = dir_ / "datos";
  // A file outside the session folders, which a deletion following such an id could reach.
  write_file(data / "conservar.txt", "x");
  for (const char* id : {"../..", "..", "a/b"}) {
    SCOPED_TRACE(id);
    // Planted on disk with media, and also stored unfinished: neither is settled.
    auto planted_folder = originales(p) / "plantada";
    auto planted = make_session(planted_folder, RecordingState::Recording, p.id);
    planted.id = id;
    lay_out(planted, planted_folder);
    add_segment(planted, planted_folder);
    const RecordingSession before = manifest(planted_folder);

    // A new capture for each id, so the warning must come from this round and not an earlier one.
    LogCapture log(capture::recovery::kLogModule);
    EXPECT_EQ(scan(), 0u);
    EXPECT_NE(log.text().find("warning sesión con un identificador que no es un nombre de carpeta; no se toca"),
              std::string::npos)
        << log.text();
    EXPECT_FALSE(stored(id));
    EXPECT_EQ(manifest(planted_folder), before);
    EXPECT_TRUE(fs::exists(data / "conservar.txt"));
    // The next id uses the same folder name and needs it empty.
    fs::remove_all(planted_folder);
  }
}

// A store error must not stop the program from starting: registration still returns and the
// failure appears only as a warning.
TEST_F(StartupScan, StoreFailureEndsTheScanWithAWarning) {
  sql("DROP TABLE recording_sessions;");
  LogCapture log(capture::recovery::kLogModule);
  core::router::CommandRouter router;
  // register_area runs the scan itself, so this test does not call scan().
  capture::register_area(*ctx_, router);
  const std::string text = log.text();
  EXPECT_EQ(text.rfind("warning no se pudo revisar el estado de sesiones anteriores error=", 0), 0u) << text;
}

// Follows a settled session out through the router, to show that callers of the store commands see
// the new state.
TEST_F(StartupScan, SettledSessionsAreReadThroughTheStoreCommands) {
  auto p = project();
  auto folder = originales(p) / "sesion";
  auto s = make_session(folder, RecordingState::Paused, p.id);
  lay_out(s, folder);
  add_segment(s, folder);
  store(s);
  EXPECT_EQ(scan(), 1u);

  core::router::CommandRouter router;
  core::commands::register_all(router);
  auto one = router.dispatch_value(ctx_, "store.session", {{"id", s.id}});
  ASSERT_TRUE(one) << one.error().display();
  EXPECT_EQ((*one)["state"], "RECOVERABLE");
  auto list = router.dispatch_value(ctx_, "store.sessions", {{"key", "state"}, {"value", "RECOVERABLE"}});
  ASSERT_TRUE(list) << list.error().display();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0]["id"], s.id);
  // An unknown id has to come back as an error with a message, not as an empty answer.
  auto missing = router.dispatch_value(ctx_, "store.session", {{"id", "nadie"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No se ha encontrado: session");
}

}  // namespace
}  // namespace capture_test::startup_scan_test
