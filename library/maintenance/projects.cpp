// Whole-project maintenance: the trash, the undelete, the purge and the relocation.
#include <nlohmann/json.hpp>

#include "contracts/capture_records.hpp"
#include "contracts/ids.hpp"
#include "contracts/piece_records.hpp"
#include "contracts/script_records.hpp"
#include "core/audit/audit.hpp"
#include "core/proc/text.hpp"
#include "core/projects/projects.hpp"
#include "core/projects/search_entries.hpp"
#include "core/store/pieces.hpp"
#include "core/store/search_index.hpp"
#include "core/store/stored_capture.hpp"
#include "core/store/stored_library.hpp"
#include "core/store/stored_script.hpp"
#include "library/maintenance/maintenance.hpp"
#include "library/maintenance/detail.hpp"

namespace library::maintenance {

using contracts::AppError;
using contracts::ErrorCode;
using contracts::fail;
using contracts::Project;
using contracts::Result;
using contracts::Status;
using contracts::capture::RecordingSession;

using detail::is_file;
using detail::is_folder;
using detail::lossy;

namespace {

// Columns are read by position, so a query that feeds this must select id, name, root_dir and
// deleted_at in that order. root_present isn't stored: it is checked on disk each time a row is
// read.
TrashedProject trashed_row(const core::store::Statement& st) {
  TrashedProject t{detail::text(st, 0), detail::text(st, 1), detail::text(st, 2), detail::text(st, 3), false};
  t.root_present = is_folder(t.root_dir);
  return t;
}

// The default words are those of the purge. The relocation passes its own, so one guard can serve
// both.
AppError root_refused(std::string_view message = kPurgeRootFolder) {
  return AppError::make(ErrorCode::PermissionDenied, std::string(message));
}

// The purge's folder guard on the canonical folder of the project `id`: refused when it is, or
// holds, the data folder, an authorised folder or the projects folder, or when it is, holds or
// lies inside the folder of another project, live or trashed.
Status guard_purge_folder(core::context::AppContext& ctx, std::string_view id, const fs::path& folder,
                          std::string_view message = kPurgeRootFolder) {
  const auto& paths = *ctx.paths;
  // The test asks whether an authorised root lies in the folder, not the reverse. With a root
  // /a/b, the folders /a and /a/b are refused, while /a/b/c passes this step.
  for (const fs::path& root : paths.allowed_roots()) {
    if (core::paths::is_within(root, folder)) return fail(root_refused(message));
  }
  // If the projects folder itself can't be resolved, its error is returned and the comparison
  // isn't skipped.
  auto projects = paths.ensure_allowed(paths.projects_dir);
  if (!projects) return fail(std::move(projects.error()));
  if (core::paths::is_within(*projects, folder)) return fail(root_refused(message));
  // The row callback can only return a Status, so a clash is noted here and judged after the
  // query. The query has no filter on deleted_at, which is how the folders of trashed projects
  // count too.
  bool shared = false;
  auto st = detail::each(
      *ctx.db, "SELECT root_dir FROM projects WHERE id <> ?",
      [&](const core::store::Statement& row) -> Status {
        const fs::path other(detail::text(row, 0));
        // A stored relative folder has no fixed place to compare with, so that row is passed over.
        if (!other.is_absolute()) return {};
        auto canonical = core::paths::canonicalize_lenient(other);
        // When the other folder can't be canonicalised, its path tidied as plain text is compared
        // instead, so the row still takes part in the check.
        const fs::path o = canonical ? *canonical : other.lexically_normal();
        // Both directions matter. Purging /p/a would take /p/a/b with it, and purging /p/a/b would
        // remove part of /p/a.
        if (core::paths::is_within(folder, o) || core::paths::is_within(o, folder)) shared = true;
        return {};
      },
      id);
  if (!st) return st;
  if (shared) return fail(root_refused(message));
  return {};
}

}  // namespace

// With an id the result holds exactly one project, and a failed lookup is an error, not an empty
// list. Without one it is whatever the core lists.
Result<std::vector<Project>> projects_for(core::context::AppContext& ctx, const std::optional<std::string>& id) {
  if (!id) return core::projects::list(*ctx.db, true);
  auto p = core::projects::get(*ctx.db, *id);
  if (!p) return fail(std::move(p.error()));
  return std::vector<Project>{std::move(*p)};
}

// An unknown id and a live project give the same not-found error, because the query demands a
// deletion date. The undelete and the purge both start here, and this is what keeps the purge away
// from a project that isn't in the trash.
Result<TrashedProject> trashed(core::context::AppContext& ctx, std::string_view id) {
  std::optional<TrashedProject> found;
  auto st = detail::each(
      *ctx.db, "SELECT id, name, root_dir, deleted_at FROM projects WHERE id = ? AND deleted_at IS NOT NULL",
      [&](const core::store::Statement& row) -> Status {
        found = trashed_row(row);
        return {};
      },
      id);
  if (!st) return fail(std::move(st.error()));
  if (!found) return fail(AppError::not_found(kTrashedWords));
  return std::move(*found);
}

// An empty trash gives an empty vector, not an error.
Result<std::vector<TrashedProject>> trash(core::context::AppContext& ctx) {
  // One read per row: a project that leaves the trash meanwhile is simply not listed.
  std::vector<TrashedProject> out;
  auto st = detail::each(*ctx.db,
                       "SELECT id, name, root_dir, deleted_at FROM projects WHERE deleted_at IS NOT NULL "
                       "ORDER BY deleted_at DESC",
                       [&](const core::store::Statement& row) -> Status {
                         out.push_back(trashed_row(row));
                         return {};
                       });
  if (!st) return fail(std::move(st.error()));
  return out;
}

// Clears the deletion date and then rebuilds the search entries that project_delete removed: the
// project, its pieces, its scripts and its sessions. A new kind of searchable record needs its own
// loop here, or it would stay unfindable after an undelete.
Result<Project> project_undelete(core::context::AppContext& ctx, std::string_view id) {
  auto t = trashed(ctx, id);
  if (!t) return fail(std::move(t.error()));
  if (auto r = detail::run(*ctx.db, "UPDATE projects SET deleted_at = NULL, updated_at = ? WHERE id = ?",
                         contracts::ids::now_ts(), id);
      !r) {
    return fail(std::move(r.error()));
  }
  // Read after the update, so the project that is indexed and returned carries the cleared mark
  // and the new date.
  auto project = core::projects::get(*ctx.db, id);
  if (!project) return fail(std::move(project.error()));
  auto& pool = *ctx.db;
  const std::optional<std::string> pid = project->id;
  if (auto st = core::projects::reindex(pool, core::projects::kProjectEntity, project->id, pid, project->name,
                                        project->description);
      !st) {
    return fail(std::move(st.error()));
  }
  // Pieces and sessions are indexed by title alone. Scripts also carry their plain text, so they
  // can be found by content.
  auto pieces = core::store::list_pieces<contracts::ContentPiece>(*ctx.store,
                                                                  core::store::PieceFilter{"project_id", project->id});
  if (!pieces) return fail(std::move(pieces.error()));
  for (const auto& p : *pieces) {
    if (auto st = core::projects::reindex(pool, core::store::kPieceEntity, p.id, pid, p.title, ""); !st) {
      return fail(std::move(st.error()));
    }
  }
  auto scripts = ctx.store->list_by<contracts::Script>("project_id", project->id);
  if (!scripts) return fail(std::move(scripts.error()));
  for (const auto& s : *scripts) {
    if (auto st = core::projects::reindex(pool, contracts::kScriptEntity, s.id, pid, s.title,
                                          core::store::script_plain_text(s));
        !st) {
      return fail(std::move(st.error()));
    }
  }
  auto sessions = ctx.store->list_by<RecordingSession>("project_id", project->id);
  if (!sessions) return fail(std::move(sessions.error()));
  for (const auto& s : *sessions) {
    if (auto st = core::projects::reindex(pool, contracts::capture::kRecordingSessionEntity, s.id, pid, s.title, "");
        !st) {
      return fail(std::move(st.error()));
    }
  }
  // Sent only once each entry is back in the index, so a listener that searches on this event
  // finds the whole project.
  ctx.events.entity_changed(core::projects::kProjectEntity, project->id);
  return project;
}

// A logical deletion: the row gets a deletion date and the search entries go, while the files and
// the project's other records stay for project_undelete or project_purge.
Result<ProjectDeleteResult> project_delete(core::context::AppContext& ctx, const ProjectDeleteArgs& args) {
  auto project = core::projects::get(*ctx.db, args.id);
  if (!project) return fail(std::move(project.error()));
  // Spaces around the typed name are forgiven, but the comparison is otherwise exact: "demo"
  // doesn't confirm "Demo".
  if (core::proc::trim_ws(args.confirm_name) != project->name) {
    return fail(AppError::invalid(std::string(kNameMismatch)).with_recovery(std::string(kNameMismatchRecovery)));
  }
  // The flag belongs to the application context and not to a project, so a recording in any
  // project blocks the deletion.
  if (ctx.recording().load()) return fail(AppError::conflict(std::string(kDeleteRecording)));
  const std::string deleted_at = contracts::ids::now_ts();
  if (auto r = detail::run(*ctx.db, "UPDATE projects SET deleted_at = ?, updated_at = ? WHERE id = ?", deleted_at,
                         contracts::ids::now_ts(), project->id);
      !r) {
    return fail(std::move(r.error()));
  }
  if (auto st = core::store::remove_project_entries(*ctx.db, project->id); !st) return fail(std::move(st.error()));
  std::int64_t files = 0;
  std::int64_t bytes = 0;
  // This walk only counts. The totals say what is kept on disk, and go to the audit entry and to
  // the result.
  for (const auto& f : walk(fs::path(project->root_dir) / kOriginalsFolder)) {
    ++files;
    bytes += static_cast<std::int64_t>(f.size);
  }
  auto audit = core::audit::record(*ctx.db, contracts::events::AuditKind::ProjectDeleted, project->id,
                                   "project:" + project->id,
                                   {{"logical", true}, {"originals_kept", files}, {"bytes_kept", bytes}});
  if (!audit) return fail(std::move(audit.error()));
  ctx.events.entity_changed(core::projects::kProjectEntity, project->id);
  return ProjectDeleteResult{project->id, project->root_dir, bytes, std::string(kDeleteNote)};
}

// Removes for good a project that is already in the trash. The confirmations, the idle checks and
// the folder guard come before the first removal, so a refusal by any of them leaves files and
// rows as they were.
Result<ProjectPurgeResult> project_purge(core::context::AppContext& ctx, const ProjectPurgeArgs& args) {
  auto t = trashed(ctx, args.id);
  if (!t) return fail(std::move(t.error()));
  // The name and the fixed phrase must both match, and a single error covers either mismatch.
  if (core::proc::trim_ws(args.confirm_name) != t->name || core::proc::trim_ws(args.confirm_phrase) != kPurgePhrase) {
    return fail(AppError::invalid(std::string(kPurgeMismatch)).with_recovery(std::string(kPurgeMismatchRecovery)));
  }
  if (ctx.recording().load()) return fail(AppError::conflict(std::string(kPurgeBusy)));
  // Only emptiness is tested, so the limit of ten has no effect on the answer.
  auto active = ctx.jobs->list(true, 10);
  if (!active) return fail(std::move(active.error()));
  if (!active->empty()) return fail(AppError::conflict(std::string(kPurgeBusy)));

  // A relative folder would be resolved against the working folder, the data folder.
  const fs::path root(t->root_dir);
  if (!root.is_absolute()) return fail(root_refused());
  ProjectPurgeResult result;
  // A folder that is already gone is no error: the rows are still removed, and the result reports
  // zero files and zero bytes.
  if (is_folder(root)) {
    // The guard, the count and the removal all use this resolved path, so what is checked is what
    // is deleted.
    auto folder = ctx.paths->ensure_allowed(root);
    if (!folder) return fail(std::move(folder.error()));
    if (auto st = guard_purge_folder(ctx, t->id, *folder); !st) return fail(std::move(st.error()));
    // Counted before the removal, since afterwards there is nothing left to measure.
    for (const auto& f : walk(*folder)) {
      ++result.files_removed;
      result.bytes_freed += static_cast<std::int64_t>(f.size);
    }
    // Files go before rows. If this fails, the project is still in the trash with its records, and
    // the purge can be asked for again.
    if (auto st = remove_tree(*folder); !st) return fail(std::move(st.error()));
  }

  auto scripts = ctx.store->list_by<contracts::Script>("project_id", t->id);
  if (!scripts) return fail(std::move(scripts.error()));
  for (const auto& s : *scripts) {
    if (auto r = ctx.store->remove<contracts::Script>(s.id); !r) return fail(std::move(r.error()));
  }
  auto sessions = ctx.store->list_by<RecordingSession>("project_id", t->id);
  if (!sessions) return fail(std::move(sessions.error()));
  for (const auto& s : *sessions) {
    if (auto r = ctx.store->remove<RecordingSession>(s.id); !r) return fail(std::move(r.error()));
  }
  if (auto r = detail::run(*ctx.db, "DELETE FROM assets WHERE project_id = ?", t->id); !r) {
    return fail(std::move(r.error()));
  }
  if (auto st = core::store::remove_project_entries(*ctx.db, t->id); !st) return fail(std::move(st.error()));
  // The project's row goes after its records. If one of the removals above fails, trashed still
  // finds the project, and a second purge finds no folder and carries on with the rows.
  if (auto r = detail::run(*ctx.db, "DELETE FROM projects WHERE id = ?", t->id); !r) return fail(std::move(r.error()));

  // The project's row no longer exists here, so the entry names no project and carries the id only
  // in its "project:" text.
  auto audit = core::audit::record(
      *ctx.db, contracts::events::AuditKind::OriginalDeleted, std::nullopt, "project:" + t->id,
      {{"files", result.files_removed}, {"bytes", result.bytes_freed}, {"explicit", true}});
  if (!audit) return fail(std::move(audit.error()));
  ctx.events.entity_changed(core::projects::kProjectEntity, t->id);
  return result;
}

// Moves no files: it points the project at a folder that already holds them. All the checks on the
// new folder come before the first write.
Result<Project> project_relocate(core::context::AppContext& ctx, const ProjectRelocateArgs& args) {
  auto project = core::projects::get(*ctx.db, args.id);
  if (!project) return fail(std::move(project.error()));
  auto folder = ctx.paths->ensure_allowed(args.new_root);
  if (!folder) return fail(std::move(folder.error()));
  if (!is_folder(*folder)) return fail(AppError::invalid(std::string(kRelocateMissing)));
  // The originals subfolder is what marks a folder as belonging to a project. Without it the user
  // has probably picked the wrong one.
  if (!is_folder(*folder / kOriginalsFolder)) {
    return fail(AppError::invalid(std::string(kRelocateNotProject))
                    .with_recovery(std::string(kRelocateNotProjectRecovery)));
  }
  // A project's folder is never the data folder, an authorised folder, "proyectos" itself or a
  // folder shared with another project: the same guard as the purge.
  if (auto st = guard_purge_folder(ctx, project->id, *folder, kRelocateRootFolder); !st) {
    return fail(std::move(st.error()));
  }
  const std::string new_root = core::proc::utf8_lossy(folder->native());
  // The project read at the start isn't touched by the update below, so this is still the previous
  // folder, which the sessions' paths are rebased from.
  const std::string old_root = project->root_dir;
  if (auto r = detail::run(*ctx.db, "UPDATE projects SET root_dir = ?, updated_at = ? WHERE id = ?", new_root,
                         contracts::ids::now_ts(), project->id);
      !r) {
    return fail(std::move(r.error()));
  }
  auto sessions = ctx.store->list_by<RecordingSession>("project_id", project->id);
  if (!sessions) return fail(std::move(sessions.error()));
  for (auto& s : *sessions) {
    // A session for which rebase gives no value keeps its folder and isn't written again.
    auto moved = rebase(s.root_dir, old_root, new_root);
    if (!moved) continue;
    s.root_dir = std::move(*moved);
    if (auto st = ctx.store->put(s); !st) return fail(std::move(st.error()));
  }
  // Runs once the project and its sessions carry the new paths, so that it doesn't work from the
  // old ones.
  if (auto r = reconcile(ctx, project->id); !r) return fail(std::move(r.error()));
  ctx.events.entity_changed(core::projects::kProjectEntity, project->id);
  // Read again because `project` still holds the old folder and the old date.
  return core::projects::get(*ctx.db, project->id);
}

}  // namespace library::maintenance
