/*
 * Stores rule-made clip candidates for a session and judges single time ranges against its
 * transcript. A proposal run reads the session and transcript, clears its own untouched
 * candidates, collects the ranges of the others, and stores each new proposal that repeats none of
 * them. The job body only unpacks the session id and hands over to that run. The range check
 * shares the transcript and accepted-cut lookups but writes nothing. Both work through the
 * context's store and keep no state between calls.
 */
#include "analysis/pipeline/proposal.hpp"

#include <algorithm>
#include <utility>

#include "analysis/clips/clips.hpp"
#include "analysis/pipeline/pipeline.hpp"
#include "contracts/capture_records.hpp"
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

// Wide enough for ten times the difference of any two 64-bit times.
using Wide = __int128;

// The limits of the rules' proposal run.
constexpr clips::ProposeLimits kLimits{12'000, 45'000, 95'000, 12};

AppError no_transcript() {
  return AppError::make(contracts::ErrorCode::NotFound,
                        "Aún no hay transcripción de esta sesión: no se pueden proponer clips.")
      .with_recovery("Transcribe la sesión (en la nube o con un modelo descargado) o marca los clips a mano en la "
                     "línea de tiempo.")
      .with_retryable(false);
}

}  // namespace

bool repeats_kept(const TimeRange& fresh, const TimeRange& kept) {
  // Ranges that do not meet give a negative difference, which counts as no overlap. For example,
  // 0–10 against 3–13 overlaps by 7 with a shorter length of 10, so 70 >= 70 makes it a repeat;
  // against 4–14 it is 60 >= 70 and the proposal stays. An empty range never repeats anything,
  // because 0 >= 7 is false.
  const Wide overlap =
      std::max<Wide>(0, Wide{std::min(fresh.end_ns, kept.end_ns)} - Wide{std::max(fresh.start_ns, kept.start_ns)});
  const Wide shorter = std::min(std::max<Wide>(0, Wide{fresh.end_ns} - Wide{fresh.start_ns}),
                                std::max<Wide>(0, Wide{kept.end_ns} - Wide{kept.start_ns}));
  return 10 * overlap >= 7 * std::max<Wide>(1, shorter);
}

contracts::Result<nlohmann::json> propose_clips(core::context::AppContext& ctx, std::string_view session_id) {
  auto session = ctx.store->get<contracts::capture::RecordingSession>(session_id);
  if (!session) return fail(std::move(session).error());
  // The transcript is checked before the loop that deletes, so a session without one keeps the
  // proposals it already has. A failed lookup and an absent transcript are separate cases.
  auto transcript = transcript_for(ctx, session_id);
  if (!transcript) return fail(std::move(transcript).error());
  if (!*transcript) return fail(no_transcript());

  // The untouched proposals of an earlier run make way for this one; whatever the user touched
  // (or another author proposed) stays and is not proposed again.
  auto stored = ctx.store->list_by<ClipCandidate>("session_id", session_id);
  if (!stored) return fail(std::move(stored).error());
  std::vector<TimeRange> kept;
  for (const ClipCandidate& c : *stored) {
    if (c.status == CandidateStatus::Proposed && c.proposed_by == clips::kRulesAuthor) {
      if (auto gone = ctx.store->remove<ClipCandidate>(c.id); !gone) return fail(std::move(gone).error());
      continue;
    }
    kept.push_back(c.range);
  }

  auto cuts = accepted_cut_ranges(ctx, session_id);
  if (!cuts) return fail(std::move(cuts).error());

  std::size_t count = 0;
  std::size_t blocked = 0;
  for (ClipCandidate& c : clips::propose(**transcript, session->markers, kLimits)) {
    // Proposals are compared with the kept ranges only, not with each other: a stored proposal is
    // not added to `kept`.
    const auto repeats = [&](const TimeRange& k) { return repeats_kept(c.range, k); };
    if (std::any_of(kept.begin(), kept.end(), repeats)) continue;
    // This must come before the put, so that the stored candidate and the blocked count below both
    // reflect the accepted cuts. Without cuts, the proposal is stored as the rules made it.
    if (!cuts->empty()) apply_evaluation(c, **transcript, *cuts);
    if (auto st = ctx.store->put(c); !st) return fail(std::move(st).error());
    ++count;
    // Blocked clips are stored and counted too, so `blocked` is a part of `count`, not an addition
    // to it.
    if (!c.editorial_safety.passed) ++blocked;
  }
  return nlohmann::json{{"count", count}, {"blocked", blocked}};
}

contracts::Result<nlohmann::json> propose_clips_body(const std::shared_ptr<core::context::AppContext>& ctx,
                                                     core::jobs::JobHandle&, const nlohmann::json& payload) {
  auto session = payload_session(payload);
  if (!session) return fail(std::move(session).error());
  return propose_clips(*ctx, *session);
}

contracts::Result<RangeCheck> safety_check(core::context::AppContext& ctx, const SafetyCheckArgs& args) {
  std::vector<TimeRange> removed;
  if (args.removed) {
    removed = *args.removed;
  } else {
    auto accepted = accepted_cut_ranges(ctx, args.session_id);
    if (!accepted) return fail(std::move(accepted).error());
    removed = std::move(*accepted);
  }
  auto transcript = transcript_for(ctx, args.session_id);
  if (!transcript) return fail(std::move(transcript).error());

  RangeCheck out;
  if (!*transcript) {
    // The range passes because nothing could be judged. `has_transcript` stays false, and that
    // flag with the reason is what tells this answer from a pass that was really evaluated.
    out.editorial_safety.passed = true;
    out.reasons = {std::string(kNoTranscriptReason)};
    return out;
  }
  auto eval = clips::evaluate_range(**transcript, args.range.start_ns, args.range.end_ns, removed);
  out.editorial_safety = std::move(eval.editorial_safety);
  out.scores = eval.scores;
  out.reasons = std::move(eval.reasons);
  out.source_text = std::move(eval.source_text);
  out.transcript_segment_ids = std::move(eval.transcript_segment_ids);
  out.has_transcript = true;
  return out;
}

}  // namespace analysis::pipeline
