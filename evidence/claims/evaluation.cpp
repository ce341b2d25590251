/*
 * Gathers what the rules need to judge a claim, runs them, and writes the outcome back only when
 * it differs. The context holds the linked sources with their texts, the cited spans, the conflict
 * disclosures and the fingerprint of the person's confirmation. `apply` copies the evaluation into
 * the claim and tells the caller whether a save is needed. A caller working through many claims
 * can pass one source cache to `eval_context`, so that a shared source is read once.
 */
#include "evidence/claims/evaluation.hpp"

#include <utility>

#include "contracts/ids.hpp"
#include "core/store/db.hpp"
#include "core/store/stored_evidence.hpp"
#include "core/store/stored_library.hpp"
#include "evidence/db.hpp"
#include "evidence/rules/evaluate.hpp"
#include "evidence/sources/meta.hpp"

namespace evidence::claims {

namespace {

using contracts::evidence::EvidenceRelation;
using contracts::evidence::EvidenceSpan;
using contracts::evidence::ReviewFinding;
using contracts::evidence::SourceRecord;

// Gives three outcomes: an error when the database fails, an empty optional when the claim has no
// confirmation row, and otherwise the stored fingerprint.
Result<std::optional<std::string>> confirmed_fingerprint(const AppContext& ctx, const std::string& claim_id) {
  auto lease = ctx.db->acquire();
  if (!lease) return contracts::fail(std::move(lease).error());
  auto stmt = core::store::Statement::prepare(**lease, "SELECT fingerprint FROM evidence_claim_confirmations WHERE claim_id = ?");
  if (!stmt) return contracts::fail(std::move(stmt).error());
  if (auto st = stmt->bind(1, claim_id); !st) return contracts::fail(std::move(st).error());
  auto row = stmt->step();
  if (!row) return contracts::fail(std::move(row).error());
  if (!*row) return std::optional<std::string>();
  return stmt->column_text(0);
}

// Compares position by position, so the same findings in another order count as different. Only
// these four fields matter: a difference in any other field does not by itself lead to a save.
bool same_findings(const std::vector<ReviewFinding>& a, const std::vector<ReviewFinding>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].rule != b[i].rule || a[i].source_id != b[i].source_id || a[i].resolved != b[i].resolved ||
        a[i].message != b[i].message) {
      return false;
    }
  }
  return true;
}

// Takes the type of the first link, in link order, that supports the claim at least partially and
// whose source was loaded with a known type. For links that contradict, support with an unknown
// type, and partially support with type T, the result is T.
contracts::EvidenceType evidence_type_of(const Claim& claim, const rules::EvalContext& ctx) {
  for (const auto& link : claim.links) {
    if (link.relation != EvidenceRelation::Supports && link.relation != EvidenceRelation::PartiallySupports) continue;
    const auto it = ctx.sources.find(link.source_id);
    if (it == ctx.sources.end()) continue;
    if (it->second.record.evidence_type != contracts::EvidenceType::Unknown) return it->second.record.evidence_type;
  }
  return contracts::EvidenceType::Unknown;
}

}  // namespace

// The list is capped at `kDisclosureLimit`. Callers fetch it once and pass it on, so a run over
// many claims does not read it for each one.
Result<std::vector<contracts::ConflictDisclosure>> conflicts(const AppContext& ctx) {
  return ctx.store->list_all<contracts::ConflictDisclosure>(kDisclosureLimit);
}

