#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "app/build.hpp"
#include "app/startup.hpp"
#include "core/secrets/secrets.hpp"

namespace fs = std::filesystem;

namespace {
fs::path temp_dir(const char* name) {
  fs::path dir = fs::temp_directory_path() / (std::string("lumivale-app-") + name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  return dir;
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
