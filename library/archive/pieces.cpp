/*
 * Creates, changes, deletes and copies pieces, and creates and copies scripts. Input is checked
 * before anything is written, and each write is paired with a snapshot that carries a short
 * summary; for a deletion the snapshot comes first. Updating and deleting hold the lock of the
 * piece from reading to writing, while creating and copying work under a fresh id and take no
 * lock. Rules about status and archive markers sit in two helpers that the update shares.
 */
#include "contracts/ids.hpp"
#include "core/context/context.hpp"
#include "core/proc/text.hpp"
#include "core/projects/default_project.hpp"
#include "core/projects/projects.hpp"
#include "core/store/piece_lock.hpp"
#include "core/store/pieces.hpp"
#include "core/store/stored_script.hpp"
#include "library/archive/archive.hpp"
#include "library/textutil/textutil.hpp"

namespace library::archive {

namespace tu = library::textutil;
using contracts::AppError;
using contracts::ErrorCode;
using contracts::fail;

namespace {

constexpr std::string_view kTitleRequired = "La pieza necesita un título.";
constexpr std::string_view kNotesRequired = "Escribe alguna nota o idea antes de continuar.";
// The figure in this text repeats kMaxNotes, so the two have to change together.
constexpr std::string_view kNotesTooLong = "Las notas son demasiado largas (máximo 20 000 caracteres).";
constexpr std::size_t kMaxNotes = 20000;
constexpr std::size_t kTitleLineChars = 70;

AppError manual_status_refused() {
  return AppError::make(ErrorCode::ReviewRequired, std::string(kManualStatus))
      .with_recovery(std::string(kManualStatusRecovery));
}

}  // namespace

// Every move into ARCHIVED leaves the marker of the status it came from, as the batch's ARCHIVE
// does: older markers removed, the new one appended.
void mark_archived(ContentPiece& piece, WorkflowStatus previous) {
  // Clearing first leaves exactly one marker however often a piece is archived. The earlier status
  // has to be passed in, since by this time piece.status may already be Archived, as it is in
  // piece_update.
  std::erase_if(piece.tags, [](const std::string& t) { return is_marker(t); });
  piece.tags.push_back(std::string(kMarkerPrefix) + tu::enum_text(previous));
}

// Refuses a change into Approved or Exported but lets a piece keep the status it has. Approved to
// Approved passes, Approved to Exported is refused, and Approved to Editing passes.
contracts::Status check_manual_status(WorkflowStatus current, WorkflowStatus wanted) {
  if (wanted != current && (wanted == WorkflowStatus::Approved || wanted == WorkflowStatus::Exported)) {
    return fail(manual_status_refused());
  }
  return {};
}

// Title, project and date are all checked before the first write, so a refused request stores
// nothing.
Result<ContentPiece> piece_create(AppContext& ctx, const PieceCreateArgs& args) {
  const std::string title = core::proc::clean_name(args.title);
  if (title.empty()) return fail(AppError::invalid(std::string(kTitleRequired)));
  if (auto project = core::projects::get(*ctx.db, args.project_id); !project) return fail(std::move(project.error()));
  const std::string now = contracts::ids::now_ts();
  ContentPiece p;
  // The starting status follows from what is attached, and a session outranks a script: with both
  // the piece starts as Recorded, with only a script as Script, with neither as Proposal.
  p.status = args.session_id ? WorkflowStatus::Recorded
             : args.script_id ? WorkflowStatus::Script
                              : WorkflowStatus::Proposal;
  p.id = contracts::ids::new_id();
  // An empty date means unscheduled, the same as no date at all; other text has to pass
  // valid_date.
  if (args.scheduled_for && !args.scheduled_for->empty()) {
    auto date = valid_date(*args.scheduled_for);
    if (!date) return fail(std::move(date.error()));
    p.scheduled_for = std::move(*date);
  }
  p.project_id = args.project_id;
  p.kind = args.kind;
  p.title = title;
  p.review_status = ReviewStatus::NoEvaluado;
  p.script_id = args.script_id;
  p.session_id = args.session_id;
  p.audience = args.audience;
  p.tags = clean_tags(args.tags);
  p.created_at = now;
  p.updated_at = now;
  if (auto st = core::store::put_piece(*ctx.store, p); !st) return fail(std::move(st.error()));
  if (auto v = ctx.store->snapshot("piece", p.id, "Pieza creada", p); !v) return fail(std::move(v.error()));
  return p;
}

// Fields absent from the patch stay as they are. Changes are made on a local copy, so a check that
// fails halfway leaves the stored piece untouched, even if earlier fields had already been
// accepted.
Result<ContentPiece> piece_update(AppContext& ctx, const PieceUpdateArgs& args) {
  const auto& patch = args.patch;
  std::optional<ContentPiece> stored;
  {
    // From the read to the write: a concurrent edit or deletion of this piece waits.
    auto held = core::store::piece_lock(args.id);
    auto loaded = core::store::get_piece<ContentPiece>(*ctx.store, args.id);
    if (!loaded) return fail(std::move(loaded.error()));
    ContentPiece p = std::move(*loaded);
    // Kept because p.status may be overwritten below, and the archive marker needs the old value.
    const WorkflowStatus before = p.status;
    std::vector<std::string_view> words;
    if (patch.title) {
      const std::string title = core::proc::clean_name(*patch.title);
      if (title.empty()) return fail(AppError::invalid(std::string(kTitleRequired)));
      p.title = title;
      words.push_back("título");
    }
    // Sending the current status again is not a change: it skips the check and is not named in the
    // summary.
    if (patch.status && *patch.status != p.status) {
      if (auto ok = check_manual_status(p.status, *patch.status); !ok) return fail(std::move(ok.error()));
      p.status = *patch.status;
      words.push_back("estado");
    }
    if (patch.scheduled_for) {
      // Empty text clears the date, whereas leaving the field out of the patch keeps it.
      if (patch.scheduled_for->empty()) {
        p.scheduled_for.reset();
      } else {
        auto date = valid_date(*patch.scheduled_for);
        if (!date) return fail(std::move(date.error()));
        p.scheduled_for = std::move(*date);
      }
      words.push_back("fecha");
    }
    if (patch.tags) {
      p.tags = clean_tags(*patch.tags);
      words.push_back("etiquetas");
    }
    if (patch.audience) {
      p.audience = *patch.audience;
      words.push_back("audiencia");
    }
    if (patch.project_id) {
      if (auto project = core::projects::get(*ctx.db, *patch.project_id); !project) {
        return fail(std::move(project.error()));
      }
      p.project_id = *patch.project_id;
      words.push_back("proyecto");
    }
    // Has to come after the tags are patched: a new tag list in the same request would otherwise
    // replace the marker just added. A piece that was already archived is not marked again, so its
    // marker does not turn into one for Archived.
    if (p.status == WorkflowStatus::Archived && before != WorkflowStatus::Archived) mark_archived(p, before);
    if (auto st = core::store::put_piece(*ctx.store, p); !st) return fail(std::move(st.error()));
    // Reads the piece back under the same lock, so the snapshot and the returned value show what
    // the store now holds.
    auto back = core::store::get_piece<ContentPiece>(*ctx.store, args.id);
    if (!back) return fail(std::move(back.error()));
    stored = std::move(*back);
    // A patch of title and status gives "Cambios: título, estado". The words follow the order of
    // the checks above, not the order in the request.
    std::string summary = "Cambios: ";
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (i) summary += ", ";
      summary += words[i];
    }
    // The write is done and the snapshot works from the local copy, so others waiting for this
    // piece can go on.
    held.unlock();
    if (auto v = ctx.store->snapshot("piece", stored->id, summary, *stored); !v) return fail(std::move(v.error()));
  }
  return std::move(*stored);
}

