/*
 * Reads, validates and converts brand kits. JSON enters through the two readers, validate returns
 * a normalised copy or the first error, and derived_colors computes the colours that audit, tokens
 * and the style builders share. visual_identity turns a kit into the identity that videos use,
 * while kit_from_visual goes the other way, replacing or clamping unusable values instead of
 * refusing them. audit's checks are passed on to tokens for export. The functions keep no state
 * and leave their inputs unchanged.
 */
#include "brand/kit.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "brand/color.hpp"
#include "contracts/json/instantiate.hpp"
#include "core/proc/text.hpp"
#include "editorial/text/chars.hpp"

LUMI_JSON_INSTANTIATE(brand::kit::BrandKit)

namespace brand::kit {

namespace chars = editorial::text::chars;
using contracts::AppError;

namespace {

// validate refuses values outside these ranges and kit_from_visual clamps into them, so both must
// use the same bounds. Sizes are fractions of the video height: 0.03 of 1080 lines is 32.4. The
// error texts in validate repeat the numbers and must change with them.
constexpr float kMarginMin = 6.0f, kMarginMax = 15.0f;
constexpr float kSizeMin = 0.03f, kSizeMax = 0.07f;
constexpr std::uint16_t kCharsMin = 20, kCharsMax = 42;
constexpr std::uint8_t kLinesMin = 1, kLinesMax = 3;

// Both ends are included, so a margin of exactly 6 or 15 passes.
template <class T>
bool within(T v, T lo, T hi) {
  return v >= lo && v <= hi;  // false for NaN
}

// Rounds down so that a failing ratio is never shown as reaching the minimum: 4.499 becomes 4.49,
// where ordinary rounding would show 4.5.
double floor2(double r) { return std::floor(r * 100.0) / 100.0; }

// Touches ASCII letters only and ignores the locale, which is enough for hex colours: "#1f5fa8"
// becomes "#1F5FA8".
std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

std::string_view family_name(BuiltinFamily family) {
  switch (family) {
    case BuiltinFamily::PlexSerif: return "IBM Plex Serif";
    case BuiltinFamily::PlexMono: return "IBM Plex Mono";
    // Sans leaves the switch for the return below, which also answers a value outside the enum.
    case BuiltinFamily::PlexSans: break;
  }
  return "IBM Plex Sans";
}

namespace {

// The first font or logo choice of a kit value that is not an object.
std::optional<contracts::json::JsonError> choice_not_object(const nlohmann::json& kit) {
  if (!kit.is_object()) return std::nullopt;  // the record reader reports it
  const auto fail = [](std::string_view where, std::string_view expected) {
    return contracts::json::JsonError{fmt::format("{}: invalid type: sequence, expected {}", where, expected)};
  };
  // Only arrays are caught here; other wrong types are left to the record reader. The order is
  // heading, body, logo, so a kit with several arrays reports the first of them.
  if (auto t = kit.find("typography"); t != kit.end() && t->is_object()) {
    for (const char* role : {"heading", "body"}) {
      if (auto c = t->find(role); c != t->end() && c->is_array())
        return fail(fmt::format("typography.{}", role), "internally tagged enum FontChoice");
    }
  }
  if (auto l = kit.find("logo"); l != kit.end() && l->is_array())
    return fail("logo", "internally tagged enum LogoChoice");
  return std::nullopt;
}

}  // namespace

tl::expected<BrandKit, contracts::json::JsonError> read_kit_text(std::string_view text) {
  // The record reader goes first, so its error wins over the shape check. read_kit_value works the
  // other way round: there the shape check wins.
  auto kit = contracts::json::from_text<BrandKit>(text);
  if (!kit) return kit;
  // The text read; its value form is only looked at for the choices' shape.
  if (auto value = contracts::json::parse_value(text)) {
    if (auto bad = choice_not_object(*value)) return tl::unexpected(std::move(*bad));
  }
  return kit;
}

tl::expected<BrandKit, contracts::json::JsonError> read_kit_value(const nlohmann::json& value) {
  if (auto bad = choice_not_object(value)) return tl::unexpected(std::move(*bad));
  return contracts::json::from_value<BrandKit>(value);
}

// ---- validation ------------------------------------------------------------------------------------

contracts::Result<std::string> clean_line(std::string_view text, std::size_t limit, std::string_view label) {
  // Decoding to code points makes the limit count characters, not bytes: "ñ" takes two bytes in
  // UTF-8 but counts as one.
  const std::u32string cps = chars::decode(text);
  std::u32string joined;
  // A space is written only when another character follows it, which trims both ends and collapses
  // runs in one pass: "  Ana   Ruiz " becomes "Ana Ruiz".
  bool pending_space = false;
  for (char32_t c : cps) {
    if (chars::space(c)) {
      pending_space = !joined.empty();
      continue;
    }
    if (pending_space) joined += U' ';
    pending_space = false;
    joined += c;
  }
  // Runs after the collapse, so a control character that chars::space accepts has already become a
  // plain space and is not refused. What remains to catch is the C0 range, DEL and the C1 range.
  for (char32_t c : joined) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
      return contracts::fail(AppError::invalid(fmt::format("El {} contiene caracteres no admitidos.", label)));
  }
  // The length is measured on the cleaned text, so surplus spaces do not count. Exactly `limit`
  // characters pass, and so does an empty line.
  if (joined.size() > limit)
    return contracts::fail(AppError::invalid(fmt::format("El {} no puede pasar de {} caracteres.", label, limit)));
  return chars::encode(joined);
}

// Works on a copy and stops at the first error, so the caller gets either a whole normalised kit
// or one message, never a half-corrected kit. The order of the checks decides which message a kit
// with several faults shows.
contracts::Result<BrandKit> validate(const BrandKit& kit) {
  BrandKit out = kit;
  auto name = clean_line(kit.public_name, 60, "nombre público");
  if (!name) return contracts::fail(std::move(name.error()));
  out.public_name = std::move(*name);
  auto tagline = clean_line(kit.tagline, 90, "lema");
  if (!tagline) return contracts::fail(std::move(tagline.error()));
  out.tagline = std::move(*tagline);
  auto pal = kit.palette.normalized();
  if (!pal) return contracts::fail(std::move(pal.error()));
  out.palette = std::move(*pal);
  if (kit.seed_color) {
    // A seed colour of nothing but white space means no seed and is cleared, not refused.
    if (core::proc::trim_ws(*kit.seed_color).empty()) {
      out.seed_color.reset();
    } else {
      auto seed = color::normalize(*kit.seed_color);
      if (!seed) return contracts::fail(std::move(seed.error()));
      out.seed_color = std::move(*seed);
    }
  }
  if (!within(kit.safe_margin_pct, kMarginMin, kMarginMax))
    return contracts::fail(AppError::invalid("El margen seguro debe estar entre el 6 y el 15 % del lado corto."));
  if (!within(kit.subtitles.size_rel, kSizeMin, kSizeMax))
    return contracts::fail(AppError::invalid(
        "El tamaño de los subtítulos debe estar entre el 3 y el 7 % de la altura del vídeo."));
  if (!within(kit.subtitles.max_chars_per_line, kCharsMin, kCharsMax))
    return contracts::fail(AppError::invalid("Los subtítulos admiten entre 20 y 42 caracteres por línea."));
  if (!within(kit.subtitles.max_lines, kLinesMin, kLinesMax))
    return contracts::fail(AppError::invalid("Los subtítulos admiten de una a tres líneas."));
  // Only a generated logo carries initials to check; an imported one passes through as it is.
  if (auto* generated = std::get_if<GeneratedLogo>(&out.logo)) {
    auto initials = logo::validate_initials(generated->design.initials);
    if (!initials) return contracts::fail(std::move(initials.error()));
    generated->design.initials = std::move(*initials);
  }
  // Set whatever the input said, so a validated kit always carries version 1.
  out.schema_version = 1;
  return out;
}

// Only a warning: validate does not call it, so a primary that resembles the recording colour can
// still be saved.
std::optional<std::string> rec_warning(const Palette& palette) {
  if (color::resembles_rec(palette.primary)) return std::string(kRecWarning);
  return std::nullopt;
}

// ---- derived colours and checks --------------------------------------------------------------------

DerivedColors derived_colors(const Palette& p) {
  // Everything here comes from the palette alone. Callers compute it afresh instead of storing it,
  // so it cannot fall out of step with an edited palette.
  DerivedColors d;
  // The background is listed before the text colour; lower_third_style offers the same two in the
  // same order.
  const std::array<std::string, 2> candidates{p.background, p.text};
  d.on_primary = color::readable_on(p.primary, candidates, 4.5);
  d.on_accent = color::readable_on(p.accent, candidates, 4.5);
  d.muted = color::mix(p.text, p.background, 0.3);
  // The mixed colour is for small text, so if it falls below 4.5 on the background the plain text
  // colour replaces it. That colour is not tested here; audit reports on it.
  if (color::contrast_hex(d.muted, p.background) < 4.5) d.muted = p.text;
  // Compares luminance because a palette may be light on dark. With equal luminance the text
  // counts as the darker one, so both fields are still filled.
  const bool text_darker = color::luminance(color::rgb(p.text)) <= color::luminance(color::rgb(p.background));
  d.darkest = text_darker ? p.text : p.background;
  d.lightest = text_darker ? p.background : p.text;
  return d;
}

// Builds one row of the audit. Without a rule, a failing pair is reported but gets no fix, which
// suits pairs whose colours are not a single palette token.
ContrastCheck check(std::string id, std::string label, std::string usage, std::string_view foreground,
                    std::string_view background, ContrastKind kind, std::optional<FixRule> rule) {
  ContrastCheck c;
  // Graphic pairs need 3.0 and all others 4.5, so a ratio of 3.8 passes for a shape but fails for
  // text.
  c.required = kind == ContrastKind::Graphic ? 3.0 : 4.5;
  const double ratio = color::contrast_hex(foreground, background);
  if (rule && ratio < c.required) {
    // fix_contrast changes its first argument and measures it against the second, so the two swap
    // places when the background is the colour to move.
    const auto suggestion = rule->adjust_foreground ? color::fix_contrast(foreground, background, c.required)
                                                    : color::fix_contrast(background, foreground, c.required);
    if (suggestion) {
      // The ratio is measured again with the suggested colour in place, so the fix shows what the
      // user would really get.
      const double fixed = rule->adjust_foreground ? color::contrast_hex(*suggestion, background)
                                                   : color::contrast_hex(foreground, *suggestion);
      c.fix = ContrastFix{rule->token, *suggestion, floor2(fixed)};
    }
  }
  c.id = std::move(id);
  c.label = std::move(label);
  c.usage = std::move(usage);
  c.foreground = upper_ascii(foreground);
  c.background = upper_ascii(background);
  c.ratio = floor2(ratio);
  c.kind = kind;
  // Uses the exact ratio, not the rounded one: the shown value is for reading and does not decide
  // the result.
  c.passes = ratio >= c.required;
  return c;
}

// The order of the rows is fixed, and the ids tell them apart. Palette colours come from the kit
// but subtitle and lower third colours from `visual`, so the caller should pass the identity that
// belongs to this kit.
std::vector<ContrastCheck> audit(const BrandKit& kit, const contracts::VisualIdentity& visual) {
  const Palette& p = kit.palette;
  const DerivedColors d = derived_colors(p);
  std::vector<ContrastCheck> out;
  out.push_back(check("text_on_background", "Texto sobre fondo", "Texto de láminas y publicaciones", p.text,
                      p.background, ContrastKind::Text, FixRule{PaletteToken::Text, true}));
  // Here the fix moves the secondary colour, because changing the text would also alter its
  // contrast with the background, checked in the row above.
  out.push_back(check("text_on_secondary", "Texto sobre secundario", "Tablas, llamadas y cajas de las láminas", p.text,
                      p.secondary, ContrastKind::Text, FixRule{PaletteToken::Secondary, false}));
  out.push_back(check("primary_on_background", "Primario sobre fondo", "Logotipo, titulares destacados y formas",
                      p.primary, p.background, ContrastKind::Graphic, FixRule{PaletteToken::Primary, true}));
  out.push_back(check("accent_on_background", "Acento sobre fondo", "Cifras destacadas, enlaces y detalles", p.accent,
                      p.background, ContrastKind::Graphic, FixRule{PaletteToken::Accent, true}));
  // No fix is offered: on_primary is derived from the palette, so there is no token of its own to
  // change.
  out.push_back(check("on_primary", "Texto sobre primario",
                      "Botones de llamada y cabeceras de color (el color del texto se elige solo)", d.on_primary,
                      p.primary, ContrastKind::Text, std::nullopt));
  // A subtitle is measured against its box if it has one and otherwise against its outline, since
  // the video behind it is unknown.
  const auto& sub = visual.subtitle_style;
  out.push_back(check("subtitles", "Subtítulos",
                      sub.background_color ? "Texto del subtítulo sobre su caja"
                                           : "Texto del subtítulo sobre su contorno",
                      sub.color, sub.background_color.value_or(sub.outline_color), ContrastKind::Text,
                      std::nullopt));
  out.push_back(check("lower_third", "Rótulo inferior", "Nombre y cargo sobre la barra del rótulo",
                      visual.lower_third_style.text_color, visual.lower_third_style.bar_color, ContrastKind::Text,
                      std::nullopt));
  if (const auto* generated = std::get_if<GeneratedLogo>(&kit.logo)) {
    const auto& design = generated->design;
    // `mark` refers to a string owned elsewhere and is only used inside this block, while `kit` is
    // alive.
    const std::string& mark = logo::mark_color(design, p);
    // Without a shape the initials sit straight on the background, so the mark colour itself can
    // be fixed. The token has to name the palette entry that colour comes from, or applying the
    // fix would change the wrong one.
    if (design.shape == logo::LogoShape::None) {
      const PaletteToken token = design.color == logo::MarkColor::Accent ? PaletteToken::Accent
                                 : design.color == logo::MarkColor::Text ? PaletteToken::Text
                                                                         : PaletteToken::Primary;
      out.push_back(check("logo_on_background", "Monograma sobre fondo", "Iniciales del logotipo sin forma de fondo",
                          mark, p.background, ContrastKind::Graphic, FixRule{token, true}));
    } else {
      // With a shape, the initials are measured against the shape, and their colour is chosen by
      // on_mark_color, so no fix is offered.
      out.push_back(check("logo_initials", "Iniciales del logotipo",
                          "Iniciales sobre la forma del monograma (el color se elige solo)",
                          logo::on_mark_color(design, p), mark, ContrastKind::Graphic, std::nullopt));
    }
  }
  return out;
}

namespace {

// JSON has no NaN or infinity; such values are written as null so the export stays valid.
nlohmann::json number(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr); }

// An empty description leaves the "$description" key out instead of writing an empty string.
nlohmann::json token(std::string_view type, nlohmann::json value, std::string_view description = {}) {
  nlohmann::json t = nlohmann::json::object();
  t["$type"] = std::string(type);
  t["$value"] = std::move(value);
  if (!description.empty()) t["$description"] = std::string(description);
  return t;
}

}  // namespace

