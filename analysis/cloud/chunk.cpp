/*
 * Turns speech ranges into chunks and translates times between the uploaded audio and the session.
 * plan_chunks sets the boundaries, split_chunk halves a chunk later, and SentAudio::plan decides
 * which pieces of a chunk's send range are uploaded; to_real_ms walks those same pieces to undo
 * the shortening. Speech is expected in time order, as neighbours are compared and the first and
 * last ranges are taken as the session's limits. A forced boundary carries 1000 ms of extra audio
 * on both sides for the later merging of words.
 */
#include "analysis/cloud/chunk.hpp"

#include <algorithm>

namespace analysis::cloud {

namespace {

// The plan's midpoint: the sum halved, truncated toward zero.
std::int64_t mid_of(std::int64_t a, std::int64_t b) { return (a + b) / 2; }

// A reversed range counts as empty, which keeps length_ms and to_real_ms on the same timeline.
std::int64_t len_of(const MsRange& r) { return std::max<std::int64_t>(r.end - r.start, 0); }

// Speech ranges that overlap [from, to), unclipped.
std::vector<MsRange> overlapping(const std::vector<MsRange>& speech, std::int64_t from, std::int64_t to) {
  std::vector<MsRange> out;
  for (const auto& r : speech) {
    if (r.end > from && r.start < to) out.push_back(r);
  }
  return out;
}

}  // namespace

// Silence before the first and after the last speech is kept; only pauses between two ranges
// shrink. Chunk 0-10000 with speech 1000-3000 and 5000-9000 and a threshold of 1000 gives pieces
// 0-3180 and 4820-10000, 8360 ms in total.
SentAudio SentAudio::plan(const Chunk& chunk, const std::vector<MsRange>& speech, std::int64_t skip_ms) {
  const std::int64_t s = chunk.send_start_ms;
  const std::int64_t e = chunk.send_end_ms;
  const SentAudio whole{{MsRange{s, std::max(e, s)}}};
  if (skip_ms <= 0) return whole;
  // A pause must be longer than the 360 ms it would shrink to.
  const std::int64_t min_gap = skip_ms >= 362 ? skip_ms : 361;
  std::vector<MsRange> inside;
  // Clipped to the send range, so a pause is measured between speech that is really sent.
  for (const auto& r : overlapping(speech, s, e)) inside.push_back({std::max(r.start, s), std::min(r.end, e)});
  if (inside.size() < 2) return whole;
  SentAudio out;
  std::int64_t p = s;
  for (std::size_t i = 0; i + 1 < inside.size(); ++i) {
    const auto& a = inside[i];
    const auto& b = inside[i + 1];
    if (b.start - a.end >= min_gap) {
      out.pieces.push_back({p, a.end + 180});
      p = b.start - 180;
    }
  }
  out.pieces.push_back({p, std::max(e, p)});
  return out;
}

// `cum` is the uploaded time before the current piece. With pieces 0-3180 and 4820-10000, 4000
// maps to 4820 + 820 = 5640, while 3180 gives 3180 as an end and 4820 as a start. Times past the
// end give the last piece's end, and no pieces give 0.
std::int64_t SentAudio::to_real_ms(std::int64_t t, bool is_end) const {
  std::int64_t cum = 0;
  for (const auto& piece : pieces) {
    const std::int64_t len = len_of(piece);
    const bool here = is_end ? t <= cum + len : t < cum + len;
    if (here) return piece.start + std::clamp<std::int64_t>(t - cum, 0, len);
    cum += len;
  }
  return pieces.empty() ? 0 : pieces.back().end;
}

std::int64_t SentAudio::length_ms() const {
  std::int64_t sum = 0;
  for (const auto& p : pieces) sum += len_of(p);
  return sum;
}

namespace chunk {

// Speech 0-1000, 2500-4000 and 7000-8000 forms takes 0-4000 and 7000-8000. A marker at 5000 keeps
// the first; one before the first take keeps none.
std::vector<MsRange> good_takes(const std::vector<MsRange>& speech, const std::vector<std::int64_t>& markers) {
  std::vector<MsRange> takes;
  for (const auto& r : speech) {
    if (!takes.empty() && r.start - takes.back().end < 2000) {
      takes.back().end = r.end;
    } else {
      takes.push_back(r);
    }
  }
  std::vector<MsRange> kept;
  for (std::size_t j = 0; j < takes.size(); ++j) {
    const bool last = j + 1 == takes.size();
    const bool marked = std::any_of(markers.begin(), markers.end(), [&](std::int64_t t) {
      return takes[j].start <= t && (last || t < takes[j + 1].start);
    });
    if (marked) kept.push_back(takes[j]);
  }
  return kept;
}

std::vector<MsRange> speech_within(const std::vector<MsRange>& speech, const std::vector<MsRange>& takes) {
  std::vector<MsRange> out;
  for (const auto& r : speech) {
    // A range that crosses a take's edge is dropped, not clipped.
    if (std::any_of(takes.begin(), takes.end(), [&](const MsRange& t) { return r.start >= t.start && r.end <= t.end; }))
      out.push_back(r);
  }
  return out;
}

std::vector<Chunk> plan_chunks(std::int64_t duration_ms, const std::vector<MsRange>& speech, std::int64_t max_chunk_ms) {
  if (duration_ms <= 0 || speech.empty()) return {};
  const std::int64_t first = std::max<std::int64_t>(speech.front().start, 0);
  const std::int64_t last = std::min(duration_ms, speech.back().end);

  std::vector<std::int64_t> candidates;
  for (const auto& s : vad::silences(speech, duration_ms, 300)) {
    // Silence before the first speech or after the last offers no cut.
    if (s.start >= first && s.end <= last) candidates.push_back(mid_of(s.start, s.end));
  }
  // The 2000 ms held back leave room for the 1000 ms a forced boundary adds at either end. The
  // floor of 4000 keeps the target at 2000 or more, so the loop always advances.
  const std::int64_t target = std::max<std::int64_t>(max_chunk_ms, 4000) - 2000;

  std::vector<std::pair<std::int64_t, bool>> bounds{{0, false}};
  std::int64_t p = first;
  while (last - p > target) {
    const std::int64_t g = p + target;
    std::optional<std::int64_t> found;
    // Takes the latest pause in reach. With p = 1000 and a target of 28000, candidates 12000 and
    // 27500 give a cut at 27500.
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
      if (*it > p && *it <= g) {
        found = *it;
        break;
      }
    }
    std::pair<std::int64_t, bool> bound{g, false};
    if (found) {
      bound.first = *found;
    } else {
      // Without a candidate the cut falls at g, and is forced only if g lies strictly inside
      // speech; in a pause too short to be a candidate it needs no overlap.
      bound.second =
          std::any_of(speech.begin(), speech.end(), [g](const MsRange& r) { return r.start < g && g < r.end; });
    }
    bounds.push_back(bound);
    if (last - bound.first <= target) break;
    p = bound.first;
  }
  bounds.emplace_back(duration_ms, false);

