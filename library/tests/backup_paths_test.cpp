// The pure parts of backups and maintenance, as tables: rel checks and rel texts, folder walks,
// backup folder names, manifest reading and its pretty text, the hashed copy, path rewrites and
// the removal of a tree.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "core/proc/files.hpp"
#include "core/tests/temp_dir.hpp"
#include "library/backup/backup.hpp"
#include "library/maintenance/maintenance.hpp"

namespace library_test {
namespace backup_paths_test {

namespace fs = std::filesystem;
namespace bk = library::backup;
namespace mt = library::maintenance;

// Parent folders are made first, so a test can name a deep path in one call. The temporary stream
// closes at the end of its statement, so the bytes are on disk when the function returns, and
// binary mode keeps them as given.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Uses lstat, so a link would report its own mode and not that of its target. The mask drops the
// file type bits and leaves a value that compares with 0700 or 0600. The struct starts zeroed, so
// a failed call is recorded and then yields 0.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(BackupRel, SafeRel) {
  struct Case {
    std::string rel;
    bool ok;
  };
  // Two dots are refused as a whole component but pass inside a name, as in "a..b/c". Empty
  // components, such as a doubled or trailing slash leaves, are refused too. The last row gives
  // its length because a plain literal would end at the NUL and test just "a".
  const Case cases[] = {
      {"lumivale.sqlite", true},
      {"proyectos/P/originales/toma 1.mp4", true},
      {".oculto", true},
      {"a..b/c", true},
      {"", false},
      {"/etc/passwd", false},
      {"a\\b", false},
      {"a//b", false},
      {"a/", false},
      {"./a", false},
      {"a/./b", false},
      {"a/../b", false},
      {"..", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(bk::safe_rel(c.rel), c.ok) << c.rel;
}

TEST(BackupRel, RelString) {
  struct Case {
    std::string base;
    std::string path;
    std::string rel;
  };
  // Inside the base the result is cleaned: "/x/P//a/./b" gives "a/b", and the lone byte E9, which
  // is not UTF-8, becomes the replacement character EF BF BD. Outside the base the path comes back
  // as it was, so "./y/../z" keeps its dots.
  const Case cases[] = {
      {"/x/P", "/x/P/a/b.mp4", "a/b.mp4"},
      {"/x/P/", "/x/P/a", "a"},
      {"/x/P", "/x/P//a/./b", "a/b"},
      {"/x/P", "/x/P2/a", "/x/P2/a"},  // a component-wise prefix only
      {"/x/P", "/y/a", "/y/a"},
      {"/x", "/x/caf\xe9.mp4", "caf\xef\xbf\xbd.mp4"},
      {"a", "a/b", "b"},
      {"/x", "./y/../z", "./y/../z"},
  };
  for (const auto& c : cases) EXPECT_EQ(bk::rel_string(c.base, c.path), c.rel) << c.base << " " << c.path;
  // The two functions work as a pair: a path outside the base stays absolute, and safe_rel then
  // refuses it for its leading slash.
  EXPECT_FALSE(bk::safe_rel(bk::rel_string("/x/P", "/y/a")));
}

// The expected order compares paths by component, so "a/z.mp4" precedes "a.mp4" because "a" sorts
// before "a.mp4". Comparing the plain text would swap them, since '.' sorts before '/'. The empty
// folder "vacia" leaves no entry.
TEST(MaintenanceWalk, OrderLinksAndSpecialFiles) {
  test_support::TempDir dir("lumivale-walk");
  const fs::path r = dir.path() / "r";
  write(r / "b.mp4", "bb");
  write(r / "a.mp4", "a");
  write(r / "a" / "z.mp4", "zzz");
  write(r / ".oculto", "");
  fs::create_directories(r / "vacia");
  // Ten bytes outside the root, a size that no expected entry has, so a walk that followed either
  // link below would show it.
  write(dir.path() / "fuera" / "grande.bin", "0123456789");
  fs::create_symlink(dir.path() / "fuera" / "grande.bin", r / "enlace.bin");
  fs::create_directory_symlink(dir.path() / "fuera", r / "carpeta-enlace");
  // Opening a pipe to read it normally waits for a writer, so a walk that opened this one could
  // hang.
  ASSERT_EQ(::mkfifo((r / "tubo").c_str(), 0600), 0);
  const std::vector<mt::FileEntry> expected{
      {r / ".oculto", 0}, {r / "a" / "z.mp4", 3}, {r / "a.mp4", 1}, {r / "b.mp4", 2}};
  EXPECT_EQ(mt::walk_files(r), expected);
  EXPECT_EQ(mt::walk(r), expected);
  // The root itself is followed when it is a link.
  fs::create_directory_symlink(r, dir.path() / "r-enlace");
  EXPECT_EQ(mt::walk_files(dir.path() / "r-enlace").size(), 4u);
  // A missing path, a plain file and an empty path give an empty list, not an error.
  for (const fs::path& none : {dir.path() / "no-existe", r / "a.mp4", fs::path()}) {
    EXPECT_TRUE(mt::walk_files(none).empty()) << none;
  }
}

TEST(BackupFolder, NamesAndClaims) {
  using namespace std::chrono;
  // The 900 milliseconds are cut off and not rounded, so the name ends in 07 and not 08.
  const auto when = sys_days{year{2025} / 3 / 1} + hours{9} + minutes{5} + seconds{7} + milliseconds{900};
  EXPECT_EQ(bk::folder_name("copia", when), "copia-20250301-090507");
  EXPECT_EQ(bk::folder_name("previo-restauracion", sys_days{year{2099} / 12 / 31} + hours{23} + minutes{59} + seconds{59}),
            "previo-restauracion-20991231-235959");

  test_support::TempDir dir("lumivale-claim");
  const fs::path base = dir.path() / "nueva" / "copias";
  // The clock stands still, so the claims below all start from the same name and differ just by
  // the number that a collision adds.
  auto clock = [&] { return system_clock::time_point(when); };
  std::vector<std::string> names;
  // The first claim takes the bare name and the second gets "-2", as numbering starts at two. A
  // claim also creates the folder, which is what makes the next one move on.
  for (int i = 0; i < 3; ++i) {
    auto claimed = bk::claim_folder(base, "copia", clock);
    ASSERT_TRUE(claimed) << claimed.error().display();
    names.push_back(claimed->filename().string());
    EXPECT_EQ(mode_of(*claimed), 0700u);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"copia-20250301-090507", "copia-20250301-090507-2",
                                             "copia-20250301-090507-3"}));
  // The base did not exist before the first claim, so the claim made it too, closed to other
  // users.
  EXPECT_EQ(mode_of(base), 0700u);
  // A plain file of that name counts as taken too.
  write(base / "copia-20250301-090507-4", "x");
  auto next = bk::claim_folder(base, "copia", clock);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->filename(), "copia-20250301-090507-5");
}