// `checks` is written as given and not recomputed, so it should come from audit on the same kit
// and identity. The result is a tree of "$type"/"$value" tokens, except for the contrast list,
// whose entries are plain values.
nlohmann::json tokens(const BrandKit& kit, const contracts::VisualIdentity& visual,
                      const std::vector<ContrastCheck>& checks) {
  const Palette& p = kit.palette;
  const DerivedColors d = derived_colors(p);
  const auto& sub = visual.subtitle_style;
  const auto& lt = visual.lower_third_style;
  nlohmann::json root = nlohmann::json::object();
  root["$schema"] = std::string(kTokensSchema);
  root["$description"] = "Tokens de marca generados por Lumivale. Colores en sRGB #RRGGBB.";
  // nlohmann::json turns a brace list into an object only when every element is a pair starting
  // with a string. An entry of another shape would make the whole list an array.
  root["marca"] = {{"nombre", token("string", kit.public_name)}, {"lema", token("string", kit.tagline)}};
  root["color"] = {
      {"primario", token("color", p.primary, "Color de marca: logotipo, titulares destacados, barra del rótulo")},
      {"secundario", token("color", p.secondary, "Superficie de apoyo: tablas, llamadas y cajas")},
      {"acento", token("color", p.accent, "Llamadas puntuales: cifras, enlaces, detalles")},
      {"texto", token("color", p.text, "Texto principal")},
      {"fondo", token("color", p.background, "Fondo de láminas y publicaciones")},
      {"sobre-primario", token("color", d.on_primary, "Texto legible sobre el primario")},
      {"sobre-acento", token("color", d.on_accent, "Texto legible sobre el acento")},
      {"texto-secundario", token("color", d.muted, "Pies y notas")},
  };
  root["tipografia"] = {{"titulares", token("fontFamily", visual.heading_font)},
                        {"texto", token("fontFamily", visual.body_font)}};
  // Indexed by the enum's numeric value, so the order and number of these texts must match the
  // declaration of the position enum.
  const char* positions[] = {"TOP", "MIDDLE", "BOTTOM"};
  // The size is stored as a float, and 0.045f widens to about 0.0450000018. Rounding to three
  // decimals gives 0.045 in the export. Without a box, "caja" stays in the object as null, so
  // readers find the same keys in each case.
  nlohmann::json subtitles = {
      {"fuente", token("fontFamily", sub.font)},
      {"tamano-relativo", token("number", number(std::round(static_cast<double>(sub.size_rel) * 1000.0) / 1000.0),
                                "Fracción de la altura del vídeo")},
      {"texto", token("color", sub.color, "Texto del subtítulo")},
      {"contorno", token("color", sub.outline_color, "Contorno del subtítulo")},
      {"caja", sub.background_color ? token("color", *sub.background_color, "Caja del subtítulo")
                                    : nlohmann::json(nullptr)},
      {"caracteres-por-linea", token("number", sub.max_chars_per_line)},
      {"lineas", token("number", sub.max_lines)},
      {"posicion", token("string", positions[static_cast<int>(sub.position)])},
      {"mayusculas", token("boolean", sub.uppercase)},
  };
  nlohmann::json lower = {
      {"fuente", token("fontFamily", lt.font)},
      {"texto", token("color", lt.text_color, "Texto del rótulo")},
      {"barra", token("color", lt.bar_color, "Barra del rótulo")},
      {"logotipo", token("boolean", lt.show_logo)},
  };
  root["video"] = {
      {"margen-seguro",
       token("number", number(static_cast<double>(kit.safe_margin_pct)), "Porcentaje del lado corto")},
      {"subtitulos", std::move(subtitles)},
      {"rotulo-inferior", std::move(lower)},
  };
  // Created as an array explicitly, so an empty list of checks is exported as [] and not as null.
  nlohmann::json contraste = nlohmann::json::array();
  for (const auto& c : checks) {
    contraste.push_back({{"par", c.label},
                         {"uso", c.usage},
                         {"primer-plano", c.foreground},
                         {"fondo", c.background},
                         {"razon", number(c.ratio)},
                         {"minimo", number(c.required)},
                         {"cumple", c.passes}});
  }
  root["contraste"] = std::move(contraste);
  return root;
}

