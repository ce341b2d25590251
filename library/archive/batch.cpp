/*
 * Applies one action to a list of pieces or projects, one item after another. The entry point
 * checks the arguments common to all items and cleans the tag once, then hands each id to the
 * helper for its entity type. A helper loads the item, works out the change and stores it with a
 * snapshot only if something differs. Its result is three-way: true counts as changed, while false
 * and an error both become a skip entry with a reason. Items are independent, so a failing one
 * neither stops the rest nor undoes earlier ones.
 */
#include "core/context/context.hpp"
#include "core/projects/projects.hpp"
#include "core/store/piece_lock.hpp"
#include "core/store/pieces.hpp"
#include "library/archive/archive.hpp"
#include "library/textutil/textutil.hpp"

namespace library::archive {

namespace tu = library::textutil;
using contracts::AppError;
using contracts::fail;

namespace {

constexpr std::size_t kMaxBatch = 500;
constexpr std::string_view kBatchSummary = "Acción por lote";

bool has_tag(const std::vector<std::string>& tags, std::string_view tag) {
  for (const auto& t : tags) {
    if (tu::ascii_ieq(t, tag)) return true;
  }
  return false;
}

// The first marker decides, even if others follow. The text after the prefix is read as the
// status, and without a marker the result is empty.
std::optional<WorkflowStatus> marker_status(const std::vector<std::string>& tags) {
  for (const auto& t : tags) {
    if (is_marker(t)) {
      return contracts::workflow_status_from_text(std::string_view(t).substr(kMarkerPrefix.size()));
    }
  }
  return std::nullopt;
}

Result<bool> batch_piece(AppContext& ctx, const std::string& id, const BatchArgs& args, const std::string& tag) {
  // Taken before the read and held until the write, so another holder of this lock cannot change
  // the row in between and have its change overwritten.
  auto held = core::store::piece_lock(id);
  auto loaded = core::store::get_piece<ContentPiece>(*ctx.store, id);
  if (!loaded) return fail(std::move(loaded.error()));
  ContentPiece p = *loaded;
  switch (args.action) {
    case BatchAction::Archive:
      if (p.status != WorkflowStatus::Archived) {
        // Must precede the assignment below, which overwrites the status the marker has to record.
        mark_archived(p, p.status);
        p.status = WorkflowStatus::Archived;
      }
      break;
    case BatchAction::Restore:
      if (p.status == WorkflowStatus::Archived) {
        // Read before the markers are erased, since they are the sole record here of the earlier
        // status; without a usable one the piece returns to Proposal.
        const auto back = marker_status(p.tags);
        std::erase_if(p.tags, [](const std::string& t) { return is_marker(t); });
        p.status = back.value_or(WorkflowStatus::Proposal);
      }
      break;
    case BatchAction::AddTag:
      if (!has_tag(p.tags, tag)) p.tags.push_back(tag);
      break;
    case BatchAction::RemoveTag:
      std::erase_if(p.tags, [&](const std::string& t) { return tu::ascii_ieq(t, tag); });
      break;
    case BatchAction::SetStatus:
      // The status is present because the entry point refuses SetStatus without one. Repeating the
      // current status bypasses the manual check and ends as unchanged.
      if (*args.status != p.status) {
        if (auto ok = check_manual_status(p.status, *args.status); !ok) return fail(std::move(ok.error()));
        // Into ARCHIVED the marker is written as ARCHIVE writes it, so a later RESTORE brings back
        // the status the piece came from.
        if (*args.status == WorkflowStatus::Archived) mark_archived(p, p.status);
        p.status = *args.status;
      }
      break;
  }
  // Comparing whole records catches no-ops of every action, such as adding a tag already there,
  // before anything is written.
  if (p == *loaded) return false;
  if (auto st = core::store::put_piece(*ctx.store, p); !st) return fail(std::move(st.error()));
  held.unlock();
  if (auto v = ctx.store->snapshot("piece", p.id, kBatchSummary, p); !v) return fail(std::move(v.error()));
  return true;
}

// Archiving a project flips a flag and leaves its status alone, so restoring needs no marker,
// unlike a piece.
Result<bool> batch_project(AppContext& ctx, const std::string& id, const BatchArgs& args, const std::string& tag) {
  auto project = core::projects::get(*ctx.db, id);
  if (!project) return fail(std::move(project.error()));
  core::projects::ProjectPatch patch;
  switch (args.action) {
    case BatchAction::Archive:
      if (!project->archived) patch.archived = true;
      break;
    case BatchAction::Restore:
      if (project->archived) patch.archived = false;
      break;
    case BatchAction::AddTag:
      if (!has_tag(project->tags, tag)) {
        auto tags = project->tags;
        tags.push_back(tag);
        patch.tags = std::move(tags);
      }
      break;
    case BatchAction::RemoveTag: {
      auto tags = project->tags;
      std::erase_if(tags, [&](const std::string& t) { return tu::ascii_ieq(t, tag); });
      // Erasing can only shorten the list, so equal sizes mean no tag matched and the patch stays
      // empty.
      if (tags.size() != project->tags.size()) patch.tags = std::move(tags);
      break;
    }
    case BatchAction::SetStatus:
      if (*args.status != project->status) {
        if (auto ok = check_manual_status(project->status, *args.status); !ok) return fail(std::move(ok.error()));
        patch.status = *args.status;
      }
      break;
  }
  if (patch == core::projects::ProjectPatch{}) return false;
  auto updated = core::projects::update(*ctx.db, id, patch);
  if (!updated) return fail(std::move(updated.error()));
  if (auto v = ctx.store->snapshot("project", updated->id, kBatchSummary, *updated); !v) {
    return fail(std::move(v.error()));
  }
  ctx.events.entity_changed("project", updated->id);
  return true;
}

}  // namespace

Result<BatchResult> batch(AppContext& ctx, const BatchArgs& args) {
  if (args.ids.size() > kMaxBatch) return fail(AppError::invalid("Selecciona como máximo 500 elementos por lote."));
  std::string tag;
  if (args.tag) {
    // " ##salud " becomes "salud", while "#" alone becomes empty and is refused below for the tag
    // actions.
    std::string_view t = tu::trim_ws(*args.tag);
    while (!t.empty() && t.front() == '#') t.remove_prefix(1);
    tag = std::string(t);
  }
  if ((args.action == BatchAction::AddTag || args.action == BatchAction::RemoveTag) && tag.empty()) {
    return fail(AppError::invalid("Indica la etiqueta."));
  }
  if (args.action == BatchAction::SetStatus && !args.status) return fail(AppError::invalid("Indica el estado."));
  BatchResult out;
  // A repeated id is processed again: archiving the same active piece twice gives one change and
  // one "Sin cambios".
  for (const auto& id : args.ids) {
    Result<bool> done = false;
    if (args.entity == "project") {
      done = batch_project(ctx, id, args, tag);
    } else if (args.entity == "piece") {
      done = batch_piece(ctx, id, args, tag);
    } else {
      out.skipped.push_back(BatchSkip{id, "Tipo de elemento no admitido en acciones por lote."});
      continue;
    }
    // This tests for an error, not for the boolean inside, which the next branch reads.
    if (!done) {
      out.skipped.push_back(BatchSkip{id, done.error().message});
    } else if (*done) {
      ++out.changed;
    } else {
      out.skipped.push_back(BatchSkip{id, "Sin cambios"});
    }
  }
  return out;
}

}  // namespace library::archive
