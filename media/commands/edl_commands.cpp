/*
 * Creates, reads, saves, restores and edits edit decision lists, the timelines cut from a
 * recording session for a content piece. Commands that change a stored list take its lock, read
 * the row, alter their copy and save while still holding the lock; with another order, two edits
 * could start from the same row and the later one would erase the earlier. Each save ends in
 * `save_over`, which recomputes the duration, validates against the session, sets the revision and
 * writes a version. Creation also writes the piece, under a piece or session lock, and undoes that
 * if the list cannot be saved.
 */
#include "media/commands/edl_commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <deque>
#include <mutex>
#include <utility>

#include "contracts/brand_records.hpp"
#include "contracts/ids.hpp"
#include "core/context/context.hpp"
#include "core/proc/text.hpp"
#include "core/projects/default_project.hpp"
#include "core/projects/identity.hpp"
#include "core/store/piece_lock.hpp"
#include "core/store/pieces.hpp"
#include "core/store/stored_brand.hpp"
#include "core/store/stored_capture.hpp"
#include "core/store/stored_evidence.hpp"
#include "core/store/stored_media.hpp"
#include "media/commands/commands.hpp"
#include "media/edl/edl.hpp"
#include "media/render/clicks.hpp"
#include "media/session/index.hpp"
#include "media/subs/subs.hpp"

namespace media::commands {

using contracts::AppError;
using contracts::ContentPiece;
using contracts::ErrorCode;
using contracts::fail;
using contracts::media::EdlItem;
using contracts::media::EdlTrack;
using contracts::media::EdlTrackKind;

namespace {

// Keyed by list id. The single static instance is what makes the exclusion work, since every
// caller must meet on the same object. A command already holding a list's lock saves through the
// overload that takes the `EdlLock`, so the same key is not requested twice.
core::rt::KeyedMutex& edl_locks() {
  static core::rt::KeyedMutex locks;
  return locks;
}

// Creations without a given piece, one session at a time (a given piece holds its piece lock).
core::rt::KeyedMutex& creation_locks() {
  static core::rt::KeyedMutex locks;
  return locks;
}

AppError with_recovery(ErrorCode code, std::string_view message, std::string_view recovery) {
  AppError e = AppError::make(code, std::string(message));
  e.recovery = std::string(recovery);
  return e;
}

// Null when the list has no track of that kind; further tracks of the same kind are ignored. The
// pointer goes into `list.tracks`, so it must not be used after tracks are added or removed.
EdlTrack* first_track(EditDecisionList& list, EdlTrackKind kind) {
  auto it = std::find_if(list.tracks.begin(), list.tracks.end(), [&](const EdlTrack& t) { return t.kind == kind; });
  return it == list.tracks.end() ? nullptr : &*it;
}

// The record with the latest parsed `updated_at`, then the greater id; an unreadable time counts
// as the oldest (stored times within one second do not sort as text).
template <class T>
const T* newest(const std::vector<T>& all) {
  // The result points into `all`, so the caller copies it before the vector goes away.
  if (all.empty()) return nullptr;
  return &*std::max_element(all.begin(), all.end(), [](const T& a, const T& b) {
    const auto ta = contracts::ids::parse_ts(a.updated_at);
    const auto tb = contracts::ids::parse_ts(b.updated_at);
    // The comparison answers "is a older than b". With one readable time, the unreadable side is
    // the older; with both unreadable, or both equal, the ids decide, so "a" and "b" give "b".
    if (ta.has_value() != tb.has_value()) return !ta.has_value();
    if (ta && tb && *ta != *tb) return *ta < *tb;
    return a.id < b.id;
  });
}

// The sessions that saves validated against lately, each with the stored text it was decoded
// from. A save reads the session's row again and decodes it only when that text changed: a
// one-hour session (1,800 segments a track) costs more to decode than the list costs to write.
// Validation reads only the session record of an index, never its clock-sync data (which may have
// changed since), so an index is shared while its row's text stays the same.
class ValidationSessions {
 public:
  contracts::Result<std::shared_ptr<const session::SessionIndex>> get(core::context::AppContext& ctx,
                                                                      std::string_view id) {
    using S = core::store::Stored<contracts::capture::RecordingSession>;
    // The row is read on every call, before the cache is consulted. That is how a changed session
    // is noticed, and why a deleted one is reported as not found even while an index for it is
    // still kept.
    auto rows = core::store::detail::query_texts(ctx.store->pool(),
                                                 "SELECT data FROM " + std::string(S::table) + " WHERE id = ?",
                                                 [&](core::store::Statement& st) { return st.bind(1, id); });
    if (!rows) return fail(std::move(rows.error()));
    if (rows->empty()) return fail(AppError::not_found(S::entity));
    // The database file is part of the key so that the same session id in two stores does not
    // share an entry.
    std::string key = ctx.store->pool().file().string() + '\n' + std::string(id);
    std::string& text = rows->front();
    {
      // The inner block releases the mutex before the decoding below, so a slow session does not
      // hold up saves for others. Two callers may then decode the same text at once; the later
      // insertion simply replaces the earlier.
      std::lock_guard lock(mutex_);
      for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->key != key || it->text != text) continue;
        // Taken before the rotation, after which `it` refers to a different entry. A hit on C in A
        // B C D leaves C A B D, so the last entry is the one unused for longest.
        auto index = it->index;
        std::rotate(entries_.begin(), it, std::next(it));
        return index;
      }
    }
    auto record = core::store::decode<contracts::capture::RecordingSession>(text);
    if (!record) return fail(std::move(record.error()));
    auto index = session::SessionIndex::from_session(ctx, std::move(*record));
    if (!index) return fail(std::move(index.error()));
    auto shared = std::make_shared<const session::SessionIndex>(std::move(*index));
    std::lock_guard lock(mutex_);
    // Leaves at most one entry per key: it drops the one with outdated text, or one that another
    // caller inserted during the decoding. It must run before `key` is moved into the new entry.
    std::erase_if(entries_, [&](const Entry& e) { return e.key == key; });
    entries_.push_front(Entry{std::move(key), std::move(text), shared});
    // One entry is added per call, so removing one is enough: a fifth goes in, the oldest goes
    // out. Callers still using the dropped index keep it alive through their shared pointer.
    if (entries_.size() > kKept) entries_.pop_back();
    return shared;
  }

