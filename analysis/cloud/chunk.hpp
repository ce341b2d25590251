// How a session's speech is cut into the pieces the cloud relay transcribes: chunk boundaries in
// pauses where possible, the stretch of audio each chunk sends, the long pauses left out of the
// uploaded audio, the halving of a chunk the relay timed out on, and the mapping of a time in the
// uploaded audio back to session time. Pure, deterministic; times are milliseconds of the
// session's analysis audio.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "analysis/vad/vad.hpp"

namespace analysis::cloud {

using vad::MsRange;

// One entry of the plan. Both halves of a split chunk keep the index of the chunk they came from.
struct Chunk {
  std::uint32_t index = 0;
  std::int64_t send_start_ms = 0;  // first millisecond whose audio is sent
  std::int64_t send_end_ms = 0;    // end (exclusive) of the sent stretch
  std::int64_t cut_start_ms = 0;   // the plan boundary where the chunk begins
  std::int64_t cut_end_ms = 0;     // the plan boundary where it ends
  bool forced_start = false;       // the start boundary lies inside speech
  bool forced_end = false;         // the end boundary lies inside speech
  friend bool operator==(const Chunk&, const Chunk&) = default;
};

// The session-time pieces whose audio, concatenated in order, is uploaded for one chunk.
struct SentAudio {
  std::vector<MsRange> pieces;

  // The send range of the chunk, with every pause of at least the skip threshold inside it
  // shrunk to 360 ms (180 ms kept on each side). A threshold of 0 or less sends the range whole.
  static SentAudio plan(const Chunk& chunk, const std::vector<MsRange>& speech, std::int64_t skip_ms);

  // A time of the uploaded audio back in session time. At the joint of two pieces an end time
  // stays in the earlier piece and a start time goes to the later one.
  std::int64_t to_real_ms(std::int64_t t, bool is_end) const;

  // Sum of the piece lengths (a reversed piece counts 0).
  std::int64_t length_ms() const;

  friend bool operator==(const SentAudio&, const SentAudio&) = default;
};

namespace chunk {

// Speech ranges grouped into takes (a gap under 2 s joins), keeping those that hold a marker: a
// marker counts for the take it follows until the next take starts.
std::vector<MsRange> good_takes(const std::vector<MsRange>& speech, const std::vector<std::int64_t>& markers);

// The speech ranges lying wholly inside some take, in order.
std::vector<MsRange> speech_within(const std::vector<MsRange>& speech, const std::vector<MsRange>& takes);

// The chunks of a session of `duration_ms` with the given speech, each at most about
// `max_chunk_ms` long, cut at the middle of pauses of at least 300 ms where one is in reach.
std::vector<Chunk> plan_chunks(std::int64_t duration_ms, const std::vector<MsRange>& speech, std::int64_t max_chunk_ms);

// The two halves of a chunk of at least 12 s: cut in the pause nearest the middle (within a
// quarter of the length), else at the middle with 1 s of overlap on each side. None when shorter.
std::optional<std::pair<Chunk, Chunk>> split_chunk(const Chunk& chunk, const std::vector<MsRange>& speech);

}  // namespace chunk
}  // namespace analysis::cloud
