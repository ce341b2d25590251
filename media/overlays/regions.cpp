/*
 * Turns the region highlights of an edit list into one ASS document of vector shapes, and gathers
 * its chapter titles into a sorted list. A highlight becomes one time segment with a renderer fade
 * when its keyframes do not move, otherwise a run of short segments with a computed opacity each.
 * The region is sampled once per segment and cut out of the coloured frame around it and of the
 * optional dark veil. Nothing is kept between calls.
 */
#include <algorithm>
#include <cmath>

#include "contracts/edl_records.hpp"
#include "core/proc/text.hpp"
#include "media/edl/edl.hpp"
#include "media/overlays/overlays.hpp"
#include "media/session/text.hpp"
#include "media/subs/ass.hpp"

namespace media::overlays {

namespace {

using session::decimal;

constexpr std::int64_t kRampNs = 200'000'000;
constexpr std::int64_t kFineStepNs = 40'000'000;
constexpr std::int64_t kCoarseStepNs = 100'000'000;

// Runs down the left side and up the right, against the direction of rect_path. ASS drawings fill
// by non-zero winding, so the opposite turns cancel and this rectangle becomes a hole in the one
// it is appended to; with equal directions it would be filled.
std::string ccw_path(double left, double top, double right, double bottom) {
  const std::string l = whole_px(left), t = whole_px(top), r = whole_px(right), b = whole_px(bottom);
  return "m " + l + " " + t + " l " + l + " " + b + " l " + r + " " + b + " l " + r + " " + t;
}

bool list_static(const std::vector<Keyframe>& keys) {
  for (std::size_t i = 1; i < keys.size(); ++i) {
    // Written as a negated "less than" so that a NaN difference counts as movement. Lists with no
    // key or one key are static.
    if (!(std::fabs(keys[i].value - keys[i - 1].value) < 0.000001)) return false;
  }
  return true;
}

// ASS alpha runs from 0 (opaque) to 255 (transparent). The clamp must precede the cast, because
// converting an out-of-range double is undefined.
std::uint8_t alpha_of(double v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0)); }

std::string event(unsigned layer, std::string_view start, std::string_view end, std::string_view color,
                  std::uint8_t alpha, std::string_view fade, std::string_view drawing) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::string aa{kHex[alpha >> 4], kHex[alpha & 0xF]};
  // The \an7 and \pos(0,0) tags put the drawing's origin in the top left corner, so path numbers
  // are frame pixels. tag_color leaves out the closing "&", which is added here.
  return "Dialogue: " + decimal(layer) + "," + std::string(start) + "," + std::string(end) +
         ",Shape,,0,0,0,,{\\an7\\pos(0,0)\\bord0\\shad0\\1c" + tag_color(color) + "&\\1a&H" + aa + "&" +
         std::string(fade) + "\\p1}" + std::string(drawing) + "{\\p0}\n";
}

// (a + b) / 2 rounded toward zero, without overflow.
std::int64_t midpoint(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>((static_cast<__int128>(a) + b) / 2);
}

// With `fade` the renderer fades the event in and out; otherwise `factor` (0 invisible, 1 full)
// fixes its opacity for the whole segment.
struct Segment {
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool fade = false;
  double factor = 1;
};

}  // namespace

RegionRect region_px(std::span<const Keyframe> x, std::span<const Keyframe> y, std::span<const Keyframe> w,
                     std::span<const Keyframe> h, std::int64_t t, std::uint32_t width, std::uint32_t height) {
  const double W = width, H = height;
  // Keyframe values are fractions of the frame. The corner stops 8 pixels short of the far edge to
  // leave room for the minimum size: at width 1920, x = 0.999 gives 1918.08, clamped to 1912, and
  // the right edge becomes 1920. The clamps need a frame of at least 8 by 8.
  const double left = std::clamp(contracts::media::keyframe_value(x, t) * W, 0.0, W - 8);
  const double top = std::clamp(contracts::media::keyframe_value(y, t) * H, 0.0, H - 8);
  const double right = std::clamp(left + contracts::media::keyframe_value(w, t) * W, left + 8, W);
  const double bottom = std::clamp(top + contracts::media::keyframe_value(h, t) * H, top + 8, H);
  return {std::round(left), std::round(top), std::round(right), std::round(bottom)};
}

