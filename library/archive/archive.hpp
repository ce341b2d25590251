// The catalogue operations behind the "library." commands. Each runs once per call on the
// command's worker, reads through the record store and the project services and writes through
// them, so every change reaches the front end as ENTITY_CHANGED. Reads are separate statements,
// not one transaction; the read-modify-writes of a piece row hold the piece's lock
// (core/store/piece_lock.hpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "contracts/capture_records.hpp"
#include "contracts/error.hpp"
#include "contracts/script_records.hpp"
#include "library/archive/types.hpp"

namespace core::context {
struct AppContext;
}
namespace core::store {
class Statement;
}

namespace library::archive {

using core::context::AppContext;
using contracts::Result;
using contracts::Script;

// ---- shared routines ------------------------------------------------------------------------------

inline constexpr std::string_view kMarkerPrefix = "estado-previo:";
inline constexpr std::string_view kBadDate = "La fecha debe tener el formato AAAA-MM-DD.";
inline constexpr std::string_view kManualStatus = "Los estados «Aprobada» y «Exportada» no se asignan a mano.";
inline constexpr std::string_view kManualStatusRecovery =
    "«Aprobada» la fija tu firma en Revisión; «Exportada», una exportación validada en Vorizur.";

// The fixed (table, column) pairs that may be counted; nothing else reaches the statement.
enum class CountKey : std::uint8_t {
  TranscriptsBySession,
  ClipCandidatesBySession,
  PiecesBySession,
  PiecesByProject,
  ScriptsByProject,
  SessionsByProject,
};
using Counts = std::unordered_map<std::string, std::uint32_t>;

// Rows per value of the column (NULLs not counted), in one grouped query.
Result<Counts> count_by(AppContext& ctx, CountKey key);
// Trimmed, leading '#' removed, empty and over-48-character tags dropped, later duplicates (ASCII
// letters compared without case) dropped; the input order kept.
std::vector<std::string> clean_tags(std::vector<std::string> tags);
// The canonical form (YYYY-MM-DD) of a date text, or INVALID_INPUT kBadDate.
Result<std::string> valid_date(std::string_view text);
bool is_marker(std::string_view tag);
// The marker of the status a piece leaves for ARCHIVED: older markers removed, the new one last.
void mark_archived(ContentPiece& piece, WorkflowStatus previous);
// REVIEW_REQUIRED when a manual change would move into APPROVED or EXPORTED.
contracts::Status check_manual_status(WorkflowStatus current, WorkflowStatus wanted);

using ProjectMap = std::unordered_map<std::string, Project>;
// Every project not in the trash, archived ones included, by id.
Result<ProjectMap> project_map(AppContext& ctx);
std::vector<PieceCard> piece_cards(const std::vector<ContentPiece>& pieces, const ProjectMap& projects);
ScriptCard script_card(const Script& script);
Result<std::vector<SessionCard>> session_cards(AppContext& ctx,
                                               const std::vector<contracts::capture::RecordingSession>& sessions);

// A project or session folder counts only when it is an absolute path naming a directory (a link
// to one included); an empty or relative text never names the working directory.
bool folder_present(std::string_view root_dir);

// ---- commands -----------------------------------------------------------------------------------

Result<LibraryTree> tree(AppContext& ctx, const TreeArgs& args);

// One row of "SELECT *" over `series`, its five columns read by name as texts.
Result<Series> row_to_series(const core::store::Statement& row);
Result<std::vector<Series>> series_list(AppContext& ctx, const std::optional<std::string>& line_id);
Result<Series> series_create(AppContext& ctx, const SeriesCreateArgs& args);
Result<Series> series_update(AppContext& ctx, const SeriesUpdateArgs& args);
Result<bool> series_delete(AppContext& ctx, std::string_view id);

Result<ContentPiece> piece_create(AppContext& ctx, const PieceCreateArgs& args);
Result<ContentPiece> piece_update(AppContext& ctx, const PieceUpdateArgs& args);
Result<bool> piece_delete(AppContext& ctx, std::string_view id);
Result<ContentPiece> piece_duplicate(AppContext& ctx, std::string_view id);
Result<Script> script_duplicate(AppContext& ctx, std::string_view id);
Result<Script> quick_script(AppContext& ctx, const QuickScriptArgs& args);

// (files, bytes) of the regular files below a folder; see core/paths/dir_size.hpp.
std::pair<std::uint32_t, std::uint64_t> dir_usage(const std::filesystem::path& dir);
// The five standard subfolders of a project folder measured in order; [] when the walk failed.
std::vector<FolderUsage> folder_usage(const std::string& root_dir);
Result<ProjectDetail> project_detail(AppContext& ctx, std::string_view id);

Result<std::vector<CalendarEntry>> calendar(AppContext& ctx, const CalendarArgs& args);
Result<HomeOverview> home(AppContext& ctx, const HomeArgs& args);
Result<std::vector<KanbanColumn>> kanban(AppContext& ctx, const KanbanArgs& args);
Result<BatchResult> batch(AppContext& ctx, const BatchArgs& args);
Result<std::vector<TagCount>> tags(AppContext& ctx);
Result<std::vector<LibraryHit>> search(AppContext& ctx, const LibrarySearchArgs& args);
Result<DependencyView> dependencies(AppContext& ctx, const std::string& entity_type, const std::string& id);

}  // namespace library::archive
