// The guardian's part of the evidence area's start-up.
#pragma once

#include <memory>

#include "core/context/context.hpp"
#include "core/router/router.hpp"
#include "evidence/guardian/check.hpp"
#include "evidence/guardian/schedule.hpp"

namespace evidence::guardian {

// Registers the job kind "evidence.guardian_check" (NETWORK), then the commands
// "evidence.guardian_check", "evidence.guardian_settings_set", "evidence.guardian_overview",
// "evidence.watch_add", "evidence.watch_toggle", "evidence.watch_delete" and "evidence.alert_ack",
// and last starts the scheduler task. Returns the task, which the application keeps and stops.
std::shared_ptr<core::rt::PeriodicTask> register_guardian(const std::shared_ptr<AppContext>& ctx,
                                                          core::router::CommandRouter& router,
                                                          CheckCalls calls = CheckCalls::real(),
                                                          core::rt::PeriodicTask::Options scheduler = {});

}  // namespace evidence::guardian
