// One-take plans: derived pieces proposed from one recording session, made only of literal
// excerpts of what was said, with the claims, sources, conflict-of-interest and uncertainty
// statements those excerpts carry; their storage in `onetake_proposals`, acceptance into pieces
// (text kinds with a draft script) under the session's master piece, discarding, and the
// per-platform character limits kept in the setting "library.platform_limits".
//
// The builder (`build_plan` and everything it calls) is pure: no database, no file, no network;
// only the proposals' identifiers are fresh. Lengths count characters (Unicode scalar values);
// scores are 32-bit floats added in a fixed order. Time differences are taken in 128 bits, so
// extreme stored values cannot overflow.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/capability.hpp"
#include "contracts/capture_records.hpp"
#include "contracts/editorial_records.hpp"
#include "contracts/error.hpp"
#include "contracts/evidence_records.hpp"
#include "contracts/media_records.hpp"
#include "contracts/piece_records.hpp"
#include "contracts/script_records.hpp"
#include "core/context/context.hpp"
#include "library/types/types.hpp"

namespace library::onetake {

using contracts::Result;
using contracts::capture::RecordingSession;
using contracts::evidence::Claim;
using contracts::media::ClipCandidate;
using contracts::media::TimecodedTranscript;
using core::context::AppContext;
using types::DerivedProposal;
using types::OneTakeAccepted;
using types::OneTakeAcceptArgs;
using types::OneTakePlan;
using types::PlatformLimits;
using types::ProvenanceSpan;
using types::TimeRange;

inline constexpr std::string_view kLimitsKey = "library.platform_limits";
inline constexpr std::string_view kLimitsRange = "Cada límite debe estar entre 50 y 100 000 caracteres.";
inline constexpr std::string_view kNoSelection = "Selecciona al menos una propuesta.";
inline constexpr std::string_view kUnavailable =
    "Alguna propuesta ya no está disponible. Vuelve a calcular las propuestas.";
inline constexpr std::string_view kSessionTag = "sesión";
inline constexpr std::string_view kOneTakeTag = "one-take";

// ---- builder --------------------------------------------------------------------------------------

// An excerpt a proposal may quote.
struct Passage {
  std::string text;
  std::vector<std::string> transcript_segment_ids;
  std::optional<std::string> clip_candidate_id;  // none for a transcript block
  TimeRange range;
  std::string title;
  float score = 0;
  bool from_clip = false;

  ProvenanceSpan span() const { return {range, text, clip_candidate_id, transcript_segment_ids}; }
  friend bool operator==(const Passage&, const Passage&) = default;
};

// What proposals carry along from the session: its claims and the conflict disclosures, in the
// order the plan command gives them.
struct AssemblyContext {
  std::span<const Claim> claims;
  std::span<const contracts::ConflictDisclosure> disclosures;
};

// The annotations of a set of excerpts.
struct Shared {
  std::vector<std::string> claim_ids;
  std::vector<std::string> source_ids;
  std::vector<std::string> coi_statements;
  std::vector<std::string> uncertainty_statements;

  static Shared for_spans(std::span<const ProvenanceSpan> spans, const AssemblyContext& ctx);
  friend bool operator==(const Shared&, const Shared&) = default;
};

// The instants of the session's GOOD_TAKE markers, in marker order.
std::vector<std::int64_t> good_takes(const RecordingSession& session);

// One passage per clip candidate that passed the editorial review, is neither REJECTED nor MERGED
// and has text, in the candidates' order (not ranked).
std::vector<Passage> passages_from_candidates(std::span<const ClipCandidate> candidates,
                                              std::span<const std::int64_t> good_takes);
// One passage per contiguous block of the transcript with twelve words or more (not ranked).
std::vector<Passage> passages_from_transcript(const TimecodedTranscript& transcript,
                                              std::span<const std::int64_t> good_takes);
// Highest score first, then the earlier start; stable.
void rank(std::vector<Passage>& passages);
// The ranked passages without those that repeat a better one in time or in words.
std::vector<Passage> dedupe(std::vector<Passage> ranked);

// "00:05–00:40" for each span (hours as "1:02:03" from one hour on), joined by ", ".
std::string span_label(std::span<const ProvenanceSpan> spans);
// The full text's sentences packed into messages of the X limit less eight (at least forty) and
// numbered "{text} {i}/{n}".
std::vector<std::string> thread_parts(std::string_view full_text, std::uint32_t x_limit);

// One proposal, with the annotations of its spans and its warnings.
DerivedProposal proposal(std::string_view session_id, contracts::PieceKind kind, std::string title,
                         std::vector<std::string> body, std::vector<ProvenanceSpan> spans,
                         const AssemblyContext& ctx, std::span<const std::string> left_out, std::string rationale,
                         std::optional<std::uint32_t> char_limit);

// The plan of a session. Never fails: whatever prevents a proposal becomes a note.
OneTakePlan build_plan(const RecordingSession& session, const TimecodedTranscript* transcript,
                       std::span<const ClipCandidate> candidates, std::span<const Claim> claims,
                       std::span<const contracts::ConflictDisclosure> disclosures, const PlatformLimits& limits);

// The draft script of an accepted text proposal: one scene "Texto", one FREE block per body entry.
contracts::Script script_from_proposal(const DerivedProposal& proposal, std::string_view project_id,
                                       std::string_view session_title);

// Whether a piece of this kind is a video (no draft script on acceptance).
bool is_video_kind(contracts::PieceKind kind) noexcept;

// ---- storage and commands -------------------------------------------------------------------------

// The session's stored proposals, oldest first, with the status and piece of their row; only
// those of `status` when one is given.
Result<std::vector<DerivedProposal>> stored(AppContext& ctx, std::string_view session_id,
                                            std::optional<std::string_view> status);

// The stored limits, or the defaults when none were ever stored (nothing is written then).
Result<PlatformLimits> limits(AppContext& ctx);
// Stores the limits when every one lies within 50..100000.
Result<PlatformLimits> set_limits(AppContext& ctx, const PlatformLimits& limits);

// "library.onetake_plan": plans the session and replaces its pending proposals in one transaction.
Result<OneTakePlan> plan(AppContext& ctx, std::string_view session_id);
// The session's master piece, found among its pieces or created.
Result<contracts::ContentPiece> master_piece(AppContext& ctx, const RecordingSession& session);
// "library.onetake_accept".
Result<OneTakeAccepted> accept(AppContext& ctx, const OneTakeAcceptArgs& args);
// "library.onetake_discard": true when a pending proposal became DISCARDED.
Result<bool> discard(AppContext& ctx, std::string_view id);

// The library area's two constant capability rows.
std::vector<contracts::capability::Capability> capabilities();

}  // namespace library::onetake
