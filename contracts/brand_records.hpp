// The professional's brand profile, one document per identity: who they are, their affiliations,
// their writing voice, their visual identity (colours, fonts, safe margin, subtitle and
// lower-third styles, resource licences) and the focus areas whose literature they follow, each
// with its MeSH descriptors.
//
// Plain values owned by their holder; copies are deep; equality is field by field (texts byte for
// byte, floats as numbers: 0 equals -0, a NaN equals nothing, lists in order). The records check
// only JSON types and number widths: colour form, ranges of the voice and the styles, limits of
// focus areas are checked by the areas that save a profile (`is_hex_color` helps them). The
// profile is kept as the `data` text of its row in "brand_profiles" (see
// core/store/stored_brand.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/json/dialect.hpp"
#include "contracts/audience.hpp"
#include "contracts/library_records.hpp"

namespace contracts {

// ---- writing voice ------------------------------------------------------------------------------

enum class GrammaticalPerson : std::uint8_t { First, Third };
LUMI_JSON_ENUM(GrammaticalPerson, (First, "FIRST"), (Third, "THIRD"))

// How the professional writes and speaks. Scales run 1..5 by convention; the record keeps any
// value of the field's width.
struct BrandVoice {
  std::uint8_t formality = 3;
  std::uint8_t technical_level = 2;
  std::uint16_t pace_wpm = 150;
  std::vector<std::string> own_expressions;
  std::vector<std::string> forbidden_expressions;
  std::vector<std::string> allowed_hooks;  // "{tema}" marks where the topic goes
  std::string default_cta;
  GrammaticalPerson grammatical_person = GrammaticalPerson::First;
  std::vector<std::string> approved_examples;
  std::uint32_t preferred_length_words = 180;

  friend bool operator==(const BrandVoice&, const BrandVoice&) = default;
};
LUMI_JSON_RECORD(BrandVoice, formality, technical_level, pace_wpm, own_expressions, forbidden_expressions,
                 allowed_hooks, default_cta, grammatical_person, approved_examples, preferred_length_words)
LUMI_JSON_EXTERN(BrandVoice)

// The voice a new profile starts with: formality 3, technical level 2, first person, 150 words per
// minute, 180 words, empty lists and no call to action.
BrandVoice default_brand_voice();

// ---- affiliations -------------------------------------------------------------------------------

// Where a datum of the profile came from.
enum class DataOrigin : std::uint8_t { Manual, Orcid, Pubmed, Crossref, Openalex, Imported, Derived };
LUMI_JSON_ENUM(DataOrigin, (Manual, "MANUAL"), (Orcid, "ORCID"), (Pubmed, "PUBMED"), (Crossref, "CROSSREF"),
               (Openalex, "OPENALEX"), (Imported, "IMPORTED"), (Derived, "DERIVED"))

// One institution the professional belongs to. Years are read as given: no order between them.
struct Affiliation {
  std::string organization;
  std::optional<std::string> role;
  std::optional<std::string> department;
  std::optional<std::int32_t> start_year;
  std::optional<std::int32_t> end_year;  // none while it goes on
  DataOrigin origin = DataOrigin::Manual;

  friend bool operator==(const Affiliation&, const Affiliation&) = default;
};
LUMI_JSON_RECORD(Affiliation, organization, role, department, start_year, end_year, origin)
LUMI_JSON_EXTERN(Affiliation)

// ---- focus areas --------------------------------------------------------------------------------

// One MeSH descriptor attached to a focus area.
struct MeshTerm {
  std::string ui;            // "D006973"
  std::string name;
  std::string retrieved_at;  // when it was fetched, timestamp text

  friend bool operator==(const MeshTerm&, const MeshTerm&) = default;
};
LUMI_JSON_RECORD(MeshTerm, ui, name, retrieved_at)
LUMI_JSON_EXTERN(MeshTerm)

enum class FocusAreaKind : std::uint8_t { Specialty, Topic };
LUMI_JSON_ENUM(FocusAreaKind, (Specialty, "SPECIALTY"), (Topic, "TOPIC"))

// A specialty or topic whose literature the system follows.
struct FocusArea {
  std::string id;
  std::string label;
  FocusAreaKind kind = FocusAreaKind::Topic;
  std::vector<MeshTerm> mesh_terms;
  std::vector<std::string> keywords;
  bool include_guidelines = false;
  std::optional<Audience> audience;
  std::optional<std::string> line_id;
  std::string created_at;
  std::string updated_at;

  friend bool operator==(const FocusArea&, const FocusArea&) = default;
};
LUMI_JSON_RECORD(FocusArea, id, label, kind, mesh_terms, keywords, include_guidelines, audience, line_id, created_at,
                 updated_at)
LUMI_JSON_EXTERN(FocusArea)

// ---- visual identity ----------------------------------------------------------------------------

// Where burned-in subtitles stand on the frame.
enum class VerticalPosition : std::uint8_t { Top, Middle, Bottom };
LUMI_JSON_ENUM(VerticalPosition, (Top, "TOP"), (Middle, "MIDDLE"), (Bottom, "BOTTOM"))

// The look of the subtitles burned into a video.
struct SubtitleStyle {
  std::string font;
  float size_rel = 0.045f;  // fraction of the video height
  std::string color;
  std::string outline_color;
  std::optional<std::string> background_color;  // none: no box behind the text
  std::uint16_t max_chars_per_line = 32;
  std::uint8_t max_lines = 2;
  VerticalPosition position = VerticalPosition::Bottom;
  bool uppercase = false;

