/*
 * Exercises the text and colour side of the overlays: parsing hex colours, picking palettes,
 * wrapping cards, marking emphasised words and drawing region highlights as ASS subtitle events.
 * Most expectations compare exact values or whole strings, so a change in tag order, rounding or
 * spacing breaks a test. The list-based tests build small edit lists with item() and track(),
 * whose trailing bool switches an item off or flags a track. Emphasis and highlights skip a
 * flagged track, while chapters still read it.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/overlays/overlays.hpp"
#include "media/subs/subs.hpp"
#include "media/tests/edl_builders.hpp"

namespace overlays_test {

using namespace edl_builders;
using namespace media::overlays;
using contracts::media::Easing;
using contracts::media::EdlItem;
using contracts::media::EdlTrack;
using contracts::media::EdlTrackKind;

// Times in the edit lists are nanoseconds, so this is one second.
constexpr std::int64_t kS = 1'000'000'000;




// The search restarts one character after the last hit, so overlapping matches count too: "aa" is
// found twice in "aaa".
std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Overlays, Colours) {
  // Surrounding blanks and repeated # signs are dropped before the six hex digits are read; aa is
  // 10 * 16 + 10 = 170.
  const auto c = rgb("  ##ffaa00 ");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->r, 255);
  EXPECT_EQ(c->g, 170);
  EXPECT_EQ(c->b, 0);
  for (const char* bad : {"#FFF", "#FFAA001", "#FFAG00"}) EXPECT_FALSE(rgb(bad)) << bad;
  // ASS writes colours as blue, green, red, so F4 C5 42 turns into 42 C5 F4. Text that does not
  // parse becomes white instead of an error.
  EXPECT_EQ(tag_color("#F4C542"), "&H42C5F4");
  EXPECT_EQ(tag_color("roto"), "&HFFFFFF");
  EXPECT_EQ(brand_colors(nullptr), (BrandColors{"#F4C542", "#16171A", "#F5F5F2"}));
  contracts::VisualIdentity id;
  // brand_colors passes the identity's text through unchecked, so "no" comes back as it is and
  // whoever parses the colour has to cope with it.
  id.primary_color = "no";
  id.background_color = "#000000";
  id.text_color = "#111111";
  EXPECT_EQ(brand_colors(&id), (BrandColors{"no", "#000000", "#111111"}));

  contracts::SubtitleStyle style = media::subs::default_subtitle_style();
  id.primary_color = "#FFFFFF";
  id.secondary_color = "#112233";
  EXPECT_EQ(emphasis_color(&id, style), "#112233");  // white is too close to the white subtitles
  style.color = "#F4C542";
  style.background_color = "#7FD4FF";
  // Both brand colours sit two units of blue away from a subtitle colour, the secondary from the
  // text and the primary from the background, so neither would stand out.
  id.secondary_color = "#F4C540";
  id.primary_color = "#7FD4FD";
  EXPECT_EQ(emphasis_color(&id, style), "#F4C542");  // nothing qualifies
  EXPECT_EQ(contrast_text_color("#F4C542"), "#16171A");
  // Dark blue gets white text; the light yellow above and an unreadable colour both get the dark
  // ink.
  EXPECT_EQ(contrast_text_color("#1E3A8A"), "#FFFFFF");
  EXPECT_EQ(contrast_text_color("roto"), "#16171A");
}

TEST(Overlays, Palette) {
  const auto p = preview_palette(nullptr);
  EXPECT_EQ(p, (PreviewPalette{false, "#F4C542", "#16171A", "#F5F5F2", "#16171A", "#F4C542", "#FFFFFF", std::nullopt,
                               "#16171A", "#F4C542"}));
  auto id = contracts::default_visual_identity();
  // Changing the primary colour alone must carry through to the derived entries: the chapter text
  // flips from dark to white to stay readable on navy.
  id.primary_color = "#1E3A8A";
  const auto b = preview_palette(&id);
  EXPECT_TRUE(b.from_brand);
  EXPECT_EQ(b.chapter_text, "#FFFFFF");
  EXPECT_EQ(b.emphasis, "#1E3A8A");
}

TEST(Overlays, CardWrappingAndLayout) {
  EXPECT_EQ(wrap_card("uno dos\n\ntres", 20, 3), (std::vector<std::string>{"uno dos", "tres"}));
  // Blank text succeeds with an empty list even when zero lines are allowed, whereas the two cases
  // below give no value at all: a 21-letter word against a limit of 6, and three lines against a
  // limit of 2.
  EXPECT_EQ(wrap_card("   ", 20, 0), std::vector<std::string>{});
  EXPECT_FALSE(wrap_card("palabrademasiadolarga", 6, 3));
  EXPECT_FALSE(wrap_card("a\nb\nc", 6, 2));

  const CardFrame portrait{1080, 1920, 65, 192, 307, 192, 1446.4};
  const auto empty = card_layout(portrait, false, "", "");
  EXPECT_TRUE(empty.title_lines.empty());
  EXPECT_TRUE(empty.body_lines.empty());
  // Without text the height is just the inset above plus the inset below.
  EXPECT_EQ(empty.height, 2 * empty.inset);
  std::string doc;
  card_events(doc, "0:00:00.00", "0:00:01.00", 1080, 1920, true, empty, brand_colors(nullptr), "A", "B");
  EXPECT_EQ(count(doc, "Dialogue:"), 2u);  // the opaque full-frame background and the accent bar
  EXPECT_NE(doc.find("m 0 0 l 1080 0 l 1080 1920 l 0 1920"), std::string::npos);

  const auto side = card_layout(portrait, true, "Dato", "");
  EXPECT_EQ(side.width, 950);  // the frame's width between the margins
  const CardFrame landscape{1920, 1080, 65, 65, 65, 65, 900};
  const auto wide = card_layout(landscape, true, "Dato", "");
  // The same flag that gives a portrait card the full 1080 - 2 * 65 = 950 gives a landscape one a
  // column: 0.32 * 1920 = 614.4, kept as 614. Its x of 1241 leaves the 65-pixel margin on the
  // right.
  EXPECT_EQ(wide.width, 614);  // 32 % of the width at the right edge
  EXPECT_EQ(wide.x, 1920 - 65 - 614);

  // A single 400-letter word cannot be wrapped, so the layout falls back to cutting the title at
  // 40 characters and the body at 60 instead of failing.
  const std::string endless(400, 'x');
  const auto fallback = card_layout(portrait, false, endless, endless);
  EXPECT_EQ(fallback.title_lines, std::vector<std::string>{std::string(40, 'x')});
  EXPECT_EQ(fallback.body_lines, std::vector<std::string>{std::string(60, 'x')});
  EXPECT_EQ(fallback.bar_width, 4);
  EXPECT_GE(fallback.title_size, 12);
  // A frame so small that the body size rounds to 0 still lays out.
  const auto tiny = card_layout(CardFrame{16, 16, 1, 1, 1, 1, 15}, false, "Título", "Cuerpo");
  EXPECT_GE(tiny.title_size, 0);
}

TEST(Overlays, Emphasis) {
  const std::vector<std::string> words{"Salud  pública", "¡!", "co-pago"};
  // Phrases are compared in a normal form: accents folded, lower case, repeated blanks ignored,
  // and the hyphen removed so that "co-pago" is one word. An entry made of punctuation yields no
  // phrase.
  EXPECT_EQ(emphasis_phrases(words), (std::vector<Phrase>{{"salud", "publica"}, {"copago"}}));
  const std::vector<Phrase> p1{{"salud", "publica"}};
  // Matching uses the normal form, but the output keeps the original accents. {\r} resets the
  // style after the phrase and \N is the ASS line break.
  EXPECT_EQ(emphasized_ass("la salud pública\nimporta", p1, "#F4C542"),
            "la {\\1c&H42C5F4&\\b1}salud pública{\\r}\\Nimporta");
  // A phrase that crosses a line break is closed before \N and opened again after it, so each line
  // carries its own tags.
  EXPECT_EQ(emphasized_ass("la salud\npública importa", p1, "#F4C542"),
            "la {\\1c&H42C5F4&\\b1}salud{\\r}\\N{\\1c&H42C5F4&\\b1}pública{\\r} importa");
  const std::vector<Phrase> overlap{{"a", "b"}, {"b", "c"}};
  // The matches "a b" and "b c" share a word and are merged into one span; separate spans would
  // nest the tags.
  EXPECT_EQ(emphasized_ass("a b c d", overlap, "#F4C542"), "{\\1c&H42C5F4&\\b1}a b c{\\r} d");
  const std::vector<Phrase> dash{{"co", "pago"}};
  // The cue's "co-pago" counts as the single word "copago", so a two-word phrase does not match
  // it.
  EXPECT_EQ(emphasized_ass("co-pago", dash, "#F4C542"), "co-pago");
  const std::vector<Phrase> across{{"a", "b"}};
  // A comma standing on its own is a token between the two words and breaks the phrase.
  EXPECT_EQ(emphasized_ass("a , b", across, "#F4C542"), "a , b");
  const std::vector<Phrase> longer{{"a", "b", "c"}};
  EXPECT_EQ(emphasized_ass("a b", longer, "#F4C542"), "a b");

  contracts::media::EditDecisionList list;
  // Of the three items, the second is switched off and the third sits on a flagged track, so one
  // span is left.
  list.tracks = {track(EdlTrackKind::Overlays, {item(0, kS, contracts::media::SubtitleEmphasis{{"!!"}}),
                                                item(0, kS, contracts::media::SubtitleEmphasis{{"x"}}, false)}),
                 track(EdlTrackKind::Overlays, {item(0, kS, contracts::media::SubtitleEmphasis{{"y"}})}, true)};
  const auto spans = emphasis_spans(list);
  ASSERT_EQ(spans.size(), 1u);  // kept even without a phrase
  EXPECT_TRUE(spans[0].phrases.empty());
}

TEST(Overlays, RegionHighlights) {
  // A zero width at the right edge is widened to 8 pixels and pushed back inside the frame: 1080 -
  // 8 = 1072. Vertically, 0.5 and 0.6 of 1920 give 960 and 1152.
  EXPECT_EQ(region_px(at(1), at(0.5), at(0), at(0.1), 0, 1080, 1920), (RegionRect{1072, 960, 1080, 1152}));

  // The unreadable colour "roto" makes the highlight use the accent passed to
  // region_highlight_ass, not the white that tag_color would give.
  contracts::media::RegionHighlight still{at(0.1), at(0.1), at(0.5), at(0.5), true, 1.0f, "roto", false};
  contracts::media::EditDecisionList list;
  list.duration_ns = 10 * kS;
  list.tracks = {track(EdlTrackKind::Overlays, {item(1 * kS, 4 * kS, still)})};
  const auto doc = region_highlight_ass(list, 1080, 1920, "#F4C542");
  ASSERT_TRUE(doc);
  // The play resolution equals the frame size, which lets the drawings below use plain pixel
  // coordinates.
  EXPECT_EQ(doc->substr(0, doc->find("Dialogue:")),
            "[Script Info]\nScriptType: v4.00+\nPlayResX: 1080\nPlayResY: 1920\nWrapStyle: 2\nScaledBorderAndShadow: "
            "yes\n\n[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
            "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, "
            "Alignment, MarginL, MarginR, MarginV, Encoding\nStyle: "
            "Shape,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,0,0,7,0,0,0,1\n\n[Events]\n"
            "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n");
  // The box runs from 108,192 to 648,1152. Layer 0 darkens the frame around it and layer 1 draws a
  // 6-pixel ring outside it (102 = 108 - 6, 654 = 648 + 6). The inner outline runs the opposite
  // way round to the outer one, which leaves a hole.
  EXPECT_EQ(doc->substr(doc->find("Dialogue:")),
            "Dialogue: 0,0:00:01.00,0:00:04.00,Shape,,0,0,0,,{\\an7\\pos(0,0)\\bord0\\shad0\\1c&H000000&\\1a&H1A&"
            "\\fad(200,200)\\p1}m 0 0 l 1080 0 l 1080 1920 l 0 1920 m 108 192 l 108 1152 l 648 1152 l 648 192{\\p0}\n"
            "Dialogue: 1,0:00:01.00,0:00:04.00,Shape,,0,0,0,,{\\an7\\pos(0,0)\\bord0\\shad0\\1c&H42C5F4&\\1a&H00&"
            "\\fad(200,200)\\p1}m 102 186 l 654 186 l 654 1158 l 102 1158 m 108 192 l 108 1152 l 648 1152 l 648 192{\\p0}\n");

  // An animated highlight of 1 s: 40-ms steps over the 0.2-s ramps, 100-ms steps between.
  contracts::media::RegionHighlight moving{{{0, 0.1, Easing::Linear}, {kS, 0.3, Easing::Linear}}, at(0.1), at(0.2),
                                           at(0.2), false, 0.5f, std::nullopt, false};
  list.tracks = {track(EdlTrackKind::Overlays, {item(0, kS, moving)}),
                 track(EdlTrackKind::Overlays, {item(0, kS, still)}, true),
                 track(EdlTrackKind::Overlays, {item(0, kS, still, false)})};
  const auto anim = region_highlight_ass(list, 1080, 1920, "#F4C542");
  ASSERT_TRUE(anim);
  // 200 / 40 = 5 steps for each ramp and 600 / 100 = 6 between them, with one event per step
  // because this highlight does not darken the frame. The items on the flagged track and the
  // disabled one add nothing.
  EXPECT_EQ(count(*anim, "Dialogue:"), 5u + 6u + 5u);
  // In ASS alpha, FF is fully transparent. E6 is 230 of 255, about 10 % opaque, which is where a
  // 200-ms ramp stands after 20 ms, the middle of this first step.
  EXPECT_NE(anim->find("Dialogue: 1,0:00:00.00,0:00:00.04,Shape,,0,0,0,,{\\an7\\pos(0,0)\\bord0\\shad0\\1c&H42C5F4&\\1a&HE6&\\p1}"),
            std::string::npos);
  // The ramp is already in the alpha of each step, so a fade tag on top would apply it twice.
  EXPECT_EQ(count(*anim, "\\fad("), 0u);

  list.tracks = {track(EdlTrackKind::Overlays, {item(0, kS, still)}, true)};
  EXPECT_FALSE(region_highlight_ass(list, 1080, 1920, "#F4C542"));
  // This item starts after the list's 10 s have ended. With nothing to draw the result is no
  // document, not a header without events.
  list.tracks = {track(EdlTrackKind::Overlays, {item(11 * kS, 12 * kS, moving)})};
  EXPECT_FALSE(region_highlight_ass(list, 1080, 1920, "#F4C542"));
}

TEST(Overlays, Chapters) {
  using contracts::media::Title;
  contracts::media::EditDecisionList list;
  list.tracks = {track(EdlTrackKind::Titles,
                       {item(2 * kS, 3 * kS, Title{" Beta ", std::nullopt, "CHAPTER"}),
                        item(2 * kS, 3 * kS, Title{"Alfa", std::nullopt, "CHAPTER_LABEL"}),
                        item(0, kS, Title{"   ", std::nullopt, "CHAPTER"}),
                        item(0, kS, Title{"Apagado", std::nullopt, "CHAPTER"}, false),
                        item(0, kS, Title{"Otro", std::nullopt, "LOWER_THIRD"})}),
                 track(EdlTrackKind::Titles, {item(1 * kS, 2 * kS, Title{"Oculto", std::nullopt, "CHAPTER"})}, true)};
  // Titles are trimmed, and blank, disabled or LOWER_THIRD ones are left out. At the shared start
  // of 2 s Alfa comes before Beta although it was listed after it.
  EXPECT_EQ(chapters(list), (std::vector<Chapter>{{1 * kS, "Oculto"}, {2 * kS, "Alfa"}, {2 * kS, "Beta"}}));
}

}  // namespace overlays_test
