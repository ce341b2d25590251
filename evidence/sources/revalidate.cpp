/*
 * Asks the providers about stored sources again and writes back what they answer. `revalidate`
 * reads the source, picks one identifier, calls `lookup` without holding the write lock, and then
 * either saves through `upsert_onto`, marks the source as not found, or leaves it alone. The job
 * repeats this over a listing taken once at its start and counts the outcomes.
 */
#include "evidence/sources/revalidate.hpp"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "contracts/ids.hpp"
#include "contracts/json/dialect.hpp"
#include "core/store/stored_evidence.hpp"
#include "evidence/db.hpp"
#include "evidence/sources/store.hpp"

namespace evidence::sources {

namespace {

using contracts::AppError;
using contracts::evidence::SourceValidationStatus;

// Gives one identifier, the first present in this order: a source with both a DOI and a PMID is
// asked about by its DOI only. With none of the three there is nothing to ask, and the caller
// answers "SKIPPED".
std::optional<SourceIdentifier> identifier_of(const SourceRecord& r) {
  using Kind = SourceIdentifier::Kind;
  if (r.doi) return SourceIdentifier{Kind::Doi, *r.doi};
  if (r.pmid) return SourceIdentifier{Kind::Pmid, *r.pmid};
  if (r.openalex_id) return SourceIdentifier{Kind::OpenAlex, *r.openalex_id};
  return std::nullopt;
}

RevalidationResult unchanged(SourceRecord r, std::string outcome) {
  return RevalidationResult{std::move(r), std::move(outcome), {}, false};
}

// No provider knows the source any more: its stored copy is marked so, with its version raised
// once; a source already marked so is left as it is.
Result<RevalidationResult> mark_not_found(const AppContext& ctx, const std::string& id) {
  // The lock is taken only now, after the provider request, so the source is read again: it may
  // have been changed or deleted in the meantime.
  std::lock_guard guard(source_write_lock());
  auto held = ctx.store->find<SourceRecord>(id);
  if (!held) return contracts::fail(std::move(held).error());
  if (!*held) return contracts::fail(AppError::not_found("source"));
  SourceRecord copy = std::move(**held);
  if (copy.validation_status == SourceValidationStatus::NotFound) return unchanged(std::move(copy), "NOT_FOUND");
  copy.validation_status = SourceValidationStatus::NotFound;
  copy.version += 1;
  copy.last_checked_at = contracts::ids::now_ts();
  if (auto st = evidence::db::put(ctx, copy); !st) return contracts::fail(std::move(st).error());
  return RevalidationResult{std::move(copy), "NOT_FOUND", {}, true};
}

}  // namespace

Result<RevalidationResult> revalidate(const AppContext& ctx, const std::string& id, const ProviderCalls& calls) {
  auto read = ctx.store->find<SourceRecord>(id);
  if (!read) return contracts::fail(std::move(read).error());
  if (!*read) return contracts::fail(AppError::not_found("source"));
  SourceRecord old = std::move(**read);

  const auto ident = identifier_of(old);
  if (!ident) return unchanged(std::move(old), "SKIPPED");

  auto answer = lookup(ctx, *ident, calls);
  if (auto* found = std::get_if<Found>(&answer)) {
    // Saved by the source's own id, not by matching identifiers, so an answer with a different DOI
    // still lands on this row.
    auto stored = upsert_onto(ctx, old.id, std::move(found->record), found->partial);
    if (!stored) return contracts::fail(std::move(stored).error());
    RevalidationResult result{std::move(*stored), "OK", {}, false};
    // Only additions are reported: with notice A before and A and B now, the result lists B. A
    // notice that has gone is not listed.
    for (const auto n : result.source.notices) {
      if (std::find(old.notices.begin(), old.notices.end(), n) == old.notices.end()) result.new_notices.push_back(n);
    }
    // The version rises only when a significant field changed, so a check that merely renewed
    // `last_checked_at` counts as unchanged.
    result.changed = result.source.version != old.version;
    return result;
  }
  if (std::holds_alternative<NotFound>(answer)) return mark_not_found(ctx, old.id);
  return unchanged(std::move(old), "OFFLINE");
}

core::jobs::JobBody revalidate_all_job(ProviderCalls calls) {
  // The body owns its copy of `calls`, because it runs after this function has returned.
  return [calls = std::move(calls)](const core::jobs::Context& ctx, core::jobs::JobHandle& handle,
                                    const nlohmann::json&) -> contracts::Result<nlohmann::json> {
    auto listed = ctx->store->list_all<SourceRecord>(10000);
    if (!listed) return contracts::fail(std::move(listed).error());
    const float total = listed->empty() ? 1.0f : static_cast<float>(listed->size());
    std::uint32_t checked = 0, offline = 0, changed = 0;
    for (std::size_t i = 0; i < listed->size(); ++i) {
      if (handle.is_cancelled()) return contracts::fail(AppError::cancelled());
      // Reported before the work on each source: with four sources the steps are 0, 0.25, 0.5 and
      // 0.75.
      handle.report(static_cast<float>(i) / total, "Revalidando fuentes");
      auto result = revalidate(*ctx, (*listed)[i].id, calls);
      if (!result) {
        // Deleted since the listing: nothing left to check.
        if (result.error().code == contracts::ErrorCode::NotFound) continue;
        // Another error ends the job, but the sources already saved stay saved.
        return contracts::fail(std::move(result).error());
      }
      if (result->outcome == "OFFLINE") {
        ++offline;
      } else {
        // "NOT_FOUND" and "SKIPPED" count as checked too. One source updated, one newly marked as
        // not found and one offline give checked 2, offline 1, changed 2.
        ++checked;
      }
      if (result->changed) ++changed;
    }
    return nlohmann::json{{"checked", checked}, {"offline", offline}, {"changed", changed}};
  };
}

}  // namespace evidence::sources
