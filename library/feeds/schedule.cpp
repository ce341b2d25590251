/*
 * Decides when the idea feeds are due for a refresh, queues that refresh as a job and reports the
 * state of the feeds. A periodic task asks refresh_due on each pass and calls submit when the
 * answer is yes; the fetching is left to the job. The on/off setting and the time of the last
 * refresh are read from the settings store each time, so a change made through set_auto counts
 * from the next pass.
 */
#include <chrono>

#include "contracts/ids.hpp"
#include "core/log/log.hpp"
#include "core/settings/settings.hpp"
#include "library/feeds/feeds.hpp"
#include "library/ranking/ranking.hpp"

namespace library::feeds {

namespace {

using contracts::fail;

// Whole seconds from `then` to `now`, the fraction dropped (negative when `then` is later).
std::int64_t whole_seconds_since(const contracts::ids::Instant& then, std::chrono::system_clock::time_point now) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  // The product is taken in 128 bits because seconds times 1,000,000,000 overflows 64 bits for
  // dates a few centuries away from 1970. The division truncates toward zero: 3599.9 s gives 3599
  // and -0.5 s gives 0.
  const __int128 diff = static_cast<__int128>(ns) - (static_cast<__int128>(then.seconds) * 1'000'000'000 + then.nanos);
  return static_cast<std::int64_t>(diff / 1'000'000'000);
}

}  // namespace

Result<bool> auto_enabled(const AppContext& ctx) {
  return core::settings::get_or<bool>(*ctx.db, kAutoRefreshKey, true);
}

Result<contracts::jobs::JobStatus> submit(const std::shared_ptr<AppContext>& ctx, const IdeasRefreshArgs& args) {
  const nlohmann::json payload = {
      {"line_id", args.line_id ? nlohmann::json(*args.line_id) : nlohmann::json(nullptr)},
      {"today", args.today ? nlohmann::json(*args.today) : nlohmann::json(nullptr)},
      {"force", args.forced()},
  };
  return ctx->jobs->submit(ctx, kRefreshKind, kRefreshTitle, std::nullopt, std::string(kRefreshSubject), payload);
}

Result<FeedsStatus> status(const AppContext& ctx) {
  auto feeds = feed_rows(ctx, "SELECT * FROM idea_feeds ORDER BY kind, target");
  if (!feeds) return fail(std::move(feeds.error()));
  FeedsStatus out;
  out.offline_mode = ctx.egress && ctx.egress->offline_mode();
  auto on = auto_enabled(ctx);
  if (!on) return fail(std::move(on.error()));
  out.auto_refresh = *on;
  auto last = core::settings::get<std::string>(*ctx.db, kLastRefreshKey);
  if (!last) return fail(std::move(last.error()));
  out.last_refresh_at = std::move(*last);
  for (const auto& p : ctx.services.evidence_providers()) out.providers.push_back(p->name());
  out.feeds = std::move(*feeds);
  out.note = std::string(kOfflineNote);
  return out;
}

Result<FeedsStatus> set_auto(const AppContext& ctx, bool enabled) {
  if (auto st = core::settings::set(*ctx.db, kAutoRefreshKey, enabled); !st) return fail(std::move(st.error()));
  return status(ctx);
}

// A setting that cannot be read counts as not due, so a failing store does not queue a job on
// every pass. A last refresh that is missing or does not parse as a time counts as due. With
// min_age at 3600, 3599.9 elapsed seconds are still too few.
bool refresh_due(const AppContext& ctx, std::chrono::system_clock::time_point now, std::chrono::seconds min_age) {
  auto on = auto_enabled(ctx);
  if (!on || !*on) return false;
  if (ctx.egress && ctx.egress->offline_mode()) return false;
  auto last = core::settings::get_raw(*ctx.db, kLastRefreshKey);
  if (!last) return false;
  if (!*last) return true;
  if (!(*last)->is_string()) return false;
  const auto then = ranking::parse_rfc3339((*last)->get<std::string>());
  if (!then) return true;
  return whole_seconds_since(*then, now) >= min_age.count();
}

std::shared_ptr<core::rt::PeriodicTask> spawn_scheduler(const std::shared_ptr<AppContext>& ctx,
                                                        SchedulerOptions options) {
  std::function<std::chrono::system_clock::time_point()> now = std::move(options.now);
  if (!now) now = [] { return std::chrono::system_clock::now(); };
  // The context goes in as a weak pointer, so this call adds no owner; the callback works on a
  // shared pointer for the length of one pass.
  return core::rt::PeriodicTask::start_weak(
      std::weak_ptr<AppContext>(ctx), options.first_wait,
      [now = std::move(now), pause = options.pause, min_age = options.min_age](
          const std::shared_ptr<AppContext>& c) -> std::optional<std::chrono::milliseconds> {
        if (refresh_due(*c, now(), min_age)) {
          // A failed submit is only logged and the same pause is returned, so a later pass tries
          // again while the refresh is still due.
          if (auto job = submit(c, IdeasRefreshArgs{}); !job) {
            core::log::get("library")->warn("no se pudo programar la actualización de ideas (error: {}: {})",
                                            contracts::error_code_text(job.error().code), job.error().message);
          }
        }
        return pause;
      },
      std::move(options.loop));
}

}  // namespace library::feeds
