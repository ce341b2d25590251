/*
 * Turns a timed transcript into subtitle items. `words_on_timeline` gives each word a time on the
 * edited timeline, `segment_cues` groups the sorted words into cues and breaks their lines, and
 * `cues_to_items` wraps the cues as list items cut at the duration. `wrap_lines` is the common
 * layout routine: `segment_cues` uses it both to test whether one more word fits and to lay out
 * the finished cue, and `wrap_text` applies it to free text. The functions share only constants,
 * and text is measured in code points, not bytes.
 */
#include "media/subs/subs.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "contracts/ids.hpp"
#include "core/proc/text.hpp"

namespace media::subs {

namespace {

// Lower bound that `segment_cues` puts on the caller's line length.
constexpr std::size_t kMinLineChars = 8;
constexpr std::int64_t kLongestCueNs = 6'000'000'000;
constexpr std::int64_t kCuePauseNs = 700'000'000;
// A cue shorter than this is stretched, as far as the next cue allows.
constexpr std::int64_t kShortestCueNs = 900'000'000;
constexpr std::int64_t kCueGapNs = 40'000'000;
// Minimum that holds even when the next cue starts sooner; it is applied after the gap and so
// prevails over it.
constexpr std::int64_t kCueFloorNs = 200'000'000;
constexpr std::size_t kTextMaxLines = 6;

// Decodes the code point at `i` and moves past it; an invalid sequence reads as U+FFFD.
UChar32 subs_next_cp(std::string_view text, std::size_t& i) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  auto pos = static_cast<std::int32_t>(i);
  UChar32 c = 0;
  // U8_NEXT advances `pos` by at least one byte even on ill-formed input, so loops over a text
  // end. The caller must keep `i` below the text's size.
  U8_NEXT(s, pos, length, c);
  i = static_cast<std::size_t>(pos);
  return c < 0 ? 0xFFFD : c;
}

bool subs_alnum(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  // Letter numbers and other numbers count too, so a word made only of "½" is not taken for
  // punctuation.
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::size_t subs_len(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    subs_next_cp(text, i);
    ++n;
  }
  return n;
}

bool subs_has_alnum(std::string_view text) {
  for (std::size_t i = 0; i < text.size();)
    if (subs_alnum(subs_next_cp(text, i))) return true;
  return false;
}

// The words of a text split at Unicode white space.
std::vector<std::string> subs_split_ws(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const UChar32 c = subs_next_cp(text, i);
    if (u_isUWhiteSpace(c)) {
      if (!current.empty()) out.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // collected.
      current.clear();
    } else {
      current.append(text.substr(at, i - at));
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

std::string subs_join(std::span<const std::string> words, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) out += sep;
    out += words[i];
  }
  return out;
}

bool ends_with_any(std::string_view text, std::initializer_list<std::string_view> tails) {
  return std::any_of(tails.begin(), tails.end(), [text](std::string_view t) { return text.ends_with(t); });
}

std::int64_t clamp_double_ns(double v) {
  if (std::isnan(v)) return 0;
  // Casting a double outside the int64 range is undefined behaviour, so values from 2^63 up, and
  // from -2^63 down, are replaced by the limits first.
  if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);  // truncates toward zero
}

}  // namespace

bool is_weak(std::string_view word) {
  static constexpr std::array<std::string_view, 35> kWeak = {
      "a",   "al", "ante", "con", "de", "del", "desde", "e",    "el",   "en",   "la",   "las", "lo", "los", "mi", "ni", "o", "para",
      "por", "que", "se",  "sin", "su", "sus", "tu",    "u",    "un",   "una",  "unas", "unos", "y", "no",  "es", "más", "muy"};
  std::string kept;
  for (std::size_t i = 0; i < word.size();) {
    const std::size_t at = i;
    // Punctuation is dropped before the lookup, so "De," is compared as "de". A word of
    // punctuation alone leaves nothing and is not weak.
    if (subs_alnum(subs_next_cp(word, i))) kept.append(word.substr(at, i - at));
  }
  if (kept.empty()) return false;
  std::string lowered;
  // The root locale keeps the lower-casing independent of the machine's language settings.
  icu::UnicodeString::fromUTF8(kept).toLower(icu::Locale::getRoot()).toUTF8String(lowered);
  return std::find(kWeak.begin(), kWeak.end(), lowered) != kWeak.end();
}

