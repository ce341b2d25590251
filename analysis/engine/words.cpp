/*
 * Turns the speech program's segments into timed words and regroups those words into readable
 * segments, and builds the vocabulary prompt given to the program. Words are placed first, with
 * times in nanoseconds shifted by the offset and replacements applied to recognised words;
 * regrouping then relies on their order and on the gaps between them. The functions keep no state
 * between calls. Text is walked by code point, while sizes and positions are in bytes.
 */
#include "analysis/engine/words.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "analysis/text/text.hpp"
#include "analysis/text/unicode.hpp"
#include "contracts/ids.hpp"

namespace analysis::engine {

namespace {

constexpr std::int64_t kNsPerMs = 1'000'000;
constexpr std::int64_t kLongPauseNs = 1'200'000'000;
constexpr std::size_t kMaxSegmentWords = 45;
// In bytes, for the joined terms without the text put around them.
constexpr std::size_t kPromptListLimit = 598;
// Compared with the output of text::norm, so entries must be written in that form, without the
// final dot.
constexpr std::array<std::string_view, 13> kAbbreviations = {"n",   "p",   "dr",  "sr",  "ej",   "vs",   "dra",
                                                             "sra", "etc", "fig", "num", "prof", "aprox"};

// Returns a view into the argument, which must outlive it. `end` moves past each character that is
// not white space, so inner spaces stay: "  hola a " gives bytes 2 to 8, "hola a".
std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t i = begin;
    if (!text::is_ws(text::next_cp(s, i))) break;
    begin = i;
  }
  std::size_t end = begin;
  for (std::size_t i = begin; i < s.size();) {
    const char32_t c = text::next_cp(s, i);
    if (!text::is_ws(c)) end = i;
  }
  return s.substr(begin, end - begin);
}

// Casting a double outside the integer's range is undefined, hence the limits first. The bound is
// 2^63, which the largest int64 rounds to as a double, so equality must saturate too.
std::int64_t ms_to_ns(double ms) {
  const double ns = ms * 1e6;
  if (std::isnan(ns)) return 0;
  if (ns >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (ns <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ns);
}

}  // namespace

// Keeps the given order, so of two entries with the same key replace_word uses the first. Blank
// sources are left out.
ReplacementTable replacement_table(const std::vector<Replacement>& replacements) {
  ReplacementTable table;
  for (const auto& r : replacements) {
    if (trim(r.from).empty()) continue;
    table.emplace_back(text::norm(r.from), r.to);
  }
  return table;
}

// Swaps the span from the first to the last alphanumeric character and keeps what surrounds it. If
// "¿lumi," matches an entry giving "Lumi", the span is bytes 2 to 6 and the result "¿Lumi,". A
// word without such characters gives none.
std::optional<std::string> replace_word(std::string_view word, const ReplacementTable& table) {
  const std::string key = text::norm(word);
  const auto hit = std::find_if(table.begin(), table.end(), [&](const auto& e) { return e.first == key; });
  if (hit == table.end() || word.empty()) return std::nullopt;
  std::size_t first = std::string_view::npos;
  std::size_t last_end = 0;
  for (std::size_t i = 0; i < word.size();) {
    const std::size_t at = i;
    if (text::is_alnum_cp(text::next_cp(word, i))) {
      if (first == std::string_view::npos) first = at;
      last_end = i;
    }
  }
  if (first == std::string_view::npos) return std::nullopt;
  return std::string(word.substr(0, first)) + hit->second + std::string(word.substr(last_end));
}

void apply_replacements(std::vector<Word>& words, const std::vector<Replacement>& replacements) {
  const auto table = replacement_table(replacements);
  if (table.empty()) return;
  for (auto& w : words) {
    if (auto r = replace_word(w.text, table)) w.text = std::move(*r);
  }
}