 private:
  static constexpr std::size_t kKept = 4;
  struct Entry {
    std::string key;  // database file and session id
    std::string text;
    std::shared_ptr<const session::SessionIndex> index;
  };
  // Guards `entries_` only. The indexes are const and are read without it once handed out.
  std::mutex mutex_;
  std::deque<Entry> entries_;  // the most recently used first
};

ValidationSessions& validation_sessions() {
  static ValidationSessions sessions;
  return sessions;
}

// Saves `list` over `stored`, the row as read under the list's lock (none for a new list).
contracts::Result<EditDecisionList> save_over(core::context::AppContext& ctx, EditDecisionList list,
                                              std::string_view summary, const std::optional<EditDecisionList>& stored) {
  auto index = validation_sessions().get(ctx, list.session_id);
  if (!index) return fail(std::move(index.error()));
  // Computed before validation and regardless of what the caller sent, so `duration_ns` in an
  // incoming list has no effect on what is stored.
  list.duration_ns = edl::compute_duration(list);
  if (auto st = edl::validate(list, **index); !st) return fail(std::move(st.error()));
  if (stored) {
    const EditDecisionList& old = *stored;
    // A list stays with the piece and session it was created for; a save that names others is a
    // conflict and writes nothing.
    if (old.piece_id != list.piece_id || old.session_id != list.session_id) {
      return fail(AppError::conflict(std::string(kMovedList)));
    }
    // Counted from the stored row, not from the incoming list: with 7 stored and 3 sent, the
    // result is 8. A new list keeps the revision it arrives with.
    list.revision = old.revision + 1;
    list.created_at = old.created_at;
  }
  // `newest` chooses a piece's current list by this time, so each save moves its list to the
  // front.
  list.updated_at = contracts::ids::now_ts();
  if (auto v = ctx.store->put_versioned(list, summary); !v) return fail(std::move(v.error()));
  return list;
}

contracts::Result<EditDecisionList> save_locked(core::context::AppContext& ctx, EditDecisionList list,
                                                std::string_view summary) {
  // `find` lets an unknown id through as a new list, which creation relies on; `edl_save` uses
  // `get` instead, so there an unknown id is an error.
  auto stored = ctx.store->find<EditDecisionList>(list.id);
  if (!stored) return fail(std::move(stored.error()));
  return save_over(ctx, std::move(list), summary, *stored);
}

