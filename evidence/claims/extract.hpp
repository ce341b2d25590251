// Claim detection over a script's blocks and over a piece's newest transcript, keeping the stored
// claims in step: sentences found again carry their claim (by key), new sentences become claims,
// claims whose sentence has gone are kept for re-review or deleted. Runs for one scope are
// serialised by a lock per scope ("piece:{id}" taken before "script:{id}"), so two overlapping
// runs never both store a claim for the same new sentence.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/editorial_records.hpp"
#include "contracts/error.hpp"
#include "contracts/evidence_records.hpp"
#include "core/context/context.hpp"
#include "core/rt/keyed_mutex.hpp"
#include "evidence/claims/evaluation.hpp"

namespace evidence::claims {

using contracts::Result;
using contracts::evidence::Claim;
using core::context::AppContext;

inline constexpr std::string_view kScriptTextChangedMessage = "Esta frase ya no aparece tal cual en el guion.";
inline constexpr std::string_view kScriptTextChangedSuggestion =
    "Revisa la frase nueva del guion y vuelve a enlazar la evidencia, o elimina esta afirmación.";
inline constexpr float kScriptSimilarity = 0.8f;

// The claims made from the script's sentences, in scene, block and sentence order, then the
// unmatched claims kept for re-review. Every claim gets its block id and the block's cited
// sources as SUPPORTS links (each newly linked source watched), and is saved whenever it differs
// from its stored copy. What the user took away stays away: a sentence whose claim the user
// deleted becomes no new claim, and a source unlinked from a claim is not linked to it again.
Result<std::vector<Claim>> extract_for_script(const AppContext& ctx, const std::string& script_id);

// Runs the script extraction first; with a session and a transcript, the claims made from the
// sentences of the newest transcript's segments that the edit list keeps, then the unmatched
// claims kept for re-review (without a transcript: the script's claims). A sentence whose claim
// the user deleted from the piece becomes no new claim.
Result<std::vector<Claim>> extract_for_piece(const AppContext& ctx, const std::string& piece_id);

// Holders and waiters of one scope lock ("script:{id}", "piece:{id}"); 0 once nobody uses it, and
// then its entry is gone.
std::size_t scope_users(const std::string& scope);

// Called by every run right after it listed its candidate claims, under its scope lock, with the
// scope; for tests that make two runs meet at that point. Empty by default.
void set_candidates_hook(std::function<void(const std::string& scope)> hook);

// ---- steps shared with the deck extraction ------------------------------------------------------

// Holds the lock of one scope ("script:{id}", "piece:{id}") for its lifetime.
class ScopeLock {
 public:
  explicit ScopeLock(std::string_view scope);

 private:
  core::rt::KeyedMutex::Guard guard_;
};

// A link, a confirmation fingerprint or a resolved finding: somebody has worked on the claim.
bool worth_keeping(const Claim& claim);

// Appends a SUPPORTS link for each cited source the claim does not link yet, that the user has not
// unlinked from it and that the library holds, and watches each source so linked.
contracts::Status auto_link(const AppContext& ctx, Claim& claim, const std::vector<std::string>& source_ids);

// Evaluates the claim against its sources and the disclosures, then saves it when it differs
// from its stored copy (or is not stored yet). A run passes one `sources` cache to every claim.
contracts::Status evaluate_and_save_if_changed(const AppContext& ctx, Claim& claim,
                                               const std::vector<contracts::ConflictDisclosure>& disclosures,
                                               SourceCache* sources = nullptr);

// The open REVIEW finding CLAIM_TEXT_CHANGED for a claim whose sentence is gone.
contracts::evidence::ReviewFinding text_changed(const Claim& claim, std::string_view message,
                                                std::string_view suggestion);

}  // namespace evidence::claims
