// The cloud engine's copy of the session audio, the cutting of chunk audio out of it, and the
// Ogg/Opus encoding with the real FFmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <fstream>
#include <thread>

#include "analysis/cloud/audio.hpp"
#include "analysis/tests/tone_bursts.hpp"
#include "core/egress/audio.hpp"
#include "core/tests/temp_dir.hpp"

namespace cloud_audio_test {

namespace {

using namespace analysis::cloud;
using namespace std::chrono_literals;

// Looks only at the top level of dir. The prefix covers the final outputs the tests name, such as
// tramo-1.ogg, and also any side file that shares it, so a true result means either kind was left
// behind.
bool has_tramo_files(const std::filesystem::path& dir) {
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with("tramo-")) return true;
  }
  return false;
}

// The scale is 32767 on both sides, so -1.0 gives -32767 and -32768 is not reached. 0.5 times
// 32767 is 16383.5, a half that moves away from zero to 16384. Values beyond ±1 are clamped first,
// and NaN becomes 0.
TEST(CloudAudio, SamplesAsSixteenBits) {
  struct Case {
    float in;
    std::int16_t out;
  };
  for (const Case c : {Case{0.5f, 16384}, Case{-0.5f, -16384}, Case{1.5f, 32767}, Case{-2.0f, -32767},
                       Case{1.0f, 32767}, Case{-1.0f, -32767}, Case{std::nanf(""), 0}, Case{0.0f, 0}}) {
    EXPECT_EQ(to_pcm16(c.in), c.out) << c.in;
  }
}

// The conversion rounds halves away from zero exactly as llround of the clamped value times
// 32 767: every 16-bit sample read back, the halves themselves and a sweep of other floats.
TEST(CloudAudio, SixteenBitsRoundAsLlround) {
  // NaN is handled before the clamp because clamp would pass it through and llround of NaN has no
  // defined value. Working in double keeps the product exact: 24 bits of float mantissa times a
  // 15-bit factor fit in 53 bits.
  auto reference = [](float x) {
    if (std::isnan(x)) return std::int16_t{0};
    return static_cast<std::int16_t>(std::llround(std::clamp(static_cast<double>(x), -1.0, 1.0) * 32767.0));
  };
  std::vector<float> inputs;
  for (int v = -32768; v <= 32767; ++v) inputs.push_back(static_cast<float>(v) * (1.0f / 32768.0f));
  for (int k = -32767; k < 32767; ++k) {
    // The last k is 32766, whose half, 32766.5 / 32767, is still below 1, so the clamp does not
    // hide these inputs. The neighbours on either side catch a conversion that tips over one float
    // too early or too late.
    const double half = (k + 0.5) / 32767.0;  // the float nearest to a half, and its neighbours
    const float f = static_cast<float>(half);
    inputs.insert(inputs.end(), {f, std::nextafter(f, 2.0f), std::nextafter(f, -2.0f)});
  }
  std::uint32_t x = 1;
  for (int i = 0; i < 200000; ++i) {
    // Unsigned arithmetic wraps modulo 2^32, and the fixed seed gives the same inputs on each run.
    // The bits are reinterpreted as a float, so huge, tiny and non-finite values can turn up as
    // well as ordinary ones.
    x = x * 1664525u + 1013904223u;
    float f;
    std::memcpy(&f, &x, sizeof f);
    inputs.push_back(f);
  }
  inputs.insert(inputs.end(), {1e-40f, -1e-40f, -0.0f, std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max()});
  int wrong = 0;
  for (const float f : inputs) {
    // The short circuit raises wrong only on a mismatch. The first five are printed, the rest are
    // only counted, so a broken conversion does not flood the log.
    if (to_pcm16(f) != reference(f) && ++wrong <= 5) ADD_FAILURE() << f << ": " << to_pcm16(f) << " vs " << reference(f);
  }
  EXPECT_EQ(wrong, 0);
}

TEST(CloudAudio, CollectRanges) {
  SessionPcm pcm;
  pcm.rate = 16000;
  // The sample value equals its index up to 29999, which lets the checks below read positions
  // straight from the values. The modulo keeps them within 16 bits.
  for (int i = 0; i < 32000; ++i) pcm.samples.push_back(static_cast<std::int16_t>(i % 30000));
  auto first_last = [](const std::vector<std::int16_t>& v) { return std::make_pair(v.front(), v.back()); };
  // At 16 samples per millisecond, 1000 to 1500 ms covers indices 16000 up to but not including
  // 24000, hence a last value of 23999.
  const auto a = pcm.collect({{1000, 1500}});
  EXPECT_EQ(a.size(), 8000u);
  EXPECT_EQ(first_last(a), std::make_pair(std::int16_t(16000), std::int16_t(23999)));
  // A negative start is cut to 0, leaving 100 ms, or 1600 samples.
  const auto b = pcm.collect({{-200, 100}});
  EXPECT_EQ(b.size(), 1600u);
  EXPECT_EQ(b.front(), 0);
  EXPECT_TRUE(pcm.collect({{500, 400}}).empty());
  // The end is cut to the 32000 samples held: 32000 - 24000 = 8000.
  EXPECT_EQ(pcm.collect({{1500, 9000}}).size(), 8000u);
  // Overlapping ranges are not merged: 1600 + 800 samples, with the shared 50 ms appearing twice.
  EXPECT_EQ(pcm.collect({{0, 100}, {50, 100}}).size(), 2400u);
}

