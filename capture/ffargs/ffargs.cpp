/*
 * Builds the FFmpeg command lines for recording and for the live preview, and parses FFmpeg's
 * version line and segment list. Both builders write the common options, then all inputs, then the
 * outputs; recording puts one segmented output per track before the preview and meter outputs that
 * both share. The stream maps use a plan's position as the FFmpeg input number, so each plan must
 * supply exactly one input, in the same order. Output paths under .tmp are relative, so they
 * depend on the folder FFmpeg runs in. The run number in the file names keeps one run from
 * overwriting another's segments.
 */
#include "capture/ffargs/ffargs.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "capture/text/numbers.hpp"

namespace capture::ffargs {

using contracts::capture::TrackKind;

namespace {

bool is_video(TrackKind kind) { return kind == TrackKind::Camera || kind == TrackKind::Screen; }
bool is_audio(TrackKind kind) { return kind == TrackKind::Microphone || kind == TrackKind::SystemAudio; }

void head(std::vector<std::string>& args) {
  // -y replaces existing files without a prompt that would stall the process. -nostats silences
  // the periodic status line; progress goes to the -progress file instead.
  for (const char* a : {"-hide_banner", "-loglevel", "info", "-nostats", "-y"}) args.emplace_back(a);
}

void inputs_of(std::vector<std::string>& args, const std::vector<InputPlan>& inputs) {
  for (const auto& in : inputs) args.insert(args.end(), in.input.input_args.begin(), in.input.input_args.end());
}

void append(std::vector<std::string>& args, std::initializer_list<std::string_view> more) {
  for (auto a : more) args.emplace_back(a);
}

// At 48 kHz, 4800 samples make one reading every 0.1 s, and reset=1 makes each reading cover its
// own block only. The string ends at "file=" because the path is appended to it.
constexpr std::string_view kMeterFilterHead =
    "asetnsamples=4800,astats=metadata=1:reset=1:measure_overall=Peak_level+RMS_level:measure_perchannel=none,"
    "ametadata=mode=print:file=";

}  // namespace

// Two digits are a minimum: run 3 gives "r03" and run 100 gives "r100".
std::string run_tag(std::uint32_t run) { return fmt::format("r{:02}", run); }

std::string list_path(std::string_view dir, std::uint32_t run) {
  return fmt::format("{}/lista_{}.csv", dir, run_tag(run));
}

// FFmpeg itself fills in %06d: folder "camera" and run 3 give camera/r03_000000.mkv as the first
// file when numbering starts at 0.
std::string segment_pattern(std::string_view dir, std::uint32_t run, TrackKind kind) {
  return fmt::format("{}/{}_%06d.{}", dir, run_tag(run), is_video(kind) ? "mkv" : "mka");
}

std::string progress_path(std::uint32_t run) { return fmt::format(".tmp/progreso_{}.txt", run_tag(run)); }
std::string meter_path(std::uint32_t run) { return fmt::format(".tmp/medidor_{}.log", run_tag(run)); }

// No run tag: there is one still per track kind, overwritten in place.
std::string still_path(TrackKind kind) {
  return fmt::format(".tmp/vista_{}.jpg", contracts::capture::track_dir_name(kind));
}

// to_chars ignores the locale, so the separator is always a point: 2000 gives "2" and 2500 gives
// "2.5".
std::string seconds_text(std::uint32_t segment_ms) {
  char buf[64];
  const double seg = static_cast<double>(segment_ms) / 1000.0;
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, seg);
  return std::string(buf, end);
}

std::string fps_text(float fps) {
  const double value = fps;
  const double rounded = std::round(value);
  char buf[400];
  // Rates within 0.01 of a whole number are written as that number: 29.995 becomes "30", while
  // 29.97 becomes "29.970".
  if (std::fabs(value - rounded) < 0.01) {
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, rounded, std::chars_format::fixed, 0);
    return std::string(buf, end);
  }
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 3);
  return ec == std::errc{} ? std::string(buf, end) : std::string("0");
}

