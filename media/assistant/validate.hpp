// The checks every edit operation passes before the user sees it, whatever its origin: times
// resolved and snapped to what is said, mapped to the recording, parameters bounded, and the
// density of each kind kept down. One checker per batch; every accepted operation adds itself to
// the batch's density, a refused one changes nothing. A refusal is never an error: it becomes an
// `AssistantRejection` with a fixed rule code and a Spanish reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "contracts/media_records.hpp"
#include "media/assistant/context.hpp"
#include "media/assistant/raw_op.hpp"
#include "media/assistant/records.hpp"

namespace media::assistant::validate {

// What a batch must not crowd: what the edit already has, then what the batch accepted.
struct Density {
  std::vector<std::int64_t> chapters;     // starts
  std::vector<std::int64_t> transitions;  // midpoints
  std::vector<std::int64_t> cards;        // starts
  std::vector<TimeRange> emphases;
  std::vector<TimeRange> zooms;
  std::vector<TimeRange> regions;
  std::vector<std::pair<std::string, TimeRange>> citations;  // source id, span
  bool lower_third = false;
  friend bool operator==(const Density&, const Density&) = default;
};

// The density of the enabled items of the edit, in track and item order.
Density seed(const EditDecisionList& edl);

// A failed step: a rule code and the reason for the user.
struct Refusal {
  std::string rule;
  std::string reason;
  friend bool operator==(const Refusal&, const Refusal&) = default;
};

template <class T>
using Step = std::variant<T, Refusal>;

// A point or span on both clocks.
struct Point {
  std::int64_t at = 0;       // timeline
  std::int64_t session = 0;  // recording session
};
struct Span {
  TimeRange range;
  TimeRange session;
};

using Outcome = std::variant<AssistantProposal, AssistantRejection>;

struct Checker {
  Density density;
  const AssistantContext& context;
  // The safety review of the edit as it stands, before any cut of the batch: the same for every cut,
  // so it is made once, by the first cut that needs it.
  mutable std::optional<contracts::media::EditorialSafety> review_before;

  Checker(const AssistantContext& ctx) : density(seed(ctx.edl)), context(ctx) {}
  // The checker keeps a reference: a context that ends with the statement would leave it dangling.
  Checker(const AssistantContext&&) = delete;

  // The operation's proposal or its refusal; grows `density` when accepted.
  Outcome check(const RawOp& op);

  static Step<TimeRange> raw_range(const AssistantContext& ctx, const RawOp& op, bool point_allowed);
  static std::vector<Point> piece_edges(const AssistantContext& ctx);
  static Step<Point> aligned_point(const AssistantContext& ctx, const RawOp& op);
  static Step<Span> aligned(const AssistantContext& ctx, const RawOp& op);
  static AssistantProposal proposal(AssistantOpKind kind, TimeRange range, TimeRange session, std::string summary,
                                    const RawOp& op, AssistantParams params, bool needs_manual_review);
  static AssistantRejection rejection(const RawOp& op, Refusal refusal);

  Step<AssistantProposal> chapter(const RawOp& op);
  Step<AssistantProposal> transition(const RawOp& op);
  Step<AssistantProposal> zoom(const RawOp& op);
  Step<AssistantProposal> lower_third(const RawOp& op);
  Step<AssistantProposal> citation(const RawOp& op);
  Step<AssistantProposal> emphasis(const RawOp& op);
  Step<AssistantProposal> card(const RawOp& op);
  // Reads the context only: two cuts of one batch are never measured against each other.
  Step<AssistantProposal> cut(const RawOp& op) const;
  // REGION_HIGHLIGHT and SECTION_FRAME: the rectangle comes from the screen map, never the operation.
  Step<AssistantProposal> region(AssistantOpKind kind, const RawOp& op);
};

// ---- grounding of context cards ---------------------------------------------------------------------

// One passage that may ground a card, with where it comes from ("transcripción" or a source's label).
struct CorpusEntry {
  std::string label;
  std::string passage;
  friend bool operator==(const CorpusEntry&, const CorpusEntry&) = default;
};

// Every sentence whole, then per source its title whole and the passages of its verified quotes and
// of its abstract (cut after . ; ? !, never at a point between two digits, kept above 12 characters).
std::vector<CorpusEntry> card_corpus(const AssistantContext& ctx);

// The passage that grounds a card and its label.
struct Grounding {
  std::string grounded_in;
  std::string origin;
  friend bool operator==(const Grounding&, const Grounding&) = default;
};

// Whether the card (title and body already cleaned; the body may be empty) says only what the corpus
// says: no new figure, hardly any unknown word, one passage it comes from, and against that passage no
// change of certainty, no added negation and no added recommendation.
Step<Grounding> ground_card(std::string_view title, std::string_view body, const std::vector<CorpusEntry>& corpus);

// A whole answer checked: chapters first (their kind name exactly "CHAPTER"), then the rest, each in
// answer order, every accepted one counting for those after it. The proposals come out by start
// (stable), the rejections in answer order. Never fails.
struct Batch {
  std::vector<AssistantProposal> proposals;
  std::vector<AssistantRejection> rejections;
};
Batch validate_all(const AssistantContext& ctx, std::vector<RawOp> ops);

// The session time of a timeline time: through the first pair holding it, else the session end of
// the first pair ending exactly there.
std::optional<std::int64_t> session_of(const std::vector<ReferenceItem>& ranges, std::int64_t t);

// ---- text helpers -----------------------------------------------------------------------------------

// The words joined by single spaces, cut to `limit` characters; no text gives the empty text.
std::string clean(const std::optional<std::string>& text, std::size_t limit);
// Whole minutes, a colon and two-digit seconds ("1:30"); a negative time is 0:00.
std::string clock(std::int64_t ns);
// The text between guillemets, cut to 80 characters with an ellipsis.
std::string quote(std::string_view text);
// The first needle found in the text as a whole phrase (between spaces or at the ends).
std::optional<std::string> contains_any(std::string_view text, const std::vector<std::string>& needles);

}  // namespace media::assistant::validate
