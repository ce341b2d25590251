/*
 * Gives the frame of an aspect preset, the value of an animated quantity at a time and the class
 * of a title style, and instantiates the JSON codecs of the edit list's records. The functions
 * keep no state and do not call one another.
 */
#include "contracts/edl_records.hpp"
#include "contracts/json/instantiate.hpp"

#include <algorithm>
#include <vector>

namespace contracts::media {

FrameSize frame_size(AspectPreset aspect) noexcept {
  switch (aspect) {
    case AspectPreset::Vertical9x16:
      return {1080, 1920};
    case AspectPreset::Square1x1:
      return {1080, 1080};
    case AspectPreset::Portrait4x5:
      return {1080, 1350};
    case AspectPreset::Horizontal16x9:
      return {1920, 1080};
  }
  // A value outside the presets gets the vertical frame, which is also a new list's initial size.
  return {1080, 1920};
}

double keyframe_value(std::span<const Keyframe> keyframes, std::int64_t t) {
  if (keyframes.empty()) return 0.0;
  // Sort pointers to a copy of the order, stable on equal times; the list keeps its stored order.
  std::vector<const Keyframe*> sorted;
  sorted.reserve(keyframes.size());
  for (const auto& k : keyframes) sorted.push_back(&k);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Keyframe* a, const Keyframe* b) { return a->at_ns < b->at_ns; });
  // Returning here guarantees that the search below never yields the first element, so `later - 1`
  // is valid.
  if (t <= sorted.front()->at_ns) return sorted.front()->value;
  // Finds the first keyframe strictly after `t`. With times 0, 10, 10, 20 and `t` = 10 it is the
  // one at 20, so the second of the equal pair rules.
  auto later = std::upper_bound(sorted.begin(), sorted.end(), t,
                                [](std::int64_t time, const Keyframe* k) { return time < k->at_ns; });
  if (later == sorted.end()) return sorted.back()->value;
  const Keyframe& b = **later;
  const Keyframe& a = **(later - 1);
  if (a.easing == Easing::Hold) return a.value;
  // Differences of two i64 times may not fit an i64: take them wider. The arithmetic is in
  // double, as the editing page's copy of this function does it.
  const auto elapsed = static_cast<double>(static_cast<__int128>(t) - a.at_ns);
  // Never zero: `a` is at or before `t` and `b` is after it, which also keeps `f` from 0 up to 1.
  const auto span = static_cast<double>(static_cast<__int128>(b.at_ns) - a.at_ns);
  double f = elapsed / span;
  // Flattens both ends: from 0 to 100, a quarter of the way gives 0.0625 * 2.5 = 0.15625, so
  // 15.625 instead of 25.
  if (a.easing == Easing::EaseInOut) f = f * f * (3.0 - 2.0 * f);
  return a.value + (b.value - a.value) * f;
}

namespace title_style {

bool is_chapter(std::string_view style) noexcept {
  // The lengths are those of the two words below; another style needs its length here too.
  if (style.size() != 7 && style.size() != 13) return false;
  return style == "CHAPTER" || style == "CHAPTER_LABEL";
}

bool is_context_card(std::string_view style) noexcept {
  if (style.size() != 12 && style.size() != 17) return false;
  return style == "CONTEXT_CARD" || style == "CONTEXT_CARD_SIDE";
}

}  // namespace title_style

}  // namespace contracts::media

LUMI_JSON_INSTANTIATE(contracts::media::Keyframe)
LUMI_JSON_INSTANTIATE(contracts::media::Media)
LUMI_JSON_INSTANTIATE(contracts::media::Subtitle)
LUMI_JSON_INSTANTIATE(contracts::media::Title)
LUMI_JSON_INSTANTIATE(contracts::media::Citation)
LUMI_JSON_INSTANTIATE(contracts::media::Mask)
LUMI_JSON_INSTANTIATE(contracts::media::Zoom)
LUMI_JSON_INSTANTIATE(contracts::media::Transition)
LUMI_JSON_INSTANTIATE(contracts::media::SubtitleEmphasis)
LUMI_JSON_INSTANTIATE(contracts::media::RegionHighlight)
LUMI_JSON_INSTANTIATE(contracts::media::CursorHighlight)
LUMI_JSON_INSTANTIATE(contracts::media::Image)
LUMI_JSON_INSTANTIATE(contracts::media::Marker)
LUMI_JSON_INSTANTIATE(contracts::media::EdlItemKind)
LUMI_JSON_INSTANTIATE(contracts::media::EdlItem)
LUMI_JSON_INSTANTIATE(contracts::media::EdlTrack)
LUMI_JSON_INSTANTIATE(contracts::media::AudioProcessing)
LUMI_JSON_INSTANTIATE(contracts::media::EditDecisionList)