std::optional<std::vector<std::string>> wrap_lines(std::span<const std::string> words, std::size_t max_chars,
                                                   std::size_t max_lines) {
  if (words.empty()) return std::vector<std::string>{};
  std::vector<std::size_t> lens;
  // Starts with the spaces between words, so `total` is the length of everything joined on one
  // line.
  std::size_t total = words.size() - 1;
  for (const auto& w : words) {
    lens.push_back(subs_len(w));
    total += lens.back();
  }
  if (total <= max_chars) return std::vector<std::string>{subs_join(words, " ")};
  if (max_lines <= 1) return std::nullopt;
  if (max_lines == 2) {
    if (words.size() == 1) return std::nullopt;
    std::optional<std::size_t> best;
    long best_score = 0;
    std::size_t first = 0;
    // `k` is the number of words on the first line. For "la salud pública importa" with 16
    // characters a line, `total` is 24: k=1 leaves 21 for the second line and is skipped, k=2
    // gives 8 and 15, k=3 gives 16 and 7. The differences are 7 and 9, so the break falls after
    // "salud".
    for (std::size_t k = 1; k < words.size(); ++k) {
      first += lens[k - 1] + (k > 1 ? 1 : 0);
      const std::size_t second = total - first - 1;
      if (first > max_chars || second > max_chars) continue;
      long score = std::labs(static_cast<long>(first) - static_cast<long>(second));
      // Ending the first line on a weak word costs as much as 12 characters of imbalance, and
      // ending it at punctuation earns 6. On equal scores the earlier break stays.
      if (is_weak(words[k - 1])) score += 12;
      if (ends_with_any(words[k - 1], {",", ":", ";", ".", "!", "?", "…"})) score -= 6;
      if (!best || score < best_score) {
        best = k;
        best_score = score;
      }
    }
    if (!best) return std::nullopt;
    return std::vector<std::string>{subs_join(words.subspan(0, *best), " "), subs_join(words.subspan(*best), " ")};
  }
  // From three lines on, each line is filled before the next begins. The lines are not balanced,
  // even when the words end up on two.
  std::vector<std::string> lines(1);
  std::vector<std::size_t> line_lens(1, 0);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (lines.back().empty()) {
      lines.back() = words[i];
      line_lens.back() = lens[i];
    } else if (line_lens.back() + 1 + lens[i] <= max_chars) {
      lines.back() += ' ';
      lines.back() += words[i];
      line_lens.back() += 1 + lens[i];
    } else {
      lines.push_back(words[i]);
      line_lens.push_back(lens[i]);
    }
  }
  if (lines.size() > max_lines) return std::nullopt;
  // A word longer than a line gets a line of its own above, so the width has to be checked once
  // more here.
  if (std::any_of(line_lens.begin(), line_lens.end(), [max_chars](std::size_t n) { return n > max_chars; }))
    return std::nullopt;
  return lines;
}

std::string wrap_text(std::string_view text, std::size_t max_chars) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (true) {
    const std::size_t nl = text.find('\n', from);
    const std::string_view piece = text.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
    const auto words = subs_split_ws(piece);
    if (!words.empty()) {
      // With a limit of six lines, `wrap_lines` takes its greedy path for anything longer than one
      // line, never the balanced one.
      if (auto lines = wrap_lines(words, max_chars, kTextMaxLines)) {
        out.insert(out.end(), lines->begin(), lines->end());
      } else {
        // The raw piece is kept, with its original spacing, when a word is too long or six lines
        // are not enough.
        out.emplace_back(piece);
      }
    }
    if (nl == std::string_view::npos) break;
    from = nl + 1;
  }
  return subs_join(out, "\n");
}

