/*
 * Judges one time range of a transcript. evaluate_range gathers the sentences and words whose
 * midpoints fall in the range, runs the safety review, and from both decides whether the clip
 * starts and ends cleanly. Those two flags, the first sentence, the spoken text and the review
 * feed score(), which adds and subtracts fixed points on four scales and notes a Spanish reason
 * for some of the rules that apply. The review has to run first, because the clean start, the
 * clean end, the autonomy score and the confidence read its result.
 */
#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "analysis/clips/clips.hpp"
#include "analysis/safety/safety.hpp"
#include "analysis/text/text.hpp"
#include "analysis/text/unicode.hpp"

namespace analysis::clips {
namespace {

using Wide = __int128;
using contracts::media::Word;

// A word or segment lies in a range when start + (end - start) / 2, truncating toward zero, is at
// or after the range start and before its end. Computed wide so that no time overflows.
Wide clip_midpoint(std::int64_t start, std::int64_t end) { return Wide{start} + (Wide{end} - start) / 2; }

// The range is half open, so a word whose midpoint falls on the border of two adjoining ranges
// belongs to the later one alone. A range with `to` at or before `from` holds nothing.
bool mid_in(std::int64_t start, std::int64_t end, std::int64_t from, std::int64_t to) {
  const Wide mid = clip_midpoint(start, end);
  return mid >= from && mid < to;
}

bool has_ascii_digit(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// next_cp moves `i` past the character it decodes, which is what ends this loop. Empty text counts
// as blank.
bool blank(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (!text::is_ws(text::next_cp(text, i))) return false;
  }
  return true;
}

void add_reason(std::vector<std::string>& reasons, std::string_view text) { reasons.emplace_back(text); }

// Clamps before rounding to a whole number, so a sum such as 105 becomes 100 and one of -5 becomes
// 0.
float finish(float v) { return std::round(std::clamp(v, 0.0f, 100.0f)); }

}  // namespace

// The pointers refer to elements of transcript.segments, so the transcript must outlive the result
// and its segments must not be added to or removed meanwhile.
std::vector<const TranscriptSegment*> sentences(const TimecodedTranscript& transcript) {
  std::vector<const TranscriptSegment*> out;
  for (const TranscriptSegment& seg : transcript.segments) {
    if (!seg.words.empty() && !blank(seg.text)) out.push_back(&seg);
  }
  return out;
}

// Padding both the text and the entry with spaces gives whole-word matching from a plain search: "
// tu " is not found in " tus ". This relies on folded text that separates its words with single
// spaces.
std::size_t count_any(std::string_view folded, Table table) {
  std::string padded;
  padded.reserve(folded.size() + 2);
  padded.push_back(' ');
  padded.append(folded);
  padded.push_back(' ');
  std::size_t count = 0;
  std::string entry;
  for (std::string_view e : table) {
    entry.assign(1, ' ');
    entry.append(e);
    entry.push_back(' ');
    if (padded.find(entry) != std::string::npos) ++count;
  }
  return count;
}

// Each scale starts from a base value and is clamped only at the end by finish(), so intermediate
// sums may leave 0 to 100. Reasons are appended as the rules run; moving a block changes their
// order.
Scored score(std::string_view first_sentence, std::string_view spoken_text, std::uint64_t duration_ms,
             const EditorialSafety& safety, bool clean_start, bool clean_end) {
  Scored out;
  auto& reasons = out.reasons;
  const std::string folded_first = text::fold_text(first_sentence);
  const std::string folded = text::fold_text(spoken_text);
  const std::vector<std::string> words = text::norm_words(spoken_text);
  const std::size_t n = words.size();
  const std::size_t first_words = text::norm_words(first_sentence).size();
  const auto f = [](std::size_t v) { return static_cast<float>(v); };

  // Hook.
  float hook = 35.0f;
  // A question replaces the base of 35 instead of adding to it. With a hook cue, a figure, direct
  // address and 4 to 16 words the sum is 60 + 15 + 12 + 8 + 10 = 105, which ends as 100.
  if (first_sentence.find('?') != std::string_view::npos) {
    hook = 60.0f;
    add_reason(reasons, "abre con una pregunta");
  }
  if (count_any(folded_first, kHookCues) > 0) hook += 15.0f;
  if (has_ascii_digit(first_sentence) || safety::has_risk_estimate(first_sentence)) {
    hook += 12.0f;
    add_reason(reasons, "abre con un dato concreto");
  }
  if (count_any(folded_first, kDirectAddress) > 0) hook += 8.0f;
  // From 17 to 28 words the length neither adds nor subtracts.
  if (first_words >= 4 && first_words <= 16) {
    hook += 10.0f;
  } else if (first_words > 28) {
    hook -= 15.0f;
    add_reason(reasons, "la primera frase es larga");
  }
  if (!clean_start) hook -= 25.0f;

  // Educational value.
  const std::size_t e = count_any(folded, kExplanationCues);
  if (e > 0) add_reason(reasons, "explica el porqué o da ejemplos");
  const std::size_t a = count_any(folded, kAdviceCues);
  // The set holds views into `words`, so `words` must stay unchanged while the set is in use.
  std::unordered_set<std::string_view> distinct;
  for (const std::string& w : words) {
    if (!text::is_stopword(w)) distinct.insert(w);
  }
  const float d = f(distinct.size());
  // Rewards varied vocabulary: 20 distinct content words among 40 give (0.5 - 0.25) * 60 = 15
  // points. The floor of 1 on the divisor covers empty text, where -15 is then clamped to -10.
  const float ratio = std::clamp((d / f(std::max<std::size_t>(n, 1)) - 0.25f) * 60.0f, -10.0f, 16.0f);
  const float educational = 30.0f + std::min(9.0f * f(e), 36.0f) + std::min(6.0f * f(a), 18.0f) + ratio;

  // Rigor.
  const std::size_t s = count_any(folded, kSourceCues);
  if (s > 0) add_reason(reasons, "menciona de dónde sale el dato");
  const std::size_t h = count_any(folded, kHedgeCues);
  const std::size_t b = count_any(folded, kAbsoluteCues);
  if (b > 0) add_reason(reasons, "usa expresiones absolutas que conviene revisar");
  // Source and hedge cues are capped at 24 and 15 points, but absolute expressions are not: two
  // source cues and one absolute give 45 + 16 - 12 = 49, while four absolutes alone bring the
  // score below 0.
  float rigor = 45.0f + std::min(8.0f * f(s), 24.0f) + std::min(5.0f * f(h), 15.0f) - 12.0f * f(b);
  if (s == 0 && safety::has_risk_estimate(spoken_text)) {
    rigor -= 8.0f;
    add_reason(reasons, "da cifras sin indicar la fuente");
  }

  // Narrative autonomy.
  float autonomy = 65.0f;
  if (!clean_start) {
    // A dependent start replaces the base of 65, so the later adjustments work from 30.
    autonomy = 30.0f;
    add_reason(reasons, "el inicio depende de algo anterior");
  }
  if (clean_end) {
    autonomy += 15.0f;
  } else {
    autonomy -= 15.0f;
    add_reason(reasons, "el final no cierra la idea");
  }
  // Lengths from 10 s up to 15 s, and above 90 s, leave the score as it is.
  if (duration_ms >= 15'000 && duration_ms <= 90'000) {
    autonomy += 12.0f;
  } else if (duration_ms < 10'000) {
    autonomy -= 15.0f;
  }
  for (const auto& issue : safety.issues) autonomy -= issue.blocking ? 20.0f : 6.0f;

  out.scores = ClipScores{finish(hook), finish(educational), finish(rigor), finish(autonomy)};
  return out;
}

std::string topic_label(std::span<const TranscriptSegment* const> covered) {
  struct Tally {
    std::size_t count = 0;
    std::size_t first = 0;
  };
  std::unordered_map<std::string, Tally> tally;
  std::vector<std::string> order;
  std::size_t position = 0;
  for (const TranscriptSegment* seg : covered) {
    for (std::string& w : text::norm_words(seg->text)) {
      if (text::cp_len(w) < 4 || text::is_stopword(w)) continue;
      // The key is copied here, which is why `w` can still be moved into `order` below. For a word
      // already tallied nothing is replaced, so `first` keeps the position of its first
      // occurrence.
      auto [it, fresh] = tally.try_emplace(w, Tally{0, position});
      ++it->second.count;
      if (fresh) order.push_back(std::move(w));
      ++position;
    }
  }
  std::stable_sort(order.begin(), order.end(), [&](const std::string& x, const std::string& y) {
    const Tally& tx = tally.at(x);
    const Tally& ty = tally.at(y);
    if (tx.count != ty.count) return tx.count > ty.count;
    return tx.first < ty.first;
  });
  std::string label;
  for (std::size_t k = 0; k < order.size() && k < 3; ++k) {
    if (k > 0) label += ", ";
    label += order[k];
  }
  return label;
}

RangeEvaluation evaluate_range(const TimecodedTranscript& transcript, std::int64_t start_ns, std::int64_t end_ns,
                               const std::vector<TimeRange>& cuts) {
  RangeEvaluation out;
  const std::vector<const TranscriptSegment*> all = sentences(transcript);
  out.editorial_safety = safety::evaluate(transcript.segments, TimeRange{start_ns, end_ns}, cuts);
  const EditorialSafety& safety = out.editorial_safety;

  std::vector<const TranscriptSegment*> covered;
  for (const TranscriptSegment* seg : all) {
    // The word test catches a sentence only partly inside: one from 10 s to 20 s has its midpoint
    // at 15 s, outside a range that starts at 16 s, yet a word spoken at 17 s makes it covered.
    const bool in = mid_in(seg->start_ns, seg->end_ns, start_ns, end_ns) ||
                    std::any_of(seg->words.begin(), seg->words.end(),
                                [&](const Word& w) { return mid_in(w.start_ns, w.end_ns, start_ns, end_ns); });
    if (in) covered.push_back(seg);
  }

  float confidence_sum = 0.0f;
  std::size_t confidence_count = 0;
  // Walks the transcript's own segments, not the filtered sentences, so words of a segment with
  // blank text still reach the spoken text and the confidence.
  for (const TranscriptSegment& seg : transcript.segments) {
    for (const Word& w : seg.words) {
      if (!mid_in(w.start_ns, w.end_ns, start_ns, end_ns)) continue;
      const bool cut = std::any_of(cuts.begin(), cuts.end(), [&](const TimeRange& c) {
        return mid_in(w.start_ns, w.end_ns, c.start_ns, c.end_ns);
      });
      if (cut) continue;
      if (!out.source_text.empty()) out.source_text.push_back(' ');
      out.source_text += w.text;
      if (w.confidence) {
        confidence_sum += *w.confidence;
        ++confidence_count;
      }
    }
  }

  bool clean_start = true;
  bool clean_end = false;
  if (!covered.empty()) {
    const TranscriptSegment& first = *covered.front();
    const auto at = std::find_if(all.begin(), all.end(), [&](const TranscriptSegment* s) { return s->id == first.id; });
    const bool opens_transcript = at == all.begin();
    // The first sentence of the transcript may open with such a phrase, since nothing comes before
    // it that the listener would miss.
    if (!opens_transcript && (safety::is_conclusion_start(first.text) || safety::is_qualifier_start(first.text) ||
                              safety::is_reference_start(first.text))) {
      clean_start = false;
    } else {
      const TimeRange span{first.start_ns, first.end_ns};
      // A mid-sentence cut counts against the start only when the issue's range equals that of the
      // first covered sentence exactly; the same issue elsewhere leaves the start clean.
      clean_start = std::none_of(safety.issues.begin(), safety.issues.end(), [&](const auto& issue) {
        return issue.rule == safety::kCutMidSentence && issue.range && *issue.range == span;
      });
    }
    clean_end = text::ends_sentence(covered.back()->text) &&
                std::none_of(safety.issues.begin(), safety.issues.end(),
                             [](const auto& issue) { return issue.rule == safety::kUnfinishedEnding; });
  }

  const std::uint64_t duration_ms =
      end_ns > start_ns ? static_cast<std::uint64_t>((Wide{end_ns} - start_ns) / 1'000'000) : 0;
  const std::string_view first_text = covered.empty() ? std::string_view{} : std::string_view{covered.front()->text};
  Scored scored = score(first_text, out.source_text, duration_ms, safety, clean_start, clean_end);
  out.scores = scored.scores;
  out.reasons = std::move(scored.reasons);

  // Averages only the words that carry a confidence, with 0.6 when none does. An average of 0.9
  // with a failed review and an unclean edge gives 0.9 * 0.6 * 0.85 = 0.459.
  float confidence = confidence_count > 0 ? confidence_sum / static_cast<float>(confidence_count) : 0.6f;
  confidence *= safety.passed ? 1.0f : 0.6f;
  confidence *= clean_start && clean_end ? 1.0f : 0.85f;
  out.confidence = std::clamp(confidence, 0.0f, 1.0f);

  for (const TranscriptSegment* seg : covered) out.transcript_segment_ids.push_back(seg->id);
  out.topic = topic_label(covered);
  return out;
}

}  // namespace analysis::clips
