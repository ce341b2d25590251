/*
 * Keeps the guardian's settings and the periodic task that submits check runs. The task reads the
 * settings anew at each wake, so a change made by set_settings takes effect at the next wake,
 * without a restart and without shortening the wait under way.
 */
#include "evidence/guardian/schedule.hpp"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/settings/settings.hpp"
#include "evidence/guardian/run.hpp"

namespace evidence::guardian {

Result<GuardianSettings> settings(const AppContext& ctx) {
  return core::settings::get_or<GuardianSettings>(*ctx.db, kSettingsKey, GuardianSettings{});
}

Result<GuardianSettings> set_settings(const AppContext& ctx, const GuardianSettings& value) {
  // Both ends are allowed, 720 hours being the 30 days of the message.
  if (value.interval_hours < 1 || value.interval_hours > 720) {
    return contracts::fail(contracts::AppError::invalid("El intervalo debe estar entre 1 hora y 30 días."));
  }
  if (auto st = core::settings::set(*ctx.db, kSettingsKey, value); !st) return contracts::fail(std::move(st).error());
  return value;
}

// Zero hours counts as 1, giving 3600 s, so the task cannot spin; 24 gives 86400 s. Widening
// before the multiplication keeps large values from overflowing 32 bits.
std::chrono::seconds interval_wait(std::uint32_t hours) noexcept {
  return std::chrono::seconds(static_cast<std::int64_t>(std::max<std::uint32_t>(hours, 1)) * 3600);
}

// Holding the context weakly keeps the task from extending its lifetime.
std::shared_ptr<core::rt::PeriodicTask> start_scheduler(std::weak_ptr<AppContext> ctx,
                                                        core::rt::PeriodicTask::Options options) {
  return core::rt::PeriodicTask::start_weak(
      std::move(ctx), kFirstWake,
      [](const std::shared_ptr<AppContext>& c) -> std::optional<std::chrono::milliseconds> {
        auto current = settings(*c);
        // Settings that cannot be read fall back to the defaults, so one failed read does not end
        // the schedule.
        const GuardianSettings s = current ? *current : GuardianSettings{};
        // A context without egress counts as online. When nothing is submitted the task still
        // waits a full interval.
        if (s.auto_check && !(c->egress && c->egress->offline_mode())) {
          (void)c->jobs->submit(c, kCheckKind, kCheckTitle, std::nullopt, std::string(kAllSubject),
                               nlohmann::json::object());
        }
        return interval_wait(s.interval_hours);
      },
      std::move(options));
}

}  // namespace evidence::guardian
