// Checking one guardian watch once. A DOI or PMID watch re-resolves its source through the source
// library and raises one alert per editorial notice the record carries, naming the claims and
// pieces that rest on it; a PubMed query watch runs its query and raises one alert per article it
// has not seen before (at most ten a check). Alerts are stored once per watch and key, so checking
// again raises only what is new. Providers that cannot be reached are no error: the watch ends
// "OFFLINE" (the discarded error is logged at warning level with the watch id).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/error.hpp"
#include "contracts/evidence_records.hpp"
#include "core/context/context.hpp"
#include "evidence/sources/lookup.hpp"
#include "evidence/sources/revalidate.hpp"

namespace evidence::guardian {

using contracts::Result;
using contracts::evidence::Claim;
using contracts::evidence::GuardianWatch;
using contracts::evidence::SourceRecord;
using core::context::AppContext;

inline constexpr std::string_view kOutcomeOk = "OK";
inline constexpr std::string_view kOutcomeOffline = "OFFLINE";
inline constexpr std::string_view kOutcomeNotFound = "NOT_FOUND";
// Claims considered when looking for what rests on a source: the most recently updated ones only.
// Older claims are left out of an alert's lists and counts (a known limit of the check).
inline constexpr std::int64_t kClaimWindow = 10000;
// A query check asks for this many ids and alerts at most kQueryAlertMax new articles.
inline constexpr std::uint32_t kQuerySearchMax = 20;
inline constexpr std::size_t kQueryAlertMax = 10;

// What a check asks of the library and the providers. `real()` is the library's own operations
// over the real provider clients; `over` the same over another provider table; tests replace any.
struct CheckCalls {
  std::function<Result<sources::RevalidationResult>(const AppContext&, const std::string& source_id)> revalidate;
  std::function<sources::Lookup(const AppContext&, const sources::SourceIdentifier&)> lookup;
  std::function<Result<std::vector<std::string>>(const AppContext&, std::string_view query, std::uint32_t max,
                                                 std::string_view sort)>
      search_ids;
  std::function<Result<std::vector<SourceRecord>>(const AppContext&, const std::vector<std::string>& pmids)>
      fetch_pmids;

  static CheckCalls real();
  static CheckCalls over(sources::ProviderCalls providers);
};

// What one run keeps between the checks of its watches: the claims, listed once when the first
// source is reached, and the pieces of each script, listed once when a claim of that script first
// rests on a checked source (claims and pieces changed later in the run are not seen by it).
struct RunCache {
  std::optional<std::vector<Claim>> claims;
  std::map<std::string, std::vector<std::string>> script_pieces;  // script id -> piece ids, listing order
};

struct Affected {
  std::vector<std::string> claim_ids;
  std::vector<std::string> piece_ids;
};

// The claims (among `claims`, in their order) that link the source, each once, and the pieces
// resting on them: a claim's own piece, then the pieces of its script (updated_at, id descending),
// each once. The pieces of a script are taken from `cache` when it holds them, and kept there.
Result<Affected> affected(const AppContext& ctx, const std::string& source_id, const std::vector<Claim>& claims,
                          RunCache* cache = nullptr);

// Checks the watch, whatever its `enabled`, changing only its `source_id`, `last_checked_at` and
// `last_outcome` in memory (the caller saves it), and returns the number of alerts newly stored.
// Errors are database and decoding failures of the library, the claims, the seen ids and the
// alerts. Without a cache the claims are listed for this check alone.
Result<std::uint32_t> check_watch(const AppContext& ctx, GuardianWatch& watch, const CheckCalls& calls = CheckCalls::real(),
                                  RunCache* cache = nullptr);

}  // namespace evidence::guardian
