/*
 * Turns a transcript and its markers into a ranked list of clip candidates. propose() splits the
 * sentences at topic_starts, fills each section with consecutive windows near the target length,
 * then shifts the edges of a window away from an opening that leans on earlier speech and past
 * qualifiers that follow its end. This shifting may cross section borders, so clips can come to
 * overlap; near_duplicate drops the later of such a pair before rank orders the rest and the list
 * is cut to its limit. Windows are pairs of sentence indexes with both ends included.
 */
#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "analysis/clips/clips.hpp"
#include "analysis/safety/safety.hpp"
#include "analysis/text/text.hpp"
#include "analysis/text/unicode.hpp"
#include "contracts/ids.hpp"

namespace analysis::clips {
namespace {

using Wide = __int128;
using contracts::capture::MarkerKind;
using Sentences = std::span<const TranscriptSegment* const>;

constexpr Wide kMs = 1'000'000;
constexpr Wide kTopicPauseNs = 3'000'000'000;
constexpr Wide kQualifierGapNs = 4'000'000'000;
constexpr Wide kMaxHandleNs = 400'000'000;
constexpr std::int64_t kLastHandleNs = 200'000'000;
constexpr std::size_t kTitleKeep = 70;
constexpr std::size_t kTitleCut = 67;
constexpr int kMaxContext = 3;
constexpr int kMaxQualifiers = 3;

constexpr std::string_view kSafetyNote =
    " No puede aprobarse tal cual: hay un problema de seguridad editorial que resolver.";

// Whole milliseconds from `earlier` to `later` (ns), truncating toward zero; may be negative.
Wide whole_ms(std::int64_t earlier, std::int64_t later) { return (Wide{later} - earlier) / kMs; }

// Uses the same three tests as evaluate_range does for a clean start, so a window moved off a weak
// opening also avoids that penalty. The two must stay in step.
bool weak_opening(std::string_view text) {
  return safety::is_conclusion_start(text) || safety::is_qualifier_start(text) || safety::is_reference_start(text);
}

// Steps by whole characters, so a multi-byte space is removed entire. The result is a view into
// the argument's storage.
std::string_view trim_ws(std::string_view text) {
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t i = from;
    // `i` probes one character ahead; `from` follows only once that character proves to be white
    // space.
    if (!text::is_ws(text::next_cp(text, i))) break;
    from = i;
  }
  text.remove_prefix(from);
  // Trailing white space: walk forward, remembering where the last non-space character ended.
  std::size_t keep = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const bool ws = text::is_ws(text::next_cp(text, i));
    if (!ws) keep = i;
  }
  return text.substr(0, keep);
}

// Each side of a gap takes half at most, so the handles of two clips that meet there do not
// overlap. A gap of 600 ms gives 300 ms, one of 2 s the cap of 400 ms, and overlapping sentences
// give 0.
std::int64_t half_gap(std::int64_t from, std::int64_t to) {
  const Wide half = (Wide{to} - from) / 2;
  return static_cast<std::int64_t>(std::clamp<Wide>(half, 0, kMaxHandleNs));
}

}  // namespace

std::string clip_title(std::string_view text) {
  std::string_view t = trim_ws(text);
  while (!t.empty() && (t.back() == ',' || t.back() == '.' || t.back() == ':' || t.back() == ';')) t.remove_suffix(1);
  // Dropping punctuation can expose a space, as in "hola ,", hence the second trim.
  t = trim_ws(t);
  if (text::cp_len(t) <= kTitleKeep) return std::string(t);
  std::string_view head = text::cp_prefix(t, kTitleCut);
  // Cuts at the last space even when character 67 ends a word, so that word goes too. Without a
  // space all 67 characters stay.
  if (const std::size_t space = head.rfind(' '); space != std::string_view::npos) head = head.substr(0, space);
  return fmt::format("{}…", head);
}

Bag bag(std::span<const TranscriptSegment* const> run) {
  Bag out;
  for (const TranscriptSegment* seg : run) {
    for (std::string& w : text::content_words(seg->text)) out[std::move(w)] += 1.0f;
  }
  return out;
}

// Counts are not negative, so the result runs from 0, no shared word, to about 1, equal
// proportions. {dolor: 2, rodilla: 1} against {dolor: 1} gives 2 / sqrt(5), about 0.89.
float cosine(const Bag& a, const Bag& b) {
  float dot = 0.0f;
  float na = 0.0f;
  float nb = 0.0f;
  for (const auto& [word, count] : a) {
    na += count * count;
    if (const auto it = b.find(word); it != b.end()) dot += count * it->second;
  }
  for (const auto& [word, count] : b) nb += count * count;
  if (na == 0.0f || nb == 0.0f) return 0.0f;
  return dot / (std::sqrt(na) * std::sqrt(nb));
}

