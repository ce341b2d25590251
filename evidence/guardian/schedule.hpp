// The guardian's settings ("evidence.guardian.settings": automatic checks and their interval in
// hours; off and 24 when absent) and the scheduler task that submits a run for all watches at that
// interval while automatic checks are on and offline mode is off.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"
#include "core/context/context.hpp"

namespace evidence::guardian {

using contracts::Result;
using core::context::AppContext;

inline constexpr std::string_view kSettingsKey = "evidence.guardian.settings";

struct GuardianSettings {
  bool auto_check = false;
  std::uint32_t interval_hours = 24;

  friend bool operator==(const GuardianSettings&, const GuardianSettings&) = default;
};
LUMI_JSON_RECORD(GuardianSettings, auto_check, interval_hours)

// The stored settings, the defaults when none are stored; a value that is not JSON or not these
// settings is an error.
Result<GuardianSettings> settings(const AppContext& ctx);

// Stores the settings (interval 1..720 hours, else INVALID_INPUT "El intervalo debe estar entre 1
// hora y 30 días.") and returns them. Starts nothing: the scheduler reads them when it wakes.
Result<GuardianSettings> set_settings(const AppContext& ctx, const GuardianSettings& value);

using SteadyTime = std::chrono::steady_clock::time_point;

// The wait after a wake-up with that stored interval: max(hours, 1) hours, in 64 bits.
std::chrono::seconds interval_wait(std::uint32_t hours) noexcept;
// `now` + `wait`, held at the clock's last instant instead of wrapping round.
SteadyTime deadline_after(SteadyTime now, std::chrono::seconds wait) noexcept;

// One scheduler thread. It first waits 30 s, then on each wake-up takes the context (ending when it
// is gone), reads the settings (off and 24 hours when they cannot be read), submits a run for all
// watches when automatic checks are on and offline mode is off (the answer or error is dropped),
// lets the context go and waits the interval. It holds only a weak reference while it waits, and
// a stop request wakes and ends it.
class GuardianScheduler {
 public:
  // Reads the monotonic clock.
  using Clock = std::function<SteadyTime()>;
  // Waits until the deadline; false when a stop was requested (the task then ends).
  using Sleeper = std::function<bool(SteadyTime deadline)>;
  struct Options {
    Clock clock;      // none: steady_clock
    Sleeper sleeper;  // none: a wait on the scheduler's own condition that stop() wakes
  };

  static std::shared_ptr<GuardianScheduler> start(std::weak_ptr<AppContext> ctx, Options options = {});

  // Asks the task to end; it ends at once when it waits in the default sleeper.
  void stop();
  // Waits until the task has ended, at most `timeout`; true when it has.
  bool wait_ended(std::chrono::milliseconds timeout);

  struct State;
  explicit GuardianScheduler(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

inline constexpr std::chrono::seconds kFirstWake{30};

}  // namespace evidence::guardian
