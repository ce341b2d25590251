/*
 * Gathers the details of one project: its record, pieces, scripts, session cards, asset totals by
 * class and disk use by subfolder. A failed store or database read ends the call with its error,
 * whereas the disk walk answers an exception with an empty folder list. The result is filled only
 * after the main reads have succeeded.
 */
#include "core/context/context.hpp"
#include "core/paths/dir_size.hpp"
#include "core/projects/projects.hpp"
#include "core/store/db.hpp"
#include "core/store/pieces.hpp"
#include "core/store/stored_capture.hpp"
#include "core/store/stored_script.hpp"
#include "library/archive/archive.hpp"

namespace library::archive {

using contracts::fail;

// Returns the file count first and the bytes second; folder_usage unpacks the pair by position, so
// the order matters.
std::pair<std::uint32_t, std::uint64_t> dir_usage(const std::filesystem::path& dir) {
  const core::paths::DirSize size = core::paths::dir_size(dir);
  return {static_cast<std::uint32_t>(size.files), static_cast<std::uint64_t>(size.bytes)};
}

std::vector<FolderUsage> folder_usage(const std::string& root_dir) {
  // The walk runs on the command's own worker: handing it to another pool task and waiting there
  // could starve the pool. A walk that throws gives no folders.
  try {
    std::vector<FolderUsage> out;
    out.reserve(std::size(core::projects::kSubfolders));
    const bool present = folder_present(root_dir);
    for (auto name : core::projects::kSubfolders) {
      FolderUsage f{std::string(name), 0, 0};
      // A missing root still gives one entry per subfolder, each with zero files and bytes. An
      // empty list therefore means that the walk threw, not that the project folder is absent.
      if (present) {
        auto [files, bytes] = dir_usage(std::filesystem::path(root_dir) / name);
        f.files = files;
        f.bytes = static_cast<std::int64_t>(bytes);
      }
      out.push_back(std::move(f));
    }
    return out;
  } catch (...) {
    return {};
  }
}

Result<ProjectDetail> project_detail(AppContext& ctx, std::string_view id) {
  auto project = core::projects::get(*ctx.db, id);
  if (!project) return fail(std::move(project.error()));
  const std::string root = project->root_dir;
  auto pieces = core::store::list_pieces<ContentPiece>(*ctx.store, core::store::PieceFilter{"project_id", project->id});
  if (!pieces) return fail(std::move(pieces.error()));
  auto scripts = ctx.store->list_by<Script>("project_id", project->id);
  if (!scripts) return fail(std::move(scripts.error()));
  auto sessions = ctx.store->list_by<contracts::capture::RecordingSession>("project_id", project->id);
  if (!sessions) return fail(std::move(sessions.error()));

  std::vector<AssetClassSummary> assets;
  {
    // The inner block ends the lease before the folder walk and session_cards run, so no
    // connection is held during slow disk work. The statement is declared after the lease and so
    // is destroyed before it.
    auto lease = ctx.db->acquire();
    if (!lease) return fail(std::move(lease.error()));
    // COALESCE covers a class whose sizes are all NULL, where sum would give NULL. Three rows of
    // one class with sizes 100, NULL and 50, one of them with present = 0, give a count of 3, 150
    // bytes and 1 missing.
    auto st = core::store::Statement::prepare(
        **lease,
        "SELECT class, count(*) AS n, COALESCE(sum(size_bytes), 0) AS b, sum(CASE WHEN present = 0 THEN 1 ELSE 0 "
        "END) AS m FROM assets WHERE project_id = ? GROUP BY class ORDER BY class");
    if (!st) return fail(std::move(st.error()));
    if (auto b = st->bind(1, project->id); !b) return fail(std::move(b.error()));
    for (;;) {
      auto row = st->step();
      if (!row) return fail(std::move(row.error()));
      // A step that succeeds but holds false marks the end of the rows; a project without assets
      // leaves on the first pass with an empty list.
      if (!*row) break;
      AssetClassSummary a;
      a.class_ = st->column_text(0).value_or("");
      a.count = static_cast<std::uint32_t>(st->column_int64(1));
      a.bytes = st->column_int64(2);
      a.missing = static_cast<std::uint32_t>(st->column_int64(3));
      assets.push_back(std::move(a));
    }
  }

  ProjectDetail out;
  out.root_present = folder_present(root);
  out.folders = folder_usage(root);
  for (const auto& s : *scripts) out.scripts.push_back(script_card(s));
  auto cards = session_cards(ctx, *sessions);
  if (!cards) return fail(std::move(cards.error()));
  out.sessions = std::move(*cards);
  out.project = std::move(*project);
  out.pieces = std::move(*pieces);
  out.assets = std::move(assets);
  return out;
}

}  // namespace library::archive
