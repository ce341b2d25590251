// The energy voice detector on generated signals and on an FFmpeg-made WAV, the silences between
// speech, the time map of a track and the tightening of words against silences.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "analysis/tests/asr_child.hpp"
#include "analysis/timing/timing.hpp"
#include "analysis/vad/vad.hpp"
#include "analysis/wav/wav.hpp"
#include "core/tests/temp_dir.hpp"

namespace vad_timing_test {

namespace {

using analysis::timing::AudioTimeMap;
using analysis::vad::MsRange;
using analysis::wav::WavAudio;
using contracts::capture::Segment;
using contracts::capture::Track;
using contracts::media::Word;

// 16 samples per millisecond, so the ranges in ms below fall on whole samples.
constexpr std::uint32_t kRate = 16000;

// Silence with tone bursts at the given ms ranges, amplitude `amp` (0.1 is -20 dB RMS-ish).
WavAudio bursts(std::int64_t total_ms, const std::vector<MsRange>& loud, float amp = 0.3f) {
  WavAudio a;
  a.sample_rate = kRate;
  // Multiplied before dividing, in 64 bits, so no milliseconds are lost: 1234 ms gives 19744
  // samples.
  a.samples.assign(static_cast<std::size_t>(total_ms * kRate / 1000), 0.0f);
  for (const auto& r : loud) {
    // Ranges are half-open: 500-1000 ms fills samples 8000 to 15999. A range must end within
    // `total_ms`, as the index is not checked against the buffer.
    for (std::int64_t i = r.start * kRate / 1000; i < r.end * kRate / 1000; ++i) {
      a.samples[static_cast<std::size_t>(i)] = amp * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * i / kRate));
    }
  }
  return a;
}

TEST(EnergyVad, NothingToFind) {
  struct Case {
    const char* name;
    std::uint32_t rate;
    std::size_t samples;
  };
  // 319 samples is one short of 20 ms at 16 kHz, which is 320. The low rates must give an empty
  // result as well, with no division by zero on the way.
  for (const Case& c : {Case{"rate 0", 0, 16000}, Case{"rate 99", 99, 16000}, Case{"shorter than a window", kRate, 319},
                        Case{"digital silence", kRate, 32000}}) {
    SCOPED_TRACE(c.name);
    WavAudio a;
    a.sample_rate = c.rate;
    a.samples.assign(c.samples, 0.0f);
    EXPECT_TRUE(analysis::vad::detect_speech(a).empty());
  }
}

TEST(EnergyVad, SteadyToneIsOneRangeToTheEnd) {
  const WavAudio a = bursts(1234, {{0, 1234}}, 0.1f);
  // The end is exact: 1234 is neither rounded down to a multiple of 10 ms nor carried past the
  // audio by the 40 ms of padding.
  EXPECT_EQ(analysis::vad::detect_speech(a), (std::vector<MsRange>{{0, 1234}}));
}

TEST(EnergyVad, RunsAreMergedFilteredAndPadded) {
  // Tone 500-1000 ms, a 210 ms pause (bridged), tone 1210-1500; a 10 ms click at 2500 (dropped);
  // tone 3000-3400 then a pause longer than the merge gap and tone 3700-4000 (two ranges).
  const WavAudio a = bursts(5000, {{500, 1000}, {1210, 1500}, {2500, 2510}, {3000, 3400}, {3700, 4000}});
  const auto speech = analysis::vad::detect_speech(a);
  // Stops the test on a wrong count, since the lines below index three ranges.
  ASSERT_EQ(speech.size(), 3u);
  // Runs start on a frame whose window first holds tone, so at most one hop early; they end where
  // the last loud window ends. Padding is 40 ms each side.
  EXPECT_NEAR(speech[0].start, 500 - 40, 10);
  // The first range ends with the second tone, at 1500 ms, because the 210 ms pause was bridged.
  // The 300 ms pause between the last two tones was not, so the merge gap lies between those
  // values.
  EXPECT_NEAR(speech[0].end, 1500 + 40, 20);
  EXPECT_NEAR(speech[1].start, 3000 - 40, 10);
  EXPECT_NEAR(speech[2].start, 3700 - 40, 10);
  EXPECT_NEAR(speech[2].end, 4000 + 40, 20);
  // Padding must not make neighbours touch. The closest pair ends near 3440 and starts near 3660.
  for (std::size_t i = 1; i < speech.size(); ++i) EXPECT_LT(speech[i - 1].end, speech[i].start);
}

TEST(EnergyVad, PaddingStaysInsideTheAudio) {
  // Padding would take the first range to -20 ms and the last to 1040 ms, so both ends have to be
  // cut to the audio. The 400 ms pause is long enough to keep the two ranges apart.
  const WavAudio a = bursts(1000, {{20, 400}, {800, 1000}});
  const auto speech = analysis::vad::detect_speech(a);
  ASSERT_EQ(speech.size(), 2u);
  EXPECT_EQ(speech.front().start, 0);
  EXPECT_EQ(speech.back().end, 1000);
}

