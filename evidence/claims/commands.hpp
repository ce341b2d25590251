// The claim commands: extraction and listing for a piece or a script, linking and unlinking a
// source (an excerpt only when it occurs in the source's available text), manual creation, update
// and deletion, setting a finding aside with a note or reopening it, and a person's confirmation.
// Every changed claim is evaluated again and answered as saved. An unlink and a deletion are the
// user's word: later extractions neither link that source to the claim again nor make the deleted
// sentence a claim again (`unlinked`, `withdraw`); linking the source by hand lifts the first.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "contracts/error.hpp"
#include "contracts/evidence_records.hpp"
#include "contracts/json/dialect.hpp"
#include "core/context/context.hpp"
#include "core/router/router.hpp"

namespace evidence::claims {

using contracts::Result;
using contracts::evidence::Claim;
using contracts::evidence::ClaimKind;
using contracts::evidence::ClaimStructure;
using contracts::evidence::EvidenceRelation;
using core::context::AppContext;

inline constexpr std::size_t kMaxExcerptChars = 600;
inline constexpr std::size_t kMinNoteChars = 8;
inline constexpr std::size_t kMinClaimWords = 3;

// A piece (wins when both are given) or a script.
struct ClaimScopeArgs {
  std::optional<std::string> script_id;
  std::optional<std::string> piece_id;
};
LUMI_JSON_RECORD(ClaimScopeArgs, script_id, piece_id)

struct ClaimLinkArgs {
  std::string claim_id;
  std::string source_id;
  EvidenceRelation relation = EvidenceRelation::Supports;
  std::optional<std::string> quote;
};
LUMI_JSON_RECORD(ClaimLinkArgs, claim_id, source_id, relation, quote)

struct ClaimUnlinkArgs {
  std::string claim_id;
  std::string source_id;
};
LUMI_JSON_RECORD(ClaimUnlinkArgs, claim_id, source_id)

struct ClaimCreateArgs {
  std::string text;
  std::optional<ClaimKind> kind;
  std::optional<std::string> piece_id;
  std::optional<std::string> script_id;
  std::optional<std::string> script_block_id;
};
LUMI_JSON_RECORD(ClaimCreateArgs, text, kind, piece_id, script_id, script_block_id)

// Absent and null both keep the field.
struct ClaimPatch {
  std::optional<std::string> text;
  std::optional<ClaimKind> kind;
  std::optional<ClaimStructure> structure;
};
LUMI_JSON_RECORD(ClaimPatch, text, kind, structure)

struct ClaimUpdateArgs {
  std::string id;
  ClaimPatch patch;
};
LUMI_JSON_RECORD(ClaimUpdateArgs, id, patch)

struct ClaimFindingResolveArgs {
  std::string claim_id;
  std::string finding_id;
  bool resolved = false;
  std::string note;  // absent: ""; null is refused
};
LUMI_JSON_RECORD(ClaimFindingResolveArgs, claim_id, finding_id, resolved, (note, defaulted))

struct ClaimConfirmArgs {
  std::string claim_id;
  bool confirmed = false;
  std::string reviewer_name;  // absent: ""; null is refused
  std::string note;
};
LUMI_JSON_RECORD(ClaimConfirmArgs, claim_id, confirmed, (reviewer_name, defaulted), (note, defaulted))

Result<std::vector<Claim>> extract(const AppContext& ctx, const ClaimScopeArgs& scope);
Result<std::vector<Claim>> list(const AppContext& ctx, const ClaimScopeArgs& scope);

Result<Claim> link(const AppContext& ctx, const ClaimLinkArgs& args);
Result<Claim> unlink(const AppContext& ctx, const ClaimUnlinkArgs& args);

Result<Claim> create(const AppContext& ctx, const ClaimCreateArgs& args);
Result<Claim> update(const AppContext& ctx, const std::string& id, const ClaimPatch& patch);

Result<Claim> resolve_finding(const AppContext& ctx, const ClaimFindingResolveArgs& args);
Result<Claim> confirm(const AppContext& ctx, const ClaimConfirmArgs& args);

// Code-point positions [start, end) of the first occurrence of `excerpt` in `text`, both lower-cased
// one code point at a time (so positions stay those of the original text); none when absent.
std::optional<std::pair<std::uint32_t, std::uint32_t>> quote_position(std::string_view text,
                                                                       std::string_view excerpt);

// "evidence.claims_extract", "evidence.claims_list", "evidence.claim_link",
// "evidence.claim_unlink", "evidence.claim_create", "evidence.claim_update",
// "evidence.claim_delete", "evidence.claim_finding_resolve" and "evidence.claim_confirm", in
// that order.
void register_commands(core::router::CommandRouter& router);

}  // namespace evidence::claims