Result<rules::EvalContext> eval_context(const AppContext& ctx, const Claim& claim,
                                        const std::vector<contracts::ConflictDisclosure>& disclosures,
                                        SourceCache* cache) {
  rules::EvalContext out;
  for (const auto& link : claim.links) {
    // This branch is empty on purpose: two links may cite the same source with different spans,
    // and the second must still reach the span lookup below.
    if (out.sources.contains(link.source_id)) {
      // read already for this claim
    } else if (auto held = cache ? cache->find(link.source_id) : SourceCache::iterator{};
               cache && held != cache->end()) {
      // A cached entry without a value stands for a source already found missing; the link then
      // simply has no entry in the context.
      if (held->second) out.sources.emplace(link.source_id, *held->second);
    } else {
      auto source = ctx.store->find<SourceRecord>(link.source_id);
      if (!source) return contracts::fail(std::move(source).error());
      if (*source) {
        auto row = sources::meta_row(ctx, link.source_id);
        if (!row) return contracts::fail(std::move(row).error());
        rules::SourceCtx entry;
        entry.text.title = (*source)->title;
        entry.text.abstract_text = (*source)->abstract_text;
        // A source without a meta row keeps the default full text and validation note; its title
        // and abstract are still used.
        if (*row) {
          entry.text.full_text = (**row).fulltext;
          entry.validation_note = (**row).validation_note;
        }
        // The record is moved last because title and abstract were copied from it above. The cache
        // then gets a copy before the entry itself is moved into the context.
        entry.record = std::move(**source);
        if (cache) cache->emplace(link.source_id, entry);
        out.sources.emplace(link.source_id, std::move(entry));
      } else if (cache) {
        // Remembers the absence as well, so later claims of the run do not look the source up
        // again.
        cache->emplace(link.source_id, std::nullopt);
      }
    }
    if (link.evidence_span_id) {
      auto span = ctx.store->find<EvidenceSpan>(*link.evidence_span_id);
      if (!span) return contracts::fail(std::move(span).error());
      // A span that no longer exists is left out of the map and does not fail the evaluation.
      if (*span) out.spans[*link.evidence_span_id] = std::move(**span);
    }
  }
  out.conflicts = disclosures;
  auto fingerprint = confirmed_fingerprint(ctx, claim.id);
  if (!fingerprint) return contracts::fail(std::move(fingerprint).error());
  out.confirmed_fingerprint = std::move(*fingerprint);
  return out;
}

// Returns false and leaves the claim untouched, `updated_at` included, when nothing differs. The
// fingerprint and evidence type come from the context, the rest from the evaluation, so `ctx` must
// be the one the evaluation was made with.
bool apply(Claim& claim, const rules::Evaluation& evaluation, const rules::EvalContext& ctx) {
  const auto type = evidence_type_of(claim, ctx);
  const auto& fingerprint = ctx.confirmed_fingerprint;
  if (claim.status == evaluation.status && claim.validation_level == evaluation.validation_level &&
      claim.needs_rereview == evaluation.needs_rereview && claim.reviewed_fingerprint == fingerprint &&
      claim.evidence_type == type && same_findings(claim.findings, evaluation.findings)) {
    return false;
  }
  claim.status = evaluation.status;
  claim.validation_level = evaluation.validation_level;
  claim.needs_rereview = evaluation.needs_rereview;
  claim.reviewed_fingerprint = fingerprint;
  claim.evidence_type = type;
  claim.findings = evaluation.findings;
  claim.updated_at = contracts::ids::now_ts();
  return true;
}

// Reads its sources without a shared cache. The caller's claim is changed in place, and the
// evaluation is returned whether or not a save was needed.
Result<rules::Evaluation> evaluate_and_save(const AppContext& ctx, Claim& claim,
                                            const std::vector<contracts::ConflictDisclosure>& disclosures) {
  auto context = eval_context(ctx, claim, disclosures);
  if (!context) return contracts::fail(std::move(context).error());
  auto evaluation = rules::evaluate(claim, *context);
  if (apply(claim, evaluation, *context)) {
    if (auto st = evidence::db::put(ctx, claim); !st) return contracts::fail(std::move(st).error());
  }
  return evaluation;
}

Result<Claim> reevaluate(const AppContext& ctx, const std::string& claim_id) {
  auto found = ctx.store->find<Claim>(claim_id);
  if (!found) return contracts::fail(std::move(found).error());
  if (!*found) return contracts::fail(contracts::AppError::not_found(contracts::evidence::kClaimEntity));
  auto disclosures = conflicts(ctx);
  if (!disclosures) return contracts::fail(std::move(disclosures).error());
  Claim claim = std::move(**found);
  // `claim` is updated in place, so what is returned below matches the stored state.
  if (auto ev = evaluate_and_save(ctx, claim, *disclosures); !ev) return contracts::fail(std::move(ev).error());
  return claim;
}

std::string stored_text(const Claim& claim) { return contracts::json::to_text(claim); }

}  // namespace evidence::claims
