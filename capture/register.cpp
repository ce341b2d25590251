#include "capture/register.hpp"

#include "capture/recovery/recovery.hpp"

namespace capture {

void register_area(core::context::AppContext& ctx, core::router::CommandRouter& /*router*/) {
  recovery::run_startup_scan(ctx);
}

}  // namespace capture
