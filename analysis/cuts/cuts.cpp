/*
 * Turns silence ranges and timed transcripts into cut suggestions for a recording session.
 * Silences arrive either as audio milliseconds, mapped to session time first, or as the gaps
 * between words, and then go through the length and padding rules. The text detectors flatten the
 * transcript into one word list, normalise it into a parallel list and walk both by the same
 * index. Detected cuts start with a new id and not accepted, and carry_over afterwards gives them
 * back the identity and decision of matching earlier cuts. The functions share constant tables but
 * no changing state.
 */
#include "analysis/cuts/cuts.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "analysis/text/text.hpp"
#include "analysis/text/unicode.hpp"
#include "contracts/ids.hpp"

namespace analysis::cuts {
namespace {

using Wide = __int128;

constexpr std::int64_t kNsPerMs = 1'000'000;
// Measured after the padding has been taken off both ends, not on the silence as detected.
constexpr Wide kMinKeptNs = 200 * kNsPerMs;
constexpr Wide kIsolationGapNs = 250 * kNsPerMs;

// Differences and sums of 64-bit times are worked out in 128 bits and clamped here, so values near
// the limits stick at the limit instead of wrapping to the other sign.
std::int64_t saturate(Wide v) {
  if (v > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  if (v < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// Negative for a range whose end lies before its start, so callers clamp it at zero where that
// matters.
Wide length(const TimeRange& r) { return Wide{r.end_ns} - r.start_ns; }

CutSuggestion make_cut(TimeRange range, CutReason reason, std::optional<std::string> text, std::string_view detector,
                       float confidence) {
  CutSuggestion cut;
  cut.id = contracts::ids::new_id();
  cut.range = range;
  cut.reason = reason;
  cut.text = std::move(text);
  cut.detector = std::string(detector);
  cut.confidence = confidence;
  cut.accepted = false;
  return cut;
}

std::string joined_text(const std::vector<Word>& words, std::size_t from, std::size_t n) {
  std::string out;
  for (std::size_t k = from; k < from + n; ++k) {
    if (k > from) out.push_back(' ');
    out += words[k].text;
  }
  return out;
}

// ---- hesitations and filler phrases ------------------------------------------------------------

constexpr std::array<std::string_view, 16> kHesitations = {"eh",  "em",  "mm",  "ah",  "uh",  "um",
                                                           "ehh", "ehm", "emm", "mmm", "hmm", "aah",
                                                           "umm", "eeh", "eee", "aaa"};

// Listed hesitations, or a drawn-out one: three or more of a, e, h, m, u with at least two
// characters repeating the one before.
bool is_hesitation(std::string_view w) {
  // Expects the normalised word. The list covers short forms the repeat count below would miss:
  // "ehh" has one repeat, while "ehhh" has two and passes without being listed.
  if (std::find(kHesitations.begin(), kHesitations.end(), w) != kHesitations.end()) return true;
  if (w.size() < 3) return false;
  int repeats = 0;
  for (std::size_t k = 0; k < w.size(); ++k) {
    const char c = w[k];
    if (c != 'a' && c != 'e' && c != 'h' && c != 'm' && c != 'u') return false;
    if (k > 0 && c == w[k - 1]) ++repeats;
  }
  return repeats >= 2;
}

// What must hold around a phrase before it counts as filler; for the last value the original text
// must also hold a question mark.
enum class Condition { None, Isolated, QuestionAndIsolated };

// One-word phrases leave the second slot empty; `n` tells the matcher how many slots to compare.
// `words` must be spelled as normalised text, since that is what they are compared with.
struct FillerPhrase {
  std::array<std::string_view, 2> words;
  std::size_t n;
  float base;
  Condition condition;
};

// The first row that matches and meets its condition wins, so a two-word phrase must stand before
// the single word it begins with: "pues nada" comes before "pues", or an isolated "pues" would
// take the first word alone.
constexpr std::array<FillerPhrase, 16> kFillerPhrases = {{
    {{"o", "sea"}, 2, 0.55f, Condition::None},
    {{"en", "plan"}, 2, 0.6f, Condition::None},
    {{"a", "ver"}, 2, 0.45f, Condition::Isolated},
    {{"digamos"}, 1, 0.5f, Condition::None},
    {{"basicamente"}, 1, 0.4f, Condition::None},
    {{"la", "verdad"}, 2, 0.35f, Condition::Isolated},
    {{"como", "que"}, 2, 0.4f, Condition::None},
    {{"es", "como"}, 2, 0.3f, Condition::None},
    {{"pues", "nada"}, 2, 0.6f, Condition::None},
    {{"y", "nada"}, 2, 0.5f, Condition::None},
    {{"sabes"}, 1, 0.45f, Condition::QuestionAndIsolated},
    {{"vale"}, 1, 0.4f, Condition::QuestionAndIsolated},
    {{"bueno"}, 1, 0.35f, Condition::Isolated},
    {{"pues"}, 1, 0.3f, Condition::Isolated},
    {{"este"}, 1, 0.25f, Condition::Isolated},
    {{"tipo"}, 1, 0.25f, Condition::Isolated},
}};

// Looks at the last byte, so `marks` can hold only ASCII punctuation.
bool ends_in(const Word& w, std::string_view marks) {
  return !w.text.empty() && marks.find(w.text.back()) != std::string_view::npos;
}

// ---- repetitions --------------------------------------------------------------------------------

constexpr std::array<std::string_view, 8> kNeverRepeated = {"no", "si", "ya", "nunca", "muy", "mas", "tan", "bla"};

// A single word said twice is a stumble only if it has at least two characters and is not one that
// speakers double for emphasis: "muy muy" stays, "casa casa" is cut. Groups of two or more words
// are not put to this test.
bool may_repeat_alone(const std::string& w) {
  return text::cp_len(text::cp_prefix(w, 2)) >= 2 &&
         std::find(kNeverRepeated.begin(), kNeverRepeated.end(), w) == kNeverRepeated.end();
}

float repetition_confidence(std::size_t n) {
  if (n == 1) return 0.7f;
  if (n == 2) return 0.8f;
  return 0.85f;
}

// Stable, so cuts with the same start keep the order in which they were found.
void sort_by_start(std::vector<CutSuggestion>& cuts) {
  std::stable_sort(cuts.begin(), cuts.end(),
                   [](const CutSuggestion& a, const CutSuggestion& b) { return a.range.start_ns < b.range.start_ns; });
}

}  // namespace

std::vector<CutSuggestion> silence_cuts(const std::vector<TimeRange>& silences, std::int64_t min_silence_ms,
                                        std::int64_t padding_ms, std::string_view detector) {
  const Wide min_ns = Wide{min_silence_ms} * kNsPerMs;
  const Wide pad_ns = Wide{padding_ms} * kNsPerMs;
  std::vector<CutSuggestion> cuts;
  for (const TimeRange& r : silences) {
    // The silence's full length, before padding, decides both the minimum and the confidence; a
    // reversed range counts as zero.
    const Wide d = std::max(length(r), Wide{0});
    if (d < min_ns) continue;
    // A silence can pass the minimum and still fail here: 400 ms with 150 ms of padding leaves 100
    // ms, under the 200 ms floor.
    if (length(r) - 2 * pad_ns < kMinKeptNs) continue;
    const TimeRange shrunk{saturate(r.start_ns + pad_ns), saturate(r.end_ns - pad_ns)};
    const float seconds = static_cast<float>(static_cast<double>(d) / 1e9);
    // Confidence grows by 0.1 a second from 0.6 at 0.9 s: a 2 s silence gets 0.71, and from 4.4 s
    // on it stays at 0.95.
    const float confidence = std::clamp((seconds - 0.9f) * 0.1f + 0.6f, 0.6f, 0.95f);
    cuts.push_back(make_cut(shrunk, CutReason::Silence, std::nullopt, detector, confidence));
  }
  return cuts;
}

std::vector<TimeRange> silence_ranges_from_words(const std::vector<Word>& words) {
  std::vector<TimeRange> gaps;
  // Written as k + 1 < size because size - 1 would wrap around on an empty list.
  for (std::size_t k = 0; k + 1 < words.size(); ++k) {
    if (words[k].end_ns < words[k + 1].start_ns) gaps.push_back({words[k].end_ns, words[k + 1].start_ns});
  }
  return gaps;
}

std::vector<TimeRange> silences_to_session(const std::vector<vad::MsRange>& silences,
                                           const std::function<std::int64_t(std::int64_t)>& to_session_ns) {
  std::vector<TimeRange> out;
  out.reserve(silences.size());
  for (const vad::MsRange& r : silences) {
    // Start and end are mapped separately, so the session length may differ from the audio length.
    // 1500 ms goes in as 1'500'000'000 ns.
    const std::int64_t start = to_session_ns(saturate(Wide{r.start} * kNsPerMs));
    const std::int64_t end = to_session_ns(saturate(Wide{r.end} * kNsPerMs));
    if (start < end) out.push_back({start, end});
  }
  return out;
}

// Segment borders disappear here, so phrases, pauses and repeats are also found across two
// segments.
std::vector<Word> flat_words(const TimecodedTranscript& transcript) {
  std::vector<Word> words;
  for (const auto& segment : transcript.segments) words.insert(words.end(), segment.words.begin(), segment.words.end());
  return words;
}

// Needs n >= 1 and i + n <= words.size(). A gap of exactly 250 ms is not enough. Punctuation is
// read from the original text, and a colon counts before the group but not after it.
bool is_isolated(const std::vector<Word>& words, std::size_t i, std::size_t n) {
  const bool before = i == 0 || Wide{words[i].start_ns} - words[i - 1].end_ns > kIsolationGapNs ||
                      ends_in(words[i - 1], ".,;:?!");
  if (!before) return false;
  const std::size_t next = i + n;
  return next >= words.size() || Wide{words[next].start_ns} - words[next - 1].end_ns > kIsolationGapNs ||
         ends_in(words[next - 1], ".,;?!");
}

std::vector<CutSuggestion> filler_cuts(const TimecodedTranscript& transcript) {
  const std::vector<Word> words = flat_words(transcript);
  std::vector<std::string> normed;
  normed.reserve(words.size());
  for (const Word& w : words) normed.push_back(text::norm(w.text));

  std::vector<CutSuggestion> cuts;
  std::size_t i = 0;
  while (i < words.size()) {
    // Hesitations are tested before the phrase table and need no isolation, hence the high fixed
    // confidence.
    if (is_hesitation(normed[i])) {
      cuts.push_back(make_cut({words[i].start_ns, words[i].end_ns}, CutReason::Filler, words[i].text, kRulesDetector,
                              0.9f));
      ++i;
      continue;
    }
    // Stays 1 when no phrase fits. A match skips all its words, so no word lands in two filler
    // cuts.
    std::size_t advance = 1;
    for (const FillerPhrase& phrase : kFillerPhrases) {
      if (i + phrase.n > words.size()) continue;
      bool match = true;
      for (std::size_t k = 0; k < phrase.n && match; ++k) match = normed[i + k] == phrase.words[k];
      if (!match) continue;
      const bool isolated = is_isolated(words, i, phrase.n);
      if (phrase.condition == Condition::Isolated && !isolated) continue;
      // An unmet condition moves on to the next row rather than giving up on the word. The
      // question mark is sought in the first word alone, which is enough because the rows with
      // this condition hold one word.
      if (phrase.condition == Condition::QuestionAndIsolated &&
          (words[i].text.find('?') == std::string::npos || !isolated)) {
        continue;
      }
      // Standing apart adds 0.15: "o sea" goes from 0.55 to 0.70. The cap of 0.8 lies above what
      // the present table can reach, 0.75.
      const float confidence = isolated ? std::min(phrase.base + 0.15f, 0.8f) : phrase.base;
      cuts.push_back(make_cut({words[i].start_ns, words[i + phrase.n - 1].end_ns}, CutReason::Filler,
                              joined_text(words, i, phrase.n), kRulesDetector, confidence));
      advance = phrase.n;
      break;
    }
    i += advance;
  }
  return cuts;
}

namespace {

// Words first .. first+count−1 are said in one go: no sentence ends before the last of them and no
// pause between two of them reaches kRepetitionMaxPauseNs.
bool one_breath(const std::vector<Word>& words, std::size_t first, std::size_t count) {
  for (std::size_t j = first; j + 1 < first + count; ++j) {
    if (text::ends_sentence(words[j].text)) return false;
    // Overlapping words give a negative gap, which passes.
    const auto gap = static_cast<__int128>(words[j + 1].start_ns) - words[j].end_ns;
    if (gap >= kRepetitionMaxPauseNs) return false;
  }
  return true;
}

}  // namespace

// Works in two passes: first repeated groups of one to four words in the flat list, then
// neighbouring segments that say the same thing. The second pass looks at the cuts of the first to
// avoid suggesting the same stretch twice.
std::vector<CutSuggestion> repetition_cuts(const TimecodedTranscript& transcript) {
  const std::vector<Word> words = flat_words(transcript);
  std::vector<std::string> normed;
  normed.reserve(words.size());
  for (const Word& w : words) normed.push_back(text::norm(w.text));

  std::vector<CutSuggestion> cuts;
  const std::size_t count = words.size();
  std::size_t i = 0;
  while (i < count) {
    std::size_t repeated = 0;
    // Longest group first, so "vamos a ver vamos a ver" gives one cut of three words.
    for (std::size_t n = 4; n >= 1; --n) {
      if (i + 2 * n > count) continue;
      bool repeats = true;
      for (std::size_t k = 0; k < n && repeats; ++k) {
        // Words that normalise to nothing match nothing, not even each other.
        repeats = !normed[i + k].empty() && text::similar(normed[i + k], normed[i + n + k]);
      }
      if (repeats && n == 1) repeats = may_repeat_alone(normed[i]);
      if (repeats) repeats = one_breath(words, i, 2 * n);
      if (repeats) {
        repeated = n;
        break;
      }
    }
    if (repeated == 0) {
      ++i;
      continue;
    }
    // Removes the first copy and the pause after it, up to the start of the second, so the later
    // wording is what remains.
    cuts.push_back(make_cut({words[i].start_ns, words[i + repeated].start_ns}, CutReason::Repetition,
                            joined_text(words, i, repeated), kRulesDetector, repetition_confidence(repeated)));
    // Moves on to the second copy, not past it, so a third copy is still compared: "casa casa
    // casa" gives two cuts and keeps the last word.
    i += repeated;
  }

  const auto& segments = transcript.segments;
  // Each segment's words are normalised once: a segment is the second of one pair, then the first
  // of the next.
  std::vector<std::string> wa;
  std::vector<std::string> wb = segments.empty() ? std::vector<std::string>{} : text::norm_words(segments[0].text);
  for (std::size_t s = 0; s + 1 < segments.size(); ++s) {
    const auto& a = segments[s];
    const auto& b = segments[s + 1];
    wa = std::move(wb);
    wb = text::norm_words(b.text);
    // Short segments such as brief answers would agree too easily.
    if (wa.size() < 4 || wb.size() < 4) continue;
    const std::size_t larger = std::max(wa.size(), wb.size());
    // Counts matching words from the start. With five words in the first segment a prefix of three
    // is enough (15 >= 15); with six, four are needed (20 >= 18).
    std::size_t prefix = 0;
    while (prefix < std::min(wa.size(), wb.size()) && text::similar(wa[prefix], wb[prefix])) ++prefix;
    // ratio >= 0.8 or prefix / |A| >= 0.6, compared exactly on the counts.
    const bool prefix_take = prefix >= 3 && prefix * 5 >= wa.size() * 3 && !text::ends_sentence(a.text);
    // Words of the first segment that have a similar word anywhere in the second, whatever the
    // order. Dividing by the larger count keeps a short segment from matching a long one that
    // merely contains it: 5 words against 10 can reach only 0.5.
    std::size_t shared = 0;
    bool reachable = true;
    for (std::size_t k = 0; k < wa.size(); ++k) {
      // Without the prefix, once even every word left matching could not reach the ratio, the pair
      // is no take of the same sentence and the rest of the count does not matter.
      if (!prefix_take && (shared + (wa.size() - k)) * 5 < larger * 4) {
        reachable = false;
        break;
      }
      const std::string& w = wa[k];
      if (std::any_of(wb.begin(), wb.end(), [&w](const std::string& v) { return text::similar(w, v); })) ++shared;
    }
    const bool same_take = prefix_take || (reachable && shared * 5 >= larger * 4);
    if (!same_take) continue;
    const TimeRange candidate{a.start_ns, b.start_ns};
    const Wide candidate_len = length(candidate);
    // Drops the candidate when an overlapping cut is longer than half of it: for a 4 s candidate,
    // 2.5 s covers it and 2 s does not. The cut's whole length counts, not just the shared part.
    // Cuts that merely touch do not overlap, so three takes in a row give two adjoining cuts.
    const bool covered = std::any_of(cuts.begin(), cuts.end(), [&](const CutSuggestion& c) {
      return c.range.start_ns < b.start_ns && c.range.end_ns > a.start_ns && 2 * length(c.range) > candidate_len;
    });
    if (covered) continue;
    const float ratio = static_cast<float>(shared) / static_cast<float>(larger);
    // Comes to 0.36 + 0.3 * ratio: 0.66 for a full match, 0.60 at a ratio of 0.8, and less for a
    // prefix take with few shared words.
    const float confidence = (0.3f * std::min(ratio, 1.0f) + 0.6f) - 0.24f;
    cuts.push_back(make_cut(candidate, CutReason::BadTake, a.text, kRulesDetector, confidence));
  }

  sort_by_start(cuts);
  return cuts;
}

std::vector<CutSuggestion> carry_over(const std::vector<CutSuggestion>& earlier, std::vector<CutSuggestion> fresh) {
  for (CutSuggestion& cut : fresh) {
    for (const CutSuggestion& old : earlier) {
      if (old.reason != cut.reason) continue;
      const Wide overlap = std::max(Wide{std::min(old.range.end_ns, cut.range.end_ns)} -
                                        std::max(old.range.start_ns, cut.range.start_ns),
                                    Wide{0});
      const Wide longer = std::max({length(old.range), length(cut.range), Wide{0}});
      // Ranges of 0-10 s and 5-15 s share 5 s of 10 and match; 0-10 s and 6-16 s do not. When
      // neither range has length nothing matches, whereas the plain comparison would accept 0 >=
      // 0.
      const bool matches = longer == 0 ? overlap > 0 : 2 * overlap >= longer;
      if (!matches) continue;
      // The earlier cut is not used up, so two fresh cuts may receive the same id, for instance
      // when one old cut is now split in halves. A caller that stores them must tell them apart,
      // as replace_detected does.
      cut.id = old.id;
      cut.accepted = old.accepted;
      break;
    }
  }
  return fresh;
}

}  // namespace analysis::cuts
