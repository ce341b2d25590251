/*
 * Runs the search strategies that are due and decides when to do so without being asked. The
 * scheduler's cycle asks anything_due and, on a yes, queues a job through submit; the body from
 * refresh_job decodes the payload and hands over to refresh, which walks the strategies one by one
 * through run_one. Provider failures end up as counts and messages in the result, while storage
 * failures and cancellation end the job with an error.
 */
#include <fmt/format.h>

#include <map>
#include <mutex>

#include "contracts/ids.hpp"
#include "contracts/json/dialect.hpp"
#include "core/log/log.hpp"
#include "core/settings/settings.hpp"
#include "library/areas/novelties.hpp"
#include "library/ranking/ranking.hpp"

namespace library::areas::novelties {

using contracts::AppError;
using contracts::fail;

namespace {

// One refresh at a time in this process: a refresh that starts while another is still finishing
// waits for it, so two never write the same strategies' state together.
std::mutex& refresh_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

Result<NoveltiesRefreshResult> refresh(AppContext& ctx, const NoveltiesRefreshArgs& args,
                                       contracts::traits::ProgressSink& progress) {
  // Held for the whole run, so a second refresh sees the state the first one stored and its due
  // checks skip what has just run.
  std::lock_guard single(refresh_lock());
  NoveltiesRefreshResult result;
  auto list = enabled_strategies(ctx, args.focus_area_id);
  if (!list) return fail(std::move(list.error()));
  if (list->empty()) {
    result.messages.emplace_back(kNoStrategies);
    return result;
  }
  // Leaves before any state is written, so offline mode adds no failures and no waits to the
  // strategies.
  if (ctx.egress && ctx.egress->offline_mode()) {
    result.offline = true;
    result.skipped = static_cast<std::uint32_t>(list->size());
    result.messages.push_back(fmt::format("{} {}", kOfflineSentence, kReminder));
    return result;
  }
  const float n = static_cast<float>(list->size());
  // Read once, so the due checks of a long refresh all compare against the same instant.
  const auto now = Clock::now();
  // Providers that went offline or hit their limit during this refresh, by the outcome that
  // stopped them. Their remaining strategies send no request; the other provider's go on.
  std::map<std::string, NetOutcome> stopped;
  for (std::size_t i = 0; i < list->size(); ++i) {
    SearchStrategy& s = (*list)[i];
    // Cancellation is noticed only between strategies. Runs already finished stay stored, though
    // their counts are not returned.
    if (progress.is_cancelled()) return fail(AppError::cancelled());
    progress.report(static_cast<float>(i) / n, fmt::format("Consultando {}", strategies::provider_label(s.provider)));
    if (const auto hit = stopped.find(s.provider); hit != stopped.end()) {
      if (hit->second == NetOutcome::Offline) {
        ++result.skipped;
        continue;
      }
      // The limit belongs to the provider, so this strategy gets its own counted failure and next
      // attempt without a request. Otherwise the next refresh would find it free to run at once.
      ++result.rate_limited;
      const std::string last_error = strategies::outcome_message(s.provider, NetOutcome::RateLimited,
                                                                 AppError::internal(""));
      if (auto st = state_failed(ctx, s, NetOutcome::RateLimited, last_error, s.query); !st) {
        return fail(std::move(st.error()));
      }
      s.last_run_at = contracts::ids::now_ts();
      s.last_outcome = "RATE_LIMITED";
      if (auto st = ctx.store->put(s); !st) return fail(std::move(st.error()));
      continue;
    }
    if (!args.force) {
      auto d = due(ctx, s, now);
      if (!d) return fail(std::move(d.error()));
      if (!*d) {
        ++result.skipped;
        continue;
      }
    }
    auto outcome = run_one(ctx, s, result);
    if (!outcome) return fail(std::move(outcome.error()));
    // A plain error is left out on purpose of the map: a bad query in one strategy says nothing
    // about the provider's other strategies.
    if (*outcome == NetOutcome::Offline || *outcome == NetOutcome::RateLimited) stopped.emplace(s.provider, *outcome);
  }
  if (result.offline) result.messages.emplace_back(kReminder);
  progress.report(1.0f, "Novedades actualizadas");
  ctx.events.entity_changed("novelty", "refresh");
  return result;
}

core::jobs::JobBody refresh_job() {
  return [](const core::jobs::Context& ctx, core::jobs::JobHandle& handle,
            const nlohmann::json& payload) -> Result<nlohmann::json> {
    auto args = contracts::json::from_value<NoveltiesRefreshArgs>(payload);
    if (!args) return fail(AppError::from_json(args.error().text()));
    auto result = refresh(*ctx, *args, handle);
    if (!result) return fail(std::move(result.error()));
    return contracts::json::to_value(*result);
  };
}

// The payload keys must match the fields of NoveltiesRefreshArgs, because refresh_job decodes them
// back into that record. No area is sent as an explicit null, meaning all areas of the profile.
Result<contracts::jobs::JobStatus> submit(const std::shared_ptr<AppContext>& ctx, const NoveltiesRefreshArgs& args) {
  const nlohmann::json payload = {
      {"focus_area_id", args.focus_area_id ? nlohmann::json(*args.focus_area_id) : nlohmann::json(nullptr)},
      {"force", args.force},
  };
  return ctx->jobs->submit(ctx, kRefreshKind, kRefreshTitle, std::nullopt, std::string(kRefreshSubject), payload);
}

// Only anything_due reads this switch, so turning it off stops automatic queueing but neither a
// job already queued nor a refresh asked for by hand.
Status set_auto(AppContext& ctx, bool enabled) { return core::settings::set(*ctx.db, kAutoRefreshKey, enabled); }

std::vector<contracts::capability::Capability> capabilities() {
  return {{"library.novelties", "Novedades por área (PubMed y OpenAlex)", contracts::capability::Availability::Available,
           "Estrategias de búsqueda deterministas y editables a partir de descriptores MeSH confirmados en la NLM. Se "
           "ejecutan solo con la aplicación abierta y a través de la lista de destinos permitidos.",
           "E-utilities (NLM) y OpenAlex"}};
}

// Checks the cheap switches before touching the strategies, and stops at the first one that is
// due. With no stored setting, automatic search counts as on.
Result<bool> anything_due(AppContext& ctx, Clock::time_point now) {
  auto on = core::settings::get_or<bool>(*ctx.db, kAutoRefreshKey, true);
  if (!on) return fail(std::move(on.error()));
  if (!*on) return false;
  if (ctx.egress && ctx.egress->offline_mode()) return false;
  auto list = enabled_strategies(ctx, std::nullopt);
  if (!list) return fail(std::move(list.error()));
  for (const auto& s : *list) {
    auto d = due(ctx, s, now);
    if (!d) return fail(std::move(d.error()));
    if (*d) return true;
  }
  return false;
}

std::shared_ptr<core::rt::PeriodicTask> spawn_scheduler(const std::shared_ptr<AppContext>& ctx,
                                                        SchedulerOptions options) {
  std::function<Clock::time_point()> now = std::move(options.now);
  if (!now) now = [] { return Clock::now(); };
  return core::rt::PeriodicTask::start_weak(
      std::weak_ptr<AppContext>(ctx), options.first_wait,
      [now = std::move(now), pause = options.pause](
          const std::shared_ptr<AppContext>& c) -> std::optional<std::chrono::milliseconds> {
        // An error while deciding is dropped: the next cycle decides again.
        if (auto go = anything_due(*c, now()); go && *go) {
          // Sent without force, so refresh repeats the due check for each strategy when the job
          // runs.
          if (auto job = submit(c, NoveltiesRefreshArgs{}); !job) {
            core::log::get("library")->warn("no se pudo programar la búsqueda de novedades (error: {}: {})",
                                            contracts::error_code_text(job.error().code), job.error().message);
          }
        }
        // Returned whether or not a job was queued, so a failed check or submission just waits for
        // the next cycle.
        return pause;
      },
      std::move(options.loop));
}

}  // namespace library::areas::novelties
