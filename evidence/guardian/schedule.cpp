#include "evidence/guardian/schedule.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/settings/settings.hpp"
#include "evidence/guardian/run.hpp"

namespace evidence::guardian {

Result<GuardianSettings> settings(const AppContext& ctx) {
  return core::settings::get_or<GuardianSettings>(*ctx.db, kSettingsKey, GuardianSettings{});
}

Result<GuardianSettings> set_settings(const AppContext& ctx, const GuardianSettings& value) {
  if (value.interval_hours < 1 || value.interval_hours > 720) {
    return contracts::fail(contracts::AppError::invalid("El intervalo debe estar entre 1 hora y 30 días."));
  }
  if (auto st = core::settings::set(*ctx.db, kSettingsKey, value); !st) return contracts::fail(std::move(st).error());
  return value;
}

std::chrono::seconds interval_wait(std::uint32_t hours) noexcept {
  return std::chrono::seconds(static_cast<std::int64_t>(std::max<std::uint32_t>(hours, 1)) * 3600);
}

SteadyTime deadline_after(SteadyTime now, std::chrono::seconds wait) noexcept {
  const auto room = SteadyTime::max() - now;
  if (wait <= std::chrono::seconds::zero()) return now;
  if (std::chrono::duration_cast<std::chrono::seconds>(room) <= wait) return SteadyTime::max();
  return now + wait;
}

struct GuardianScheduler::State {
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
  bool ended = false;
};

std::shared_ptr<GuardianScheduler> GuardianScheduler::start(std::weak_ptr<AppContext> weak, Options options) {
  auto state = std::make_shared<State>();
  Clock clock = options.clock ? std::move(options.clock) : Clock([] { return std::chrono::steady_clock::now(); });
  Sleeper sleeper = options.sleeper;
  if (!sleeper) {
    sleeper = [state](SteadyTime deadline) {
      std::unique_lock lock(state->mu);
      state->cv.wait_until(lock, deadline, [&] { return state->stop; });
      return !state->stop;
    };
  }
  auto stopped = [state] {
    std::lock_guard lock(state->mu);
    return state->stop;
  };
  std::thread([weak = std::move(weak), state, clock = std::move(clock), sleeper = std::move(sleeper), stopped] {
    auto wait = kFirstWake;
    for (;;) {
      if (!sleeper(deadline_after(clock(), wait)) || stopped()) break;
      {
        auto ctx = weak.lock();
        if (!ctx) break;
        auto current = settings(*ctx);
        const GuardianSettings s = current ? *current : GuardianSettings{};
        if (s.auto_check && !(ctx->egress && ctx->egress->offline_mode())) {
          (void)ctx->jobs->submit(ctx, kCheckKind, kCheckTitle, std::nullopt, std::string(kAllSubject),
                                  nlohmann::json::object());
        }
        wait = interval_wait(s.interval_hours);
      }  // the context is let go before the wait
    }
    {
      std::lock_guard lock(state->mu);
      state->ended = true;
    }
    state->cv.notify_all();
  }).detach();
  return std::make_shared<GuardianScheduler>(std::move(state));
}

void GuardianScheduler::stop() {
  {
    std::lock_guard lock(state_->mu);
    state_->stop = true;
  }
  state_->cv.notify_all();
}

bool GuardianScheduler::wait_ended(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, timeout, [&] { return state_->ended; });
}

}  // namespace evidence::guardian