// The total is the snapshot plus the one file, 4096 + 10 = 4106. The second project has no folder,
// which covers the null case. The digests are 64 repeated characters, as nothing is hashed in the
// manifest tests of this group.
bk::BackupManifest sample_manifest() {
  bk::BackupManifest m;
  m.app_version = "1.0.0";
  m.created_at = "2025-03-01T10:00:00Z";
  m.include_media = true;
  m.migrations = {1, 2, 91};
  m.database = {"lumivale.sqlite", 4096, std::string(64, 'a')};
  m.projects = {{"p1", "Gripe", "/datos/proyectos/Gripe", "proyectos/Gripe"}, {"p2", "Vacío", "/no/existe", std::nullopt}};
  m.files = {{"proyectos/Gripe/originales/toma.mp4", 10, std::string(64, 'b')}};
  m.total_bytes = 4106;
  return m;
}

TEST(BackupManifest, PrettyTextGolden) {
  // Fixes the key order, the indent of two spaces, the null written out for a project without a
  // folder, and the absence of a newline after the last brace.
  const std::string golden = R"({
  "schema_version": 1,
  "app_version": "1.0.0",
  "created_at": "2025-03-01T10:00:00Z",
  "include_media": true,
  "migrations": [
    1,
    2,
    91
  ],
  "database": {
    "rel": "lumivale.sqlite",
    "size": 4096,
    "sha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
  },
  "projects": [
    {
      "id": "p1",
      "name": "Gripe",
      "original_root": "/datos/proyectos/Gripe",
      "folder": "proyectos/Gripe"
    },
    {
      "id": "p2",
      "name": "Vacío",
      "original_root": "/no/existe",
      "folder": null
    }
  ],
  "files": [
    {
      "rel": "proyectos/Gripe/originales/toma.mp4",
      "size": 10,
      "sha256": "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"
    }
  ],
  "total_bytes": 4106
})";
  // to_text gives the text and pretty_text lays it out again, so the golden text covers both.
  // Reading it back must give an equal manifest, including the null folder and the accented name.
  const std::string text = contracts::json::pretty_text(contracts::json::to_text(sample_manifest()));
  EXPECT_EQ(text, golden);
  auto back = bk::parse_manifest(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, sample_manifest());
  bk::BackupManifest empty = sample_manifest();
  empty.projects.clear();
  empty.files.clear();
  // An empty list stays on one line as [] and is not opened over two.
  EXPECT_NE(contracts::json::pretty_text(contracts::json::to_text(empty)).find("\"files\": [],"), std::string::npos);
}

