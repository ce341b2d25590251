/*
 * Relates WAV time to session time, trims recognised words against silences and derives a WAV's
 * duration from its size. for_track decides once between a single shifted line and a list of
 * pieces, and to_session and to_audio both follow that choice. The trimming works on the word list
 * in place, in two passes: silences first, then neighbouring words.
 */
#include "analysis/timing/timing.hpp"

#include <algorithm>
#include <system_error>

namespace analysis::timing {

namespace {
constexpr std::int64_t kLinearSlackNs = 50'000'000;
constexpr std::int64_t kShortestPartNs = 40'000'000;
constexpr std::int64_t kNsPerMs = 1'000'000;

std::int64_t distance(std::int64_t a, std::int64_t b) { return a > b ? a - b : b - a; }
}  // namespace

AudioTimeMap AudioTimeMap::for_track(const contracts::capture::Track& track, std::int64_t wav_duration_ns) {
  AudioTimeMap map;
  if (track.segments.empty()) {
    map.offset_ns = track.offset_ns;
    map.linear = true;
    return map;
  }
  std::int64_t position = 0;
  for (const auto& seg : track.segments) {
    // A segment that ends before it starts counts as empty, so the audio position never moves
    // back.
    const std::int64_t length = std::max<std::int64_t>(seg.end_ns - seg.start_ns, 0);
    map.pieces.push_back({position, seg.start_ns, length});
    position += length;
  }
  const std::int64_t total = position;
  const auto& first = track.segments.front();
  // A first start of 0 falls back to the track's own offset.
  map.offset_ns = first.start_ns != 0 ? first.start_ns : track.offset_ns;
  const std::int64_t span = std::max<std::int64_t>(track.segments.back().end_ns - first.start_ns, 0);
  map.linear = true;
  if (total > 0 && span - total >= kLinearSlackNs) {
    // Segments 0-10 s and 12-20 s have a total of 18 s and a span of 20 s: a 19.9 s WAV is linear,
    // an 18.1 s one is in pieces, and a tie at 19 s also means pieces.
    map.linear = distance(wav_duration_ns, span) < distance(wav_duration_ns, total);
  }
  return map;
}

std::int64_t AudioTimeMap::to_session(std::int64_t t) const {
  if (linear || pieces.empty()) return t + offset_ns;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const Piece& p = pieces[i];
    // A time exactly on a joint belongs to the later piece: with those same segments, 10 s of
    // audio gives session time 12 s, not 10 s.
    if (i + 1 == pieces.size() || p.audio_start_ns + p.length_ns > t) {
      return p.session_start_ns + std::max<std::int64_t>(t - p.audio_start_ns, 0);
    }
  }
  return t + offset_ns;  // not reached: the last piece always answers
}

std::int64_t AudioTimeMap::to_audio(std::int64_t t) const {
  if (linear || pieces.empty()) return std::max<std::int64_t>(t - offset_ns, 0);
  std::int64_t out = 0;
  for (const Piece& p : pieces) {
    // Later pieces overwrite earlier ones, so this relies on ascending session starts. With the
    // same segments, 11 s is capped at 10 s of audio and 13 s gives 11 s.
    if (p.session_start_ns <= t) out = p.audio_start_ns + std::min(p.length_ns, t - p.session_start_ns);
  }
  return out;
}

void snap_words_to_speech(std::vector<contracts::media::Word>& words, const std::vector<vad::MsRange>& silences) {
  if (!silences.empty()) {
    for (auto& w : words) {
      for (const auto& s : silences) {
        const std::int64_t ss = s.start * kNsPerMs;
        const std::int64_t se = s.end * kNsPerMs;
        if (ss >= w.end_ns || se <= w.start_ns) continue;
        // A word wholly inside a silence keeps its times, since no part of it would remain.
        if (ss <= w.start_ns && w.end_ns <= se) continue;
        std::int64_t cs = 0;
        std::int64_t ce = 0;
        if (ss <= w.start_ns) {
          cs = se;
          ce = w.end_ns;
        } else if (se >= w.end_ns) {
          cs = w.start_ns;
          ce = ss;
        } else if (ss - w.start_ns >= w.end_ns - se) {
          // The silence lies inside the word: the longer side is kept, the earlier one on a tie.
          // Word 0-500 ms with silence 200-300 ms becomes 0-200 ms.
          cs = w.start_ns;
          ce = ss;
        } else {
          cs = se;
          ce = w.end_ns;
        }
        if (ce - cs >= kShortestPartNs) {
          w.start_ns = cs;
          w.end_ns = ce;
        }
      }
    }
  }
  // This pass runs even without silences, and after the trimming because it compares the final
  // edges.
  bool have_prev = false;
  std::int64_t prev_end = 0;
  for (auto& w : words) {
    if (have_prev && w.start_ns < prev_end) {
      w.start_ns = std::min(prev_end, w.end_ns);
    } else if (w.end_ns < w.start_ns) {
      w.end_ns = w.start_ns;
    }
    prev_end = w.end_ns;
    have_prev = true;
  }
}

}  // namespace analysis::timing

namespace analysis::pipeline {

std::int64_t wav_duration_ns(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return 0;
  const std::int64_t bytes = static_cast<std::int64_t>(size);
  // Takes a 44-byte header and two bytes per sample: 32,044 bytes give 16,000 samples, exactly one
  // second.
  const std::int64_t samples = std::max<std::int64_t>(bytes - 44, 0) / 2;
  return samples * 1'000'000'000 / 16'000;
}

}  // namespace analysis::pipeline
