/*
 * Turns brand colours, card texts and emphasised words into pieces of an ASS subtitle script. A
 * card takes two steps: card_layout finds sizes and line breaks that fit the frame, then
 * card_events appends the box, bar and text drawn from that layout, so the spacing factors of the
 * two must agree. Emphasis runs from the edit list through emphasis_spans to phrases of normalized
 * words, which emphasized_ass matches against a cue and wraps in override tags. The preview
 * palette comes from the same colour helpers, and no state is kept between calls.
 */
#include <algorithm>
#include <cmath>

#include "analysis/text/text.hpp"
#include "analysis/text/unicode.hpp"
#include "core/proc/text.hpp"
#include "media/overlays/overlays.hpp"
#include "media/session/text.hpp"
#include "media/subs/ass.hpp"
#include "media/subs/subs.hpp"

namespace media::overlays {

namespace {

using session::decimal;
using subs::round_i64;

// Straight-line distance on the 0 to 255 scale, so black to white is about 442.
double distance(const Rgb& a, const Rgb& b) {
  const double dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  return std::sqrt(dr * dr + dg * dg + db * db);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Characters per card line for a text width and font size: at least 6, also when the division
// is not finite (a size rounded to 0 on a tiny frame).
std::size_t card_chars(double text_width, double size) {
  // Takes an average character as 0.53 of the font size: a width of 1000 at size 50 gives 37.
  double c = std::floor(text_width / (0.53 * size));
  if (!std::isfinite(c)) return 6;
  c = std::max(c, 6.0);
  // The cap keeps the value within what the cast can hold.
  return static_cast<std::size_t>(std::min(c, 1e9));
}

}  // namespace

BrandColors brand_colors(const contracts::VisualIdentity* identity) {
  if (!identity) return {std::string(kDefaultAccent), std::string(kDefaultCardBackground), std::string(kDefaultCardText)};
  return {identity->primary_color, identity->background_color, identity->text_color};
}

// Accepts six hex digits in either case, after surrounding blanks and any number of "#": "#FF8000"
// gives 255, 128, 0. Short forms and names give none.
std::optional<Rgb> rgb(std::string_view color) {
  std::string_view c = core::proc::trim_ws(color);
  while (!c.empty() && c.front() == '#') c.remove_prefix(1);
  if (c.size() != 6) return std::nullopt;
  int v[6];
  for (std::size_t i = 0; i < 6; ++i) {
    v[i] = hex_value(c[i]);
    if (v[i] < 0) return std::nullopt;
  }
  return Rgb{static_cast<double>(v[0] * 16 + v[1]), static_cast<double>(v[2] * 16 + v[3]),
             static_cast<double>(v[4] * 16 + v[5])};
}

// A colour tag inside a line has no alpha byte, so the "00" that ass_color puts in front is
// dropped. The closing "&" is left to the caller.
std::string tag_color(std::string_view color) {
  std::string c = subs::ass_color(color, 0);
  if (const auto at = c.find("&H00"); at != std::string::npos) c.replace(at, 4, "&H");
  return c;
}

// Returns the first readable candidate at least 90 away from both the subtitle text and its box.
// Against white text, "#E0E0E0" is about 54 away and is skipped, while "#FFFF00" is 255 away and
// passes. A style colour that cannot be read sets no limit, and if no candidate passes, the
// default accent is returned regardless.
std::string emphasis_color(const contracts::VisualIdentity* identity, const contracts::SubtitleStyle& style) {
  std::vector<std::string> candidates;
  if (identity) {
    candidates.push_back(identity->primary_color);
    candidates.push_back(identity->secondary_color);
  }
  candidates.emplace_back(kDefaultAccent);
  candidates.emplace_back("#7FD4FF");
  const auto text = rgb(style.color);
  const auto box = style.background_color ? rgb(*style.background_color) : std::nullopt;
  for (const auto& candidate : candidates) {
    const auto c = rgb(candidate);
    if (!c) continue;
    if (text && distance(*c, *text) < 90) continue;
    if (box && distance(*c, *box) < 90) continue;
    return candidate;
  }
  return std::string(kDefaultAccent);
}

std::string contrast_text_color(std::string_view accent) {
  const auto c = rgb(accent);
  // Weighted brightness above 150 takes dark text: "#FF8000" comes to about 146 and gets light
  // text. A colour that cannot be read gets dark text.
  if (c && !(0.2126 * c->r + 0.7152 * c->g + 0.0722 * c->b > 150)) return std::string(kLightText);
  return std::string(kDarkText);
}

// Each line feed starts a new paragraph and blank paragraphs vanish. None means the text does not
// fit, which makes card_layout try a smaller size; an empty text is a success with no lines.
std::optional<std::vector<std::string>> wrap_card(std::string_view text, std::size_t max_chars, std::size_t max_lines) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from <= text.size()) {
    const std::size_t lf = text.find('\n', from);
    const std::string_view paragraph = text.substr(from, lf == std::string_view::npos ? std::string_view::npos : lf - from);
    const auto words = analysis::text::split_ws(paragraph);
    if (!words.empty()) {
      // Two lines are tried before up to eight; max_lines limits the sum over all paragraphs
      // afterwards.
      auto wrapped = subs::wrap_lines(words, max_chars, 2);
      if (!wrapped) wrapped = subs::wrap_lines(words, max_chars, 8);
      if (!wrapped) return std::nullopt;
      lines.insert(lines.end(), wrapped->begin(), wrapped->end());
    }
    if (lf == std::string_view::npos) break;
    from = lf + 1;
  }
  if (lines.size() > max_lines) return std::nullopt;
  return lines;
}

