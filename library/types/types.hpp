// The records of one-take plans: a proposed derived piece with the literal transcript excerpts it
// quotes, the answers of planning and acceptance, their argument records and the per-platform
// character limits. Plain values; the stored and answered forms come from the JSON dialect.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contracts/json/dialect.hpp"
#include "contracts/library_records.hpp"
#include "contracts/piece_records.hpp"
#include "contracts/privacy_records.hpp"

namespace library::types {

using contracts::PieceKind;
using contracts::privacy::TimeRange;

// One literal excerpt of a session's transcript.
struct ProvenanceSpan {
  TimeRange range;
  std::string text;
  std::optional<std::string> clip_candidate_id;  // set when the excerpt is a clip candidate's passage
  std::vector<std::string> transcript_segment_ids;

  friend bool operator==(const ProvenanceSpan&, const ProvenanceSpan&) = default;
};
LUMI_JSON_RECORD(ProvenanceSpan, range, text, clip_candidate_id, transcript_segment_ids)
LUMI_JSON_EXTERN(ProvenanceSpan)

// One proposed derived piece. The stored text keeps the status and piece it was planned with;
// the table's columns say the current ones.
struct DerivedProposal {
  std::string id;
  std::string session_id;
  PieceKind kind = PieceKind::ShortVideoVertical;
  std::string title;
  std::vector<std::string> body;
  std::vector<ProvenanceSpan> provenance;
  std::vector<std::string> source_ids;
  std::vector<std::string> claim_ids;
  std::vector<std::string> coi_statements;
  std::vector<std::string> uncertainty_statements;
  std::vector<std::string> warnings;
  std::string rationale;
  std::string status;  // "PROPOSED", "ACCEPTED" or "DISCARDED"; not checked on reading
  std::optional<std::string> piece_id;
  std::optional<std::uint32_t> char_limit;  // the limit every block of the body was fitted to

  friend bool operator==(const DerivedProposal&, const DerivedProposal&) = default;
};
LUMI_JSON_RECORD(DerivedProposal, id, session_id, kind, title, body, provenance, source_ids, claim_ids, coi_statements,
                 uncertainty_statements, warnings, rationale, status, piece_id, char_limit)
LUMI_JSON_EXTERN(DerivedProposal)

// The answer of planning a session.
struct OneTakePlan {
  std::string session_id;
  std::string session_title;
  bool has_transcript = false;
  std::uint32_t clip_candidates_used = 0;
  std::vector<DerivedProposal> proposals;
  std::vector<std::string> notes;

  friend bool operator==(const OneTakePlan&, const OneTakePlan&) = default;
};
LUMI_JSON_RECORD(OneTakePlan, session_id, session_title, has_transcript, clip_candidates_used, proposals, notes)
LUMI_JSON_EXTERN(OneTakePlan)

// The answer of accepting proposals: the session's master piece and the pieces made.
struct OneTakeAccepted {
  std::string master_piece_id;
  std::vector<contracts::ContentPiece> pieces;

  friend bool operator==(const OneTakeAccepted&, const OneTakeAccepted&) = default;
};
LUMI_JSON_RECORD(OneTakeAccepted, master_piece_id, pieces)
LUMI_JSON_EXTERN(OneTakeAccepted)

struct SessionArg {
  std::string session_id;

  friend bool operator==(const SessionArg&, const SessionArg&) = default;
};
LUMI_JSON_RECORD(SessionArg, session_id)
LUMI_JSON_EXTERN(SessionArg)

struct OneTakeAcceptArgs {
  std::string session_id;
  std::vector<std::string> proposal_ids;  // processed in this order

  friend bool operator==(const OneTakeAcceptArgs&, const OneTakeAcceptArgs&) = default;
};
LUMI_JSON_RECORD(OneTakeAcceptArgs, session_id, proposal_ids)
LUMI_JSON_EXTERN(OneTakeAcceptArgs)

// The longest text of a post on each platform, in characters. Every key is required.
struct PlatformLimits {
  std::uint32_t linkedin = 3000;
  std::uint32_t instagram = 2200;
  std::uint32_t x = 280;
  std::uint32_t facebook = 5000;

  friend bool operator==(const PlatformLimits&, const PlatformLimits&) = default;
};
LUMI_JSON_RECORD(PlatformLimits, linkedin, instagram, x, facebook)
LUMI_JSON_EXTERN(PlatformLimits)

}  // namespace library::types
