// Writers of the full-text entries that every searchable record has: one entry per (entity word,
// id), replaced whole after each save and removed after each deletion.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "contracts/error.hpp"
#include "core/store/db.hpp"

namespace core::projects {

using core::store::Pool;

// Replaces the entry of one entity (delete, then insert) inside one "BEGIN IMMEDIATE"
// transaction on its own connection; a failure rolls the delete back, so the old entry stays.
contracts::Status reindex(Pool& pool, std::string_view entity, std::string_view id,
                          const std::optional<std::string>& project_id, std::string_view title, std::string_view body);

// Removes the entry of one entity (its own rows only, in one "BEGIN IMMEDIATE" transaction); an
// entity without an entry is no error.
contracts::Status unindex(Pool& pool, std::string_view entity, std::string_view id);

// The entry of a project: entity word "project", the id as entity and project id.
contracts::Status index(Pool& pool, std::string_view project_id, std::string_view name, std::string_view description);

inline constexpr std::string_view kProjectEntity = "project";

}  // namespace core::projects
