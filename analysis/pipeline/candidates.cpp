/*
 * Keeps the clip candidates of a session: lists them, adds one marked by hand, edits one and joins
 * several. Adding and updating both evaluate the candidate against the transcript and the accepted
 * cuts before storing it. Joining goes through add_candidate, then completes the new clip and
 * marks its sources last. All changes are made on copies, so a refusal before the first put leaves
 * the stored candidates as they were.
 */
#include "analysis/pipeline/candidates.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "analysis/pipeline/pipeline.hpp"
#include "analysis/text/unicode.hpp"
#include "contracts/capture_records.hpp"
#include "contracts/ids.hpp"
#include "core/context/context.hpp"
#include "core/store/stored_capture.hpp"
#include "core/store/stored_media.hpp"

namespace analysis::pipeline {

using contracts::AppError;
using contracts::fail;
using contracts::media::CandidateStatus;
using contracts::media::ClipCandidate;
using contracts::media::TimeRange;

namespace {

constexpr std::string_view kManualTitle = "Clip manual";

// A start of 0 is allowed and an empty range is not: 0 to 1 passes, 5 to 5 fails.
bool valid_range(const TimeRange& r) { return r.start_ns >= 0 && r.end_ns > r.start_ns; }
AppError bad_range() { return AppError::invalid("El intervalo del clip no es válido."); }

// White space (Unicode) trimmed at both ends, then at most 140 characters.
std::string clean_title(std::string_view raw) {
  // These starting values make text of white space alone end with begin >= end, which gives an
  // empty title. For two spaces, "Hola" and a space, begin becomes 2 and end 6.
  std::size_t begin = raw.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < raw.size();) {
    const std::size_t at = i;
    if (!text::is_ws(text::next_cp(raw, i))) {
      begin = std::min(begin, at);
      end = i;
    }
  }
  if (begin >= end) return {};
  const std::string_view trimmed = raw.substr(begin, end - begin);
  std::size_t i = 0;
  // Counts code points and not bytes, so the cut cannot split a character: 200 times "ñ" is 400
  // bytes and is cut to 140 characters, 280 bytes.
  for (std::size_t n = 0; n < kMaxTitleChars && i < trimmed.size(); ++n) text::next_cp(trimmed, i);
  return std::string(trimmed.substr(0, i));
}

// A handle out of range is moved to the nearest limit and not refused: -5 becomes 0.
std::int64_t clamp_handle(std::int64_t v) { return std::clamp<std::int64_t>(v, 0, kMaxHandleNs); }

// Evaluates the candidate against the session's transcript and accepted cuts; false when the
// session has no transcript (the candidate is then left as it was).
contracts::Result<bool> evaluate(core::context::AppContext& ctx, ClipCandidate& candidate) {
  auto transcript = transcript_for(ctx, candidate.session_id);
  if (!transcript) return fail(std::move(transcript).error());
  // A missing transcript is an answer and not a failure; the cuts are not even read then.
  if (!*transcript) return false;
  auto cuts = accepted_cut_ranges(ctx, candidate.session_id);
  if (!cuts) return fail(std::move(cuts).error());
  apply_evaluation(candidate, **transcript, *cuts);
  return true;
}

}  // namespace

contracts::Result<std::vector<ClipCandidate>> list_candidates(core::context::AppContext& ctx,
                                                              const std::string& session_id) {
  auto list = ctx.store->list_by<ClipCandidate>("session_id", session_id);
  if (!list) return list;
  // Stable, so candidates with the same start keep the order the store gave them.
  std::stable_sort(list->begin(), list->end(),
                   [](const ClipCandidate& a, const ClipCandidate& b) { return a.range.start_ns < b.range.start_ns; });
  return list;
}

contracts::Result<ClipCandidate> add_candidate(core::context::AppContext& ctx, const CandidateAddArgs& args) {
  // Fetched only to make sure that the session exists before a candidate refers to it.
  auto session = ctx.store->get<contracts::capture::RecordingSession>(args.session_id);
  if (!session) return fail(std::move(session).error());
  if (!valid_range(args.range)) return fail(bad_range());

  ClipCandidate c;
  c.id = contracts::ids::new_id();
  c.session_id = args.session_id;
  c.title = args.title ? clean_title(*args.title) : std::string();
  // A missing or blank title gets the default name here, whereas update_candidate refuses a blank
  // one.
  if (c.title.empty()) c.title = std::string(kManualTitle);
  c.range = args.range;
  // Matters for a session without a transcript, where evaluate leaves the candidate untouched and
  // this value is what gets stored.
  c.editorial_safety.passed = true;
  c.confidence = 1.0f;
  c.proposed_by = "manual";
  c.status = CandidateStatus::Edited;
  c.created_at = contracts::ids::now_ts();
  auto evaluated = evaluate(ctx, c);
  if (!evaluated) return fail(std::move(evaluated).error());
  c.rationale = *evaluated ? "Clip marcado a mano."
                           : "Clip marcado a mano. Sin transcripción no hay puntuaciones ni comprobación de seguridad "
                             "editorial: revísalo tú.";
  // Set again because the evaluation works on the candidate in between; a clip marked by hand ends
  // with full confidence whatever came out of it.
  c.confidence = 1.0f;
  if (auto st = ctx.store->put(c); !st) return fail(std::move(st).error());
  return c;
}

