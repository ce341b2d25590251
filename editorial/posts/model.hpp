// The pure model of publications: the units of a publication's text and the rules of a kind on a
// platform; the normalisation of units and their storage as scenes of the backing script (and the
// reading back); the distribution of starting material into units; the composition of the units
// into the items that are posted, with references and the conflict-of-interest statement.
//
// Nothing here touches storage or fails except `normalize_units`. Lengths count Unicode scalar
// values; composition and the checks do not count carriage returns (`chars`). Blank means empty
// after trimming White_Space.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/library_records.hpp"
#include "contracts/script_records.hpp"
#include "editorial/text/adapt.hpp"

namespace editorial::posts::model {

using contracts::PieceKind;

// ---- units ----------------------------------------------------------------------------------

enum class UnitRole : std::uint8_t { Body, Item, Slide, Subject, Preheader, Section };
LUMI_JSON_ENUM(UnitRole, (Body, "BODY"), (Item, "ITEM"), (Slide, "SLIDE"), (Subject, "SUBJECT"),
               (Preheader, "PREHEADER"), (Section, "SECTION"))

// One unit of a publication's text. Its id is also the id of the script block that holds its text.
struct PublicationUnit {
  std::string id;
  UnitRole role = UnitRole::Body;
  std::optional<std::string> heading;  // only SLIDE and SECTION carry one after normalisation
  std::string text;
  std::vector<std::string> source_ids;

  // A new unit with a new id and no sources; SLIDE and SECTION get the given heading (empty when
  // none), every other role none. (`new` is a C++ keyword.)
  static PublicationUnit fresh(UnitRole role, std::optional<std::string> heading, std::string text);

  friend bool operator==(const PublicationUnit&, const PublicationUnit&) = default;
};
LUMI_JSON_RECORD(PublicationUnit, id, role, (heading, omit_absent), text, source_ids)

// ---- rules ----------------------------------------------------------------------------------

enum class LimitOrigin : std::uint8_t { PlatformSpec, EditorialGuide, None };
LUMI_JSON_ENUM(LimitOrigin, (PlatformSpec, "PLATFORM_SPEC"), (EditorialGuide, "EDITORIAL_GUIDE"), (None, "NONE"))

// The rules of one kind on one platform; rebuilt whenever needed, never stored. 0 is no limit.
struct PublicationRules {
  PieceKind kind = PieceKind::PostLinkedin;
  std::string kind_label;
  std::string platform;
  std::string platform_label;
  bool multi_unit = false;
  bool supports_headings = false;
  std::uint32_t max_chars = 0;
  std::uint32_t unit_max_chars = 0;
  std::uint32_t heading_max_chars = 0;
  std::uint32_t subject_max_chars = 0;
  std::uint32_t preheader_max_chars = 0;
  std::uint32_t max_units = 0;
  std::uint32_t max_hashtags = 0;
  std::uint32_t short_goal_chars = 0;
  bool references_inline = true;
  LimitOrigin limit_origin = LimitOrigin::None;
  std::string limit_note;
  std::string reviewed_on;

