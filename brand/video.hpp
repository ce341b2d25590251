// The brand's video look: a fixed two-second sample edit with one subtitle and one lower third,
// its ASS document from the render's own writer, and the "Sub" and "Lower" styles read back out of
// it with the frame's safe margins. Pure computations on values in memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contracts/brand_records.hpp"
#include "contracts/edl_records.hpp"
#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"

namespace brand::video {

using contracts::media::AspectPreset;

inline constexpr std::string_view kNamePlaceholder = "Tu nombre público";
inline constexpr std::string_view kTaglinePlaceholder = "Tu lema o especialidad";
inline constexpr std::string_view kSampleSubtitle = "¿Sabías que caminar a diario\nreduce la tensión? Señal: 25 %";

// One style of an ASS document's "Style:" line; colours as "#RRGGBB".
struct AssStyle {
  std::string font;
  float size = 0;
  std::string color;
  std::string outline_color;
  float outline_opacity = 0;
  bool boxed = false;
  float outline = 0;
  bool bold = false;
  std::uint8_t alignment = 0;
  std::uint32_t margin_side = 0;
  std::uint32_t margin_v = 0;
  friend bool operator==(const AssStyle&, const AssStyle&) = default;
};
LUMI_JSON_RECORD(AssStyle, font, size, color, outline_color, outline_opacity, boxed, outline, bold, alignment,
                 margin_side, margin_v)

// The brand's subtitle and lower-third styles for one aspect preset, with the sample texts.
struct VideoStyle {
  AspectPreset aspect = AspectPreset::Horizontal16x9;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t safe_side = 0;
  std::uint32_t safe_top = 0;
  std::uint32_t safe_bottom = 0;
  AssStyle subtitle;
  AssStyle lower_third;
  std::vector<std::string> subtitle_lines;
  std::string lower_third_title;
  std::string lower_third_subtitle;
  friend bool operator==(const VideoStyle&, const VideoStyle&) = default;
};
LUMI_JSON_RECORD(VideoStyle, aspect, width, height, safe_side, safe_top, safe_bottom, subtitle, lower_third,
                 subtitle_lines, lower_third_title, lower_third_subtitle)

// The lower third's title and subtitle: each trimmed of white space, a blank one replaced by its
// placeholder.
std::pair<std::string, std::string> sample_texts(std::string_view public_name, std::string_view tagline);

// The sample edit at the preset's frame size: a subtitle track and a titles track, one item each
// over the whole two seconds.
contracts::media::EditDecisionList sample_edl(AspectPreset aspect, std::string_view title, std::string_view subtitle);

// The sample's ASS document exactly as a render with burned-in subtitles would get it.
std::string sample_ass(AspectPreset aspect, const contracts::VisualIdentity& visual, std::string_view public_name,
                       std::string_view tagline, bool lower_third_logo = false);

// "&HAABBGGRR" (blanks around allowed, capital H) as "#RRGGBB" and its opacity 1 − AA/255.
std::optional<std::pair<std::string, float>> parse_ass_color(std::string_view value);

// The named style's "Style:" line read back; any fault gives INTERNAL with the detail
// "estilo ASS «{name}» no encontrado o ilegible".
contracts::Result<AssStyle> parse_style(std::string_view document, std::string_view name);

// The preset's frame, safe margins, the "Sub" and "Lower" styles of the sample document and the
// sample lines (in capitals when the subtitles are).
contracts::Result<VideoStyle> video_style(AspectPreset aspect, const contracts::VisualIdentity& visual,
                                          std::string_view public_name, std::string_view tagline);

}  // namespace brand::video
