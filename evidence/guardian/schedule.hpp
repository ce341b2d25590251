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
#include "core/rt/periodic.hpp"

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

// The wait after a wake-up with that stored interval: max(hours, 1) hours, in 64 bits.
std::chrono::seconds interval_wait(std::uint32_t hours) noexcept;

// Starts the scheduler thread (core::rt::PeriodicTask). It first waits 30 s, then on each wake-up
// takes the context (ending when it is gone), reads the settings (off and 24 hours when they
// cannot be read), submits a run for all watches when automatic checks are on and offline mode is
// off (the answer or error is dropped), lets the context go and waits the interval. It holds only
// a weak reference while it waits, and a stop request wakes and ends it.
std::shared_ptr<core::rt::PeriodicTask> start_scheduler(std::weak_ptr<AppContext> ctx,
                                                        core::rt::PeriodicTask::Options options = {});

inline constexpr std::chrono::seconds kFirstWake{30};

}  // namespace evidence::guardian