TEST(BackupManifest, StrictReading) {
  const std::string good = contracts::json::to_text(sample_manifest());
  // Changes the first match in a fresh copy of the good text. A pattern that is not found fails
  // the test, since the row would otherwise run on unchanged text and prove nothing.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    const auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? s : s.replace(at, from.size(), to);
  };
  struct Case {
    std::string name;
    std::string text;
    std::string fault;  // empty: reads
  };
  // Unknown keys are skipped and an absent folder reads as null, while the other absent keys tried
  // here are faults. Numbers are strict: 2.0 is refused for a size although its value is whole. An
  // upper-case digest reads here, as its letter case is not the parser's concern.
  const std::vector<Case> cases{
      {"valid", good, ""},
      {"extra key", replaced("{\"schema_version\"", "{\"otra\":[1,{}],\"schema_version\""), ""},
      {"folder absent", replaced(",\"folder\":null", ""), ""},
      {"upper-case digest", replaced(std::string(64, 'b'), std::string(64, 'B')), ""},
      {"blanks around", "\n " + good + " \r\n", ""},
      {"no total_bytes", replaced(",\"total_bytes\":4106", ""), "missing field `total_bytes`"},
      {"no projects", replaced("\"projects\":", "\"proyectos\":"), "missing field `projects`"},
      {"no sha256", replaced(",\"sha256\":\"" + std::string(64, 'a') + "\"", ""), "missing field `sha256`"},
      {"repeated key", replaced("\"size\":10", "\"size\":10,\"size\":10"), "duplicate field `size`"},
      {"byte-order mark", "\xEF\xBB\xBF" + good, "at line 1 column 1"},
      {"trailing text", good + " x", "trailing characters"},
      {"fraction", replaced("\"size\":10", "\"size\":2.0"), "invalid type: floating point `2.0`"},
      {"negative u32", replaced("\"schema_version\":1", "\"schema_version\":-1"), "expected u32"},
      {"text for a number", replaced("\"size\":10", "\"size\":\"10\""), "invalid type"},
      {"array form", "[1,\"1.0.0\"]", "expected struct BackupManifest"},
  };
  for (const auto& c : cases) {
    auto m = bk::parse_manifest(c.text);
    if (c.fault.empty()) {
      EXPECT_TRUE(m) << c.name << ": " << (m ? "" : m.error().text());
    } else {
      ASSERT_FALSE(m) << c.name;
      EXPECT_NE(m.error().text().find(c.fault), std::string::npos) << c.name << ": " << m.error().text();
      // Besides the kind of fault, the text must carry a position, so that a damaged manifest can
      // be located.
      EXPECT_NE(m.error().text().find(" at line "), std::string::npos) << c.name << ": " << m.error().text();
    }
  }
}

