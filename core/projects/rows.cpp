/*
 * Reads columns of a result row by name and turns a missing column, or a NULL where a value is
 * required, into a Database error. The readers first resolve the name through column and then
 * differ in how they treat NULL. The name of the column goes into the error detail.
 */
#include "core/projects/rows.hpp"

#include <fmt/format.h>

namespace core::projects::detail {

using contracts::fail;

// The message is fixed and general; the specifics travel in the detail.
contracts::AppError bad_row(std::string text) {
  return contracts::AppError::make(contracts::ErrorCode::Database, "Error en la base de datos local.")
      .with_detail(std::move(text));
}

namespace {

contracts::Result<int> column(const core::store::Statement& st, std::string_view name) {
  const int col = st.column_index(name);
  // A negative index means the query returned no column of that name.
  if (col < 0) return fail(bad_row(fmt::format("no existe la columna {}", name)));
  return col;
}

}  // namespace

contracts::Result<std::string> text_column(const core::store::Statement& st, std::string_view name) {
  auto col = column(st, name);
  if (!col) return fail(std::move(col).error());
  auto text = st.column_text(*col);
  if (!text) return fail(bad_row(fmt::format("valor nulo en la columna {}", name)));
  return std::move(*text);
}

contracts::Result<std::optional<std::string>> optional_text_column(const core::store::Statement& st,
                                                                   std::string_view name) {
  auto col = column(st, name);
  if (!col) return fail(std::move(col).error());
  // NULL passes through as an empty optional; only a missing column is an error here.
  return st.column_text(*col);
}

contracts::Result<std::int64_t> int_column(const core::store::Statement& st, std::string_view name) {
  auto col = column(st, name);
  if (!col) return fail(std::move(col).error());
  // Tested before reading, so a NULL is reported and not taken for a number.
  if (st.column_is_null(*col)) return fail(bad_row(fmt::format("valor nulo en la columna {}", name)));
  return st.column_int64(*col);
}

}  // namespace core::projects::detail