// The limits of the user's subtitles: the brand profile's style, else the default one.
contracts::Result<contracts::SubtitleStyle> subtitle_style(core::context::AppContext& ctx) {
  auto identity = core::projects::ensure_identity(*ctx.db);
  if (!identity) return fail(std::move(identity.error()));
  // The profile is stored under the identity's id. Having none is a normal state that leads to the
  // default style; only a failed read is an error.
  auto profile = ctx.store->find<contracts::BrandProfile>(identity->id);
  if (!profile) return fail(std::move(profile.error()));
  if (*profile) return (*profile)->visual.subtitle_style;
  return subs::default_subtitle_style();
}

}  // namespace

std::string restored_summary(std::uint32_t version) { return fmt::format("Restaurada la versión {}", version); }

// The id travels with the guard so that a save given a held lock can tell whether it belongs to
// the list being written.
EdlLock lock_edl(std::string_view edl_id) { return EdlLock(edl_locks().lock(edl_id), std::string(edl_id)); }

contracts::Result<EditDecisionList> save_edl(core::context::AppContext& ctx, EditDecisionList list,
                                             std::string_view summary) {
  // Covers only the read of the stored row and the write. That suits a list just built; a caller
  // that changes a list it has read must lock before reading and use the other overload.
  const EdlLock held = lock_edl(list.id);
  return save_locked(ctx, std::move(list), summary);
}

contracts::Result<EditDecisionList> save_edl(core::context::AppContext& ctx, EditDecisionList list,
                                             std::string_view summary, const EdlLock& held) {
  // Another list's lock would leave this list's read and write open to a concurrent save, so the
  // mismatch is refused as a programming error.
  if (held.edl_id() != list.id) return fail(AppError::internal("cerrojo de otra EDL: " + held.edl_id()));
  return save_locked(ctx, std::move(list), summary);
}

std::optional<std::string> script_for_range(const contracts::capture::RecordingSession& session,
                                            const TimeRange& range) {
  // Picks the script of the last marker at or before the range's start plus the window, or of the
  // first marker when all come later. With script A at 10 s and B at 60 s, a limit of 50 s gives
  // A, 60 s gives B, and 5 s still gives A. Markers without a script do not count.
  std::vector<const contracts::capture::SessionMarker*> marks;
  for (const auto& m : session.markers) {
    if (m.script_id) marks.push_back(&m);
  }
  if (marks.empty()) return std::nullopt;
  // Stable, so markers at the same instant keep their recorded order and the loop below settles on
  // the last of them.
  std::stable_sort(marks.begin(), marks.end(), [](const auto* a, const auto* b) { return a->at_ns < b->at_ns; });
  // The start comes from the command's arguments; a plain sum near the top of the 64-bit range
  // would overflow.
  const std::int64_t limit = edl::sat_add(range.start_ns, kScriptMarkerWindowNs);
  const contracts::capture::SessionMarker* chosen = marks.front();
  for (const auto* m : marks) {
    if (m->at_ns <= limit) chosen = m;
  }
  return chosen->script_id;
}