TEST(BackupCopy, HashedCopies) {
  test_support::TempDir dir("lumivale-copy");
  write(dir / "vacio", "");
  // Neither "a" nor "a/b" exists yet: the copy makes the missing parents, and the modes below show
  // that they and the file are private to the user.
  auto empty = bk::copy_hashed(dir / "vacio", dir / "a" / "b" / "vacio");
  ASSERT_TRUE(empty) << empty.error().display();
  EXPECT_EQ(empty->bytes, 0u);
  // The well-known SHA-256 of no bytes at all: an empty file still gets a real digest.
  EXPECT_EQ(empty->sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(fs::file_size(dir / "a" / "b" / "vacio"), 0u);
  EXPECT_EQ(mode_of(dir / "a"), 0700u);
  EXPECT_EQ(mode_of(dir / "a" / "b" / "vacio"), 0600u);

  // Larger than the buffer, over an existing longer file.
  std::string big(std::size_t{1} << 20, 'x');
  big += "fin";
  write(dir / "grande", big);
  // The old content is 3 MiB and the new one 1 MiB plus 3 bytes, so a copy that did not truncate
  // would leave a tail of 'y' behind.
  write(dir / "destino", std::string(3u << 20, 'y'));
  auto copied = bk::copy_hashed(dir / "grande", dir / "destino");
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->bytes, big.size());
  std::ifstream in(dir / "destino", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), big);
  // The copy reports its own digest, so it is compared with one taken separately from the source.
  auto digest = core::proc::sha256_file(dir / "grande");
  ASSERT_TRUE(digest);
  EXPECT_EQ(copied->sha256, *digest);

  auto missing = bk::copy_hashed(dir / "no-existe", dir / "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, contracts::ErrorCode::NotFound);
  // On Linux, writes to this device fail as if the disk were full, which gives that error without
  // filling a real one.
  auto full = bk::copy_hashed(dir / "grande", "/dev/full");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().code, contracts::ErrorCode::DiskFull);
}

TEST(MaintenancePaths, RebaseByWholeComponents) {
  struct Case {
    std::string path;
    std::string old_root;
    std::optional<std::string> out;
  };
  // The old root must match whole components: "/x/Proyecto2" begins with the same letters but is
  // left alone. A trailing slash on the root changes nothing, and "/" as the root moves "x/s1"
  // whole under the new one. An empty root matches nothing and does not match everything.
  const Case cases[] = {
      {"/x/Proyecto/sesiones/s1", "/x/Proyecto", "/y/Movido/sesiones/s1"},
      {"/x/Proyecto/sesiones/s1", "/x/Proyecto/", "/y/Movido/sesiones/s1"},
      {"/x/Proyecto", "/x/Proyecto", "/y/Movido"},
      {"/x/Proyecto2/sesiones/s1", "/x/Proyecto", std::nullopt},
      {"/x/Otro/s1", "/x/Proyecto", std::nullopt},
      {"/x/Pro", "/x/Proyecto", std::nullopt},
      {"/x/s1", "/", "/y/Movido/x/s1"},
      {"/x/s1", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(mt::rebase(c.path, c.old_root, "/y/Movido"), c.out) << c.path << " " << c.old_root;
}

TEST(MaintenanceRemove, LinksGoTargetsStay) {
  test_support::TempDir dir("lumivale-remove");
  const fs::path tree = dir.path() / "P";
  write(tree / "originales" / "a" / "toma.bin", "123");
  write(dir.path() / "fuera" / "objetivo.txt", "sigue");
  fs::create_symlink(dir.path() / "fuera" / "objetivo.txt", tree / "enlace");
  fs::create_directory_symlink(dir.path() / "fuera", tree / "originales" / "carpeta-enlace");
  // This link points at nothing, so a removal that asked about the target would think it absent
  // and leave it.
  fs::create_symlink(dir.path() / "nada", tree / "roto");
  ASSERT_TRUE(mt::remove_tree(tree));
  // symlink_status looks at the name itself, so even a dangling link left in its place would count
  // as still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_TRUE(fs::exists(dir.path() / "fuera" / "objetivo.txt"));
  EXPECT_TRUE(mt::remove_tree(tree)) << "a missing folder is no error";
  // A link given as the folder is removed itself, never followed.
  fs::create_directory_symlink(dir.path() / "fuera", dir.path() / "enlace-raiz");
  ASSERT_TRUE(mt::remove_tree(dir.path() / "enlace-raiz"));
  EXPECT_TRUE(fs::exists(dir.path() / "fuera" / "objetivo.txt"));
}

}  // namespace backup_paths_test
}  // namespace library_test
