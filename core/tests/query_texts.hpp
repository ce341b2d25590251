// The first column of every row a query answers, read through a connection of the pool, for tests
// that check stored rows directly. A NULL reads as "NULL"; a failed lease, statement or step is a
// test failure.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/store/db.hpp"

namespace test_support {

inline std::vector<std::string> query_texts(core::store::Pool& pool, const std::string& sql) {
  std::vector<std::string> out;
  auto lease = pool.acquire();
  EXPECT_TRUE(lease);
  if (!lease) return out;
  auto st = core::store::Statement::prepare(**lease, sql);
  EXPECT_TRUE(st) << sql;
  if (!st) return out;
  for (;;) {
    auto row = st->step();
    EXPECT_TRUE(row) << sql;
    if (!row || !*row) break;
    out.push_back(st->column_is_null(0) ? "NULL" : st->column_text(0).value_or(""));
  }
  return out;
}

}  // namespace test_support