TEST(EnergyVad, FfmpegMadeWav) {
  test_support::TempDir dir("vad");
  const auto wav = dir.path() / "voz.wav";
  // 1 s of silence, 1 s of tone, 1 s of silence, mono 16 kHz 16-bit.
  ASSERT_TRUE(asr_test::run_tool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                  "aevalsrc=if(between(t\\,1\\,2)\\,0.4*sin(2*PI*300*t)\\,0):s=16000:d=3", "-ac", "1",
                                  "-c:a", "pcm_s16le", wav.string()}));
  auto audio = analysis::wav::read_wav(wav);
  ASSERT_TRUE(audio) << audio.error().text;
  const auto speech = analysis::vad::detect_speech(*audio);
  ASSERT_EQ(speech.size(), 1u);
  // The tone runs from 1000 to 2000 ms, and 40 ms of padding on each side gives 960 and 2040.
  EXPECT_NEAR(speech[0].start, 960, 20);
  EXPECT_NEAR(speech[0].end, 2040, 30);
  // Around 960 ms is left on either side of the speech, well over the minimum of 300, so both gaps
  // are kept.
  const auto gaps = analysis::vad::silences(speech, 3000, 300);
  ASSERT_EQ(gaps.size(), 2u);
  EXPECT_EQ(gaps[0].start, 0);
  EXPECT_EQ(gaps[1].end, 3000);
}