CardLayout card_layout(const CardFrame& frame, bool side, std::string_view title, std::string_view body) {
  const double W = frame.width, H = frame.height, m = frame.safe;
  double P = 0, X = 0, k = 0.62, d = 17, h = 0.05;
  std::size_t body_max = 4;
  if (side) {
    // In a landscape frame a side card is a column at the right safe edge; in a portrait or square
    // one it takes the safe width, centred.
    P = W > H ? std::min(0.32 * W, W - 2 * m) : W - 2 * m;
    X = W > H ? W - m - P : (W - P) / 2;
    body_max = 6;
    k = 0.74;
    d = 26;
    h = 0.034;
  } else {
    P = std::min(W - 2 * m, 0.84 * W);
    X = (W - P) / 2;
  }
  // The smaller limit wins: a centred card at 1920 by 1080 starts from 54, since 1920 / 17 is
  // about 113.
  double s = std::min(h * H, W / d);
  // A narrow or inverted band still counts as a fifth of the frame height.
  const double A = std::max(frame.band_bottom - frame.band_top, 0.2 * H);
  for (int attempt = 0; attempt < 10; ++attempt) {
    const double p = std::round(0.7 * s);
    const double b = std::max(std::round(0.22 * s), 4.0);
    // card_events spends 0.8 of the inset on each side of the bar, plus the bar itself; the other
    // 1.6 stays free at the right.
    const double T = P - 3.2 * p - b;
    const auto title_lines = wrap_card(title, card_chars(T, s), 3);
    const double q = std::round(k * s);
    const auto body_lines = wrap_card(body, card_chars(T, q), body_max);
    if (title_lines && body_lines) {
      // Adds up the same steps card_events makes: the inset above and below, 1.24 per title line,
      // a gap of 0.6 before a body and 1.32 per body line. One title line at 54 with an inset of
      // 38 and no body needs about 143.
      const double N = static_cast<double>(title_lines->size()) * s * 1.24 + 2 * p +
                       (body_lines->empty() ? 0.0 : 0.6 * q) + static_cast<double>(body_lines->size()) * q * 1.32;
      if (A >= N) {
        // A side card sits near the top of the band, lowered by at most 7.5 % of the frame height;
        // the other kind is centred in it.
        const double offset = side ? std::min(0.075 * H, std::max(A - N, 0.0)) : (A - N) / 2;
        CardLayout out;
        out.title_lines = *title_lines;
        out.body_lines = *body_lines;
        out.x = std::round(X);
        out.y = std::round(frame.band_top + offset);
        out.width = std::round(P);
        out.height = std::round(N);
        out.inset = p;
        out.bar_width = b;
        out.title_size = std::round(s);
        out.body_size = q;
        return out;
      }
    }
    // Ten sizes are tried, the last about 39 % of the first.
    s = 0.9 * s;
  }
  // Nothing fitted, so a cut title and body get one line each in a box as high as the band, with
  // no further check of their width.
  const double F = std::max(std::round(s), 12.0);
  CardLayout out;
  out.title_lines = {std::string(analysis::text::cp_prefix(title, 40))};
  out.body_lines = {std::string(analysis::text::cp_prefix(body, 60))};
  out.x = std::round(X);
  out.y = std::round(frame.band_top);
  out.width = std::round(P);
  out.height = std::round(A);
  out.inset = std::round(0.7 * F);
  out.bar_width = 4;
  out.title_size = F;
  out.body_size = std::round(0.7 * F);
  return out;
}

