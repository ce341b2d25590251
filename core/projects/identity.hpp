// The local identity: the one user of this computer, owner of every project and of the
// editorial profile, created the first time anything asks for it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "contracts/error.hpp"
#include "contracts/library_records.hpp"
#include "core/store/db.hpp"

namespace core::projects {

using contracts::Identity;
using core::store::Pool;

// The oldest identity; when there is none, a new one (new id, empty display name, no ORCID iD,
// one timestamp for both times) is inserted and returned. Creation is serialised within the
// process and re-checked inside a write transaction, so concurrent first calls make one identity.
contracts::Result<Identity> ensure_identity(Pool& pool);

// Sets the display name and the ORCID iD of the local identity (made first when missing) and
// returns it read again. The values are stored as given: callers trim them.
contracts::Result<Identity> update_identity(Pool& pool, std::string_view display_name,
                                            const std::optional<std::string>& orcid_id);

}  // namespace core::projects
