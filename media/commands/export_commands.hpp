// The export commands ("media.export_clearance", "media.export", "media.export_batch") and the
// "media.export" job kind.
#pragma once

#include <memory>
#include <string>

#include "contracts/json/dialect.hpp"
#include "core/router/router.hpp"
#include "media/commands/edl_commands.hpp"  // PieceArg

namespace core::context {
struct AppContext;
}

namespace media::commands {

// The "media.export" job kind, after the start-up clean-up of interrupted exports.
void register_export_kind(const std::shared_ptr<core::context::AppContext>& ctx);
void add_export_commands(core::router::CommandRouter& router);

}  // namespace media::commands
