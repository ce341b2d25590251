// Voice activity on the analysis audio: time ranges in milliseconds of that audio, the built-in
// energy detector and the silences between speech.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/wav/wav.hpp"

namespace analysis::vad {

// One stretch of the analysis audio, start inclusive, end exclusive, in milliseconds. Lists of
// ranges are ascending and do not overlap.
struct MsRange {
  std::int64_t start = 0;
  std::int64_t end = 0;
  friend bool operator==(const MsRange&, const MsRange&) = default;
};

// The energy detector's settings; every caller passes the defaults.
struct VadParams {
  std::int64_t min_speech_ms = 120;  // a merged run shorter than this is dropped
  std::int64_t merge_gap_ms = 220;   // a run starting less than this after the last one joins it
  std::int64_t pad_ms = 40;          // margin added on both sides of a kept run
  float margin_db = 12.0f;           // above the 10th-percentile level
  float floor_db = -50.0f;           // the threshold is never below this
};

// The audio's length in whole milliseconds; 0 when it has no sample rate.
std::int64_t duration_ms(const wav::WavAudio& audio);

// Speech by signal energy alone: 20 ms windows every 10 ms, a window is speech when its level is
// at least the threshold; short pauses bridged, short bursts dropped, every range padded. The
// result is ascending and lies within the audio's duration. Deterministic, never fails.
std::vector<MsRange> detect_speech(const wav::WavAudio& audio, const VadParams& params = {});

// The gaps of at least `min_ms` between the speech ranges (taken in order, with a cursor that
// never moves back), the leading and trailing gap included.
std::vector<MsRange> silences(const std::vector<MsRange>& speech, std::int64_t duration_ms, std::int64_t min_ms);

}  // namespace analysis::vad