// The lock is held until the function returns, which covers the deletion itself.
Result<bool> piece_delete(AppContext& ctx, std::string_view id) {
  auto held = core::store::piece_lock(id);
  auto loaded = core::store::get_piece<ContentPiece>(*ctx.store, id);
  if (!loaded) return fail(std::move(loaded.error()));
  // Taken before the deletion, and a failure here stops it, so a piece is not removed without its
  // last state being recorded.
  if (auto v = ctx.store->snapshot("piece", loaded->id, "Pieza eliminada (los medios se conservan)", *loaded); !v) {
    return fail(std::move(v.error()));
  }
  return core::store::delete_piece(*ctx.store, id);
}

// Copies the whole record and then resets what should not carry over. Links to script, session and
// project remain, so the copy shares them with the original.
Result<ContentPiece> piece_duplicate(AppContext& ctx, std::string_view id) {
  auto existing = core::store::get_piece<ContentPiece>(*ctx.store, id);
  if (!existing) return fail(std::move(existing.error()));
  const std::string now = contracts::ids::now_ts();
  ContentPiece c = *existing;
  c.id = contracts::ids::new_id();
  c.title = existing->title + " (copia)";
  // Compares positions in the enum: a status declared after Review falls back to Review and
  // earlier ones are kept. Reordering the enum would change which copies are affected.
  if (static_cast<int>(c.status) > static_cast<int>(WorkflowStatus::Review)) c.status = WorkflowStatus::Review;
  c.review_status = ReviewStatus::NoEvaluado;
  c.edl_id.reset();
  c.scheduled_for.reset();
  // An archive marker records where the original came from when it was archived, which says
  // nothing about the copy.
  std::erase_if(c.tags, [](const std::string& t) { return is_marker(t); });
  c.created_at = now;
  c.updated_at = now;
  if (auto st = core::store::put_piece(*ctx.store, c); !st) return fail(std::move(st.error()));
  if (auto v = ctx.store->snapshot("piece", c.id, "Duplicada de «" + existing->title + "»", c); !v) {
    return fail(std::move(v.error()));
  }
  return c;
}