contracts::Status regenerate_subtitles(core::context::AppContext& ctx, EditDecisionList& list,
                                       const contracts::media::TimecodedTranscript& transcript) {
  // Changes `list` in memory only; the caller saves it. Existing cues are replaced, including any
  // edited by hand, and only emphasis items survive.
  auto style = subtitle_style(ctx);
  if (!style) return fail(std::move(style.error()));
  // The order matters: the reference items tell where spoken words land after the cuts, cues are
  // grouped from those placed words, and the cues become items within the list's duration, which
  // must therefore be current.
  const auto references = edl::reference_items(list);
  const auto words = subs::words_on_timeline(transcript, references);
  const auto cues = subs::segment_cues(words, style->max_chars_per_line, style->max_lines);
  auto items = subs::cues_to_items(cues, list.duration_ns);
  EdlTrack* track = first_track(list, EdlTrackKind::Subtitles);
  // Checked before any item is moved out, so a failure leaves the list as it was.
  if (!track) return fail(AppError::invalid(std::string(kNoSubtitleTrack)));
  std::vector<EdlItem> kept;
  kept.reserve(items.size() + track->items.size());
  for (auto& item : track->items) {
    // Moving leaves the track with emptied items until `kept` replaces them below; no early return
    // may come in between.
    if (std::holds_alternative<contracts::media::SubtitleEmphasis>(item.kind)) kept.push_back(std::move(item));
  }
  kept.insert(kept.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  // Emphasis items were put in first, so the stable sort keeps an emphasis at 2 s ahead of a cue
  // that also starts at 2 s.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const EdlItem& a, const EdlItem& b) { return a.timeline.start_ns < b.timeline.start_ns; });
  track->items = std::move(kept);
  return {};
}

std::string citation_label(const contracts::evidence::SourceRecord& source) {
  // Author, then journal and year, then one identifier. Family "F" with a second author, journal
  // "J", year 2000 and DOI "10.1/x" give "F et al., J 2000 · doi:10.1/x".
  std::vector<std::string> parts;
  if (!source.authors.empty() && !source.authors.front().family.empty()) {
    parts.push_back(source.authors.front().family + (source.authors.size() >= 2 ? " et al." : ""));
  }
  std::string journal_year;
  if (source.journal) journal_year = *source.journal;
  if (source.year) {
    // `to_chars` writes no terminating zero, so the digits are appended up to the returned end.
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, *source.year).ptr;
    if (source.journal) journal_year += ' ';
    journal_year.append(digits, end);
  }
  if (!journal_year.empty()) parts.push_back(std::move(journal_year));
  std::string label;
  if (parts.empty()) {
    // The title stands in only when author, journal and year give nothing, and is shortened
    // because titles can be long.
    label = core::store::first_chars(source.title, 80);
  } else {
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) label += ", ";
      label += parts[i];
    }
  }
  // At most one identifier is shown, the DOI before the PMID; it also follows a label made from
  // the title.
  if (source.doi) {
    label += " · doi:" + *source.doi;
  } else if (source.pmid) {
    label += " · PMID " + *source.pmid;
  }
  return label;
}

// ---- the commands ---------------------------------------------------------------------------------

