// Authorised folders that outlast the run: the in-memory list of AppPaths and its saved copy in
// the setting "core.authorized_roots" (a list of texts).
#pragma once

#include <filesystem>
#include <string_view>

#include "contracts/error.hpp"
#include "core/paths/paths.hpp"
#include "core/store/db.hpp"

namespace core::paths {

inline constexpr std::string_view kAuthorizedRootsKey = "core.authorized_roots";

// Authorises `path` for this run (AppPaths::allow_root) and for later runs: appends its canonical
// text (invalid UTF-8 replaced by U+FFFD) to the saved list unless it is already there. Calls are
// serialised, so two folders authorised at once are both saved. Returns the canonical path.
contracts::Result<std::filesystem::path> authorize_root(AppPaths& paths, core::store::Pool& pool,
                                                        const std::filesystem::path& path);

// Start-up: authorises again every saved folder that still exists, in order, ignoring refusals;
// missing ones are skipped and the setting is left as it is. A saved value that is not a list of
// texts fails with INVALID_INPUT; a database failure with DATABASE.
contracts::Status restore_authorized_roots(AppPaths& paths, core::store::Pool& pool);

}  // namespace core::paths
