// The records of the publication commands: the assembled `Publication` (content piece, backing
// script and publication_meta row seen together), its small vocabularies, the argument records and
// the answers of the check, the gate, the list, the family and the exports.
//
// The vocabularies stored in publication_meta text columns are stored as their JSON names
// (`enum_text`) and read back by exact comparison (`enum_parse`) with a default per column.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/json/dialect.hpp"
#include "contracts/piece_records.hpp"
#include "editorial/posts/model.hpp"
#include "editorial/text/hooks.hpp"
#include "editorial/text/variant.hpp"

namespace editorial::posts {

using model::ComposedItem;
using model::PublicationRules;
using model::PublicationUnit;

// Stored as text in publication_meta. A name that does not parse is read as Long, and `create`
// uses Long as well when no goal is given.
enum class LengthGoal : std::uint8_t { Short, Long };
LUMI_JSON_ENUM(LengthGoal, (Short, "SHORT"), (Long, "LONG"))

enum class PublicationOriginKind : std::uint8_t { Blank, Source, Idea, Script, Transcript, Variant };
// `create` accepts Blank without an id and refuses Variant, because variants are made from the
// original; the other four need a non-blank `origin_id`. A stored name that does not parse is read
// as Blank.
LUMI_JSON_ENUM(PublicationOriginKind, (Blank, "BLANK"), (Source, "SOURCE"), (Idea, "IDEA"), (Script, "SCRIPT"),
               (Transcript, "TRANSCRIPT"), (Variant, "VARIANT"))

enum class VariantAxis : std::uint8_t { Audience, Platform };
// Marks a piece as a variant, but only together with `derived_from_piece_id` on the piece: a
// derived piece without an axis is left out of the family and of the variant count.
LUMI_JSON_ENUM(VariantAxis, (Audience, "AUDIENCE"), (Platform, "PLATFORM"))

struct PublicationOrigin {
  PublicationOriginKind kind = PublicationOriginKind::Blank;
  // Absent for a Blank origin, and also for the Transcript origin that `load` fills in when a
  // piece has a session but no meta row, where only a label is known.
  std::optional<std::string> id;
  // Text fixed at creation and carried over by `save`, so it does not follow a later rename of the
  // source, idea, script or session.
  std::string label;
  friend bool operator==(const PublicationOrigin&, const PublicationOrigin&) = default;
};
LUMI_JSON_RECORD(PublicationOrigin, kind, (id, omit_absent), label)

struct Publication {
  contracts::ContentPiece piece;
  std::string script_id;
  std::optional<std::string> line_id;
  // The piece's own audience wins; the script's is used when the piece has none.
  contracts::Audience audience = contracts::Audience::GeneralPublic;
  LengthGoal length_goal = LengthGoal::Long;
  PublicationOrigin origin;
  std::string brief;
  std::optional<VariantAxis> variant_axis;
  bool include_references = true;
  bool include_coi = true;
  bool number_units = true;
  std::optional<std::string> deck_id;
  // Derived from the script at each assembly. The script is where the text is stored, so a change
  // made only to this list is lost.
  std::vector<PublicationUnit> units;
  // Worked out from the kind, the stored platform and the platform specs at each read, not stored
  // with the publication.
  PublicationRules rules;
  // This count and the version below are the script's, not the piece's.
  std::uint32_t word_count = 0;
  std::uint32_t version = 0;
  friend bool operator==(const Publication&, const Publication&) = default;
};
LUMI_JSON_RECORD(Publication, piece, script_id, (line_id, omit_absent), audience, length_goal, origin, brief,
                 (variant_axis, omit_absent), include_references, include_coi, number_units, (deck_id, omit_absent),
                 units, rules, word_count, version)

// ---- arguments ------------------------------------------------------------------------------

struct PublicationIdArg {
  std::string piece_id;
};
LUMI_JSON_RECORD(PublicationIdArg, piece_id)

struct PublicationCreateArgs {
  contracts::PieceKind kind = contracts::PieceKind::PostLinkedin;
  // Cleaned, then clipped to 200. If nothing is left, the title of the starting point is used, and
  // after that the kind label followed by «sin título».
  std::optional<std::string> title;
  std::optional<contracts::Audience> audience;
  std::optional<std::string> line_id;
  // A project named here must resolve or the creation fails. When absent, the project of the
  // starting point is tried and then the default one.
  std::optional<std::string> project_id;
  std::optional<LengthGoal> length_goal;
  std::optional<PublicationOriginKind> origin_kind;
  std::optional<std::string> origin_id;
  // For a research summary made from paragraphs, their text is appended after a blank line; the
  // whole is cut at 20000.
  std::string brief;
};
LUMI_JSON_RECORD(PublicationCreateArgs, kind, title, audience, line_id, project_id, length_goal, origin_kind,
                 origin_id, (brief, defaulted))

struct PublicationSaveArgs {
  std::string piece_id;
  std::string title;
  contracts::Audience audience = contracts::Audience::GeneralPublic;
  // Absent, blank or unknown ids all clear the line of the script; none of them is an error.
  std::optional<std::string> line_id;
  // Absent, or not among the platforms allowed for the piece's kind, leaves the stored platform as
  // it was without an error.
  std::optional<std::string> platform;
  LengthGoal length_goal = LengthGoal::Long;
  std::string brief;
  bool include_references = true;
  bool include_coi = true;
  bool number_units = true;
  // Absent or blank clears the planned date. Anything else must be a valid date once trimmed, or
  // the whole save is refused.
  std::optional<std::string> scheduled_for;
  // The complete text, not a patch. It is also compared with the stored units to decide whether an
  // approved or exported piece goes back to review.
  std::vector<PublicationUnit> units;
};
LUMI_JSON_RECORD(PublicationSaveArgs, piece_id, title, audience, line_id, platform, length_goal, (brief, defaulted),
                 include_references, include_coi, number_units, scheduled_for, units)

struct PublicationStatusArgs {
  std::string piece_id;
  contracts::WorkflowStatus status = contracts::WorkflowStatus::Script;
};
LUMI_JSON_RECORD(PublicationStatusArgs, piece_id, status)

struct PublicationKindArgs {
  std::string piece_id;
  contracts::PieceKind kind = contracts::PieceKind::PostLinkedin;
};
LUMI_JSON_RECORD(PublicationKindArgs, piece_id, kind)

struct PublicationDeckArgs {
  std::string piece_id;
  std::optional<std::string> deck_id;
};
LUMI_JSON_RECORD(PublicationDeckArgs, piece_id, deck_id)

struct PublicationVariantArgs {
  std::string piece_id;
  std::optional<contracts::Audience> audience;
  std::optional<contracts::PieceKind> kind;
  std::optional<std::vector<PublicationUnit>> units;
};
LUMI_JSON_RECORD_X(PublicationVariantArgs, positional_tail(3), piece_id, audience, kind, units)

struct PublicationSnapshotArgs {
  std::string piece_id;
  std::string summary;
};
LUMI_JSON_RECORD(PublicationSnapshotArgs, piece_id, (summary, defaulted))

struct PublicationRestoreArgs {
  std::string piece_id;
  std::uint32_t version = 0;
};
LUMI_JSON_RECORD(PublicationRestoreArgs, piece_id, version)

enum class PublicationExportFormat : std::uint8_t { Text, Markdown };
LUMI_JSON_ENUM(PublicationExportFormat, (Text, "TEXT"), (Markdown, "MARKDOWN"))

struct PublicationExportArgs {
  std::string piece_id;
  PublicationExportFormat format = PublicationExportFormat::Text;
};
LUMI_JSON_RECORD(PublicationExportArgs, piece_id, format)

struct PublicationExportSaveArgs {
  std::string piece_id;
  std::string extension;
  std::string content_b64;
};
LUMI_JSON_RECORD(PublicationExportSaveArgs, piece_id, extension, content_b64)

// ---- answers --------------------------------------------------------------------------------

struct PublicationKindInfo {
  contracts::PieceKind kind = contracts::PieceKind::PostLinkedin;
  std::string label;
  std::string description;
  // The rules for the kind when no platform is given; a publication's own rules may differ because
  // they use its stored platform.
  PublicationRules rules;
  friend bool operator==(const PublicationKindInfo&, const PublicationKindInfo&) = default;
};
LUMI_JSON_RECORD(PublicationKindInfo, kind, label, description, rules)

struct PublicationSummary {
  contracts::ContentPiece piece;
  std::string script_id;
  std::optional<std::string> line_id;
  std::string kind_label;
  std::string platform;
  std::string platform_label;
  // Counts the units that have a non-blank text or heading, so untouched blank units do not add to
  // it.
  std::uint32_t units = 0;
  // Trimmed texts and headings of all the units added together.
  std::uint32_t chars = 0;
  // The limit of one unit for multi-unit kinds and of the whole text for the others, so it can be
  // set against `chars` only for the latter.
  std::uint32_t limit = 0;
  // For multi-unit kinds, true as soon as one unit passes the limit of its own role, whatever the
  // total; for the others it compares the total.
  bool over_limit = false;
  std::string excerpt;
  std::optional<VariantAxis> variant_axis;
  std::uint32_t variants = 0;
  PublicationOriginKind origin_kind = PublicationOriginKind::Blank;
  friend bool operator==(const PublicationSummary&, const PublicationSummary&) = default;
};
LUMI_JSON_RECORD(PublicationSummary, piece, script_id, (line_id, omit_absent), kind_label, platform, platform_label,
                 units, chars, limit, over_limit, excerpt, (variant_axis, omit_absent), variants, origin_kind)

struct PublicationFamilyMember {
  std::string piece_id;
  std::string title;
  contracts::PieceKind kind = contracts::PieceKind::PostLinkedin;
  std::string kind_label;
  // Taken from the piece alone, with no fallback to the script's audience, so it can be absent.
  std::optional<contracts::Audience> audience;
  contracts::WorkflowStatus status = contracts::WorkflowStatus::Script;
  bool is_original = false;
  std::optional<VariantAxis> axis;
  // Absent on the original, and on a variant whose original has no script to compare with.
  std::optional<text::variant::VariantCheck> check;
  friend bool operator==(const PublicationFamilyMember&, const PublicationFamilyMember&) = default;
};
LUMI_JSON_RECORD(PublicationFamilyMember, piece_id, title, kind, kind_label, (audience, omit_absent), status,
                 is_original, (axis, omit_absent), (check, omit_absent))

struct PublicationWarning {
  std::string code;
  std::string message;
  std::optional<std::string> unit_id;
  // A blocking warning is copied into the gate's list and prevents approval; the others do not
  // affect the gate.
  bool blocking = false;
  friend bool operator==(const PublicationWarning&, const PublicationWarning&) = default;
};
LUMI_JSON_RECORD(PublicationWarning, code, message, (unit_id, omit_absent), blocking)

struct PublicationCheck {
  PublicationRules rules;
  std::vector<ComposedItem> items;
  std::uint32_t body_chars = 0;
  std::uint32_t total_chars = 0;
  std::uint32_t words = 0;
  bool over_limit = false;
  std::vector<std::string> hashtags;
  std::vector<PublicationWarning> warnings;
  std::vector<std::string> references;
  std::uint32_t unresolved_sources = 0;
  std::vector<std::string> coi_statements;
  bool sponsored = false;
  std::optional<std::string> sponsorship_notice;
  std::optional<text::hooks::HookScore> opening;
  friend bool operator==(const PublicationCheck&, const PublicationCheck&) = default;
};
LUMI_JSON_RECORD(PublicationCheck, rules, items, body_chars, total_chars, words, over_limit, hashtags, warnings,
                 references, unresolved_sources, coi_statements, sponsored, (sponsorship_notice, omit_absent),
                 (opening, omit_absent))

struct PublicationGate {
  // False when there is no review service; `can_approve` is then false whatever the other fields
  // say.
  bool available = false;
  contracts::ReviewStatus review_status = contracts::ReviewStatus::NoEvaluado;
  bool human_approved = false;
  // Holds the review service's reasons first, then the blocking warnings of the check, then those
  // of the variant comparison with the prefix «Variante: ».
  std::vector<std::string> blocking;
  // `gate_loaded` leaves at least one reason here whenever `human_approved` is false.
  std::vector<std::string> draft_only_reasons;
  bool can_approve = false;
  friend bool operator==(const PublicationGate&, const PublicationGate&) = default;
};
LUMI_JSON_RECORD(PublicationGate, available, review_status, human_approved, blocking, draft_only_reasons,
                 can_approve)

struct PublicationExport {
  std::string title;
  std::string kind_label;
  std::string platform_label;
  std::string audience_label;
  std::string file_name;
  std::string content;
  std::string publishable;
  std::vector<ComposedItem> items;
  std::vector<std::string> references;
  std::vector<std::string> coi_statements;
  // Starts as true, so an export counts as a draft until the code that fills it says otherwise.
  bool draft = true;
  std::vector<std::string> draft_reasons;
  friend bool operator==(const PublicationExport&, const PublicationExport&) = default;
};
LUMI_JSON_RECORD(PublicationExport, title, kind_label, platform_label, audience_label, file_name, content,
                 publishable, items, references, coi_statements, draft, draft_reasons)

struct PublicationExportSaved {
  std::string path;
  bool draft = true;
  friend bool operator==(const PublicationExportSaved&, const PublicationExportSaved&) = default;
};
LUMI_JSON_RECORD(PublicationExportSaved, path, draft)

}  // namespace editorial::posts