contracts::Result<EdlCreated> edl_create(core::context::AppContext& ctx, const EdlCreateArgs& args) {
  // Checks come first and writes last: title, session, piece, built list, subtitles and validation
  // can each refuse before the new piece or list is stored. A title of spaces alone counts as
  // empty.
  const std::string title(core::proc::trim_ws(args.title));
  if (title.empty()) return fail(AppError::invalid(std::string(kNeedsTitle)));
  auto index = session::SessionIndex::load(ctx, args.session_id);
  if (!index) return fail(std::move(index.error()));
  const auto& session = index->session;
  std::string project_id;
  // Used only for a new piece; a given one keeps its own project.
  if (session.project_id) {
    project_id = *session.project_id;
  } else {
    auto project = core::projects::ensure_default(*ctx.db, *ctx.paths);
    if (!project) return fail(std::move(project.error()));
    project_id = project->id;
  }
  // A screen track without segments holds no picture, so it does not make the piece a tutorial.
  const bool has_screen = std::any_of(session.tracks.begin(), session.tracks.end(), [](const auto& t) {
    return t.kind == contracts::capture::TrackKind::Screen && !t.segments.empty();
  });

  // A given piece is held from its read to its last write, so two creations for it cannot both
  // pass the check; creations of new pieces are serialised per session.
  std::optional<core::store::PieceLock> piece_guard;
  // Exactly one of the two guards is filled, and it lives until the function returns, so it also
  // covers the undo after a failed save. The list's own lock is taken later, inside `save_edl`:
  // piece or session first, then list.
  std::optional<core::rt::KeyedMutex::Guard> session_guard;
  std::optional<ContentPiece> previous;
  ContentPiece piece;
  if (args.piece_id) {
    piece_guard.emplace(core::store::piece_lock(*args.piece_id));
    auto given = core::store::get_piece<ContentPiece>(*ctx.store, *args.piece_id);
    if (!given) return fail(std::move(given.error()));
    if (given->edl_id) return fail(AppError::conflict(std::string(kPieceHasList)));
    // A piece with no session yet is accepted and gets this one below.
    if (given->session_id && *given->session_id != args.session_id) {
      return fail(AppError::invalid(std::string(kOtherSession)));
    }
    // Copied before the move, and left untouched afterwards, because the undo needs the piece
    // exactly as it was read.
    previous = *given;
    piece = std::move(*given);
  } else {
    session_guard.emplace(creation_locks().lock(args.session_id));
  }
  const std::string now = contracts::ids::now_ts();
  auto script = script_for_range(session, args.range);
  if (previous) {
    // The given piece keeps its title, as `args.title` then names only the list, and keeps a
    // script it already has; the one found from the markers just fills a gap.
    piece.session_id = args.session_id;
    piece.status = contracts::WorkflowStatus::Editing;
    if (!piece.script_id) piece.script_id = std::move(script);
  } else {
    piece.id = contracts::ids::new_id();
    piece.project_id = project_id;
    // A recorded screen outweighs the aspect: horizontal with a screen is still a tutorial.
    // Without one, every aspect other than 16:9 horizontal makes a vertical short.
    piece.kind = has_screen ? contracts::PieceKind::ScreenTutorial
                 : args.aspect == contracts::media::AspectPreset::Horizontal16x9
                     ? contracts::PieceKind::LongVideoHorizontal
                     : contracts::PieceKind::ShortVideoVertical;
    piece.title = title;
    piece.status = contracts::WorkflowStatus::Editing;
    piece.review_status = contracts::ReviewStatus::NoEvaluado;
    piece.script_id = std::move(script);
    piece.session_id = args.session_id;
    piece.created_at = now;
    piece.updated_at = now;
  }

  edl::BuildInput input;
  // Borrowed, not copied: `index` must stay alive until the build has returned.
  input.session = &session;
  input.piece_id = piece.id;
  input.title = title;
  input.cuts = args.cuts;
  input.clip_candidate_id = args.candidate_id;
  input.range = args.range;
  input.aspect = args.aspect;
  auto list = edl::build(std::move(input));
  if (!list) return fail(std::move(list.error()));
  auto transcript = transcript_for(ctx, args.session_id);
  if (!transcript) return fail(std::move(transcript.error()));
  // A session without a transcript can still be given a list; `edl_subtitles` can fill in the cues
  // later.
  if (*transcript) {
    if (auto st = regenerate_subtitles(ctx, *list, **transcript); !st) return fail(std::move(st.error()));
  }
  // The list is checked before the piece is written, so a list the save would refuse never leaves
  // a piece pointing at it.
  list->duration_ns = edl::compute_duration(*list);
  if (auto st = edl::validate(*list, *index); !st) return fail(std::move(st.error()));

  piece.edl_id = list->id;
  if (auto st = core::store::put_piece(*ctx.store, piece); !st) return fail(std::move(st.error()));
  auto saved = save_edl(ctx, std::move(*list), kCreatedSummary);
  if (!saved) {
    // The piece goes back to what it was (or away), so it can be given a list again.
    if (previous) {
      (void)core::store::put_piece_at(*ctx.store, *previous, previous->updated_at);
    } else {
      (void)core::store::delete_piece(*ctx.store, piece.id);
    }
    // The caller sees why the save failed; the outcome of the undo is discarded.
    return fail(std::move(saved.error()));
  }
  return EdlCreated{std::move(piece), std::move(*saved)};
}

contracts::Result<EditDecisionList> edl_get(core::context::AppContext& ctx, std::string_view edl_id) {
  return ctx.store->get<EditDecisionList>(edl_id);
}

contracts::Result<std::optional<EditDecisionList>> edl_for_piece(core::context::AppContext& ctx,
                                                                 std::string_view piece_id) {
  auto all = ctx.store->list_by<EditDecisionList>("piece_id", piece_id);
  if (!all) return fail(std::move(all.error()));
  const EditDecisionList* latest = newest(*all);
  // A piece without lists is a successful, empty answer rather than a not-found error.
  if (!latest) return std::optional<EditDecisionList>();
  return std::optional<EditDecisionList>(*latest);
}

