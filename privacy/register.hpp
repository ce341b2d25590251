// The privacy area's part of the application's start-up: the per-installation fingerprint salt,
// the one shared local scanner with the user's remembered decisions, and its registry slot.
#pragma once

#include <memory>
#include <string>

#include "contracts/error.hpp"
#include "core/context/context.hpp"
#include "core/router/router.hpp"
#include "privacy/scanner.hpp"

namespace privacy {

// Settings key of the fingerprint salt.
inline constexpr std::string_view kSaltKey = "privacy.fingerprint_salt";

// The stored salt, or a new one (64 lower-case hexadecimal characters) stored under kSaltKey
// when none is stored or the stored one is shorter than 32 characters.
contracts::Result<std::string> ensure_salt(core::store::Pool& pool);

// Every row of the decision memory.
contracts::Result<std::vector<scanner::MemoryRow>> read_memory(core::store::Pool& pool);

// Creates the shared scanner, loads its decision memory and puts it into the registry's privacy
// slot, creates the findings service and registers the privacy commands. A database or settings
// failure is returned and stops start-up.
contracts::Status register_area(core::context::AppContext& ctx, core::router::CommandRouter& router);

}  // namespace privacy
