/*
 * Keeps the folders allowed in AppPaths and the list saved in the settings together:
 * authorize_root adds to both, and restore_authorized_roots replays the saved list into memory.
 */
#include "core/paths/authorize.hpp"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "contracts/json/dialect.hpp"
#include "core/settings/settings.hpp"

namespace core::paths {

contracts::Result<fs::path> authorize_root(AppPaths& paths, core::store::Pool& pool, const fs::path& path) {
  // This comes first so that a path refused by allow_root never reaches the saved list.
  auto canonical = paths.allow_root(path);
  if (!canonical) return canonical;
  std::lock_guard lock(paths.persist_mutex());
  auto saved = core::settings::get_or<std::vector<std::string>>(pool, kAuthorizedRootsKey, {});
  if (!saved) return contracts::fail(std::move(saved).error());
  std::string text = contracts::json::make_valid_utf8(canonical->native());
  if (std::find(saved->begin(), saved->end(), text) != saved->end()) return canonical;
  saved->push_back(std::move(text));
  if (auto st = core::settings::set(pool, kAuthorizedRootsKey, *saved); !st) return contracts::fail(std::move(st).error());
  return canonical;
}

contracts::Status restore_authorized_roots(AppPaths& paths, core::store::Pool& pool) {
  auto saved = core::settings::get_or<std::vector<std::string>>(pool, kAuthorizedRootsKey, {});
  if (!saved) return contracts::fail(std::move(saved).error());
  for (const auto& entry : *saved) {
    std::error_code ec;
    // The error_code overload does not throw on a file system error; a folder that cannot be
    // examined is skipped like a missing one.
    if (!fs::exists(fs::path(entry), ec)) continue;
    (void)paths.allow_root(entry);
  }
  return {};
}

}  // namespace core::paths
