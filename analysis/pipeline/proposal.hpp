// The session's clips proposed by the rules as a background job, and the check of any time range
// of a session as if it were a clip (what is said there, its scores, its editorial safety).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/media_records.hpp"

namespace core::context {
struct AppContext;
}
namespace core::jobs {
class JobHandle;
}

namespace analysis {

inline constexpr std::string_view kProposeClipsKind = "analysis.propose_clips";

// Argument of "analysis.safety_check". `removed` missing or null: the session's accepted cuts;
// an empty list: nothing removed.
struct SafetyCheckArgs {
  std::string session_id;
  contracts::media::TimeRange range;
  std::optional<std::vector<contracts::media::TimeRange>> removed;
  friend bool operator==(const SafetyCheckArgs&, const SafetyCheckArgs&) = default;
};
LUMI_JSON_RECORD(SafetyCheckArgs, session_id, range, removed)

// What "analysis.safety_check" answers for one range.
struct RangeCheck {
  contracts::media::EditorialSafety editorial_safety;
  contracts::media::ClipScores scores;
  std::vector<std::string> reasons;
  std::string source_text;
  std::vector<std::string> transcript_segment_ids;
  bool has_transcript = false;
  friend bool operator==(const RangeCheck&, const RangeCheck&) = default;
};
LUMI_JSON_RECORD(RangeCheck, editorial_safety, scores, reasons, source_text, transcript_segment_ids, has_transcript)

namespace pipeline {

// The one reason given for a range of a session without transcript.
inline constexpr std::string_view kNoTranscriptReason =
    "Sin transcripción no se puede comprobar el sentido del corte: revísalo tú.";

// Whether a freshly proposed range repeats a candidate the user kept: their overlap covers at least
// 70 % of the shorter one (negative lengths count as 0, a shorter length below 1 ns as 1). Exact
// for any 64-bit times.
bool repeats_kept(const contracts::media::TimeRange& fresh, const contracts::media::TimeRange& kept);

// The rules' proposal for the session: the untouched proposals of an earlier run ("rules",
// PROPOSED) are deleted, every other candidate is kept, and the new proposals that do not repeat a
// kept one are evaluated against the accepted cuts and stored. Answers {"count", "blocked"}.
// Failures midway leave what was already deleted or stored.
contracts::Result<nlohmann::json> propose_clips(core::context::AppContext& ctx, std::string_view session_id);

// The job body of "analysis.propose_clips": reads "session_id" from the payload; reports no
// progress.
contracts::Result<nlohmann::json> propose_clips_body(const std::shared_ptr<core::context::AppContext>& ctx,
                                                     core::jobs::JobHandle& handle, const nlohmann::json& payload);

// The range judged against the session's transcript; stores nothing. Without transcript (or
// without such a session) the answer says so instead of failing.
contracts::Result<RangeCheck> safety_check(core::context::AppContext& ctx, const SafetyCheckArgs& args);

}  // namespace pipeline
}  // namespace analysis
