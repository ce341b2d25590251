// The folder walk of a project's five subfolders, on a small tree with the awkward cases: a file
// five levels down, a 5 GiB sparse file, a subfolder that is a link, a link inside, a FIFO and a
// folder whose files cannot be examined. Run as a non-root user (root reads anything): as root,
// the test runs itself again through setpriv as user 65534.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "core/tests/temp_dir.hpp"
#include "library/archive/archive.hpp"
#include "library/tests/library_fixture.hpp"

namespace library_test {
namespace folders_test {

namespace fs = std::filesystem;
namespace ar = library::archive;

void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

// Builds the tree below `root` and returns the project folder.
fs::path build_tree(const fs::path& root) {
  const fs::path P = root / "P";
  fs::create_directories(P / "originales/a/b/c/d/e");
  fs::create_directories(P / "proxies");
  fs::create_directories(P / "documentos");
  fs::create_directories(P / "exportaciones");
  fs::create_directories(root / "real");
  write(P / "originales/a/b/c/d/e/deep.bin", "xxxxxxxxxx");
  { std::ofstream(P / "exportaciones/big.mp4"); }
  fs::resize_file(P / "exportaciones/big.mp4", 5368709120ull);
  fs::create_directory_symlink("../real", P / "derivados");
  write(root / "real/f.txt", "hi\n");
  fs::create_symlink("../../real/f.txt", P / "documentos/link");
  EXPECT_EQ(::mkfifo((P / "documentos/pipe").c_str(), 0600), 0);
  fs::create_directory(P / "proxies/locked");
  write(P / "proxies/locked/f", "hi\n");
  fs::permissions(P / "proxies/locked", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  return P;
}

std::vector<ar::FolderUsage> expected() {
  return {{"originales", 1, 10},
          {"proxies", 1, 0},  // listed as a regular file, its metadata unreadable
          {"derivados", 1, 3},
          {"exportaciones", 1, 5368709120},
          {"documentos", 0, 0}};
}

TEST(FolderWalk, TreeFigures) {
  if (::geteuid() == 0) {
    // Root reads the locked folder: run this test again as an ordinary user.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string cmd = "setpriv --reuid=65534 --regid=65534 --clear-groups '" + self +
                            "' --gtest_filter=FolderWalk.TreeFigures > /dev/null 2>&1";
    const int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), 0) << "the walk as user 65534 failed";
    return;
  }
  test_support::TempDir dir("lumivale-walk");
  const fs::path P = build_tree(dir.path());
  EXPECT_EQ(ar::folder_usage(P.string()), expected());
  EXPECT_EQ(ar::dir_usage(P / "originales"), (std::pair<std::uint32_t, std::uint64_t>{1, 10}));
  fs::permissions(P / "proxies/locked", fs::perms::owner_all);
}

TEST(FolderWalk, AbsentRootsMeasureZero) {
  test_support::TempDir dir("lumivale-walk");
  write(dir.path() / "file", "x");
  std::vector<ar::FolderUsage> zero;
  for (auto n : {"originales", "proxies", "derivados", "exportaciones", "documentos"}) zero.push_back({n, 0, 0});
  for (const std::string& root : {(dir.path() / "missing").string(), (dir.path() / "file").string(), std::string(),
                                 std::string("relativo")}) {
    EXPECT_EQ(ar::folder_usage(root), zero) << root;
    EXPECT_FALSE(ar::folder_present(root)) << root;
  }
}

class ProjectDetail : public LibraryTest {};

TEST_F(ProjectDetail, RecordsAssetsAndFolders) {
  const Project p = project("Detalle");
  piece(p.id, "a", WorkflowStatus::Archived);
  script(p.id, "s", {" \n "}, contracts::ScriptStatus::Archived);
  session(p.id, "ses", contracts::capture::RecordingState::Failed, 2, true);
  sql("INSERT INTO assets(id, project_id, class, kind, path, size_bytes, present, created_at) VALUES "
      "('a1','" + p.id + "','PROXY','VIDEO','/x',10,1,'t'),('a2','" + p.id + "','PROXY','VIDEO','/y',5,0,'t'),"
      "('a3','" + p.id + "','ORIGINAL','VIDEO','/z',7,1,'t')");
  write(fs::path(p.root_dir) / "documentos" / "nota.txt", "12345");
  auto d = ok("library.project_detail", {{"id", p.id}});
  EXPECT_EQ(d["root_present"], true);
  EXPECT_EQ(d["pieces"].size(), 1u);
  ASSERT_EQ(d["scripts"].size(), 1u);
  EXPECT_EQ(d["scripts"][0]["notes_only"], true);
  EXPECT_EQ(d["scripts"][0]["status"], "ARCHIVED");
  EXPECT_EQ(d["sessions"][0]["tracks"], 2);
  EXPECT_EQ(d["assets"], json::parse(R"([{"class":"ORIGINAL","count":1,"bytes":7,"missing":0},
                                         {"class":"PROXY","count":2,"bytes":15,"missing":1}])"));
  ASSERT_EQ(d["folders"].size(), 5u);
  EXPECT_EQ(d["folders"][4], json::parse(R"({"folder":"documentos","files":1,"bytes":5})"));
  fs::remove_all(p.root_dir);
  d = ok("library.project_detail", {{"id", p.id}});
  EXPECT_EQ(d["root_present"], false);
  EXPECT_EQ(d["folders"][4]["files"], 0);
  trash(p.id);
  EXPECT_EQ(err("library.project_detail", {{"id", p.id}}).message, "No se ha encontrado: proyecto");
}

}  // namespace folders_test
}  // namespace library_test