  std::vector<Chunk> plan;
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    const auto [h, fh] = bounds[i];
    const auto [l, fl] = bounds[i + 1];
    const auto mine = overlapping(speech, h, l);
    // A stretch without speech yields no chunk, and the index counts kept chunks, so it has no
    // holes.
    if (mine.empty()) continue;
    const MsRange& f = mine.front();
    const MsRange& z = mine.back();
    Chunk c;
    c.index = static_cast<std::uint32_t>(plan.size());
    // An unforced start leaves up to 200 ms before the speech without crossing the boundary:
    // speech at 5000 starts at 4800 with h = 0, but at 4900 with h = 4900. The end mirrors this.
    c.send_start_ms = std::max<std::int64_t>(fh ? h - 1000 : std::max(f.start - 200, std::min(h, f.start)), 0);
    c.send_end_ms = std::min(fl ? l + 1000 : std::min(std::max(l, z.end), z.end + 200), duration_ms);
    c.cut_start_ms = h;
    c.cut_end_ms = l;
    c.forced_start = fh;
    c.forced_end = fl;
    plan.push_back(c);
  }
  return plan;
}

std::optional<std::pair<Chunk, Chunk>> split_chunk(const Chunk& chunk, const std::vector<MsRange>& speech) {
  const std::int64_t len = chunk.send_end_ms - chunk.send_start_ms;
  if (len < 12'000) return std::nullopt;
  const auto o = overlapping(speech, chunk.send_start_ms, chunk.send_end_ms);
  const std::int64_t mid = mid_of(chunk.send_start_ms, chunk.send_end_ms);
  const std::int64_t quarter = len / 4;
  std::optional<std::int64_t> best;
  std::int64_t best_dist = 0;
  for (std::size_t i = 0; i + 1 < o.size(); ++i) {
    const std::int64_t gap_start = o[i].end;
    const std::int64_t gap_end = o[i + 1].start;
    if (gap_end - gap_start < 300) continue;
    const std::int64_t gm = mid_of(gap_start, gap_end);
    const std::int64_t dist = gm > mid ? gm - mid : mid - gm;
    // Staying within a quarter of the middle keeps either half from getting too short. For
    // 0-20000, pauses centred at 7000 and 12000 lie 3000 and 2000 away, so 12000 wins; one at 4000
    // is out of reach.
    if (dist > quarter) continue;
    if (!best || dist < best_dist) {
      best = gm;
      best_dist = dist;
    }
  }
  const std::int64_t cut = best ? *best : mid;
  const std::int64_t overlap = best ? 0 : 1000;
  const bool forced = !best;
  // Both halves start as copies, so the outer boundaries and their forced flags survive; only the
  // new inner edge changes.
  Chunk a = chunk;
  a.send_end_ms = cut + overlap;
  a.cut_end_ms = cut;
  a.forced_end = forced;
  Chunk b = chunk;
  b.send_start_ms = cut - overlap;
  b.cut_start_ms = cut;
  b.forced_start = forced;
  return std::make_pair(a, b);
}

}  // namespace chunk
}  // namespace analysis::cloud