std::vector<TimedWord> words_on_timeline(const contracts::media::TimecodedTranscript& transcript,
                                         std::span<const media::edl::ReferenceItem> references) {
  std::vector<TimedWord> raw;
  for (const auto& seg : transcript.segments) {
    if (!seg.words.empty()) {
      for (const auto& w : seg.words) raw.push_back({std::string(core::proc::trim_ws(w.text)), w.start_ns, w.end_ns});
      continue;
    }
    const auto pieces = subs_split_ws(seg.text);
    std::size_t total = 0;
    // Without word times, the segment's duration is shared out by length, each word counting one
    // extra for its space. "hola mundo" over 1.1 s has shares 5 and 6 of 11: "hola" takes 0 to 0.5
    // s and "mundo" 0.5 to 1.1 s.
    for (const auto& p : pieces) total += subs_len(p) + 1;
    const double denom = static_cast<double>(std::max<std::size_t>(total, 1));
    // A segment that ends before it starts counts as zero long, and the wider type keeps the
    // subtraction from overflowing.
    const double d = static_cast<double>(std::max<__int128>(static_cast<__int128>(seg.end_ns) - seg.start_ns, 0));
    std::size_t cursor = 0;
    for (const auto& p : pieces) {
      const auto start = media::edl::sat_add(seg.start_ns, clamp_double_ns(d * static_cast<double>(cursor) / denom));
      cursor += subs_len(p) + 1;
      const auto end = media::edl::sat_add(seg.start_ns, clamp_double_ns(d * static_cast<double>(cursor) / denom));
      raw.push_back({p, start, end});
    }
  }
  std::vector<TimedWord> out;
  for (auto& w : raw) {
    // The midpoint decides which reference a word belongs to, and the word is then rebuilt around
    // it. With source 2 to 5 s placed at 10 s, a word from 2.0 to 2.4 s has midpoint 2.2, maps to
    // 10.2 and spans 10.0 to 10.4 s.
    const auto mid = static_cast<std::int64_t>((static_cast<__int128>(w.start_ns) + w.end_ns) / 2);
    const auto half = static_cast<std::int64_t>((static_cast<__int128>(w.end_ns) - w.start_ns) / 2);
    for (const auto& r : references) {
      if (!(r.source.start_ns <= mid && mid < r.source.end_ns)) continue;
      const std::int64_t mapped = media::edl::sat_add(mid - r.source.start_ns, r.timeline.start_ns);
      w.start_ns = std::max<std::int64_t>(media::edl::sat_sub(mapped, half), 0);
      w.end_ns = media::edl::sat_add(mapped, half);
      out.push_back(std::move(w));
      // The first matching reference wins, and the word was moved out above, so it must not be
      // looked at again.
      break;
    }
  }
  // References may place later speech earlier, so transcript order is not timeline order;
  // `segment_cues` relies on this sort.
  std::stable_sort(out.begin(), out.end(), [](const TimedWord& a, const TimedWord& b) { return a.start_ns < b.start_ns; });
  return out;
}

