// The findings about a piece as a whole (patient data in its decks and its own subjects, declared
// conflicts its text touches, sources cited outside its claims), the human resolutions stored
// under their finding keys, and the conflict statements that apply to a text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contracts/editorial_records.hpp"
#include "contracts/error.hpp"
#include "contracts/evidence_records.hpp"
#include "contracts/piece_records.hpp"
#include "contracts/traits.hpp"
#include "core/context/context.hpp"

namespace evidence::review {

using contracts::Result;
using contracts::Status;
using contracts::evidence::Claim;
using contracts::evidence::FindingSeverity;
using contracts::evidence::ReviewFinding;
using contracts::traits::LinkedDeck;
using core::context::AppContext;

// A piece finding: its id is its key, so the same cause gives the same id on every build.
std::pair<std::string, ReviewFinding> piece_finding(std::string rule, FindingSeverity severity, std::string key,
                                                    std::string message, std::optional<std::string> suggestion,
                                                    std::optional<std::string> source_id);

// The findings in production order (decks, personal data, conflicts, sources cited outside
// claims), each non-blocking one with its stored resolution applied.
Result<std::vector<ReviewFinding>> piece_findings(const AppContext& ctx, const contracts::ContentPiece& piece,
                                                  const std::vector<Claim>& claims,
                                                  const std::vector<contracts::ConflictDisclosure>& disclosures,
                                                  const std::vector<LinkedDeck>& decks);

struct StoredResolution {
  bool resolved = false;
  std::optional<std::string> note;
};

Result<std::optional<StoredResolution>> piece_finding_state(const AppContext& ctx, const std::string& piece_id,
                                                            const std::string& finding_key);

// Whether the disclosure applies to a text already prepared by prepare_text.
bool applies(const contracts::ConflictDisclosure& disclosure, std::string_view prepared);
// " " + folded lower-case text + " ".
std::string prepare_text(std::string_view text);

// The statements of the disclosures that apply to the text, in disclosure order; a sponsored
// one as "Contenido patrocinado. {statement}".
std::vector<std::string> applicable_conflicts(const std::vector<contracts::ConflictDisclosure>& disclosures,
                                              std::string_view text);

inline constexpr std::string_view kNotDismissable = "Este hallazgo no se puede descartar con una nota.";
inline constexpr std::string_view kNotDismissableRecovery = "Corrige el contenido o resuelve los hallazgos en su panel.";
inline constexpr std::string_view kResolveNoteTooShort =
    "Explica brevemente por qué lo das por resuelto (queda registrado).";
inline constexpr std::size_t kMinNoteChars = 8;

// Stores (or reopens, clearing the note) the resolution of one piece finding. A blocking key
// cannot be resolved, and a resolution needs a note of at least 8 characters after trimming.
Status resolve_piece_finding(const AppContext& ctx, const std::string& piece_id, const std::string& finding_key,
                             bool resolved, std::string_view note);

}  // namespace evidence::review
