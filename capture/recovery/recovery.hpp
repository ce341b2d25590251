// Settling, at start-up, the recording sessions that an earlier run left unfinished.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "contracts/capture_records.hpp"
#include "contracts/error.hpp"
#include "core/context/context.hpp"

namespace capture::recovery {

inline constexpr std::string_view kLogModule = "capture::recovery";
inline constexpr std::string_view kRecoverableMessage = "hay sesiones de grabación recuperables";
// Logged when a session's id cannot name a folder ("../..", "a/b", ...): the session is left alone.
inline constexpr std::string_view kBadIdMessage = "sesión con un identificador que no es un nombre de carpeta; no se toca";
inline constexpr std::string_view kScanFailedMessage = "no se pudo revisar el estado de sesiones anteriores";

// What the track folders of a session say about recorded media.
enum class MediaPresence : std::uint8_t {
  Present,  // some track folder holds a regular, non-empty file not named "*.csv"
  Absent,   // every track folder was read and none holds such a file
  Unknown,  // no such file seen, but the session folder, a track folder or an entry could not be
            // read, or a track's `dir` does not name a folder inside the session folder
};

// Looks at the first level of each track's folder (`folder` joined with the track's `dir`)
// without following symbolic links of the entries. Blocking.
MediaPresence find_media(const contracts::capture::RecordingSession& session, const std::filesystem::path& folder);

// True only when recorded media was seen; unreadable folders count as empty.
bool has_media(const contracts::capture::RecordingSession& session, const std::filesystem::path& folder);

// True when `dir` is a non-empty relative path made only of plain names (no root, no "." or "..").
bool is_inside_name(std::string_view dir);

// Settles every unfinished session (stored in PREFLIGHT, READY, RECORDING, PAUSED or FINALIZING)
// and every session folder under a project's "originales" whose manifest the store does not
// know and whose state is not IDLE:
// - READY_TO_EDIT (the manifest is the truth): stored as it is;
// - recorded media present: RECOVERABLE in the manifest and the store, counted;
// - recorded media known to be absent: the row is deleted and the folder removed when it holds
//   no media (capture::actor::remove_empty_session_dir);
// - media presence unknown (a folder that cannot be read or is missing): left for the next start.
// A manifest found under "originales" whose `root_dir` is not that folder, and any folder that is
// a symbolic link, is not acted on. Returns how many sessions it left RECOVERABLE; a store failure
// while listing, looking up or writing ends the scan with that error (what was settled stays
// settled). Blocking; runs before any capture command exists.
contracts::Result<std::uint32_t> startup_scan(core::context::AppContext& ctx);

// The start-up step: runs the scan and reports only through the log (a warning on failure, an
// information line with the count when sessions became recoverable). Never fails.
void run_startup_scan(core::context::AppContext& ctx);

}  // namespace capture::recovery
