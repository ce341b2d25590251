/*
 * Runs the one-take commands against the database, with rows of `onetake_proposals` as the state
 * they share. Planning reads a session's records, hands them to the builder, drops proposals that
 * match an accepted one and replaces the rows still PROPOSED. Accepting takes rows in that status
 * and turns them into pieces under the session's master piece, while discarding only changes the
 * status. Both updates test for PROPOSED in their WHERE clause, so a row leaves that status once.
 * Failures travel back to the caller as error results.
 */
#include <algorithm>

#include "contracts/ids.hpp"
#include "core/log/log.hpp"
#include "core/projects/default_project.hpp"
#include "core/projects/projects.hpp"
#include "core/settings/settings.hpp"
#include "core/store/pieces.hpp"
#include "core/store/stored_capture.hpp"
#include "core/store/stored_evidence.hpp"
#include "core/store/stored_library.hpp"
#include "core/store/stored_media.hpp"
#include "core/store/stored_script.hpp"
#include "library/onetake/onetake.hpp"
#include "library/textutil/textutil.hpp"

namespace library::onetake {

namespace {

using contracts::AppError;
using contracts::ContentPiece;
using contracts::fail;
using contracts::Status;
using core::store::Statement;

// Both bounds are inclusive. The message in `kLimitsRange` spells out the same two numbers, so a
// change here needs a change there.
constexpr std::uint32_t kLimitMin = 50;
constexpr std::uint32_t kLimitMax = 100000;
constexpr std::int64_t kDisclosures = 1000;

// The static is initialised on the first call, and later calls return a reference to that same
// pointer.
const std::shared_ptr<spdlog::logger>& logger() {
  static const auto l = core::log::get("library::onetake");
  return l;
}

// Whether `a` was updated later than `b`: parsed times (an unreadable one counts as the oldest),
// then the greater id.
template <class T>
bool newer(const T& a, const T& b) {
  const auto ta = contracts::ids::parse_ts(a.updated_at);
  const auto tb = contracts::ids::parse_ts(b.updated_at);
  // When exactly one time can be read, that record wins. Two unreadable or two equal times fall
  // through to the ids, so the result does not depend on the order in which records were listed.
  if (ta.has_value() != tb.has_value()) return ta.has_value();
  if (ta && tb && *ta != *tb) return *ta > *tb;
  return a.id > b.id;
}

// What recognises a proposal already accepted: its kind, its number of excerpts and the range of
// the first one.
bool same_signature(const DerivedProposal& a, const DerivedProposal& b) {
  // Ids cannot serve here, because the builder gives every proposal a fresh one. Later excerpts
  // are not compared: two proposals of one kind with two excerpts each match as soon as their
  // first ranges are equal. Since the sizes are equal past this line, testing `a` for emptiness
  // also covers `b`.
  if (a.kind != b.kind || a.provenance.size() != b.provenance.size()) return false;
  return a.provenance.empty() || a.provenance.front().range == b.provenance.front().range;
}

// Rows already ACCEPTED or DISCARDED are kept, as the delete names only PROPOSED ones. An empty
// `fresh` is valid and simply leaves the session with no pending rows.
Status replace_pending(AppContext& ctx, std::string_view session_id, const std::vector<DerivedProposal>& fresh) {
  std::vector<std::string> texts;
  texts.reserve(fresh.size());
  // Serialising happens before the transaction opens, which keeps that work out of the write lock.
  // `texts[i]` belongs to `fresh[i]`, so both must keep the same order.
  for (const auto& p : fresh) texts.push_back(contracts::json::to_text(p));
  return core::store::with_write_transaction(*ctx.db, [&](core::store::Connection& conn) -> Status {
    auto del = Statement::prepare(conn, "DELETE FROM onetake_proposals WHERE session_id = ? AND status = 'PROPOSED'");
    if (!del) return fail(std::move(del.error()));
    if (auto b = del->bind(1, session_id); !b) return b;
    if (auto r = del->run(); !r) return fail(std::move(r.error()));
    // One timestamp serves the whole batch, so rows of the same plan tie on `created_at` and
    // `stored` orders them by id.
    const std::string now = contracts::ids::now_ts();
    auto ins = Statement::prepare(conn,
                                  "INSERT INTO onetake_proposals(id, session_id, kind, status, piece_id, data, "
                                  "created_at, updated_at) VALUES (?,?,?,'PROPOSED',NULL,?,?,?)");
    if (!ins) return fail(std::move(ins.error()));
    for (std::size_t i = 0; i < fresh.size(); ++i) {
      // A single prepared insert serves all rows, so it has to be reset before the next set of
      // values is bound.
      if (auto r = ins->reset(); !r) return r;
      if (auto b = ins->bind_all(fresh[i].id, std::string(session_id), textutil::enum_text(fresh[i].kind), texts[i],
                                 now, now);
          !b) {
        return b;
      }
      if (auto r = ins->run(); !r) return fail(std::move(r.error()));
    }
    return {};
  });
}

ContentPiece accepted_piece(const DerivedProposal& p, const ContentPiece& master,
                            const std::optional<std::string>& script_id, const std::string& now) {
  ContentPiece piece;
  piece.id = contracts::ids::new_id();
  piece.project_id = master.project_id;
  piece.kind = p.kind;
  piece.title = p.title;
  // The presence of a script decides the starting stage: text kinds arrive with a draft and start
  // at Script, video kinds have none and start at Editing.
  piece.status = script_id ? contracts::WorkflowStatus::Script : contracts::WorkflowStatus::Editing;
  piece.review_status = contracts::ReviewStatus::NoEvaluado;
  piece.script_id = script_id;
  piece.session_id = p.session_id;
  piece.derived_from_piece_id = master.id;
  piece.tags = {std::string(kOneTakeTag)};
  // Only the first excerpt is looked at. If it came from candidate "c7" the piece gets the tag
  // "clip:c7"; an excerpt taken from a transcript block has no candidate and adds no tag.
  if (is_video_kind(p.kind) && !p.provenance.empty() && p.provenance.front().clip_candidate_id) {
    piece.tags.push_back("clip:" + *p.provenance.front().clip_candidate_id);
  }
  piece.created_at = piece.updated_at = now;
  return piece;
}

}  // namespace

// ---- stored proposals -----------------------------------------------------------------------------

Result<std::vector<DerivedProposal>> stored(AppContext& ctx, std::string_view session_id,
                                            std::optional<std::string_view> status) {
  auto lease = ctx.db->acquire();
  if (!lease) return fail(std::move(lease.error()));
  auto st = Statement::prepare(**lease,
                               "SELECT data, status, piece_id FROM onetake_proposals WHERE session_id = ?1 AND (?2 IS "
                               "NULL OR status = ?2) ORDER BY created_at, id");
  if (!st) return fail(std::move(st.error()));
  if (auto b = st->bind(1, session_id); !b) return fail(std::move(b.error()));
  // Binding null makes the `?2 IS NULL` test true for every row, which switches the status filter
  // off without a second query.
  if (auto b = status ? st->bind(2, *status) : st->bind(2, nullptr); !b) return fail(std::move(b.error()));
  std::vector<DerivedProposal> out;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) break;
    // One row whose data cannot be parsed fails the whole call; no partial list is returned.
    auto p = contracts::json::from_text<DerivedProposal>(st->column_text(0).value_or(std::string()));
    if (!p) return fail(AppError::from_json(p.error().text()));
    // The columns override what the JSON says, because accepting and discarding update only the
    // columns and leave `data` as it was when planned.
    p->status = st->column_text(1).value_or(std::string());
    p->piece_id = st->column_text(2);
    out.push_back(std::move(*p));
  }
  return out;
}