std::string whole_px(double value) { return decimal(round_i64(value)); }

std::string rect_path(double left, double top, double right, double bottom) {
  const std::string l = whole_px(left), t = whole_px(top), r = whole_px(right), b = whole_px(bottom);
  return "m " + l + " " + t + " l " + r + " " + t + " l " + r + " " + b + " l " + l + " " + b;
}

// Position 0,0 with top-left alignment makes the path coordinates those of the script itself. In
// ASS, alpha 0 is opaque and FF invisible.
std::string ass_shape(unsigned layer, std::string_view start, std::string_view end, std::string_view color,
                      std::uint8_t alpha, std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::string aa{kHex[alpha >> 4], kHex[alpha & 0xF]};
  return "Dialogue: " + decimal(layer) + "," + std::string(start) + "," + std::string(end) +
         ",Shape,,0,0,0,,{\\an7\\pos(0,0)\\bord0\\shad0\\1c" + tag_color(color) + "&\\1a&H" + aa +
         "&\\fad(180,180)\\p1}" + std::string(path) + "{\\p0}\n";
}

void card_events(std::string& doc, std::string_view start, std::string_view end, std::uint32_t width,
                 std::uint32_t height, bool full_frame, const CardLayout& layout, const BrandColors& colors,
                 std::string_view heading_font, std::string_view body_font) {
  if (full_frame) {
    doc += ass_shape(0, start, end, colors.card_background, 0, rect_path(0, 0, width, height));
  } else {
    // 0x14 is 20 of 255, so the box lets about 8 % of the picture through, while the full-frame
    // background is opaque.
    doc += ass_shape(0, start, end, colors.card_background, 0x14,
                     rect_path(layout.x, layout.y, layout.x + layout.width, layout.y + layout.height));
  }
  const double bar_left = layout.x + 0.8 * layout.inset;
  const double bar_right = bar_left + layout.bar_width;
  // Layer 1 draws the bar and the text above the background on layer 0.
  doc += ass_shape(1, start, end, colors.accent, 0,
                   rect_path(bar_left, layout.y + layout.inset, bar_right, layout.y + layout.height - layout.inset));
  // With x 100, inset 38 and a bar of 12, the bar runs from 130.4 to 142.4 and the text starts at
  // 172.8 before rounding.
  const std::string text_x = whole_px(bar_right + 0.8 * layout.inset);
  const std::string color = tag_color(colors.card_text);
  double top = layout.y + layout.inset;
  // Reads top at the moment of each call, so the loops below must advance it after a line, not
  // before.
  const auto line = [&](std::string_view font, double size, std::string_view bold, std::string_view text) {
    doc += "Dialogue: 1," + std::string(start) + "," + std::string(end) + ",Card,,0,0,0,,{\\an7\\pos(" + text_x + "," +
           whole_px(top) + ")\\fn" + std::string(font) + "\\fs" + whole_px(size) + std::string(bold) + "\\1c" + color +
           "&\\fad(180,180)}" + subs::ass_text(text) + "\n";
  };
  for (const auto& t : layout.title_lines) {
    line(heading_font, layout.title_size, "\\b1", t);
    top += 1.24 * layout.title_size;
  }
  if (!layout.body_lines.empty()) {
    top += 0.6 * layout.body_size;
    for (const auto& b : layout.body_lines) {
      line(body_font, layout.body_size, "\\b0", b);
      top += 1.32 * layout.body_size;
    }
  }
}

std::vector<Phrase> emphasis_phrases(std::span<const std::string> words) {
  std::vector<Phrase> out;
  for (const auto& text : words) {
    Phrase phrase;
    for (const auto& w : analysis::text::split_ws(text)) {
      std::string n = analysis::text::norm(w);
      // A word that normalizes to nothing is dropped, and a phrase left without words is dropped
      // too: an empty one could match anywhere.
      if (!n.empty()) phrase.push_back(std::move(n));
    }
    if (!phrase.empty()) out.push_back(std::move(phrase));
  }
  return out;
}

