// The editorial area's commands on the command router.
#pragma once

#include <string>

#include "contracts/json/dialect.hpp"
#include "core/context/context.hpp"
#include "core/router/router.hpp"

namespace editorial::commands {

// The argument of every editorial command that names one record; unknown keys are ignored.
struct EditorialIdArg {
  std::string id;
  friend bool operator==(const EditorialIdArg&, const EditorialIdArg&) = default;
};
LUMI_JSON_RECORD(EditorialIdArg, id)

// Registers the editorial commands in their fixed order (those whose logic exists so far: the
// text tools, then the profile, logo, line, declaration and memory block), then adds the
// editorial rows of the platform report to the service registry. Registering a name twice stops
// the program.
void register_all(core::context::AppContext& ctx, core::router::CommandRouter& router);

}  // namespace editorial::commands
