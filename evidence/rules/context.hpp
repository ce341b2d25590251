// What the claim rules read and what they answer: the text at hand for a source, one linked source
// as the rules see it, everything gathered for one claim before it is evaluated, and the result.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "contracts/editorial_records.hpp"
#include "contracts/evidence_records.hpp"

namespace evidence::rules {

// The text available for one source: its title, its abstract when the record has one, and a full
// text the user supplied lawfully.
struct SourceText {
  std::string title;
  std::optional<std::string> abstract_text;
  std::optional<std::string> full_text;

  // Title, abstract and full text joined by line breaks, absent parts left out.
  std::string all() const;
};

// One linked source: its stored record, its text and the note left by its last validation.
struct SourceCtx {
  contracts::evidence::SourceRecord record;
  SourceText text;
  std::optional<std::string> validation_note;
};

// Everything one evaluation reads, gathered by the caller.
struct EvalContext {
  std::vector<contracts::ConflictDisclosure> conflicts;
  std::optional<std::string> confirmed_fingerprint;
  std::map<std::string, SourceCtx> sources;                          // by source id
  std::map<std::string, contracts::evidence::EvidenceSpan> spans;  // by span id
};

struct Evaluation {
  std::vector<contracts::evidence::ReviewFinding> findings;  // in the order they were raised
  std::string fingerprint;                                   // 64 lower-case hex digits
  bool needs_rereview = false;
  contracts::ReviewStatus status = contracts::ReviewStatus::Revisar;
  contracts::evidence::ValidationLevel validation_level = contracts::evidence::ValidationLevel::Unchecked;
};

}  // namespace evidence::rules
