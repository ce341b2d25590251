// The pure parts of the filter graph: keyframe lists as FFmpeg expressions of time, the crop and
// placement of a media layer, the windows of the transitions, the overlaps of crossfaded items and
// the subtitles filter. Nothing here touches files; nothing fails.
//
// FFmpeg's expression parser stops at a nesting depth of about one hundred. Up to
// `kNestedLimit` pieces the expressions are the plain nested chains; above it the same functions
// are written as balanced trees, whose depth grows with the logarithm of the count.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "contracts/edl_records.hpp"

namespace media::render {

using contracts::media::EditDecisionList;
using contracts::media::Keyframe;
using contracts::media::NormRect;
using contracts::media::TimeRange;
using contracts::media::TransitionStyle;

inline constexpr std::size_t kNestedLimit = 24;

// The value rounded down to an even number.
inline std::uint32_t even_down(std::uint32_t v) { return v & ~1u; }

// ---- keyframes -----------------------------------------------------------------------------------

// The keyframes (stably sorted by time) as one expression of `var`: the first value before the
// first keyframe, the last after the last, linear, smoothstep or held in between. "0" for none.
std::string keyframe_expr(std::span<const Keyframe> keys, std::string_view var);
// The two written forms of the same function, whatever the count.
std::string keyframe_expr_nested(std::span<const Keyframe> keys, std::string_view var);
std::string keyframe_expr_balanced(std::span<const Keyframe> keys, std::string_view var);

// One conditional branch of a chain in which later branches win: (condition, value).
using Branch = std::pair<std::string, std::string>;
// "if(c_n,e_n,...if(c_1,e_1,fallback))" up to kNestedLimit branches, else the stored form
// "(st(0,fallback);(if(c_1,st(0,e_1));...);ld(0))" grouped in halves.
std::string select_expr(std::span<const Branch> branches, std::string_view fallback);
std::string select_nested(std::span<const Branch> branches, std::string_view fallback);
std::string select_balanced(std::span<const Branch> branches, std::string_view fallback);

// The factors multiplied: joined by "*" up to kNestedLimit, else a balanced product; "1" for none.
std::string product_expr(std::span<const std::string> factors);
std::string product_balanced(std::span<const std::string> factors);

// ---- geometry ------------------------------------------------------------------------------------

struct LayerGeometry {
  std::uint32_t crop_x = 0;
  std::uint32_t crop_y = 0;
  std::uint32_t crop_w = 2;
  std::uint32_t crop_h = 2;
  std::int64_t pos_x = 0;
  std::int64_t pos_y = 0;
  std::uint32_t out_w = 2;
  std::uint32_t out_h = 2;
  friend bool operator==(const LayerGeometry&, const LayerGeometry&) = default;
};

// The part of a src_w × src_h picture taken (the crop, or the centred part of the layer's aspect)
// and where it lands on the canvas (the placement, or the whole canvas).
LayerGeometry geometry(std::uint32_t src_w, std::uint32_t src_h, std::uint32_t canvas_w, std::uint32_t canvas_h,
                       const std::optional<NormRect>& crop, const std::optional<NormRect>& placement);

// ---- transitions ---------------------------------------------------------------------------------

struct ActiveTransition {
  TransitionStyle style = TransitionStyle::Fade;
  TimeRange window;
  friend bool operator==(const ActiveTransition&, const ActiveTransition&) = default;
};

// The enabled TRANSITION items of the visible tracks, each on its window (opening, centred or
// closing), empty windows left out.
std::vector<ActiveTransition> active_transitions(const EditDecisionList& list);

struct Blend {
  std::int64_t head_ns = 0;
  std::int64_t tail_ns = 0;
  friend bool operator==(const Blend&, const Blend&) = default;
};

// For the media items joined under a crossfade: how long each runs before its start (head) and
// after its end (tail), by item id.
std::unordered_map<std::string, Blend> crossfade_blends(const EditDecisionList& list);

// "subtitles=<file>", with the fonts folder "fuentes" when `with_fonts`.
std::string subtitles_filter(std::string_view file_name, bool with_fonts);

}  // namespace media::render
