// Reading the columns of a `projects` or `identities` row by name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "contracts/error.hpp"
#include "core/store/db.hpp"

namespace core::projects::detail {

// The DATABASE error of a row that does not have the expected shape.
contracts::AppError bad_row(std::string text);

// A column that must hold a value: a missing column or NULL fails with DATABASE.
contracts::Result<std::string> text_column(const core::store::Statement& st, std::string_view name);
contracts::Result<std::optional<std::string>> optional_text_column(const core::store::Statement& st,
                                                                   std::string_view name);
contracts::Result<std::int64_t> int_column(const core::store::Statement& st, std::string_view name);

}  // namespace core::projects::detail
