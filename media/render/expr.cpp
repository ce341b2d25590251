/*
 * Turns parts of an edit list into the strings and numbers a filter graph is written from.
 * Keyframes are sorted, their spans become formulas, and the piece count decides between a nested
 * chain and a balanced tree that give the same value. Layer geometry works out the output size
 * first and derives the source crop from it. Crossfade blends are found by matching the windows of
 * the active transitions against the cuts of the media tracks. The functions share no state.
 */
#include "media/render/expr.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "media/edl/edl.hpp"
#include "media/session/text.hpp"
#include "media/subs/ass.hpp"

namespace media::render {

namespace {

using contracts::media::Easing;
using contracts::media::EdlTrackKind;
using session::fixed6;

// A transition starting within 50 ms of zero counts as opening, and one ending within 50 ms of the
// list's end as closing.
constexpr std::int64_t kEdgeNs = 50'000'000;
// Two neighbouring items count as joined by a cut when the gap or overlap between them is at most
// 2 ms.
constexpr std::int64_t kCutGapNs = 2'000'000;
// Least distance accepted between a cut and a crossfade's middle: a 100 ms crossfade has a half of
// 50 ms, yet still takes a cut 100 ms away.
constexpr std::int64_t kBlendToleranceNs = 100'000'000;
constexpr std::int64_t kShortestBlendNs = 40'000'000;

// Stable, so of several keyframes at the same time the one listed last sets the value from that
// time on.
std::vector<Keyframe> sorted(std::span<const Keyframe> keys) {
  std::vector<Keyframe> k(keys.begin(), keys.end());
  std::stable_sort(k.begin(), k.end(), [](const Keyframe& a, const Keyframe& b) { return a.at_ns < b.at_ns; });
  return k;
}

double secs(std::int64_t ns) { return static_cast<double>(ns) / 1e9; }

// The span from a to b.
std::string segment(const Keyframe& a, const Keyframe& b, std::string_view var) {
  // The easing of the earlier keyframe rules the span. From 1 at 2 s to 3 at 4 s, t = 2.5 gives u
  // = 0.25, hence 1.5 when linear and 1.3125 with EaseInOut.
  const double ta = secs(a.at_ns);
  const double dt = secs(b.at_ns) - ta;
  // Spans under a microsecond become a constant, because their length could print as zero and the
  // formula divides by it.
  if (dt < 0.000001 || a.easing == Easing::Hold || std::fabs(a.value - b.value) < 1e-9) return fixed6(a.value);
  const std::string u = "((" + std::string(var) + "-" + fixed6(ta) + ")/" + fixed6(dt) + ")";
  const std::string v0 = fixed6(a.value);
  const std::string dv = fixed6(b.value - a.value);
  if (a.easing == Easing::EaseInOut) return "(" + v0 + "+(" + dv + ")*(" + u + "*" + u + "*(3-2*" + u + ")))";
  return "(" + v0 + "+(" + dv + ")*" + u + ")";
}

// Piece i of the m + 1 pieces: before the first keyframe, each span, after the last.
std::string piece(const std::vector<Keyframe>& k, std::size_t i, std::string_view var) {
  if (i == 0) return fixed6(k.front().value);
  if (i == k.size()) return fixed6(k.back().value);
  return segment(k[i - 1], k[i], var);
}

// Binary search over pieces lo to hi, both included. Keyframe mid is where piece mid ends and
// piece mid + 1 begins, so times below it belong to the left half. Three keyframes make pieces 0
// to 3, found in two comparisons.
std::string tree(const std::vector<Keyframe>& k, std::size_t lo, std::size_t hi, std::string_view var) {
  if (lo == hi) return piece(k, lo, var);
  const std::size_t mid = lo + (hi - lo) / 2;
  return "if(lt(" + std::string(var) + "," + fixed6(secs(k[mid].at_ns)) + ")," + tree(k, lo, mid, var) + "," +
         tree(k, mid + 1, hi, var) + ")";
}

// The halves keep the branches in their original order, so a later branch that holds overwrites
// what an earlier one stored. Needs lo <= hi.
std::string group(std::span<const Branch> b, std::size_t lo, std::size_t hi) {
  if (lo == hi) return "if(" + b[lo].first + ",st(0," + b[lo].second + "))";
  const std::size_t mid = lo + (hi - lo) / 2;
  return "(" + group(b, lo, mid) + ";" + group(b, mid + 1, hi) + ")";
}

std::string product(std::span<const std::string> f, std::size_t lo, std::size_t hi) {
  if (lo == hi) return f[lo];
  const std::size_t mid = lo + (hi - lo) / 2;
  return "(" + product(f, lo, mid) + "*" + product(f, mid + 1, hi) + ")";
}

// The difference is taken in 128 bits because two distant 64-bit times can overflow; a result too
// large is capped at INT64_MAX.
std::int64_t abs_diff(std::int64_t a, std::int64_t b) {
  const __int128 d = static_cast<__int128>(a) - b;
  const __int128 m = d < 0 ? -d : d;
  return m > INT64_MAX ? INT64_MAX : static_cast<std::int64_t>(m);
}

std::int64_t half_sum(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>((static_cast<__int128>(a) + b) / 2);
}

bool media_track(EdlTrackKind k) {
  return k == EdlTrackKind::Video || k == EdlTrackKind::Screen || k == EdlTrackKind::Webcam || k == EdlTrackKind::Audio;
}

}  // namespace

// Built from the inside out: it starts with the last value and wraps one earlier span per step, so
// the outermost test is against the first keyframe. With a single keyframe the loop does not run.
std::string keyframe_expr_nested(std::span<const Keyframe> keys, std::string_view var) {
  if (keys.empty()) return "0";
  const auto k = sorted(keys);
  const std::string v(var);
  std::string e = fixed6(k.back().value);
  for (std::size_t i = k.size() - 1; i >= 1; --i) {
    e = "if(lt(" + v + "," + fixed6(secs(k[i].at_ns)) + ")," + segment(k[i - 1], k[i], var) + "," + e + ")";
  }
  return "if(lt(" + v + "," + fixed6(secs(k[0].at_ns)) + ")," + fixed6(k[0].value) + "," + e + ")";
}

std::string keyframe_expr_balanced(std::span<const Keyframe> keys, std::string_view var) {
  if (keys.empty()) return "0";
  const auto k = sorted(keys);
  // The upper bound is k.size() rather than one less, since n keyframes separate n + 1 pieces.
  return tree(k, 0, k.size(), var);
}

std::string keyframe_expr(std::span<const Keyframe> keys, std::string_view var) {
  return keys.size() <= kNestedLimit ? keyframe_expr_nested(keys, var) : keyframe_expr_balanced(keys, var);
}

std::string select_nested(std::span<const Branch> branches, std::string_view fallback) {
  std::string e(fallback);
  for (const auto& [cond, value] : branches) e = "if(" + cond + "," + value + "," + e + ")";
  return e;
}

// Slot 0 starts with the fallback and is read back at the end, so a condition that stored into
// slot 0 itself would spoil the pending value. The semicolons require the result to be quoted
// inside a filter graph.
std::string select_balanced(std::span<const Branch> branches, std::string_view fallback) {
  if (branches.empty()) return std::string(fallback);
  return "(st(0," + std::string(fallback) + ");" + group(branches, 0, branches.size() - 1) + ";ld(0))";
}

std::string select_expr(std::span<const Branch> branches, std::string_view fallback) {
  return branches.size() <= kNestedLimit ? select_nested(branches, fallback) : select_balanced(branches, fallback);
}

std::string product_balanced(std::span<const std::string> factors) {
  if (factors.empty()) return "1";
  return product(factors, 0, factors.size() - 1);
}

// Factors are joined without parentheses of their own, so a sum has to arrive already wrapped.
std::string product_expr(std::span<const std::string> factors) {
  if (factors.empty()) return "1";
  if (factors.size() > kNestedLimit) return product_balanced(factors);
  std::string e;
  for (const auto& f : factors) e += (e.empty() ? "" : "*") + f;
  return e;
}

LayerGeometry geometry(std::uint32_t src_w, std::uint32_t src_h, std::uint32_t canvas_w, std::uint32_t canvas_h,
                       const std::optional<NormRect>& crop, const std::optional<NormRect>& placement) {
  using subs::round_i64;
  using subs::round_u32;
  LayerGeometry g;
  const double W = canvas_w, H = canvas_h;
  double want_w = W, want_h = H;
  if (placement) {
    g.pos_x = round_i64(placement->x * W);
    g.pos_y = round_i64(placement->y * H);
    want_w = std::round(placement->w * W);
    want_h = std::round(placement->h * H);
  }
  // Rounded down to even for 4:2:0 chroma: a width of 0.333 on 1920 is 639.36, rounds to 639 and
  // becomes 638. fmax also turns a NaN into 2.
  g.out_w = std::min(canvas_w, even_down(round_u32(std::fmax(want_w, 2.0))));
  g.out_h = std::min(canvas_h, even_down(round_u32(std::fmax(want_h, 2.0))));

  const double sw = std::max<std::uint32_t>(src_w, 2), sh = std::max<std::uint32_t>(src_h, 2);
  double x = 0, y = 0, w = sw, h = sh;
  if (crop) {
    x = crop->x * sw;
    y = crop->y * sh;
    w = sw * crop->w;
    h = sh * crop->h;
  } else {
    // Without a crop, the side that is too long for the output aspect is trimmed equally at both
    // ends. A 1920 × 1080 source for a 1080 × 1920 output gives a = 0.5625, w = 607.5 and x =
    // 656.25.
    const double a = static_cast<double>(g.out_w) / static_cast<double>(g.out_h);
    if (sw / sh > a) {
      w = a * sh;
      h = sh;
      x = (sw - w) * 0.5;
    } else {
      h = sw / a;
      y = (sh - h) * 0.5;
    }
  }
  g.crop_w = std::max(even_down(std::min(round_u32(std::fmax(std::round(w), 2.0)), src_w)), 2u);
  g.crop_h = std::max(even_down(std::min(round_u32(std::fmax(std::round(h), 2.0)), src_h)), 2u);
  // The offset is held back so the crop window ends inside the source; if the minimum of 2 exceeds
  // the source, the offset is 0.
  g.crop_x = std::min(round_u32(x), g.crop_w > src_w ? 0u : src_w - g.crop_w);
  g.crop_y = std::min(round_u32(y), g.crop_h > src_h ? 0u : src_h - g.crop_h);
  return g;
}

std::vector<ActiveTransition> active_transitions(const EditDecisionList& list) {
  const std::int64_t D = list.duration_ns;
  std::vector<ActiveTransition> out;
  for (const auto& track : list.tracks) {
    if (track.hidden) continue;
    for (const auto& item : track.items) {
      if (!item.enabled) continue;
      const auto* tr = std::get_if<contracts::media::Transition>(&item.kind);
      if (!tr) continue;
      const std::int64_t d = std::clamp<std::int64_t>(tr->duration_ms, 100, 1000);
      const std::int64_t d_ns = d * 1'000'000;
      const std::int64_t start = item.timeline.start_ns, end = item.timeline.end_ns;
      TimeRange w;
      // Tested first, so an item touching both ends of the list is treated as opening.
      if (start <= kEdgeNs) {
        w = {0, std::min(D, d_ns)};
      } else if (end < edl::sat_sub(D, kEdgeNs)) {
        const std::int64_t mid = half_sum(start, end);
        // Half of d milliseconds is d * 500'000 ns. An item from 4 to 6 s with d = 400 gets the
        // window 4.8 to 5.2 s, cut to the list's range.
        w = {std::max<std::int64_t>(edl::sat_sub(mid, d * 500'000), 0), std::min(D, edl::sat_add(mid, d * 500'000))};
      } else {
        w = {std::max<std::int64_t>(D - d_ns, 0), D};
      }
      if (edl::sat_sub(w.end_ns, w.start_ns) > 0) out.push_back({tr->style, w});
    }
  }
  return out;
}

std::unordered_map<std::string, Blend> crossfade_blends(const EditDecisionList& list) {
  std::unordered_map<std::string, Blend> out;
  for (const auto& t : active_transitions(list)) {
    if (t.style != TransitionStyle::Crossfade) continue;
    // Taken from the window after clipping, which for opening and closing transitions differs from
    // the middle of the item.
    const std::int64_t mid = half_sum(t.window.start_ns, t.window.end_ns);
    const std::int64_t half = std::max<std::int64_t>(edl::sat_sub(t.window.end_ns, t.window.start_ns), 0) / 2;
    const std::int64_t tolerance = std::max(half, kBlendToleranceNs);
    for (const auto& track : list.tracks) {
      if (!media_track(track.kind)) continue;
      std::vector<const contracts::media::EdlItem*> items;
      for (const auto& item : track.items) {
        if (item.enabled && std::holds_alternative<contracts::media::Media>(item.kind)) items.push_back(&item);
      }
      // Neighbours are those adjacent in list order once disabled and non-media items are dropped;
      // nothing here sorts them by time.
      for (std::size_t i = 0; i + 1 < items.size(); ++i) {
        const auto& m = *items[i];
        const auto& o = *items[i + 1];
        if (abs_diff(o.timeline.start_ns, m.timeline.end_ns) > kCutGapNs) continue;
        if (abs_diff(o.timeline.start_ns, mid) > tolerance) continue;
        // Limited to half of either item, so the blends at its two ends cannot meet. A 600 ms
        // crossfade between items of 400 ms and 5 s gets d = 200 ms.
        const std::int64_t d =
            std::min({half, std::max<std::int64_t>(edl::sat_sub(m.timeline.end_ns, m.timeline.start_ns), 0) / 2,
                      std::max<std::int64_t>(edl::sat_sub(o.timeline.end_ns, o.timeline.start_ns), 0) / 2});
        if (d < kShortestBlendNs) continue;
        // One item can receive a tail here and a head from the cut before it; if two crossfades
        // match the same cut, the later one replaces the value.
        out[m.id].tail_ns = d;
        out[o.id].head_ns = d;
      }
    }
  }
  return out;
}

std::string subtitles_filter(std::string_view file_name, bool with_fonts) {
  // The name is inserted unescaped, so it must be free of characters special to filter syntax.
  std::string f = "subtitles=" + std::string(file_name);
  if (with_fonts) f += ":fontsdir=fuentes";
  return f;
}

}  // namespace media::render
