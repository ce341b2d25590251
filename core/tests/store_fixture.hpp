// Shared helpers of the record store tests: a temporary folder holding a real database file.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/store/db.hpp"
#include "core/store/migrate.hpp"
#include "core/tests/temp_dir.hpp"

namespace store_test {

class TempDir : public test_support::TempDir {
 public:
  TempDir() : test_support::TempDir("lumivale-store") {}
};

inline std::shared_ptr<core::store::Pool> open_pool(const std::filesystem::path& file,
                                                     core::store::PoolOptions options = {}) {
  auto pool = core::store::Pool::open(file, options);
  if (!pool) {
    ADD_FAILURE() << pool.error().message << " " << pool.error().detail.value_or("");
    return nullptr;
  }
  return *pool;
}

// Runs one query that yields a single integer.
inline std::int64_t scalar(core::store::Pool& pool, const std::string& sql) {
  auto lease = pool.acquire();
  EXPECT_TRUE(lease.has_value());
  auto st = core::store::Statement::prepare(**lease, sql);
  EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().detail.value_or(""));
  auto row = st->step();
  EXPECT_TRUE(row.has_value() && *row);
  return st->column_int64(0);
}

inline void exec(core::store::Pool& pool, const std::string& sql) {
  auto lease = pool.acquire();
  ASSERT_TRUE(lease.has_value());
  auto st = (*lease)->exec_script(sql);
  ASSERT_TRUE(st.has_value()) << sql << ": " << st.error().detail.value_or("");
}

// A migrated database in a temporary folder.
class MigratedDb : public ::testing::Test {
 protected:
  void SetUp() override {
    pool = open_pool(dir.path() / "lumivale.sqlite");
    ASSERT_TRUE(pool);
    auto st = core::store::migrate(*pool);
    ASSERT_TRUE(st.has_value()) << st.error().detail.value_or("");
  }
  TempDir dir;
  std::shared_ptr<core::store::Pool> pool;
};

}  // namespace store_test
