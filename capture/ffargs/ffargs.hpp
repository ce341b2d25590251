// The command lines of the capture FFmpeg processes: one recording run (every track segmented,
// plus the live preview, still images and the level log) and the preview-only run before
// recording. Pure: nothing here touches a file, a process or a clock. Every relative path resolves
// inside the session folder, which is the child's working folder.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/capture_records.hpp"
#include "contracts/traits.hpp"

namespace capture::ffargs {

// One FFmpeg input of a session; its position in the list is its FFmpeg input index.
struct InputPlan {
  std::string track_id;
  contracts::traits::CaptureInputSpec input;  // `input_args` ends with "-i" and the device argument
  std::string dir;                    // the track's folder, relative to the session folder
  float fps = 0;                      // video inputs only
  contracts::capture::TrackKind kind = contracts::capture::TrackKind::Camera;
};

struct RecordOptions {
  std::map<std::string, std::uint32_t, std::less<>> start_numbers;  // absent track: 0
  std::uint32_t run = 0;
  std::uint32_t segment_ms = 2000;
  bool legacy_vsync = false;
};

// "r01", "r12", "r123".
std::string run_tag(std::uint32_t run);
// "{dir}/lista_r01.csv", "{dir}/r01_%06d.mkv" (video) or ".mka" (audio).
std::string list_path(std::string_view dir, std::uint32_t run);
std::string segment_pattern(std::string_view dir, std::uint32_t run, contracts::capture::TrackKind kind);
// ".tmp/progreso_r01.txt", ".tmp/medidor_r01.log".
std::string progress_path(std::uint32_t run);
std::string meter_path(std::uint32_t run);
// ".tmp/vista_camara.jpg" or ".tmp/vista_pantalla.jpg".
std::string still_path(contracts::capture::TrackKind kind);

// Number texts, never through the C locale: the segment seconds in shortest form ("2", "1.5"),
// the frame rate ("30", "29.970") and the keyframe interval (fps × seconds, half away from zero,
// within 1..4294967295; a NaN gives 1).
std::string seconds_text(std::uint32_t segment_ms);
std::string fps_text(float fps);
std::string gop_text(float fps, std::uint32_t segment_ms);

std::vector<std::string> record_args(const std::vector<InputPlan>& inputs, const RecordOptions& options);
std::vector<std::string> preview_args(const std::vector<InputPlan>& inputs);
void preview_and_meter(std::vector<std::string>& args, const std::vector<InputPlan>& inputs, std::uint32_t run);

// One line of a live segment list: (file name, start seconds, end seconds). The line is trimmed,
// split from the right at the last two commas (the name may hold commas), and the numbers are read
// as they stand. Nothing for fewer than three pieces, an empty name, a number that does not read,
// an end before the start, or a name that could leave the track folder ("/", NUL, "." or "..").
struct ListLine {
  std::string file;
  double start_s = 0;
  double end_s = 0;

  friend bool operator==(const ListLine&, const ListLine&) = default;
};
std::optional<ListLine> parse_list_line(std::string_view line);

// True when FFmpeg's version line names a release older than 5.1, which spells the constant frame
// rate option "-vsync" instead of "-fps_mode".
bool legacy_vsync(std::string_view version_line);

}  // namespace capture::ffargs
