// A recorded talk turned into a draft script: the newest transcript of a recording session (or a
// time range of it) joined into paragraphs, one free block per paragraph, scenes of about three
// minutes titled with their time span, and a provenance row per block naming where it was said.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/audience.hpp"
#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/media_records.hpp"
#include "contracts/script_records.hpp"
#include "core/context/context.hpp"

namespace editorial::reuse {

struct ReuseTranscriptArgs {
  std::string session_id;
  std::optional<std::string> title;
  std::optional<contracts::PieceKind> kind;
  std::optional<contracts::Audience> audience;
  std::optional<std::int64_t> from_ns;
  std::optional<std::int64_t> to_ns;
};
LUMI_JSON_RECORD(ReuseTranscriptArgs, session_id, title, kind, audience, from_ns, to_ns)

// Where one block of a script made from a transcript was said.
struct BlockProvenance {
  std::string block_id;
  std::string session_id;
  std::string transcript_id;
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  friend bool operator==(const BlockProvenance&, const BlockProvenance&) = default;
};
LUMI_JSON_RECORD(BlockProvenance, block_id, session_id, transcript_id, start_ns, end_ns)

struct ReuseTranscriptResult {
  contracts::Script script;
  std::vector<BlockProvenance> provenance;  // one per block, in block order
  std::vector<std::string> warnings;
  std::optional<std::uint32_t> privacy_critical;  // null when no privacy scanner is registered
  friend bool operator==(const ReuseTranscriptResult&, const ReuseTranscriptResult&) = default;
};
LUMI_JSON_RECORD(ReuseTranscriptResult, script, provenance, warnings, privacy_critical)

struct Paragraph {
  std::string text;
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  friend bool operator==(const Paragraph&, const Paragraph&) = default;
};

// A silence longer than this between two segments closes a paragraph.
inline constexpr std::int64_t kParagraphGapNs = 1'200'000'000;
// A paragraph of at least this many words closes at the end of a sentence.
inline constexpr std::size_t kParagraphSentenceWords = 70;
// A paragraph starting this long after its scene's start opens a new scene.
inline constexpr std::int64_t kSceneSpanNs = 180'000'000'000;

inline constexpr std::string_view kReuseSummary = "Creación desde transcripción";
inline constexpr std::string_view kNoTextInRange = "La transcripción no tiene texto en ese tramo.";
inline constexpr std::string_view kUnreviewedWarning = "Hay tramos de la transcripción sin revisar a mano.";

// Segments, in the order given, joined into paragraphs: blank segments are skipped (they do not
// move the last end); a paragraph closes before a segment that starts more than 1.2 s after the
// last end, or once it holds 70 words or more and ends with ".", "?", "!" or "…". Texts are
// trimmed and joined with one space. Differences of times saturate instead of overflowing.
std::vector<Paragraph> group_segments(const std::vector<const contracts::media::TranscriptSegment*>& segments);

// "mm:ss" with at least two digits each; negative times are 00:00; minutes do not wrap into hours.
std::string mmss(std::int64_t ns);

// "editorial.reuse_transcript".
contracts::Result<ReuseTranscriptResult> reuse_transcript(core::context::AppContext& ctx,
                                                          const ReuseTranscriptArgs& args);

// "editorial.script_provenance": the rows of a script, earliest start first; none for a script
// not made from a transcript or an unknown id.
contracts::Result<std::vector<BlockProvenance>> provenance(core::context::AppContext& ctx, std::string_view script_id);

}  // namespace editorial::reuse
