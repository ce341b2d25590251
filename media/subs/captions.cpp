/*
 * Turns the subtitle items of an edit list into SubRip and WebVTT text, and gathers the texts
 * drawn into the picture. Both writers take their cues from `subtitle_items`, which selects and
 * sorts, then format times with `cue_time` and clean the text with `cue_text`. `burned_texts`
 * walks the list by itself under other rules: it skips hidden tracks and keeps list order. No
 * state is kept between calls.
 */
#include "media/subs/captions.hpp"

#include <algorithm>
#include <limits>

#include "core/proc/text.hpp"
#include "media/session/text.hpp"

namespace media::subs {

namespace {

using contracts::media::EdlTrackKind;

std::string padded(std::int64_t v, std::size_t digits) {
  std::string s = session::decimal(v);
  if (s.size() < digits) s.insert(0, digits - s.size(), '0');
  return s;
}

// The trimmed text without its empty or blank lines.
std::string cue_text(std::string_view text) {
  // Trimming first removes the blank lines at both ends; inner lines keep their own indentation.
  // "a\n \nb" gives "a\nb", and a blank text gives an empty string.
  const std::string_view t = core::proc::trim_ws(text);
  std::string out;
  std::size_t from = 0;
  while (from <= t.size()) {
    const std::size_t lf = t.find('\n', from);
    const std::string_view line = t.substr(from, lf == std::string_view::npos ? std::string_view::npos : lf - from);
    if (!core::proc::trim_ws(line).empty()) {
      if (!out.empty()) out += '\n';
      out.append(line);
    }
    if (lf == std::string_view::npos) break;
    from = lf + 1;
  }
  return out;
}

// Works byte by byte, which suits UTF-8 because the bytes of a multi-byte character never equal an
// ASCII character.
std::string vtt_escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

// Throws `std::bad_variant_access` for an item of another kind, so callers pass only what
// `subtitle_items` returned.
const std::string& subtitle_text(const contracts::media::EdlItem& item) {
  return std::get<contracts::media::Subtitle>(item.kind).text;
}

}  // namespace

std::vector<const contracts::media::EdlItem*> subtitle_items(const contracts::media::EditDecisionList& list) {
  std::vector<const contracts::media::EdlItem*> out;
  for (const auto& track : list.tracks) {
    if (track.kind != EdlTrackKind::Subtitles) continue;
    for (const auto& item : track.items) {
      // The pointers lead into `list`, so the result is valid only while the list lives and its
      // items do not move.
      if (item.enabled && std::holds_alternative<contracts::media::Subtitle>(item.kind)) out.push_back(&item);
    }
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const auto* a, const auto* b) { return a->timeline.start_ns < b->timeline.start_ns; });
  return out;
}

std::string cue_time(std::int64_t ns, char separator) {
  // Half a millisecond added before the truncating divisions rounds to the nearest one:
  // 1'234'500'000 ns becomes 1'235'000'000 and prints as 00:00:01 and 235. The cap keeps the
  // addition from overflowing.
  const std::int64_t u = ns <= 0 ? 500'000 : std::min(ns, std::numeric_limits<std::int64_t>::max() - 500'000) + 500'000;
  // Hours are not wrapped, so from 100 hours on this field grows beyond two digits.
  const std::int64_t h = u / 3'600'000'000'000;
  const std::int64_t m = (u / 60'000'000'000) % 60;
  const std::int64_t s = (u / 1'000'000'000) % 60;
  const std::int64_t ms = (u / 1'000'000) % 1000;
  return padded(h, 2) + ":" + padded(m, 2) + ":" + padded(s, 2) + separator + padded(ms, 3);
}

std::string srt(const contracts::media::EditDecisionList& list) {
  std::string out;
  std::size_t n = 0;
  for (const auto* item : subtitle_items(list)) {
    // A cue already ends with a line feed, so this second one makes the blank line that separates
    // cues.
    if (n > 0) out += '\n';
    ++n;
    out += session::decimal(n) + "\n" + cue_time(item->timeline.start_ns, ',') + " --> " +
           cue_time(item->timeline.end_ns, ',') + "\n" + cue_text(subtitle_text(*item)) + "\n";
  }
  return out;
}

std::string vtt(const contracts::media::EditDecisionList& list) {
  std::string out = "WEBVTT\n\n";
  bool first = true;
  for (const auto* item : subtitle_items(list)) {
    if (!first) out += '\n';
    first = false;
    out += cue_time(item->timeline.start_ns, '.') + " --> " + cue_time(item->timeline.end_ns, '.') + "\n" +
           vtt_escape(cue_text(subtitle_text(*item))) + "\n";
  }
  return out;
}

std::vector<contracts::privacy::BurnedText> burned_texts(const contracts::media::EditDecisionList& list,
                                                         bool subtitles_burned) {
  std::vector<contracts::privacy::BurnedText> out;
  for (const auto& track : list.tracks) {
    if (track.hidden) continue;
    for (const auto& item : track.items) {
      if (!item.enabled) continue;
      if (const auto* s = std::get_if<contracts::media::Subtitle>(&item.kind)) {
        if (subtitles_burned && track.kind == EdlTrackKind::Subtitles) out.push_back({item.timeline, s->text});
      } else if (const auto* t = std::get_if<contracts::media::Title>(&item.kind)) {
        // The comparison is exact and case-sensitive; a title of any other style is listed.
        if (t->style == "CHAPTER") continue;
        out.push_back({item.timeline, t->subtitle ? t->text + "\n" + *t->subtitle : t->text});
      } else if (const auto* c = std::get_if<contracts::media::Citation>(&item.kind)) {
        out.push_back({item.timeline, c->label});
      }
    }
  }
  return out;
}

}  // namespace media::subs
