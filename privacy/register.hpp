// The privacy area's part of the application's start-up: the per-installation fingerprint salt,
// the one shared local scanner with the user's remembered decisions, the repairs of what an earlier
// run left behind, the edit-text listener, the screen text reader, the privacy capabilities, and
// the privacy commands and job kinds.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contracts/capability.hpp"
#include "contracts/error.hpp"
#include "core/context/context.hpp"
#include "core/router/router.hpp"
#include "privacy/scanner.hpp"

namespace privacy {

// Settings key of the fingerprint salt.
inline constexpr std::string_view kSaltKey = "privacy.fingerprint_salt";

// The stored salt, or a new one (64 lower-case hexadecimal characters) stored under kSaltKey
// when none is stored or the stored one is shorter than 32 bytes. A JSON text is read as such;
// text that is not JSON at all is taken as it stands. A stored JSON value of another type is an
// error (replacing it would orphan every stored fingerprint).
contracts::Result<std::string> ensure_salt(core::store::Pool& pool);

// Every row of the decision memory.
contracts::Result<std::vector<scanner::MemoryRow>> read_memory(core::store::Pool& pool);

// The "ocr.local" row for a language listing (none: Tesseract missing or not answering) and the
// program found.
contracts::capability::Capability ocr_capability(const std::optional<std::vector<std::string>>& languages,
                                                 const std::optional<std::filesystem::path>& program);

// The privacy start-up, step by step: salt, scanner and decision memory, leftovers of the last
// run (AI-request findings, orphan fingerprint and track rows, rescans left running and their
// frame folders), the findings service and the registry slots, the edit-text listener, the
// capabilities, then the commands and job kinds. A database or settings failure is returned and
// stops start-up before anything is registered on the router.
contracts::Status register_area(const std::shared_ptr<core::context::AppContext>& ctx,
                                core::router::CommandRouter& router);

}  // namespace privacy