std::vector<std::size_t> topic_starts(Sentences sentences, const std::vector<SessionMarker>& markers) {
  const std::size_t n = sentences.size();
  // The set merges starts found by several rules and keeps them ascending, which propose() needs
  // to form its sections.
  std::set<std::size_t> starts{0};
  // One sentence has no boundary to score, and the divisor n - 1 below would be 0. An empty run
  // also yields {0}, so callers must deal with that case first.
  if (n < 2) return {0};

  for (const SessionMarker& m : markers) {
    if (m.kind != MarkerKind::ScriptChange && m.kind != MarkerKind::SceneStart) continue;
    // A marker later than the start of the last sentence finds no match and adds nothing.
    for (std::size_t k = 0; k < n; ++k) {
      if (sentences[k]->start_ns >= m.at_ns) {
        starts.insert(k);
        break;
      }
    }
  }

  // s[i] for boundaries 1..n-1 (s[0] unused).
  std::vector<float> s(n, 0.0f);
  for (std::size_t i = 1; i < n; ++i) {
    // Compares up to three sentences on each side of the boundary, fewer near the ends: with eight
    // sentences, boundary 1 sets sentence 0 against 1 to 3.
    const std::size_t left = i >= 3 ? i - 3 : 0;
    const std::size_t right = std::min(n, i + 3);
    s[i] = cosine(bag(sentences.subspan(left, i - left)), bag(sentences.subspan(i, right - i)));
  }
  const float count = static_cast<float>(n - 1);
  float sum = 0.0f;
  for (std::size_t i = 1; i < n; ++i) sum += s[i];
  const float mean = sum / count;
  float squares = 0.0f;
  for (std::size_t i = 1; i < n; ++i) squares += (s[i] - mean) * (s[i] - mean);
  const float sd = std::sqrt(squares / count);
  const float threshold = mean - 0.5f * sd;

  for (std::size_t i = 1; i < n; ++i) {
    const std::string folded = text::fold_text(sentences[i]->text);
    const bool cue = std::any_of(kTopicCues.begin(), kTopicCues.end(),
                                 [&](std::string_view c) { return folded.starts_with(c); });
    const bool pause = Wide{sentences[i]->start_ns} - sentences[i - 1]->end_ns > kTopicPauseNs;
    bool valley = false;
    if (n >= 6 && s[i] < threshold) {
      float left = s[i];
      // Looks for the highest similarity within three boundaries to the left. Stopping at 1 keeps
      // the unused s[0] out and the unsigned index from wrapping.
      for (std::size_t k = i - 1; k >= 1 && k + 3 >= i; --k) left = std::max(left, s[k]);
      float right = s[i];
      for (std::size_t k = i + 1; k < n && k <= i + 3; ++k) right = std::max(right, s[k]);
      // The depth adds the climb to both peaks: a similarity of 0.05 between peaks of 0.30 and
      // 0.20 gives 0.25 + 0.15 = 0.40, deep enough. It must also lie below 0.12 to open a topic.
      valley = (left - s[i]) + (right - s[i]) > 0.25f;
    }
    if (cue || pause || (valley && s[i] < 0.12f)) starts.insert(i);
  }
  return {starts.begin(), starts.end()};
}

bool near_duplicate(const TimeRange& a, const TimeRange& b) {
  const Wide overlap = std::max<Wide>(0, Wide{std::min(a.end_ns, b.end_ns)} - std::max(a.start_ns, b.start_ns));
  const Wide shorter =
      std::min(std::max<Wide>(0, Wide{a.end_ns} - a.start_ns), std::max<Wide>(0, Wide{b.end_ns} - b.start_ns));
  // Whole-number form of the 70 % test. Clips at 0-40 s and 15-45 s share 25 s of 30 s, 250 >=
  // 210, and are duplicates; with 20-50 s they share 20 s, 200 < 210, and are not.
  return 10 * overlap >= 7 * shorter;
}

void rank(std::vector<ClipCandidate>& candidates) {
  // An integer key keeps the ordering consistent: sums of 250.04 and 250.09 both become 2500, and
  // the earlier start decides.
  const auto key = [](const ClipCandidate& c) {
    const ClipScores& s = c.scores;
    return static_cast<std::int64_t>((s.hook + s.educational_value + s.rigor + s.narrative_autonomy) * 10.0f);
  };
  std::stable_sort(candidates.begin(), candidates.end(), [&](const ClipCandidate& a, const ClipCandidate& b) {
    if (a.editorial_safety.passed != b.editorial_safety.passed) return a.editorial_safety.passed;
    const std::int64_t ka = key(a);
    const std::int64_t kb = key(b);
    if (ka != kb) return ka > kb;
    return a.range.start_ns < b.range.start_ns;
  });
}

