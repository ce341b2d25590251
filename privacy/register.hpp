// The privacy area's part of the application's start-up, registered right after the core
// (app/build.cpp). register_area does, in this order:
//   1. the per-installation fingerprint salt (ensure_salt; a stored salt that is JSON but not a
//      text stops start-up, since replacing it would orphan every stored fingerprint);
//   2. the one shared local scanner, loaded with the user's remembered decisions (privacy_memory);
//   3. the repairs of what the last run left: findings of AI requests (the requests lived in
//      memory only), fingerprint rows (privacy_finding_meta) and frame-track rows
//      (privacy_frame_tracks) of findings that are gone, export rescans left RUNNING marked FAILED,
//      and their full-size "ocr-*" frame folders in the cache;
//   4. the registry's slots: the local scanner, the text findings (service.hpp's
//      RegistryTextFindings, through which the piece review has its text scanned) and the screen
//      text reader; the edit-text listener (edl_listener.hpp) is started between them;
//   5. the "privacy.detector", "privacy.ner" and "ocr.local" capability rows (Tesseract's
//      languages are probed once: installing it counts from the next start);
//   6. "store.privacy_finding" and "store.privacy_findings" (the findings' storage is declared in
//      this area, finding_store.hpp, so the core does not register their reads);
//   7. the commands and job kinds of commands.hpp, in the order listed there.
// A database or settings failure in steps 1-3 is returned and stops start-up before anything is
// registered on the router.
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