  friend bool operator==(const PublicationRules&, const PublicationRules&) = default;
};
LUMI_JSON_RECORD(PublicationRules, kind, kind_label, platform, platform_label, multi_unit, supports_headings,
                 max_chars, unit_max_chars, heading_max_chars, subject_max_chars, preheader_max_chars, max_units,
                 max_hashtags, short_goal_chars, references_inline, limit_origin, limit_note, reviewed_on)

inline constexpr std::uint32_t kNewsletterSubjectChars = 60;
inline constexpr std::uint32_t kNewsletterPreheaderChars = 100;
inline constexpr std::uint32_t kCarouselSlideChars = 280;
inline constexpr std::uint32_t kCarouselHeadingChars = 70;
inline constexpr std::uint32_t kCarouselMaxSlides = 10;
inline constexpr std::uint32_t kThreadMaxItems = 25;
inline constexpr std::uint32_t kShortGoalChars = 600;

// The nine kinds made in Publications, in their fixed order.
const std::vector<PieceKind>& publication_kinds();
bool is_publication_kind(PieceKind kind) noexcept;
// THREAD, NEWSLETTER, CAROUSEL and RESEARCH_SUMMARY.
bool is_multi_unit(PieceKind kind) noexcept;
// "Post de LinkedIn", ..., "Pieza" for every kind that is not a publication kind.
std::string_view kind_label(PieceKind kind) noexcept;
// The platforms a kind may have; the first is its default.
std::vector<std::string_view> allowed_platforms(PieceKind kind);
std::string_view default_platform(PieceKind kind);

PublicationRules rules_for(PieceKind kind, const std::optional<std::string>& platform,
                           const std::vector<text::adapt::PlatformTextSpec>& specs);

// "Texto", "Elemento 3", "Lámina 1 · Portada", "Asunto", "Apartado 2" ...; position counts per role.
std::string unit_label(PieceKind kind, UnitRole role, std::size_t position);

// ---- normalisation and storage ----------------------------------------------------------------

// A paragraph of starting material with the sources it cites.
struct SeedParagraph {
  std::string text;
  std::vector<std::string> source_ids;
  friend bool operator==(const SeedParagraph&, const SeedParagraph&) = default;
};


inline constexpr std::size_t kMaxUnits = 60;
inline constexpr std::size_t kMaxUnitChars = 60000;

// The units brought into the shape the kind allows (roles, headings, ids, sources, line ends, one
// BODY unit for single-text kinds). INVALID_INPUT for more than 60 units or a text over 60,000
// characters.
contracts::Result<std::vector<PublicationUnit>> normalize_units(PieceKind kind, std::vector<PublicationUnit> units);

// The units written as the script's scenes (one per unit), reusing the scene and block ids that
// held the same units; `editor_state` cleared. Never fails, stores nothing.
//
// The body of a single-text kind is one block, unless the script held it in several before (see
// `hold_paragraphs`): it is then held by a first block with the unit's id, no text and all the
// unit's sources in their order, followed by one block per paragraph (`body_paragraphs`), each
// with the sources of its own paragraph, so a claim found in a sentence is tied only to what that
// paragraph cites. A paragraph found unchanged (trimmed) in an earlier block keeps that block and
// the sources it still shares with the unit. The paragraphs that changed take the sources of those
// they replaced when that can be told: as many changed as were replaced (paired in order), one
// replaced by several (each takes its sources) or several by one (it takes them all); otherwise
// none. A source the unit gains stays with the unit alone: no paragraph is said to cite it.
void apply_units(PieceKind kind, contracts::Script& script, const std::vector<PublicationUnit>& units);

// The inverse of `apply_units`: the units read from the script; never empty. A single-text body
// held in several blocks reads as their non-blank texts joined with "\n\n", each but the last
// without its trailing white space, and the sources of all of them in order of first appearance.
std::vector<PublicationUnit> units_from_script(PieceKind kind, const contracts::Script& script);

// The paragraphs a body is held in: its text cut at every blank line ("\n\n") that follows text
// without trailing white space and comes before more text, so that the pieces joined again with
// "\n\n" give back the text exactly. Empty for a blank text.
std::vector<std::string> body_paragraphs(std::string_view text);

// After `apply_units` of a single-text kind's one unit: when the paragraphs the body was made from
// (as `distribute` joins them) do not all cite the same sources, the body is held per paragraph
// as `apply_units` describes, each paragraph with its own sources among the unit's. Nothing
// changes for a multi-unit kind, when the sources are the same throughout, or when the paragraphs
// do not give back the stored body exactly.
void hold_paragraphs(PieceKind kind, contracts::Script& script, const std::vector<SeedParagraph>& paragraphs);

// The blocks that hold a single-text body, NOTE and blank blocks left out: each block's text as
// stored, with its sources.
std::vector<SeedParagraph> body_blocks(const contracts::Script& script);

// ---- distribution -----------------------------------------------------------------------------

// The first units made from starting paragraphs. Every unit made from paragraphs cites only what
// they cite: a newsletter section gathers paragraphs only while they cite the same sources (and up
// to 120 words); a single-text body takes all of them, and `hold_paragraphs` keeps which paragraph
// cites what.
std::vector<PublicationUnit> distribute(PieceKind kind, const PublicationRules& rules, std::string_view title,
                                        const std::vector<SeedParagraph>& paragraphs);
// Whole sentences packed into pieces of at most max(limit, 20) characters, never across a blank line.
std::vector<std::string> pack_sentences(std::string_view text, std::uint32_t limit);
std::vector<PublicationUnit> template_units(PieceKind kind);
// Lines packed into chunks of at most `limit` characters (carriage returns not counted); never empty.
std::vector<std::string> split_lines(std::string_view text, std::uint32_t limit);
// One paragraph per block that is neither a NOTE nor blank: its trimmed text and its sources.
std::vector<SeedParagraph> script_paragraphs(const contracts::Script& script);

// ---- composition ------------------------------------------------------------------------------

enum class ComposedItemKind : std::uint8_t { Content, Closing };
LUMI_JSON_ENUM(ComposedItemKind, (Content, "CONTENT"), (Closing, "CLOSING"))

struct ComposedItem {
  std::string label;
  ComposedItemKind kind = ComposedItemKind::Content;
  std::optional<std::string> unit_id;
  std::optional<std::string> heading;
  std::string text;
  std::uint32_t chars = 0;
  std::uint32_t limit = 0;
  bool over = false;
  friend bool operator==(const ComposedItem&, const ComposedItem&) = default;
};
LUMI_JSON_RECORD(ComposedItem, label, kind, (unit_id, omit_absent), (heading, omit_absent), text, chars, limit,
                 over)

ComposedItem item(std::string label, std::optional<std::string> unit_id, std::optional<std::string_view> heading,
                  std::string text, std::uint32_t limit);

std::vector<ComposedItem> compose(PieceKind kind, const PublicationRules& rules,
                                  const std::vector<PublicationUnit>& units,
                                  const std::vector<std::string>& references,
                                  const std::vector<std::string>& coi_statements, bool include_references,
                                  bool include_coi, bool number_units);

std::string full_text(const std::vector<PublicationUnit>& units);
std::string plain_text(const std::vector<ComposedItem>& items);
std::vector<std::string> linked_source_ids(const std::vector<PublicationUnit>& units);
std::vector<std::string> hashtags(std::string_view text);

// ---- text helpers shared by the publications ---------------------------------------------------

// Unicode scalar values, carriage returns not counted (so CRLF counts one).
std::uint32_t chars(std::string_view text) noexcept;
// Unicode scalar values, every one counted.
std::size_t scalars(std::string_view text) noexcept;
// Trimmed of White_Space at both ends / at the end only.
std::string trim(std::string_view text);
std::string trim_end(std::string_view text);
bool blank(std::string_view text);
// The first `n` scalar values of the text.
std::string first_chars(std::string_view text, std::size_t n);

}  // namespace editorial::posts::model
