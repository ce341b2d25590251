// Hand-built claims and sources for the claim rules tests.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "evidence/rules/evaluate.hpp"

namespace rules_fixture {

namespace ce = contracts::evidence;
namespace r = evidence::rules;

// Plain description of one source for the tests. As an aggregate with defaults it lets a test name
// just the fields it cares about, as in {.id = "s2", .type = ...}. Left alone it is a validated
// randomized trial with a title but neither abstract nor full text, so text must be given before a
// rule can compare against it.
struct Src {
  std::string id = "s1";
  std::string title = "A study";
  std::optional<std::string> abstract_text;
  std::optional<std::string> full_text;
  contracts::EvidenceType type = contracts::EvidenceType::RandomizedTrial;
  ce::SourceValidationStatus status = ce::SourceValidationStatus::Validated;
  std::vector<ce::SourceNotice> notices = {};
  std::optional<std::string> language = std::nullopt;
  std::optional<std::string> note = std::nullopt;
  ce::SourceProvider provider = ce::SourceProvider::Pubmed;
};

// Spreads one Src over the engine's context. The full text goes into the SourceText alone and not
// into the record. Sources are keyed by id, so a second Src that keeps the default "s1" replaces
// the first.
inline void add(r::EvalContext& ctx, const Src& s) {
  r::SourceCtx c;
  c.record.id = s.id;
  c.record.title = s.title;
  c.record.abstract_text = s.abstract_text;
  c.record.evidence_type = s.type;
  c.record.validation_status = s.status;
  c.record.notices = s.notices;
  c.record.language = s.language;
  c.record.provider = s.provider;
  c.text = r::SourceText{s.title, s.abstract_text, s.full_text};
  c.validation_note = s.note;
  ctx.sources[s.id] = c;
}

// Supports is the default relation, so a plain link(id) makes the source count as backing for the
// claim.
inline ce::ClaimLink link(std::string source, ce::EvidenceRelation rel = ce::EvidenceRelation::Supports,
                          std::optional<std::string> span = std::nullopt) {
  ce::ClaimLink l;
  l.source_id = std::move(source);
  l.relation = rel;
  l.evidence_span_id = std::move(span);
  return l;
}

inline ce::Claim claim(std::string text, std::vector<ce::ClaimLink> links = {},
                       ce::ClaimKind kind = ce::ClaimKind::Factual) {
  ce::Claim c;
  c.id = "c1";
  c.text = std::move(text);
  c.kind = kind;
  c.links = std::move(links);
  return c;
}

// (rule, severity, source id, message) of every finding whose rule is in `rules` (all when empty).
using Row = std::tuple<std::string, ce::FindingSeverity, std::optional<std::string>, std::string>;
// Keeps the order in which the engine produced the findings, so comparing two row lists also
// checks their order.
inline std::vector<Row> rows(const r::Evaluation& e, const std::set<std::string>& rules = {}) {
  std::vector<Row> out;
  for (const auto& f : e.findings)
    if (rules.empty() || rules.count(f.rule)) out.emplace_back(f.rule, f.severity, f.source_id, f.message);
  return out;
}

inline std::vector<std::string> codes(const r::Evaluation& e) {
  std::vector<std::string> out;
  for (const auto& f : e.findings) out.push_back(f.rule);
  return out;
}

}  // namespace rules_fixture
