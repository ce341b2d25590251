/*
 * Keeps transcripts and clip candidates consistent when either one, or the set of accepted cuts,
 * changes. A user's edit is folded into the stored transcript with as much of the original word
 * timing as the text allows. Candidates are then judged against a transcript with the accepted
 * cuts taken as removed, and written back only if the judgement changed them and nobody else did
 * meanwhile. The edit merge and the evaluation work on values in memory; of the functions here,
 * only the re-evaluation writes to the store.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "analysis/clips/clips.hpp"
#include "analysis/db/db.hpp"
#include "analysis/pipeline/pipeline.hpp"
#include "analysis/text/text.hpp"
#include "analysis/text/unicode.hpp"
#include "contracts/ids.hpp"
#include "core/context/context.hpp"
#include "core/store/stored_media.hpp"

namespace analysis::pipeline {

using contracts::AppError;
using contracts::ErrorCode;
using contracts::fail;
using contracts::media::CandidateStatus;
using contracts::media::ClipCandidate;
using contracts::media::TimecodedTranscript;
using contracts::media::TranscriptSegment;
using contracts::media::Word;

namespace {

// Converting a double outside the int64 range is undefined behaviour, so the ends are clamped
// first and NaN becomes 0. The bound is 2^63, which a double holds exactly while the int64 maximum
// does not fit, hence >= and not >. In range, the fraction is cut off: 2.9 gives 2.
std::int64_t saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

AppError bad_times() { return AppError::invalid("Una frase tiene tiempos no válidos."); }

}  // namespace

// Gives each word a share of the span by its length. "hola a" over 0 to 1000 has weights 4 and 1,
// so "hola" gets 0 to 800 and "a" 800 to 1000. Blank text gives no words, and an end at or before
// the start puts every word at the start with no length. Confidence stays empty because these
// times are estimated, not heard.
std::vector<Word> spread_words(std::string_view text, std::int64_t start_ns, std::int64_t end_ns) {
  const auto pieces = text::split_ws(text);
  std::vector<Word> out;
  if (pieces.empty()) return out;
  double total = 0;
  std::vector<double> weights;
  for (const auto& p : pieces) {
    weights.push_back(static_cast<double>(std::max<std::size_t>(text::cp_len(p), 1)));
    total += weights.back();
  }
  total = std::max(total, 1.0);
  const double span = end_ns > start_ns ? static_cast<double>(end_ns - start_ns) : 0.0;
  double c = 0;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    const std::int64_t s = start_ns + saturate(c * span / total);
    // Advancing between the two computations makes a word's end and the next word's start come
    // from the same sum, so rounding can leave neither a gap nor an overlap.
    c += weights[k];
    const std::int64_t e = start_ns + saturate(c * span / total);
    out.push_back(Word{pieces[k], s, e, std::nullopt});
  }
  return out;
}

// The edit decides which segments exist: a stored one that it leaves out or blanks is gone from
// the result. For a known id with new text the stored times win over the edit's; only unknown ids
// bring their own. Both inputs stay unchanged.
contracts::Result<TimecodedTranscript> merge_transcript_edit(const TimecodedTranscript& stored,
                                                             const TimecodedTranscript& edited) {
  TimecodedTranscript out = stored;
  // The copy's segments are moved into the merge as they are kept (a segment the edit names twice
  // is copied the second time); the stored segments are found by id, the first of an id winning.
  std::vector<TranscriptSegment> own = std::move(out.segments);
  // A moved-from vector has unspecified contents, so it is emptied before being filled again.
  out.segments.clear();
  out.segments.reserve(edited.segments.size());
  std::vector<bool> taken(own.size(), false);
  // The keys view the ids inside `stored`, which stays untouched throughout; the ids in `own`
  // would not do, as those segments are moved away during the loop.
  std::unordered_map<std::string_view, std::size_t> by_id;
  by_id.reserve(stored.segments.size());
  for (std::size_t i = 0; i < stored.segments.size(); ++i) by_id.emplace(stored.segments[i].id, i);
  for (const auto& e : edited.segments) {
    const auto pieces = text::split_ws(e.text);
    std::string text;
    // Runs of whitespace collapse to one space, so "  hola   mundo " becomes "hola mundo" before
    // it is compared. Text with no words removes the segment.
    for (std::size_t i = 0; i < pieces.size(); ++i) text += (i ? " " : "") + pieces[i];
    if (text.empty()) continue;
    const auto at = by_id.find(e.id);
    const auto s = at == by_id.end() ? stored.segments.end() : stored.segments.begin() + static_cast<std::ptrdiff_t>(at->second);
    if (s != stored.segments.end()) {
      if (s->start_ns < 0 || s->end_ns < s->start_ns) return fail(bad_times());
      // Unchanged text keeps the stored segment whole, with its word times, confidences and edited
      // mark.
      if (text == s->text) {
        if (taken[at->second]) {
          out.segments.push_back(*s);
        } else {
          taken[at->second] = true;
          out.segments.push_back(std::move(own[at->second]));
        }
        continue;
      }
      TranscriptSegment seg;
      seg.id = s->id;
      seg.start_ns = s->start_ns;
      seg.end_ns = s->end_ns;
      seg.text = text;
      seg.edited = true;
      seg.speaker = e.speaker ? e.speaker : s->speaker;
      // With equal word counts, each new word takes the times of the one in its place. Changing
      // "el gato come" to "el pato come" gives "pato" the times of "gato" but no confidence, while
      // the other two keep theirs. With another count the places no longer match, so the times are
      // estimated over the whole segment.
      if (pieces.size() == s->words.size()) {
        for (std::size_t k = 0; k < pieces.size(); ++k) {
          const Word& old = s->words[k];
          seg.words.push_back(
              Word{pieces[k], old.start_ns, old.end_ns, pieces[k] == old.text ? old.confidence : std::nullopt});
        }
      } else {
        seg.words = spread_words(text, s->start_ns, s->end_ns);
      }
      out.segments.push_back(std::move(seg));
    } else {
      // There is no stored segment to take times from, so the edit's own are checked and used; an
      // empty id gets a new one.
      if (e.start_ns < 0 || e.end_ns < e.start_ns) return fail(bad_times());
      TranscriptSegment seg;
      seg.id = e.id.empty() ? contracts::ids::new_id() : e.id;
      seg.start_ns = e.start_ns;
      seg.end_ns = e.end_ns;
      seg.text = text;
      seg.words = spread_words(text, e.start_ns, e.end_ns);
      seg.speaker = e.speaker;
      seg.edited = true;
      out.segments.push_back(std::move(seg));
    }
  }
  // The edit may list segments in any order, so they are put back in time order; equal starts keep
  // the edit's order.
  std::stable_sort(out.segments.begin(), out.segments.end(),
                   [](const TranscriptSegment& a, const TranscriptSegment& b) { return a.start_ns < b.start_ns; });
  out.updated_at = contracts::ids::now_ts();
  return out;
}

// Changes only the object passed in: status, range and title stay, and nothing is stored. Callers
// decide what a failed review means for the status.
void apply_evaluation(ClipCandidate& candidate, const TimecodedTranscript& transcript,
                      const std::vector<TimeRange>& removed) {
  auto eval = clips::evaluate_range(transcript, candidate.range.start_ns, candidate.range.end_ns, removed);
  candidate.editorial_safety = std::move(eval.editorial_safety);
  candidate.scores = eval.scores;
  candidate.source_text = std::move(eval.source_text);
  candidate.transcript_segment_ids = std::move(eval.transcript_segment_ids);
  candidate.topic = std::move(eval.topic);
  candidate.confidence = eval.confidence;
}

// Collects the rules of the blocking issues in the detail, as in "a,b", and offers the first one's
// message as the recovery. If no issue is blocking the detail is empty, and a general hint is used
// when there is no message to show.
AppError blocked_error(const ClipCandidate& candidate) {
  std::string detail;
  const contracts::media::SafetyIssue* first = nullptr;
  for (const auto& issue : candidate.editorial_safety.issues) {
    if (!issue.blocking) continue;
    if (first) detail += ',';
    detail += issue.rule;
    if (!first) first = &issue;
  }
  std::string recovery = first && !first->message.empty() ? first->message
                                                          : "Ajusta el inicio o el final del clip y vuelve a intentarlo.";
  return AppError::make(ErrorCode::ReviewRequired,
                        "Este clip no puede aceptarse: tiene un problema de seguridad editorial bloqueante.")
      .with_detail(std::move(detail))
      .with_recovery(std::move(recovery));
}

contracts::Result<std::vector<TimeRange>> accepted_cut_ranges(core::context::AppContext& ctx,
                                                              std::string_view session_id) {
  auto cuts = db::list_cuts(ctx, session_id);
  if (!cuts) return fail(std::move(cuts.error()));
  std::vector<TimeRange> out;
  for (const auto& c : *cuts) {
    if (c.accepted) out.push_back(c.range);
  }
  return out;
}

contracts::Result<std::size_t> reevaluate_candidates(core::context::AppContext& ctx, std::string_view session_id,
                                                     std::optional<TimeRange> limit,
                                                     const std::function<void(const std::string& id)>& before_check) {
  auto transcript = transcript_for(ctx, session_id);
  if (!transcript) return fail(std::move(transcript.error()));
  // Without a transcript there is nothing to judge against, so the candidates stay as they are and
  // the count is 0, not an error.
  if (!*transcript) return std::size_t{0};
  return reevaluate_candidates(ctx, **transcript, limit, before_check);
}

contracts::Result<std::size_t> reevaluate_candidates(core::context::AppContext& ctx,
                                                     const contracts::media::TimecodedTranscript& transcript,
                                                     std::optional<TimeRange> limit,
                                                     const std::function<void(const std::string& id)>& before_check) {
  const std::string_view session_id = transcript.session_id;
  // Read once before the loop, so all candidates of this run are judged against the same accepted
  // cuts.
  auto removed = accepted_cut_ranges(ctx, session_id);
  if (!removed) return fail(std::move(removed.error()));
  auto candidates = ctx.store->list_by<ClipCandidate>("session_id", session_id);
  if (!candidates) return fail(std::move(candidates.error()));

  std::size_t stored = 0;
  for (auto& c : *candidates) {
    if (c.status == CandidateStatus::Rejected || c.status == CandidateStatus::Merged) continue;
    // Half-open overlap: for a limit of [10, 20), a candidate over [19, 30) is evaluated and one
    // over [20, 30) is not.
    if (limit && !(limit->start_ns < c.range.end_ns && c.range.start_ns < limit->end_ns)) continue;
    // This copy serves two comparisons: whether the evaluation changed anything, and whether the
    // stored record is still the one that was listed.
    const ClipCandidate before = c;
    apply_evaluation(c, transcript, *removed);
    // An accepted clip that no longer passes drops to Edited. The way back is not automatic: a
    // later pass leaves the status alone, so it has to be accepted again.
    if (!c.editorial_safety.passed && c.status == CandidateStatus::Accepted) c.status = CandidateStatus::Edited;
    if (c == before) continue;
    // Someone changed the candidate since it was listed: their edit stays, this one is dropped.
    if (before_check) before_check(c.id);
    auto now = ctx.store->find<ClipCandidate>(c.id);
    if (!now) return fail(std::move(now.error()));
    // Compared with `before`, not with `c`, which already carries the new evaluation. A candidate
    // deleted meanwhile is skipped too, so it is not brought back by the write.
    if (!*now || !(**now == before)) continue;
    if (auto st = ctx.store->put(c); !st) return fail(std::move(st.error()));
    ++stored;
  }
  return stored;
}

}  // namespace analysis::pipeline
