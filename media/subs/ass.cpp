/*
 * Writes ASS subtitle scripts by joining strings: one for the texts of an edit list, one for click
 * discs. ass_document first derives sizes, margins and colours from the frame and the identity,
 * writes them as a table of named styles, then walks the tracks once and adds Dialogue lines that
 * refer to those styles. Plain text goes through ass_text before override tags are put around it,
 * because escaping afterwards would destroy the tags. The logo box and the lower-third style share
 * lower_metrics and safe_margins, so a change there moves both together.
 */
#include "media/subs/ass.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "analysis/text/text.hpp"
#include "analysis/text/unicode.hpp"
#include "core/proc/text.hpp"
#include "media/overlays/overlays.hpp"
#include "media/session/text.hpp"
#include "media/subs/subs.hpp"

namespace media::subs {

namespace {

using contracts::media::AspectPreset;
using contracts::media::EdlTrackKind;
using session::decimal;

constexpr char kHex[] = "0123456789ABCDEF";

// Just the low eight bits count: 0x30 gives "30".
std::string hex2(unsigned v) { return {kHex[(v >> 4) & 0xF], kHex[v & 0xF]}; }

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char upper_hex(char c) { return (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string two(std::int64_t v) {
  std::string s = decimal(v);
  return s.size() < 2 ? "0" + s : s;
}

// floor(a / b) as a count of characters, at least `low` (a value that is not finite gives `low`).
std::size_t chars_for(double a, double b, double low) {
  // A zero divisor gives infinity or NaN, which the next line replaces by `low`. The cap of 1e9
  // keeps the cast within range. With 1790 usable pixels and 35.28 per character the result is 50.
  double c = std::floor(a / b);
  if (!std::isfinite(c)) c = low;
  c = std::max(c, low);
  return static_cast<std::size_t>(std::min(c, 1e9));
}

}  // namespace

std::string upper_full(std::string_view text) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  // The root locale keeps the result the same on every machine, without the Turkish rule for "i".
  // The text may grow, so its length must be measured afterwards.
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Going byte by byte is enough: in UTF-8 the bytes of a multi-byte character never equal an ASCII
// one. A "\r" without "\n" after it passes through unchanged.
std::string ass_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      // A backslash stays a backslash. Before "N", "n" or "h" it would start a line break or a
      // hard space, and at the end it would escape a brace that follows; a word joiner (U+2060,
      // default-ignorable, drawn as nothing) keeps it apart.
      out += '\\';
      const char next = i + 1 < text.size() ? text[i + 1] : '\0';
      if (next == 'N' || next == 'n' || next == 'h' || i + 1 == text.size()) out += "\xE2\x81\xA0";
    } else if (c == '{') {
      // Braces enclose override tags in ASS, so a brace kept from the text could open a tag block
      // and hide or restyle what follows.
      out += '(';
    } else if (c == '}') {
      out += ')';
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += "\\N";
      // Skips the "\n" of the pair, which would otherwise give a second line break.
      ++i;
    } else if (c == '\n') {
      out += "\\N";
    } else {
      out += c;
    }
  }
  return out;
}

std::string ass_color(std::string_view color, std::uint8_t alpha) {
  std::string_view c = core::proc::trim_ws(color);
  while (!c.empty() && c.front() == '#') c.remove_prefix(1);
  // White stays unless exactly six hex digits are left, so the short form "#FFF" also gives white.
  std::string rr = "FF", gg = "FF", bb = "FF";
  if (c.size() == 6 && std::all_of(c.begin(), c.end(), is_hex)) {
    rr = {upper_hex(c[0]), upper_hex(c[1])};
    gg = {upper_hex(c[2]), upper_hex(c[3])};
    bb = {upper_hex(c[4]), upper_hex(c[5])};
  }
  // ASS puts blue before red, and alpha 00 means opaque: "#F4C542" with alpha 0 becomes
  // "&H0042C5F4".
  return "&H" + hex2(alpha) + bb + gg + rr;
}

std::string font_name(std::string_view name) {
  std::string kept;
  for (const char c : name) {
    // Commas separate the fields of a Style line and a line break ends it, so either one inside a
    // name would shift or cut the fields after it.
    if (c != '\n' && c != '\r' && c != ',') kept += c;
  }
  const std::string_view t = core::proc::trim_ws(kept);
  return t.empty() ? std::string(kDefaultFontFamily) : std::string(t);
}

