/*
 * Finds speech by comparing the level of short frames with a threshold drawn from the recording's
 * own levels, and turns speech ranges into the silences around them. Loud frames become runs,
 * close runs are joined, short ones dropped and the rest padded. Joining comes before the length
 * test, so bursts too short alone can survive together.
 */
#include "analysis/vad/vad.hpp"

#include <algorithm>
#include <cmath>

namespace analysis::vad {

std::int64_t duration_ms(const wav::WavAudio& audio) {
  if (audio.sample_rate == 0) return 0;
  return static_cast<std::int64_t>(static_cast<double>(audio.samples.size()) * 1000.0 /
                                   static_cast<double>(audio.sample_rate));
}

std::vector<MsRange> detect_speech(const wav::WavAudio& audio, const VadParams& params) {
  std::vector<MsRange> result;
  const std::uint32_t rate = audio.sample_rate;
  // Below 100 Hz the hop would be 0, and the frame count divides by it.
  if (rate < 100) return result;
  const std::size_t window = rate / 50;
  const std::size_t hop = rate / 100;
  const auto& samples = audio.samples;
  if (samples.size() < window) return result;

  // Counts whole windows only: 16,000 samples at 16 kHz, with window 320 and hop 160, give 99
  // frames.
  const std::size_t frames = (samples.size() - window) / hop + 1;
  std::vector<float> levels(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    double sum = 0.0;
    const float* first = samples.data() + i * hop;
    for (std::size_t k = 0; k < window; ++k) {
      const double s = first[k];
      sum += s * s;
    }
    // The tiny addend keeps the logarithm finite: digital silence reads as -120 dB.
    levels[i] = static_cast<float>(10.0 * std::log10(sum / static_cast<double>(window) + 1e-12));
  }

  std::vector<float> sorted = levels;
  std::sort(sorted.begin(), sorted.end());
  const float p10 = sorted[frames / 10];
  const float top = sorted.back();
  // With the defaults, a 10th percentile of -60 dB and a top of -20 dB give -48 dB. In evenly loud
  // audio (-22 and -20 dB) the top term wins with -30 dB; otherwise the threshold would be -10 dB
  // and no frame would pass.
  const float threshold = std::max(std::min(p10 + params.margin_db, top - 10.0f), params.floor_db);

  const std::int64_t length_ms = duration_ms(audio);

  // Raw runs of loud frames; a run ends where the window of its last loud frame ends.
  std::vector<MsRange> raw;
  bool open = false;
  std::int64_t start = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    const bool loud = levels[i] >= threshold;
    if (loud && !open) {
      open = true;
      start = static_cast<std::int64_t>(10 * i);
    } else if (!loud && open) {
      open = false;
      // The last loud frame is i - 1; its 20 ms window starts at 10 * (i - 1) and so ends at 10 *
      // (i + 1).
      raw.push_back({start, static_cast<std::int64_t>(10 * (i + 1))});
    }
  }
  // A run still open reaches the audio's end, including a tail too short for another window.
  if (open) raw.push_back({start, length_ms});

  std::vector<MsRange> merged;
  for (const MsRange& run : raw) {
    if (!merged.empty() && run.start - merged.back().end < params.merge_gap_ms) {
      merged.back().end = run.end;
    } else {
      merged.push_back(run);
    }
  }

  for (const MsRange& run : merged) {
    if (std::max<std::int64_t>(run.end - run.start, 0) < params.min_speech_ms) continue;
    const std::int64_t s = std::max<std::int64_t>(run.start - params.pad_ms, 0);
    const std::int64_t e = std::min(run.end + params.pad_ms, length_ms);
    // Padding can make neighbours meet under other settings; the defaults leave at least 220 - 80
    // = 140 ms between them.
    if (!result.empty() && s <= result.back().end) {
      result.back().end = std::max(result.back().end, e);
    } else {
      result.push_back({s, e});
    }
  }
  return result;
}

// Speech at 500-900 ms in 2,000 ms of audio with a 300 ms minimum gives 0-500 and 900-2,000. No
// speech at all gives one silence over the whole duration, if that is long enough.
std::vector<MsRange> silences(const std::vector<MsRange>& speech, std::int64_t duration_ms, std::int64_t min_ms) {
  std::vector<MsRange> out;
  std::int64_t cursor = 0;
  for (const MsRange& r : speech) {
    if (r.start - cursor >= min_ms) out.push_back({cursor, r.start});
    cursor = std::max(cursor, r.end);
  }
  if (duration_ms - cursor >= min_ms) out.push_back({cursor, duration_ms});
  return out;
}

}  // namespace analysis::vad
