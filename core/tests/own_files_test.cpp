// What the program keeps for itself is the user's alone: folders 0700 and files 0600 under the
// usual umask 022, the database's journal files included; what an earlier run left wider is
// narrowed; a file the user exports keeps the umask.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/proc/files.hpp"
#include "core/store/db.hpp"
#include "core/tests/file_modes.hpp"
#include "core/tests/proc_fixture.hpp"

namespace own_files_test {

namespace {

namespace fs = std::filesystem;
using proc_test::TempDir;

using test_support::mode_of;
using test_support::Umask022;

TEST(OwnFiles, FoldersAreCreatedPrivateAndExistingOnesKeepTheirMode) {
  Umask022 umask;
  TempDir dir;
  fs::create_directory(dir / "usuario");
  ::chmod((dir / "usuario").c_str(), 0755);
  auto made = core::proc::create_own_folders(dir / "usuario/a/b/");
  ASSERT_TRUE(made) << made.error().log_text();
  EXPECT_TRUE(*made);
  EXPECT_EQ(mode_of(dir / "usuario"), 0755u);
  EXPECT_EQ(mode_of(dir / "usuario/a"), 0700u);
  EXPECT_EQ(mode_of(dir / "usuario/a/b"), 0700u);
  auto again = core::proc::create_own_folders(dir / "usuario/a/b");
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);

  proc_test::write_file(dir / "archivo", "x");
  auto through_file = core::proc::create_own_folders(dir / "archivo/c");
  ASSERT_FALSE(through_file);
  EXPECT_EQ(through_file.error().code, contracts::ErrorCode::Io);
  EXPECT_NE(through_file.error().detail.value_or("").find((dir / "archivo/c").string()), std::string::npos);
}

TEST(OwnFiles, RestrictToOwnerTakesOnlyGroupAndOthersAway) {
  struct Case {
    const char* what;
    bool folder;
    mode_t before;
    mode_t after;
  };
  const Case cases[] = {
      {"readable file", false, 0644, 0600},
      {"group-writable file", false, 0664, 0600},
      {"file read-only for its owner", false, 0444, 0400},
      {"private file", false, 0600, 0600},
      {"open folder", true, 0755, 0700},
      {"folder others may cross", true, 0711, 0700},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const fs::path p = dir / c.what;
    if (c.folder) {
      fs::create_directory(p);
    } else {
      proc_test::write_file(p, "x");
    }
    ASSERT_EQ(::chmod(p.c_str(), c.before), 0) << c.what;
    ASSERT_TRUE(core::proc::restrict_to_owner(p)) << c.what;
    EXPECT_EQ(mode_of(p), c.after) << c.what;
  }
  // A missing path is no error; a link is left alone, and so is what it points at.
  EXPECT_TRUE(core::proc::restrict_to_owner(dir / "falta"));
  proc_test::write_file(dir / "destino", "x", 0644);
  fs::create_symlink(dir / "destino", dir / "enlace");
  EXPECT_TRUE(core::proc::restrict_to_owner(dir / "enlace"));
  EXPECT_EQ(mode_of(dir / "destino"), 0644u);
}

TEST(OwnFiles, WriteAtomicGivesOwnFilesTheirModeAndExportsTheUmask) {
  Umask022 umask;
  struct Case {
    const char* what;
    core::proc::FileAccess access;
    mode_t old_mode;
    mode_t file;
    mode_t new_folder;
  };
  const Case cases[] = {
      {"own", core::proc::FileAccess::Own, 0644, 0600, 0700},
      {"export", core::proc::FileAccess::Export, 0600, 0644, 0755},
  };
  for (const auto& c : cases) {
    TempDir dir;
    proc_test::write_file(dir / "f", "old", c.old_mode);
    ASSERT_TRUE(core::proc::write_atomic(dir / "f", "new", c.access)) << c.what;
    EXPECT_EQ(mode_of(dir / "f"), c.file) << c.what;
    ASSERT_TRUE(core::proc::write_atomic(dir / "nueva/f", "new", c.access)) << c.what;
    EXPECT_EQ(mode_of(dir / "nueva"), c.new_folder) << c.what;
    EXPECT_EQ(mode_of(dir / "nueva/f"), c.file) << c.what;
  }
}

// Runs SQL on a connection of its own, outside the pool.
void raw_exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
}

TEST(OwnFiles, DatabaseAndItsJournalFilesAreTheUsersAlone) {
  Umask022 umask;
  TempDir dir;
  const fs::path db = dir / "lumivale.sqlite";
  auto pool = core::store::Pool::open(db);
  ASSERT_TRUE(pool) << pool.error().log_text();
  {
    auto lease = (*pool)->acquire();
    ASSERT_TRUE(lease);
    ASSERT_TRUE((*lease)->exec_script("CREATE TABLE t(x); INSERT INTO t VALUES (1);"));
  }
  for (const char* name : {"lumivale.sqlite", "lumivale.sqlite-wal", "lumivale.sqlite-shm"}) {
    EXPECT_EQ(mode_of(dir / name), 0600u) << name;
  }
}

TEST(OwnFiles, WiderDatabaseOfAnEarlierRunIsNarrowed) {
  Umask022 umask;
  TempDir dir;
  const fs::path db = dir / "lumivale.sqlite";
  // An earlier run, or another version, left the database and its journal files readable by all;
  // its connection is still open, so the -wal and -shm files are there.
  sqlite3* earlier = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &earlier), SQLITE_OK);
  raw_exec(earlier, "PRAGMA journal_mode = WAL; CREATE TABLE t(x); INSERT INTO t VALUES (1);");
  for (const char* name : {"lumivale.sqlite", "lumivale.sqlite-wal", "lumivale.sqlite-shm"}) {
    ASSERT_EQ(mode_of(dir / name), 0644u) << name;
  }
  auto pool = core::store::Pool::open(db);
  ASSERT_TRUE(pool) << pool.error().log_text();
  for (const char* name : {"lumivale.sqlite", "lumivale.sqlite-wal", "lumivale.sqlite-shm"}) {
    EXPECT_EQ(mode_of(dir / name), 0600u) << name;
  }
  sqlite3_close(earlier);
}

}  // namespace

}  // namespace own_files_test
