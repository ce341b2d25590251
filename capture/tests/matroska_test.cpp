// The in-process PCM count of a Matroska audio segment against ffprobe's packet sizes over the same
// files, written by the real FFmpeg in the forms the recorder and a pipe produce, and the files it
// must leave to ffprobe.
#include <fstream>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "capture/drift/drift.hpp"
#include "capture/drift/matroska.hpp"
#include "core/proc/runner.hpp"
#include "core/proc/tools.hpp"
#include "core/tests/temp_dir.hpp"

namespace capture_test::matroska_test {
namespace {

namespace fs = std::filesystem;
using Count = std::optional<std::pair<std::uint64_t, std::uint32_t>>;

// istreambuf_iterator skips no whitespace and binary mode leaves line-end bytes alone, so the
// bytes arrive unchanged. A file that cannot be opened yields an empty vector.
std::vector<std::uint8_t> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The stream closes on return, so the bytes are flushed before the caller reads the file back.
void write_all(const fs::path& p, std::span<const std::uint8_t> bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The reference for the in-process count: samples and rate worked out from the packet sizes of the
// first audio stream. A failed run gives nullopt, which cannot match because the tests first
// assert that the in-process count has a value.
Count ffprobe_count(const fs::path& p) {
  auto out = core::proc::run(*core::proc::ffprobe(),
                             {"-v", "error", "-select_streams", "a:0", "-show_entries",
                              "stream=codec_name,sample_rate,channels,bits_per_sample:packet=size", "-of", "json",
                              "-i", p.string()},
                             {});
  if (!out || !out->success) return std::nullopt;
  return capture::drift::pcm_samples_from_json(out->stdout);
}

// Returns void because ASSERT_TRUE requires it. A failure leaves this helper and marks the test
// failed, but the calling test carries on.
void ffmpeg(std::vector<std::string> args) {
  std::vector<std::string> all = {"-hide_banner", "-v", "error", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  auto out = core::proc::run(*core::proc::ffmpeg(), all, {});
  ASSERT_TRUE(out && out->success) << (out ? out->stderr : std::string("sin ffmpeg"));
}

TEST(CaptureMatroska, CountsMatchFfprobeOnRealFiles) {
  test_support::TempDir dir;
  struct Case {
    std::string name;
    std::vector<std::string> args;
  };
  const std::string sine = "sine=frequency=440:sample_rate=48000:duration=2.3";
  const std::vector<Case> cases = {
      {"s24-stereo.mka", {"-f", "lavfi", "-i", sine, "-ac", "2", "-c:a", "pcm_s24le"}},
      {"s16-mono-44k.mka", {"-f", "lavfi", "-i", "sine=sample_rate=44100:duration=1.7", "-c:a", "pcm_s16le"}},
      {"f32-stereo.mka", {"-f", "lavfi", "-i", sine, "-ac", "2", "-c:a", "pcm_f32le"}},
      // A video track first: the count follows the audio track's number only.
      {"video-first.mkv",
       {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=2", "-f", "lavfi", "-i", sine, "-map", "0:v",
        "-map", "1:a", "-c:v", "mjpeg", "-c:a", "pcm_s24le", "-ac", "2"}},
  };
  for (const auto& c : cases) {
    const fs::path p = dir.path() / c.name;
    auto args = c.args;
    // Output options apply to the file name that follows them, so the path goes last.
    args.push_back(p.string());
    ffmpeg(args);
    const Count in_process = capture::drift::matroska_pcm_samples(p);
    // Needed before the comparison: two empty results would compare equal and pass.
    ASSERT_TRUE(in_process) << c.name;
    EXPECT_EQ(in_process, ffprobe_count(p)) << c.name;
    EXPECT_EQ(capture::drift::probe_pcm_samples(p), in_process) << c.name;
  }

  // Segments as the recorder writes them, and a stream written to a pipe, whose segment size the
  // writer never goes back to fill in.
  ffmpeg({"-f", "lavfi", "-i", "sine=sample_rate=48000:duration=5", "-ac", "2", "-c:a", "pcm_s24le", "-f", "segment",
          "-segment_time", "2", "-segment_format", "matroska", (dir.path() / "r01_%06d.mka").string()});
  int segments = 0;
  // 5 s cut every 2 s gives three files, the last about 1 s long, numbered from 000000. The {:06}
  // below has to match %06d in the output pattern.
  for (int i = 0; i < 3; ++i) {
    const fs::path p = dir.path() / fmt::format("r01_{:06}.mka", i);
    ASSERT_TRUE(fs::exists(p)) << p;
    const Count in_process = capture::drift::matroska_pcm_samples(p);
    ASSERT_TRUE(in_process) << p;
    EXPECT_EQ(in_process, ffprobe_count(p)) << p;
    ++segments;
  }
  EXPECT_EQ(segments, 3);

  auto piped = core::proc::run(*core::proc::ffmpeg(),
                               {"-hide_banner", "-v", "error", "-f", "lavfi", "-i", sine, "-c:a", "pcm_s16le", "-f",
                                "matroska", "pipe:1"},
                               {});
  ASSERT_TRUE(piped && piped->success);
  const fs::path pipe_file = dir.path() / "piped.mka";
  // Takes the length from size() rather than a terminator, so zero bytes in the audio are kept.
  write_all(pipe_file, std::span(reinterpret_cast<const std::uint8_t*>(piped->stdout.data()), piped->stdout.size()));
  ASSERT_TRUE(capture::drift::matroska_pcm_samples(pipe_file));
  EXPECT_EQ(capture::drift::matroska_pcm_samples(pipe_file), ffprobe_count(pipe_file));
}

TEST(CaptureMatroska, LeavesOtherFilesToFfprobe) {
  test_support::TempDir dir;
  const fs::path pcm = dir.path() / "pcm.mka";
  ffmpeg({"-f", "lavfi", "-i", "sine=sample_rate=48000:duration=1", "-c:a", "pcm_s16le", pcm.string()});
  const auto bytes = read_all(pcm);
  // Shows that the uncut file is countable, so the refusals of its shortened copies come from the
  // cuts alone.
  ASSERT_TRUE(capture::drift::matroska_pcm_samples(std::span<const std::uint8_t>(bytes)));

  // Another codec: nothing counted here, and ffprobe says it is not PCM either.
  const fs::path flac = dir.path() / "flac.mka";
  ffmpeg({"-f", "lavfi", "-i", "sine=sample_rate=48000:duration=1", "-c:a", "flac", flac.string()});
  EXPECT_FALSE(capture::drift::matroska_pcm_samples(flac));
  EXPECT_FALSE(capture::drift::probe_pcm_samples(flac));

  // A file cut short anywhere is refused rather than counted short.
  for (std::size_t keep : {std::size_t{0}, std::size_t{3}, std::size_t{40}, bytes.size() / 2, bytes.size() - 1}) {
    EXPECT_FALSE(capture::drift::matroska_pcm_samples(std::span<const std::uint8_t>(bytes.data(), keep))) << keep;
  }
  const std::vector<std::uint8_t> junk = {'R', 'I', 'F', 'F', 0, 0, 0, 0};
  EXPECT_FALSE(capture::drift::matroska_pcm_samples(std::span<const std::uint8_t>(junk)));
  // A path that does not exist gives no count, the same answer as an unsuitable file.
  EXPECT_FALSE(capture::drift::matroska_pcm_samples(dir.path() / "no-existe.mka"));

}

// A small hand-made file: EBML header, one PCM track, one cluster with two blocks of `payload` bytes.
struct Fixture {
  std::uint8_t flags = 0x80;               // keyframe, no lacing
  bool encodings = false;                  // ContentEncodings in the track
  bool open_cluster = false;               // the cluster's size left unknown
  // EBML floats are big-endian: 0x44BB8000 is 1.46484375 x 2^10 = 1500.
  std::vector<std::uint8_t> rate = {0x44, 0xBB, 0x80, 0x00};  // 1500.0f
  std::size_t payload = 12;

  // Writes id, size and body. The three bytes after 0x10 hold the length, so a body must stay
  // under 2^24 bytes. The default 16-byte block gets the size 10 00 00 10.
  static std::vector<std::uint8_t> el(std::vector<std::uint8_t> id, std::vector<std::uint8_t> body) {
    std::vector<std::uint8_t> out = std::move(id);
    out.push_back(0x10);  // a four-byte size
    out.push_back(static_cast<std::uint8_t>(body.size() >> 16));
    out.push_back(static_cast<std::uint8_t>(body.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }
  static std::vector<std::uint8_t> cat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  }

  // Builds from the inside out, since el needs a finished body to write its size. Tracks precede
  // the cluster, so a parser reading forward knows the sample format before it meets a block.
  std::vector<std::uint8_t> bytes() const {
    const std::string codec = "A_PCM/INT/LIT";
    // One channel of 16 bits makes a 2-byte frame, the divisor behind the counts in the table.
    auto audio = el({0xE1}, cat({el({0xB5}, rate), el({0x9F}, {1}), el({0x62, 0x64}, {16})}));
    auto entry_body = cat({el({0xD7}, {1}), el({0x83}, {2}), el({0x86}, {codec.begin(), codec.end()}), audio});
    // The element is empty: its presence alone must be enough to refuse the track.
    if (encodings) entry_body = cat({entry_body, el({0x6D, 0x80}, {})});
    auto tracks = el({0x16, 0x54, 0xAE, 0x6B}, el({0xAE}, entry_body));
    // 0x81 is track number 1 as a one-byte variable-length integer and must match the 0xD7 entry
    // above; a two-byte time offset of 0 and the flags follow. These four bytes are not audio.
    std::vector<std::uint8_t> block = {0x81, 0x00, 0x00, flags};
    block.resize(4 + payload, 0x55);
    // The same block goes in as a SimpleBlock and again inside a BlockGroup, so a parser that knew
    // one form would count 6 frames instead of 12.
    auto blocks = cat({el({0xE7}, {0}), el({0xA3}, block), el({0xA0}, el({0xA1}, block))});
    std::vector<std::uint8_t> cluster;
    if (open_cluster) {
      // An eight-byte size with its value bits all set means unknown. The cluster comes last in a
      // segment of known size, so the segment's end closes it.
      cluster = cat({{0x1F, 0x43, 0xB6, 0x75, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, blocks});
    } else {
      cluster = el({0x1F, 0x43, 0xB6, 0x75}, blocks);
    }
    return cat({el({0x1A, 0x45, 0xDF, 0xA3}, el({0x42, 0x82}, {'m', 'a', 't', 'r', 'o', 's', 'k', 'a'})),
                el({0x18, 0x53, 0x80, 0x67}, cat({tracks, cluster}))});
  }
};

TEST(CaptureMatroska, HandMadeFilesTable) {
  struct Case {
    std::string what;
    Fixture f;
    Count count;
  };
  Fixture laced;
  // 0x02 sets a lacing bit. A laced block carries frame sizes among its data, so its length is no
  // plain count of audio bytes.
  laced.flags = 0x82;
  Fixture encoded;
  encoded.encodings = true;
  Fixture open;
  open.open_cluster = true;
  Fixture fractional;
  // One step up in the last mantissa bit, about 1500.0001 Hz, which the integer rate of the result
  // cannot express.
  fractional.rate = {0x44, 0xBB, 0x80, 0x01};
  Fixture odd;
  // 13 + 13 = 26 bytes make 13 frames; halving each block first would give 6 + 6 = 12.
  odd.payload = 13;
  const std::vector<Case> cases = {
      {"two blocks of six frames", Fixture{}, Count{{12, 1500}}},
      {"cluster of unknown size", open, Count{{12, 1500}}},
      {"odd block sizes summed before dividing", odd, Count{{13, 1500}}},
      {"laced blocks", laced, std::nullopt},
      {"encoded track", encoded, std::nullopt},
      {"rate with a fraction", fractional, std::nullopt},
  };
  for (const auto& c : cases) {
    // Held in a local because the span below does not own the bytes.
    const auto bytes = c.f.bytes();
    EXPECT_EQ(capture::drift::matroska_pcm_samples(std::span<const std::uint8_t>(bytes)), c.count) << c.what;
  }
}

}  // namespace
}  // namespace capture_test::matroska_test
