// The one audio file the analysis jobs of a recording session work on: a 16 kHz mono 16-bit WAV
// of one track, made by the media area's video processor when one is registered, else by FFmpeg
// joining the track's segment files, and kept in the cache for every later job.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "contracts/capture_records.hpp"
#include "contracts/error.hpp"
#include "contracts/traits.hpp"

namespace core::context {
struct AppContext;
}
namespace core::paths {
class AppPaths;
}

namespace analysis::session_audio {

inline constexpr std::string_view kExtractStep = "Preparando el audio para el análisis";

// The first MICROPHONE track with segments, else the first SYSTEM_AUDIO track with segments, else
// the first other track (not CLICKS) with segments and a sample rate; else NOT_FOUND.
contracts::Result<const contracts::capture::Track*> pick_audio_track(const contracts::capture::RecordingSession& session);

// An id that may be one component of a path: not empty, no "/" or NUL, not "." or "..".
// Anything else is INVALID_INPUT, refused before a path is built.
contracts::Status check_path_id(std::string_view id);

// "<cache>/analysis/<session id>/<track id>.wav". Check both ids with check_path_id first.
std::filesystem::path analysis_wav_path(const core::paths::AppPaths& paths, std::string_view session_id,
                                        std::string_view track_id);

// One line of FFmpeg's concat list: "file '<path>'" and a line feed, every "'" written as "'\''"
// (invalid UTF-8 replaced). The extraction writes its list through core::proc::concat_list, which
// makes the same lines and refuses a path holding a line break.
std::string concat_entry(const std::filesystem::path& path);

// The chosen track, its analysis WAV and how the WAV's times meet the session clock.
struct AnalysisAudio {
  contracts::capture::Track track;
  std::filesystem::path wav;
  // True for the video processor's file, whose first sample is session time 0 (silence before
  // a late track included); false for the fallback, which lays the segments end to end.
  bool session_clock = false;
};
contracts::Result<AnalysisAudio> analysis_audio_file(core::context::AppContext& ctx,
                                                     const contracts::capture::RecordingSession& session,
                                                     contracts::traits::ProgressSink& progress);

// The chosen track and the path of its analysis WAV (analysis_audio_file without the clock). An existing file at the built-in path is
// reused as it is; one extraction per WAV path runs at a time in this process, so a second caller
// waits and then finds the finished file.
contracts::Result<std::pair<contracts::capture::Track, std::filesystem::path>> analysis_audio(
    core::context::AppContext& ctx, const contracts::capture::RecordingSession& session,
    contracts::traits::ProgressSink& progress);

}  // namespace analysis::session_audio
