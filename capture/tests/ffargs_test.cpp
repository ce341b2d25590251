/*
 * Checks the FFmpeg argument lists that capture::ffargs builds, as text, without running FFmpeg.
 * plan() makes the inputs, record_args or preview_args turns a list of them into arguments, and
 * contains_seq looks for a run of words in the joined result. One test pins a whole command line;
 * the others take single rules such as roles, number texts, run numbers and version lines. The
 * locale test changes process-wide state and resets it before its checks.
 */
#include "capture/ffargs/ffargs.hpp"

#include <clocale>
#include <locale>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

namespace capture_test::ffargs_test {
namespace {

using capture::ffargs::InputPlan;
using capture::ffargs::RecordOptions;
using contracts::capture::TrackKind;
using Args = std::vector<std::string>;

// The folder comes from the kind, not from the track id: plan("pan", TrackKind::Screen, ...)
// writes under pantalla, while start_numbers is still looked up by "pan".
InputPlan plan(std::string track, TrackKind kind, std::string device, float fps = 30.0f) {
  InputPlan p;
  p.track_id = std::move(track);
  p.kind = kind;
  p.fps = fps;
  p.dir = std::string(contracts::capture::track_dir_name(kind));
  p.input.input_args = {"-f", "lavfi", "-i", std::move(device)};
  return p;
}

std::string joined(const Args& args) { return fmt::format("{}", fmt::join(args, " ")); }

// Compares joined text, not separate arguments: seq must be consecutive and in order, but its
// first and last words may match part of a longer argument.
bool contains_seq(const Args& args, const Args& seq) {
  return joined(args).find(joined(seq)) != std::string::npos;
}

// At 48 kHz a block of 4800 samples lasts 0.1 s, and reset=1 restarts the statistics at each
// block, so levels come ten times a second. The r01 in the log name ties this text to opt.run = 1.
const char* kMeter =
    "asetnsamples=4800,astats=metadata=1:reset=1:measure_overall=Peak_level+RMS_level:measure_perchannel=none,"
    "ametadata=mode=print:file=.tmp/medidor_r01.log:direct=1";

// The whole command line of a camera, screen and microphone run, word for word.
TEST(FfArgs, RecordArgsGoldenCameraScreenMicrophone) {
  RecordOptions opt;
  opt.run = 1;
  opt.segment_ms = 2000;
  opt.start_numbers = {{"pan", 57}};
  // Position in this list is the FFmpeg input index: the camera is 0:v, the screen 1:v and the
  // microphone 2:a. At 29.97 fps a 2 s screen segment has 59.94 frames, rounded to the same -g 60
  // as the camera.
  const std::vector<InputPlan> inputs = {plan("cam", TrackKind::Camera, "testsrc2"),
                                         plan("pan", TrackKind::Screen, "testsrc", 29.97f),
                                         plan("mic", TrackKind::Microphone, "sine")};
  // FFmpeg applies options to the next file named, so order matters: head, inputs, one segment
  // output per track, then live preview, still image and meter. A key frame is forced every 2 s
  // because the segment muxer cuts video at key frames. Screen segments start at 57 from
  // start_numbers; tracks with no entry there start at 0.
  const Args want = {
      "-hide_banner", "-loglevel", "info", "-nostats", "-y",
      "-f", "lavfi", "-i", "testsrc2", "-f", "lavfi", "-i", "testsrc", "-f", "lavfi", "-i", "sine",
      "-map", "0:v", "-c:v", "libx264", "-preset", "veryfast", "-tune", "zerolatency", "-crf", "18",
      "-pix_fmt", "yuv420p", "-r", "30", "-fps_mode", "cfr", "-g", "60", "-keyint_min", "60",
      "-sc_threshold", "0", "-force_key_frames", "expr:gte(t,n_forced*2)", "-an",
      "-f", "segment", "-segment_time", "2", "-segment_format", "matroska",
      "-segment_format_options", "cluster_time_limit=500:flush_packets=1", "-reset_timestamps", "1",
      "-segment_list", "camara/lista_r01.csv", "-segment_list_type", "csv", "-segment_list_flags", "+live",
      "-segment_start_number", "0", "camara/r01_%06d.mkv",
      "-map", "1:v", "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-crf", "20",
      "-pix_fmt", "yuv420p", "-r", "29.970", "-fps_mode", "cfr", "-g", "60", "-keyint_min", "60",
      "-sc_threshold", "0", "-force_key_frames", "expr:gte(t,n_forced*2)", "-an",
      "-f", "segment", "-segment_time", "2", "-segment_format", "matroska",
      "-segment_format_options", "cluster_time_limit=500:flush_packets=1", "-reset_timestamps", "1",
      "-segment_list", "pantalla/lista_r01.csv", "-segment_list_type", "csv", "-segment_list_flags", "+live",
      "-segment_start_number", "57", "pantalla/r01_%06d.mkv",
      "-map", "2:a", "-c:a", "pcm_s24le", "-ar", "48000", "-vn",
      "-f", "segment", "-segment_time", "2", "-segment_format", "matroska",
      "-segment_format_options", "cluster_time_limit=500:flush_packets=1", "-reset_timestamps", "1",
      "-segment_list", "microfono/lista_r01.csv", "-segment_list_type", "csv", "-segment_list_flags", "+live",
      "-segment_start_number", "0", "microfono/r01_%06d.mka",
      "-map", "0:v", "-vf", "fps=10,scale=-2:360", "-c:v", "mjpeg", "-q:v", "7", "-an", "-f", "image2pipe", "pipe:1",
      "-map", "1:v", "-vf", "fps=2,scale=-2:360", "-c:v", "mjpeg", "-q:v", "7", "-an", "-f", "image2",
      "-update", "1", "-atomic_writing", "1", ".tmp/vista_pantalla.jpg",
      "-map", "2:a", "-af", kMeter, "-f", "null", "-",
      "-progress", ".tmp/progreso_r01.txt"};
  EXPECT_EQ(capture::ffargs::record_args(inputs, opt), want);
  // The same session before recording: inputs, previews and meter of run 0, no segments.
  const Args preview = capture::ffargs::preview_args(inputs);
  EXPECT_EQ(joined(preview).find("segment"), std::string::npos);
  EXPECT_TRUE(contains_seq(preview, {"-map", "0:v", "-vf", "fps=10,scale=-2:360"}));
  // preview_args takes no options, so its files carry r00 and stay apart from the r01 files above.
  EXPECT_NE(joined(preview).find("file=.tmp/medidor_r00.log:direct=1"), std::string::npos);
  EXPECT_EQ(preview.back(), ".tmp/progreso_r00.txt");
  // No timestamp offset in capture runs: the segment muxer cuts at every audio packet with it.
  EXPECT_EQ(joined(capture::ffargs::record_args(inputs, opt)).find("output_ts_offset"), std::string::npos);
}

// With no inputs there is nothing to map, and the run number shows in the progress file name
// alone.
TEST(FfArgs, EmptyInputListGivesHeadAndProgressOnly) {
  RecordOptions opt;
  opt.run = 2;
  EXPECT_EQ(capture::ffargs::record_args({}, opt),
            (Args{"-hide_banner", "-loglevel", "info", "-nostats", "-y", "-progress", ".tmp/progreso_r02.txt"}));
  EXPECT_EQ(capture::ffargs::preview_args({}),
            (Args{"-hide_banner", "-loglevel", "info", "-nostats", "-y", "-progress", ".tmp/progreso_r00.txt"}));
}

// Which inputs become the live preview, the still images and the meter.
TEST(FfArgs, PreviewRolesAndIndexes) {
  struct Case {
    const char* name;
    std::vector<InputPlan> inputs;
    std::vector<Args> present;
    std::vector<std::string> absent;
  };
  // The first camera feeds the pipe at 10 fps wherever it stands in the list, and a screen does so
  // when there is no camera; the other video gets a 2 fps still named after its kind. The clicks
  // input is not mapped but still takes index 1, so the screen after it is 2:v and the system
  // audio 3:a. Absent texts are substrings: ":v" rules out both 0:v and -c:v.
  const std::vector<Case> cases = {
      {"microphone only", {plan("m", TrackKind::Microphone, "sine")},
       {{"-map", "0:a", "-c:a", "pcm_s24le"}, {"-map", "0:a", "-af"}}, {":v", "pipe:1", "vista_"}},
      {"screen only", {plan("s", TrackKind::Screen, "testsrc")},
       {{"-map", "0:v", "-vf", "fps=10,scale=-2:360"}}, {"vista_", "-af"}},
      {"two cameras", {plan("c1", TrackKind::Camera, "a"), plan("c2", TrackKind::Camera, "b")},
       {{"-map", "0:v", "-vf", "fps=10,scale=-2:360"},
        {"-map", "1:v", "-vf", "fps=2,scale=-2:360"},
        {"-atomic_writing", "1", ".tmp/vista_camara.jpg"}},
       {"vista_pantalla"}},
      {"screen before camera: the camera is primary",
       {plan("s", TrackKind::Screen, "a"), plan("c", TrackKind::Camera, "b")},
       {{"-map", "1:v", "-vf", "fps=10,scale=-2:360"}, {"-map", "0:v", "-vf", "fps=2,scale=-2:360"}},
       {"vista_camara"}},
      {"clicks keep their index", {plan("c", TrackKind::Camera, "a"), plan("k", TrackKind::Clicks, "x"),
                                   plan("s", TrackKind::Screen, "b"), plan("m", TrackKind::SystemAudio, "c")},
       {{"-map", "2:v", "-c:v", "libx264", "-preset", "ultrafast"}, {"-map", "3:a", "-af"},
        {"audio-sistema/r01_%06d.mka"}},
       {"1:v", "1:a", "clics"}},
  };
  RecordOptions opt;
  opt.run = 1;
  for (const auto& c : cases) {
    const Args args = capture::ffargs::record_args(c.inputs, opt);
    for (const auto& seq : c.present) EXPECT_TRUE(contains_seq(args, seq)) << c.name << ": " << joined(seq);
    for (const auto& word : c.absent) EXPECT_EQ(joined(args).find(word), std::string::npos) << c.name << ": " << word;
  }
}

TEST(FfArgs, NumberTexts) {
  struct Case {
    float fps;
    std::uint32_t segment_ms;
    const char* fps_text;
    const char* seconds;
    const char* gop;
  };
  // The key frame interval is fps × segment_ms / 1000, rounded and kept from 1 to 4294967295:
  // 59.94 × 2.5 = 149.85 gives 150, 0 and NaN give 1, and 3.0e38 × 10 stops at the upper end. Rate
  // texts lose their decimals close to a whole number, so 30.004 gives "30" while 29.97 gives
  // "29.970".
  const Case cases[] = {
      {30.0f, 2000, "30", "2", "60"},      {29.97f, 2000, "29.970", "2", "60"}, {30.004f, 2000, "30", "2", "60"},
      {30.0f, 1500, "30", "1.5", "45"},    {59.94f, 2500, "59.940", "2.5", "150"},
      {25.0f, 10000, "25", "10", "250"},   {0.0f, 2000, "0", "2", "1"},
      {std::numeric_limits<float>::quiet_NaN(), 2000, "nan", "2", "1"},
      {3.0e38f, 10000, "", "10", "4294967295"},
  };
  for (const auto& c : cases) {
    // An empty fps_text skips this check, as in the 3.0e38 row.
    if (*c.fps_text != 0) {
      EXPECT_EQ(capture::ffargs::fps_text(c.fps), c.fps_text) << c.fps;
    }
    EXPECT_EQ(capture::ffargs::seconds_text(c.segment_ms), c.seconds) << c.segment_ms;
    EXPECT_EQ(capture::ffargs::gop_text(c.fps, c.segment_ms), c.gop) << c.fps << " " << c.segment_ms;
  }
  RecordOptions opt;
  opt.run = 1;
  opt.segment_ms = 1500;
  // The three texts must agree in the real arguments: 30 × 1.5 = 45 frames per group, key frames
  // at multiples of 1.5 s and cuts every 1.5 s. Otherwise a cut would wait for the next key frame.
  const Args args = capture::ffargs::record_args({plan("c", TrackKind::Camera, "a")}, opt);
  EXPECT_TRUE(contains_seq(args, {"-g", "45", "-keyint_min", "45"}));
  EXPECT_TRUE(contains_seq(args, {"-force_key_frames", "expr:gte(t,n_forced*1.5)"}));
  EXPECT_TRUE(contains_seq(args, {"-segment_time", "1.5"}));
}

TEST(FfArgs, RunNumbersAndLegacyVsyncInFileNames) {
  RecordOptions opt;
  opt.run = 3;
  // FFmpeg before 5.1 has no -fps_mode, so -vsync must replace it, not join it.
  opt.legacy_vsync = true;
  const std::vector<InputPlan> inputs = {plan("c", TrackKind::Camera, "a"), plan("m", TrackKind::Microphone, "b")};
  const Args r3 = capture::ffargs::record_args(inputs, opt);
  for (const char* name : {"camara/lista_r03.csv", "camara/r03_%06d.mkv", "microfono/r03_%06d.mka",
                           ".tmp/progreso_r03.txt"}) {
    EXPECT_TRUE(contains_seq(r3, {name})) << name;
  }
  EXPECT_NE(joined(r3).find("file=.tmp/medidor_r03.log:direct=1"), std::string::npos);
  EXPECT_TRUE(contains_seq(r3, {"-vsync", "cfr"}));
  EXPECT_EQ(joined(r3).find("-fps_mode"), std::string::npos);
  // Two digits are a minimum width: 3 gives r03, and 123 is not cut.
  opt.run = 123;
  EXPECT_TRUE(contains_seq(capture::ffargs::record_args(inputs, opt), {"camara/r123_%06d.mkv"}));
}

// The C locale of a GTK program uses a decimal comma under es_ES; the arguments must not.
TEST(FfArgs, SpanishLocaleKeepsDecimalPoints) {
  const char* old = std::setlocale(LC_ALL, nullptr);
  // Copied because a later setlocale call may overwrite the text that old points to.
  const std::string saved = old ? old : "C";
  if (std::setlocale(LC_ALL, "es_ES.UTF-8") == nullptr) GTEST_SKIP() << "sin la configuración regional es_ES.UTF-8";
  std::locale::global(std::locale(""));
  RecordOptions opt;
  opt.run = 1;
  opt.segment_ms = 1500;
  const Args args = capture::ffargs::record_args({plan("p", TrackKind::Screen, "a", 29.97f)}, opt);
  // The C++ locale goes first: setting a named global locale also sets the C locale, here to "C",
  // and the next line then puts back the saved one.
  std::locale::global(std::locale::classic());
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_TRUE(contains_seq(args, {"-r", "29.970"}));
  EXPECT_TRUE(contains_seq(args, {"-segment_time", "1.5"}));
  // With a decimal comma gte would get three arguments instead of two.
  EXPECT_TRUE(contains_seq(args, {"expr:gte(t,n_forced*1.5)"}));
}

TEST(FfArgs, LegacyVsyncFromVersionLine) {
  // Releases below 5.1 need -vsync: 5.0.3 does, 5.1.4 does not, and a missing minor counts as 0,
  // so "5" does too. Lines that give no usable version answer false, and so does 0.9. An overlong
  // minor makes no difference once the major is 4.
  const std::pair<const char*, bool> cases[] = {
      {"ffmpeg version 4.4.2-0ubuntu0.22.04.1 Copyright (c) 2000-2021 the FFmpeg developers", true},
      {"ffmpeg version 5.0.3 Copyright", true},
      {"ffmpeg version 5.1.4-0+deb12u1 Copyright", false},
      {"ffmpeg version n6.1.1 Copyright", false},
      {"ffmpeg version N-113000-gabc Copyright", false},
      {"ffmpeg version 5", true},
      {"ffmpeg version 0.9", false},
      {"ffmpeg version 100.0", false},
      {"ffmpeg version 99999999999.0", false},
      {"ffmpeg version 4.99999999999", true},
      {"ffmpeg version 6.", false},
      {"ffprobe version 4.4", false},
      {"", false},
  };
  for (const auto& [line, legacy] : cases) EXPECT_EQ(capture::ffargs::legacy_vsync(line), legacy) << line;
}

}  // namespace
}  // namespace capture_test::ffargs_test
