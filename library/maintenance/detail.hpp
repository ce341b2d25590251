// Small helpers of the maintenance and backup code: a read that hands each row to a callback and a
// write that answers the rows it changed, both on a connection of their own, and the file tests
// and path texts they all use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "contracts/error.hpp"
#include "core/proc/text.hpp"
#include "core/store/db.hpp"

namespace library::maintenance::detail {

// Runs `sql` with `values` bound in order and calls `row(statement)` for every row; stops at the
// first failure (of the statement or of the callback, which answers a Status).
template <class F, class... A>
contracts::Status each(core::store::Pool& pool, std::string_view sql, F&& row, const A&... values) {
  auto lease = pool.acquire();
  if (!lease) return contracts::fail(std::move(lease.error()));
  auto st = core::store::Statement::prepare(**lease, sql);
  if (!st) return contracts::fail(std::move(st.error()));
  if (auto b = st->bind_all(values...); !b) return b;
  for (;;) {
    auto next = st->step();
    if (!next) return contracts::fail(std::move(next.error()));
    if (!*next) return {};
    if (auto r = row(*st); !r) return r;
  }
}

// Runs one writing statement; the number of rows it changed.
template <class... A>
contracts::Result<std::int64_t> run(core::store::Pool& pool, std::string_view sql, const A&... values) {
  auto lease = pool.acquire();
  if (!lease) return contracts::fail(std::move(lease.error()));
  auto st = core::store::Statement::prepare(**lease, sql);
  if (!st) return contracts::fail(std::move(st.error()));
  if (auto b = st->bind_all(values...); !b) return contracts::fail(std::move(b.error()));
  return st->run();
}

// The text of a column that must not be NULL (NULL reads as the empty text).
inline std::string text(const core::store::Statement& st, int col) { return st.column_text(col).value_or(""); }

// Existing folder / regular file, links followed; any failure to look is "no".
inline bool is_folder(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_directory(p, ec);
}
inline bool is_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

// A path as text, invalid UTF-8 replaced.
inline std::string lossy(const std::filesystem::path& p) { return core::proc::utf8_lossy(p.native()); }

}  // namespace library::maintenance::detail
