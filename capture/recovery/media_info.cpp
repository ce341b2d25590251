/*
 * Copies what ffprobe reports about a segment's first stream into a track. Each value is checked
 * for type and range on its own, and one that is missing or unusable leaves the track's present
 * value in place.
 */
#include "capture/recovery/media_info.hpp"

#include <limits>

#include "capture/text/numbers.hpp"
#include "core/proc/ffmpeg.hpp"

namespace capture::recovery {

namespace {

// Parsed JSON may hold an integer as unsigned or signed, so both forms are accepted; negatives,
// fractions and strings give nothing.
std::optional<std::uint64_t> non_negative(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// Returns a reference, so a missing key yields a static null that outlives the call; callers then
// need only their type check.
const nlohmann::json& field(const nlohmann::json& obj, const char* key) {
  static const nlohmann::json kNull;
  const auto it = obj.find(key);
  return it == obj.end() ? kNull : *it;
}

}  // namespace

void apply_media_info(contracts::capture::Track& track, const nlohmann::json& probe) {
  if (!probe.is_object()) return;
  const auto& streams = field(probe, "streams");
  if (!streams.is_array() || streams.empty() || !streams[0].is_object()) return;
  const auto& s = streams[0];
  if (const auto& codec = field(s, "codec_name"); codec.is_string()) track.codec = codec.get<std::string>();
  const auto& type = field(s, "codec_type");
  if (type.is_string() && type.get<std::string>() == "video") {
    // A width too large for the field is ignored rather than cut down by the cast.
    if (auto w = non_negative(field(s, "width")); w && *w <= std::numeric_limits<std::uint32_t>::max()) {
      track.width = static_cast<std::uint32_t>(*w);
    }
    if (auto h = non_negative(field(s, "height")); h && *h <= std::numeric_limits<std::uint32_t>::max()) {
      track.height = static_cast<std::uint32_t>(*h);
    }
    if (const auto& rate = field(s, "r_frame_rate"); rate.is_string()) {
      const std::string text = rate.get<std::string>();
      const auto slash = text.find('/');
      if (slash != std::string::npos) {
        const auto num = text::parse_f32(std::string_view(text).substr(0, slash));
        const auto den = text::parse_f32(std::string_view(text).substr(slash + 1));
        // The rate is a fraction: "30000/1001" gives about 29.97, while "0/0" fails the
        // denominator test and leaves fps alone.
        if (num && den && *den > 0) track.fps = *num / *den;
      }
    }
  } else {
    // Reached for every stream not marked as video, even one without a type. The sample rate is
    // expected as a string, the channel count as a number.
    if (const auto& rate = field(s, "sample_rate"); rate.is_string()) {
      if (auto r = text::parse_u32(rate.get<std::string>())) track.sample_rate = *r;
    }
    if (auto c = non_negative(field(s, "channels")); c && *c <= 255) track.channels = static_cast<std::uint8_t>(*c);
  }
}

void fill_media_info(contracts::capture::Track& track, const std::filesystem::path& segment) {
  auto probe = core::proc::ffprobe_json(segment);
  // A failed probe is not reported; the track simply stays as it was.
  if (probe) apply_media_info(track, *probe);
}

}  // namespace capture::recovery