TEST(Silences, Table) {
  struct Case {
    const char* name;
    std::vector<MsRange> speech;
    std::int64_t duration;
    std::int64_t min;
    std::vector<MsRange> want;
  };
  // In the nested row, {500, 800} lies inside {0, 2000}. If it moved the cursor back to 800, the
  // gap would wrongly start there and not at 2000. The last row shows that a gap of exactly the
  // minimum counts.
  const Case cases[] = {
      {"both sides", {{500, 1000}}, 3000, 300, {{0, 500}, {1000, 3000}}},
      {"leading gap too short", {{500, 1000}}, 3000, 600, {{1000, 3000}}},
      {"no speech", {}, 400, 300, {{0, 400}}},
      {"no speech, too short", {}, 200, 300, {}},
      {"nested range keeps the cursor", {{0, 2000}, {500, 800}, {2500, 3000}}, 3000, 300, {{2000, 2500}}},
      {"exactly the minimum", {{300, 600}}, 900, 300, {{0, 300}, {600, 900}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(analysis::vad::silences(c.speech, c.duration, c.min), c.want);
  }
}

// Builds a track from pairs of start and end in nanoseconds. Other fields keep their defaults, so
// the maps below depend on these times, the offset and the WAV length.
Track track_of(std::vector<std::pair<std::int64_t, std::int64_t>> segs, std::int64_t offset = 0) {
  Track t;
  t.offset_ns = offset;
  for (auto [s, e] : segs) {
    Segment seg;
    seg.start_ns = s;
    seg.end_ns = e;
    t.segments.push_back(seg);
  }
  return t;
}

constexpr std::int64_t kS = 1'000'000'000;

TEST(AudioTimeMap, GappedTrackLaidEndToEnd) {
  // The segments add up to 20 s, the length of the WAV, while they span 70 s of session. The file
  // is therefore taken as the pieces joined: audio 0-10 s is session 0-10 s, and audio 10-20 s is
  // session 60-70 s.
  const auto map = AudioTimeMap::for_track(track_of({{0, 10 * kS}, {60 * kS, 70 * kS}}, 7), 20 * kS);
  EXPECT_FALSE(map.linear);
  EXPECT_EQ(map.offset_ns, 7);  // first segment at 0: the track's offset
  // 12 s of audio is 2 s into the second piece, which starts at 60 s.
  EXPECT_EQ(map.to_session(12 * kS), 62 * kS);
  EXPECT_EQ(map.to_session(25 * kS), 75 * kS);  // past the last piece its line continues
  // Exactly 3 s: the track's offset of 7 ns is not added when the pieces carry their own session
  // times.
  EXPECT_EQ(map.to_session(3 * kS), 3 * kS);
  EXPECT_EQ(map.to_audio(62 * kS), 12 * kS);
  EXPECT_EQ(map.to_audio(30 * kS), 10 * kS);  // in the gap: end of the earlier piece
}

TEST(AudioTimeMap, LinearCases) {
  struct Case {
    const char* name;
    Track track;
    std::int64_t wav;
    std::int64_t offset;
  };
  // The offset is the start of the first segment, as in the second row (2 s), or the track's own
  // when that start is 0 or there are no segments. The last row stays linear although the total
  // and the WAV are both 0.
  const Case cases[] = {
      {"WAV as long as the span", track_of({{0, 10 * kS}, {60 * kS, 70 * kS}}, 5), 70 * kS, 5},
      {"gaps under 50 ms", track_of({{2 * kS, 3 * kS}, {3 * kS + 49'000'000, 4 * kS}}), 2 * kS, 2 * kS},
      {"no segments", track_of({}, 9), 5 * kS, 9},
      {"zero-length segments", track_of({{kS, kS}, {5 * kS, 5 * kS}}), 0, kS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto map = AudioTimeMap::for_track(c.track, c.wav);
    EXPECT_TRUE(map.linear);
    EXPECT_EQ(map.offset_ns, c.offset);
    EXPECT_EQ(map.to_session(kS), kS + c.offset);
    EXPECT_EQ(map.to_audio(c.offset), 0);
    EXPECT_EQ(map.to_audio(c.offset - 1), 0);  // never below 0
  }
}

TEST(AudioTimeMap, TieBetweenSpanAndTotalIsNotLinear) {
  // total 20 s, span 70 s, WAV 45 s: equally far from both.
  EXPECT_FALSE(AudioTimeMap::for_track(track_of({{0, 10 * kS}, {60 * kS, 70 * kS}}), 45 * kS).linear);
}

// One millisecond in nanoseconds.
constexpr std::int64_t kMs = 1'000'000;

TEST(SnapWords, Table) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::int64_t, std::int64_t>> words;  // ms
    std::vector<MsRange> silences;
    std::vector<std::pair<std::int64_t, std::int64_t>> want;
  };
  // In "remainder under 40 ms" the cut would leave 0-20, so the word is left whole. With a silence
  // inside, the longer side stays: {600, 700} leaves 600 ms before and 300 after, so 0-600 is
  // kept. In the last row the previous word ends at 500, but the start stops at its own end, 300,
  // giving an empty word.
  const Case cases[] = {
      {"silence over the start", {{0, 1000}}, {{0, 300}}, {{300, 1000}}},
      {"silence over the end", {{0, 1000}}, {{970, 1500}}, {{0, 970}}},
      {"remainder under 40 ms", {{0, 50}}, {{20, 2000}}, {{0, 50}}},
      {"word inside a silence", {{100, 200}}, {{0, 1000}}, {{100, 200}}},
      {"silence inside: longer side before", {{0, 1000}}, {{600, 700}}, {{0, 600}}},
      {"silence inside: longer side after", {{0, 1000}}, {{100, 200}}, {{200, 1000}}},
      {"silence inside: equal sides keep before", {{0, 1000}}, {{450, 550}}, {{0, 450}}},
      {"touching silences leave it", {{100, 200}}, {{0, 100}, {200, 300}}, {{100, 200}}},
      {"two silences seen in turn", {{0, 1000}}, {{0, 200}, {900, 1200}}, {{200, 900}}},
      {"overlapping words", {{100, 500}, {400, 900}}, {}, {{100, 500}, {500, 900}}},
      {"reversed word after a word", {{0, 500}, {700, 600}}, {}, {{0, 500}, {700, 700}}},
      {"start moves no later than its own end", {{0, 500}, {200, 300}}, {}, {{0, 500}, {300, 300}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Word> words;
    // Words are in nanoseconds while the silences stay in milliseconds, so only the words are
    // scaled.
    for (auto [s, e] : c.words) words.push_back(Word{"w", s * kMs, e * kMs, std::nullopt});
    analysis::timing::snap_words_to_speech(words, c.silences);
    // Words are changed in place and none is dropped, not even one left with no length.
    ASSERT_EQ(words.size(), c.want.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
      EXPECT_EQ(words[i].start_ns, c.want[i].first * kMs) << i;
      EXPECT_EQ(words[i].end_ns, c.want[i].second * kMs) << i;
    }
  }
}

TEST(WavDuration, FromTheSizeAlone) {
  test_support::TempDir dir("wavdur");
  auto make = [&](const char* name, std::size_t size) {
    // The stream is a temporary and closes at the end of this statement, so the full size is on
    // disk before it is measured. The contents are all zeros, with no valid header to read.
    std::ofstream(dir.path() / name, std::ios::binary) << std::string(size, '\0');
    return dir.path() / name;
  };
  EXPECT_EQ(analysis::pipeline::wav_duration_ns(make("header.wav", 44)), 0);
  // Shorter than the 44-byte header: the result is 0, not a negative or wrapped length.
  EXPECT_EQ(analysis::pipeline::wav_duration_ns(make("short.wav", 10)), 0);
  // 32044 less 44 leaves 32000 bytes: 16000 samples of 2 bytes, one second at 16 kHz.
  EXPECT_EQ(analysis::pipeline::wav_duration_ns(make("second.wav", 32044)), kS);
  EXPECT_EQ(analysis::pipeline::wav_duration_ns(dir.path() / "missing.wav"), 0);
}

}  // namespace

}  // namespace vad_timing_test