// ---- limits -----------------------------------------------------------------------------------------

Result<PlatformLimits> limits(AppContext& ctx) {
  return core::settings::get_or<PlatformLimits>(*ctx.db, kLimitsKey, PlatformLimits{});
}

Result<PlatformLimits> set_limits(AppContext& ctx, const PlatformLimits& l) {
  // All four values are checked before anything is written, so one bad value leaves the stored
  // setting untouched. 50 and 100000 pass; 49 and 100001 are refused.
  for (std::uint32_t v : {l.linkedin, l.instagram, l.x, l.facebook}) {
    if (v < kLimitMin || v > kLimitMax) return fail(AppError::invalid(std::string(kLimitsRange)));
  }
  if (auto st = core::settings::set(*ctx.db, kLimitsKey, l); !st) return fail(std::move(st.error()));
  return l;
}

// ---- planning ---------------------------------------------------------------------------------------

Result<OneTakePlan> plan(AppContext& ctx, std::string_view session_id) {
  // Every read comes before `replace_pending`, so a failed one returns with the pending rows still
  // in place.
  auto session = ctx.store->get<RecordingSession>(session_id);
  if (!session) return fail(std::move(session.error()));
  auto transcripts = ctx.store->list_by<TimecodedTranscript>("session_id", session_id);
  if (!transcripts) return fail(std::move(transcripts.error()));
  auto candidates = ctx.store->list_by<ClipCandidate>("session_id", session_id);
  if (!candidates) return fail(std::move(candidates.error()));
  auto claims = ctx.store->list_by<Claim>("session_id", session_id);
  if (!claims) return fail(std::move(claims.error()));
  auto disclosures = ctx.store->list_all<contracts::ConflictDisclosure>(kDisclosures);
  if (!disclosures) return fail(std::move(disclosures.error()));
  auto current = limits(ctx);
  if (!current) return fail(std::move(current.error()));

  // Stays null when the session has no transcript, and the builder accepts that. Otherwise it
  // points into `transcripts`, which must stay alive and unchanged until the plan is built.
  const TimecodedTranscript* transcript = nullptr;
  for (const auto& t : *transcripts) {
    if (!transcript || newer(t, *transcript)) transcript = &t;
  }
  OneTakePlan built = build_plan(*session, transcript, *candidates, *claims, *disclosures, *current);

  // Only ACCEPTED rows are compared, so an idea that was discarded can be proposed again under a
  // new id.
  auto accepted = stored(ctx, session_id, "ACCEPTED");
  if (!accepted) return fail(std::move(accepted.error()));
  std::vector<DerivedProposal> fresh;
  for (auto& p : built.proposals) {
    const bool taken = std::any_of(accepted->begin(), accepted->end(),
                                   [&](const DerivedProposal& a) { return same_signature(a, p); });
    if (!taken) fresh.push_back(std::move(p));
  }
  // Storing must come before the loop below, which moves the proposals out of `fresh`.
  if (auto st = replace_pending(ctx, session_id, fresh); !st) return fail(std::move(st.error()));

  // `built.proposals` holds moved-from entries by now, so it is replaced whole: first the accepted
  // proposals with their piece ids, then the new pending ones.
  built.proposals = std::move(*accepted);
  for (auto& p : fresh) built.proposals.push_back(std::move(p));
  return built;
}