  friend bool operator==(const SubtitleStyle&, const SubtitleStyle&) = default;
};
LUMI_JSON_RECORD(SubtitleStyle, font, size_rel, color, outline_color, background_color, max_chars_per_line, max_lines,
                 position, uppercase)
LUMI_JSON_EXTERN(SubtitleStyle)

// The look of the lower third ("rótulo"), the caption bar that names the speaker.
struct LowerThirdStyle {
  std::string font;
  std::string text_color;
  std::string bar_color;
  bool show_logo = true;

  friend bool operator==(const LowerThirdStyle&, const LowerThirdStyle&) = default;
};
LUMI_JSON_RECORD(LowerThirdStyle, font, text_color, bar_color, show_logo)
LUMI_JSON_EXTERN(LowerThirdStyle)

// The licence declared for one brand resource (a font family, a logo). Lists keep duplicates.
struct AssetLicense {
  std::string resource;
  std::string license;
  std::optional<std::string> source_url;

  friend bool operator==(const AssetLicense&, const AssetLicense&) = default;
};
LUMI_JSON_RECORD(AssetLicense, resource, license, source_url)
LUMI_JSON_EXTERN(AssetLicense)

// The look of the brand as the rest of the system applies it. Colours are "#RRGGBB" by
// convention only.
struct VisualIdentity {
  std::optional<std::string> logo_asset_id;  // a row of `assets`; none: no logo chosen
  std::string primary_color;
  std::string secondary_color;
  std::string text_color;
  std::string background_color;
  std::string heading_font;
  std::string body_font;
  float safe_margin_pct = 6;  // percent of the short side of the frame
  SubtitleStyle subtitle_style;
  LowerThirdStyle lower_third_style;
  std::vector<AssetLicense> asset_licenses;

  friend bool operator==(const VisualIdentity&, const VisualIdentity&) = default;
};
LUMI_JSON_RECORD(VisualIdentity, logo_asset_id, primary_color, secondary_color, text_color, background_color,
                 heading_font, body_font, safe_margin_pct, subtitle_style, lower_third_style, asset_licenses)
LUMI_JSON_EXTERN(VisualIdentity)

// The built-in font family, as a new profile and the brand kit name it.
inline constexpr std::string_view kDefaultFont = "IBM Plex Sans";
inline constexpr std::string_view kDefaultFontLicenseResource = "IBM Plex Sans / IBM Plex Mono";
inline constexpr std::string_view kOpenFontLicense = "SIL Open Font License 1.1";
inline constexpr std::string_view kDefaultFontSourceUrl = "https://github.com/IBM/plex";

// The styles and the identity a new profile starts with: IBM Plex Sans; subtitles 0.045 high,
// "#FFFFFF" on a "#000000" outline, no box, 32 characters, 2 lines, at the bottom, not in
// capitals; lower third "#F4F4F2" on "#F4C542" with the logo; colours "#F4C542", "#24272B",
// "#F4F4F2", "#101114"; margin 6; one licence entry for the built-in fonts.
SubtitleStyle default_subtitle_style();
LowerThirdStyle default_lower_third_style();
VisualIdentity default_visual_identity();

// True for "#" followed by exactly six hexadecimal digits of either case ("#F4c542").
bool is_hex_color(std::string_view text) noexcept;

// ---- the profile --------------------------------------------------------------------------------

struct BrandProfile {
  std::string identity_id;  // also the row id in "brand_profiles"
  std::string full_name;
  std::string professional_title;
  std::string specialty;
  std::string bio;
  std::vector<Affiliation> affiliations;
  BrandVoice voice;
  VisualIdentity visual;
  bool name_image_consent = false;
  std::optional<std::string> name_image_consent_at;
  std::string occupation;               // read as "" when the key is missing
  std::vector<FocusArea> focus_areas;   // read as [] when the key is missing
  std::optional<std::string> onboarding_completed_at;
  std::string updated_at;

  friend bool operator==(const BrandProfile&, const BrandProfile&) = default;
};
// Older documents may lack the occupation, the focus areas and the onboarding time; in the array
// form they may end before them, but `updated_at` is always required.
LUMI_JSON_RECORD(BrandProfile, identity_id, full_name, professional_title, specialty, bio, affiliations, voice, visual,
                 name_image_consent, name_image_consent_at, (occupation, defaulted), (focus_areas, defaulted),
                 (onboarding_completed_at, defaulted), updated_at)
LUMI_JSON_EXTERN(BrandProfile)

inline constexpr std::string_view kBrandProfileTable = "brand_profiles";
inline constexpr std::string_view kBrandProfileEntity = "brand_profile";

// The profile the areas work on while none is stored for the identity: the identity's id and
// display name, empty texts and lists, the default voice and visual identity, no consent, and
// `now` as its update time.
BrandProfile fresh_brand_profile(std::string identity_id, std::string display_name, std::string now);

}  // namespace contracts
