#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "app/build.hpp"
#include "app/startup.hpp"
#include "core/secrets/secrets.hpp"
#include "core/tests/file_modes.hpp"

namespace startup_test {

namespace fs = std::filesystem;

namespace {
using test_support::mode_of;
using test_support::Umask022;

fs::path temp_dir(const char* name) {
  fs::path dir = fs::temp_directory_path() / (std::string("lumivale-app-") + name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  return dir;
}

// What start-up makes for itself in the data directory, and the mode it must have.
struct OwnPath {
  const char* path;
  mode_t mode;
};
const OwnPath kOwnPaths[] = {
    {"proyectos", 0700},
    {"modelos", 0700},
    {"cache", 0700},
    {"registros", 0700},
    {"exportaciones", 0700},
    {"marca", 0700},
    {"marca/fuentes", 0700},
    {"lumivale.sqlite", 0600},
    {"lumivale.sqlite-wal", 0600},
    {"lumivale.sqlite-shm", 0600},
    {"marca/fuentes/IBMPlexSans-Regular.ttf", 0600},
    {"marca/fuentes/IBMPlexMono-Regular.ttf", 0600},
};

app::App build_or_fail(const fs::path& dir, bool own_data_dir) {
  auto built = app::build({dir, std::make_shared<core::secrets::MemorySecretStore>(), false, false, own_data_dir});
  EXPECT_TRUE(built) << built.error().log_text();
  return built ? *built : app::App{};
}
}  // namespace

TEST(Startup, SecondInstanceOnSameDataDirIsRefused) {
  auto dir = temp_dir("lock");
  auto first = app::InstanceLock::acquire(dir);
  ASSERT_TRUE(first) << first.error().display();
  auto second = app::InstanceLock::acquire(dir);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, contracts::ErrorCode::Conflict);
  EXPECT_EQ(second.error().message, app::kAlreadyRunning);
  { auto moved = std::move(*first); }
  EXPECT_TRUE(app::InstanceLock::acquire(dir));
  fs::remove_all(dir);
}

TEST(Startup, DataDirFromEnvIsMadeAbsolute) {
  ::setenv("LUMIVALE_DATA_DIR", "relativo/datos", 1);
  auto dir = app::data_dir_from_env();
  ::unsetenv("LUMIVALE_DATA_DIR");
  ASSERT_TRUE(dir);
  EXPECT_TRUE(dir->is_absolute());
  EXPECT_EQ(*dir, fs::current_path() / "relativo/datos");
}

TEST(Startup, BuildLaysOutDataDirAndIsRepeatable) {
  auto dir = temp_dir("build");
  for (int run = 0; run < 2; ++run) {
    auto built = app::build({dir, std::make_shared<core::secrets::MemorySecretStore>(), false, false});
    ASSERT_TRUE(built) << built.error().display() << " " << built.error().detail.value_or("");
    for (const char* sub : {"lumivale.sqlite", "proyectos", "modelos", "cache", "registros", "exportaciones",
                            "marca/fuentes/IBMPlexSans-Regular.ttf", "marca/fuentes/IBMPlexMono-Regular.ttf"}) {
      EXPECT_TRUE(fs::exists(dir / sub)) << sub;
    }
    // The privacy area filled its slot.
    EXPECT_TRUE(built->ctx->services.privacy());
  }
  fs::remove_all(dir);
}

TEST(Startup, DataDirectoryIsTheUsersAlone) {
  Umask022 umask;
  auto dir = temp_dir("modos");
  {
    auto lock = app::InstanceLock::acquire(dir);
    ASSERT_TRUE(lock) << lock.error().log_text();
    app::App app = build_or_fail(dir, false);
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(dir / "lumivale.lock"), 0600u);
    for (const auto& p : kOwnPaths) EXPECT_EQ(mode_of(dir / p.path), p.mode) << p.path;
  }
  fs::remove_all(dir);
}

// An earlier run (or an older version) left everything readable by all; the next start narrows
// what is the program's own. The data directory itself is narrowed only when the program chose
// it: a folder the user named keeps its mode.
TEST(Startup, WiderFilesOfAnEarlierRunAreNarrowed) {
  Umask022 umask;
  struct Case {
    const char* what;
    bool own_data_dir;
    mode_t dir_after;
  };
  const Case cases[] = {
      {"folder the user named", false, 0755},
      {"application-data folder", true, 0700},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto dir = temp_dir("anterior");
    {
      app::App earlier = build_or_fail(dir, c.own_data_dir);  // still open: its -wal and -shm stay
      ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
      for (const auto& p : kOwnPaths) ASSERT_EQ(::chmod((dir / p.path).c_str(), p.mode == 0700 ? 0755 : 0644), 0) << p.path;
      app::App next = build_or_fail(dir, c.own_data_dir);
      EXPECT_EQ(mode_of(dir), c.dir_after);
      for (const auto& p : kOwnPaths) EXPECT_EQ(mode_of(dir / p.path), p.mode) << p.path;
    }
    fs::remove_all(dir);
  }
}

// The guardian's, the ideas feed's and the novelty watch's schedulers live with the application:
// every copy shares them, and the last copy released stops them before the context goes.
TEST(Startup, TheApplicationKeepsItsSchedulers) {
  auto dir = temp_dir("tasks");
  std::weak_ptr<core::context::AppContext> ctx;
  {
    app::App built = build_or_fail(dir, false);
    ASSERT_TRUE(built.tasks);
    EXPECT_EQ(built.tasks->size(), 3u);
    ctx = built.ctx;
    app::App copy = built;
    { app::App gone = std::move(built); }
    EXPECT_EQ(copy.tasks->size(), 3u);
  }
  EXPECT_TRUE(ctx.expired());
  fs::remove_all(dir);
}

}  // namespace startup_test