// ---- acceptance -------------------------------------------------------------------------------------

Result<ContentPiece> master_piece(AppContext& ctx, const RecordingSession& session) {
  auto pieces = core::store::list_pieces<ContentPiece>(*ctx.store, core::store::PieceFilter{"session_id", session.id});
  if (!pieces) return fail(std::move(pieces.error()));
  const ContentPiece* found = nullptr;
  for (const auto& p : *pieces) {
    // Accepted pieces carry the same session id, so this check keeps one of them from being taken
    // for the master.
    if (p.derived_from_piece_id) continue;
    if (std::find(p.tags.begin(), p.tags.end(), kSessionTag) == p.tags.end()) continue;
    if (!found || newer(p, *found)) found = &p;
  }
  if (found) return *found;

  std::optional<std::string> project_id;
  // A project that cannot be read does not stop the acceptance: it is logged and the default
  // project is used, as for a session without a project.
  if (session.project_id) {
    auto project = core::projects::get(*ctx.db, *session.project_id);
    if (project) {
      project_id = project->id;
    } else {
      logger()->warn("sesión {}: su proyecto no se puede leer ({}); la pieza maestra va al proyecto por defecto",
                     session.id, project.error().display());
    }
  }
  if (!project_id) {
    auto fallback = core::projects::ensure_default(*ctx.db, *ctx.paths);
    if (!fallback) return fail(std::move(fallback.error()));
    project_id = fallback->id;
  }
  const std::string now = contracts::ids::now_ts();
  ContentPiece master;
  master.id = contracts::ids::new_id();
  master.project_id = *project_id;
  master.kind = contracts::PieceKind::LongVideoHorizontal;
  master.title = "Sesión: " + session.title;
  master.status = contracts::WorkflowStatus::Recorded;
  master.review_status = contracts::ReviewStatus::NoEvaluado;
  master.session_id = session.id;
  // `kSessionTag` is what the search above looks for. Without it the next call would not find this
  // piece and would create another master.
  master.tags = {std::string(kSessionTag), std::string(kOneTakeTag)};
  master.created_at = master.updated_at = now;
  if (auto st = core::store::put_piece_at(*ctx.store, master, now); !st) return fail(std::move(st.error()));
  return master;
}

