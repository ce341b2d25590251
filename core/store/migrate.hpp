// The schema of the database: the ordered list of migrations compiled into the program and the
// runner that applies and verifies them at every start.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "contracts/error.hpp"
#include "core/store/db.hpp"

namespace core::store {

struct Migration {
  std::int64_t version = 0;
  std::string_view description;
  std::string_view sql;  // exact bytes of the checked-in script
};

// Name of the runner's own bookkeeping table (one row per applied migration).
inline constexpr std::string_view kMigrationsTable = "schema_migrations";

// The 20 migrations of the program, in ascending version order.
std::span<const Migration> migrations();

// SHA-384 of the exact bytes: 48 raw bytes.
std::string migration_checksum(std::string_view sql);

// Applies every migration of `list` that the database has not recorded, after checking that no
// recorded migration is partial, unknown or modified. Each migration runs in its own transaction.
// Failures are DATABASE "No se han podido aplicar las migraciones de la base de datos." with a
// detail that names the version.
contracts::Status migrate(Pool& pool, std::span<const Migration> list);
inline contracts::Status migrate(Pool& pool) { return migrate(pool, migrations()); }

}  // namespace core::store