std::string ass_time(std::int64_t ns) {
  // Adding half a centisecond before the truncating divisions rounds to the nearest one, and the
  // carry reaches every field: 59,996,000,000 ns becomes "0:01:00.00". The upper limit is applied
  // before the addition so that it cannot overflow.
  const std::int64_t u = std::min(std::max<std::int64_t>(ns, 0), std::numeric_limits<std::int64_t>::max() - 5'000'000) +
                         5'000'000;
  const std::int64_t h = u / 3'600'000'000'000;
  const std::int64_t m = (u / 60'000'000'000) % 60;
  const std::int64_t s = (u / 1'000'000'000) % 60;
  const std::int64_t cs = (u / 10'000'000) % 100;
  return decimal(h) + ":" + two(m) + ":" + two(s) + "." + two(cs);
}

std::string ass_real(double value) {
  // Fixed notation of a double can need over 300 characters, which the buffer holds. to_chars
  // ignores the locale; a decimal comma would split a field of the Style line.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (r.ec != std::errc()) return "0";
  std::string s(buf, r.ptr);
  return s == "-0" ? "0" : s;
}

std::uint32_t round_u32(double value) {
  if (std::isnan(value)) return 0;
  const double r = std::round(value);
  // The limits are tested before the cast, because casting a double outside the target's range is
  // undefined behaviour.
  if (r <= 0) return 0;
  if (r >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(r);
}

std::int64_t round_i64(double value) {
  if (std::isnan(value)) return 0;
  const double r = std::round(value);
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  // As a double this literal is 2^63, one more than the largest int64, so equality must saturate
  // too.
  if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(r);
}

std::uint32_t safe_margin_px(float pct, std::uint32_t width, std::uint32_t height) {
  const float limited = std::fmin(std::fmax(pct, 3.0f), 20.0f);  // NaN becomes 3, then 6 % below
  // The floor of 0.06 outweighs percentages below 6, so 3 and 6 give the same margin: 0.06 of 1080
  // is 64.8, rounded to 65. With 10 it is 108.
  const double fraction = std::fmax(static_cast<double>(limited / 100.0f), 0.06);
  return round_u32(fraction * static_cast<double>(std::min(width, height)));
}

SafeMargins safe_margins(float pct, std::uint32_t width, std::uint32_t height, AspectPreset aspect) {
  SafeMargins m;
  m.side = safe_margin_px(pct, width, height);
  // At 1080x1920 the top is 192 and the bottom 307, whatever the percentage; the percentage then
  // moves the side margin alone.
  if (aspect == AspectPreset::Vertical9x16) {
    m.top = round_u32(0.1 * height);
    m.bottom = round_u32(0.16 * height);
  } else {
    m.top = m.side;
    m.bottom = m.side;
  }
  return m;
}

contracts::LowerThirdStyle default_lower_third_style() {
  contracts::LowerThirdStyle style;
  style.font = std::string(kDefaultFontFamily);
  style.text_color = "#16171A";
  style.bar_color = "#F4C542";
  style.show_logo = false;
  return style;
}

namespace {

// The lower third's text size, padding and distance from the bottom edge.
struct LowerMetrics {
  double size = 0;
  double pad = 0;
  std::uint64_t margin_v = 0;
};

LowerMetrics lower_metrics(double W, double H, const SafeMargins& margins) {
  LowerMetrics m;
  // The width term has the last word, even below the minimum of 18. At 1920x1080 with a side
  // margin of 65 the size is min(87.3, 32) = 32, the padding 11 and margin_v 140 + 65 = 205.
  m.size = std::min(W / 22.0, std::max(std::round(0.03 * H), 18.0));
  m.pad = std::round(m.size * 0.35);
  m.margin_v = round_u32(0.13 * H) + static_cast<std::uint64_t>(margins.bottom);
  return m;
}

}  // namespace

PixelBox lower_third_logo_box(std::uint32_t width, std::uint32_t height, const contracts::VisualIdentity* identity,
                              contracts::media::AspectPreset aspect) {
  const SafeMargins margins = safe_margins(identity ? identity->safe_margin_pct : 6.0f, width, height, aspect);
  const LowerMetrics m = lower_metrics(width, height, margins);
  // A one-line bar: the line (about 1.25 times the text size) and the padding above and below.
  const auto side = std::max<std::uint32_t>(round_u32(m.size * 1.25 + 2.0 * m.pad), 2);
  // margin_v measures up to the text, and the bar reaches one padding further down, so the padding
  // is added back. At 1920x1080 with default margins that is 1080 - 205 + 11 = 886; the side is
  // 62, so the box stands at x 65, y 824.
  const std::int64_t bottom = static_cast<std::int64_t>(height) - static_cast<std::int64_t>(m.margin_v) +
                              static_cast<std::int64_t>(m.pad);
  return PixelBox{static_cast<std::int64_t>(margins.side), bottom - side, side, side};
}

bool shows_lower_third_logo(const contracts::media::EditDecisionList& list, const contracts::VisualIdentity* identity) {
  if (!identity || !identity->lower_third_style.show_logo || !identity->logo_asset_id ||
      identity->logo_asset_id->empty())
    return false;
  // Asking the enable expression itself keeps this answer in step with the times at which the logo
  // would be shown.
  return !lower_third_enable(list).empty();
}

std::string lower_third_enable(const contracts::media::EditDecisionList& list) {
  std::string expr;
  // A list without a positive duration counts as 1 ns long.
  const std::int64_t end_limit = std::max<std::int64_t>(list.duration_ns, 1);
  for (const auto& track : list.tracks) {
    if (track.hidden) continue;
    for (const auto& item : track.items) {
      const auto* ti = std::get_if<contracts::media::Title>(&item.kind);
      if (!item.enabled || !ti || ti->style != "LOWER_THIRD") continue;
      const std::int64_t end = std::min(item.timeline.end_ns, end_limit);
      // Drops empty items and those that start at or after the end of the list.
      if (end <= item.timeline.start_ns) continue;
      if (!expr.empty()) expr += '+';
      // Each between() is 1 inside its interval and 0 outside, and FFmpeg takes any nonzero sum as
      // enabled, so overlapping lower thirds still count as on.
      expr += "between(t," + session::seconds6(item.timeline.start_ns) + "," + session::seconds6(end) + ")";
    }
  }
  return expr;
}

std::string ass_document(const contracts::media::EditDecisionList& list, std::uint32_t width, std::uint32_t height,
                         const contracts::VisualIdentity* identity, bool burn, bool lower_third_logo) {
  const contracts::SubtitleStyle sub = identity ? identity->subtitle_style : default_subtitle_style();
  const contracts::LowerThirdStyle lower = identity ? identity->lower_third_style : default_lower_third_style();
  const std::string heading = identity ? font_name(identity->heading_font) : std::string(kDefaultFontFamily);
  const std::string body = identity ? font_name(identity->body_font) : std::string(kDefaultFontFamily);
  const overlays::BrandColors colors = overlays::brand_colors(identity);
  const double W = width;
  const double H = height;

  const SafeMargins margins = safe_margins(identity ? identity->safe_margin_pct : 6.0f, width, height, list.aspect);
  const std::uint32_t safe = margins.side;
  const double usable = std::max(W - 2.0 * safe, 0.0);
  const double s = static_cast<double>(std::clamp(sub.size_rel, 0.02f, 0.12f));
  const double c = std::max<double>(sub.max_chars_per_line, 8);
  const double f = sub.uppercase ? 0.64 : 0.56;
  // The largest text size at which c characters fit on a line, taking each as f of the size wide;
  // capitals are reckoned wider. At 1080x1920, with 950 usable pixels, 42 characters and a
  // relative size of 0.05, this gives 40.4 against a height term of 96, so the subtitles are 40
  // high.
  double width_term = usable / (c * f);
  const double height_term = s * H;
  const std::uint32_t sub_size =
      round_u32(std::max(12.0, std::isnan(width_term) ? height_term : std::min(height_term, width_term)));
  // Alignment numbers follow the numeric keypad: 2 is bottom centre, 8 top centre, 5 the middle of
  // the frame, which needs no vertical margin.
  std::uint32_t sub_align = 2, sub_margin_v = margins.bottom;
  if (sub.position == contracts::VerticalPosition::Top) {
    sub_align = 8;
    sub_margin_v = margins.top;
  } else if (sub.position == contracts::VerticalPosition::Middle) {
    sub_align = 5;
    sub_margin_v = 0;
  }
  const double sub_outline = std::round(std::max(sub_size * 0.09, 2.0));
  const bool boxed = sub.background_color.has_value();
  // BorderStyle 3 draws a box in the outline colour, so a background colour goes into the
  // outline's field, slightly translucent. Without one the same field holds the real outline.
  const std::string edge = boxed ? ass_color(*sub.background_color, 0x30) : ass_color(sub.outline_color, 0);
  const double T = std::min(std::round(0.058 * H), W / 14.0);
  const LowerMetrics lower_m = lower_metrics(W, H, margins);
  const double L = lower_m.size;
  const double C = std::min(W / 30.0, std::max(std::round(0.021 * H), 16.0));
  const double lower_pad = lower_m.pad;
  // Estimated height of a full subtitle block, with 1.3 times the size per line and a small gap.
  // At 1080 high, size 54 and two lines, it is 16.2 + 140.4 = 156.6.
  const double block = 0.015 * H + sub_size * std::max<double>(sub.max_lines, 1) * 1.3;
  // The band left for context cards must stay clear of the subtitles. With them at the bottom and
  // a margin of 65 it ends at 1080 - 65 - 156.6 = 858.4.
  double band_top = margins.top, band_bottom = H - margins.bottom - block;
  if (sub.position == contracts::VerticalPosition::Middle) {
    // For centred subtitles the cards keep to the part above the block: 540 - 78.3 - 10.8 = 450.9.
    band_bottom = 0.5 * H - 0.5 * block - 0.01 * H;
  } else if (sub.position == contracts::VerticalPosition::Top) {
    band_top = margins.top + block;
    band_bottom = H - margins.bottom;
  }
  const std::string chapter_text = overlays::contrast_text_color(colors.accent);
  const std::string emphasis = overlays::emphasis_color(identity, sub);
  const std::vector<overlays::EmphasisSpan> spans = overlays::emphasis_spans(list);
  const std::string safe_s = decimal(safe);

  std::string doc;
  // PlayRes equals the frame, so every size and position below is in output pixels. WrapStyle 2
  // turns automatic wrapping off, so lines break just at "\N" and long titles have to be wrapped
  // beforehand.
  doc += "[Script Info]\nScriptType: v4.00+\nPlayResX: " + decimal(width) + "\nPlayResY: " + decimal(height) +
         "\nWrapStyle: 2\nScaledBorderAndShadow: yes\nYCbCr Matrix: TV.709\n\n[V4+ Styles]\n";
  doc += std::string(kStyleFormat) + "\n";
  // The values must follow the order of kStyleFormat exactly, since fields are matched by
  // position; -1 means bold. The same holds for each Style line below.
  doc += "Style: Sub," + font_name(sub.font) + "," + decimal(sub_size) + "," + ass_color(sub.color, 0) +
         ",&H000000FF," + edge + ",&H90000000,-1,0,0,0,100,100,0,0," + decimal(boxed ? 3 : 1) + "," +
         ass_real(sub_outline) + ",0," + decimal(sub_align) + "," + safe_s + "," + safe_s + "," +
         decimal(sub_margin_v) + ",1\n";
  doc += "Style: Title," + heading + "," + ass_real(T) + ",&H00FFFFFF,&H000000FF,&H00000000,&H90000000,-1,0,0,0,100,100,0,0,1," +
         ass_real(std::round(std::max(T * 0.08, 2.0))) + ",0,5," + safe_s + "," + safe_s + ",0,1\n";
  // With BorderStyle 3 the outline width acts as the padding of the box, here half the text size.
  doc += "Style: EndCard," + heading + "," + ass_real(T) +
         ",&H00FFFFFF,&H000000FF,&H20101114,&H00000000,-1,0,0,0,100,100,0,0,3," + ass_real(std::round(T * 0.5)) +
         ",0,5," + safe_s + "," + safe_s + ",0,1\n";
  // Beside a logo the bar starts after it, with a gap of half the text size.
  std::string lower_left = safe_s;
  if (lower_third_logo) {
    const PixelBox box = lower_third_logo_box(width, height, identity, list.aspect);
    // The bar reaches one padding to the left of its text, so the padding is added to the gap. At
    // 1920x1080 with default margins: 65 + 62 + 16 + 11 = 154.
    lower_left = decimal(static_cast<std::uint64_t>(box.x) + box.w + round_u32(L * 0.5) + round_u32(lower_pad));
  }
  doc += "Style: Lower," + font_name(lower.font) + "," + ass_real(L) + "," + ass_color(lower.text_color, 0) +
         ",&H000000FF," + ass_color(lower.bar_color, 0) + ",&H00000000,0,0,0,0,100,100,0,0,3," + ass_real(lower_pad) +
         ",0,1," + lower_left + "," + safe_s + "," + decimal(lower_m.margin_v) + ",1\n";
  // Citations sit at the top left (7) and chapter labels at the top right (9), so both can be on
  // screen at the same height.
  doc += "Style: Cite," + body + "," + ass_real(C) + ",&H00FFFFFF,&H000000FF,&H40000000,&H00000000,0,0,0,0,100,100,0,0,3," +
         ass_real(std::round(C * 0.3)) + ",0,7," + safe_s + "," + safe_s + "," + decimal(margins.top) + ",1\n";
  doc += "Style: Card," + body + "," + ass_real(L) + "," + ass_color(colors.card_text, 0) +
         ",&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,0,0,7,0,0,0,1\n";
  doc += "Style: Shape,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,0,0,7,0,0,0,1\n";
  doc += "Style: Chapter," + heading + "," + ass_real(L) + "," + ass_color(chapter_text, 0) + ",&H000000FF," +
         ass_color(colors.accent, 0) + ",&H00000000,-1,0,0,0,100,100,0,0,3," + ass_real(lower_pad) + ",0,9," + safe_s +
         "," + safe_s + "," + decimal(margins.top) + ",1\n";
  doc += "\n[Events]\n" + std::string(kEventFormat) + "\n";

  // The same limit as in lower_third_enable, so a bar and its logo end together.
  const std::int64_t end_limit = std::max<std::int64_t>(list.duration_ns, 1);
  for (const auto& track : list.tracks) {
    if (track.hidden) continue;
    for (const auto& item : track.items) {
      if (!item.enabled) continue;
      const std::string start = ass_time(item.timeline.start_ns);
      const std::string end = ass_time(std::min(item.timeline.end_ns, end_limit));
      if (const auto* st = std::get_if<contracts::media::Subtitle>(&item.kind)) {
        // A subtitle item on a track of another kind is dropped even when burning is on.
        if (!burn || track.kind != EdlTrackKind::Subtitles) continue;
        // Upper-casing has to come before escaping and emphasis, because the names of override
        // tags are case-sensitive.
        const std::string text = sub.uppercase ? upper_full(st->text) : st->text;
        std::vector<overlays::Phrase> phrases;
        for (const auto& span : spans) {
          // Intervals that merely touch do not overlap: a span of 0 to 2 s adds nothing to a
          // subtitle of 2 to 4 s. Phrases of several overlapping spans are pooled.
          if (span.range.start_ns < item.timeline.end_ns && item.timeline.start_ns < span.range.end_ns) {
            phrases.insert(phrases.end(), span.phrases.begin(), span.phrases.end());
          }
        }
        const std::string event = phrases.empty() ? ass_text(text) : overlays::emphasized_ass(text, phrases, emphasis);
        // The first field is the layer, and higher layers are drawn on top: subtitles 2, titles 3,
        // citations 4. The text is the last field, so commas in it do no harm.
        doc += "Dialogue: 2," + start + "," + end + ",Sub,,0,0,0,," + event + "\n";
      } else if (const auto* ti = std::get_if<contracts::media::Title>(&item.kind)) {
        // These titles draw nothing; the visible form is CHAPTER_LABEL.
        if (ti->style == "CHAPTER") continue;
        if (ti->style == "CHAPTER_LABEL") {
          std::string label;
          // Joining the words with single spaces also removes line breaks, so the label stays on
          // one line.
          for (const auto& w : analysis::text::split_ws(ti->text)) label += (label.empty() ? "" : " ") + w;
          const std::size_t limit = std::min<std::size_t>(chars_for(usable, L * 0.56, 8), 48);
          // Counted in code points so that no character is split. The ellipsis takes one place:
          // with a limit of 48, a label of 60 keeps 47. The limit is at least 8, so subtracting 1
          // cannot wrap around.
          if (analysis::text::cp_len(label) > limit) label = std::string(analysis::text::cp_prefix(label, limit - 1)) + "\xE2\x80\xA6";
          doc += "Dialogue: 3," + start + "," + end + ",Chapter,,0,0,0,,{\\fad(150,150)}" + ass_text(label) + "\n";
          continue;
        }
        if (ti->style == "CONTEXT_CARD" || ti->style == "CONTEXT_CARD_SIDE") {
          const bool side = ti->style == "CONTEXT_CARD_SIDE";
          // Carries the band computed above, so the card layout knows which part of the frame the
          // subtitles leave free.
          const overlays::CardFrame frame{width, height, safe, margins.top, margins.bottom, band_top, band_bottom};
          const auto layout = overlays::card_layout(frame, side, ti->text, ti->subtitle.value_or(""));
          overlays::card_events(doc, start, end, width, height, !side, layout, colors, heading, body);
          continue;
        }
        const bool is_lower = ti->style == "LOWER_THIRD";
        const bool is_end = ti->style == "END_CARD";
        const double size = is_lower ? L : T;
        const std::string style = is_lower ? "Lower" : (is_end ? "EndCard" : "Title");
        const std::size_t n = chars_for(usable, size * 0.56, 8);
        // Wrapping sees the raw text, so escapes do not count towards the line length; ass_text
        // then turns the line breaks into "\N".
        const std::string main = ass_text(wrap_text(ti->text, n));
        // A blank subtitle counts as none; otherwise it would add an empty line.
        const bool has_sub = ti->subtitle && !core::proc::trim_ws(*ti->subtitle).empty();
        std::string event;
        if (is_lower) {
          // The Lower style is not bold, so bold is switched on for the main text and off again
          // before the subtitle.
          event = "{\\b1}" + main;
          if (has_sub) event += "{\\b0}\\N" + ass_text(wrap_text(*ti->subtitle, n));
        } else if (has_sub) {
          // The smaller size allows longer lines, so the limit is worked out anew: a title of 63
          // gives a subtitle of 35, and 1790 usable pixels then hold 91 characters instead of 50.
          const double sub_px = std::round(size * 0.55);
          event = main + "\\N{\\fs" + ass_real(sub_px) + "\\b0}" +
                  ass_text(wrap_text(*ti->subtitle, chars_for(usable, sub_px * 0.56, 8)));
        } else {
          event = main;
        }
        doc += "Dialogue: 3," + start + "," + end + "," + style + ",,0,0,0,," + event + "\n";
      } else if (const auto* ci = std::get_if<contracts::media::Citation>(&item.kind)) {
        doc += "Dialogue: 4," + start + "," + end + ",Cite,,0,0,0,," +
               ass_text(wrap_text(ci->label, chars_for(usable, C * 0.56, 8))) + "\n";
      }
    }
  }
  return doc;
}

std::string click_highlight_ass(std::span<const ClickPoint> points, std::uint32_t width, std::uint32_t height,
                                std::string_view color, float radius_rel) {
  const double f = std::min(std::max(static_cast<double>(radius_rel), 0.005), 0.2);
  const std::int64_t r = round_i64(std::min(width, height) * f);
  // Distance of the control points with which a cubic Bezier curve comes close to a quarter
  // circle. A radius of 32 gives 18.
  const std::int64_t k = round_i64(static_cast<double>(r) * 0.5523);
  const std::string R = decimal(r), K = decimal(k);
  // Four quarter arcs around 0,0, clockwise from the top through right, bottom and left. Since y
  // grows downwards, "-R" is the top.
  const std::string path = "m 0 -" + R + " b " + K + " -" + R + " " + R + " -" + K + " " + R + " 0 b " + R + " " + K +
                           " " + K + " " + R + " 0 " + R + " b -" + K + " " + R + " -" + R + " " + K + " -" + R +
                           " 0 b -" + R + " -" + K + " -" + K + " -" + R + " 0 -" + R;
  std::string doc = "[Script Info]\nScriptType: v4.00+\nPlayResX: " + decimal(width) + "\nPlayResY: " +
                    decimal(height) + "\nWrapStyle: 2\n\n[V4+ Styles]\n" + std::string(kStyleFormat) +
                    "\nStyle: Click,Arial,20," + ass_color(color, 0x70) +
                    ",&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,0,0,7,0,0,0,1\n\n[Events]\n" +
                    std::string(kEventFormat) + "\n";
  for (const auto& p : points) {
    const std::int64_t px = round_i64(width * p.x);
    const std::int64_t py = round_i64(height * p.y);
    // Close to the int64 limit the end stays equal to the start, because adding half a second
    // would overflow.
    const std::int64_t end_ns =
        p.at_ns > std::numeric_limits<std::int64_t>::max() - 500'000'000 ? p.at_ns : p.at_ns + 500'000'000;
    // \p1 makes the text that follows a drawing in pixels and \p0 ends it. The disc fades in over
    // 40 ms and out over the last 220 of its 500 ms.
    doc += "Dialogue: 1," + ass_time(p.at_ns) + "," + ass_time(end_ns) + ",Click,,0,0,0,,{\\an7\\pos(" + decimal(px) +
           "," + decimal(py) + ")\\fad(40,220)\\p1}" + path + "{\\p0}\n";
  }
  return doc;
}

}  // namespace media::subs
