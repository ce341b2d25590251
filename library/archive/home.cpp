/*
 * Builds a summary for a given day: default project, script and session cards, recoverable
 * recordings, pieces in production, upcoming calendar entries and counts. Lists are cut to small
 * sizes, while several counts come from SQL or from the full piece list so that the cuts do not
 * affect them. The steps run in sequence and the first error ends the call. The default project is
 * ensured before the project map is read, so the map reflects whatever that step stored.
 */
#include "contracts/capture_records.hpp"
#include "core/context/context.hpp"
#include "core/projects/default_project.hpp"
#include "core/store/db.hpp"
#include "core/store/pieces.hpp"
#include "core/store/stored_capture.hpp"
#include "core/store/stored_script.hpp"
#include "library/archive/archive.hpp"
#include "library/textutil/textutil.hpp"

namespace library::archive {

namespace tu = library::textutil;
using contracts::AppError;
using contracts::fail;
using contracts::capture::RecordingSession;
using contracts::capture::RecordingState;

namespace {

// More records are read than are shown, because filtering comes after reading. If the first 20
// scripts are archived, the 12 cards are still filled from the ones behind them.
constexpr std::int64_t kRecentRead = 200;
constexpr std::size_t kScriptCards = 12;
constexpr std::size_t kRecentSessions = 8;
constexpr std::size_t kInProgress = 12;
constexpr int kUpcomingDays = 21;

// Lists the statuses that count as work under way. A status added to the enum later falls to the
// default and stays out until it is named here.
bool in_production(WorkflowStatus s) {
  switch (s) {
    case WorkflowStatus::Script:
    case WorkflowStatus::ReadyToRecord:
    case WorkflowStatus::Recorded:
    case WorkflowStatus::Editing:
    case WorkflowStatus::Review:
    case WorkflowStatus::Approved:
      return true;
    default:
      return false;
  }
}

// Expects a query without parameters whose first column is the number wanted. A plain count(*)
// yields a row even for an empty table, so the no-row error concerns other kinds of query.
Result<std::uint32_t> count_query(AppContext& ctx, const char* sql) {
  auto lease = ctx.db->acquire();
  if (!lease) return fail(std::move(lease.error()));
  auto st = core::store::Statement::prepare(**lease, sql);
  if (!st) return fail(std::move(st.error()));
  auto row = st->step();
  if (!row) return fail(std::move(row.error()));
  if (!*row) return fail(AppError::no_row());
  return static_cast<std::uint32_t>(st->column_int64(0));
}

}  // namespace

Result<HomeOverview> home(AppContext& ctx, const HomeArgs& args) {
  // The day comes from the caller rather than from the clock here, and it also anchors the
  // upcoming range.
  auto today = tu::parse_date(args.today);
  if (!today) return fail(AppError::invalid("Fecha de hoy no válida."));
  HomeOverview out;
  auto def = core::projects::ensure_default(*ctx.db, *ctx.paths);
  if (!def) return fail(std::move(def.error()));
  out.default_project = std::move(*def);
  auto projects = project_map(ctx);
  if (!projects) return fail(std::move(projects.error()));

  auto scripts = ctx.store->list_all<Script>(kRecentRead);
  if (!scripts) return fail(std::move(scripts.error()));
  for (const auto& s : *scripts) {
    if (out.scripts.size() == kScriptCards) break;
    if (s.status != contracts::ScriptStatus::Archived) out.scripts.push_back(script_card(s));
  }

  auto sessions = ctx.store->list_all<RecordingSession>(kRecentRead);
  if (!sessions) return fail(std::move(sessions.error()));
  std::vector<RecordingSession> recoverable;
  std::vector<RecordingSession> recent;
  for (const auto& s : *sessions) {
    // Recoverable sessions are not cut to a fixed number of cards as recent ones are. The states
    // tested below do not include this one, so no session lands in both lists.
    if (s.state == RecordingState::Recoverable) recoverable.push_back(s);
    const bool finished = s.state == RecordingState::Finalizing || s.state == RecordingState::ReadyToEdit ||
                          s.state == RecordingState::Failed;
    if (finished && recent.size() < kRecentSessions) recent.push_back(s);
  }

  auto pieces = core::store::list_pieces<ContentPiece>(*ctx.store, std::nullopt);
  if (!pieces) return fail(std::move(pieces.error()));
  std::vector<ContentPiece> producing;
  for (const auto& p : *pieces) {
    // The loop runs through all pieces even when the production list is full, because this count
    // needs each of them.
    if (projects->contains(p.project_id)) ++out.counts.pieces;
    if (producing.size() < kInProgress && in_production(p.status)) producing.push_back(p);
  }

  // Both ends are included, so 1 June reaches to 22 June. If the end date cannot be computed, the
  // range shrinks to today alone.
  const auto to = tu::add_days(*today, kUpcomingDays).value_or(*today);
  auto upcoming = calendar(ctx, CalendarArgs{tu::format_date(*today), tu::format_date(to)});
  if (!upcoming) return fail(std::move(upcoming.error()));
  out.upcoming = std::move(*upcoming);

  auto sources = count_query(ctx, "SELECT count(*) FROM sources");
  if (!sources) return fail(std::move(sources.error()));
  // Counted in SQL because the script list above is cut by its read limit.
  auto live_scripts = count_query(ctx, "SELECT count(*) FROM scripts WHERE status != 'ARCHIVED'");
  if (!live_scripts) return fail(std::move(live_scripts.error()));
  auto ideas = count_query(ctx, "SELECT count(*) FROM ideas WHERE status = 'NEW'");
  if (!ideas) return fail(std::move(ideas.error()));

  auto recent_cards = session_cards(ctx, recent);
  if (!recent_cards) return fail(std::move(recent_cards.error()));
  out.sessions = std::move(*recent_cards);
  auto recoverable_cards = session_cards(ctx, recoverable);
  if (!recoverable_cards) return fail(std::move(recoverable_cards.error()));
  out.recoverable = std::move(*recoverable_cards);
  out.in_progress = piece_cards(producing, *projects);

  for (const auto& [id, p] : *projects) out.counts.projects += p.archived ? 0 : 1;
  out.counts.scripts = *live_scripts;
  out.counts.sessions = static_cast<std::uint32_t>(sessions->size());
  out.counts.sources = *sources;
  out.counts.ideas_new = *ideas;
  return out;
}

}  // namespace library::archive
