// Time on the analysis audio and time on the session clock: the map between them for one track,
// the tightening of recognised words against the silences, and the length of an analysis WAV.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "analysis/vad/vad.hpp"
#include "contracts/capture_records.hpp"
#include "contracts/media_records.hpp"

namespace analysis::timing {

// How a time of the analysis WAV corresponds to a time of the session. The WAV is either the
// track's segments laid end to end without their gaps (`linear` false, one piece per segment), or
// runs on the session clock shifted by `offset_ns` (`linear` true).
struct AudioTimeMap {
  struct Piece {
    std::int64_t audio_start_ns = 0;
    std::int64_t session_start_ns = 0;
    std::int64_t length_ns = 0;
    friend bool operator==(const Piece&, const Piece&) = default;
  };
  std::vector<Piece> pieces;
  std::int64_t offset_ns = 0;
  bool linear = true;

  // One piece per segment in list order. The map is linear when the track has no segments, when
  // the gaps between segments add up to less than 50 ms, or when the WAV's duration is nearer to
  // the span from first start to last end than to the sum of the segments.
  static AudioTimeMap for_track(const contracts::capture::Track& track, std::int64_t wav_duration_ns);
  // The map of a WAV whose first sample is session time 0 (the media area's video processor
  // makes them so): WAV time is session time.
  static AudioTimeMap session_clock() { return AudioTimeMap{}; }

  // WAV time to session time. Past the last piece the last piece's line continues.
  std::int64_t to_session(std::int64_t audio_ns) const;
  // Session time to WAV time: a time in a gap lands at the end of the earlier piece, a time
  // before the first piece gives 0.
  std::int64_t to_audio(std::int64_t session_ns) const;
};

// Moves word edges out of the silences (ms) where at least 40 ms of the word remain, then makes
// every word start no earlier than the previous word's end and end no earlier than its start.
void snap_words_to_speech(std::vector<contracts::media::Word>& words, const std::vector<vad::MsRange>& silences);

}  // namespace analysis::timing

namespace analysis::pipeline {

// Duration of a 16 kHz mono 16-bit analysis WAV from its size alone; 0 when the size is unknown.
std::int64_t wav_duration_ns(const std::filesystem::path& path);

}  // namespace analysis::pipeline
