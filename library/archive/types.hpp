// The argument and result records of the catalogue commands, and the short cards of pieces,
// scripts and sessions that several views return instead of whole records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contracts/audience.hpp"
#include "contracts/capture.hpp"
#include "contracts/editorial_records.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/library_records.hpp"
#include "contracts/piece_records.hpp"

namespace library::archive {

using contracts::Audience;
using contracts::ContentPiece;
using contracts::PieceKind;
using contracts::Project;
using contracts::ReviewStatus;
using contracts::Series;
using contracts::WorkflowStatus;

// ---- cards --------------------------------------------------------------------------------------

struct PieceCard {
  // The whole record, joined with two facts from its project, so a view can show the card without
  // looking the project up.
  ContentPiece piece;
  std::string project_name;
  // Copied from the project, and empty when that project belongs to no line.
  std::optional<std::string> line_id;  // the line of the piece's project
  friend bool operator==(const PieceCard&, const PieceCard&) = default;
};
// The list names the fields by hand, while the defaulted == picks up new members by itself. A new
// field therefore has to be added here too.
LUMI_JSON_RECORD(PieceCard, piece, project_name, line_id)
LUMI_JSON_EXTERN(PieceCard)

struct ScriptCard {
  // Carries no scenes or text: script_card reads them to set notes_only and leaves them behind.
  std::string id;
  std::string title;
  // Text made with enum_text, unlike SessionCard, which keeps its state as an enum.
  std::string status;
  PieceKind kind = PieceKind::ShortVideoVertical;
  // The defaulted == compares this float exactly, so two cards with slightly different estimates
  // are unequal.
  float estimated_seconds = 0;
  std::uint32_t word_count = 0;
  std::optional<std::string> project_id;
  std::string updated_at;
  // The default fits an empty script; script_card clears it at the first real text.
  bool notes_only = true;
  friend bool operator==(const ScriptCard&, const ScriptCard&) = default;
};
LUMI_JSON_RECORD(ScriptCard, id, title, status, kind, estimated_seconds, word_count, project_id, updated_at, notes_only)
LUMI_JSON_EXTERN(ScriptCard)

struct SessionCard {
  // The fields down to synthetic come from the session record. The last three come from grouped
  // counts over other tables, so a later transcript or piece does not show in a card already
  // built.
  std::string id;
  std::string title;
  contracts::capture::RecordingState state = contracts::capture::RecordingState::Idle;
  std::optional<std::string> project_id;
  std::string started_at;
  // Nanoseconds need the 64 bits: an unsigned 32-bit value would overflow after about 4.3 seconds.
  std::int64_t duration_ns = 0;
  // The number of tracks; the tracks themselves are not carried.
  std::uint32_t tracks = 0;
  bool recovered = false;
  bool synthetic = false;
  // Says that at least one transcript row exists, without how many, while the two fields below
  // keep their numbers.
  bool has_transcript = false;
  std::uint32_t clip_candidates = 0;
  std::uint32_t pieces = 0;
  friend bool operator==(const SessionCard&, const SessionCard&) = default;
};
LUMI_JSON_RECORD(SessionCard, id, title, state, project_id, started_at, duration_ns, tracks, recovered, synthetic,
                 has_transcript, clip_candidates, pieces)
LUMI_JSON_EXTERN(SessionCard)

// ---- tree ---------------------------------------------------------------------------------------

struct TreeArgs {
  // One flag rules both the projects and the lines that tree() returns.
  bool include_archived = false;
  friend bool operator==(const TreeArgs&, const TreeArgs&) = default;
};
LUMI_JSON_RECORD_X(TreeArgs, positional_tail(1), (include_archived, defaulted))
LUMI_JSON_EXTERN(TreeArgs)

struct ProjectNode {
  Project project;
  // These three numbers cover rows in any state, since count_by filters on nothing but NULL ids.
  std::uint32_t pieces = 0;
  std::uint32_t scripts = 0;
  std::uint32_t sessions = 0;
  friend bool operator==(const ProjectNode&, const ProjectNode&) = default;
};
LUMI_JSON_RECORD(ProjectNode, project, pieces, scripts, sessions)
LUMI_JSON_EXTERN(ProjectNode)

struct SeriesNode {
  Series series;
  // Projects whose line and series both match. The list may be empty, as a series without projects
  // still gets a node.
  std::vector<ProjectNode> projects;
  friend bool operator==(const SeriesNode&, const SeriesNode&) = default;
};
LUMI_JSON_RECORD(SeriesNode, series, projects)
LUMI_JSON_EXTERN(SeriesNode)

struct LineNode {
  // A project of this line is either under one of its series or in the projects list below, never
  // in both.
  contracts::EditorialLine line;
  std::vector<SeriesNode> series;
  // Projects with no series, or with a series id that is not among this line's series.
  std::vector<ProjectNode> projects;
  friend bool operator==(const LineNode&, const LineNode&) = default;
};
LUMI_JSON_RECORD(LineNode, line, series, projects)
LUMI_JSON_EXTERN(LineNode)

struct LibraryTree {
  // Sorted by lowercased name.
  std::vector<LineNode> lines;
  // Projects without a line, and those whose line is not listed above, such as an archived line
  // when archived ones are left out.
  std::vector<ProjectNode> unassigned;
  friend bool operator==(const LibraryTree&, const LibraryTree&) = default;
};
LUMI_JSON_RECORD(LibraryTree, lines, unassigned)
LUMI_JSON_EXTERN(LibraryTree)

// ---- series -------------------------------------------------------------------------------------

struct SeriesListArgs {
  // Without a value, the series of every line are meant, which is how series_list reads an empty
  // optional.
  std::optional<std::string> line_id;
  friend bool operator==(const SeriesListArgs&, const SeriesListArgs&) = default;
};
LUMI_JSON_RECORD(SeriesListArgs, line_id)
LUMI_JSON_EXTERN(SeriesListArgs)

struct SeriesCreateArgs {
  // Must be the id of an existing line; series_create refuses others.
  std::string line_id;
  // Surrounding white space is trimmed before storing, and a name that is blank after that is
  // refused.
  std::string name;
  // Stored as given, without trimming, and allowed to be empty.
  std::string description;
  friend bool operator==(const SeriesCreateArgs&, const SeriesCreateArgs&) = default;
};
LUMI_JSON_RECORD_X(SeriesCreateArgs, positional_tail(1), line_id, name, (description, defaulted))
LUMI_JSON_EXTERN(SeriesCreateArgs)

struct SeriesUpdateArgs {
  // A full replacement, not a patch: name and description are both written each time. There is no
  // line_id, so an update cannot move a series to another line.
  std::string id;
  std::string name;
  // Has no "not given" state, so an empty text replaces the stored description.
  std::string description;
  friend bool operator==(const SeriesUpdateArgs&, const SeriesUpdateArgs&) = default;
};
LUMI_JSON_RECORD_X(SeriesUpdateArgs, positional_tail(1), id, name, (description, defaulted))
LUMI_JSON_EXTERN(SeriesUpdateArgs)

// ---- pieces -------------------------------------------------------------------------------------

struct PieceCreateArgs {
  // A plain string where the script and the session are optional: a piece names its project, and
  // the other links may be left out.
  std::string project_id;
  PieceKind kind = PieceKind::ShortVideoVertical;
  std::string title;
  std::optional<std::string> script_id;
  std::optional<std::string> session_id;
  std::optional<Audience> audience;
  std::optional<std::string> scheduled_for;
  // Not optional, so no tags and an empty list are the same thing here, unlike in PiecePatch.
  std::vector<std::string> tags;
  friend bool operator==(const PieceCreateArgs&, const PieceCreateArgs&) = default;
};
LUMI_JSON_RECORD_X(PieceCreateArgs, positional_tail(1), project_id, kind, title, script_id, session_id, audience,
                   scheduled_for, (tags, defaulted))
LUMI_JSON_EXTERN(PieceCreateArgs)

struct PiecePatch {
  // Every field is optional so that "not given" differs from a given value: an absent title is not
  // the same as an empty one.
  std::optional<std::string> title;
  std::optional<WorkflowStatus> status;
  std::optional<std::string> scheduled_for;
  // Has three states: absent, an empty list and a filled list. Code that applies the patch must
  // test the optional before it looks at the vector.
  std::optional<std::vector<std::string>> tags;
  std::optional<Audience> audience;
  std::optional<std::string> project_id;
  friend bool operator==(const PiecePatch&, const PiecePatch&) = default;
};
LUMI_JSON_RECORD(PiecePatch, title, status, scheduled_for, tags, audience, project_id)
LUMI_JSON_EXTERN(PiecePatch)

struct PieceUpdateArgs {
  // Kept outside the patch, so the patch holds just the fields that can change.
  std::string id;
  PiecePatch patch;
  friend bool operator==(const PieceUpdateArgs&, const PieceUpdateArgs&) = default;
};
LUMI_JSON_RECORD(PieceUpdateArgs, id, patch)
LUMI_JSON_EXTERN(PieceUpdateArgs)

// ---- project detail -----------------------------------------------------------------------------

struct AssetClassSummary {
  // The underscore is there because class is a C++ keyword; the rename below gives it the plain
  // name in JSON.
  std::string class_;
  std::uint32_t count = 0;
  // Sums of file sizes pass 4 GiB easily, which is where an unsigned 32-bit number would wrap.
  std::int64_t bytes = 0;
  std::uint32_t missing = 0;
  friend bool operator==(const AssetClassSummary&, const AssetClassSummary&) = default;
};
LUMI_JSON_RECORD(AssetClassSummary, (class_, rename("class")), count, bytes, missing)
LUMI_JSON_EXTERN(AssetClassSummary)

struct FolderUsage {
  std::string folder;
  std::uint32_t files = 0;
  std::int64_t bytes = 0;
  friend bool operator==(const FolderUsage&, const FolderUsage&) = default;
};
LUMI_JSON_RECORD(FolderUsage, folder, files, bytes)
LUMI_JSON_EXTERN(FolderUsage)

struct ProjectDetail {
  Project project;
  bool root_present = false;
  // Whole records and not PieceCards: the project is already part of this result, so its name need
  // not travel with each piece. Scripts and sessions come as short cards.
  std::vector<ContentPiece> pieces;
  std::vector<ScriptCard> scripts;
  std::vector<SessionCard> sessions;
  std::vector<AssetClassSummary> assets;
  std::vector<FolderUsage> folders;
  friend bool operator==(const ProjectDetail&, const ProjectDetail&) = default;
};
LUMI_JSON_RECORD(ProjectDetail, project, root_present, pieces, scripts, sessions, assets, folders)
LUMI_JSON_EXTERN(ProjectDetail)

// ---- calendar and home --------------------------------------------------------------------------

struct CalendarArgs {
  // Both bounds are plain text, and the record neither checks nor orders them, so a from later
  // than to can be expressed.
  std::string from;
  std::string to;
  friend bool operator==(const CalendarArgs&, const CalendarArgs&) = default;
};
LUMI_JSON_RECORD(CalendarArgs, from, to)
LUMI_JSON_EXTERN(CalendarArgs)

struct CalendarEntry {
  // One flat record for several sorts of entry: entry_type tells them apart, and the optional
  // fields are filled where they apply.
  std::string date;
  std::string entry_type;
  std::string id;
  std::string title;
  std::optional<WorkflowStatus> status;
  // A separate enum from status. Both are optional, so an entry can hold either one, both or
  // neither.
  std::optional<ReviewStatus> review_status;
  std::optional<PieceKind> kind;
  std::optional<std::string> project_id;
  std::optional<std::string> source_url;
  friend bool operator==(const CalendarEntry&, const CalendarEntry&) = default;
};
LUMI_JSON_RECORD(CalendarEntry, date, entry_type, id, title, status, review_status, kind, project_id, source_url)
LUMI_JSON_EXTERN(CalendarEntry)

struct HomeArgs {
  // The day comes from the caller as text; the record has no fallback to a clock.
  std::string today;
  friend bool operator==(const HomeArgs&, const HomeArgs&) = default;
};
LUMI_JSON_RECORD(HomeArgs, today)
LUMI_JSON_EXTERN(HomeArgs)

struct LibraryCounts {
  // The counters start at zero, so a default-constructed record reads as an empty library.
  std::uint32_t projects = 0;
  std::uint32_t scripts = 0;
  std::uint32_t sessions = 0;
  std::uint32_t pieces = 0;
  std::uint32_t sources = 0;
  std::uint32_t ideas_new = 0;
  friend bool operator==(const LibraryCounts&, const LibraryCounts&) = default;
};
LUMI_JSON_RECORD(LibraryCounts, projects, scripts, sessions, pieces, sources, ideas_new)
LUMI_JSON_EXTERN(LibraryCounts)

struct HomeOverview {
  // Held by value, so the type cannot say that there is no such project.
  Project default_project;
  std::vector<ScriptCard> scripts;
  std::vector<SessionCard> sessions;
  // The same card type as sessions, and nothing in the type stops one session from being in both
  // lists.
  std::vector<SessionCard> recoverable;
  // Pieces here can belong to different projects, so each card brings its project's name along.
  std::vector<PieceCard> in_progress;
  std::vector<CalendarEntry> upcoming;
  LibraryCounts counts;
  friend bool operator==(const HomeOverview&, const HomeOverview&) = default;
};
LUMI_JSON_RECORD(HomeOverview, default_project, scripts, sessions, recoverable, in_progress, upcoming, counts)
LUMI_JSON_EXTERN(HomeOverview)

// ---- kanban -------------------------------------------------------------------------------------

struct KanbanArgs {
  // Two independent filters: the type lets a caller set both, one or neither.
  std::optional<std::string> project_id;
  std::optional<std::string> line_id;
  bool include_archived = false;
  friend bool operator==(const KanbanArgs&, const KanbanArgs&) = default;
};
LUMI_JSON_RECORD_X(KanbanArgs, positional_tail(1), project_id, line_id, (include_archived, defaulted))
LUMI_JSON_EXTERN(KanbanArgs)

struct KanbanColumn {
  // An empty column can still be expressed, because the status is stored here and not taken from
  // the first piece.
  WorkflowStatus status = WorkflowStatus::Proposal;
  std::vector<PieceCard> pieces;
  friend bool operator==(const KanbanColumn&, const KanbanColumn&) = default;
};
LUMI_JSON_RECORD(KanbanColumn, status, pieces)
LUMI_JSON_EXTERN(KanbanColumn)

// ---- batch --------------------------------------------------------------------------------------

enum class BatchAction : std::uint8_t { Archive, Restore, AddTag, RemoveTag, SetStatus };
// Ties each action to its JSON spelling by hand, so AddTag travels as ADD_TAG. A new enumerator
// needs its own pair here.
LUMI_JSON_ENUM(BatchAction, (Archive, "ARCHIVE"), (Restore, "RESTORE"), (AddTag, "ADD_TAG"),
               (RemoveTag, "REMOVE_TAG"), (SetStatus, "SET_STATUS"))

struct BatchArgs {
  // One entity type for the whole batch, so ids of different types need separate calls.
  std::string entity;
  std::vector<std::string> ids;
  BatchAction action = BatchAction::Archive;
  // This and status are optional because they matter to some actions alone: a tag for AddTag and
  // RemoveTag, a status for SetStatus. The type does not enforce that pairing.
  std::optional<std::string> tag;
  std::optional<WorkflowStatus> status;
  friend bool operator==(const BatchArgs&, const BatchArgs&) = default;
};
LUMI_JSON_RECORD(BatchArgs, entity, ids, action, tag, status)
LUMI_JSON_EXTERN(BatchArgs)

struct BatchSkip {
  std::string id;
  std::string reason;
  friend bool operator==(const BatchSkip&, const BatchSkip&) = default;
};
LUMI_JSON_RECORD(BatchSkip, id, reason)
LUMI_JSON_EXTERN(BatchSkip)

struct BatchResult {
  // Allows partial success: for five ids it can say 3 changed and list the other two, each with
  // its reason.
  std::uint32_t changed = 0;
  std::vector<BatchSkip> skipped;
  friend bool operator==(const BatchResult&, const BatchResult&) = default;
};
LUMI_JSON_RECORD(BatchResult, changed, skipped)
LUMI_JSON_EXTERN(BatchResult)

// ---- tags and search ----------------------------------------------------------------------------

struct TagCount {
  // The spelling as stored, not lowercased; tags() uses the lowercase form for sorting alone.
  std::string tag;
  std::uint32_t count = 0;
  friend bool operator==(const TagCount&, const TagCount&) = default;
};
LUMI_JSON_RECORD(TagCount, tag, count)
LUMI_JSON_EXTERN(TagCount)

struct LibrarySearchArgs {
  std::string query;
  // Handed unchanged to the index search together with project_id, so these two narrow the rows
  // before the 200-row cut. Status and tag are applied after it.
  std::optional<std::vector<std::string>> entity_types;
  std::optional<std::string> project_id;
  std::optional<WorkflowStatus> status;
  std::optional<std::string> tag;
  // Signed, so a negative value can arrive and be clamped to 1 instead of wrapping to a huge page.
  std::optional<std::int64_t> limit;
  friend bool operator==(const LibrarySearchArgs&, const LibrarySearchArgs&) = default;
};
LUMI_JSON_RECORD(LibrarySearchArgs, query, entity_types, project_id, status, tag, limit)
LUMI_JSON_EXTERN(LibrarySearchArgs)

struct LibraryHit {
  std::string entity_type;
  std::string entity_id;
  // Empty for ideas. project_name below is set exactly when this is.
  std::optional<std::string> project_id;
  std::optional<std::string> project_name;
  // Title and snippet are taken from the index row, while project, status and tags come from the
  // record.
  std::string title;
  std::string snippet;
  std::optional<std::string> status;
  // Markers have been removed, so this can be empty even for a hit that matched a tag filter.
  std::vector<std::string> tags;
  friend bool operator==(const LibraryHit&, const LibraryHit&) = default;
};
LUMI_JSON_RECORD(LibraryHit, entity_type, entity_id, project_id, project_name, title, snippet, status, tags)
LUMI_JSON_EXTERN(LibraryHit)

// ---- dependencies -------------------------------------------------------------------------------

struct EntityRef {
  // An id is looked up in a store chosen by its type, as complete() does in the search, so the two
  // travel together.
  std::string entity_type;
  std::string id;
  friend bool operator==(const EntityRef&, const EntityRef&) = default;
};
LUMI_JSON_RECORD(EntityRef, entity_type, id)
LUMI_JSON_EXTERN(EntityRef)

struct DepNode {
  std::string entity_type;
  std::string id;
  std::string title;
  // Free text and not an enum, so the type does not limit which relations can appear.
  std::string relation;
  std::optional<std::string> status;
  friend bool operator==(const DepNode&, const DepNode&) = default;
};
LUMI_JSON_RECORD(DepNode, entity_type, id, title, relation, status)
LUMI_JSON_EXTERN(DepNode)

struct DependencyView {
  // The same node type as its neighbours, so one piece of display code can handle the root and
  // both lists.
  DepNode root;
  // The two lists run in opposite directions: what the root depends on, and what depends on the
  // root.
  std::vector<DepNode> uses;
  std::vector<DepNode> used_by;
  // Plain texts and not nodes, so an entry has no type, title or status field of its own.
  std::vector<std::string> broken;
  friend bool operator==(const DependencyView&, const DependencyView&) = default;
};
LUMI_JSON_RECORD(DependencyView, root, uses, used_by, broken)
LUMI_JSON_EXTERN(DependencyView)

// ---- quick script -------------------------------------------------------------------------------

struct QuickScriptArgs {
  // Absent and empty are different values here, while the notes are a plain string that can be
  // empty but not absent.
  std::optional<std::string> title;
  std::string notes;
  std::optional<std::string> project_id;
  friend bool operator==(const QuickScriptArgs&, const QuickScriptArgs&) = default;
};
LUMI_JSON_RECORD(QuickScriptArgs, title, notes, project_id)
LUMI_JSON_EXTERN(QuickScriptArgs)

}  // namespace library::archive
