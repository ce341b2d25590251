// Whether a rendered MP4 file is fit to be delivered: ffprobe's stream facts, one full decoding
// pass (black stretches, true peak), the order of the top-level boxes, the hash and the size.
// A file that fails the checks is data (sentences in `failures`), never an error; an error means
// the check could not be made.
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "contracts/edl_records.hpp"
#include "contracts/error.hpp"
#include "contracts/media_records.hpp"

namespace media::validate {

using contracts::media::TimeRange;

// The findings of the decoding pass's log.
struct Analysis {
  std::vector<TimeRange> black;
  std::optional<float> true_peak_db;
};

// Checks `path` against the settings' size, rate and sample rate and the expected duration in
// milliseconds; black inside `ignored` (widened by 0.12 s each side) does not count. `cancel`
// stops the decoding pass (CANCELLED); a default token never fires.
contracts::Result<contracts::media::ExportValidation> validate_export_ignoring(
    const std::filesystem::path& path, const contracts::media::ExportSettings& settings,
    const std::vector<TimeRange>& ignored, double expected_duration_ms, std::stop_token cancel = {});

// The timeline ranges of the enabled full-screen context cards on visible tracks.
std::vector<TimeRange> full_card_ranges(const contracts::media::EditDecisionList& edl);

// The black ranges that still count once the ignored ones are taken out.
std::vector<TimeRange> discount_intended(std::vector<TimeRange> black, const std::vector<TimeRange>& ignored);

// The black ranges ("black_start:" / "black_end:" words) and the last true peak of the loudness
// summary in an FFmpeg log.
Analysis parse_analysis(std::string_view log);

// Whether "moov" comes before "mdat" among the file's top-level boxes. Reads the file directly.
contracts::Result<bool> is_faststart(const std::filesystem::path& path);

// A stream's "duration" member (a JSON string) in seconds; none when missing, not a string or
// not a number.
std::optional<double> stream_duration_s(const nlohmann::json& stream);

// The FFmpeg arguments of the decoding pass over `path`.
std::vector<std::string> analysis_args(std::string_view path);

}  // namespace media::validate
