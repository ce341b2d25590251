/*
 * Moves an idea through its life: decide records the user's verdict, convert turns the idea into a
 * draft script with a piece, and publish turns it into a publication. Each of them takes the lock
 * of that idea before reading it and holds it until the changed idea is stored, so two calls on
 * one idea cannot both work from the same old state. The ranking feedback is written before the
 * idea, and the idea is marked Converted only after what it became has been created.
 * converted_script_id links the idea to the result and blocks a second conversion while that
 * script exists.
 */
#include "contracts/ids.hpp"
#include "core/context/context.hpp"
#include "core/projects/default_project.hpp"
#include "core/projects/projects.hpp"
#include "editorial/posts/service.hpp"
#include "core/store/pieces.hpp"
#include "core/store/stored_library.hpp"
#include "core/store/stored_script.hpp"
#include "library/ideas/ideas.hpp"
#include "library/textutil/textutil.hpp"

namespace library::ideas {

using contracts::AppError;
using contracts::fail;

namespace {

constexpr std::string_view kConvertedReason = "Convertida en guion";
constexpr std::string_view kPublishedReason = "Convertida en publicación";

// Carries the idea's background into the notes of the first scene, so the writer sees it next to
// the script. The summary may be empty, and then its heading is left out too.
std::string conversion_note(const Idea& idea) {
  std::string note = "Idea de origen: " + idea.title + "\nPor qué: " + idea.rationale +
                     "\nReferencia del origen: " + idea.origin_ref;
  if (!idea.summary.empty()) note += "\n\nResumen: " + idea.summary;
  return note;
}

}  // namespace

// Applies one verdict to an idea that is not yet converted. The checks come before any write, so a
// refused call leaves both the feedback and the idea as they were.
Result<IdeaView> decide(AppContext& ctx, const IdeaDecideArgs& args) {
  auto held = idea_lock(args.id);
  auto got = ctx.store->get<Idea>(args.id);
  if (!got) return fail(std::move(got.error()));
  Idea idea = std::move(*got);
  if (idea.status == IdeaStatus::Converted) {
    return fail(AppError::conflict(
        std::string(args.decision == IdeaDecision::Reopen ? kReopenConverted : kAlreadyConverted)));
  }
  std::optional<textutil::Date> until;
  if (args.decision == IdeaDecision::Postpone) {
    if (args.postponed_until) until = textutil::parse_date(*args.postponed_until);
    // A missing date and one that does not parse both leave `until` empty and end in the same
    // error, so the Postpone case below can dereference it.
    if (!until) return fail(AppError::invalid(std::string(kPostponeDate)));
  }
  std::optional<std::string> reason;
  if (args.reason) {
    const auto trimmed = textutil::trim_ws(*args.reason);
    // A reason made only of spaces counts as no reason.
    if (!trimmed.empty()) reason = std::string(trimmed);
  }
  auto features = features_of(ctx, idea);
  if (!features) return fail(std::move(features.error()));
  // Stays empty for Reopen, which has no verdict to record. The views point to string literals, so
  // they remain valid after the switch.
  std::optional<std::string_view> signal;
  switch (args.decision) {
    case IdeaDecision::Accept:
      signal = "ACCEPTED";
      idea.status = IdeaStatus::Accepted;
      idea.postponed_until.reset();
      idea.decision_reason = reason;
      break;
    case IdeaDecision::Postpone:
      signal = "POSTPONED";
      idea.status = IdeaStatus::Postponed;
      idea.postponed_until = textutil::format_date(*until);
      idea.decision_reason = reason;
      break;
    case IdeaDecision::Discard:
      signal = "REJECTED";
      idea.status = IdeaStatus::Discarded;
      idea.postponed_until.reset();
      idea.decision_reason = reason;
      break;
    // Reopen returns the idea to New and clears both the date and the reason of the earlier
    // decision; a reason sent with this call is not stored on the idea.
    case IdeaDecision::Reopen:
      idea.status = IdeaStatus::New;
      idea.postponed_until.reset();
      idea.decision_reason.reset();
      break;
  }
  if (auto st = ranking::replace_feedback(ctx, idea, signal, reason, *features); !st) {
    return fail(std::move(st.error()));
  }
  idea.updated_at = contracts::ids::now_ts();
  if (auto st = ctx.store->put(idea); !st) return fail(std::move(st.error()));
  // The write is done and the view is built from the local copy, so other calls on this idea need
  // not wait for it.
  held.unlock();
  return one_view(ctx, idea);
}

// Works from any status but Discarded; an idea need not have been accepted first. Script, piece
// and idea share one timestamp, and the lock is held until the return, so a second call finds
// converted_script_id already set.
Result<IdeaConversion> convert(AppContext& ctx, std::string_view id) {
  auto held = idea_lock(id);
  auto got = ctx.store->get<Idea>(id);
  if (!got) return fail(std::move(got.error()));
  Idea idea = std::move(*got);
  if (idea.status == IdeaStatus::Discarded) return fail(AppError::conflict(std::string(kDiscardedConvert)));
  // Only a script that still exists blocks the conversion. If it has been deleted, find gives
  // nothing and the idea can be converted again, with the new script's id replacing the old one.
  if (idea.converted_script_id) {
    auto script = ctx.store->find<contracts::Script>(*idea.converted_script_id);
    if (!script) return fail(std::move(script.error()));
    if (*script) return fail(AppError::conflict(std::string(kHasScript)));
  }
  std::optional<contracts::EditorialLine> line;
  if (idea.line_id) {
    auto found = ctx.store->find<contracts::EditorialLine>(*idea.line_id);
    if (!found) return fail(std::move(found.error()));
    // A line that no longer exists is not an error: `line` stays empty and the audience falls back
    // to the next choice.
    line = std::move(*found);
  }
  auto own = line_project(ctx, idea.line_id);
  if (!own) return fail(std::move(own.error()));
  // The project of the idea's line is preferred; without one, the default project is used and
  // created if needed.
  auto project = *own ? core::projects::get(*ctx.db, **own) : core::projects::ensure_default(*ctx.db, *ctx.paths);
  if (!project) return fail(std::move(project.error()));
  const std::string now = contracts::ids::now_ts();
  // The idea's own audience wins, then that of its line, then the general public.
  const Audience audience = idea.audience ? *idea.audience : line ? line->audience : Audience::GeneralPublic;
  const PieceKind kind = idea.suggested_kind ? *idea.suggested_kind : PieceKind::ShortVideoVertical;

  contracts::Script script;
  script.id = contracts::ids::new_id();
  script.project_id = project->id;
  script.line_id = idea.line_id;
  script.title = idea.title;
  script.kind = kind;
  script.audience = audience;
  script.status = contracts::ScriptStatus::Draft;
  contracts::Scene scene;
  scene.id = contracts::ids::new_id();
  scene.title = "Escena 1";
  scene.notes = conversion_note(idea);
  // The draft opens with one hook block that has no text yet but already carries the idea's
  // sources.
  contracts::ScriptBlock block;
  block.id = contracts::ids::new_id();
  block.kind = contracts::ScriptBlockKind::Hook;
  block.source_ids = idea.source_ids;
  scene.blocks.push_back(std::move(block));
  script.scenes.push_back(std::move(scene));
  script.version = 1;
  script.created_at = script.updated_at = now;
  if (auto st = ctx.store->put(script); !st) return fail(std::move(st.error()));
  if (auto v = ctx.store->snapshot("script", script.id, "Borrador creado desde una idea", script); !v) {
    return fail(std::move(v.error()));
  }

  contracts::ContentPiece piece;
  piece.id = contracts::ids::new_id();
  piece.project_id = project->id;
  piece.kind = kind;
  piece.title = idea.title;
  piece.status = contracts::WorkflowStatus::Script;
  piece.review_status = contracts::ReviewStatus::NoEvaluado;
  piece.script_id = script.id;
  piece.audience = audience;
  piece.tags = idea.tags;
  piece.created_at = piece.updated_at = now;
  if (auto st = core::store::put_piece_at(*ctx.store, piece, now); !st) return fail(std::move(st.error()));
  if (auto v = ctx.store->snapshot("piece", piece.id, "Pieza creada desde una idea", piece); !v) {
    return fail(std::move(v.error()));
  }

  // An accepted idea got its ACCEPTED feedback in decide, together with the user's own reason,
  // which a second record would replace. For any other status the conversion itself counts as
  // acceptance.
  if (idea.status != IdeaStatus::Accepted) {
    auto features = features_of(ctx, idea);
    if (!features) return fail(std::move(features.error()));
    if (auto st = ranking::replace_feedback(ctx, idea, std::string_view("ACCEPTED"), std::string(kConvertedReason),
                                            *features);
        !st) {
      return fail(std::move(st.error()));
    }
  }
  idea.status = IdeaStatus::Converted;
  idea.converted_script_id = script.id;
  idea.postponed_until.reset();
  idea.updated_at = now;
  if (auto st = ctx.store->put(idea); !st) return fail(std::move(st.error()));
  return IdeaConversion{std::move(idea), script.id, piece.id};
}

// An empty result is not an error and means that no project belongs to the line; convert then
// takes the default project, while publish passes the empty value on. An empty line id is treated
// like a missing one.
Result<std::optional<std::string>> line_project(AppContext& ctx, const std::optional<std::string>& line_id) {
  if (!line_id || line_id->empty()) return std::optional<std::string>{};
  auto projects = core::projects::list(*ctx.db, false);
  if (!projects) return fail(std::move(projects.error()));
  // The list comes most recently changed first.
  for (const auto& p : *projects) {
    // The first match wins, so among several projects of one line the most recently changed is
    // taken. line_id has a value here, so a project without a line never matches.
    if (p.line_id == line_id) return std::optional<std::string>{p.id};
  }
  return std::optional<std::string>{};
}

// Follows the same steps as convert, but leaves building the script and the piece to the posts
// service, which is told the idea's id as the origin.
Result<IdeaConversion> publish(AppContext& ctx, const IdeaPublishArgs& args) {
  auto held = idea_lock(args.id);
  auto got = ctx.store->get<Idea>(args.id);
  if (!got) return fail(std::move(got.error()));
  Idea idea = std::move(*got);
  if (idea.status == IdeaStatus::Discarded) return fail(AppError::conflict(std::string(kDiscardedPublish)));
  if (idea.converted_script_id) {
    auto script = ctx.store->find<contracts::Script>(*idea.converted_script_id);
    if (!script) return fail(std::move(script.error()));
    if (*script) return fail(AppError::conflict(std::string(kHasPiece)));
  }
  auto project = line_project(ctx, idea.line_id);
  if (!project) return fail(std::move(project.error()));
  editorial::posts::PublicationCreateArgs create;
  create.kind = args.kind;
  create.project_id = *project;
  create.origin_kind = editorial::posts::PublicationOriginKind::Idea;
  create.origin_id = idea.id;
  auto made = editorial::posts::service::create(ctx, create);
  if (!made) return fail(std::move(made.error()));

  if (idea.status != IdeaStatus::Accepted) {
    auto features = features_of(ctx, idea);
    if (!features) return fail(std::move(features.error()));
    if (auto st = ranking::replace_feedback(ctx, idea, std::string_view("ACCEPTED"), std::string(kPublishedReason),
                                            *features);
        !st) {
      return fail(std::move(st.error()));
    }
  }
  idea.status = IdeaStatus::Converted;
  // The same field that convert sets, so a publication blocks a later convert and a converted
  // script blocks a later publish.
  idea.converted_script_id = made->script_id;
  idea.postponed_until.reset();
  idea.updated_at = contracts::ids::now_ts();
  if (auto st = ctx.store->put(idea); !st) return fail(std::move(st.error()));
  return IdeaConversion{std::move(idea), made->script_id, made->piece.id};
}

}  // namespace library::ideas