class CloudAudioFiles : public ::testing::Test {
 protected:
  test_support::TempDir dir_{"cloud-audio"};
};

TEST_F(CloudAudioFiles, LoadingGivesDurationSpeechAndTheRoundTrippedSamples) {
  const auto samples = analysis_test::tone_bursts({{500, false}, {1000, true}, {500, false}});
  const auto wav = dir_.path() / "a.wav";
  ASSERT_TRUE(write_wav_pcm16(wav, samples, 16000));
  // A 44-byte header followed by two bytes per sample; the header edit further down relies on this
  // layout.
  EXPECT_EQ(std::filesystem::file_size(wav), 44u + samples.size() * 2);
  const auto loaded = load_session_audio(wav);
  ASSERT_TRUE(loaded) << loaded.error().log_text();
  EXPECT_EQ(loaded->duration_ms, 2000);
  ASSERT_EQ(loaded->speech.size(), 1u);
  // The tone begins at 500 ms, but the accepted window is 430 to 490, so detected speech has to
  // start a little ahead of the sound.
  EXPECT_NEAR(static_cast<double>(loaded->speech[0].start), 460, 30);
  EXPECT_EQ(loaded->pcm.rate, 16000u);
  ASSERT_EQ(loaded->pcm.samples.size(), samples.size());
  // 32767 in the file reads as 32767/32768 and comes back as 32766: not the file's own PCM.
  const std::vector<std::int16_t> loud{32767, -32768, 16384};
  ASSERT_TRUE(write_wav_pcm16(wav, loud, 16000));
  EXPECT_EQ(load_session_audio(wav)->pcm.samples, (std::vector<std::int16_t>{32766, -32767, 16384}));

  // A data chunk without a whole sample: no samples, no duration, no speech.
  std::string bytes;
  {
    std::ifstream in(wav, std::ios::binary);
    bytes.assign(44, '\0');
    in.read(bytes.data(), 44);
  }
  // Bytes 40 to 43 hold the data chunk's size, low byte first. They now say 1, which is half of a
  // 16-bit sample, and one byte of data follows.
  bytes[40] = 1;
  bytes[41] = bytes[42] = bytes[43] = 0;
  bytes += '\x01';
  // The temporary stream closes at the end of this statement, so the whole file is on disk before
  // it is loaded.
  std::ofstream(wav, std::ios::binary | std::ios::trunc) << bytes;
  const auto empty = load_session_audio(wav);
  ASSERT_TRUE(empty) << empty.error().log_text();
  EXPECT_EQ(empty->duration_ms, 0);
  EXPECT_TRUE(empty->speech.empty());
  EXPECT_TRUE(empty->pcm.samples.empty());

  EXPECT_FALSE(load_session_audio(dir_.path() / "no-existe.wav"));
}

TEST_F(CloudAudioFiles, EncodesOggOpusAndLeavesNoTemporaryFile) {
  const auto samples = analysis_test::tone_bursts({{1000, true}, {500, false}, {1000, true}});
  const auto out = dir_.path() / "tramo-1.ogg";
  // The empty stop token can never ask for a stop, so this encoding runs to its end. The audio
  // comes back in memory, and the file named by out must be gone afterwards.
  const auto bytes = encode_pcm(samples, 16000, out, {});
  ASSERT_TRUE(bytes) << bytes.error().log_text();
  ASSERT_GE(bytes->size(), 4u);
  EXPECT_EQ(bytes->substr(0, 4), "OggS");
  EXPECT_TRUE(core::egress::AudioPayload::create(*bytes));
  EXPECT_FALSE(has_tramo_files(dir_.path()));
}

TEST_F(CloudAudioFiles, CancelledEncodingLeavesNoTramoFile) {
  // Ten minutes of tone: FFmpeg is still at work when the signal fires.
  const auto samples = analysis_test::tone_bursts({{600'000, true}});
  std::stop_source stop;
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    stop.request_stop();
  });
  const auto t0 = std::chrono::steady_clock::now();
  const auto bytes = encode_pcm(samples, 16000, dir_.path() / "tramo-2.ogg", stop.get_token());
  // Joined before any ASSERT: a failed one returns from the test at once, and destroying a thread
  // that is still joinable terminates the whole process.
  canceller.join();
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().code, contracts::ErrorCode::Cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
  EXPECT_FALSE(has_tramo_files(dir_.path()));
}

TEST_F(CloudAudioFiles, FfmpegFailureIsTheToolError) {
  std::ofstream(dir_.path() / "roto.wav") << "esto no es audio";
  // The input is plain text under a .wav name, which FFmpeg cannot decode. The error must differ
  // from Cancelled so that callers can tell a failed tool from a stop they asked for.
  const auto bytes = encode_range(dir_.path() / "roto.wav", dir_.path() / "tramo-3.ogg", {});
  ASSERT_FALSE(bytes);
  EXPECT_NE(bytes.error().code, contracts::ErrorCode::Cancelled);
}

}  // namespace

}  // namespace cloud_audio_test
