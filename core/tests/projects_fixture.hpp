// A migrated database and a data directory in one temporary folder, for the project tests.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/paths/paths.hpp"
#include "store_fixture.hpp"

namespace projects_test {

class ProjectsDb : public store_test::MigratedDb {
 protected:
  void SetUp() override {
    store_test::MigratedDb::SetUp();
    paths = std::make_unique<core::paths::AppPaths>(dir.path() / "datos");
  }

  std::int64_t count(const std::string& sql) { return store_test::scalar(*pool, sql); }
  void exec(const std::string& sql) { store_test::exec(*pool, sql); }

  std::unique_ptr<core::paths::AppPaths> paths;
};

}  // namespace projects_test
