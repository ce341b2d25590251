// Removal of a session folder that never received recorded material.
#pragma once

#include <filesystem>
#include <string_view>

namespace capture::actor {

// Removes the session folder `dir` with everything in it, unless something shows it may still
// hold recorded material or may not be the folder of that session:
// - `dir` is not a real folder (missing, a symbolic link, unreadable);
// - its "session.json" does not read as a session whose id is `session_id`;
// - one of its subfolders holds, at its first level, an entry whose name ends in ".mkv", ".mka",
//   ".jsonl" or ".webm";
// - the folder, one of its subfolders or one of their entries cannot be read (what cannot be seen
//   may be media).
// Files directly inside `dir` ("session.json", "journal.jsonl", ...) do not keep it. Reports
// nothing; a failed removal is left as it is. Blocking.
void remove_empty_session_dir(const std::filesystem::path& dir, std::string_view session_id);

}  // namespace capture::actor