contracts::Result<EditDecisionList> edl_save(core::context::AppContext& ctx, EdlSaveArgs args) {
  const EdlLock held = lock_edl(args.edl.id);
  // Only a stored list is saved here; the row read for that check is the one the save builds on.
  auto stored = ctx.store->get<EditDecisionList>(args.edl.id);
  if (!stored) return fail(std::move(stored.error()));
  // The default applies only when no summary was sent; an empty one is kept as it is.
  const std::string summary = args.summary ? std::move(*args.summary) : std::string(kEditSummary);
  return save_over(ctx, std::move(args.edl), summary, std::optional<EditDecisionList>(std::move(*stored)));
}

contracts::Result<EditDecisionList> edl_restore(core::context::AppContext& ctx, const EdlRestoreArgs& args) {
  // Held from here to the save, so the revision the restored list receives follows the row current
  // at that moment.
  const EdlLock held = lock_edl(args.edl_id);
  auto old = ctx.store->history_snapshot<EditDecisionList>(contracts::media::kEdlEntity, args.edl_id, args.version);
  if (!old) return fail(std::move(old.error()));
  // A version holds the list under its own id; one that names another list is not this list's.
  if (old->id != args.edl_id) return fail(AppError::not_found("versión"));
  // Restoring adds a version instead of rewinding: version 2 restored over revision 7 is stored as
  // revision 8, after the same validation as an edit. If no row is stored any more, the snapshot's
  // own revision and creation time stand.
  return save_edl(ctx, std::move(*old), restored_summary(args.version), held);
}

contracts::Result<EditDecisionList> edl_subtitles(core::context::AppContext& ctx, std::string_view edl_id) {
  const EdlLock held = lock_edl(edl_id);
  auto list = ctx.store->get<EditDecisionList>(edl_id);
  if (!list) return fail(std::move(list.error()));
  auto transcript = transcript_for(ctx, list->session_id);
  if (!transcript) return fail(std::move(transcript.error()));
  // Unlike creation, a missing transcript is an error here, since cues are all that was asked for.
  // Nothing has been saved, so the existing ones remain.
  if (!*transcript) return fail(with_recovery(ErrorCode::NotFound, kNoTranscript, kNoTranscriptHelp));
  if (auto st = regenerate_subtitles(ctx, *list, **transcript); !st) return fail(std::move(st.error()));
  return save_edl(ctx, std::move(*list), kSubtitlesSummary, held);
}

contracts::Result<EditDecisionList> edl_auto_zoom(core::context::AppContext& ctx, std::string_view edl_id) {
  const EdlLock held = lock_edl(edl_id);
  auto list = ctx.store->get<EditDecisionList>(edl_id);
  if (!list) return fail(std::move(list.error()));
  // Loaded afresh instead of taken from `validation_sessions`, whose indexes may carry outdated
  // clock-sync data and serve validation only.
  auto index = session::SessionIndex::load(ctx, list->session_id);
  if (!index) return fail(std::move(index.error()));
  const auto& tracks = index->session.tracks;
  const auto screen = std::find_if(tracks.begin(), tracks.end(), [](const auto& t) {
    return t.kind == contracts::capture::TrackKind::Screen && !t.segments.empty();
  });
  if (screen == tracks.end()) return fail(AppError::make(ErrorCode::Unsupported, std::string(kZoomNeedsScreen)));
  // Each side falls back on its own: a track with width 2560 and no height counts as 2560 × 1080.
  const std::uint32_t width = screen->width.value_or(1920);
  const std::uint32_t height = screen->height.value_or(1080);
  const auto clicks = render::read_clicks(*index);
  // Returns before the list is touched, so zooms from an earlier run are kept.
  if (clicks.empty()) return fail(with_recovery(ErrorCode::NotFound, kNoClicks, kNoClicksHelp));
  auto zooms = edl::auto_zoom_items(*list, clicks, width, height);
  // Looks through every track, and disabled highlights count too, so running the command again
  // does not add a second one.
  const bool has_cursor = std::any_of(list->tracks.begin(), list->tracks.end(), [](const EdlTrack& t) {
    return std::any_of(t.items.begin(), t.items.end(), [](const EdlItem& i) {
      return std::holds_alternative<contracts::media::CursorHighlight>(i.kind);
    });
  });
  EdlTrack* overlays = first_track(*list, EdlTrackKind::Overlays);
  if (!overlays) return fail(AppError::invalid(std::string(kNoZoomTrack)));
  // Only automatic zooms are replaced; those placed by hand stay. Two manual and three automatic
  // zooms with four new ones end as six.
  std::erase_if(overlays->items, [](const EdlItem& i) {
    const auto* zoom = std::get_if<contracts::media::Zoom>(&i.kind);
    return zoom && zoom->auto_;
  });
  overlays->items.insert(overlays->items.end(), std::make_move_iterator(zooms.begin()),
                         std::make_move_iterator(zooms.end()));
  if (!has_cursor) {
    EdlItem cursor;
    cursor.id = contracts::ids::new_id();
    // Covers the whole list, from 0 to its stored duration.
    cursor.timeline = TimeRange{0, list->duration_ns};
    cursor.kind = contracts::media::CursorHighlight{edl::kCursorRadiusRel, std::string(edl::kCursorColor)};
    cursor.enabled = true;
    overlays->items.push_back(std::move(cursor));
  }
  return save_edl(ctx, std::move(*list), kAutoZoomSummary, held);
}

