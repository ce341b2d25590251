// The records of the editing assistant that cross the command bus: the ten kinds of edit, the
// parameters of each (tagged by "type"), an accepted proposal, a refused operation, the answers of
// the six commands and their three argument records. Plain values; their JSON forms come from the
// dialect (positional forms included) and none of their fields has a default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "contracts/ai.hpp"
#include "contracts/edl_records.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/privacy_records.hpp"

namespace media::assistant {

using contracts::media::EditDecisionList;
using contracts::media::NormRect;
using contracts::media::TimeRange;
using contracts::media::TransitionStyle;

// The ten kinds, in this order; the index is also the index of the matching params variant.
enum class AssistantOpKind : std::uint8_t {
  Chapter,
  Transition,
  ContextCard,
  SubtitleEmphasis,
  CitationLabel,
  ZoomEmphasis,
  Cut,
  LowerThird,
  RegionHighlight,
  SectionFrame,
};
LUMI_JSON_ENUM(AssistantOpKind, (Chapter, "CHAPTER"), (Transition, "TRANSITION"), (ContextCard, "CONTEXT_CARD"),
               (SubtitleEmphasis, "SUBTITLE_EMPHASIS"), (CitationLabel, "CITATION_LABEL"),
               (ZoomEmphasis, "ZOOM_EMPHASIS"), (Cut, "CUT"), (LowerThird, "LOWER_THIRD"),
               (RegionHighlight, "REGION_HIGHLIGHT"), (SectionFrame, "SECTION_FRAME"))

inline constexpr std::size_t kOpKinds = 10;
// The kinds' names, by index.
inline constexpr std::string_view kOpKindNames[kOpKinds] = {
    "CHAPTER",      "TRANSITION", "CONTEXT_CARD", "SUBTITLE_EMPHASIS", "CITATION_LABEL",
    "ZOOM_EMPHASIS", "CUT",       "LOWER_THIRD",  "REGION_HIGHLIGHT",  "SECTION_FRAME"};

inline std::string_view kind_name(AssistantOpKind kind) noexcept {
  return kOpKindNames[static_cast<std::size_t>(kind)];
}
// The kind of exactly this name, byte for byte; nothing is trimmed or folded.
std::optional<AssistantOpKind> parse_kind(std::string_view name) noexcept;

enum class CardVariant : std::uint8_t { Full, Side };
LUMI_JSON_ENUM(CardVariant, (Full, "FULL"), (Side, "SIDE"))

namespace params {

struct Chapter {
  std::string title;
  bool show_label = false;
  friend bool operator==(const Chapter&, const Chapter&) = default;
};
LUMI_JSON_RECORD(Chapter, title, show_label)

struct Transition {
  TransitionStyle style = TransitionStyle::Fade;
  std::uint32_t duration_ms = 0;
  friend bool operator==(const Transition&, const Transition&) = default;
};
LUMI_JSON_RECORD(Transition, style, duration_ms)

struct ContextCard {
  std::string title;
  std::string body;
  CardVariant variant = CardVariant::Full;
  std::int64_t duration_ns = 0;
  std::string grounded_in;
  std::string origin;  // "transcripción" or the linked source's label
  friend bool operator==(const ContextCard&, const ContextCard&) = default;
};
LUMI_JSON_RECORD(ContextCard, title, body, variant, duration_ns, grounded_in, origin)

struct SubtitleEmphasis {
  std::vector<std::string> words;
  friend bool operator==(const SubtitleEmphasis&, const SubtitleEmphasis&) = default;
};
LUMI_JSON_RECORD(SubtitleEmphasis, words)

struct CitationLabel {
  std::string source_id;  // the source record's id, not the context's short reference
  std::optional<std::string> claim_id;
  std::string label;
  friend bool operator==(const CitationLabel&, const CitationLabel&) = default;
};
LUMI_JSON_RECORD(CitationLabel, source_id, claim_id, label)

struct ZoomEmphasis {
  double scale = 1.0;
  friend bool operator==(const ZoomEmphasis&, const ZoomEmphasis&) = default;
};
LUMI_JSON_RECORD(ZoomEmphasis, scale)

struct Cut {
  std::string text;  // the words spoken inside the removed span
  friend bool operator==(const Cut&, const Cut&) = default;
};
LUMI_JSON_RECORD(Cut, text)

struct LowerThird {
  std::string text;
  std::optional<std::string> subtitle;
  friend bool operator==(const LowerThird&, const LowerThird&) = default;
};
LUMI_JSON_RECORD(LowerThird, text, subtitle)

struct RegionHighlight {
  NormRect region;
  bool focus = false;
  std::string text;
  std::string element;  // an element's id, or a click's when anchored on a click
  friend bool operator==(const RegionHighlight&, const RegionHighlight&) = default;
};
LUMI_JSON_RECORD(RegionHighlight, region, focus, text, element)

struct SectionFrame {
  NormRect region;
  double scale = 1.0;
  std::string text;
  std::string element;
  friend bool operator==(const SectionFrame&, const SectionFrame&) = default;
};
LUMI_JSON_RECORD(SectionFrame, region, scale, text, element)

using AssistantParams = std::variant<Chapter, Transition, ContextCard, SubtitleEmphasis, CitationLabel, ZoomEmphasis,
                                     Cut, LowerThird, RegionHighlight, SectionFrame>;
LUMI_JSON_UNION_INTERNAL(AssistantParams, "type", (Chapter, "CHAPTER"), (Transition, "TRANSITION"),
                         (ContextCard, "CONTEXT_CARD"), (SubtitleEmphasis, "SUBTITLE_EMPHASIS"),
                         (CitationLabel, "CITATION_LABEL"), (ZoomEmphasis, "ZOOM_EMPHASIS"), (Cut, "CUT"),
                         (LowerThird, "LOWER_THIRD"), (RegionHighlight, "REGION_HIGHLIGHT"),
                         (SectionFrame, "SECTION_FRAME"))
LUMI_JSON_EXTERN(AssistantParams)

}  // namespace params

using params::AssistantParams;

inline AssistantOpKind kind_of(const AssistantParams& p) noexcept {
  return static_cast<AssistantOpKind>(p.index());
}

// One accepted edit, ready to apply.
struct AssistantProposal {
  std::string id;
  AssistantOpKind kind = AssistantOpKind::Chapter;
  TimeRange range;          // timeline
  TimeRange session_range;  // recording session
  std::string summary;
  std::string rationale;
  AssistantParams params;
  bool needs_manual_review = false;
  friend bool operator==(const AssistantProposal&, const AssistantProposal&) = default;
};
LUMI_JSON_RECORD(AssistantProposal, id, kind, range, session_range, summary, rationale, params, needs_manual_review)
LUMI_JSON_EXTERN(AssistantProposal)

// One refused operation. `kind` is the operation's own text, perhaps of no kind at all.
struct AssistantRejection {
  std::string kind;
  std::string rule;
  std::string reason;
  std::string summary;
  std::optional<TimeRange> range;
  friend bool operator==(const AssistantRejection&, const AssistantRejection&) = default;
};
LUMI_JSON_RECORD(AssistantRejection, kind, rule, reason, summary, range)
LUMI_JSON_EXTERN(AssistantRejection)

enum class AssistantMode : std::uint8_t { Ai, Offline };
LUMI_JSON_ENUM(AssistantMode, (Ai, "AI"), (Offline, "OFFLINE"))

struct AssistantResult {
  AssistantMode mode = AssistantMode::Offline;
  std::optional<std::string> model;
  std::string edl_id;
  std::uint32_t edl_revision = 0;
  std::vector<AssistantProposal> proposals;  // by range start
  std::vector<AssistantRejection> rejected;  // always empty offline
  std::vector<std::string> notes;
  friend bool operator==(const AssistantResult&, const AssistantResult&) = default;
};
LUMI_JSON_RECORD(AssistantResult, mode, model, edl_id, edl_revision, proposals, rejected, notes)
LUMI_JSON_EXTERN(AssistantResult)

struct AssistantPrepared {
  bool available = false;
  std::optional<std::string> reason;
  std::optional<contracts::ai::PendingAiRequest> pending;
  std::uint32_t sentences = 0;
  std::uint32_t sources = 0;
  std::uint32_t screen_elements = 0;
  std::uint32_t clicks = 0;
  friend bool operator==(const AssistantPrepared&, const AssistantPrepared&) = default;
};
LUMI_JSON_RECORD(AssistantPrepared, available, reason, pending, sentences, sources, screen_elements, clicks)

struct AssistantCancelled {
  bool in_flight = false;
  friend bool operator==(const AssistantCancelled&, const AssistantCancelled&) = default;
};
LUMI_JSON_RECORD(AssistantCancelled, in_flight)

struct AssistantApplied {
  EditDecisionList edl;
  std::vector<std::string> applied;
  std::vector<AssistantRejection> skipped;
  friend bool operator==(const AssistantApplied&, const AssistantApplied&) = default;
};
LUMI_JSON_RECORD(AssistantApplied, edl, applied, skipped)

struct AssistantEdlArg {
  std::string edl_id;
};
LUMI_JSON_RECORD(AssistantEdlArg, edl_id)

struct AssistantRunArgs {
  std::string token;
};
LUMI_JSON_RECORD(AssistantRunArgs, token)

struct AssistantApplyArgs {
  EditDecisionList edl;
  std::vector<AssistantProposal> proposals;
};
LUMI_JSON_RECORD(AssistantApplyArgs, edl, proposals)

}  // namespace media::assistant