contracts::Result<ClipCandidate> update_candidate(core::context::AppContext& ctx, const CandidateUpdateArgs& args) {
  auto found = ctx.store->get<ClipCandidate>(args.id);
  if (!found) return fail(std::move(found).error());
  ClipCandidate c = std::move(*found);

  // An absent field leaves the stored value alone; a title that is present but blank is an error.
  if (args.title) {
    std::string title = clean_title(*args.title);
    if (title.empty()) return fail(AppError::invalid("El clip necesita un título."));
    c.title = std::move(title);
  }
  if (args.handle_before_ns) c.handle_before_ns = clamp_handle(*args.handle_before_ns);
  if (args.handle_after_ns) c.handle_after_ns = clamp_handle(*args.handle_after_ns);
  if (args.range) {
    if (!valid_range(*args.range)) return fail(bad_range());
    // Sending the same range again is no edit, so an accepted clip keeps its status. A new range
    // turns it to Edited, but a rejected clip stays rejected.
    if (*args.range != c.range) {
      c.range = *args.range;
      if (c.status != CandidateStatus::Rejected) c.status = CandidateStatus::Edited;
    }
  }
  // Runs on each update, even of the title alone, since the transcript or the cuts may have
  // changed since the last one. It must come before the status is settled, which depends on
  // editorial_safety.
  if (auto evaluated = evaluate(ctx, c); !evaluated) return fail(std::move(evaluated).error());

  // A status in the call wins over the one set by the range change: an accepted clip sent with a
  // new range and Accepted becomes Edited, is evaluated, and is Accepted again only if it passes.
  if (args.status == CandidateStatus::Accepted) {
    // Nothing of this call is stored when the candidate cannot be accepted.
    if (!c.editorial_safety.passed) return fail(blocked_error(c));
    c.status = CandidateStatus::Accepted;
  } else if (args.status) {
    c.status = *args.status;
  } else if (c.status == CandidateStatus::Accepted && !c.editorial_safety.passed) {
    // An earlier acceptance does not outlast a failed safety check, even when the call says
    // nothing about the status.
    c.status = CandidateStatus::Edited;
  }
  if (auto st = ctx.store->put(c); !st) return fail(std::move(st).error());
  return c;
}

contracts::Result<ClipCandidate> merge_candidates(core::context::AppContext& ctx, const CandidatesMergeArgs& args) {
  if (args.ids.size() < 2) return fail(AppError::invalid("Elige al menos dos clips para unirlos."));
  std::vector<ClipCandidate> joined;
  joined.reserve(args.ids.size());
  // All sources are loaded before anything is written, so one unknown id fails the call with no
  // change made.
  for (const auto& id : args.ids) {
    auto c = ctx.store->get<ClipCandidate>(id);
    if (!c) return fail(std::move(c).error());
    joined.push_back(std::move(*c));
  }
  for (const auto& c : joined) {
    if (c.session_id != joined.front().session_id) {
      return fail(AppError::invalid("Solo se pueden unir clips de la misma sesión."));
    }
  }
  // After this the front is the earliest clip, which gives the joined one its start, title and
  // leading handle.
  std::stable_sort(joined.begin(), joined.end(),
                   [](const ClipCandidate& a, const ClipCandidate& b) { return a.range.start_ns < b.range.start_ns; });

  std::int64_t end = joined.front().range.end_ns;
  std::set<std::string> claims;
  for (const auto& c : joined) {
    // The last clip to start need not be the last to end: 0 to 100 and 20 to 50 give an end of
    // 100. Gaps are taken in as well: 0 to 10 and 30 to 40 become 0 to 40.
    end = std::max(end, c.range.end_ns);
    // The set drops claims that several sources share and leaves the ids sorted.
    claims.insert(c.claim_ids.begin(), c.claim_ids.end());
  }
  // This already evaluates the new clip and stores it under a new id. The put below stores it
  // again with the handles, claims and rationale taken from the sources.
  auto merged = add_candidate(
      ctx, CandidateAddArgs{joined.front().session_id, TimeRange{joined.front().range.start_ns, end}, joined.front().title});
  if (!merged) return merged;
  merged->handle_before_ns = joined.front().handle_before_ns;
  merged->handle_after_ns = joined.back().handle_after_ns;
  merged->claim_ids.assign(claims.begin(), claims.end());
  merged->rationale = "Unión de " + std::to_string(args.ids.size()) + " propuestas. " + joined.front().rationale;
  if (auto st = ctx.store->put(*merged); !st) return fail(std::move(st).error());

  // The sources stay in the store, marked as merged, and only after the joined clip is complete
  // there; a failure before this point leaves their status as it was.
  for (auto& c : joined) {
    c.status = CandidateStatus::Merged;
    if (auto st = ctx.store->put(c); !st) return fail(std::move(st).error());
  }
  return merged;
}

}  // namespace analysis::pipeline
