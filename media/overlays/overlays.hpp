// The brand look of the burned-in layers: brand colours and colour texts, the emphasis colour,
// context cards (fitting, wrapping, their ASS events), subtitle emphasis, region highlights, the
// chapter list and the palette of the editor's approximate preview. Pure functions that never fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/brand_records.hpp"
#include "contracts/edl_records.hpp"
#include "contracts/json/dialect.hpp"

namespace media::overlays {

using contracts::media::EditDecisionList;
using contracts::media::Keyframe;
using contracts::media::TimeRange;

// ---- colours -------------------------------------------------------------------------------------

inline constexpr std::string_view kDefaultAccent = "#F4C542";
inline constexpr std::string_view kDefaultCardBackground = "#16171A";
inline constexpr std::string_view kDefaultCardText = "#F5F5F2";
inline constexpr std::string_view kDarkText = "#16171A";
inline constexpr std::string_view kLightText = "#FFFFFF";

struct BrandColors {
  std::string accent;
  std::string card_background;
  std::string card_text;
  friend bool operator==(const BrandColors&, const BrandColors&) = default;
};

struct Rgb {
  double r = 0;
  double g = 0;
  double b = 0;
};

// The identity's primary, background and text colours as stored; the defaults without one.
BrandColors brand_colors(const contracts::VisualIdentity* identity);
// "#RRGGBB" after trimming and dropping every leading "#"; none unless exactly six hex digits.
std::optional<Rgb> rgb(std::string_view color);
// The colour for an override tag: "&HBBGGRR" (white for an unreadable colour).
std::string tag_color(std::string_view color);
// The first of the primary and secondary colours, "#F4C542" and "#7FD4FF" that reads and lies at
// least 90 away from the subtitle colour and its box; "#F4C542" when none does.
std::string emphasis_color(const contracts::VisualIdentity* identity, const contracts::SubtitleStyle& style);
// The text colour on the accent: dark when the accent's luminance exceeds 150 or it does not read.
std::string contrast_text_color(std::string_view accent);

// ---- context cards -------------------------------------------------------------------------------

// The paragraphs of the text broken into lines of `max_chars` (two lines each, else up to eight);
// none when a paragraph cannot be broken or more than `max_lines` lines result.
std::optional<std::vector<std::string>> wrap_card(std::string_view text, std::size_t max_chars, std::size_t max_lines);

struct CardLayout {
  std::vector<std::string> title_lines;
  std::vector<std::string> body_lines;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double inset = 0;
  double bar_width = 0;
  double title_size = 0;
  double body_size = 0;
  friend bool operator==(const CardLayout&, const CardLayout&) = default;
};

struct CardFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t safe = 0;  // the side margin (the only one read)
  std::uint32_t top_margin = 0;
  std::uint32_t bottom_margin = 0;
  double band_top = 0;  // the vertical band the card may use
  double band_bottom = 0;
};

// The card fitted into the band: at most ten tries, the title size shrinking by a tenth each time;
// then the cut texts of the fallback.
CardLayout card_layout(const CardFrame& frame, bool side, std::string_view title, std::string_view body);

// One filled shape event of the style "Shape", fading over 180 ms.
std::string ass_shape(unsigned layer, std::string_view start, std::string_view end, std::string_view color,
                      std::uint8_t alpha, std::string_view path);
// A pixel coordinate as a whole number, rounded half away from zero.
std::string whole_px(double value);
// "m L T l R T l R B l L B" (clockwise), coordinates rounded half away from zero.
std::string rect_path(double left, double top, double right, double bottom);

// Appends the card's background, accent bar and text lines to the document.
void card_events(std::string& doc, std::string_view start, std::string_view end, std::uint32_t width,
                 std::uint32_t height, bool full_frame, const CardLayout& layout, const BrandColors& colors,
                 std::string_view heading_font, std::string_view body_font);

// ---- subtitle emphasis ---------------------------------------------------------------------------

using Phrase = std::vector<std::string>;  // normalised words

struct EmphasisSpan {
  TimeRange range;
  std::vector<Phrase> phrases;
};

// Each text as its normalised words; texts that keep no word give no phrase.
std::vector<Phrase> emphasis_phrases(std::span<const std::string> words);
// The enabled SUBTITLE_EMPHASIS items of the visible tracks, in track and item order.
std::vector<EmphasisSpan> emphasis_spans(const EditDecisionList& list);
// The cue with every run of words matching a phrase in bold and the emphasis colour.
std::string emphasized_ass(std::string_view cue, std::span<const Phrase> phrases, std::string_view color);

// ---- region highlights and chapters --------------------------------------------------------------

struct RegionRect {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
  friend bool operator==(const RegionRect&, const RegionRect&) = default;
};

// The region at time t in whole pixels: at least 8 × 8 and inside the frame.
RegionRect region_px(std::span<const Keyframe> x, std::span<const Keyframe> y, std::span<const Keyframe> w,
                     std::span<const Keyframe> h, std::int64_t t, std::uint32_t width, std::uint32_t height);
// The frames (and focus veils) of the enabled REGION_HIGHLIGHT items of the visible tracks as one
// document; none when there is nothing to draw.
std::optional<std::string> region_highlight_ass(const EditDecisionList& list, std::uint32_t width,
                                                std::uint32_t height, std::string_view default_color);

struct Chapter {
  std::int64_t start_ns = 0;
  std::string label;
  friend bool operator==(const Chapter&, const Chapter&) = default;
};
// The enabled chapter titles of every track (hidden ones too), trimmed, blank ones left out, by
// start then label.
std::vector<Chapter> chapters(const EditDecisionList& list);

// ---- preview palette -----------------------------------------------------------------------------

struct PreviewPalette {
  bool from_brand = false;
  std::string accent;
  std::string card_background;
  std::string card_text;
  std::string chapter_text;
  std::string emphasis;
  std::string subtitle_text;
  std::optional<std::string> subtitle_background;
  std::string lower_third_text;
  std::string lower_third_bar;
  friend bool operator==(const PreviewPalette&, const PreviewPalette&) = default;
};
LUMI_JSON_RECORD(PreviewPalette, from_brand, accent, card_background, card_text, chapter_text, emphasis,
                 subtitle_text, subtitle_background, lower_third_text, lower_third_bar)

PreviewPalette preview_palette(const contracts::VisualIdentity* identity);

}  // namespace media::overlays
