// The edit-list commands and the operations behind them: a piece's list made from a stretch of a
// session, lists read by id or by piece, saved whole with one history version per save and brought
// back from any version, subtitles from the session's transcript, automatic zooms from the recorded
// clicks and on-screen citations of library sources.
//
// Every write of a list goes through `save_edl`: it recomputes the length, validates against the
// session, keeps the stored piece, session and creation time, raises the revision by one, and
// stores the row and its next version in one transaction; ENTITY_CHANGED "edl" follows the commit.
// Writes of one list are serialised in the process: a command that changes a stored list holds
// the list's lock (`lock_edl`) from its read of the stored list to the end of its save, so an
// autosave landing in between is never lost and two saves never share a revision or a version.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/capture_records.hpp"
#include "contracts/edl_records.hpp"
#include "contracts/error.hpp"
#include "contracts/evidence_records.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/media_records.hpp"
#include "contracts/piece_records.hpp"
#include "core/router/router.hpp"
#include "core/rt/keyed_mutex.hpp"

namespace core::context {
struct AppContext;
}

namespace media::commands {

using contracts::media::EditDecisionList;
using contracts::media::TimeRange;

// ---- argument and result records ------------------------------------------------------------------

struct EdlCreateArgs {
  std::string session_id;
  TimeRange range;
  std::vector<TimeRange> cuts;
  contracts::media::AspectPreset aspect = contracts::media::AspectPreset::Vertical9x16;
  std::string title;
  std::optional<std::string> candidate_id;
  std::optional<std::string> piece_id;
};
LUMI_JSON_RECORD(EdlCreateArgs, session_id, range, (cuts, defaulted), aspect, title, candidate_id, piece_id)

struct EdlCreated {
  contracts::ContentPiece piece;
  EditDecisionList edl;
};
LUMI_JSON_RECORD(EdlCreated, piece, edl)

struct EdlIdArg {
  std::string edl_id;
};
LUMI_JSON_RECORD(EdlIdArg, edl_id)

struct PieceArg {
  std::string piece_id;
};
LUMI_JSON_RECORD(PieceArg, piece_id)

struct EdlSaveArgs {
  EditDecisionList edl;
  std::optional<std::string> summary;
};
LUMI_JSON_RECORD(EdlSaveArgs, edl, summary)

struct EdlRestoreArgs {
  std::string edl_id;
  std::uint32_t version = 0;
};
LUMI_JSON_RECORD(EdlRestoreArgs, edl_id, version)

struct CitationArgs {
  std::string edl_id;
  std::string source_id;
  std::optional<std::string> claim_id;
  TimeRange timeline;
};
LUMI_JSON_RECORD(CitationArgs, edl_id, source_id, claim_id, timeline)

// ---- texts ------------------------------------------------------------------------------------------

inline constexpr std::string_view kNeedsTitle = "La pieza necesita un título.";
inline constexpr std::string_view kPieceHasList = "Esta pieza ya tiene línea de tiempo.";
inline constexpr std::string_view kOtherSession = "La pieza pertenece a otra sesión.";
inline constexpr std::string_view kMovedList = "No se puede cambiar la pieza ni la sesión de una EDL existente.";
inline constexpr std::string_view kNoTranscript = "Esta sesión aún no tiene transcripción.";
inline constexpr std::string_view kNoTranscriptHelp =
    "Transcribe la sesión (en la nube o con un modelo descargado) o escribe los subtítulos a mano en la línea de "
    "tiempo.";
inline constexpr std::string_view kNoSubtitleTrack = "La pieza no tiene pista de subtítulos.";
inline constexpr std::string_view kZoomNeedsScreen =
    "El zoom automático necesita una pista de pantalla con clics registrados.";
inline constexpr std::string_view kNoClicks = "Esta sesión no tiene clics registrados.";
inline constexpr std::string_view kNoClicksHelp =
    "Añade el zoom a mano desde el inspector, o graba con el registro de clics activado.";
inline constexpr std::string_view kNoZoomTrack = "La pieza no tiene pista de zoom.";
inline constexpr std::string_view kCitationTooShort = "El rótulo debe durar al menos medio segundo dentro de la pieza.";
inline constexpr std::string_view kNoCitationTrack = "La pieza no tiene pista de rótulos bibliográficos.";

// History summaries.
inline constexpr std::string_view kCreatedSummary = "Pieza creada desde la sesión";
inline constexpr std::string_view kEditSummary = "Edición";
inline constexpr std::string_view kSubtitlesSummary = "Subtítulos generados desde la transcripción";
inline constexpr std::string_view kAutoZoomSummary = "Zoom automático desde clics";
inline constexpr std::string_view kCitationSummary = "Rótulo bibliográfico añadido";
// "Restaurada la versión {n}".
std::string restored_summary(std::uint32_t version);

// The shortest citation: half a second.
inline constexpr std::int64_t kMinCitationNs = 500'000'000;
// A script marker counts for a stretch up to 1.5 s after its start.
inline constexpr std::int64_t kScriptMarkerWindowNs = 1'500'000'000;

// ---- the list lock ------------------------------------------------------------------------------------

// Holds one list's lock until it goes. Not reentrant: a holder saves with the `save_edl` overload
// that takes it.
class EdlLock {
 public:
  EdlLock(EdlLock&&) noexcept = default;
  EdlLock& operator=(EdlLock&&) noexcept = default;
  const std::string& edl_id() const noexcept { return id_; }