// Proposals are handled one by one in the order given, not in one transaction. If the third of
// three ids fails, the first two stay accepted with their pieces, and the caller receives the
// error instead of the list.
Result<OneTakeAccepted> accept(AppContext& ctx, const OneTakeAcceptArgs& args) {
  if (args.proposal_ids.empty()) return fail(AppError::invalid(std::string(kNoSelection)));
  auto session = ctx.store->get<RecordingSession>(args.session_id);
  if (!session) return fail(std::move(session.error()));
  // The list holds only this session's pending rows, so an id from another session is reported as
  // unavailable.
  auto pending = stored(ctx, args.session_id, "PROPOSED");
  if (!pending) return fail(std::move(pending.error()));
  auto master = master_piece(ctx, *session);
  if (!master) return fail(std::move(master.error()));

  OneTakeAccepted out;
  out.master_piece_id = master->id;
  for (const auto& id : args.proposal_ids) {
    // Each proposal leaves the list once taken, so an id given twice finds nothing the second time.
    const auto it = std::find_if(pending->begin(), pending->end(), [&](const DerivedProposal& p) { return p.id == id; });
    if (it == pending->end()) return fail(AppError::conflict(std::string(kUnavailable)));
    // The proposal is moved out first because `erase` destroys the element and invalidates `it`.
    const DerivedProposal p = std::move(*it);
    pending->erase(it);
    const std::string now = contracts::ids::now_ts();
    std::optional<std::string> script_id;
    if (!is_video_kind(p.kind)) {
      // The order of writes follows the references: the script exists before the piece that names
      // its id, and the piece before the row that records `piece.id`.
      const contracts::Script script = script_from_proposal(p, master->project_id, session->title);
      if (auto st = ctx.store->put(script); !st) return fail(std::move(st.error()));
      if (auto v = ctx.store->snapshot("script", script.id, "Borrador derivado de una sesión (Vud Arez)", script); !v) {
        return fail(std::move(v.error()));
      }
      script_id = script.id;
    }
    ContentPiece piece = accepted_piece(p, *master, script_id, now);
    if (auto st = core::store::put_piece_at(*ctx.store, piece, now); !st) return fail(std::move(st.error()));
    // For a session titled "Demo" with one excerpt from second 5 to second 40, this reads
    // "Derivada de la sesión «Demo» (00:05–00:40)".
    const std::string summary = "Derivada de la sesión «" + session->title + "» (" + span_label(p.provenance) + ")";
    if (auto v = ctx.store->snapshot("piece", piece.id, summary, piece); !v) return fail(std::move(v.error()));
    auto changed = core::store::detail::execute(
        *ctx.db,
        "UPDATE onetake_proposals SET status = 'ACCEPTED', piece_id = ?, updated_at = ? WHERE id = ? AND status = "
        "'PROPOSED'",
        [&](Statement& st) { return st.bind_all(piece.id, now, p.id); });
    if (!changed) return fail(std::move(changed.error()));
    // Accepted or discarded meanwhile by another call: this call's piece stays, like any work done
    // before a failure, but the row is not given a second piece.
    if (*changed == 0) return fail(AppError::conflict(std::string(kUnavailable)));
    out.pieces.push_back(std::move(piece));
  }
  return out;
}

// An unknown id, or a proposal already accepted or discarded, gives false rather than an error, so
// repeating the call does no harm. The row itself is kept.
Result<bool> discard(AppContext& ctx, std::string_view id) {
  auto changed = core::store::detail::execute(
      *ctx.db, "UPDATE onetake_proposals SET status = 'DISCARDED', updated_at = ? WHERE id = ? AND status = 'PROPOSED'",
      [&](Statement& st) { return st.bind_all(contracts::ids::now_ts(), std::string(id)); });
  if (!changed) return fail(std::move(changed.error()));
  return *changed == 1;
}

// ---- capabilities -------------------------------------------------------------------------------------

std::vector<contracts::capability::Capability> capabilities() {
  using contracts::capability::Availability;
  // The rows are fixed values: no setting or database is consulted, so both are reported as
  // Available on every call.
  return {
      {"library.onetake_orchestrator", "Zav Aruz Ozuvadezezir", Availability::Available,
       "Propone piezas derivadas con extractos literales de la transcripción y reglas deterministas. Funciona sin "
       "conexión y no genera hechos nuevos.",
       "reglas locales"},
      {"library.ideas_ranking", "Ranking local de ideas", Availability::Available,
       "Suma de aportaciones con nombre, aprendida de tus decisiones. Se puede inspeccionar, reiniciar y desactivar.",
       "modelo lineal interpretable"},
  };
}

}  // namespace library::onetake
