// What can be made again (proxies, caches) and what the records say is on disk: the proxies
// folder of a project, the cleanup preview and run, and the reconciliation.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "contracts/capture_records.hpp"
#include "core/proc/text.hpp"
#include "core/projects/search_entries.hpp"
#include "core/store/stored_capture.hpp"
#include "library/maintenance/maintenance.hpp"
#include "library/maintenance/detail.hpp"

namespace library::maintenance {

using contracts::AppError;
using contracts::ErrorCode;
using contracts::fail;
using contracts::Result;
using contracts::Status;

using detail::is_file;
using detail::is_folder;
using detail::lossy;

namespace {

// Compares whole components, so "/p/originales/a.mp4" matches and "/p/originales2/a.mp4" does not.
bool has_originals_component(const fs::path& p) {
  for (const auto& part : p) {
    if (part.native() == kOriginalsFolder) return true;
  }
  return false;
}

// Deletes the regular file `file` below the folder `root` without following any link on the way:
// every folder from `root` down is opened relative to the one above with O_NOFOLLOW, and the file
// is removed with unlinkat when it is still a regular file there. Its size just before, or none
// when nothing was deleted.
std::optional<std::uint64_t> delete_below(const fs::path& root, const fs::path& file) {
  // A purely textual step that reads nothing from disk. An empty result or a leading ".." means
  // the file is not below the root, and nothing is opened.
  const fs::path rel = file.lexically_relative(root);
  if (rel.empty() || rel.begin()->native() == "..") return std::nullopt;
  // The root itself may not be a link either, which is why cleanup_run passes canonical folders.
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::vector<std::string> parts;
  for (const auto& part : rel) parts.push_back(part.native());
  // Walks the folders only and leaves the last part for the unlink. For root "/p/proxies" and file
  // "/p/proxies/a/b.mp4" it opens "a" and then removes "b.mp4" inside it. The parent descriptor is
  // closed right after each step, so one is held between steps.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const int sub = ::openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    if (sub < 0) return std::nullopt;
    fd = sub;
  }
  std::optional<std::uint64_t> out;
  struct stat st {};
  // The size has to be read before the unlink, as the name is gone afterwards. A link in the
  // file's place fails the regular-file test and stays.
  if (::fstatat(fd, parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
      ::unlinkat(fd, parts.back().c_str(), 0) == 0) {
    out = static_cast<std::uint64_t>(st.st_size);
  }
  ::close(fd);
  return out;
}

}  // namespace

Result<std::optional<fs::path>> proxy_dir(const core::paths::AppPaths& paths, const contracts::Project& project) {
  const fs::path candidate = fs::path(project.root_dir) / "proxies";
  // A project without proxies is normal and gives none, not an error, so callers skip it.
  if (!is_folder(candidate)) return std::optional<fs::path>();
  auto proxies = paths.ensure_allowed(candidate);
  if (!proxies) return fail(std::move(proxies.error()));
  auto root = paths.ensure_allowed(project.root_dir);
  if (!root) return fail(std::move(root.error()));
  // Both paths are compared in canonical form, so a "proxies" that links elsewhere is refused. A
  // link to "/other/proxies" has the right name but the wrong parent.
  if (proxies->parent_path() != *root || proxies->filename() != "proxies") {
    return fail(AppError::make(ErrorCode::PermissionDenied, std::string(kProxyDirUnexpected)).with_detail(lossy(*proxies)));
  }
  return std::optional<fs::path>(std::move(*proxies));
}

Result<CleanupPreview> cleanup_preview(core::context::AppContext& ctx, const OptionalProjectArg& args) {
  auto projects = projects_for(ctx, args.project_id);
  if (!projects) return fail(std::move(projects.error()));
  CleanupPreview out;
  for (const auto& p : *projects) {
    auto dir = proxy_dir(*ctx.paths, p);
    // One project with an unexpected proxies folder fails the whole preview, as it does the run.
    if (!dir) return fail(std::move(dir.error()));
    if (!*dir) continue;
    CleanupItem item{p.id, p.name, 0, 0};
    for (const auto& f : walk(**dir)) {
      ++item.files;
      item.bytes += static_cast<std::int64_t>(f.size);
    }
    // Projects whose proxies folder holds no files are left out of the list.
    if (item.files > 0) out.items.push_back(std::move(item));
  }
  for (const auto& f : walk(ctx.paths->cache_dir)) {
    ++out.cache_files;
    out.cache_bytes += static_cast<std::int64_t>(f.size);
  }
  out.note = std::string(kCleanupNote);
  return out;
}

Result<CleanupResult> cleanup_run(core::context::AppContext& ctx, const CleanupArgs& args) {
  // Only whether the list is empty matters, so the limit of 50 does not change the answer.
  auto active = ctx.jobs->list(true, 50);
  if (!active) return fail(std::move(active.error()));
  if (!active->empty()) {
    return fail(AppError::conflict(std::string(kCleanupBusy)).with_recovery(std::string(kCleanupBusyRecovery)));
  }
  // Every folder is checked before the first file goes.
  std::vector<std::pair<std::optional<std::string>, fs::path>> targets;
  auto projects = projects_for(ctx, args.project_id);
  if (!projects) return fail(std::move(projects.error()));
  for (const auto& p : *projects) {
    auto dir = proxy_dir(*ctx.paths, p);
    if (!dir) return fail(std::move(dir.error()));
    if (*dir) targets.emplace_back(p.id, std::move(**dir));
  }
  if (args.include_cache) {
    auto cache = ctx.paths->ensure_allowed(ctx.paths->cache_dir);
    if (!cache) return fail(std::move(cache.error()));
    targets.emplace_back(std::nullopt, std::move(*cache));
  }
  CleanupResult out;
  for (const auto& [project_id, folder] : targets) {
    for (const auto& f : walk(folder)) {
      // Tests the full path, not just the part below the folder, so a component of that name above
      // the proxies folder also keeps the file.
      if (has_originals_component(f.path)) continue;
      // A file that could not be deleted is not counted and does not stop the run, so the totals
      // cover only what really went.
      if (auto size = delete_below(folder, f.path)) {
        ++out.files_removed;
        out.bytes_freed += static_cast<std::int64_t>(*size);
      }
    }
    // The cache has no asset rows to update and no project to announce.
    if (!project_id) continue;
    // One statement covers all the proxy rows of the project. If one of those files is still on
    // disk, reconcile finds it and sets its flag back.
    if (auto r = detail::run(*ctx.db, "UPDATE assets SET present = 0 WHERE project_id = ? AND class = 'PROXY'",
                           *project_id);
        !r) {
      return fail(std::move(r.error()));
    }
    // Sent after the update, so whoever reads the project again on this event finds the new flags.
    ctx.events.entity_changed(core::projects::kProjectEntity, *project_id);
  }
  return out;
}

Result<ReconcileReport> reconcile(core::context::AppContext& ctx, const std::optional<std::string>& id) {
  auto projects = projects_for(ctx, id);
  if (!projects) return fail(std::move(projects.error()));
  ReconcileReport out;
  for (const auto& p : *projects) {
    const fs::path root(p.root_dir);
    // A missing project folder does not end the check: assets with absolute paths and the
    // sessions, which have their own root_dir, may still exist elsewhere.
    if (!is_folder(root)) out.broken.push_back({"project_root", p.id, p.name, p.root_dir});

    struct AssetRow {
      std::string id;
      std::string path;
      bool present;
    };
    std::vector<AssetRow> assets;  // read whole before any update
    auto read = detail::each(
        *ctx.db, "SELECT id, path, present FROM assets WHERE project_id = ?",
        [&](const core::store::Statement& row) -> Status {
          assets.push_back({detail::text(row, 0), detail::text(row, 1), row.column_int64(2) != 0});
          return {};
        },
        p.id);
    if (!read) return fail(std::move(read.error()));
    for (const auto& a : assets) {
      // Absolute paths are used as stored and others are taken from the project folder:
      // "proxies/a.mp4" under "/p" becomes "/p/proxies/a.mp4". An empty path leads to the project
      // folder itself, which is not a file, so it counts as missing.
      const fs::path checked = !a.path.empty() && a.path.front() == '/' ? fs::path(a.path) : root / a.path;
      ++out.assets_checked;
      const bool there = is_file(checked);
      // The file and its flag give four cases. Both yes: nothing to do. File there but flag off:
      // restored, flag set. File gone but flag on: reported, flag cleared. Both no: reported again
      // with no write, so a missing asset shows up in each report until its file returns.
      if (there && a.present) continue;
      if (there) {
        ++out.assets_restored;
      } else {
        ++out.assets_missing;
        out.broken.push_back({"asset", a.id, a.path, lossy(checked)});
        if (!a.present) continue;
      }
      if (auto r = detail::run(*ctx.db, "UPDATE assets SET present = ? WHERE id = ?", there ? 1 : 0, a.id); !r) {
        return fail(std::move(r.error()));
      }
    }

    auto sessions = ctx.store->list_by<contracts::capture::RecordingSession>("project_id", p.id);
    if (!sessions) return fail(std::move(sessions.error()));
    for (const auto& s : *sessions) {
      ++out.sessions_checked;
      const fs::path session_root(s.root_dir);
      if (!is_folder(session_root)) {
        out.broken.push_back({"session_root", s.id, s.title, s.root_dir});
        // A missing session folder is reported once, instead of once more for each of its tracks.
        continue;
      }
      for (const auto& track : s.tracks) {
        const fs::path dir = session_root / track.dir;
        // Counted per track so that a track gives at most one entry: with 3 of 40 segments gone,
        // the report has a single line saying "faltan 3 de 40".
        std::size_t missing = 0;
        for (const auto& seg : track.segments) {
          if (!is_file(dir / seg.file)) ++missing;
        }
        // A track with no recorded segments also ends here and is not reported.
        if (missing == 0) continue;
        out.broken.push_back({"segment", s.id,
                              fmt::format("{}: faltan {} de {} segmentos de la pista {}", s.title, missing,
                                          track.segments.size(), track.device_label),
                              lossy(dir)});
      }
    }
  }
  return out;
}

}  // namespace library::maintenance
