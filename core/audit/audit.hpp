// The audit log: append-only entries in `audit_events` for every accountable action. Details keep
// identifiers, counts, sizes and hashes, never user content; long strings are cut before storing.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "contracts/audit.hpp"
#include "contracts/error.hpp"
#include "core/store/db.hpp"

namespace core::audit {

using contracts::events::AuditEvent;
using contracts::events::AuditKind;

// Strings longer than this many characters (Unicode scalar values) are replaced.
inline constexpr std::size_t kMaxDetailChars = 128;
inline constexpr std::int64_t kDefaultListLimit = 200;
inline constexpr std::int64_t kMaxListLimit = 1000;

// Every string of the value longer than 128 characters, at any depth, becomes "[omitido:{n}c]"
// with its character count; object keys are kept whole and come out in byte order; arrays keep
// their order; other values pass unchanged. Never fails.
nlohmann::json sanitize(nlohmann::json value);

// Appends one entry (new id, current time, schema version 1, sanitised detail) in one statement
// of its own, committed at once, and returns it. A database failure is returned as DATABASE and
// nothing is written. Writes no log line.
contracts::Result<AuditEvent> record(core::store::Pool& pool, AuditKind kind, std::optional<std::string_view> project_id,
                                     std::optional<std::string_view> subject, nlohmann::json detail);

// The limit actually used for a list: 200 when absent, then raised to 1 and lowered to 1000.
std::int64_t clamp_list_limit(std::optional<std::int64_t> limit);

// Entries newest first (by time, then id), of one kind or of all, at most clamp_list_limit(limit).
// A detail that is not valid JSON is listed as null; a kind text outside the vocabulary, or a
// column that cannot be read, fails the whole listing.
contracts::Result<std::vector<AuditEvent>> list(core::store::Pool& pool, std::optional<AuditKind> kind,
                                                std::optional<std::int64_t> limit);

}  // namespace core::audit
