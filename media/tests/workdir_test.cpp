#include <sys/stat.h>

#include <gtest/gtest.h>

#include "media/session/workdir.hpp"
#include "media/tests/media_fixture.hpp"

namespace workdir_test {

using namespace media_test;
using media::session::WorkDir;

TEST(WorkDir, LifeOfAFolder) {
  test_support::TempDir dir{"media-work"};
  const fs::path parent = dir.path() / "no" / "existe";
  fs::path kept;
  {
    auto a = WorkDir::create(parent, "audio");
    auto b = WorkDir::create(parent, "audio");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->path(), b->path());
    EXPECT_EQ(a->path().parent_path(), parent);
    EXPECT_EQ(a->path().filename().string().rfind(".trabajo-audio-", 0), 0u);
    auto f = a->write("l.ffconcat", "uno largo");
    ASSERT_TRUE(f);
    ASSERT_TRUE(a->write("l.ffconcat", "dos"));
    EXPECT_EQ(read_file(*f), "dos");
    EXPECT_TRUE(fs::exists(b->path()));
    fs::remove_all(b->path());  // gone already: dropping it says nothing
    WorkDir moved = std::move(*a);
    kept = moved.path();
    EXPECT_TRUE(fs::exists(kept));
  }
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_TRUE(fs::exists(parent));
  // A link inside goes, its target stays.
  const fs::path target = dir.path() / "fuera.txt";
  write_file(target, "x");
  {
    auto w = WorkDir::create(parent, "derivados");
    ASSERT_TRUE(w);
    fs::create_symlink(target, w->path() / "enlace");
  }
  EXPECT_TRUE(fs::exists(target));
  write_file(dir.path() / "archivo", "x");
  auto blocked = WorkDir::create(dir.path() / "archivo", "x");
  ASSERT_FALSE(blocked);
}

// The folder may sit in a user's shared folder: closed to others whatever the umask, its files
// the owner's only, and a link planted under a work file's name is not written through.
TEST(WorkDir, PrivateToItsOwner) {
  test_support::TempDir dir{"media-work-modes"};
  const ::mode_t old_mask = ::umask(0);
  auto w = WorkDir::create(dir.path() / "exportaciones", "render");
  ::umask(old_mask);
  ASSERT_TRUE(w) << w.error().log_text();
  const auto mode = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode(w->path()), 0700u);
  auto ass = w->write("textos.ass", "[Script Info]\n");
  ASSERT_TRUE(ass);
  EXPECT_EQ(mode(*ass), 0600u);
  const fs::path outside = dir.path() / "ajeno.txt";
  write_file(outside, "del usuario");
  fs::create_symlink(outside, w->path() / "grafo.txt");
  EXPECT_FALSE(w->write("grafo.txt", "x"));
  EXPECT_EQ(read_file(outside), "del usuario");
}

}  // namespace workdir_test
