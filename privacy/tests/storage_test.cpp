// The storage report and cache clearing on real folder trees below a temporary data directory.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "privacy/diagnostics.hpp"
#include "privacy/tests/privacy_fixture.hpp"

namespace storage_test {

namespace {

namespace fs = std::filesystem;
namespace diag = privacy::diagnostics;
using privacy_test::PrivacyCommandsTest;

// Creates the missing parent folders, so a test can name a deep path directly. Only the byte count
// matters to the tests; the stream is a temporary, so the file is closed and has its full size on
// return.
void write_file(const fs::path& p, std::size_t bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
}

// A folder beside the data directory, outside every authorised folder.
class StorageTest : public PrivacyCommandsTest {
 protected:
  void SetUp() override {
    PrivacyCommandsTest::SetUp();
    // The name is that of the data directory plus a suffix, which makes it a sibling and not a
    // child. Leftovers of an interrupted run are removed first, since the tests compare exact
    // sizes.
    outside_ = fs::path(dir_.string() + "-fuera");
    fs::remove_all(outside_);
    write_file(outside_ / "ajeno.bin", 1000);
    write_file(outside_ / "sub" / "otro.bin", 500);
  }
  void TearDown() override {
    // With an error code, a failed removal does not throw, so the base teardown still runs.
    std::error_code ec;
    fs::remove_all(outside_, ec);
    PrivacyCommandsTest::TearDown();
  }
  fs::path cache() const { return ctx_->paths->cache_dir; }
  fs::path outside_;
};

TEST_F(StorageTest, DirSizeCountsHiddenFilesAndNeverFollowsLinks) {
  const fs::path root = ctx_->paths->projects_dir / "medida";
  write_file(root / "a.bin", 10);
  write_file(root / ".oculto", 7);
  write_file(root / ".carpeta" / "b.bin", 3);
  write_file(root / "x" / "y" / "z" / "c.bin", 100);
  fs::create_directories(root / "vacia");
  fs::create_symlink(outside_ / "ajeno.bin", root / "enlace-archivo");
  fs::create_directory_symlink(outside_, root / "enlace-carpeta");
  fs::create_symlink(root / "no-existe", root / "roto");
  // 10 + 7 + 3 + 100 bytes in four files. The empty folder and the three links add nothing;
  // following the folder link alone would add 1500 bytes.
  EXPECT_EQ(diag::dir_size(root), (diag::DirSize{120, 4}));
  // The starting folder is followed when it is a link itself.
  fs::create_directory_symlink(root, dir_ / "atajo");
  EXPECT_EQ(diag::dir_size(dir_ / "atajo"), (diag::DirSize{120, 4}));
  // A missing folder and a plain file both measure as zero instead of failing.
  EXPECT_EQ(diag::dir_size(dir_ / "no-existe"), (diag::DirSize{0, 0}));
  EXPECT_EQ(diag::dir_size(root / "a.bin"), (diag::DirSize{0, 0}));
}

TEST_F(StorageTest, DirSizeOfADeepTree) {
  fs::path deep = ctx_->paths->models_dir;
  // One file lies below 300 nested folders, so a walk that gave up at some depth would report
  // zero.
  for (int i = 0; i < 300; ++i) deep /= "d";
  write_file(deep / "fondo.bin", 42);
  EXPECT_EQ(diag::dir_size(ctx_->paths->models_dir), (diag::DirSize{42, 1}));
}

// The figure is the fourth blank-separated field of the second line, times 1024: 12345 gives
// 12641280. Further lines are ignored, and a missing or malformed field gives -1.
TEST(ParseDf, Table) {
  const std::string header = "Filesystem     1024-blocks      Used Available Capacity Mounted on\n";
  struct Case {
    std::string output;
    std::int64_t expected;
  };
  // The limits follow from the 64-bit result: 9007199254740991 is 2^53 - 1 and still fits after
  // multiplying by 1024, while 2^53 would give 2^63, one too many. On the negative side -2^53
  // gives exactly the smallest value and is accepted.
  const Case cases[] = {
      {"", -1},
      {header, -1},
      {header + "\n", -1},
      {header + "/dev/x 100 50 12345 50% /\n", 12641280},
      {header + "/dev/x 100 50 12345 50% /", 12641280},
      {"Filesystem 1024-blocks Used Available Capacity Mounted on\r\n/dev/x 100 50 12345 50% /\r\n", 12641280},
      {header + "  /dev/x\t100   50\t\t7 1% /datos\n/dev/y 1 1 999 1% /\n", 7168},
      {header + "/dev/x 100 50 -5 50% /\n", -5120},
      {header + "/dev/x 100 50 +5 50% /\n", 5120},
      {header + "/dev/x 100 50 + 50% /\n", -1},
      {header + "/dev/x 100 50 - 50% /\n", -1},
      {header + "/dev/x 100 50 12a 50% /\n", -1},
      {header + "/dev/x 100 50 1.5 50% /\n", -1},
      {header + "/dev/x 100 50\n", -1},
      {header + "/dev/x 100 50 9007199254740991 50% /\n", 9007199254740991LL * 1024},
      {header + "/dev/x 100 50 9007199254740992 50% /\n", -1},  // n x 1024 overflows
      {header + "/dev/x 100 50 99999999999999999999 50% /\n", -1},
      {header + "/dev/x 100 50 -9007199254740992 50% /\n", -9007199254740992LL * 1024},
      {header + "//servidor/mi carpeta 100 50 12345 50% /mnt\n", 50 * 1024},  // a name with a blank shifts the fields
  };
  for (const auto& c : cases) EXPECT_EQ(diag::parse_df(c.output), c.expected) << c.output;
}

TEST_F(StorageTest, FreeSpaceRunsDfOnTheFolder) {
  // The real program answers a positive figure for an existing folder.
  EXPECT_GT(diag::free_space(dir_), 0);
  // A stand-in that prints what it was given shows that the folder arrives as one argument.
  const fs::path stub = outside_ / "df";
  // The data line is printed only for exactly two arguments, the first being -Pk. A folder name
  // split at its blank would arrive as three, leaving only the header and so a result of -1.
  std::ofstream(stub) << "#!/bin/sh\n"
                         "printf 'Filesystem 1024-blocks Used Available Capacity Mounted on\\n'\n"
                         "[ \"$1\" = \"-Pk\" ] && [ \"$#\" = 2 ] && printf '/dev/x 1 1 3 1%% %s\\n' \"$2\"\n";
  // Without the execute permission the script could not be started as a program.
  fs::permissions(stub, fs::perms::owner_all);
  ::setenv("LUMIVALE_DF", stub.c_str(), 1);
  // Three blocks of 1024 bytes. The folder does not exist, which does not matter to the stub. The
  // variable is unset afterwards so that later tests in the same process run the real program.
  EXPECT_EQ(diag::free_space(dir_ / "con espacio"), 3072);
  ::unsetenv("LUMIVALE_DF");
}

TEST_F(StorageTest, ReportHasEveryFolderOfTheDataDirectoryInOrder) {
  // The sizes differ from folder to folder, so an entry that measured the wrong one would show.
  write_file(ctx_->paths->projects_dir / "p" / "original.mp4", 1000);
  write_file(cache() / ".miniatura", 24);
  write_file(ctx_->paths->exports_dir / "informe.txt", 5);
  write_file(ctx_->paths->backups_dir / "copia-1" / "lumivale.db", 70);
  write_file(dir_ / "marca" / "logotipos" / "logo.png", 9);
  auto report = ok("privacy.storage_report");
  ASSERT_EQ(report["entries"].size(), 8u);
  std::vector<std::string> ids;
  for (const auto& e : report["entries"]) ids.push_back(e["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"projects", "models", "cache", "logs", "exports", "backups", "brand",
                                           "database"}));
  const auto& e = report["entries"];
  EXPECT_EQ(e[0]["label"], "Proyectos (originales, proxies, exportaciones)");
  // Only a lower bound, so other files below the projects folder do not break the check.
  EXPECT_GE(e[0]["size_bytes"].get<std::int64_t>(), 1000);
  EXPECT_EQ(e[2]["label"], "Caché");
  EXPECT_EQ(e[2]["size_bytes"], 24);
  EXPECT_EQ(e[2]["files"], 1);
  EXPECT_EQ(e[2]["path"], cache().string());
  // Only the cache, at index 2, may be offered for clearing.
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(e[i]["clearable"], i == 2) << i;
  EXPECT_EQ(e[4]["size_bytes"], 5);
  EXPECT_EQ(e[5]["label"], "Copias de seguridad");
  EXPECT_EQ(e[5]["size_bytes"], 70);
  EXPECT_EQ(e[6]["label"], "Marca (logotipos y tipografías importados)");
  EXPECT_EQ(e[6]["size_bytes"], 9);
  EXPECT_EQ(e[6]["path"], (dir_ / "marca").string());
  EXPECT_EQ(e[7]["label"], "Base de datos");
  EXPECT_EQ(e[7]["files"], 1);
  EXPECT_EQ(e[7]["path"], ctx_->paths->db_path.string());
  EXPECT_EQ(report["data_dir"], dir_.string());
  EXPECT_GT(report["free_bytes"].get<std::int64_t>(), 0);
  EXPECT_EQ(report["encryption_note"], std::string(diag::kEncryptionNote));
}

TEST_F(StorageTest, DatabaseEntryAddsItsCompanions) {
  // A data directory of its own, with a database file that is not open.
  const fs::path other = outside_ / "datos";
  core::paths::AppPaths paths(other);
  fs::create_directories(other);
  // storage_report takes its folders from the context, so the paths are swapped for the length of
  // one call and put back before returning; cache() and the later steps of the fixture read the
  // same pointer. The database is the last entry of the report, hence back().
  auto size_of = [&] {
    auto saved = std::move(ctx_->paths);
    ctx_->paths = std::make_unique<core::paths::AppPaths>(other);
    auto r = diag::storage_report(*ctx_);
    ctx_->paths = std::move(saved);
    return std::pair(r.entries.back().size_bytes, r.entries.back().files);
  };
  // A database that does not exist yet has no bytes but still counts as one file.
  EXPECT_EQ(size_of(), (std::pair<std::int64_t, std::int64_t>(0, 1)));
  write_file(paths.db_path, 4096);
  EXPECT_EQ(size_of(), (std::pair<std::int64_t, std::int64_t>(4096, 1)));
  write_file(other / "lumivale.sqlite-wal", 100);
  write_file(other / "lumivale.sqlite-shm", 32);
  // 4096 + 100 + 32 bytes. The two companion files add their size but not to the file count.
  EXPECT_EQ(size_of(), (std::pair<std::int64_t, std::int64_t>(4228, 1)));
}

TEST_F(StorageTest, ClearingEmptiesTheCacheAndKeepsTheFolder) {
  EXPECT_EQ(ok("privacy.cache_clear"), (nlohmann::json{{"freed_bytes", 0}, {"files_removed", 0}}));
  EXPECT_TRUE(fs::is_directory(cache()));

  write_file(cache() / "a.bin", 10);
  write_file(cache() / ".oculto", 5);
  write_file(cache() / "sub" / "b.bin", 20);
  write_file(cache() / "sub" / "hondo" / "c.bin", 30);
  fs::create_directories(cache() / "sub" / "vacia");
  fs::create_directory_symlink(outside_, cache() / "enlace-fuera");
  fs::create_directory_symlink(outside_, cache() / "sub" / "enlace-dentro");
  fs::create_symlink(outside_ / "ajeno.bin", cache() / "enlace-archivo");
  // 10 + 5 + 20 + 30 bytes in four files. Folders and links are removed too but not counted, so
  // the 1500 bytes behind the links do not appear.
  EXPECT_EQ(ok("privacy.cache_clear"), (nlohmann::json{{"freed_bytes", 65}, {"files_removed", 4}}));
  EXPECT_TRUE(fs::is_directory(cache()));
  EXPECT_TRUE(fs::is_empty(cache()));
  // Link targets stay whole.
  EXPECT_EQ(fs::file_size(outside_ / "ajeno.bin"), 1000u);
  EXPECT_EQ(fs::file_size(outside_ / "sub" / "otro.bin"), 500u);
}

TEST_F(StorageTest, ACacheThatIsNotTheExpectedFolderIsRefused) {
  // make puts something in place of the cache after the loop has removed it. detail is compared
  // only where it is set.
  struct Case {
    const char* name;
    std::function<void()> make;
    contracts::ErrorCode code;
    std::optional<std::string> detail;
  };
  const fs::path otra = dir_ / "otra";
  const fs::path foreign_cache = ctx_->paths->projects_dir / "cache";
  const Case cases[] = {
      {"link to a sibling named otra", [&] { fs::create_directory_symlink(otra, cache()); },
       contracts::ErrorCode::Internal, std::string(diag::kUnexpectedCache)},
      {"link to another folder named cache", [&] { fs::create_directory_symlink(foreign_cache, cache()); },
       contracts::ErrorCode::Internal, std::string(diag::kUnexpectedCache)},
      {"link outside the authorised folders", [&] { fs::create_directory_symlink(outside_, cache()); },
       contracts::ErrorCode::PermissionDenied, std::nullopt},
      {"missing", [] {}, contracts::ErrorCode::NotFound, std::nullopt},
  };
  for (const auto& c : cases) {
    // remove_all deletes a link itself and not what it points to, so the link of the previous case
    // goes without touching its target. Both target folders are then rebuilt, so every case starts
    // alike.
    fs::remove_all(cache());
    fs::remove_all(otra);
    fs::remove_all(foreign_cache);
    write_file(otra / "guardado.bin", 9);
    write_file(foreign_cache / "guardado.bin", 9);
    c.make();
    auto e = err("privacy.cache_clear");
    EXPECT_EQ(e.code, c.code) << c.name << ": " << e.display();
    if (c.detail) {
      EXPECT_EQ(e.detail, c.detail) << c.name;
    }
    if (c.code == contracts::ErrorCode::NotFound) {
      EXPECT_EQ(e.message, "No se ha encontrado el archivo o la carpeta.");
      // symlink_status does not follow links, so even a dangling link left in that place would be
      // noticed.
      EXPECT_FALSE(fs::exists(fs::symlink_status(cache()))) << "nothing is created";
    }
    EXPECT_TRUE(fs::exists(otra / "guardado.bin")) << c.name;
    EXPECT_TRUE(fs::exists(foreign_cache / "guardado.bin")) << c.name;
    EXPECT_TRUE(fs::exists(outside_ / "ajeno.bin")) << c.name;
  }
  // Gives the fixture a real cache folder again. After the last case nothing is there, and remove
  // accepts that.
  fs::remove(cache());
  fs::create_directories(cache());
}

TEST_F(StorageTest, ACacheSwappedForALinkAfterTheCheckRemovesNothingOutside) {
  write_file(cache() / "a.bin", 1);
  write_file(cache() / "sub" / "b.bin", 2);
  fs::path deep = cache() / "hondo";
  // A deep branch makes the removal go on for many calls after the swap.
  for (int i = 0; i < 200; ++i) deep /= "d";
  write_file(deep / "c.bin", 3);
  const fs::path moved = dir_ / "cache-movida";
  bool swapped = false;
  // The callback stands in for unlinkat and is asked before each removal, which lets the test act
  // between the checks and the first deletion.
  auto result = diag::clear_cache(*ctx_, [&](int dir, const char* name, int flags) {
    if (!swapped) {
      // After the checks: the folder goes away and a link to a folder outside takes its name.
      swapped = true;
      fs::rename(cache(), moved);
      fs::create_directory_symlink(outside_, cache());
    }
    // The name is resolved against the open descriptor, which still refers to the renamed folder.
    // Going by path would now lead through the link to the outside folder.
    return ::unlinkat(dir, name, flags);
  });
  ASSERT_TRUE(result) << result.error().display();
  // 1 + 2 + 3 bytes in three files: the clearing ran to its end on the moved folder.
  EXPECT_EQ(*result, (diag::CacheClearResult{6, 3}));
  EXPECT_TRUE(fs::exists(outside_ / "ajeno.bin"));
  EXPECT_TRUE(fs::exists(outside_ / "sub" / "otro.bin"));
  EXPECT_TRUE(fs::is_empty(moved)) << "the checked folder itself was emptied";
  // This removes just the link, which frees the name for the real folder.
  fs::remove(cache());
  fs::rename(moved, cache());
}

TEST_F(StorageTest, ARemovalFailureStopsAndKeepsWhatWasRemoved) {
  write_file(cache() / "a" / "uno.bin", 1);
  write_file(cache() / "b" / "dos.bin", 2);
  write_file(cache() / "c.bin", 3);
  // flags separates the removal of a folder, AT_REMOVEDIR, from that of a file, so a case can hit
  // either. b_stays says whether folder b must survive.
  struct Case {
    const char* fails_on;
    int flags;
    int err;
    contracts::ErrorCode code;
    bool b_stays;
  };
  const Case cases[] = {
      {"dos.bin", 0, EACCES, contracts::ErrorCode::PermissionDenied, true},
      {"b", AT_REMOVEDIR, EIO, contracts::ErrorCode::Io, true},
      {"c.bin", 0, ENOSPC, contracts::ErrorCode::DiskFull, false},
  };
  // The tree is built once, and each case goes on with what the previous one left. The third needs
  // c.bin, which is still there only if the earlier runs reached b first and stopped at the
  // failure.
  for (const auto& c : cases) {
    std::vector<std::string> removed;
    auto result = diag::clear_cache(*ctx_, [&](int dir, const char* name, int flags) {
      // Imitates a failing system call: errno is set, -1 is returned and nothing is removed. Other
      // names go to the real unlinkat.
      if (std::strcmp(name, c.fails_on) == 0 && flags == c.flags) {
        errno = c.err;
        return -1;
      }
      int rc = ::unlinkat(dir, name, flags);
      if (rc == 0) removed.push_back(name);
      return rc;
    });
    ASSERT_FALSE(result) << c.fails_on;
    EXPECT_EQ(result.error().code, c.code) << c.fails_on;
    // The detail must carry the system's own text for the error number.
    EXPECT_NE(result.error().detail.value_or("").find(std::strerror(c.err)), std::string::npos);
    for (const auto& name : removed) EXPECT_NE(name, c.fails_on);
    if (c.b_stays) {
      EXPECT_TRUE(fs::exists(cache() / "b")) << "the failing branch stays";
    }
    // This has effect only in the third case, where c.bin itself could not be removed; in the
    // other two a later operand is already true.
    EXPECT_TRUE(fs::exists(cache() / "c.bin") || c.flags != 0 || std::string(c.fails_on) != "c.bin");
  }
  // Without the fault everything goes.
  auto cleared = diag::clear_cache(*ctx_);
  ASSERT_TRUE(cleared);
  EXPECT_TRUE(fs::is_empty(cache()));
}

}  // namespace

}  // namespace storage_test
