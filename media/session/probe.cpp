/*
 * Condenses ffprobe's answers in two separate ways. probe fetches the JSON document and
 * media_info_from_probe reduces it to the first usable video and audio streams through small
 * readers that turn a missing or mistyped key into a default instead of an error.
 * content_duration_s runs ffprobe again for packet times and lets duration_from_packet_lines
 * measure the span, so its result does not depend on a duration stated in the file's headers.
 */
#include "media/session/probe.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "contracts/json/dialect.hpp"
#include "core/proc/ffmpeg.hpp"
#include "core/proc/runner.hpp"

namespace media::session {

using contracts::AppError;
using contracts::ErrorCode;
using contracts::fail;

namespace {

float read_f32(std::string_view text, bool& ok) {
  float v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be consumed: "25x" reads a 25 but is not ok, so callers use their own
  // default.
  ok = r.ec == std::errc() && r.ptr == text.data() + text.size() && !text.empty();
  return v;
}

// "30000/1001" -> 29.97003; a numerator that does not read is 0, a denominator 1; a zero
// denominator gives 0.
float frame_rate(const nlohmann::json& stream, const char* key) {
  const auto it = stream.find(key);
  const std::string text = it != stream.end() && it->is_string() ? it->get<std::string>() : std::string("0/1");
  const auto slash = text.find('/');
  const std::string_view num = std::string_view(text).substr(0, slash);
  // Without a slash the whole text is the numerator, so "25" gives 25 / 1.
  const std::string_view den = slash == std::string::npos ? std::string_view("1") : std::string_view(text).substr(slash + 1);
  bool ok = false;
  float n = read_f32(num, ok);
  if (!ok) n = 0;
  float d = read_f32(den, ok);
  if (!ok) d = 1;
  if (d == 0) return 0;
  return n / d;
}

std::uint32_t u32_integer(const nlohmann::json& stream, const char* key) {
  const auto it = stream.find(key);
  if (it == stream.end()) return 0;
  if (it->is_number_unsigned()) return static_cast<std::uint32_t>(it->get<std::uint64_t>());
  if (it->is_number_integer()) {
    const auto v = it->get<std::int64_t>();
    // A negative number is treated like a missing one, since a cast would turn it into a huge
    // size.
    return v >= 0 ? static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)) : 0;
  }
  return 0;
}

std::string text_of(const nlohmann::json& stream, const char* key) {
  const auto it = stream.find(key);
  return it != stream.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A decimal text: an optional "+" and ASCII digits only, at most 4294967295; anything else 0.
std::uint32_t rate_text(const nlohmann::json& stream, const char* key) {
  const auto it = stream.find(key);
  if (it == stream.end() || !it->is_string()) return 0;
  std::string_view s = it->get_ref<const std::string&>();
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps v within 32 bits before the next multiplication, so a text of
    // any length cannot overflow the 64-bit sum. "4294967296" gives 0.
    if (v > 4294967295ULL) return 0;
  }
  return static_cast<std::uint32_t>(v);
}

