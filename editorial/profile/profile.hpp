// The professional's editorial profile: one BrandProfile per local identity, kept in
// "brand_profiles", with its check and normalisation, its lines and its conflict-of-interest
// declarations.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/brand_records.hpp"
#include "contracts/capability.hpp"
#include "contracts/editorial_records.hpp"
#include "contracts/error.hpp"
#include "core/context/context.hpp"
#include "editorial/profile/records.hpp"

namespace editorial::profile {

using core::context::AppContext;

// ---- the profile --------------------------------------------------------------------------------

// The stored profile exactly as stored, or (not stored) the default profile of the identity.
contracts::Result<contracts::BrandProfile> get(AppContext& ctx);

// Checks, normalises and stores the profile; keeps the stored focus areas and onboarding time,
// sets the consent time, announces "brand_profile" and aligns the identity's display name.
contracts::Result<contracts::BrandProfile> save(AppContext& ctx, contracts::BrandProfile profile);

// The same save for a caller that already holds `profile_lock()` (profile_lock.hpp) from its own
// read of the profile; the lock is not re-entrant, so such a caller never calls `save`.
contracts::Result<contracts::BrandProfile> save_locked(AppContext& ctx, contracts::BrandProfile profile);

// Colours, safe margin, clamps, phrase lists, full name and affiliations, in that order; the
// first failure is INVALID_INPUT with a Spanish sentence and no detail.
contracts::Status validate(contracts::BrandProfile& profile);

contracts::VisualIdentity default_visual();

// Trims every entry, drops empty ones and those whose folded form an earlier entry had.
void clean_list(std::vector<std::string>& list);

// "0000-0002-1825-0097" (white space around allowed, final x in either case).
bool valid_orcid(std::string_view text);

// Fills the profile from a fetched ORCID record and stores the iD in the identity.
contracts::Result<ApplyOrcidResult> apply_orcid(AppContext& ctx, const ApplyOrcidArgs& args);

// The editorial rows of the platform report: PDF import, DOCX import, local text tools.
std::vector<contracts::capability::Capability> capabilities();

// ---- editorial lines ----------------------------------------------------------------------------

// Creates or replaces a line; names are unique within the identity once folded. The check and
// the write share one immediate transaction.
contracts::Result<contracts::EditorialLine> line_save(AppContext& ctx, const EditorialLineInput& input);

// Removes a line nothing uses, or archives one that scripts or live projects still use.
contracts::Result<LineDeleteOutcome> line_delete(AppContext& ctx, std::string_view id);

// ---- conflict-of-interest declarations ----------------------------------------------------------

// "AAAA-MM-DD" with month 01-12 and day 01-31 (the day is not checked against the month).
bool valid_date(std::string_view text);

// Same folded organization, same folded role (or both none), same years.
bool same_affiliation(const contracts::Affiliation& a, const contracts::Affiliation& b);

contracts::Result<contracts::ConflictDisclosure> conflict_save(AppContext& ctx, const ConflictDisclosureInput& input);
contracts::Result<bool> conflict_delete(AppContext& ctx, std::string_view id);

inline constexpr std::string_view kSponsorshipNotice =
    "Posible contenido patrocinado: identifícalo de forma visible como publicidad o colaboración según las normas "
    "de la plataforma y la normativa aplicable. Lumivale no valora el cumplimiento legal.";

// The declarations (in the order given) that the text touches, by whole folded words.
ConflictMatches match_conflicts(const std::vector<contracts::ConflictDisclosure>& conflicts, std::string_view text,
                                std::string_view date);

// The identity's declarations, newest save first, matched against the text on `date` (today in
// UTC when absent or not a date).
contracts::Result<ConflictMatches> conflicts_for_text(AppContext& ctx, std::string_view text,
                                                      const std::optional<std::string>& date);

// The command: `text` when present, else the script's title and plain text.
contracts::Result<ConflictMatches> conflicts_match(AppContext& ctx, const ConflictsMatchArgs& args);

}  // namespace editorial::profile
