// The default project "Sesiones rápidas": where recordings and other work filed without a chosen
// project go. Created on first use and remembered in the setting "core.default_project_id".
#pragma once

#include <string_view>

#include "contracts/error.hpp"
#include "contracts/library_records.hpp"
#include "core/paths/paths.hpp"
#include "core/store/db.hpp"

namespace core::projects {

inline constexpr std::string_view kDefaultProjectSetting = "core.default_project_id";
inline constexpr std::string_view kDefaultProjectName = "Sesiones rápidas";
inline constexpr std::string_view kDefaultProjectDescription = "Proyecto por defecto para grabaciones Vud Arez.";

// The default project (archived or not). A new one is created, and the setting pointed to it,
// only when there is no setting or the project it names is missing or in the trash (NOT_FOUND).
// Every other failure is returned and creates nothing: a setting that is not a JSON string, a
// database error while reading the stored project. Calls are serialised within the process, so
// concurrent first calls create one default project.
contracts::Result<contracts::Project> ensure_default(core::store::Pool& pool, const core::paths::AppPaths& paths);

}  // namespace core::projects
