/*
 * Follows a brand kit from its stored JSON to what is derived from it. Reading checks only the
 * shape and number types of the document; validation then cleans the texts and applies the limits.
 * The validated kit feeds the colours, the contrast audit, the token document and the visual
 * identity, and one bridge builds a kit back from a visual identity. Nearly all kit tests start
 * from the same stored document and change one spot, so a failure points at that change. Several
 * of them edit the kit after validating it, to see how later steps treat values that were not
 * normalised.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "brand/color.hpp"
#include "brand/kit.hpp"
#include "contracts/json/dialect.hpp"

namespace kit_test {
using namespace brand::kit;
using contracts::json::to_text;

// A stored kit as the system writes it.
const std::string kKit =
    R"({"schema_version":1,"public_name":"Dra. Ana Ruiz","tagline":"Cardiología","palette":{"primary":"#1F5FA8",)"
    R"("secondary":"#E4E4E3","accent":"#1F5FA8","text":"#16171A","background":"#FBFBF9"},"seed_color":"#1F5FA8",)"
    R"("typography":{"heading":{"source":"BUILTIN","family":"PLEX_SERIF"},"body":{"source":"IMPORTED","font_id":""}},)"
    R"("logo":{"kind":"GENERATED","design":{"initials":" ar ","shape":"CIRCLE","layout":"HORIZONTAL","color":"PRIMARY",)"
    R"("show_tagline":true}},"subtitles":{"look":"OUTLINE","font":"BODY","size_rel":0.05,"position":"BOTTOM",)"
    R"("uppercase":false,"max_chars_per_line":32,"max_lines":2},"lower_third":{"bar":"PRIMARY","show_logo":true},)"
    R"("safe_margin_pct":8.0,"slide":{"show_logo":true,"show_page_number":true,"footer":"NAME"}})";

// Replaces the first match only, which matters for keys that occur twice, such as "show_logo". If
// the pattern is absent the check records a failure and replace then throws, so a case cannot go
// on with an unedited document.
std::string replace(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

// A fresh kit on each call, so edits do not leak between cases. It is read but not validated: its
// initials still carry their spaces.
BrandKit base() { return *read_kit_text(kKit); }

TEST(BrandKitRecord, ReadsAndWritesTheStoredDocument) {
  auto kit = read_kit_text(kKit);
  ASSERT_TRUE(kit) << kit.error().text();
  // The text must come back byte for byte, so member order and number format count. As a float,
  // 0.05 is really 0.0500000007, and the writer must still print 0.05.
  EXPECT_EQ(to_text(*kit), kKit);
  EXPECT_EQ(*read_kit_value(contracts::json::to_value(*kit)), *kit);
  EXPECT_EQ(std::get<BuiltinFont>(kit->typography.heading).family, BuiltinFamily::PlexSerif);
  // The reader keeps the spaces; trimming is left to validate.
  EXPECT_EQ(std::get<GeneratedLogo>(kit->logo).design.initials, " ar ");

  // No seed colour: absent or null, and never written.
  for (const std::string& seed : {std::string(R"("seed_color":null,)"), std::string()}) {
    // The empty replacement removes the member altogether, the other one sets it to null. Both
    // read as no colour.
    auto k = read_kit_text(replace(kKit, R"("seed_color":"#1F5FA8",)", seed));
    ASSERT_TRUE(k);
    EXPECT_FALSE(k->seed_color);
    EXPECT_EQ(to_text(*k).find("seed_color"), std::string::npos);
  }
  // The tag anywhere, unknown members dropped, NONE alone.
  auto k = read_kit_text(replace(replace(kKit, R"({"source":"BUILTIN","family":"PLEX_SERIF"})",
                                    R"({"family":"PLEX_MONO","x":[1],"source":"BUILTIN"})"),
                            R"("logo":{"kind":"GENERATED",)", R"("version":2,"logo":{"kind":"NONE","asset_id":"a",)"));
  ASSERT_TRUE(k) << k.error().text();
  EXPECT_EQ(std::get<BuiltinFont>(k->typography.heading).family, BuiltinFamily::PlexMono);
  // The edited logo still carries an asset_id and the whole old design; with the kind NONE both
  // are ignored, and writing gives the kind alone.
  EXPECT_TRUE(std::holds_alternative<NoLogo>(k->logo));
  const auto text = to_text(*k);
  EXPECT_NE(text.find(R"("logo":{"kind":"NONE"},)"), std::string::npos);
  EXPECT_EQ(text.find("version\":2"), std::string::npos);
}

// Each case breaks the stored document in one place, and its error is a fragment that must occur
// somewhere in the full message.
TEST(BrandKitRecord, RefusesBrokenDocuments) {
  struct Case {
    std::string from, to, error;
  };
  // The number cases sit at the edge of the field types: 256 is one more than a u8 holds, -1 does
  // not fit an unsigned field, and 30.0 is refused for an integer field although its value is
  // whole. Tags and enum names must match in exact case. Unknown members may be dropped, but a
  // repeated known one is an error, also inside the palette and the logo.
  const Case cases[] = {
      {R"("tagline":"Cardiología",)", "", "missing field `tagline`"},
      {R"("public_name":"Dra. Ana Ruiz",)", R"("public_name":"a","public_name":"a",)", "duplicate field `public_name`"},
      {R"("look":"OUTLINE")", R"("look":"outline")", "unknown variant `outline`, expected one of `OUTLINE`, `BRAND_BOX`, `DARK_BOX`"},
      {R"("max_lines":2)", R"("max_lines":256)", "expected u8"},
      {R"("max_chars_per_line":32)", R"("max_chars_per_line":-1)", "u16"},
      {R"("schema_version":1)", R"("schema_version":1.5)", "u32"},
      {R"("max_chars_per_line":32)", R"("max_chars_per_line":30.0)", "floating point"},
      {R"("source":"BUILTIN")", R"("source":"builtin")", "expected `BUILTIN` or `IMPORTED`"},
      {R"("family":"PLEX_SERIF")", R"("family":"IBM Plex Sans")", "expected one of `PLEX_SANS`, `PLEX_SERIF`, `PLEX_MONO`"},
      {R"("source":"IMPORTED","font_id":"")", R"("source":"IMPORTED","family":"PLEX_SANS")", "missing field `font_id`"},
      {R"("font_id":"")", R"("font_id":3)", "invalid type"},
      {R"("kind":"GENERATED","design":)", R"("kind":"GENERATED","other":)", "missing field `design`"},
      {R"("logo":{"kind":"GENERATED",)", R"("logo":{"kind":"NONE","kind":"NONE",)", "duplicate field `kind`"},
      {R"({"source":"BUILTIN","family":"PLEX_SERIF"})", R"(["BUILTIN","PLEX_SERIF"])", "typography.heading"},
      {R"({"source":"BUILTIN","family":"PLEX_SERIF"})", "null", "invalid type"},
      {R"({"source":"BUILTIN","family":"PLEX_SERIF"})", R"("NONE")", "invalid type"},
      {R"(,"show_tagline":true)", "", "missing field `show_tagline`"},
      {R"("palette":{)", R"("palette":{"primary":"#000000",)", "duplicate field `primary`"},
      {R"("footer":"NAME"}})", R"("footer":"NAME"}} x)", "trailing characters"},
  };
  for (const auto& c : cases) {
    const std::string text = replace(kKit, c.from, c.to);
    auto r = read_kit_text(text);
    ASSERT_FALSE(r) << c.to;
    EXPECT_NE(r.error().text().find(c.error), std::string::npos) << c.to << " -> " << r.error().text();
  }
  // The logo in array form, text and value.
  const std::string arr = replace(kKit, R"("logo":{"kind":"GENERATED",)", R"("logo":[],"x":{"kind":"GENERATED",)");
  // The old logo object moves to an unknown member "x", so the text stays valid JSON and only the
  // array in the logo's place is at fault. The text reader and the value reader must agree on it.
  EXPECT_FALSE(read_kit_text(arr));
  EXPECT_FALSE(read_kit_value(*contracts::json::parse_value(arr)));
  // Reader accepts what validation refuses.
  EXPECT_TRUE(read_kit_text(replace(kKit, R"("max_lines":2)", R"("max_lines":0)")));
  // An integer is accepted for a float field, unlike a float for an integer one. Both 0 lines and
  // a 40 % margin fit their types, and it is validate that refuses them.
  EXPECT_TRUE(read_kit_text(replace(kKit, R"("safe_margin_pct":8.0)", R"("safe_margin_pct":40)")));
}

TEST(BrandKitValidate, CleansAndChecksInOrder) {
  BrandKit k = base();
  // Tabs, line breaks and runs of spaces each become one space, and the ends are trimmed.
  k.public_name = "  Ana\t\tMaría   Ruiz\n";
  // A blank seed colour counts as none and raises no colour error.
  k.seed_color = "   ";
  k.schema_version = 7;
  k.palette.primary = " #1f5fa8";
  auto v = validate(k);
  ASSERT_TRUE(v) << v.error().message;
  EXPECT_EQ(v->public_name, "Ana María Ruiz");
  EXPECT_FALSE(v->seed_color);
  // The version is set to the current one whatever the kit said, here 7.
  EXPECT_EQ(v->schema_version, 1u);
  EXPECT_EQ(v->palette.primary, "#1F5FA8");
  EXPECT_EQ(std::get<GeneratedLogo>(v->logo).design.initials, "ar");
  k.seed_color = "#abcdef";
  EXPECT_EQ(*validate(k)->seed_color, "#ABCDEF");

  // Five accented letters of two bytes each in UTF-8 and 55 plain ones: 65 bytes but 60
  // characters. It passes, so the limit counts characters and not bytes.
  const std::string sixty = "Áéíóú" + std::string(55, 'a');
  struct Case {
    std::function<void(BrandKit&)> edit;
    std::string message;  // empty: passes
  };
  // Limits are tested on the value and just outside it, and the limit itself passes. The size
  // limits must be compared as floats: 0.03f is really 0.0299999993 and 0.07f is 0.0700000003, so
  // against the doubles 0.03 and 0.07 both would be refused. NaN makes each comparison false, so
  // the margin check has to be written in a way that still refuses it.
  const Case cases[] = {
      {[&](BrandKit& x) { x.public_name = sixty; }, ""},
      {[&](BrandKit& x) { x.public_name = sixty + "b"; }, "El nombre público no puede pasar de 60 caracteres."},
      {[](BrandKit& x) { x.tagline = "a\u0007b"; }, "El lema contiene caracteres no admitidos."},
      {[](BrandKit& x) { x.tagline = "a\u0085b"; }, ""},
      {[](BrandKit& x) { x.tagline = "\n\r\n"; }, ""},
      {[](BrandKit& x) { x.palette.text = "negro"; }, "«negro» no es un color válido. Usa el formato #RRGGBB."},
      {[](BrandKit& x) { x.seed_color = "azul"; }, "«azul» no es un color válido. Usa el formato #RRGGBB."},
      {[](BrandKit& x) { x.safe_margin_pct = 6; }, ""},
      {[](BrandKit& x) { x.safe_margin_pct = 15; }, ""},
      {[](BrandKit& x) { x.safe_margin_pct = 5.99f; }, "El margen seguro debe estar entre el 6 y el 15 % del lado corto."},
      {[](BrandKit& x) { x.safe_margin_pct = 15.01f; }, "El margen seguro debe estar entre el 6 y el 15 % del lado corto."},
      {[](BrandKit& x) { x.safe_margin_pct = NAN; }, "El margen seguro debe estar entre el 6 y el 15 % del lado corto."},
      {[](BrandKit& x) { x.subtitles.size_rel = 0.03f; }, ""},
      {[](BrandKit& x) { x.subtitles.size_rel = 0.07f; }, ""},
      {[](BrandKit& x) { x.subtitles.size_rel = 0.029f; },
       "El tamaño de los subtítulos debe estar entre el 3 y el 7 % de la altura del vídeo."},
      {[](BrandKit& x) { x.subtitles.size_rel = 0.071f; },
       "El tamaño de los subtítulos debe estar entre el 3 y el 7 % de la altura del vídeo."},
      {[](BrandKit& x) { x.subtitles.max_chars_per_line = 20; }, ""},
      {[](BrandKit& x) { x.subtitles.max_chars_per_line = 42; }, ""},
      {[](BrandKit& x) { x.subtitles.max_chars_per_line = 19; }, "Los subtítulos admiten entre 20 y 42 caracteres por línea."},
      {[](BrandKit& x) { x.subtitles.max_chars_per_line = 43; }, "Los subtítulos admiten entre 20 y 42 caracteres por línea."},
      {[](BrandKit& x) { x.subtitles.max_lines = 0; }, "Los subtítulos admiten de una a tres líneas."},
      {[](BrandKit& x) { x.subtitles.max_lines = 4; }, "Los subtítulos admiten de una a tres líneas."},
      {[](BrandKit& x) { x.logo = GeneratedLogo{{"ABCD"}}; }, "El monograma necesita entre una y tres letras o cifras."},
      {[](BrandKit& x) { x.logo = GeneratedLogo{{"  "}}; }, "El monograma necesita entre una y tres letras o cifras."},
      {[](BrandKit& x) { x.logo = GeneratedLogo{{"A.B"}}; }, "El monograma solo admite letras, cifras y los signos & y +."},
      {[](BrandKit& x) { x.logo = GeneratedLogo{{"ñ&+"}}; }, ""},
      {[](BrandKit& x) { x.logo = ImportedLogo{""}; }, ""},
      {[](BrandKit& x) {
         // Two faults at once: the error for the tagline wins, so texts are checked before the
         // margin.
         x.tagline = "a\u0001";
         x.safe_margin_pct = 1;
       },
       "El lema contiene caracteres no admitidos."},
  };
  for (const auto& c : cases) {
    // A new copy for each case, since the edits would otherwise add up.
    BrandKit x = base();
    c.edit(x);
    auto r = validate(x);
    if (c.message.empty()) {
      EXPECT_TRUE(r) << r.error().message;
    } else {
      ASSERT_FALSE(r) << c.message;
      EXPECT_EQ(r.error().message, c.message);
      EXPECT_EQ(r.error().code, contracts::ErrorCode::InvalidInput);
    }
  }
}

TEST(BrandKitValidate, RecWarning) {
  // The other four palette entries are empty, so the warning depends on the primary colour alone
  // and blank entries cause no failure here.
  EXPECT_EQ(rec_warning({"#E33A37", "", "", "", ""}), std::string(kRecWarning));
  // Pins the length of the text; size() counts bytes, not characters.
  EXPECT_EQ(kRecWarning.size(), 342u);
  EXPECT_FALSE(rec_warning({"#1F5FA8", "", "", "", ""}));
}

// The heading font comes first and the body font second. The lower third takes the first and the
// subtitles the second.
ResolvedFonts plex() { return {"IBM Plex Serif", "IBM Plex Sans", {}, true}; }

TEST(BrandKitColors, DerivedColoursLightAndDark) {
  const DerivedColors light = derived_colors({"#1F5FA8", "#E4E4E3", "#1F5FA8", "#16171A", "#FBFBF9"});
  // The text on the primary colour is taken from the palette when a colour there reads well
  // enough: here the near-white background on blue.
  EXPECT_EQ(light.on_primary, "#FBFBF9");
  EXPECT_EQ(light.darkest, "#16171A");
  EXPECT_EQ(light.lightest, "#FBFBF9");
  // A mix that fits 70 % text and 30 % background per channel: for red, 22 × 0.7 + 251 × 0.3 =
  // 90.7, rounded to 91, which is 5B.
  EXPECT_EQ(light.muted, "#5B5B5D");
  const DerivedColors dark = derived_colors({"#F4C542", "#24272B", "#F4C542", "#f4f4f2", "#101114"});
  // In a dark kit the background is the darkest colour and the text the lightest, so the roles
  // follow luminance and not the token's name. The lower case of "#f4f4f2" is passed on as stored.
  EXPECT_EQ(dark.darkest, "#101114");
  EXPECT_EQ(dark.lightest, "#f4f4f2");
  EXPECT_EQ(dark.on_primary, "#101114");
  // Equal luminance: the text is the darkest. A mix below 4.5 keeps the text as stored.
  const DerivedColors same = derived_colors({"#777777", "#777777", "#777777", "#777777", "#777777"});
  EXPECT_EQ(same.darkest, "#777777");
  EXPECT_EQ(same.muted, "#777777");
  // Every palette colour is 1:1 against itself, so none can be read on the primary and the choice
  // falls back to pure white or black.
  EXPECT_TRUE(same.on_primary == "#FFFFFF" || same.on_primary == "#000000");
}

TEST(BrandKitColors, AuditRowsFixesAndCounts) {
  BrandKit k = *validate(base());
  // Set after validation, so the lower case stays. Primary and accent almost equal the background
  // and the text is a middle grey, which puts the first four pairs under their minimum.
  k.palette = {"#fbfbf0", "#16171A", "#EEEEEE", "#777777", "#FBFBF9"};
  auto visual = visual_identity(k, plex(), std::nullopt, std::nullopt, {});
  auto checks = audit(k, visual);
  ASSERT_EQ(checks.size(), 8u);
  const char* ids[] = {"text_on_background", "text_on_secondary", "primary_on_background", "accent_on_background",
                       "on_primary", "subtitles", "lower_third", "logo_initials"};
  // The order of the rows is fixed, and the checks below go by index.
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(checks[i].id, ids[i]);
  // The audit writes colours in upper case even where the kit has them in lower case.
  EXPECT_EQ(checks[2].foreground, "#FBFBF0");
  EXPECT_EQ(checks[0].required, 4.5);
  EXPECT_EQ(checks[2].required, 3.0);
  // In these four rows a fix is present exactly when the pair fails, and the colour it proposes
  // must reach the required ratio.
  for (std::size_t i = 0; i < 4; ++i) {
    if (checks[i].passes) {
      EXPECT_FALSE(checks[i].fix) << ids[i];
    } else {
      ASSERT_TRUE(checks[i].fix) << ids[i];
      EXPECT_GE(checks[i].fix->ratio, checks[i].required);
    }
  }
  // Each fix changes one token. For text on the secondary colour it is the secondary that moves,
  // because the text is shared with the background pair.
  EXPECT_EQ(checks[0].fix->token, PaletteToken::Text);
  EXPECT_EQ(checks[1].fix->token, PaletteToken::Secondary);
  // Ratios are cut to two decimals, not rounded: 4.499 gives 4.49, so a pair just below 4.5 does
  // not show as 4.5.
  EXPECT_EQ(checks[0].ratio, std::floor(brand::color::contrast_hex("#777777", "#FBFBF9") * 100) / 100);
  EXPECT_FALSE(checks[4].fix);
  EXPECT_EQ(checks[5].usage, "Texto del subtítulo sobre su contorno");

  // Without a shape the initials stand directly on the background, so the last row changes its id
  // and is measured with the mark's own colour, here the accent.
  k.logo = GeneratedLogo{{"AR", brand::logo::LogoShape::None, brand::logo::LogoLayout::Mark,
                          brand::logo::MarkColor::Accent, false}};
  checks = audit(k, visual);
  ASSERT_EQ(checks.size(), 8u);
  EXPECT_EQ(checks[7].id, "logo_on_background");
  EXPECT_EQ(checks[7].foreground, "#EEEEEE");
  ASSERT_TRUE(checks[7].fix);
  EXPECT_EQ(checks[7].fix->token, PaletteToken::Accent);
  // Without a generated logo there are no initials to measure, and the eighth row is left out.
  for (LogoChoice none : {LogoChoice{NoLogo{}}, LogoChoice{ImportedLogo{"x"}}}) {
    k.logo = none;
    EXPECT_EQ(audit(k, visual).size(), 7u);
  }
  const auto value = contracts::json::to_value(checks[4]);
  // A missing fix is written as null, unlike the seed colour, which is left out of the stored kit.
  EXPECT_TRUE(value.at("fix").is_null());
}

TEST(BrandKitColors, TokensDocument) {
  BrandKit k = *validate(base());
  k.palette.accent = "#1f5fa8";
  // As a double this float is 0.0549999997, yet the document must hold exactly 0.055, so the value
  // cannot simply be widened.
  k.subtitles.size_rel = 0.055f;
  const auto visual = visual_identity(k, plex(), std::nullopt, std::nullopt, {});
  const auto checks = audit(k, visual);
  const auto doc = tokens(k, visual, checks);
  EXPECT_EQ(doc.at("$schema"), "https://tr.designtokens.org/format/");
  // Tokens carry the palette text as stored, lower case included.
  EXPECT_EQ(doc.at("color").at("acento").at("$value"), "#1f5fa8");
  EXPECT_EQ(doc.at("color").at("acento").at("$type"), "color");
  EXPECT_EQ(doc.at("video").at("subtitulos").at("tamano-relativo").at("$value").get<double>(), 0.055);
  EXPECT_EQ(doc.at("video").at("margen-seguro").at("$value").get<double>(), 8.0);
  // The OUTLINE look has no box, and its entry is null instead of absent.
  EXPECT_TRUE(doc.at("video").at("subtitulos").at("caja").is_null());
  EXPECT_EQ(doc.at("video").at("subtitulos").at("lineas").at("$value"), 2);
  EXPECT_EQ(doc.at("tipografia").at("titulares").at("$value"), "IBM Plex Serif");
  EXPECT_FALSE(doc.at("marca").at("nombre").contains("$description"));
  // One row per audit check, in the same order.
  ASSERT_EQ(doc.at("contraste").size(), checks.size());
  EXPECT_EQ(doc.at("contraste")[0].at("par"), "Texto sobre fondo");
  EXPECT_EQ(doc.at("contraste")[0].size(), 7u);
  EXPECT_EQ(contracts::json::write_value(doc).substr(0, 16), R"({"$description":)");
}

TEST(BrandKitBridge, KitFromAnEmptyProfile) {
  contracts::VisualIdentity v;
  // Four values outside what validate accepts. They are moved to the nearest limit and not
  // refused: 0.1 to 0.07, 50 to 42, 0 to 1 and 3 to 6.
  v.subtitle_style.size_rel = 0.1f;
  v.subtitle_style.max_chars_per_line = 50;
  v.subtitle_style.max_lines = 0;
  v.safe_margin_pct = 3;
  const BrandKit k = kit_from_visual("  ", v);
  EXPECT_EQ(k.palette, (Palette{"#1F5FA8", "#E4E4E3", "#1F5FA8", "#16171A", "#FBFBF9"}));
  // A blank name yields no initials, so a fixed letter stands in; validate would refuse an empty
  // monogram.
  EXPECT_EQ(std::get<GeneratedLogo>(k.logo).design.initials, "M");
  EXPECT_EQ(k.subtitles.size_rel, 0.07f);
  EXPECT_EQ(k.subtitles.max_chars_per_line, 42);
  EXPECT_EQ(k.subtitles.max_lines, 1);
  EXPECT_EQ(k.safe_margin_pct, 6.0f);
  EXPECT_EQ(k.slide, (SlideOptions{true, true, FooterMode::Name}));
  // A kit built by the bridge must pass validation, which is why the values are clamped first.
  EXPECT_TRUE(validate(k));

  struct FontCase {
    const char* font;
    BuiltinFamily family;
  };
  // The match ignores case but needs more than a word such as "Serif" or "Mono" in the name; a
  // font that is not recognised becomes Plex Sans.
  for (auto [font, family] : {FontCase{"IBM Plex Serif", BuiltinFamily::PlexSerif},
                              FontCase{"ibm plex MONO", BuiltinFamily::PlexMono}, FontCase{"Helvetica", BuiltinFamily::PlexSans},
                              FontCase{"Serif Mono", BuiltinFamily::PlexSans}}) {
    contracts::VisualIdentity w;
    w.heading_font = font;
    EXPECT_EQ(std::get<BuiltinFont>(kit_from_visual("x", w).typography.heading).family, family) << font;
  }
  contracts::VisualIdentity w = contracts::default_visual_identity();
  w.logo_asset_id = "logo-1";
  const BrandKit from_default = kit_from_visual(std::string(70, 'n'), w);
  // The 70 letters are cut to the 60 that validate allows.
  EXPECT_EQ(from_default.public_name.size(), 60u);
  EXPECT_EQ(std::get<ImportedLogo>(from_default.logo).asset_id, "logo-1");
  EXPECT_EQ(from_default.subtitles.look, SubtitleLook::Outline);
}

TEST(BrandKitBridge, StylesLicencesFooterAndDiffers) {
  BrandKit k = *validate(base());
  // OUTLINE: a darkest colour under 12:1 on white gives a black outline.
  k.palette.text = "#444444";
  // Confirms what the next line rests on: #444444 has about 9.7:1 on white, short of 12. The
  // #101010 used afterwards has about 19:1 and is kept as the outline.
  EXPECT_LT(brand::color::contrast_hex("#444444", "#FFFFFF"), 12);
  EXPECT_EQ(subtitle_style(k, "F").outline_color, "#000000");
  k.palette.text = "#101010";
  EXPECT_EQ(subtitle_style(k, "F").outline_color, "#101010");
  // DARK_BOX: under 7:1 the box is #101114.
  k.subtitles.look = SubtitleLook::DarkBox;
  // About 5.7:1 on white, so below the 7:1 that the box needs.
  k.palette.text = "#666666";
  EXPECT_EQ(subtitle_style(k, "F").background_color, "#101114");
  k.subtitles.look = SubtitleLook::BrandBox;
  EXPECT_EQ(subtitle_style(k, "F").background_color, k.palette.primary);
  k.lower_third.bar = BarColor::Accent;
  EXPECT_EQ(lower_third_style(k, "F").bar_color, k.palette.accent);

  // Only the music entry should survive. The ones for the logo and the typefaces are dropped and
  // rebuilt from the arguments, so repeated saves do not pile up old credits.
  const std::vector<contracts::AssetLicense> existing{
      {"Música de fondo", "CC BY 4.0", std::nullopt}, {"Logotipo antiguo", "propio", std::nullopt},
      {"Tipografía X", "OFL", std::nullopt}, {"IBM Plex Sans / IBM Plex Mono", "OFL", std::nullopt}};
  ResolvedFonts fonts = plex();
  fonts.licenses = {{"Tipografía Lora", "OFL", std::string("https://x")}};
  const auto v = visual_identity(k, fonts, std::string("a1"), contracts::AssetLicense{"Logotipo", "propio", {}}, existing);
  // One kept entry, then Plex, the imported font and the logo: 1 + 1 + 1 + 1 = 4, in that order.
  ASSERT_EQ(v.asset_licenses.size(), 4u);
  EXPECT_EQ(v.asset_licenses[0].resource, "Música de fondo");
  EXPECT_EQ(v.asset_licenses[1].resource, "IBM Plex Sans / Serif / Mono");
  EXPECT_EQ(v.asset_licenses[1].source_url, std::string(contracts::kDefaultFontSourceUrl));
  EXPECT_EQ(v.asset_licenses[2].resource, "Tipografía Lora");
  EXPECT_EQ(v.asset_licenses[3].resource, "Logotipo");
  EXPECT_EQ(v.logo_asset_id, "a1");
  EXPECT_EQ(v.lower_third_style.font, "IBM Plex Serif");
  EXPECT_EQ(v.subtitle_style.font, "IBM Plex Sans");

  auto w = v;
  w.asset_licenses.clear();
  // Licences do not count as a difference, while the smallest change in a colour, as below, does.
  EXPECT_FALSE(brand::differs(v, w));
  w.subtitle_style.outline_color = "#000001";
  EXPECT_TRUE(brand::differs(v, w));

  struct FooterCase {
    FooterMode mode;
    std::string tagline, want;
  };
  // The separator appears only when there is a tagline to follow it; an empty one leaves the name
  // alone.
  for (const auto& c : {FooterCase{FooterMode::None, "Lema", ""}, FooterCase{FooterMode::Name, "Lema", "Dra. Ana Ruiz"},
                        FooterCase{FooterMode::NameAndTagline, "", "Dra. Ana Ruiz"},
                        FooterCase{FooterMode::NameAndTagline, "Lema", "Dra. Ana Ruiz · Lema"}}) {
    k.slide.footer = c.mode;
    k.tagline = c.tagline;
    EXPECT_EQ(brand::footer_text(k), c.want);
  }
}

TEST(BrandLogoInitials, DefaultsAndChecks) {
  struct Case {
    const char* name;
    const char* want;
  };
  // Titles and small linking words are skipped, and the initials come from the words that remain,
  // in upper case and with their accents. One word gives one letter, and a name without letters
  // gives an empty string.
  for (auto [name, want] : {Case{"Dra. María de la O", "MO"}, Case{"Juan", "J"}, Case{"...", ""},
                            Case{"prof. ñandú y el lobo", "ÑL"}, Case{"straße ana", "SA"}}) {
    EXPECT_EQ(brand::logo::default_initials(name), want) << name;
  }
  // The upper case of ß is two letters, so a single word can yield two initials.
  EXPECT_EQ(brand::logo::default_initials("ßa"), "SS");
  // Trims the ends but keeps the case as typed.
  EXPECT_EQ(*brand::logo::validate_initials("  ab\t"), "ab");
}

}  // namespace kit_test