std::vector<Word> words_from_segments(const std::vector<asr_protocol::AsrSegment>& segments, std::int64_t offset_ns,
                                      const std::vector<Replacement>& replacements) {
  const auto table = replacement_table(replacements);
  std::vector<Word> out;
  std::int64_t prev_end = std::numeric_limits<std::int64_t>::min();
  for (const auto& seg : segments) {
    if (seg.words.empty()) {
      if (trim(seg.text).empty()) continue;
      const auto pieces = text::split_ws(seg.text);
      std::int64_t duration = seg.t1_ms - seg.t0_ms;
      // An empty or reversed span counts as 1 ms, so each piece still gets a positive step.
      if (duration < 2) duration = 1;
      // No word times exist here, so the span is shared equally: four pieces over 0 to 1000 ms get
      // 250 ms each, the second 250 to 500. They carry no confidence.
      const double step = static_cast<double>(duration) / static_cast<double>(pieces.size());
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        const double start = static_cast<double>(seg.t0_ms) + static_cast<double>(i) * step;
        const double end = start + step;
        out.push_back(Word{pieces[i], ms_to_ns(start) + offset_ns, ms_to_ns(end) + offset_ns, std::nullopt});
      }
      continue;
    }
    const std::int64_t low = seg.t0_ms;
    // std::clamp needs low <= high, which a segment ending before its start would break.
    const std::int64_t high = std::max(seg.t0_ms, seg.t1_ms);
    for (const auto& w : seg.words) {
      const std::string_view trimmed = trim(w.text);
      if (trimmed.empty()) continue;
      std::int64_t start = std::clamp(w.t0_ms, low, high) * kNsPerMs + offset_ns;
      // Keeps words from overlapping: after a word ending at 900 ms, one at 850 to 880 becomes 900
      // to 900, with no length.
      if (start < prev_end) start = prev_end;
      std::int64_t end = std::clamp(w.t1_ms, low, high) * kNsPerMs + offset_ns;
      if (end < start) end = start;
      auto replaced = replace_word(trimmed, table);
      Word word{replaced ? std::move(*replaced) : std::string(trimmed), start, end,
                std::clamp(w.p, 0.0f, 1.0f)};
      out.push_back(std::move(word));
      prev_end = end;
    }
  }
  return out;
}

std::vector<TranscriptSegment> resegment(std::vector<Word> words) {
  std::vector<TranscriptSegment> out;
  std::vector<Word> group;
  // Does nothing on an empty group, so no empty segment is produced.
  auto close = [&] {
    if (group.empty()) return;
    TranscriptSegment seg;
    seg.id = contracts::ids::new_id();
    seg.start_ns = group.front().start_ns;
    seg.end_ns = group.back().end_ns;
    for (std::size_t i = 0; i < group.size(); ++i) {
      if (i) seg.text += ' ';
      seg.text += group[i].text;
    }
    seg.words = std::move(group);
    // A moved-from vector has an unspecified content; clearing makes it empty for the next group.
    group.clear();
    out.push_back(std::move(seg));
  };
  for (std::size_t i = 0; i < words.size(); ++i) {
    Word& w = words[i];
    // Tested before the word is added, so the word after the pause opens the new segment. A gap of
    // exactly 1.2 s does not split.
    if (!group.empty() && w.start_ns - group.back().end_ns > kLongPauseNs) close();
    bool ends = text::ends_sentence(w.text);
    if (ends) {
      const std::string key = text::norm(w.text);
      if (std::find(kAbbreviations.begin(), kAbbreviations.end(), key) != kAbbreviations.end()) {
        // An abbreviation's dot does not end the sentence, but another closing mark on the same
        // word still does.
        ends = !w.text.empty() && w.text.back() != '.';
      }
    }
    group.push_back(std::move(w));
    // The last word closes its group whatever its ending, so no words are left over.
    if (ends || group.size() >= kMaxSegmentWords || i + 1 == words.size()) close();
  }
  return out;
}

std::string build_prompt(const std::vector<std::string>& terms) {
  std::string list;
  for (const auto& t : terms) {
    const std::string_view term = trim(t);
    if (term.empty()) continue;
    // Stops at the first term that does not fit, so earlier terms have priority. The separator is
    // not counted: 300 bytes plus a term of 298 passes and makes 600.
    if (list.size() + term.size() > kPromptListLimit) break;
    if (!list.empty()) list += ", ";
    list += term;
  }
  // With no usable term the prompt is empty, and run_worker then passes none.
  if (list.empty()) return {};
  return "Vocabulario: " + list + ".";
}

}  // namespace analysis::engine