std::vector<EmphasisSpan> emphasis_spans(const EditDecisionList& list) {
  std::vector<EmphasisSpan> out;
  for (const auto& track : list.tracks) {
    if (track.hidden) continue;
    for (const auto& item : track.items) {
      if (!item.enabled) continue;
      if (const auto* e = std::get_if<contracts::media::SubtitleEmphasis>(&item.kind)) {
        // Spans keep the order of tracks and items, not of time, and one may carry no phrases.
        out.push_back({item.timeline, emphasis_phrases(e->words)});
      }
    }
  }
  return out;
}

// Splits the cue into lines and words, marks the words covered by a phrase, then writes them back.
// Runs of spaces become one space, and line feeds become ASS line breaks.
std::string emphasized_ass(std::string_view cue, std::span<const Phrase> phrases, std::string_view color) {
  std::vector<std::vector<std::string>> lines;
  std::size_t from = 0;
  while (true) {
    const std::size_t lf = cue.find('\n', from);
    const std::string_view line = cue.substr(from, lf == std::string_view::npos ? std::string_view::npos : lf - from);
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i <= line.size()) {
      const std::size_t sp = line.find(' ', i);
      const std::string_view w = line.substr(i, sp == std::string_view::npos ? std::string_view::npos : sp - i);
      if (!w.empty()) words.emplace_back(w);
      if (sp == std::string_view::npos) break;
      i = sp + 1;
    }
    lines.push_back(std::move(words));
    if (lf == std::string_view::npos) break;
    from = lf + 1;
  }
  // One flat list across lines, so a phrase may start on one line and end on the next. A word that
  // normalizes to nothing keeps its place, because marked is read by the same running index when
  // writing.
  std::vector<std::string> normed;
  for (const auto& l : lines)
    for (const auto& w : l) normed.push_back(analysis::text::norm(w));
  std::vector<bool> marked(normed.size(), false);
  for (const auto& phrase : phrases) {
    const std::size_t n = phrase.size();
    if (n == 0 || n > normed.size()) continue;
    for (std::size_t at = 0; at + n <= normed.size(); ++at) {
      if (std::equal(phrase.begin(), phrase.end(), normed.begin() + static_cast<std::ptrdiff_t>(at))) {
        // Overlapping matches simply merge into one marked stretch.
        std::fill(marked.begin() + static_cast<std::ptrdiff_t>(at), marked.begin() + static_cast<std::ptrdiff_t>(at + n),
                  true);
      }
    }
  }
  const std::string open = "{\\1c" + tag_color(color) + "&\\b1}";
  std::string out;
  std::size_t index = 0;
  for (std::size_t li = 0; li < lines.size(); ++li) {
    if (li > 0) out += "\\N";
    bool prev = false;
    for (std::size_t wi = 0; wi < lines[li].size(); ++wi, ++index) {
      const bool m = marked[index];
      if (wi > 0) {
        // Closed before the space, so only the space between two marked words takes the emphasis.
        if (!m && prev) out += "{\\r}";
        out += ' ';
      }
      if (m && (wi == 0 || !prev)) out += open;
      out += subs::ass_text(lines[li][wi]);
      prev = m;
    }
    // Emphasis ends with each line and is opened again on the next: with "b c" marked, "a b" above
    // "c" gives two separate tagged stretches.
    if (prev) out += "{\\r}";
  }
  return out;
}

PreviewPalette preview_palette(const contracts::VisualIdentity* identity) {
  const BrandColors colors = brand_colors(identity);
  const contracts::SubtitleStyle sub = identity ? identity->subtitle_style : subs::default_subtitle_style();
  const contracts::LowerThirdStyle lower = identity ? identity->lower_third_style : subs::default_lower_third_style();
  PreviewPalette p;
  p.from_brand = identity != nullptr;
  p.accent = colors.accent;
  p.card_background = colors.card_background;
  p.card_text = colors.card_text;
  p.chapter_text = contrast_text_color(colors.accent);
  // Chosen against the subtitle style fetched above, so it can differ from the accent even when a
  // brand is given.
  p.emphasis = emphasis_color(identity, sub);
  p.subtitle_text = sub.color;
  p.subtitle_background = sub.background_color;
  p.lower_third_text = lower.text_color;
  p.lower_third_bar = lower.bar_color;
  return p;
}

}  // namespace media::overlays
