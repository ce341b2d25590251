// Clip candidates made, corrected and joined by the user: the hand-made candidate, the update
// with its re-evaluation and acceptance gate, and the merge of several candidates into one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/media_records.hpp"

namespace core::context {
struct AppContext;
}

namespace analysis {

struct CandidateAddArgs {
  std::string session_id;
  contracts::media::TimeRange range;
  std::optional<std::string> title;
  friend bool operator==(const CandidateAddArgs&, const CandidateAddArgs&) = default;
};
LUMI_JSON_RECORD(CandidateAddArgs, session_id, range, title)

struct CandidateUpdateArgs {
  std::string id;
  std::optional<contracts::media::CandidateStatus> status;
  std::optional<contracts::media::TimeRange> range;
  std::optional<std::string> title;
  std::optional<std::int64_t> handle_before_ns;
  std::optional<std::int64_t> handle_after_ns;
  friend bool operator==(const CandidateUpdateArgs&, const CandidateUpdateArgs&) = default;
};
LUMI_JSON_RECORD(CandidateUpdateArgs, id, status, range, title, handle_before_ns, handle_after_ns)

struct CandidatesMergeArgs {
  std::vector<std::string> ids;
  friend bool operator==(const CandidatesMergeArgs&, const CandidatesMergeArgs&) = default;
};
LUMI_JSON_RECORD(CandidatesMergeArgs, ids)

namespace pipeline {

inline constexpr std::int64_t kMaxHandleNs = 5'000'000'000;
inline constexpr std::size_t kMaxTitleChars = 140;

// The session's candidates by range start (the store's newest-first order among equal starts).
contracts::Result<std::vector<contracts::media::ClipCandidate>> list_candidates(core::context::AppContext& ctx,
                                                                                const std::string& session_id);
// A candidate marked by hand (EDITED, "manual", confidence 1), evaluated when the session has a
// transcript, stored and returned.
contracts::Result<contracts::media::ClipCandidate> add_candidate(core::context::AppContext& ctx,
                                                                 const CandidateAddArgs& args);
// Title, handles, range and status changed, the candidate evaluated again and stored. Accepting a
// candidate whose safety review does not pass fails with REVIEW_REQUIRED and stores nothing.
contracts::Result<contracts::media::ClipCandidate> update_candidate(core::context::AppContext& ctx,
                                                                    const CandidateUpdateArgs& args);
// One new candidate over the joined ranges; the joined ones become MERGED.
contracts::Result<contracts::media::ClipCandidate> merge_candidates(core::context::AppContext& ctx,
                                                                    const CandidatesMergeArgs& args);

}  // namespace pipeline
}  // namespace analysis