contracts::Result<EditDecisionList> edl_add_citation(core::context::AppContext& ctx, const CitationArgs& args) {
  const EdlLock held = lock_edl(args.edl_id);
  auto list = ctx.store->get<EditDecisionList>(args.edl_id);
  if (!list) return fail(std::move(list.error()));
  auto source = ctx.store->get<contracts::evidence::SourceRecord>(args.source_id);
  if (!source) return fail(std::move(source.error()));
  // A stored duration is never negative (saves recompute it); one that is reads as 0 here.
  const std::int64_t duration = std::max<std::int64_t>(0, list->duration_ns);
  // `std::clamp` needs a lower bound no greater than the upper, hence the floor of 0 on the
  // duration. In a 60 s list, a request for 55 to 70 s becomes 55 to 60 s, while 70 to 80 s
  // collapses to length 0; a reversed range gives a negative length.
  const std::int64_t start = std::clamp<std::int64_t>(args.timeline.start_ns, 0, duration);
  const std::int64_t end = std::clamp<std::int64_t>(args.timeline.end_ns, 0, duration);
  if (end - start < kMinCitationNs) return fail(AppError::invalid(std::string(kCitationTooShort)));
  EdlTrack* track = first_track(*list, EdlTrackKind::Citations);
  if (!track) return fail(AppError::invalid(std::string(kNoCitationTrack)));
  EdlItem item;
  item.id = contracts::ids::new_id();
  item.timeline = TimeRange{start, end};
  // The label is stored as finished text, so later changes to the source record do not alter it in
  // this list.
  item.kind = contracts::media::Citation{source->id, args.claim_id, citation_label(*source)};
  item.enabled = true;
  track->items.push_back(std::move(item));
  return save_edl(ctx, std::move(*list), kCitationSummary, held);
}

// The handlers keep no state, so exclusion between concurrent calls comes from the locks taken
// inside the functions they call. `edl_save` receives its argument by move, which spares a copy of
// the whole list.
void register_edl_commands(core::router::CommandRouter& router) {
  using core::router::Context;
  router.add<EdlCreateArgs>("media.edl_create", [](Context c, EdlCreateArgs a) { return edl_create(*c, a); });
  router.add<EdlIdArg>("media.edl_get", [](Context c, EdlIdArg a) { return edl_get(*c, a.edl_id); });
  router.add<PieceArg>("media.edl_for_piece", [](Context c, PieceArg a) { return edl_for_piece(*c, a.piece_id); });
  router.add<EdlSaveArgs>("media.edl_save", [](Context c, EdlSaveArgs a) { return edl_save(*c, std::move(a)); });
  router.add<EdlRestoreArgs>("media.edl_restore", [](Context c, EdlRestoreArgs a) { return edl_restore(*c, a); });
  router.add<EdlIdArg>("media.edl_subtitles", [](Context c, EdlIdArg a) { return edl_subtitles(*c, a.edl_id); });
  router.add<EdlIdArg>("media.edl_auto_zoom", [](Context c, EdlIdArg a) { return edl_auto_zoom(*c, a.edl_id); });
  router.add<CitationArgs>("media.edl_add_citation", [](Context c, CitationArgs a) { return edl_add_citation(*c, a); });
}

}  // namespace media::commands
