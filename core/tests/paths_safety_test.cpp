/*
 * Checks which paths AppPaths lets the program use, and how titles become file names. The fixture
 * builds a real folder tree, since the answers depend on links and on what exists. Tests authorise
 * folders with allow_root where they need them, then pass paths to ensure_allowed, which returns
 * the resolved path or an error whose code and Spanish text are compared. canonicalize_lenient is
 * also tested directly, without any notion of allowed folders. The safe_file_name tests need no
 * disk.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/paths/paths.hpp"

namespace paths_safety_test {

namespace fs = std::filesystem;
using contracts::ErrorCode;
using core::paths::AppPaths;
using core::paths::canonicalize_lenient;
using core::paths::safe_file_name;

namespace {

// A scratch tree: <tmp>/datos (the data directory), <tmp>/autorizada, <tmp>/autorizada2, <tmp>/fuera.
class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "lumivale-paths-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so it needs the string's own writable
    // buffer.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    // Resolved up front because ensure_allowed returns resolved paths; if the temporary directory
    // were reached through a link, the equality checks would fail.
    base = fs::canonical(tmpl);
    // "autorizada2" begins with the full text of "autorizada", which the prefix test relies on.
    for (const char* d : {"datos", "autorizada", "autorizada2", "fuera"}) fs::create_directory(base / d);
    std::ofstream(base / "datos" / "nota.txt") << "x";
    std::ofstream(base / "fuera" / "secreto.txt") << "x";
    // Starts with "datos" as the sole allowed root; a test that needs another calls allow_root
    // itself.
    paths = std::make_unique<AppPaths>(base / "datos");
  }
  void TearDown() override { fs::remove_all(base); }

  fs::path base;
  std::unique_ptr<AppPaths> paths;
};

}  // namespace

TEST_F(PathsTest, FixedSubPathsOfTheDataDirectory) {
  EXPECT_EQ(paths->db_path, base / "datos" / "lumivale.sqlite");
  EXPECT_EQ(paths->projects_dir, base / "datos" / "proyectos");
  EXPECT_EQ(paths->models_dir, base / "datos" / "modelos");
  EXPECT_EQ(paths->cache_dir, base / "datos" / "cache");
  EXPECT_EQ(paths->logs_dir, base / "datos" / "registros");
  EXPECT_EQ(paths->exports_dir, base / "datos" / "exportaciones");
  EXPECT_EQ(paths->backups_dir, base / "datos" / "copias");
}

TEST_F(PathsTest, DataDirectoryIsAllowedWithoutAuthorisedFolders) {
  auto ok = paths->ensure_allowed(base / "datos" / "nota.txt");
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(*ok, base / "datos" / "nota.txt");
  EXPECT_TRUE(paths->ensure_allowed(base / "datos"));  // the root itself
}

TEST_F(PathsTest, ParentComponentIsRefusedBeforeLookingAtTheDisk) {
  // With this folder authorised, the first path would end at datos/nota.txt, which is allowed, so
  // its refusal can come from the ".." alone.
  ASSERT_TRUE(paths->allow_root(base / "autorizada"));
  // Resolves inside an allowed folder, still refused.
  for (const fs::path& p : {base / "autorizada" / ".." / "datos" / "nota.txt",
                            base / "autorizada" / "no-existe" / ".." / "x", fs::path("../relativa")}) {
    auto r = paths->ensure_allowed(p);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().code, ErrorCode::PermissionDenied);
    EXPECT_EQ(r.error().message, "La ruta no está permitida.");
    // The detail separates this refusal from the one for a path outside the allowed folders, which
    // has the same code but another message and no detail.
    EXPECT_EQ(r.error().detail, "la ruta contiene '..'");
    EXPECT_FALSE(r.error().recovery);
    EXPECT_FALSE(r.error().retryable);
  }
  // A NUL byte would make the system look at a shorter path than the one checked.
  auto nul = paths->ensure_allowed(fs::path((base / "datos" / "nota.txt").string() + std::string("\0/x", 3)));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().code, ErrorCode::PermissionDenied);
  EXPECT_EQ(nul.error().detail, "la ruta contiene un carácter nulo");
  // A name that merely contains two dots is an ordinary name.
  EXPECT_TRUE(paths->ensure_allowed(base / "datos" / "a..b"));
}

TEST_F(PathsTest, MissingFileInMissingFolderUnderAuthorisedFolder) {
  // Both the authorised folder and the requested path go through the link, so the two must resolve
  // to the same real folder to match. The result names "autorizada", drops the "." and keeps the
  // names that do not exist yet.
  fs::create_directory_symlink(base / "autorizada", base / "enlace");
  ASSERT_TRUE(paths->allow_root(base / "enlace"));  // stored resolved
  auto r = paths->ensure_allowed(base / "enlace" / "nueva" / "./sub" / "clip.mp4");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, base / "autorizada" / "nueva" / "sub" / "clip.mp4");
}

TEST_F(PathsTest, LinksLeadingOutsideAreRefused) {
  ASSERT_TRUE(paths->allow_root(base / "autorizada"));
  fs::create_directory_symlink(base / "fuera", base / "autorizada" / "carpeta-enlazada");
  fs::create_symlink(base / "fuera" / "secreto.txt", base / "autorizada" / "archivo-enlazado");
  // The second path does not exist: its existing part resolves through the link to "fuera" and
  // "nuevo.txt" is added there, so a new file is refused just like an existing one.
  for (const fs::path& p : {base / "autorizada" / "carpeta-enlazada" / "secreto.txt",
                            base / "autorizada" / "carpeta-enlazada" / "nuevo.txt",
                            base / "autorizada" / "archivo-enlazado"}) {
    auto r = paths->ensure_allowed(p);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().code, ErrorCode::PermissionDenied);
    EXPECT_EQ(r.error().message, "La ruta queda fuera de las carpetas autorizadas.");
    EXPECT_EQ(r.error().recovery, "Elige una carpeta dentro del proyecto o autoriza el destino en Ajustes.");
    EXPECT_FALSE(r.error().detail);
  }
  // A dangling link would let a writer create its target anywhere: it is never taken as a new name.
  fs::create_symlink(base / "fuera" / "todavia-no", base / "autorizada" / "colgante");
  auto dangling = paths->ensure_allowed(base / "autorizada" / "colgante");
  ASSERT_FALSE(dangling);
  // NotFound and not PermissionDenied, since the link's target cannot be resolved to a place that
  // could be compared with the roots.
  EXPECT_EQ(dangling.error().code, ErrorCode::NotFound);
}

TEST_F(PathsTest, PrefixIsComparedComponentByComponent) {
  ASSERT_TRUE(paths->allow_root(base / "autorizada"));
  // A plain text comparison would accept this path, because "autorizada2/x.txt" starts with
  // "autorizada".
  auto r = paths->ensure_allowed(base / "autorizada2" / "x.txt");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "La ruta queda fuera de las carpetas autorizadas.");
  EXPECT_TRUE(paths->ensure_allowed(base / "autorizada" / "x.txt"));
}

TEST_F(PathsTest, RelativeAndEmptyPathsMustBeAbsolute) {
  // The empty path counts as relative. These are InvalidInput, a malformed request, and not a
  // denied place; nothing is resolved against the current directory.
  for (const fs::path& p : {fs::path("datos/nota.txt"), fs::path(""), fs::path("./x")}) {
    auto r = paths->ensure_allowed(p);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().code, ErrorCode::InvalidInput);
    EXPECT_EQ(r.error().message, "La ruta debe ser absoluta.");
    EXPECT_FALSE(r.error().detail);
    EXPECT_FALSE(canonicalize_lenient(p));
  }
}

TEST_F(PathsTest, AllowRootKeepsOneEntryPerFolderInOrder) {
  auto first = paths->allow_root(base / "autorizada");
  // The trailing slash must not make a second entry: the call succeeds and returns the path
  // already stored.
  auto again = paths->allow_root(fs::path((base / "autorizada").string() + "/"));
  auto other = paths->allow_root(base / "fuera" / "." / "todavia-no");  // need not exist
  ASSERT_TRUE(first && again && other);
  EXPECT_EQ(*first, *again);
  auto roots = paths->allowed_roots();
  // The data directory plus two folders, although allow_root succeeded three times.
  ASSERT_EQ(roots.size(), 3u);
  EXPECT_EQ(roots[0], base / "datos");
  EXPECT_EQ(roots[1], base / "autorizada");
  EXPECT_EQ(roots[2], base / "fuera" / "todavia-no");
}

TEST_F(PathsTest, FileSystemRootCannotBeAuthorised) {
  // Three spellings of the root, so the refusal has to look at the normalised path and not at the
  // text.
  for (const fs::path& p : {fs::path("/"), fs::path("//"), fs::path("/./")}) {
    auto r = paths->allow_root(p);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().code, ErrorCode::PermissionDenied);
    EXPECT_EQ(r.error().message, "La ruta no está permitida.");
  }
  // A refused call leaves no entry behind; "datos" is still the one root. Had "/" been stored,
  // every absolute path would lie under it.
  EXPECT_EQ(paths->allowed_roots().size(), 1u);
  EXPECT_FALSE(paths->ensure_allowed("/etc/hostname"));
}

TEST_F(PathsTest, CanonicalizeResolvesExistingPrefixAndKeepsMissingNames) {
  auto r = canonicalize_lenient(base / "datos" / "." / "a" / "b" / "c.txt");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, base / "datos" / "a" / "b" / "c.txt");
  // Here ".." is resolved, unlike in ensure_allowed: "datos" exists, so the step up leads to base
  // and then to "fuera".
  auto dotdot = canonicalize_lenient(base / "datos" / ".." / "fuera");
  ASSERT_TRUE(dotdot);
  EXPECT_EQ(*dotdot, base / "fuera");
  // ".." after a missing folder cannot be resolved.
  auto broken = canonicalize_lenient(base / "no-existe" / "..");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().code, ErrorCode::NotFound);
}

TEST(SafeFileName, Table) {
  // Longer than the 120 characters a name may keep.
  const std::string two_hundred(200, 'a');
  struct Case {
    // A std::string and not a C string, because one title contains a NUL byte and needs its
    // explicit length of 8.
    std::string title;
    std::string expected;
  } cases[] = {
      {"  Informe: 2024/05 ...", "Informe- 2024-05"},
      {"uno\tdos\n\ntres", "uno dos tres"},
      {"", "sin-titulo"},
      {" . . . ", "sin-titulo"},
      {". .. .", "sin-titulo"},
      {"..", "sin-titulo"},
      {" .. ", "sin-titulo"},
      {"...oculto", "oculto"},
      {". .nombre. .", "nombre"},
      {two_hundred, std::string(120, 'a')},
      {"a*b?c\"d<e>f\\g|h", "a-b-c-d-e-f-g-h"},
      {std::string("nul\0byte", 8), "nul-byte"},
      {"ctrl\x01x\x7f" "y", "ctrl x y"},
      {"¿Qué tal? ñandú 🎬", "¿Qué tal- ñandú 🎬"},
      {"a\u00A0\u2003b\u3000", "a b"},  // Unicode white space
      {"\xff\xfe", "\uFFFD\uFFFD"},
      // Bidirectional controls are dropped, so a name shows the extension it has.
      {"informe\u202Efdp.odt", "informefdp.odt"},
      {"a\u200Eb\u200Fc\u061Cd\u2066e\u2069f\u202Ag", "abcdefg"},
      {"\u202E\u202E", "sin-titulo"},
  };
  // In the first row ":" and "/" become "-", then the spaces and dots at the ends go, leaving
  // "Informe- 2024-05". Titles with nothing left after trimming become "sin-titulo".
  for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.title), c.expected) << c.title;
}

// "é" takes two bytes in UTF-8, so the expected name is 240 bytes long. A limit counted in bytes
// would keep 60 letters, and an odd one could cut a letter in half.
TEST(SafeFileName, CountsCharactersNotBytes) {
  std::string title;
  for (int i = 0; i < 130; ++i) title += "é";
  std::string expected;
  for (int i = 0; i < 120; ++i) expected += "é";
  EXPECT_EQ(safe_file_name(title), expected);
}

}  // namespace paths_safety_test
