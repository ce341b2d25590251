// Project maintenance: the trash (move, list, undelete), the purge of a trashed project with its
// folder, the relocation of a project folder, the cleanup of proxies and caches with its preview,
// and the reconciliation of the file records with the disk; plus the shared pieces every one of
// them uses (the projects a run covers, folder walks, the proxies folder, descriptor-relative
// removal).
//
// No operation here moves or deletes a file below a project's "originales" folder except the
// purge of the whole project, which is confirmed by the project's name and "BORRAR ORIGINALES".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/library_records.hpp"
#include "core/context/context.hpp"
#include "core/paths/paths.hpp"

namespace library::maintenance {

namespace fs = std::filesystem;

// ---- records --------------------------------------------------------------------------------

struct TrashedProject {
  std::string id;
  std::string name;
  std::string root_dir;
  std::string deleted_at;
  bool root_present = false;
  friend bool operator==(const TrashedProject&, const TrashedProject&) = default;
};
LUMI_JSON_RECORD(TrashedProject, id, name, root_dir, deleted_at, root_present)

struct ProjectDeleteArgs {
  std::string id;
  std::string confirm_name;
};
LUMI_JSON_RECORD(ProjectDeleteArgs, id, confirm_name)

struct ProjectDeleteResult {
  std::string project_id;
  std::string root_dir;
  std::int64_t originals_bytes_kept = 0;
  std::string note;
};
LUMI_JSON_RECORD(ProjectDeleteResult, project_id, root_dir, originals_bytes_kept, note)

struct ProjectRelocateArgs {
  std::string id;
  std::string new_root;
};
LUMI_JSON_RECORD(ProjectRelocateArgs, id, new_root)

struct OptionalProjectArg {
  std::optional<std::string> project_id;
};
LUMI_JSON_RECORD(OptionalProjectArg, project_id)

struct CleanupItem {
  std::string project_id;
  std::string project_name;
  std::uint32_t files = 0;
  std::int64_t bytes = 0;
  friend bool operator==(const CleanupItem&, const CleanupItem&) = default;
};
LUMI_JSON_RECORD(CleanupItem, project_id, project_name, files, bytes)

struct CleanupPreview {
  std::vector<CleanupItem> items;
  std::uint32_t cache_files = 0;
  std::int64_t cache_bytes = 0;
  std::string note;
};
LUMI_JSON_RECORD(CleanupPreview, items, cache_files, cache_bytes, note)

// One record whose file or folder is missing: kind "project_root", "asset", "session_root" or
// "segment".
struct BrokenReference {
  std::string kind;
  std::string entity_id;
  std::string title;
  std::string path;
  friend bool operator==(const BrokenReference&, const BrokenReference&) = default;
};
LUMI_JSON_RECORD(BrokenReference, kind, entity_id, title, path)

struct ReconcileReport {
  std::uint32_t assets_checked = 0;
  std::uint32_t assets_missing = 0;
  std::uint32_t assets_restored = 0;
  std::uint32_t sessions_checked = 0;
  std::vector<BrokenReference> broken;
};
LUMI_JSON_RECORD(ReconcileReport, assets_checked, assets_missing, assets_restored, sessions_checked, broken)

struct ProjectPurgeArgs {
  std::string id;
  std::string confirm_name;
  std::string confirm_phrase;
};
LUMI_JSON_RECORD(ProjectPurgeArgs, id, confirm_name, confirm_phrase)

struct ProjectPurgeResult {
  std::uint32_t files_removed = 0;
  std::int64_t bytes_freed = 0;
  friend bool operator==(const ProjectPurgeResult&, const ProjectPurgeResult&) = default;
};
LUMI_JSON_RECORD(ProjectPurgeResult, files_removed, bytes_freed)

struct CleanupArgs {
  std::optional<std::string> project_id;
  bool include_cache = false;
};
LUMI_JSON_RECORD(CleanupArgs, project_id, (include_cache, defaulted))

struct CleanupResult {
  std::uint32_t files_removed = 0;
  std::int64_t bytes_freed = 0;
  std::uint32_t originals_touched = 0;
  friend bool operator==(const CleanupResult&, const CleanupResult&) = default;
};
LUMI_JSON_RECORD(CleanupResult, files_removed, bytes_freed, originals_touched)

// ---- texts ----------------------------------------------------------------------------------

inline constexpr std::string_view kTrashedWords = "proyecto en la papelera";
inline constexpr std::string_view kDeleteNote =
    "El proyecto está en la papelera. Sus grabaciones originales y demás archivos siguen intactos en disco y "
    "puedes restaurarlo.";
inline constexpr std::string_view kNameMismatch = "El nombre escrito no coincide con el del proyecto.";
inline constexpr std::string_view kNameMismatchRecovery = "Escribe el nombre exacto del proyecto para confirmar.";
inline constexpr std::string_view kDeleteRecording = "Hay una grabación en curso. Detenla antes de borrar proyectos.";
inline constexpr std::string_view kPurgePhrase = "BORRAR ORIGINALES";
inline constexpr std::string_view kPurgeMismatch = "La confirmación no coincide.";
inline constexpr std::string_view kPurgeMismatchRecovery =
    "Escribe el nombre del proyecto y la frase «BORRAR ORIGINALES». Esta acción no se puede deshacer.";
inline constexpr std::string_view kPurgeBusy = "Hay una grabación o tareas en curso. Espera a que terminen.";
inline constexpr std::string_view kPurgeRootFolder =
    "La carpeta del proyecto coincide con una carpeta raíz; no se elimina.";
inline constexpr std::string_view kRelocateRootFolder =
    "Esa carpeta no puede ser la de un proyecto: es la carpeta de datos, una carpeta autorizada, «proyectos» o "
    "está dentro de otro proyecto.";
inline constexpr std::string_view kRelocateMissing = "La carpeta indicada no existe.";
inline constexpr std::string_view kRelocateNotProject =
    "La carpeta no parece un proyecto de Lumivale: falta la subcarpeta «originales».";
inline constexpr std::string_view kRelocateNotProjectRecovery =
    "Elige la carpeta que contiene «originales», «proxies», «derivados»…";
inline constexpr std::string_view kProxyDirUnexpected = "La carpeta de proxies no es la esperada; no se limpia nada.";
inline constexpr std::string_view kCleanupNote =
    "Solo se eliminan proxies y cachés, que se pueden regenerar. Los originales, los derivados y las "
    "exportaciones no se tocan.";
inline constexpr std::string_view kCleanupBusy =
    "Hay tareas en curso que pueden estar usando proxies. Espera a que terminen.";
inline constexpr std::string_view kCleanupBusyRecovery =
    "Consulta las tareas en la barra de estado y vuelve a intentarlo cuando acaben.";
inline constexpr std::string_view kOriginalsFolder = "originales";

// ---- shared pieces --------------------------------------------------------------------------

// One regular file of a walk: its full path and its own size in bytes.
struct FileEntry {
  fs::path path;
  std::uint64_t size = 0;
  friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

// Every regular file below `folder` at any depth, sorted by path (component by component, so
// "a/z.mp4" < "a.mp4" < "b.mp4"), then size. The folder itself is followed when it is a link;
// links below it are neither followed nor listed, nor are sockets, pipes and devices; folders that
// cannot be read are skipped; a size that cannot be read is 0. An explicit stack. Never fails: a
// missing folder or a file gives an empty list.
std::vector<FileEntry> walk_files(const fs::path& folder);

// walk_files, with any failure of the walk itself (an exception) giving an empty list.
std::vector<FileEntry> walk(const fs::path& folder) noexcept;

// Every live project (archived ones included, newest update first), or the one live project `id`
// (NOT_FOUND "No se ha encontrado: proyecto").
contracts::Result<std::vector<contracts::Project>> projects_for(core::context::AppContext& ctx,
                                                                const std::optional<std::string>& id);

// The canonical "proxies" folder of a project, none when it is not an existing folder; it and the
// project folder must pass the authorised-folder check, and the canonical proxies folder must be
// the direct child "proxies" of the canonical project folder (PERMISSION_DENIED otherwise, the
// proxies folder as detail).
contracts::Result<std::optional<fs::path>> proxy_dir(const core::paths::AppPaths& paths,
                                                     const contracts::Project& project);

// The project `id` while it is in the trash; NOT_FOUND "No se ha encontrado: proyecto en la
// papelera" otherwise.
contracts::Result<TrashedProject> trashed(core::context::AppContext& ctx, std::string_view id);

// Deletes `dir` with everything below it without ever following a link: every folder is opened
// relative to its parent with O_NOFOLLOW|O_DIRECTORY and its entries removed with unlinkat, so a
// link is removed and its target kept, and a folder swapped for a link meanwhile is removed as a
// link. A missing `dir` is no error. The first failure is returned (what could be removed is gone).
contracts::Status remove_tree(const fs::path& dir);

// Rewrites `path` when it is `old_root` or lies below it, compared by whole components (a
// trailing "/" of the old root is ignored): `new_root` followed by the rest. None otherwise.
std::optional<std::string> rebase(std::string_view path, std::string_view old_root, std::string_view new_root);

// ---- commands -------------------------------------------------------------------------------

// "library.trash": the trashed projects, most recently trashed first, each read once.
contracts::Result<std::vector<TrashedProject>> trash(core::context::AppContext& ctx);
// "library.project_undelete".
contracts::Result<contracts::Project> project_undelete(core::context::AppContext& ctx, std::string_view id);
// "library.project_delete": the move to the trash.
contracts::Result<ProjectDeleteResult> project_delete(core::context::AppContext& ctx, const ProjectDeleteArgs& args);
// "library.project_purge".
contracts::Result<ProjectPurgeResult> project_purge(core::context::AppContext& ctx, const ProjectPurgeArgs& args);
// "library.project_relocate".
contracts::Result<contracts::Project> project_relocate(core::context::AppContext& ctx,
                                                       const ProjectRelocateArgs& args);
// "library.cleanup_preview".
contracts::Result<CleanupPreview> cleanup_preview(core::context::AppContext& ctx, const OptionalProjectArg& args);
// "library.cleanup_run".
contracts::Result<CleanupResult> cleanup_run(core::context::AppContext& ctx, const CleanupArgs& args);
// "library.reconcile", and the check that ends a relocation and a restore. Publishes nothing.
contracts::Result<ReconcileReport> reconcile(core::context::AppContext& ctx, const std::optional<std::string>& id);

}  // namespace library::maintenance
