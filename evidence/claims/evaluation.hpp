// Connecting a stored claim to the claim rules: the declared conflicts of interest, the context of
// one claim (its linked sources with their texts and validation notes, its quoted spans, its
// confirmation fingerprint), folding an evaluation into the claim, and evaluating and saving it
// when that changed it. Every write goes through the evidence store.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "contracts/editorial_records.hpp"
#include "contracts/error.hpp"
#include "contracts/evidence_records.hpp"
#include "core/context/context.hpp"
#include "evidence/rules/context.hpp"

namespace evidence::claims {

using contracts::Result;
using contracts::Status;
using contracts::evidence::Claim;
using core::context::AppContext;

// At most this many disclosures, most recently updated first, serve one evaluation run.
inline constexpr std::int64_t kDisclosureLimit = 1000;

Result<std::vector<contracts::ConflictDisclosure>> conflicts(const AppContext& ctx);

// Linked sources as one extraction run has read them, by id (none: no such source stored), so
// that claims citing the same source read it once per run.
using SourceCache = std::map<std::string, std::optional<rules::SourceCtx>>;

// Each linked source read once (record, text and note from one read of its side row; from `cache`
// when it holds the source, and kept there), each quoted span, a copy of the disclosures and the
// stored confirmation fingerprint. Missing sources and spans are left out; the first failing read
// is returned.
Result<rules::EvalContext> eval_context(const AppContext& ctx, const Claim& claim,
                                        const std::vector<contracts::ConflictDisclosure>& disclosures,
                                        SourceCache* cache = nullptr);

// Writes the evaluation into the claim; false, with the claim untouched, when status, level,
// re-review flag, reviewed fingerprint, evidence type and the findings (compared position by
// position on rule, source, resolved and message) are all unchanged.
bool apply(Claim& claim, const rules::Evaluation& evaluation, const rules::EvalContext& ctx);

// Context, rules and apply; the claim is saved only when apply changed it.
Result<rules::Evaluation> evaluate_and_save(const AppContext& ctx, Claim& claim,
                                            const std::vector<contracts::ConflictDisclosure>& disclosures);

// The stored claim evaluated again against the current disclosures, saved when that changed it.
Result<Claim> reevaluate(const AppContext& ctx, const std::string& claim_id);

// The compact stored text of a claim, the form compared before and after an evaluation.
std::string stored_text(const Claim& claim);

}  // namespace evidence::claims