std::optional<std::string> region_highlight_ass(const EditDecisionList& list, std::uint32_t width,
                                                std::uint32_t height, std::string_view default_color) {
  // A height of 1080 gives 6.48, so 6 pixels; 480 gives 3, raised to 4.
  const double stroke = std::max(std::round(0.006 * std::min(width, height)), 4.0);
  const std::int64_t D = list.duration_ns < 2 ? 1 : list.duration_ns;
  std::string events;
  for (const auto& track : list.tracks) {
    if (track.hidden) continue;
    for (const auto& item : track.items) {
      if (!item.enabled) continue;
      const auto* rh = std::get_if<contracts::media::RegionHighlight>(&item.kind);
      if (!rh) continue;
      const std::string color = rh->color && rgb(*rh->color) ? *rh->color : std::string(default_color);
      const bool still = list_static(rh->x) && list_static(rh->y) && list_static(rh->w) && list_static(rh->h);
      std::vector<Segment> segments;
      if (still) {
        segments.push_back({item.timeline.start_ns, std::min(item.timeline.end_ns, D), true, 1.0});
      } else {
        const std::int64_t E = std::min(item.timeline.end_ns, D);
        const std::int64_t S = item.timeline.start_ns;
        if (E <= S) continue;
        // The ramp is half the visible length, between 1 ns and 200 ms: a 300 ms item ramps for
        // 150 ms each way. The lower bound keeps the division by r valid.
        std::int64_t r = edl::sat_sub(E, S) / 2;
        if (r < 2) r = 1;
        if (r > kRampNs) r = kRampNs;
        for (std::int64_t t = S;;) {
          // Fine steps while the opacity ramps, coarse ones on the plateau. A one second item gets
          // 5 segments of 40 ms, 6 of 100 ms and 5 of 40 ms; the first has its midpoint at 20 ms
          // and so the factor 0.1.
          const std::int64_t step = (E - t > r && t - S >= r) ? kCoarseStepNs : kFineStepNs;
          const std::int64_t e = std::min(E, edl::sat_add(t, step));
          const std::int64_t m = midpoint(t, e);
          const double factor =
              std::clamp(static_cast<double>(std::min(E - m, m - S)) / static_cast<double>(r), 0.0, 1.0);
          segments.push_back({t, e, false, factor});
          if (edl::sat_add(t, step) >= E) break;
          t = e;
        }
      }
      for (const auto& seg : segments) {
        const std::int64_t mid = midpoint(seg.start, seg.end);
        const RegionRect reg = region_px(rh->x, rh->y, rh->w, rh->h, mid, width, height);
        const std::string start = subs::ass_time(seg.start);
        const std::string end = subs::ass_time(seg.end);
        const std::string fade = seg.fade ? "\\fad(200,200)" : "";
        const std::string inner = ccw_path(reg.left, reg.top, reg.right, reg.bottom);
        if (rh->focus) {
          // The cap of 0.9 keeps the picture faintly visible under the veil. A dim of 0.6 gives a0
          // = 102; at factor 0.5 the alpha is 178.5, rounded to 179.
          const float d = std::min(std::max(rh->dim_opacity, 0.0f), 0.9f);
          const double a0 = std::clamp(std::round((1.0 - static_cast<double>(d)) * 255.0), 0.0, 255.0);
          const std::uint8_t alpha = alpha_of(255.0 - (255.0 - a0) * seg.factor);
          events += event(0, start, end, "#000000", alpha, fade, rect_path(0, 0, width, height) + " " + inner);
        }
        // The frame lies outside the region and is cut at the picture's edges, so a region
        // touching an edge has no stroke on that side.
        const std::string outer = rect_path(std::max(reg.left - stroke, 0.0), std::max(reg.top - stroke, 0.0),
                                            std::min(reg.right + stroke, static_cast<double>(width)),
                                            std::min(reg.bottom + stroke, static_cast<double>(height)));
        events += event(1, start, end, color, alpha_of(255.0 - 255.0 * seg.factor), fade, outer + " " + inner);
      }
    }
  }
  if (events.empty()) return std::nullopt;
  // PlayRes equals the frame size, which makes one script unit one pixel.
  return "[Script Info]\nScriptType: v4.00+\nPlayResX: " + decimal(width) + "\nPlayResY: " + decimal(height) +
         "\nWrapStyle: 2\nScaledBorderAndShadow: yes\n\n[V4+ Styles]\n" + std::string(subs::kStyleFormat) +
         "\nStyle: Shape,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,0,0,7,0,0,0,1\n"
         "\n[Events]\n" +
         std::string(subs::kEventFormat) + "\n" + events;
}

std::vector<Chapter> chapters(const EditDecisionList& list) {
  std::vector<Chapter> out;
  for (const auto& track : list.tracks) {
    for (const auto& item : track.items) {
      if (!item.enabled) continue;
      const auto* t = std::get_if<contracts::media::Title>(&item.kind);
      if (!t || (t->style != "CHAPTER" && t->style != "CHAPTER_LABEL")) continue;
      std::string label(core::proc::trim_ws(t->text));
      if (label.empty()) continue;
      out.push_back({item.timeline.start_ns, std::move(label)});
    }
  }
  // Chapters with the same start are all kept; the label settles their order.
  std::stable_sort(out.begin(), out.end(), [](const Chapter& a, const Chapter& b) {
    if (a.start_ns != b.start_ns) return a.start_ns < b.start_ns;
    return a.label < b.label;
  });
  return out;
}

}  // namespace media::overlays
