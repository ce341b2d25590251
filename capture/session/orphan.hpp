// A recording process that an earlier run of the program left behind in a session folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace capture::session {

// The process id written in "captura.pid": the trimmed text as a decimal number above 0 that is
// a valid process id; none otherwise.
std::optional<std::uint32_t> parse_pid(std::string_view text);

// True only when the process runs FFmpeg (its executable's name is "ffmpeg" or that of the file
// the FFmpeg lookup resolves to) and works in `folder`. A recycled id, or an FFmpeg the user runs
// elsewhere, is never taken for the session's recorder.
bool is_session_ffmpeg(std::uint32_t pid, const std::filesystem::path& folder);

// SIGTERM, then up to 40 checks 100 ms apart, then SIGKILL and 200 ms. False when the process did
// not exist. Blocking (about 4.2 s at worst).
bool stop_orphan(std::uint32_t pid);

}  // namespace capture::session