// ---- bridge ----------------------------------------------------------------------------------------

namespace {

// A colour that cannot be normalised falls back silently; the fallback is used as written, without
// being normalised.
std::string normalized_or(std::string_view text, std::string_view fallback) {
  return color::normalize(text).value_or(std::string(fallback));
}

// Matches by substring, ignoring case, and requires "plex" first: "IBM Plex Serif" gives
// PlexSerif, but "PT Serif" gives PlexSans. Names without a match also end as PlexSans.
BuiltinFamily family_of(std::string_view font) {
  std::string lower(font);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const bool plex = lower.find("plex") != std::string::npos;
  if (plex && lower.find("serif") != std::string::npos) return BuiltinFamily::PlexSerif;
  if (plex && lower.find("mono") != std::string::npos) return BuiltinFamily::PlexMono;
  return BuiltinFamily::PlexSans;
}

bool has_prefix(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

// Never fails: each unusable value gets a fallback or is clamped. The tagline and seed colour
// start empty, and the lower third's bar and the slide options take fixed defaults.
BrandKit kit_from_visual(std::string_view name, const contracts::VisualIdentity& v) {
  BrandKit kit;
  kit.schema_version = 1;
  // Cut by code points at 60, the same limit validate puts on the public name, so a long name is
  // shortened without splitting a UTF-8 sequence.
  const std::u32string cps = chars::decode(core::proc::trim_ws(name));
  kit.public_name = chars::encode(std::u32string_view(cps).substr(0, 60));
  kit.tagline.clear();
  kit.seed_color.reset();
  Palette& p = kit.palette;
  p.background = normalized_or(v.background_color, "#FBFBF9");
  p.text = normalized_or(v.text_color, "#16171A");
  p.primary = normalized_or(v.primary_color, "#1F5FA8");
  // The accent is derived from the primary, aimed at the 3.0 that audit asks of graphics on the
  // background. When no adjustment is found, the primary itself is used.
  p.accent = color::fix_contrast(p.primary, p.background, 3.0).value_or(p.primary);
  auto secondary = color::normalize(v.secondary_color);
  // An unreadable secondary colour is replaced by a mix of the background and text chosen above,
  // so it follows the palette instead of a fixed colour.
  p.secondary = secondary ? *secondary : color::mix(p.background, p.text, 0.1);
  kit.typography.heading = BuiltinFont{family_of(v.heading_font)};
  kit.typography.body = BuiltinFont{family_of(v.body_font)};
  if (v.logo_asset_id) {
    kit.logo = ImportedLogo{*v.logo_asset_id};
  } else {
    logo::LogoDesign design;
    design.initials = logo::default_initials(kit.public_name);
    // A name that yields no initials still needs a mark to draw, so "M" stands in.
    if (design.initials.empty()) design.initials = "M";
    design.shape = logo::LogoShape::Circle;
    design.layout = logo::LogoLayout::Horizontal;
    design.color = logo::MarkColor::Primary;
    design.show_tagline = true;
    kit.logo = GeneratedLogo{std::move(design)};
  }
  const auto& s = v.subtitle_style;
  auto& o = kit.subtitles;
  // std::clamp returns NaN unchanged, since every comparison with it is false, so NaN is sent to
  // the minimum first. The safe margin below gets the same treatment.
  o.size_rel = std::isnan(s.size_rel) ? kSizeMin : std::clamp(s.size_rel, kSizeMin, kSizeMax);
  o.max_chars_per_line = std::clamp(s.max_chars_per_line, kCharsMin, kCharsMax);
  o.max_lines = std::clamp(s.max_lines, kLinesMin, kLinesMax);
  // Only the presence of a box survives: the identity's own subtitle colours are not copied, and
  // subtitle_style later picks new ones from the palette.
  o.look = s.background_color ? SubtitleLook::DarkBox : SubtitleLook::Outline;
  o.position = s.position;
  o.uppercase = s.uppercase;
  o.font = FontRole::Body;
  kit.safe_margin_pct =
      std::isnan(v.safe_margin_pct) ? kMarginMin : std::clamp(v.safe_margin_pct, kMarginMin, kMarginMax);
  kit.lower_third = LowerThirdOptions{BarColor::Primary, v.lower_third_style.show_logo};
  kit.slide = SlideOptions{true, true, FooterMode::Name};
  return kit;
}

// Colours come from the look and the palette, while size, line limits and position are copied from
// the kit unchecked, so the kit should have been through validate. `family` is the name already
// resolved for the kit's font role.
contracts::SubtitleStyle subtitle_style(const BrandKit& kit, std::string_view family) {
  const DerivedColors d = derived_colors(kit.palette);
  contracts::SubtitleStyle s;
  switch (kit.subtitles.look) {
    case SubtitleLook::Outline:
      s.color = "#FFFFFF";
      // White text needs a very dark edge, so the palette's darkest colour is used only from 12 to
      // 1 upwards. One that reaches 9 gives way to black here, yet is dark enough for the box of
      // DarkBox, which asks for 7.
      s.outline_color = color::contrast_hex(d.darkest, "#FFFFFF") >= 12 ? d.darkest : "#000000";
      s.background_color.reset();
      break;
    case SubtitleLook::BrandBox:
      s.color = d.on_primary;
      s.outline_color = kit.palette.primary;
      // Box and outline share one colour, so the outline does not show as a separate edge around
      // the text.
      s.background_color = kit.palette.primary;
      break;
    case SubtitleLook::DarkBox: {
      const std::string box = color::contrast_hex(d.darkest, "#FFFFFF") >= 7 ? d.darkest : "#101114";
      // Only the lightest palette colour is offered, because the box is known to be dark.
      const std::array<std::string, 1> candidates{d.lightest};
      s.color = color::readable_on(box, candidates, 4.5);
      s.outline_color = box;
      s.background_color = box;
      break;
    }
  }
  s.font = std::string(family);
  s.size_rel = kit.subtitles.size_rel;
  s.max_chars_per_line = kit.subtitles.max_chars_per_line;
  s.max_lines = kit.subtitles.max_lines;
  s.position = kit.subtitles.position;
  s.uppercase = kit.subtitles.uppercase;
  return s;
}

contracts::LowerThirdStyle lower_third_style(const BrandKit& kit, std::string_view family) {
  const Palette& p = kit.palette;
  // The text colour must be chosen after the bar, since it is measured against it. `bar` is moved
  // into the result only after that last use.
  std::string bar;
  switch (kit.lower_third.bar) {
    case BarColor::Accent: bar = p.accent; break;
    case BarColor::Dark: bar = derived_colors(p).darkest; break;
    case BarColor::Primary: bar = p.primary; break;
  }
  const std::array<std::string, 2> candidates{p.background, p.text};
  contracts::LowerThirdStyle lt;
  lt.text_color = color::readable_on(bar, candidates, 4.5);
  lt.bar_color = std::move(bar);
  lt.font = std::string(family);
  lt.show_logo = kit.lower_third.show_logo;
  return lt;
}

// Builds the identity from the kit and from fonts already resolved to family names. The logo id
// and its licence are taken as given, with no check that they fit the kit's logo choice.
contracts::VisualIdentity visual_identity(const BrandKit& kit, const ResolvedFonts& fonts,
                                          std::optional<std::string> logo_asset_id,
                                          std::optional<contracts::AssetLicense> logo_license,
                                          const std::vector<contracts::AssetLicense>& existing) {
  contracts::VisualIdentity v;
  v.primary_color = kit.palette.primary;
  v.secondary_color = kit.palette.secondary;
  v.text_color = kit.palette.text;
  v.background_color = kit.palette.background;
  v.heading_font = fonts.heading;
  v.body_font = fonts.body;
  v.safe_margin_pct = kit.safe_margin_pct;
  // Subtitles follow the kit's font role, whereas the lower third below always takes the heading
  // font.
  v.subtitle_style = subtitle_style(kit, kit.subtitles.font == FontRole::Heading ? fonts.heading : fonts.body);
  v.lower_third_style = lower_third_style(kit, fonts.heading);
  // Licences of logos and fonts are dropped by the start of their resource name and added again
  // below from the current choice. Without this, saving repeatedly would keep licences of replaced
  // fonts and pile up duplicates. Other entries keep their order.
  for (const auto& l : existing) {
    if (has_prefix(l.resource, "Logotipo") || has_prefix(l.resource, "Tipografía") ||
        has_prefix(l.resource, "IBM Plex"))
      continue;
    v.asset_licenses.push_back(l);
  }
  if (fonts.builtin)
    v.asset_licenses.push_back({std::string(kBuiltinLicenseResource), std::string(contracts::kOpenFontLicense),
                                std::string(contracts::kDefaultFontSourceUrl)});
  v.asset_licenses.insert(v.asset_licenses.end(), fonts.licenses.begin(), fonts.licenses.end());
  if (logo_license) v.asset_licenses.push_back(std::move(*logo_license));
  v.logo_asset_id = std::move(logo_asset_id);
  return v;
}

}  // namespace brand::kit

namespace brand {

// With name and tagline chosen, the separator appears only when both exist: "Ana" with no tagline
// gives "Ana", not "Ana · ".
std::string footer_text(const kit::BrandKit& kit) {
  switch (kit.slide.footer) {
    case kit::FooterMode::None: return {};
    case kit::FooterMode::Name: return kit.public_name;
    case kit::FooterMode::NameAndTagline: break;
  }
  if (kit.public_name.empty()) return kit.tagline;
  if (kit.tagline.empty()) return kit.public_name;
  return kit.public_name + " · " + kit.tagline;
}

// Clears the licences on copies before comparing, so two identities that differ only in their
// licence lists count as equal. A field added to VisualIdentity takes part if its equality
// operator covers it.
bool differs(const contracts::VisualIdentity& a, const contracts::VisualIdentity& b) {
  auto x = a, y = b;
  x.asset_licenses.clear();
  y.asset_licenses.clear();
  return !(x == y);
}

}  // namespace brand
