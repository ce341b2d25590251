// The brand kit of one identity: name, tagline, palette, typography, logo, the options of
// subtitles, lower third and slides, and the safe margin; its JSON form (the stored document and
// the kit the studio page sends), its checks, the colours, contrast audit and design tokens that
// follow from it, and the bridge to the profile's visual identity.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "brand/logo.hpp"
#include "brand/palette.hpp"
#include "contracts/brand_records.hpp"
#include "contracts/error.hpp"
#include "contracts/json/dialect.hpp"

namespace brand::kit {

using palette::Palette;

// ---- typography and logo choices -------------------------------------------------------------------

enum class FontRole : std::uint8_t { Heading, Body };
LUMI_JSON_ENUM(FontRole, (Heading, "HEADING"), (Body, "BODY"))

enum class BuiltinFamily : std::uint8_t { PlexSans, PlexSerif, PlexMono };
LUMI_JSON_ENUM(BuiltinFamily, (PlexSans, "PLEX_SANS"), (PlexSerif, "PLEX_SERIF"), (PlexMono, "PLEX_MONO"))

// "IBM Plex Sans", "IBM Plex Serif", "IBM Plex Mono".
std::string_view family_name(BuiltinFamily family);

struct BuiltinFont {
  BuiltinFamily family = BuiltinFamily::PlexSans;
  friend bool operator==(const BuiltinFont&, const BuiltinFont&) = default;
};
LUMI_JSON_RECORD(BuiltinFont, family)

struct ImportedFont {
  std::string font_id;  // a row of "brand_fonts"
  friend bool operator==(const ImportedFont&, const ImportedFont&) = default;
};
LUMI_JSON_RECORD(ImportedFont, font_id)

using FontChoice = std::variant<BuiltinFont, ImportedFont>;
LUMI_JSON_UNION_INTERNAL(FontChoice, "source", (BuiltinFont, "BUILTIN"), (ImportedFont, "IMPORTED"))

struct NoLogo {
  friend bool operator==(const NoLogo&, const NoLogo&) = default;
};
LUMI_JSON_RECORD(NoLogo)

struct GeneratedLogo {
  logo::LogoDesign design;
  friend bool operator==(const GeneratedLogo&, const GeneratedLogo&) = default;
};
LUMI_JSON_RECORD(GeneratedLogo, design)

struct ImportedLogo {
  std::string asset_id;  // the id of its "brand_logos" and "assets" rows
  friend bool operator==(const ImportedLogo&, const ImportedLogo&) = default;
};
LUMI_JSON_RECORD(ImportedLogo, asset_id)

using LogoChoice = std::variant<NoLogo, GeneratedLogo, ImportedLogo>;
LUMI_JSON_UNION_INTERNAL(LogoChoice, "kind", (NoLogo, "NONE"), (GeneratedLogo, "GENERATED"), (ImportedLogo, "IMPORTED"))

struct Typography {
  FontChoice heading;
  FontChoice body;
  friend bool operator==(const Typography&, const Typography&) = default;
};
LUMI_JSON_RECORD(Typography, heading, body)

// ---- the kit ---------------------------------------------------------------------------------------

enum class SubtitleLook : std::uint8_t { Outline, BrandBox, DarkBox };
LUMI_JSON_ENUM(SubtitleLook, (Outline, "OUTLINE"), (BrandBox, "BRAND_BOX"), (DarkBox, "DARK_BOX"))

enum class BarColor : std::uint8_t { Primary, Accent, Dark };
LUMI_JSON_ENUM(BarColor, (Primary, "PRIMARY"), (Accent, "ACCENT"), (Dark, "DARK"))

enum class FooterMode : std::uint8_t { None, Name, NameAndTagline };
LUMI_JSON_ENUM(FooterMode, (None, "NONE"), (Name, "NAME"), (NameAndTagline, "NAME_AND_TAGLINE"))

struct SubtitleOptions {
  SubtitleLook look = SubtitleLook::Outline;
  FontRole font = FontRole::Body;
  float size_rel = 0.045f;  // fraction of the video height
  contracts::VerticalPosition position = contracts::VerticalPosition::Bottom;
  bool uppercase = false;
  std::uint16_t max_chars_per_line = 32;
  std::uint8_t max_lines = 2;
  friend bool operator==(const SubtitleOptions&, const SubtitleOptions&) = default;
};
LUMI_JSON_RECORD(SubtitleOptions, look, font, size_rel, position, uppercase, max_chars_per_line, max_lines)

struct LowerThirdOptions {
  BarColor bar = BarColor::Primary;
  bool show_logo = true;
  friend bool operator==(const LowerThirdOptions&, const LowerThirdOptions&) = default;
};
LUMI_JSON_RECORD(LowerThirdOptions, bar, show_logo)

struct SlideOptions {
  bool show_logo = true;
  bool show_page_number = true;
  FooterMode footer = FooterMode::Name;
  friend bool operator==(const SlideOptions&, const SlideOptions&) = default;
};
LUMI_JSON_RECORD(SlideOptions, show_logo, show_page_number, footer)

struct BrandKit {
  std::uint32_t schema_version = 1;
  std::string public_name;
  std::string tagline;  // empty: none
  Palette palette;
  std::optional<std::string> seed_color;  // the colour the palette was proposed from
  Typography typography;
  LogoChoice logo;
  SubtitleOptions subtitles;
  LowerThirdOptions lower_third;
  float safe_margin_pct = 6;  // percent of the frame's shorter side
  SlideOptions slide;
  friend bool operator==(const BrandKit&, const BrandKit&) = default;
};
LUMI_JSON_RECORD(BrandKit, schema_version, public_name, tagline, palette, (seed_color, omit_absent), typography, logo,
                 subtitles, lower_third, safe_margin_pct, slide)
LUMI_JSON_EXTERN(BrandKit)

// The kit readers: the dialect's rules, and the font and logo choices in their object form only (a
// positional array in their place is refused). Text for stored documents, values for arguments.
tl::expected<BrandKit, contracts::json::JsonError> read_kit_text(std::string_view text);
tl::expected<BrandKit, contracts::json::JsonError> read_kit_value(const nlohmann::json& value);

// ---- validation ------------------------------------------------------------------------------------

// White-space runs become one space, ends trimmed; control characters refused ("El {label}
// contiene caracteres no admitidos."), more than `limit` characters refused ("El {label} no puede
// pasar de {limit} caracteres.").
contracts::Result<std::string> clean_line(std::string_view text, std::size_t limit, std::string_view label);

// The normalised copy of the kit, or the first fault met (INVALID_INPUT, user-facing sentence).
contracts::Result<BrandKit> validate(const BrandKit& kit);

inline constexpr std::string_view kRecWarning =
    "Tu color principal se parece al rojo que Lumivale reserva para REC. En tus contenidos (láminas, vídeos, hoja "
    "de marca) se usa tal cual: no hay que cambiarlo. Solo afecta a la interfaz: dentro de la aplicación tu color "
    "aparece únicamente en las vistas previas, nunca en botones ni estados, para que nada se confunda con «estoy "
    "grabando».";

// The advice shown when the primary colour resembles the REC red.
std::optional<std::string> rec_warning(const Palette& palette);

// ---- derived colours, contrast audit, tokens -------------------------------------------------------

struct DerivedColors {
  std::string on_primary;
  std::string on_accent;
  std::string muted;
  std::string darkest;
  std::string lightest;
  friend bool operator==(const DerivedColors&, const DerivedColors&) = default;
};
LUMI_JSON_RECORD(DerivedColors, on_primary, on_accent, muted, darkest, lightest)

enum class PaletteToken : std::uint8_t { Primary, Secondary, Accent, Text, Background };
LUMI_JSON_ENUM(PaletteToken, (Primary, "PRIMARY"), (Secondary, "SECONDARY"), (Accent, "ACCENT"), (Text, "TEXT"),
               (Background, "BACKGROUND"))

enum class ContrastKind : std::uint8_t { Text, Graphic };
LUMI_JSON_ENUM(ContrastKind, (Text, "TEXT"), (Graphic, "GRAPHIC"))

struct ContrastFix {
  PaletteToken token = PaletteToken::Primary;
  std::string color;
  double ratio = 0;  // floored to two decimals
  friend bool operator==(const ContrastFix&, const ContrastFix&) = default;
};
LUMI_JSON_RECORD(ContrastFix, token, color, ratio)

struct ContrastCheck {
  std::string id;
  std::string label;
  std::string usage;
  std::string foreground;
  std::string background;
  double ratio = 0;  // floored to two decimals
  double required = 0;
  ContrastKind kind = ContrastKind::Text;
  bool passes = false;  // from the unrounded ratio
  std::optional<ContrastFix> fix;
  friend bool operator==(const ContrastCheck&, const ContrastCheck&) = default;
};
LUMI_JSON_RECORD(ContrastCheck, id, label, usage, foreground, background, ratio, required, kind, passes, fix)

// Which side of a failing pair a suggested fix moves.
struct FixRule {
  PaletteToken token;
  bool adjust_foreground;
};

DerivedColors derived_colors(const Palette& palette);

ContrastCheck check(std::string id, std::string label, std::string usage, std::string_view foreground,
                    std::string_view background, ContrastKind kind, std::optional<FixRule> rule);

// Seven checks, eight with a generated monogram.
std::vector<ContrastCheck> audit(const BrandKit& kit, const contracts::VisualIdentity& visual);

inline constexpr std::string_view kTokensSchema = "https://tr.designtokens.org/format/";

// The design-tokens document (keys in byte order), ending with the given checks.
nlohmann::json tokens(const BrandKit& kit, const contracts::VisualIdentity& visual,
                      const std::vector<ContrastCheck>& checks);

// ---- the bridge to the visual identity -------------------------------------------------------------

// What the kit's fonts resolve to.
struct ResolvedFonts {
  std::string heading;  // family names
  std::string body;
  std::vector<contracts::AssetLicense> licenses;  // of the imported fonts in use
  bool builtin = false;                           // an IBM Plex family is in use
};

inline constexpr std::string_view kBuiltinLicenseResource = "IBM Plex Sans / Serif / Mono";

// The kit a profile implies while none is stored.
BrandKit kit_from_visual(std::string_view name, const contracts::VisualIdentity& visual);

contracts::SubtitleStyle subtitle_style(const BrandKit& kit, std::string_view family);
contracts::LowerThirdStyle lower_third_style(const BrandKit& kit, std::string_view family);

// The visual identity applying this (normalised) kit writes.
contracts::VisualIdentity visual_identity(const BrandKit& kit, const ResolvedFonts& fonts,
                                          std::optional<std::string> logo_asset_id,
                                          std::optional<contracts::AssetLicense> logo_license,
                                          const std::vector<contracts::AssetLicense>& existing);

}  // namespace brand::kit

namespace brand {

// The slide footer of a kit.
std::string footer_text(const kit::BrandKit& kit);

// The two identities differ in anything but their licences.
bool differs(const contracts::VisualIdentity& a, const contracts::VisualIdentity& b);

}  // namespace brand