// Frames in one segment, used as the keyframe interval: 30 fps × 2000 ms gives 60, and 29.97 ×
// 2500 ms is 74.925, so 75.
std::string gop_text(float fps, std::uint32_t segment_ms) {
  const double g = std::round(static_cast<double>(fps) * (static_cast<double>(segment_ms) / 1000.0));
  std::uint64_t gop = 1;
  // NaN and anything below one frame become 1. The upper bound is applied before the cast, because
  // converting an out-of-range double to an integer is undefined.
  if (std::isnan(g) || g < 1.0) {
    gop = 1;
  } else if (g >= 4294967295.0) {
    gop = 4294967295u;
  } else {
    gop = static_cast<std::uint64_t>(g);
  }
  return std::to_string(gop);
}

void preview_and_meter(std::vector<std::string>& args, const std::vector<InputPlan>& inputs, std::uint32_t run) {
  std::optional<std::size_t> primary;
  // Two passes, so a camera wins even when a screen comes before it in the list; the screen is
  // primary only without a camera.
  for (std::size_t i = 0; i < inputs.size() && !primary; ++i) {
    if (inputs[i].kind == TrackKind::Camera) primary = i;
  }
  for (std::size_t i = 0; i < inputs.size() && !primary; ++i) {
    if (inputs[i].kind == TrackKind::Screen) primary = i;
  }
  if (primary) {
    args.emplace_back("-map");
    args.push_back(fmt::format("{}:v", *primary));
    // The primary picture goes to stdout as a stream of JPEGs at 10 fps. The -2 keeps the aspect
    // ratio with an even width: 1920×1080 becomes 640×360.
    append(args, {"-vf", "fps=10,scale=-2:360", "-c:v", "mjpeg", "-q:v", "7", "-an", "-f", "image2pipe", "pipe:1"});
  }
  for (std::size_t j = 0; j < inputs.size(); ++j) {
    if (!is_video(inputs[j].kind) || primary == j) continue;
    args.emplace_back("-map");
    args.push_back(fmt::format("{}:v", j));
    // Another video input refreshes a single file twice a second. Atomic writing means a reader
    // never opens a half-written image.
    append(args, {"-vf", "fps=2,scale=-2:360", "-c:v", "mjpeg", "-q:v", "7", "-an", "-f", "image2", "-update", "1",
                  "-atomic_writing", "1"});
    args.push_back(still_path(inputs[j].kind));
  }
  for (std::size_t m = 0; m < inputs.size(); ++m) {
    if (!is_audio(inputs[m].kind)) continue;
    args.emplace_back("-map");
    args.push_back(fmt::format("{}:a", m));
    args.emplace_back("-af");
    // direct=1 avoids buffering, so readings reach the file as they are made. The audio itself
    // goes to the null output.
    args.push_back(fmt::format("{}{}:direct=1", kMeterFilterHead, meter_path(run)));
    append(args, {"-f", "null", "-"});
    // Only the first audio input is metered.
    break;
  }
}

std::vector<std::string> record_args(const std::vector<InputPlan>& inputs, const RecordOptions& options) {
  std::vector<std::string> args;
  head(args);
  inputs_of(args, inputs);
  const std::string seg = seconds_text(options.segment_ms);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const auto& in = inputs[i];
    if (is_video(in.kind)) {
      const bool camera = in.kind == TrackKind::Camera;
      const std::string gop = gop_text(in.fps, options.segment_ms);
      args.emplace_back("-map");
      args.push_back(fmt::format("{}:v", i));
      append(args, {"-c:v", "libx264", "-preset", camera ? "veryfast" : "ultrafast", "-tune", "zerolatency", "-crf",
                    camera ? "18" : "20", "-pix_fmt", "yuv420p", "-r"});
      args.push_back(fps_text(in.fps));
      // The segment muxer cuts only at keyframes. Equal -g and -keyint_min with scene cuts off
      // keep the spacing regular, and the forced expression puts a keyframe at each multiple of
      // the segment length: 0, 2, 4 s for 2000 ms.
      append(args, {options.legacy_vsync ? "-vsync" : "-fps_mode", "cfr", "-g", gop, "-keyint_min", gop,
                    "-sc_threshold", "0", "-force_key_frames"});
      args.push_back(fmt::format("expr:gte(t,n_forced*{})", seg));
      args.emplace_back("-an");
    } else if (is_audio(in.kind)) {
      args.emplace_back("-map");
      args.push_back(fmt::format("{}:a", i));
      append(args, {"-c:a", "pcm_s24le", "-ar", "48000", "-vn"});
    } else {
      continue;
    }
    const auto start = options.start_numbers.find(in.track_id);
    // Timestamps restart in each file, and short clusters with flushing keep data reaching the
    // disk while a segment is still open. The live list flag suits a list that is read during
    // recording.
    append(args, {"-f", "segment", "-segment_time", seg, "-segment_format", "matroska", "-segment_format_options",
                  "cluster_time_limit=500:flush_packets=1", "-reset_timestamps", "1", "-segment_list"});
    args.push_back(list_path(in.dir, options.run));
    append(args, {"-segment_list_type", "csv", "-segment_list_flags", "+live", "-segment_start_number"});
    // A track with no entry starts numbering its segments at 0.
    args.push_back(std::to_string(start == options.start_numbers.end() ? 0u : start->second));
    args.push_back(segment_pattern(in.dir, options.run, in.kind));
  }
  preview_and_meter(args, inputs, options.run);
  args.emplace_back("-progress");
  args.push_back(progress_path(options.run));
  return args;
}

