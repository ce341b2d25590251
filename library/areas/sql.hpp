// Statements of the focus-area tables, values bound, never spliced into the text.
#pragma once

#include <string>
#include <string_view>

#include "core/context/context.hpp"
#include "core/store/db.hpp"

namespace library::areas::sql {

template <class... A>
contracts::Result<std::int64_t> exec(core::context::AppContext& ctx, std::string_view text, const A&... values) {
  auto lease = ctx.db->acquire();
  if (!lease) return contracts::fail(std::move(lease.error()));
  auto st = core::store::Statement::prepare(**lease, text);
  if (!st) return contracts::fail(std::move(st.error()));
  if (auto b = st->bind_all(values...); !b) return contracts::fail(std::move(b.error()));
  return st->run();
}

// The first column of the first row, none when there is no row (or it is NULL).
template <class... A>
contracts::Result<std::optional<std::string>> first_text(core::context::AppContext& ctx, std::string_view text,
                                                         const A&... values) {
  auto lease = ctx.db->acquire();
  if (!lease) return contracts::fail(std::move(lease.error()));
  auto st = core::store::Statement::prepare(**lease, text);
  if (!st) return contracts::fail(std::move(st.error()));
  if (auto b = st->bind_all(values...); !b) return contracts::fail(std::move(b.error()));
  auto row = st->step();
  if (!row) return contracts::fail(std::move(row.error()));
  if (!*row) return std::optional<std::string>();
  return st->column_text(0);
}

}  // namespace library::areas::sql