std::vector<Cue> segment_cues(std::span<const TimedWord> words, std::uint16_t max_chars_in, std::uint8_t max_lines_in) {
  const std::size_t max_chars = std::max<std::size_t>(max_chars_in, kMinLineChars);
  const std::size_t max_lines = std::max<std::size_t>(max_lines_in, 1);

  std::vector<TimedWord> tokens;
  for (const auto& w : words) {
    std::string text(core::proc::trim_ws(w.text));
    if (text.empty()) continue;
    const bool opens = text.starts_with("¡") || text.starts_with("«") || text.starts_with("¿") ||
                       text.starts_with("(") || text.starts_with("\"");
    // Only punctuation that neither opens something nor comes first is glued to the word before
    // it; otherwise it could begin a line or a cue.
    if (subs_has_alnum(text) || tokens.empty() || opens) {
      tokens.push_back({std::move(text), w.start_ns, w.end_ns});
      continue;
    }
    auto& prev = tokens.back();
    // The no-break space stays inside one token, so "50" and "%" can never be split between lines.
    if (text == "€" || text == "°" || text == "%") prev.text += "\u00A0";
    prev.text += text;
    prev.end_ns = std::max(prev.end_ns, w.end_ns);
  }

  std::vector<std::vector<TimedWord>> groups;
  std::vector<TimedWord> group;
  const auto texts_of = [](const std::vector<TimedWord>& g) {
    std::vector<std::string> out;
    for (const auto& t : g) out.push_back(t.text);
    return out;
  };
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const TimedWord& t = tokens[i];
    if (!group.empty()) {
      auto texts = texts_of(group);
      texts.push_back(t.text);
      // Tests the cue as it would be with the new word, against both the line limits and the six
      // seconds from its first word.
      const bool fits = wrap_lines(texts, max_chars, max_lines).has_value() &&
                        static_cast<__int128>(t.end_ns) - group.front().start_ns <= kLongestCueNs;
      if (!fits) {
        std::vector<TimedWord> carried;
        // Up to two weak words at the end move on to the next cue, so "… de la" does not close
        // one. At least two words stay behind; inserting at the front keeps the carried words in
        // order.
        while (group.size() > 2 && is_weak(group.back().text) && carried.size() < 2) {
          carried.insert(carried.begin(), std::move(group.back()));
          group.pop_back();
        }
        groups.push_back(std::move(group));
        group = std::move(carried);
      }
    }
    group.push_back(t);
    bool close = false;
    if (i + 1 < tokens.size() && static_cast<__int128>(tokens[i + 1].start_ns) - t.end_ns > kCuePauseNs) close = true;
    if (ends_with_any(t.text, {".", "!", "?", "…"})) close = true;
    if (!close && ends_with_any(t.text, {",", ":", ";"})) {
      std::size_t fill = 0;
      for (const auto& g : group) fill += subs_len(g.text) + 1;
      // A comma, colon or semicolon closes the cue only once it is half full. With 32 × 2
      // characters the limit is 32, each word counted with one space.
      if (10 * fill >= 5 * max_chars * max_lines) close = true;
    }
    if (close) {
      groups.push_back(std::move(group));
      group.clear();
    }
  }
  if (!group.empty()) groups.push_back(std::move(group));

  std::vector<Cue> cues;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const auto texts = texts_of(groups[g]);
    Cue cue;
    if (auto lines = wrap_lines(texts, max_chars, max_lines)) {
      cue.lines = std::move(*lines);
    } else {
      // Reached when the group does not fit after all, for instance with a single word longer than
      // a line; the text is kept whole on one line.
      cue.lines = {subs_join(texts, " ")};
    }
    cue.start_ns = groups[g].front().start_ns;
    cue.end_ns = std::max(groups[g].back().end_ns, media::edl::sat_add(cue.start_ns, kShortestCueNs));
    if (g + 1 < groups.size()) {
      // The order of these limits matters. A cue spoken from 1.0 to 1.3 s is first stretched to
      // 1.9; if the next starts at 1.5 it is cut to 1.46, and the 0.2 s minimum changes nothing.
      // The last cue has no successor and keeps its stretched end.
      cue.end_ns = std::min(cue.end_ns, media::edl::sat_sub(groups[g + 1].front().start_ns, kCueGapNs));
      cue.end_ns = std::max(cue.end_ns, media::edl::sat_add(cue.start_ns, kCueFloorNs));
    }
    cues.push_back(std::move(cue));
  }
  return cues;
}

std::vector<contracts::media::EdlItem> cues_to_items(std::span<const Cue> cues, std::int64_t duration_ns) {
  std::vector<contracts::media::EdlItem> out;
  for (const auto& c : cues) {
    if (c.start_ns >= duration_ns) continue;
    contracts::media::EdlItem item;
    item.id = contracts::ids::new_id();
    item.timeline = {c.start_ns, std::min(c.end_ns, duration_ns)};
    item.kind = contracts::media::Subtitle{subs_join(c.lines, "\n")};
    item.enabled = true;
    out.push_back(std::move(item));
  }
  return out;
}

contracts::SubtitleStyle default_subtitle_style() {
  contracts::SubtitleStyle style;
  style.font = "IBM Plex Sans";
  style.size_rel = 0.042f;
  style.color = "#FFFFFF";
  style.outline_color = "#000000";
  style.background_color = std::nullopt;
  style.max_chars_per_line = 32;
  style.max_lines = 2;
  style.position = contracts::VerticalPosition::Bottom;
  style.uppercase = false;
  return style;
}

}  // namespace media::subs