std::vector<std::string> preview_args(const std::vector<InputPlan>& inputs) {
  std::vector<std::string> args;
  head(args);
  inputs_of(args, inputs);
  // The preview always uses the paths of run 0, such as .tmp/medidor_r00.log.
  preview_and_meter(args, inputs, 0);
  args.emplace_back("-progress");
  args.push_back(progress_path(0));
  return args;
}

namespace {

// A run of decimal digits at `pos` that fits in 32 bits; advances `pos` past the digits read.
std::optional<std::uint32_t> read_number(std::string_view text, std::size_t& pos) {
  const std::size_t start = pos;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
  if (pos == start) return std::nullopt;
  std::uint32_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data() + start, text.data() + pos, value);
  // A number too big for 32 bits gives nothing, yet pos has already moved past its digits.
  if (ec != std::errc{}) return std::nullopt;
  return value;
}

}  // namespace

// True when FFmpeg needs -vsync, since -fps_mode arrived with 5.1: "n4.4" and "5.0.1" give true,
// "5.1" and "6.0" false. A line without a recognisable version gives false.
bool legacy_vsync(std::string_view version_line) {
  constexpr std::string_view kMark = "ffmpeg version ";
  const auto at = version_line.find(kMark);
  std::string_view v = at == std::string_view::npos ? std::string_view{} : version_line.substr(at + kMark.size());
  std::size_t pos = 0;
  while (pos < v.size() && v[pos] == 'n') ++pos;
  const auto major = read_number(v, pos);
  // A major above 99, as in a build named by its year, is not a release number and counts as new.
  if (!major || *major < 1 || *major > 99) return false;
  if (pos >= v.size()) return *major <= 5;
  ++pos;
  const auto minor = read_number(v, pos);
  // With no minor number to read, a bare 5 counts as the older kind.
  if (!minor) return *major <= 5;
  return *major < 5 || (*major == 5 && *minor == 0);
}

// Splits from the right, so commas in the name survive: "r03_000004.mkv,8.0,10.0" gives that name,
// 8 and 10.
std::optional<ListLine> parse_list_line(std::string_view line) {
  line = text::trim_ascii(line);
  const auto last = line.rfind(',');
  // With the last comma at position 0, last - 1 below would wrap round and search the whole line.
  if (last == std::string_view::npos || last == 0) return std::nullopt;
  const auto middle = line.rfind(',', last - 1);
  if (middle == std::string_view::npos) return std::nullopt;
  const std::string_view name = line.substr(0, middle);
  const auto start = text::parse_f64(line.substr(middle + 1, last - middle - 1));
  const auto end = text::parse_f64(line.substr(last + 1));
  if (!start || !end || name.empty()) return std::nullopt;
  // Only a plain file name is accepted, so an entry cannot point outside the track's folder.
  if (name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  // Written as a negation so that NaN is refused too; a segment of zero length passes.
  if (!(*end >= *start)) return std::nullopt;
  return ListLine{std::string(name), *start, *end};
}

}  // namespace capture::ffargs
