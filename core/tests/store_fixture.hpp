// Shared helpers of the record store tests: a temporary folder holding a real database file.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/store/db.hpp"
#include "core/store/migrate.hpp"
#include "core/store/store.hpp"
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

// A migrated database with a record store whose change events are collected as "entity:id".
class RecordStoreTest : public MigratedDb {
 protected:
  void SetUp() override {
    MigratedDb::SetUp();
    store = std::make_unique<core::store::RecordStore>(pool, [this](std::string_view entity, std::string_view id) {
      std::lock_guard lock(mutex);
      events.emplace_back(std::string(entity) + ":" + std::string(id));
    });
  }
  std::vector<std::string> take_events() {
    std::lock_guard lock(mutex);
    return std::exchange(events, {});
  }
  // The first column of the first row, "<null>" for NULL, "<none>" without a row.
  std::string text(const std::string& sql) {
    auto lease = pool->acquire();
    auto st = core::store::Statement::prepare(**lease, sql);
    EXPECT_TRUE(st) << sql;
    auto row = st->step();
    if (!row || !*row) return "<none>";
    return st->column_text(0).value_or("<null>");
  }

  std::unique_ptr<core::store::RecordStore> store;
  std::mutex mutex;
  std::vector<std::string> events;
};

}  // namespace store_test