bool cover_picture(const nlohmann::json& stream) {
  const auto d = stream.find("disposition");
  if (d == stream.end() || !d->is_object()) return false;
  const auto a = d->find("attached_pic");
  if (a == d->end() || !a->is_number_integer()) return false;
  return a->is_number_unsigned() ? a->get<std::uint64_t>() == 1 : a->get<std::int64_t>() == 1;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// Surrounding blanks are allowed but trailing text is not, so "N/A" and "1.5s" both give nullopt.
std::optional<double> read_f64(std::string_view s) {
  s = trim(s);
  if (s.empty()) return std::nullopt;
  double v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

contracts::Result<nlohmann::json> probe_json(const std::filesystem::path& media) {
  return core::proc::ffprobe_json(media);
}

MediaInfo media_info_from_probe(const nlohmann::json& doc) {
  MediaInfo info;
  if (!doc.is_object()) return info;
  const auto streams = doc.find("streams");
  if (streams == doc.end() || !streams->is_array()) return info;
  for (const auto& s : *streams) {
    if (!s.is_object()) continue;
    const auto type = s.find("codec_type");
    if (type == s.end() || !type->is_string()) continue;
    const auto& t = type->get_ref<const std::string&>();
    if (t == "video" && !info.has_video) {
      // Skipped without setting has_video, so a real video stream after the cover picture can
      // still be taken.
      if (cover_picture(s)) continue;
      info.width = u32_integer(s, "width");
      info.height = u32_integer(s, "height");
      info.fps = frame_rate(s, "avg_frame_rate");
      // An average of "0/0" has a zero denominator and gives 0, which leads to the second key. The
      // negated test also catches NaN, for which "fps <= 0" would be false.
      if (!(info.fps > 0)) info.fps = frame_rate(s, "r_frame_rate");
      info.video_codec = text_of(s, "codec_name");
      info.pix_fmt = text_of(s, "pix_fmt");
      info.has_video = true;
    } else if (t == "audio" && !info.has_audio) {
      // ffprobe writes the sample rate as a JSON string but the channel count as a number, hence
      // the two different readers.
      info.sample_rate = rate_text(s, "sample_rate");
      info.channels = u32_integer(s, "channels");
      info.audio_codec = text_of(s, "codec_name");
      info.has_audio = true;
    }
  }
  return info;
}

contracts::Result<MediaInfo> probe(const std::filesystem::path& media) {
  auto doc = probe_json(media);
  if (!doc) return fail(std::move(doc.error()));
  return media_info_from_probe(*doc);
}

// Packets arrive in decoding order, so times may go backwards and both extremes are tracked over
// all the lines. The lines "0.0,0.5", "1.0,0.5" and "0.5,0.5" give an earliest start of 0 and a
// latest end of 1.5, so 1.5 seconds.
std::optional<double> duration_from_packet_lines(std::string_view csv) {
  const std::string text = contracts::json::make_valid_utf8(csv);
  std::string_view rest = text;
  std::optional<double> earliest;
  double latest = 0;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto comma = line.find(',');
    const auto t = read_f64(line.substr(0, comma));
    // A packet without a readable time is passed over, not counted as time 0, which could move the
    // earliest start.
    if (!t) continue;
    double d = 0;
    if (comma != std::string_view::npos) {
      std::string_view field = line.substr(comma + 1);
      field = field.substr(0, field.find(','));
      // An unreadable duration counts as 0, so the packet still contributes its start time.
      d = read_f64(field).value_or(0.0);
    }
    earliest = earliest ? std::fmin(*earliest, *t) : *t;
    latest = std::fmax(latest, *t + d);
  }
  if (!earliest) return std::nullopt;
  const double span = latest - *earliest;
  return span < 0 ? 0.0 : span;
}

contracts::Result<double> content_duration_s(const std::filesystem::path& media) {
  auto program = core::proc::ffprobe();
  if (!program) return fail(std::move(program.error()));
  // The protocol list limits ffprobe to local files and pipes, so a playlist given as media cannot
  // make it open network addresses.
  auto out = core::proc::run(*program,
                             {"-v", "error", "-protocol_whitelist", "file,pipe", "-select_streams", "0",
                              "-show_entries", "packet=pts_time,duration_time", "-of", "csv=p=0",
                              core::proc::file_output(media)},
                             core::proc::RunOptions{});
  if (!out) return fail(std::move(out.error()));
  // Output is parsed only after a successful exit, since a run that broke off could have printed
  // part of the packets and yield too short a duration.
  if (!out->success) return fail(core::proc::tool_failed("ffprobe", *out));
  const auto span = duration_from_packet_lines(out->stdout);
  if (!span) {
    return fail(AppError::make(ErrorCode::Integrity, "El archivo no contiene datos legibles.")
                    .with_detail(contracts::json::make_valid_utf8(media.native())));
  }
  return *span;
}

}  // namespace media::session
