// Small pure checks on the text of a claim and of its sources, shared by the claim rules and the
// claim commands: the confirmation fingerprint, literal quotes, ratio statistics, confidence
// levels, the finding constructor and whether a claim may be confirmed. No input or output; the
// only outside reading is the new identifier of each finding.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "evidence/rules/context.hpp"
#include "evidence/text.hpp"

namespace evidence::rules {

// SHA-256 over the normalised sentence, "|Kind|" and the sorted link entries
// ("source@version:Relation:span" joined by ";"), as 64 lower-case hex digits. The version is
// that of the record `ctx.sources` holds for the link, 0 when it holds none.
std::string fingerprint(const contracts::evidence::Claim& claim, const EvalContext& ctx);

// Excerpts between «», “” or plain double quotes: at least 12 characters and 4 words, untrimmed.
std::vector<std::string> literal_quotes(std::string_view text);

// Whether `excerpt` occurs in `text` once both are NFC, lower-cased and whitespace-squashed.
// An excerpt that squashes to nothing is never contained.
bool contains_literal(std::string_view text, std::string_view excerpt);

// The first part holding the excerpt: abstract, then full text, then title.
std::optional<contracts::evidence::SpanLocation> locate_quote(const SourceText& text, std::string_view excerpt);

// Values (0 < v < 10) of odds, hazard, rate and risk ratios written in the text, in text order.
std::vector<double> ratios(std::string_view text, bool dot_decimal);

// Whether a 90, 95 or 99 of `text` is the level of a confidence interval.
bool is_confidence_level(std::string_view text, const evidence::text::Num& num);

contracts::evidence::ReviewFinding finding(std::string rule, contracts::evidence::FindingSeverity severity,
                                           const contracts::evidence::Claim& claim,
                                           std::optional<std::string> source_id, std::string message,
                                           std::optional<std::string> suggestion);

struct Confirmability {
  bool confirmable = true;
  std::string refusal;  // the messages of the pending findings joined by " · "
};
// Pending REVIEW or BLOCKING findings stand in the way; DEPENDENCY_CHANGED never does, since
// confirming again is what clears it.
Confirmability confirmable(const std::vector<contracts::evidence::ReviewFinding>& findings);

// The expression held by `cell`, compiled on first use (UTF, UCP).
const privacy::detector::Pattern& rx(evidence::text::PatternCell& cell, std::string_view pattern);

}  // namespace evidence::rules
