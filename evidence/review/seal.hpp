// The seal of a review event (HMAC-SHA-256 with this installation's key over five of its fields),
// the key itself, and the decks each signature covered.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "contracts/error.hpp"
#include "contracts/evidence_records.hpp"
#include "contracts/traits.hpp"
#include "core/context/context.hpp"

namespace evidence::review {

using contracts::Result;
using contracts::Status;
using core::context::AppContext;

inline constexpr std::string_view kSigningKeyEntry = "evidence.review_signing_key";
inline constexpr std::string_view kSigningKeyFile = "revision-firma.key";
inline constexpr std::size_t kMinKeyBytes = 32;

// "piece|Decision|hash|signed_at|reviewer" with the decision's type-level name (Approved,
// ChangesRequested, Excluded). Nothing is escaped: the piece id is a store id and the reviewer
// comes last, so a bar inside a field cannot move the others.
std::string seal_message(std::string_view piece_id, contracts::evidence::ReviewDecision decision,
                         std::string_view content_hash, std::string_view signed_at, std::string_view reviewer_name);

// HMAC-SHA-256 of the seal message with the key's bytes, 64 lower-case hex digits.
std::string sign(std::string_view key, std::string_view piece_id, contracts::evidence::ReviewDecision decision,
                 std::string_view content_hash, std::string_view signed_at, std::string_view reviewer_name);

// Constant-time comparison of two seals.
bool same_seal(std::string_view a, std::string_view b);

// The installation's key: the secret-store entry when it holds at least 32 bytes (untrimmed),
// else the key file (trimmed) when it does, else a new 64-hex-digit key. A new key goes to the
// secret store and, unless that is the OS keychain and took it, to the key file (0600, never
// visible half written). After a failed read of the secret store the store is never written, so
// an entry that could not be read is never replaced. One caller at a time in the process.
Result<std::string> signing_key(const AppContext& ctx);

}  // namespace evidence::review

namespace evidence::decks {

// One row per deck (event id, deck id, title, revision, content hash), in list order, not retried.
contracts::Status record_signed(const core::context::AppContext& ctx, const std::string& review_event_id,
                                const std::vector<contracts::traits::LinkedDeck>& decks);

}  // namespace evidence::decks
