// The bibliographic sources a script cites.
#pragma once

#include <vector>

#include "contracts/error.hpp"
#include "contracts/evidence_records.hpp"
#include "contracts/script_records.hpp"
#include "core/context/context.hpp"

namespace editorial::scripts {

// The source records cited by the script's blocks (every block, notes and empty ones included), in
// the order of first citation; a cited id without a stored record is skipped in silence. One
// lookup per distinct id, one after another; a failed lookup ends the call with its error.
contracts::Result<std::vector<contracts::evidence::SourceRecord>> sources_of(core::context::AppContext& ctx,
                                                                             const contracts::Script& script);

}  // namespace editorial::scripts