 private:
  friend EdlLock lock_edl(std::string_view edl_id);
  EdlLock(core::rt::KeyedMutex::Guard guard, std::string id) : guard_(std::move(guard)), id_(std::move(id)) {}
  core::rt::KeyedMutex::Guard guard_;
  std::string id_;
};

// Waits for the list's lock (one per list id in the process).
EdlLock lock_edl(std::string_view edl_id);

// ---- operations ---------------------------------------------------------------------------------------

// Saves the whole list as described above, taking its lock for the time of the save; the list as
// saved (new duration, revision and times). Errors: the session's load, validation (INVALID_INPUT),
// CONFLICT kMovedList for a stored list of another piece or session, the store's.
contracts::Result<EditDecisionList> save_edl(core::context::AppContext& ctx, EditDecisionList list,
                                             std::string_view summary);
// The same for a caller that holds the list's lock already (since its read of the stored list).
contracts::Result<EditDecisionList> save_edl(core::context::AppContext& ctx, EditDecisionList list,
                                             std::string_view summary, const EdlLock& held);

// The script being read at the start of the stretch: of the markers with a script (in time
// order), the last at most 1.5 s after the start, else the earliest; none without such markers.
std::optional<std::string> script_for_range(const contracts::capture::RecordingSession& session,
                                            const TimeRange& range);

// Replaces the SUBTITLE items of the list's first SUBTITLES track with cues of the transcript laid
// on the timeline through the reference items, in the limits of the user's brand (32 × 2 without a
// profile); the track's emphases stay and every other item on it goes. INVALID_INPUT
// kNoSubtitleTrack without such a track; the list is unchanged on failure.
contracts::Status regenerate_subtitles(core::context::AppContext& ctx, EditDecisionList& list,
                                       const contracts::media::TimecodedTranscript& transcript);

// The one-line on-screen label of a source: "Family et al., Journal Year · doi:…" (or "· PMID …"),
// the first 80 characters of the title when there is neither an author nor a journal or year.
std::string citation_label(const contracts::evidence::SourceRecord& source);

// The commands' bodies.
contracts::Result<EdlCreated> edl_create(core::context::AppContext& ctx, const EdlCreateArgs& args);
contracts::Result<EditDecisionList> edl_get(core::context::AppContext& ctx, std::string_view edl_id);
// The piece's newest list (latest parsed updated_at, then the greater id), or none.
contracts::Result<std::optional<EditDecisionList>> edl_for_piece(core::context::AppContext& ctx,
                                                                 std::string_view piece_id);
contracts::Result<EditDecisionList> edl_save(core::context::AppContext& ctx, EdlSaveArgs args);
contracts::Result<EditDecisionList> edl_restore(core::context::AppContext& ctx, const EdlRestoreArgs& args);
contracts::Result<EditDecisionList> edl_subtitles(core::context::AppContext& ctx, std::string_view edl_id);
contracts::Result<EditDecisionList> edl_auto_zoom(core::context::AppContext& ctx, std::string_view edl_id);
contracts::Result<EditDecisionList> edl_add_citation(core::context::AppContext& ctx, const CitationArgs& args);

// Registers, in this order: "media.edl_create", "media.edl_get", "media.edl_for_piece",
// "media.edl_save", "media.edl_restore", "media.edl_subtitles", "media.edl_auto_zoom",
// "media.edl_add_citation".
void register_edl_commands(core::router::CommandRouter& router);

}  // namespace media::commands
