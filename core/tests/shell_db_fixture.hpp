// A migrated database in a scratch folder, for the tests of settings, paths, assets and audit.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/store/db.hpp"
#include "core/store/migrate.hpp"

class ShellDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "lumivale-shell-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = std::filesystem::canonical(tmpl);
    auto opened = core::store::Pool::open(dir / "lumivale.sqlite");
    ASSERT_TRUE(opened) << opened.error().detail.value_or("");
    pool = *opened;
    auto migrated = core::store::migrate(*pool);
    ASSERT_TRUE(migrated) << migrated.error().detail.value_or("");
  }
  void TearDown() override {
    pool.reset();
    std::filesystem::remove_all(dir);
  }

  // Runs fixed SQL (test set-up only).
  void exec(const std::string& sql) {
    auto lease = pool->acquire();
    ASSERT_TRUE(lease);
    auto st = (*lease)->exec_script(sql);
    ASSERT_TRUE(st) << st.error().detail.value_or("");
  }

  std::filesystem::path dir;
  std::shared_ptr<core::store::Pool> pool;
};