std::vector<ClipCandidate> propose(const TimecodedTranscript& transcript, const std::vector<SessionMarker>& markers,
                                   const ProposeLimits& limits) {
  const std::vector<const TranscriptSegment*> sents = sentences(transcript);
  const std::size_t n = sents.size();
  if (n == 0) return {};
  const auto start_of = [&](std::size_t k) { return sents[k]->start_ns; };
  const auto end_of = [&](std::size_t k) { return sents[k]->end_ns; };
  const auto span = [&](std::size_t i, std::size_t j) { return whole_ms(start_of(i), end_of(j)); };
  const auto finished = [&](std::size_t k) { return text::ends_sentence(sents[k]->text); };
  const auto weak = [&](std::size_t k) { return weak_opening(sents[k]->text); };

  // Sections and their windows.
  std::vector<std::size_t> bounds = topic_starts(sents, markers);
  // The closing bound n lets the last section end at n - 1 like the others.
  bounds.push_back(n);
  std::vector<std::pair<std::size_t, std::size_t>> windows;
  for (std::size_t b = 0; b + 1 < bounds.size(); ++b) {
    const std::size_t last = bounds[b + 1] - 1;
    std::size_t i = bounds[b];
    while (i <= last) {
      std::size_t j = i;
      // Grows until the target is reached or the next sentence would pass the maximum. Adjoining
      // sentences of 10 s stop at five, since 50 s is the first length of at least 45 s.
      while (j < last) {
        if (span(i, j) >= limits.target_ms) break;
        if (span(i, j + 1) > limits.max_ms) break;
        ++j;
      }
      // Steps back to a finished sentence, but not below the minimum length; then the window keeps
      // its unfinished end.
      while (j > i && !finished(j)) {
        if (span(i, j - 1) >= limits.min_ms) {
          --j;
        } else {
          break;
        }
      }
      // Takes in a remainder too short to be a clip of its own: in a section of six 10 s sentences
      // the window of five absorbs the last, as 10 s < 12 s and 60 s fits the maximum.
      if (j < last && span(j + 1, last) < limits.min_ms && span(i, last) <= limits.max_ms) j = last;
      windows.emplace_back(i, j);
      i = j + 1;
    }
  }

  std::vector<ClipCandidate> kept;
  for (auto [i, j] : windows) {
    while (i < j && i > 0 && weak(i) && span(i + 1, j) >= limits.min_ms) ++i;
    // Reached with a weak opening only when dropping sentences from the front would have left too
    // little. It then adds up to three earlier sentences as context, even from the section before.
    for (int added = 0; i > 0 && weak(i); ++added) {
      if (span(i - 1, j) > limits.max_ms || added == kMaxContext) break;
      --i;
    }
    // Takes up to three following sentences, each one either a qualifier or added because the clip
    // as it stands fails the review. The review is repeated after each addition, since the range
    // has changed.
    for (int t = 0; t < kMaxQualifiers; ++t) {
      const std::size_t k = j + 1;
      if (k >= n) break;
      if (span(i, k) > limits.max_ms) break;
      if (Wide{start_of(k)} - end_of(j) >= kQualifierGapNs) break;
      if (safety::is_qualifier_start(sents[k]->text) ||
          !safety::evaluate(transcript.segments, TimeRange{start_of(i), end_of(j)}, {}).passed) {
        j = k;
      } else {
        break;
      }
    }
    if (span(i, j) < limits.min_ms) continue;

    RangeEvaluation ev = evaluate_range(transcript, start_of(i), end_of(j), {});

    ClipCandidate c;
    c.id = contracts::ids::new_id();
    c.session_id = transcript.session_id;
    c.title = clip_title(sents[i]->text);
    c.range = TimeRange{start_of(i), end_of(j)};
    // Before the first sentence the gap is measured from time 0; after the last one there is no
    // next sentence to measure to, so a fixed 200 ms is used.
    c.handle_before_ns = i == 0 ? half_gap(0, start_of(0)) : half_gap(end_of(i - 1), start_of(i));
    c.handle_after_ns = j + 1 < n ? half_gap(end_of(j), start_of(j + 1)) : kLastHandleNs;
    c.transcript_segment_ids = std::move(ev.transcript_segment_ids);
    c.source_text = std::move(ev.source_text);
    c.topic = std::move(ev.topic);
    c.scores = ev.scores;
    c.editorial_safety = std::move(ev.editorial_safety);
    c.confidence = ev.confidence;
    c.rationale = fmt::format("Tema detectado: {}.", c.topic.empty() ? "sin palabras clave claras" : c.topic);
    if (!ev.reasons.empty()) c.rationale += fmt::format(" Por qué: {}.", fmt::join(ev.reasons, "; "));
    if (!c.editorial_safety.passed) c.rationale += kSafetyNote;
    c.proposed_by = std::string(kRulesAuthor);
    c.status = contracts::media::CandidateStatus::Proposed;
    c.created_at = contracts::ids::now_ts();

    const auto duplicate = [&](const ClipCandidate& k) { return near_duplicate(k.range, c.range); };
    // Clips are compared in window order, so the earlier window stays even if the later one scores
    // higher.
    if (std::any_of(kept.begin(), kept.end(), duplicate)) continue;
    kept.push_back(std::move(c));
  }

  // Ranking precedes the cut, so the limit removes the lowest ranked clips and not the latest.
  rank(kept);
  if (kept.size() > limits.max_candidates) kept.resize(static_cast<std::size_t>(limits.max_candidates));
  return kept;
}

}  // namespace analysis::clips
