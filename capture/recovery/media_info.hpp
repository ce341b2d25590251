// The media facts of a track (codec, size, frame rate, sample rate, channels) taken from one of
// its segment files.
#pragma once

#include <filesystem>

#include <nlohmann/json.hpp>

#include "contracts/capture_records.hpp"

namespace capture::recovery {

// Applies ffprobe's JSON answer for one segment to the track: the first stream's codec, and for
// video its width, height and frame rate ("num/den"), otherwise its sample rate and channels.
// Values absent or of another type leave the track's earlier value.
void apply_media_info(contracts::capture::Track& track, const nlohmann::json& probe);

// Probes the file and applies the answer; any failure leaves the track as it is. Blocking.
void fill_media_info(contracts::capture::Track& track, const std::filesystem::path& segment);

}  // namespace capture::recovery
