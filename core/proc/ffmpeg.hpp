// FFmpeg runs with progress, the FFmpeg version line and ffprobe's description of a media file.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "contracts/error.hpp"
#include "contracts/traits.hpp"
#include "core/proc/runner.hpp"
#include "core/proc/tools.hpp"

namespace core::proc {

// Put in front of the caller's arguments by run_ffmpeg.
inline const std::vector<std::string>& ffmpeg_fixed_args() {
  static const std::vector<std::string> args{"-hide_banner", "-nostdin", "-nostats", "-loglevel",
                                             "error",        "-progress", "pipe:1"};
  return args;
}

// The output time of one progress line of FFmpeg, in milliseconds: the value of a line that
// begins with "out_time_us=" or "out_time_ms=" (both microseconds). None for any other line and
// for a value that does not parse.
std::optional<double> progress_out_time_ms(std::string_view line);

// highest / total_ms clamped to 0..0.999; none when total_ms is absent or not above zero.
std::optional<float> progress_fraction(double highest_ms, std::optional<double> total_ms);

// Runs FFmpeg with `args` (inputs, filters, outputs: give outputs through file_output()) and
// reports the fraction of `total_ms` reached, with the text `step`, at every progress line.
// Stops FFmpeg when `progress` answers false, when its token fires or when `options.cancel`
// fires (CANCELLED), or when `options.timeout` elapses (TIMEOUT). An unsuccessful run gives the
// error of tool_failed("FFmpeg", ...). No final report is made.
contracts::Result<RunOutput> run_ffmpeg(std::optional<double> total_ms, std::vector<std::string> args,
                                        RunOptions options, std::string_view step,
                                        contracts::traits::ProgressSink& progress);

// Longest wait for the two queries below.
inline constexpr std::chrono::milliseconds kVersionTimeout{15000};
inline constexpr std::chrono::milliseconds kProbeTimeout{30000};

// The first line of "ffmpeg -version", trimmed; none when FFmpeg is missing, cannot be run or
// does not answer within `timeout`. Never fails.
std::optional<std::string> ffmpeg_version(std::chrono::milliseconds timeout = kVersionTimeout);

// ffprobe's JSON description (format and streams) of a media file. The path is handed to
// ffprobe in absolute form. Fails with ffprobe's lookup error, the runner's errors (TIMEOUT
// after `timeout`, CANCELLED through `cancel`), tool_failed("ffprobe", ...) or INVALID_INPUT for
// output that is not JSON.
contracts::Result<nlohmann::json> ffprobe_json(const std::filesystem::path& media,
                                               std::chrono::milliseconds timeout = kProbeTimeout,
                                               std::stop_token cancel = {});

}  // namespace core::proc