// The copy starts again as a draft at version 1. Without variant_of it is not listed among the
// variants when script_walk looks for them.
Result<Script> script_duplicate(AppContext& ctx, std::string_view id) {
  auto existing = ctx.store->get<Script>(id);
  if (!existing) return fail(std::move(existing.error()));
  const std::string now = contracts::ids::now_ts();
  Script c = *existing;
  c.id = contracts::ids::new_id();
  c.title = existing->title + " (copia)";
  c.status = contracts::ScriptStatus::Draft;
  c.version = 1;
  c.editor_state.reset();
  c.variant_of.reset();
  c.created_at = now;
  c.updated_at = now;
  // Scenes and blocks get ids of their own, so none is shared with the original. Claims belong to
  // a script by its id and do not follow the copy, so their ids are cleared; source_ids stay, and
  // the citations with them.
  for (auto& scene : c.scenes) {
    scene.id = contracts::ids::new_id();
    for (auto& block : scene.blocks) {
      block.id = contracts::ids::new_id();
      block.claim_ids.clear();
    }
  }
  if (auto st = ctx.store->put(c); !st) return fail(std::move(st.error()));
  if (auto v = ctx.store->snapshot("script", c.id, "Duplicado de «" + existing->title + "»", c); !v) {
    return fail(std::move(v.error()));
  }
  return c;
}

// Turns free notes into a draft script with a single scene. The full notes are kept in that scene,
// and their first line is used only to make a title when none is given.
Result<Script> quick_script(AppContext& ctx, const QuickScriptArgs& args) {
  const std::string notes(tu::trim_ws(args.notes));
  if (notes.empty()) return fail(AppError::invalid(std::string(kNotesRequired)));
  // Measured after trimming, and the limit itself is allowed: exactly 20000 characters pass.
  if (tu::char_count(notes) > kMaxNotes) return fail(AppError::invalid(std::string(kNotesTooLong)));
  std::string project_id;
  // A project that is named must exist, and the default one is not used in its place. The default
  // serves only when no project is given.
  if (args.project_id) {
    auto project = core::projects::get(*ctx.db, *args.project_id);
    if (!project) return fail(std::move(project.error()));
    project_id = project->id;
  } else {
    auto project = core::projects::ensure_default(*ctx.db, *ctx.paths);
    if (!project) return fail(std::move(project.error()));
    project_id = project->id;
  }
  std::string_view line = notes;
  // Text with CRLF line ends leaves a carriage return before the line feed, which is removed as
  // well: "Dolor lumbar\r\nresto" becomes "Dolor lumbar". The view points into notes, so notes
  // must stay alive and unchanged until the title is built.
  if (auto lf = line.find('\n'); lf != std::string_view::npos) {
    line = line.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  line = tu::take_chars(line, kTitleLineChars);
  std::string title;
  if (args.title) title = core::proc::clean_name(*args.title);
  // Also covers a given title that is empty after cleaning. The cut to 70 characters came before
  // the prefix, so the prefix adds to that length.
  if (title.empty()) title = "Notas: " + std::string(line);

  const std::string now = contracts::ids::now_ts();
  Script s;
  s.id = contracts::ids::new_id();
  s.project_id = project_id;
  s.title = std::move(title);
  s.kind = PieceKind::ShortVideoVertical;
  s.audience = Audience::GeneralPublic;
  s.status = contracts::ScriptStatus::Draft;
  contracts::Scene scene;
  scene.id = contracts::ids::new_id();
  scene.title = "Improvisación";
  scene.notes = notes;
  s.scenes.push_back(std::move(scene));
  s.version = 1;
  s.created_at = now;
  s.updated_at = now;
  if (auto st = ctx.store->put(s); !st) return fail(std::move(st.error()));
  if (auto v = ctx.store->snapshot("script", s.id, "Notas rápidas creadas desde Inicio", s); !v) {
    return fail(std::move(v.error()));
  }
  return s;
}

}  // namespace library::archive
