/*
 * Returns the project whose id is kept in a setting, or creates one and records its id there. The
 * lock covers the read, the creation and the write, so a second caller finds the setting the first
 * one left.
 */
#include "core/projects/default_project.hpp"

#include <mutex>
#include <optional>
#include <string>

#include "core/projects/projects.hpp"
#include "core/settings/settings.hpp"

namespace core::projects {

using contracts::ErrorCode;
using contracts::fail;
using contracts::Project;
using contracts::Result;

namespace {

// A function-local static is built on first use, thread-safely, whatever the order of static
// initialisation.
std::mutex& default_mutex() {
  static std::mutex mu;
  return mu;
}

}  // namespace

Result<Project> ensure_default(Pool& pool, const core::paths::AppPaths& paths) {
  std::lock_guard lock(default_mutex());

  auto stored = core::settings::get<std::string>(pool, kDefaultProjectSetting);
  if (!stored) return fail(std::move(stored).error());
  if (*stored) {
    auto project = get(pool, **stored);
    if (project) return project;
    // Only a project that is really gone is replaced; a transient failure must not make a
    // second default project.
    if (project.error().code != ErrorCode::NotFound) return fail(std::move(project).error());
  }

  auto created = create(pool, paths, kDefaultProjectName, kDefaultProjectDescription, std::nullopt, std::nullopt);
  if (!created) return fail(std::move(created).error());
  // Written last, so the setting never points to a project whose creation reported a failure.
  if (auto st = core::settings::set(pool, kDefaultProjectSetting, created->id); !st) return fail(std::move(st).error());
  return created;
}

}  // namespace core::projects
