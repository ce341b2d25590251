/*
 * A run is submitted as a job whose body reads the optional watch id from the payload and hands it
 * to check_all. That loads the watches, checks the chosen ones in turn through check_watch with
 * one shared cache, and merges each result into its stored row. The summary is added up on the way
 * and stored only after the last watch, so an ended or cancelled run leaves the previous summary
 * in place, while watches already saved stay saved.
 */
#include "evidence/guardian/run.hpp"

#include <utility>
#include <vector>

#include "contracts/ids.hpp"
#include "core/settings/settings.hpp"
#include "core/store/db.hpp"
#include "evidence/db.hpp"
#include "evidence/guardian/alerts.hpp"
#include "evidence/guardian/store.hpp"

namespace evidence::guardian {

namespace {

using contracts::evidence::GuardianWatch;
using core::store::Connection;
using core::store::Statement;

constexpr std::string_view kReadWatch = "SELECT data FROM guardian_watches WHERE id = ?";

// Writes what the check changed onto the stored row, read again under the write lock; false when
// the row is gone (nothing is written then).
Result<bool> save_checked(const AppContext& ctx, const GuardianWatch& checked) {
  bool saved = false;
  auto done = evidence::db::retry_busy([&]() -> contracts::Status {
    // Reset on each attempt, since retry_busy can run this body again and a value from an earlier
    // attempt must not survive.
    saved = false;
    return core::store::with_write_transaction(*ctx.db, [&](Connection& conn) -> contracts::Status {
      auto read = Statement::prepare(conn, kReadWatch);
      if (!read) return contracts::fail(std::move(read).error());
      if (auto st = read->bind(1, checked.id); !st) return st;
      auto row = read->step();
      if (!row) return contracts::fail(std::move(row).error());
      // Success without a write: the transaction ends normally and saved stays false.
      if (!*row) return {};
      auto stored = contracts::json::from_text<GuardianWatch>(read->column_text(0).value_or(""));
      if (!stored) return contracts::fail(contracts::AppError::from_json(stored.error().text()));
      // Only these three fields come from the checked copy, which was loaded at the start of the
      // run; writing all of it would undo changes made since.
      stored->source_id = checked.source_id;
      stored->last_checked_at = checked.last_checked_at;
      stored->last_outcome = checked.last_outcome;
      if (auto st = save_watch_row(conn, *stored); !st) return st;
      saved = true;
      return {};
    });
  });
  if (!done) return contracts::fail(std::move(done).error());
  // Announced after the transaction has returned, so a listener that reads the watch again finds
  // the new values.
  if (saved) ctx.events.entity_changed(kWatchEntity, checked.id);
  return saved;
}

Result<bool> watch_exists(const AppContext& ctx, const std::string& id) {
  auto found = watch_by_id(ctx, id);
  if (!found) return contracts::fail(std::move(found).error());
  return found->has_value();
}

}  // namespace

Result<GuardianCheckSummary> check_all(const AppContext& ctx, const std::optional<std::string>& watch_id,
                                       contracts::traits::ProgressSink& progress, const CheckCalls& calls) {
  auto all = watches(ctx);
  if (!all) return contracts::fail(std::move(all).error());
  std::vector<GuardianWatch> kept;
  for (auto& w : *all) {
    // A named watch that is disabled or unknown leaves the list empty. The run then still succeeds
    // and stores a summary with zero counts.
    if (w.enabled && (!watch_id || w.id == *watch_id)) kept.push_back(std::move(w));
  }
  // At least 1, so the divisor is never zero. With 4 watches the reported progress is 0, 0.25, 0.5
  // and 0.75.
  const float d = static_cast<float>(std::max<std::size_t>(kept.size(), 1));
  GuardianCheckSummary summary;
  summary.checked_at = contracts::ids::now_ts();
  // Lives for this run alone, so the next run lists claims and pieces afresh.
  RunCache cache;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (!progress.report(static_cast<float>(i) / d, kCheckStep)) return contracts::fail(contracts::AppError::cancelled());
    GuardianWatch& watch = kept[i];
    auto found = check_watch(ctx, watch, calls, &cache);
    if (!found) {
      // A watch deleted while it was checked makes its alert or seen-id writes fail on the
      // foreign key: that watch is skipped, the run goes on.
      auto exists = watch_exists(ctx, watch.id);
      // Skips only when the lookup worked and found no row. If the lookup fails too, the check's
      // own error is the one returned.
      if (exists && !*exists) continue;
      return contracts::fail(std::move(found).error());
    }
    if (watch.last_outcome && *watch.last_outcome == kOutcomeOffline) {
      ++summary.offline;
    } else {
      // NOT_FOUND counts here as well, because the provider did answer.
      ++summary.checked;
    }
    // Added before the save, so the alerts count even if the watch is deleted before its row is
    // written; save_checked then answers false, which is no failure.
    summary.new_alerts += *found;
    if (auto saved = save_checked(ctx, watch); !saved) return contracts::fail(std::move(saved).error());
  }
  if (auto st = core::settings::set(*ctx.db, kLastRunSetting, summary); !st) return contracts::fail(std::move(st).error());
  return summary;
}

core::jobs::JobBody check_job(CheckCalls calls) {
  return [calls = std::move(calls)](const core::jobs::Context& ctx, core::jobs::JobHandle& handle,
                                    const nlohmann::json& payload) -> contracts::Result<nlohmann::json> {
    std::optional<std::string> watch_id;
    if (payload.is_object()) {
      auto it = payload.find("watch_id");
      // A null or non-text watch_id leaves the optional empty, which means all enabled watches.
      if (it != payload.end() && it->is_string()) watch_id = it->get<std::string>();
    }
    auto summary = check_all(*ctx, watch_id, handle, calls);
    if (!summary) return contracts::fail(std::move(summary).error());
    return contracts::json::to_value(*summary);
  };
}

Result<contracts::jobs::JobStatus> start_check(const std::shared_ptr<AppContext>& ctx, const GuardianCheckArgs& args) {
  nlohmann::json payload = nlohmann::json::object();
  // Null stands for all watches; the scheduler sends an empty object instead, and check_job reads
  // both the same way.
  payload["watch_id"] = args.watch_id ? nlohmann::json(*args.watch_id) : nlohmann::json();
  return ctx->jobs->submit(ctx, kCheckKind, kCheckTitle, std::nullopt,
                           args.watch_id ? *args.watch_id : std::string(kAllSubject), payload);
}

}  // namespace evidence::guardian
