/*
 * Sorts piece cards into one column per workflow status. The project filter is applied by the
 * store, the line filter afterwards on the finished cards, where line_id is found.
 */
#include "core/context/context.hpp"
#include "core/store/pieces.hpp"
#include "library/archive/archive.hpp"

namespace library::archive {

using contracts::fail;

Result<std::vector<KanbanColumn>> kanban(AppContext& ctx, const KanbanArgs& args) {
  auto projects = project_map(ctx);
  if (!projects) return fail(std::move(projects.error()));
  std::optional<core::store::PieceFilter> filter;
  if (args.project_id) filter = core::store::PieceFilter{"project_id", *args.project_id};
  auto pieces = core::store::list_pieces<ContentPiece>(*ctx.store, filter);
  if (!pieces) return fail(std::move(pieces.error()));
  auto cards = piece_cards(*pieces, *projects);
  if (args.line_id) {
    // When a line is requested, cards without any line are dropped too.
    std::erase_if(cards, [&](const PieceCard& c) { return !c.line_id || *c.line_id != *args.line_id; });
  }
  std::vector<KanbanColumn> out;
  // Depends on the enum running from 0 without gaps and ending with Archived; a status placed
  // after it would get no column. Statuses without pieces still yield an empty column.
  for (int s = 0; s <= static_cast<int>(WorkflowStatus::Archived); ++s) {
    const auto status = static_cast<WorkflowStatus>(s);
    if (status == WorkflowStatus::Archived && !args.include_archived) continue;
    KanbanColumn col{status, {}};
    for (const auto& c : cards) {
      if (c.piece.status == status) col.pieces.push_back(c);
    }
    out.push_back(std::move(col));
  }
  return out;
}

}  // namespace library::archive
