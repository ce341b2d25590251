// The facts of a media file as ffprobe reports them.
#pragma once

#include <cstdint>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "contracts/error.hpp"

namespace media::session {

// The first suitable video stream and the first audio stream of a file.
struct MediaInfo {
  std::string video_codec;
  std::string audio_codec;
  std::string pix_fmt;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float fps = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t channels = 0;
  bool has_video = false;
  bool has_audio = false;
};

// ffprobe's whole JSON document (format and streams), at normal priority, within the tool
// runner's probe time limit.
contracts::Result<nlohmann::json> probe_json(const std::filesystem::path& media);
// Condenses a document; never fails (missing or mistyped keys give the defaults). A cover
// picture ("attached_pic" the integer 1) is never the video stream.
MediaInfo media_info_from_probe(const nlohmann::json& doc);
contracts::Result<MediaInfo> probe(const std::filesystem::path& media);
// How long the first stream lasts from its packets' times: latest end minus earliest start.
// No readable packet line: INTEGRITY "El archivo no contiene datos legibles." (detail: the path).
contracts::Result<double> content_duration_s(const std::filesystem::path& media);
// The measure of content_duration_s over ffprobe's "pts_time,duration_time" lines; none when
// no line holds a readable time.
std::optional<double> duration_from_packet_lines(std::string_view csv);

}  // namespace media::session
