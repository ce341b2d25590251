// Readers of what FFmpeg writes during a capture: standard error, segment lists, the progress
// report and the level log; each as a table of lines.
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/actor/readings.hpp"
#include "capture/ffargs/ffargs.hpp"
#include "capture/process/read_new.hpp"
#include "capture/process/stderr_text.hpp"
#include "core/tests/temp_dir.hpp"

namespace capture_test::parsers_test {
namespace {

using capture::process::classify;
using capture::process::InputStartParser;
using contracts::capture::IncidentKind;
using Start = std::optional<std::pair<std::uint32_t, double>>;

// One parser takes all the lines in order and remembers the current input, so the result of a row
// depends on the rows above it and they cannot be reordered.
TEST(InputStartParser, FollowsInputHeaders) {
  struct Step {
    const char* line;
    // Input index and start in seconds; empty when the line gives no start.
    Start want;
  };
  // "Input #+2" sets index 2. The two Duration lines after it give nothing but leave the index in
  // place, so the third yields 2 with 7.25. The output header and the unreadable "#x" clear the
  // index, and the same Duration line then gives nothing until "Input #1" arrives.
  const std::vector<Step> steps = {
      {"  Duration: N/A, start: 5.000000, bitrate: N/A", std::nullopt},  // before any header
      {"Input #0, x11grab, from ':99.0':", std::nullopt},
      {"  Duration: N/A, start: 1797449101.946832, bitrate: 884736 kb/s", Start{{0, 1797449101.946832}}},
      {"  Duration: N/A, start: 2.5", Start{{0, 2.5}}},  // the index is kept
      {"Input #+2, lavfi, from 'sine':", std::nullopt},
      {"  Duration: N/A, bitrate: N/A", std::nullopt},  // no start
      {"  Duration: N/A, start: abc, bitrate: N/A", std::nullopt},
      {"\tDuration: N/A, start:   7.25  ,x", Start{{2, 7.25}}},
      {"Output #0, segment, to 'camara/r01_%06d.mkv':", std::nullopt},
      {"  Duration: N/A, start: 3.0", std::nullopt},  // after an output header
      {"Input #x, pulse, from 'mic':", std::nullopt},
      {"  Duration: N/A, start: 3.0", std::nullopt},  // the index did not read
      {"Input #1, pulse, from 'mic':", std::nullopt},
      {"Stream #1:0: Audio: pcm_s16le", std::nullopt},
      {"  Duration: N/A, start: -0.5", Start{{1, -0.5}}},
  };
  InputStartParser parser;
  // The doubles are compared exactly, so a start must not lose digits, even one as long as
  // 1797449101.946832.
  for (const auto& s : steps) EXPECT_EQ(parser.feed(s.line), s.want) << s.line;
}

// Several texts can match at once, and the order of the rules decides. A STREAMON failure that
// says "No space left on device" is a busy camera, not a full disk, while a write failure with the
// same words wins over "Permission denied".
TEST(Classify, FirstMatchingRowWins) {
  struct Case {
    std::vector<std::string> lines;
    std::optional<IncidentKind> kind;
    const char* message_start;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt, ""},
      {{"frame=  10 fps=0.0 q=0.0 size=N/A", "Press [q] to stop"}, std::nullopt, ""},
      {{"[video4linux2,v4l2 @ 0x55] ioctl(VIDIOC_STREAMON): No space left on device"}, IncidentKind::DeviceBusy,
       "La cámara no puede arrancar"},
      {{"av_interleaved_write_frame(): No space left on device", "Permission denied"}, IncidentKind::DiskFull,
       "El disco de destino se ha llenado."},
      {{"[avfoundation] Video device could not be opened for capture: cannot open"}, IncidentKind::DeviceBusy,
       "Otro programa está usando"},
      {{"/dev/video0: Device or resource busy"}, IncidentKind::DeviceBusy, "Otro programa"},
      {{"x: Permission Denied"}, IncidentKind::PermissionRevoked, "El sistema ha denegado"},
      {{"Operation NOT PERMITTED"}, IncidentKind::PermissionRevoked, "El sistema ha denegado"},
      {{"/dev/video9: No such file or directory"}, IncidentKind::DeviceDisconnected, "El dispositivo no está"},
      {{"Connection refused"}, IncidentKind::DeviceDisconnected, "El dispositivo no está"},
      {{"Unknown encoder 'libx264'"}, IncidentKind::Other, "La instalación de FFmpeg no incluye"},
      // The texts are sought in the joined text: split across lines they do not match.
      {{"no space left", "on device"}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto got = classify(c.lines);
    // The message looks at lines[0] only after checking for the row without lines.
    ASSERT_EQ(got.has_value(), c.kind.has_value()) << (c.lines.empty() ? "" : c.lines[0]);
    // Beyond this point c.kind holds a value too, since the check above made both agree.
    if (!got) continue;
    EXPECT_EQ(got->kind, *c.kind) << c.lines[0];
    // rfind with position 0 looks only at the very start, so this tests a prefix.
    EXPECT_EQ(got->message.rfind(c.message_start, 0), 0u) << got->message;
    EXPECT_FALSE(got->recovery.empty());
  }
  const auto disk = classify({"No space left on device"});
  ASSERT_TRUE(disk);
  EXPECT_EQ(disk->recovery, "Libera espacio o elige otro destino. Lo grabado hasta ese momento se conserva.");
}

// A line is a name, a start and an end, and is refused as a whole when one of them does not read.
TEST(SegmentList, ParseListLine) {
  using capture::ffargs::ListLine;
  struct Case {
    const char* line;
    std::optional<ListLine> want;
  };
  // The two times are taken from the right: "a,b,c.mkv,1.0,3.0" keeps "a,b,c.mkv" as its name.
  // Blanks around the line are dropped, but a blank before a number is not accepted. Equal times
  // pass and an end before the start does not. Quotes stay part of the name, and "...mkv" is an
  // ordinary name, unlike "." and "..".
  const std::vector<Case> cases = {
      {"r01_000000.mkv,0.000000,2.000000", ListLine{"r01_000000.mkv", 0.0, 2.0}},
      {"  r01_000000.mkv,0.000000,2.000000 \r", ListLine{"r01_000000.mkv", 0.0, 2.0}},
      {"r01_000000.mka,0.000000,2.005000", ListLine{"r01_000000.mka", 0.0, 2.005}},
      {"a,b,c.mkv,1.0,3.0", ListLine{"a,b,c.mkv", 1.0, 3.0}},
      {"x.mkv,2.0,2.0", ListLine{"x.mkv", 2.0, 2.0}},
      {"\"q.mkv\",1,2", ListLine{"\"q.mkv\"", 1.0, 2.0}},
      {"x.mkv,2.0", std::nullopt},
      {",1.0,2.0", std::nullopt},
      {"x.mkv,3.0,2.0", std::nullopt},
      {"x.mkv, 1.0,2.0", std::nullopt},
      {"x.mkv,nan,2.0", std::nullopt},
      {"x.mkv,1.0,", std::nullopt},
      {"", std::nullopt},
      // Names that would leave the track folder.
      {"../x.mkv,0,2", std::nullopt},
      {"/etc/passwd,0,2", std::nullopt},
      {"..,0,2", std::nullopt},
      {".,0,2", std::nullopt},
      {"...mkv,0,2", ListLine{"...mkv", 0.0, 2.0}},
  };
  for (const auto& c : cases) EXPECT_EQ(capture::ffargs::parse_list_line(c.line), c.want) << c.line;
  // The length 11 is given because the literal would otherwise end at its zero byte: one letter,
  // the zero byte and the nine characters after it. A name with such a byte is refused.
  EXPECT_FALSE(capture::ffargs::parse_list_line(std::string("a\0b.mkv,0,2", 11)));
}

TEST(ReadNew, CompleteLinesFromTheOffset) {
  test_support::TempDir tmp("lumivale-capture-readnew");
  const auto path = tmp.path() / "progreso.txt";
  // The caller keeps the offset between calls; read_new moves it past the lines it has returned.
  std::uint64_t offset = 0;
  EXPECT_EQ(capture::process::read_new(path, offset), "");  // not there yet
  EXPECT_EQ(offset, 0u);

  std::string first(100, 'a');
  first[99] = '\n';
  // The temporary stream is destroyed at the end of the statement, so the bytes are in the file
  // before read_new opens it.
  std::ofstream(path, std::ios::binary) << first;
  EXPECT_EQ(capture::process::read_new(path, offset), first);
  EXPECT_EQ(offset, 100u);

  // Grows to 250 bytes with its last line feed at byte 240.
  std::string more(150, 'b');
  // The first 100 bytes are already read, so index 140 is byte 240 of the file. The call returns
  // 141 bytes and leaves the offset at 241, with the nine bytes of the unfinished line still to
  // come.
  more[140] = '\n';
  std::ofstream(path, std::ios::binary | std::ios::app) << more;
  EXPECT_EQ(capture::process::read_new(path, offset), more.substr(0, 141));
  EXPECT_EQ(offset, 241u);
  // The nine bytes have no line feed yet, so they are held back and the offset stays put;
  // otherwise the start of that line would be lost.
  EXPECT_EQ(capture::process::read_new(path, offset), "");
  EXPECT_EQ(offset, 241u);

  // Replaced by a shorter file: read again from the start.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(49, 'c') << '\n';
  // The file now has 50 bytes, less than the offset of 241, which is how the replacement can be
  // noticed.
  EXPECT_EQ(capture::process::read_new(path, offset), std::string(49, 'c') + "\n");
  EXPECT_EQ(offset, 50u);

  // Invalid UTF-8 is replaced, the line is still taken.
  std::ofstream(path, std::ios::binary | std::ios::app) << "x\xff\n";
  EXPECT_EQ(capture::process::read_new(path, offset), "x\xEF\xBF\xBD\n");
  // The offset counts bytes of the file, not of the returned text: 50 plus 3 is 53, although the
  // replaced byte makes the text five bytes long.
  EXPECT_EQ(offset, 53u);
}

TEST(ReadNew, LineLongerThanTheLimitIsNeverReturned) {
  test_support::TempDir tmp("lumivale-capture-readnew-long");
  const auto path = tmp.path() / "medidor.log";
  // The first line feed comes after more bytes than the limit, so no complete line is found within
  // it, and the short "ok" line behind it is not reached.
  std::ofstream(path, std::ios::binary) << std::string(capture::process::kReadNewLimit + 10, 'z') << "\nok\n";
  std::uint64_t offset = 0;
  // Repeated calls must neither move the offset nor hand out a part of the line.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(capture::process::read_new(path, offset), "");
    EXPECT_EQ(offset, 0u);
  }
}

TEST(Readings, ProgressKeys) {
  // The same figures go through all three calls, so each call starts from what the one before
  // left.
  capture::actor::ProgressFigures f;
  capture::actor::read_progress_text(
      "frame=120\nfps=29.97\nstream_0_0_q=23.0\ndrop_frames=3\ndup_frames=1\nprogress=continue\n", f);
  EXPECT_EQ(f.frames, 120);
  EXPECT_EQ(f.dropped, 3);
  ASSERT_TRUE(f.fps);
  EXPECT_FLOAT_EQ(*f.fps, 29.97f);
  // Values that do not read leave the figures as they were; later lines win.
  capture::actor::read_progress_text("frame=12x\r\nfps=N/A\ndrop_frames=\nframe= +150 \r\nnoequals\n=5\n", f);
  EXPECT_EQ(f.frames, 150);
  EXPECT_EQ(f.dropped, 3);
  EXPECT_FLOAT_EQ(*f.fps, 29.97f);
  // The frame count is too large for a 64-bit integer and leaves 150 in place. The last line has
  // no line feed and still counts, and a negative number is taken as it stands.
  capture::actor::read_progress_text("frame=99999999999999999999\ndrop_frames=-2", f);
  EXPECT_EQ(f.frames, 150);
  EXPECT_EQ(f.dropped, -2);
}

TEST(Readings, LevelLog) {
  struct Case {
    const char* text;
    std::optional<float> peak;
    std::optional<float> rms;
  };
  // With peaks of -20, -3.5 and -9 the result is -3.5, while of the RMS values -30 and -25 the
  // later one stays. Blanks around a value are accepted, but the key has to begin the line, so the
  // indented last row gives nothing.
  const std::vector<Case> cases = {
      {"", std::nullopt, std::nullopt},
      {"frame:0    pts:0       pts_time:0\nlavfi.astats.Overall.Peak_level=-2.733719\n"
       "lavfi.astats.Overall.RMS_level=-6.100370\n",
       -2.733719f, -6.100370f},
      // Largest peak, last RMS.
      {"lavfi.astats.Overall.Peak_level=-20\nlavfi.astats.Overall.RMS_level=-30\n"
       "lavfi.astats.Overall.Peak_level=-3.5\nlavfi.astats.Overall.Peak_level=-9\n"
       "lavfi.astats.Overall.RMS_level=-25\n",
       -3.5f, -25.0f},
      // Silence and values below the floor read as -120; a value that does not read is ignored.
      {"lavfi.astats.Overall.Peak_level=-inf\nlavfi.astats.Overall.RMS_level=-300\n", -120.0f, -120.0f},
      {"lavfi.astats.Overall.Peak_level=loud\nlavfi.astats.Overall.RMS_level= -7.5 \n", std::nullopt, -7.5f},
      {"  lavfi.astats.Overall.Peak_level=-1\n", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = capture::actor::read_level_text(c.text);
    // A reading that is not there stays empty instead of becoming -120, so that silence and
    // missing data can be told apart.
    EXPECT_EQ(got.peak_db, c.peak) << c.text;
    EXPECT_EQ(got.rms_db, c.rms) << c.text;
  }
}

}  // namespace
}  // namespace capture_test::parsers_test
