// The local idea ranking: the features of an idea, their Spanish labels, the explained score of an
// idea, the learned weights of one editorial line (or of all lines) built from the stored signals
// of the table feedback_events, the writes of those signals, and the ranking state with its reset,
// restore and on/off switch. Every statement restricts itself to subject_type 'idea': the
// editorial memory keeps rows of its own in the same table.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contracts/editorial_records.hpp"
#include "contracts/error.hpp"
#include "contracts/evidence_records.hpp"
#include "contracts/idea_records.hpp"
#include "contracts/ids.hpp"
#include "contracts/json/dialect.hpp"

namespace core::context {
struct AppContext;
}

namespace library::ranking {

using contracts::Idea;
using contracts::Result;
using contracts::Status;
using contracts::EditorialLine;
using contracts::evidence::SourceRecord;
using core::context::AppContext;

inline constexpr std::string_view kEnabledKey = "library.ranking.enabled";
inline constexpr std::string_view kResetKey = "library.ranking.reset_at";
inline constexpr std::uint32_t kHalfLifeDays = 120;
inline constexpr std::uint32_t kLineSignalsNeeded = 3;

struct RankContribution {
  std::string feature;
  std::string label;
  float points = 0;
  friend bool operator==(const RankContribution&, const RankContribution&) = default;
};
LUMI_JSON_RECORD(RankContribution, feature, label, points)

struct RankExplanation {
  float score = 0;
  std::vector<RankContribution> contributions;
  bool learned = false;
  friend bool operator==(const RankExplanation&, const RankExplanation&) = default;
};
LUMI_JSON_RECORD(RankExplanation, score, contributions, learned)
LUMI_JSON_EXTERN(RankExplanation)

// Decayed sums (positive, negative) per feature text, ordered by the text's bytes.
using Weights = std::map<std::string, std::pair<double, double>>;

struct Model {
  std::optional<std::string> line_id;
  std::optional<std::string> reset_at;
  Weights weights;
  std::uint32_t events_used = 0;
  bool enabled = true;
};

struct Accumulated {
  Weights weights;
  std::uint32_t count = 0;
};

// An instant read from an RFC 3339 text (date "T" time, optional fraction, "Z" or ±hh:mm).
std::optional<contracts::ids::Instant> parse_rfc3339(std::string_view text);
// (now − then) in days with fractions, 0 when negative or when `then` cannot be read.
double age_days(std::string_view then, const contracts::ids::Instant& now);
contracts::ids::Instant now_instant();

// ln((P + 1) / (N + 1)) clamped to −2..2, narrowed to float.
float learned_weight(double positive, double negative);

std::vector<std::string> idea_features(const Idea& idea, const std::vector<SourceRecord>& sources,
                                       const EditorialLine* line);
std::string feature_label(std::string_view feature);
RankExplanation explain(const Idea& idea, const std::vector<SourceRecord>& sources, const EditorialLine* line,
                        const Model& model, const contracts::ids::Instant& now);

Result<Model> load_model(AppContext& ctx, const std::optional<std::string>& line_id);
Result<Accumulated> accumulate(AppContext& ctx, const std::optional<std::string>& line_id,
                               const std::optional<std::string>& since, const contracts::ids::Instant& now);
Result<std::map<std::string, std::string>> reset_map(AppContext& ctx);

Status record_feedback(AppContext& ctx, const Idea& idea, std::string_view signal,
                       const std::optional<std::string>& reason, const std::vector<std::string>& features);
Result<std::int64_t> forget_feedback(AppContext& ctx, std::string_view idea_id);
// Forgets the idea's signals and, when `signal` is given, records it, in one write transaction,
// so that an idea never holds two signals however its decisions interleave.
Status replace_feedback(AppContext& ctx, const Idea& idea, const std::optional<std::string_view>& signal,
                        const std::optional<std::string>& reason, const std::vector<std::string>& features);

// ---- the ranking commands ------------------------------------------------------------------------

struct RankingArgs {
  std::optional<std::string> line_id;
  friend bool operator==(const RankingArgs&, const RankingArgs&) = default;
};
LUMI_JSON_RECORD(RankingArgs, line_id)

// The argument of every on/off switch of the library ("enabled", a boolean, required).
struct EnabledArg {
  bool enabled = false;
  friend bool operator==(const EnabledArg&, const EnabledArg&) = default;
};
LUMI_JSON_RECORD(EnabledArg, enabled)

struct LearnedWeight {
  std::string feature;
  std::string label;
  float weight = 0;
  float positive = 0;
  float negative = 0;
  friend bool operator==(const LearnedWeight&, const LearnedWeight&) = default;
};
LUMI_JSON_RECORD(LearnedWeight, feature, label, weight, positive, negative)

struct RankingState {
  bool enabled = true;
  std::optional<std::string> line_id;
  std::optional<std::string> reset_at;
  std::uint32_t half_life_days = kHalfLifeDays;
  std::uint32_t events_used = 0;
  std::vector<LearnedWeight> weights;
  std::string note;
  friend bool operator==(const RankingState&, const RankingState&) = default;
};
LUMI_JSON_RECORD(RankingState, enabled, line_id, reset_at, half_life_days, events_used, weights, note)
LUMI_JSON_EXTERN(RankingState)

Result<RankingState> state(AppContext& ctx, const std::optional<std::string>& line_id);
// Sets (or, restoring, removes) the scope's reset time: the line id, or "*" for all lines.
Status reset(AppContext& ctx, const std::optional<std::string>& line_id, bool restore);
Status set_enabled(AppContext& ctx, bool enabled);

}  // namespace library::ranking
