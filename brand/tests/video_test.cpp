/*
 * Checks how ASS subtitle styles are read back and how a video preview is put together from a
 * visual identity. Colours are tested first, then whole "Style:" lines built by a helper that
 * swaps single fields, so that each case differs from a valid line in one place. The later tests
 * cover the fallback texts, the sample edit, and the frame sizes, margins and subtitle lines of
 * the four aspect presets.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brand/video.hpp"
#include "contracts/brand_records.hpp"

namespace video_test {
using namespace brand::video;
using contracts::media::AspectPreset;

// A "Style:" line in the standard field order with some fields replaced (index → text).
std::string style_line(const std::string& name, std::vector<std::pair<std::size_t, std::string>> repl = {},
                       std::size_t fields = 23) {
  // Field positions used by the tests: 1 font, 2 size, 3 text colour, 5 outline colour, 7 bold, 15
  // border style, 16 outline width, 18 alignment, 19 side margin, 21 vertical margin.
  std::vector<std::string> f = {"Style: " + name, "IBM Plex Sans", "64", "&H00FFFFFF", "&H000000FF", "&H8014181A",
                                "&H00000000", "-1", "0", "0", "0", "100", "100", "0", "0", "1", "3", "0", "2", "54", "54",
                                "120", "1"};
  // Indexes are not checked, so they must be below 23. The cut to fewer fields comes afterwards,
  // so a replaced field can be cut off again.
  for (auto& [i, v] : repl) f[i] = v;
  f.resize(fields);
  std::string out;
  for (std::size_t i = 0; i < f.size(); ++i) out += (i ? "," : "") + f[i];
  return out;
}

TEST(BrandVideo, ReadsAssColours) {
  struct Case {
    const char* in;
    bool ok;
    const char* color;
    float opacity;
  };
  // The digits run alpha, blue, green, red, and alpha 0 is opaque. &H8014181A has alpha 80, blue
  // 14, green 18 and red 1A, so it reads as #1A1814 with opacity 1 - 128/255, about 0.5. Blanks
  // around it and lower-case digits are accepted, a lower-case h or seven digits are not.
  const Case cases[] = {
      {"&H00FFFFFF", true, "#FFFFFF", 1.0f},
      {" &HFF000000 ", true, "#000000", 0.0f},
      {"&H8014181A", true, "#1A1814", 1.0f - 128.0f / 255.0f},
      {"&H00abcdef", true, "#EFCDAB", 1.0f},
      {"&h00FFFFFF", false, "", 0},
      {"&H00FFFFF", false, "", 0},
      {"&H00FFFFFG", false, "", 0},
      {"#FFFFFF", false, "", 0},
  };
  for (const auto& c : cases) {
    auto r = parse_ass_color(c.in);
    ASSERT_EQ(r.has_value(), c.ok) << c.in;
    if (!c.ok) continue;
    EXPECT_EQ(r->first, c.color) << c.in;
    EXPECT_EQ(r->second, c.opacity) << c.in;
  }
}

TEST(BrandVideo, ReadsStyleLinesBack) {
  // "Subtitle" comes first and begins with "Sub", so a match by prefix would return the font
  // "Wrong". Border style 3, here with blanks around it, means boxed; "Lower" keeps 1 and is not.
  const std::string doc = "[V4+ Styles]\r\n" + style_line("Subtitle", {{1, "Wrong"}}) + "\r\n" +
                          style_line("Sub", {{15, " 3 "}}) + "\r\n" + style_line("Lower") + "\n";
  auto sub = parse_style(doc, "Sub");
  ASSERT_TRUE(sub) << sub.error().detail.value_or("");
  EXPECT_EQ(sub->font, "IBM Plex Sans");  // not the "Subtitle" line
  EXPECT_EQ(sub->size, 64.0f);
  EXPECT_EQ(sub->color, "#FFFFFF");
  EXPECT_EQ(sub->outline_color, "#1A1814");
  EXPECT_EQ(sub->outline_opacity, 1.0f - 128.0f / 255.0f);
  EXPECT_TRUE(sub->boxed);
  EXPECT_EQ(sub->outline, 3.0f);
  EXPECT_TRUE(sub->bold);
  EXPECT_EQ(sub->alignment, 2);
  EXPECT_EQ(sub->margin_side, 54u);
  EXPECT_EQ(sub->margin_v, 120u);  // carriage returns dropped before the line feed
  EXPECT_FALSE(parse_style(doc, "Lower")->boxed);

  struct Case {
    std::vector<std::pair<std::size_t, std::string>> repl;
    bool bold;
    unsigned alignment;
    unsigned margin_side;
  };
  // Numbers out of range are clamped instead of refused: alignment 300 becomes 255, margin -4
  // becomes 0 and 5000000000 becomes the 32-bit maximum. 9.7 loses its fraction, and an empty bold
  // field counts as bold.
  const Case cases[] = {
      {{{18, "9.7"}}, true, 9, 54},   {{{18, "300"}}, true, 255, 54}, {{{19, "-4"}}, true, 2, 0},
      {{{7, "0"}}, false, 2, 54},     {{{7, ""}}, true, 2, 54},       {{{19, "5000000000"}}, true, 2, 4294967295u},
  };
  for (const auto& c : cases) {
    auto s = parse_style(style_line("Sub", c.repl), "Sub");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->bold, c.bold);
    EXPECT_EQ(s->alignment, c.alignment);
    EXPECT_EQ(s->margin_side, c.margin_side);
  }
}

TEST(BrandVideo, RefusesUnreadableStyles) {
  // Each entry breaks one thing: a field short, another name, a bad colour, or a number that does
  // not parse as a whole. "Style: Sub," is 11 characters, so the last entry differs from a valid
  // line only in its lower-case keyword.
  const std::string bad[] = {
      style_line("Sub", {}, 22),          style_line("Subtitle"),         style_line("Sub", {{3, "#FFFFFF"}}),
      style_line("Sub", {{5, "&H0"}}),    style_line("Sub", {{2, "big"}}), style_line("Sub", {{16, ""}}),
      style_line("Sub", {{18, "x"}}),     style_line("Sub", {{19, "1px"}}), style_line("Sub", {{21, "--"}}),
      "style: Sub," + style_line("Sub").substr(11),
  };
  for (const auto& doc : bad) {
    auto r = parse_style(doc, "Sub");
    ASSERT_FALSE(r) << doc;
    EXPECT_EQ(r.error().code, contracts::ErrorCode::Internal);
    EXPECT_EQ(r.error().message, "Se ha producido un error interno.");
    EXPECT_EQ(r.error().detail, "estilo ASS «Sub» no encontrado o ilegible");
  }
}

TEST(BrandVideo, SampleTextsAndEdit) {
  using Texts = std::pair<std::string, std::string>;
  EXPECT_EQ(sample_texts("   ", " Cardiología \n"), Texts("Tu nombre público", "Cardiología"));
  EXPECT_EQ(sample_texts("Dra. Ana", ""), Texts("Dra. Ana", "Tu lema o especialidad"));
  // Bytes, not characters: the two lines expected in the last test take 30 and 32 bytes in UTF-8,
  // and the space between them makes 63.
  EXPECT_EQ(kSampleSubtitle.size(), 63u);

  const auto edl = sample_edl(AspectPreset::Portrait4x5, "Ana", "Cardiología");
  EXPECT_EQ(edl.width, 1080u);
  EXPECT_EQ(edl.height, 1350u);
  EXPECT_EQ(edl.duration_ns, 2'000'000'000);
  // Stops the test if a track is missing, since the operator[] calls below do not check their
  // index.
  ASSERT_EQ(edl.tracks.size(), 2u);
  EXPECT_EQ(edl.tracks[0].id, "subtitulos");
  EXPECT_EQ(edl.tracks[0].items.at(0).id, "subtitulos-1");
  EXPECT_EQ(edl.tracks[1].items.at(0).id, "titulos-1");
  const auto& title = std::get<contracts::media::Title>(edl.tracks[1].items.at(0).kind);
  EXPECT_EQ(title.subtitle, "Cardiología");
  EXPECT_EQ(title.style, "LOWER_THIRD");
}

TEST(BrandVideo, StylesAndMarginsOfThePresets) {
  struct Case {
    AspectPreset aspect;
    float pct;
    unsigned w, h, side, top, bottom;
  };
  // The expected margins fit a percentage held between 6 and 20: 0 and 5 both give 65, which is 6
  // % of 1080, and 50 gives 216, which is 20 %. In the vertical frame 10 % gives 108 of the width
  // and 192 of the height, while the bottom gets 307, or 16 % of 1920.
  const Case cases[] = {
      {AspectPreset::Horizontal16x9, 5, 1920, 1080, 65, 65, 65},
      {AspectPreset::Vertical9x16, 10, 1080, 1920, 108, 192, 307},
      {AspectPreset::Square1x1, 50, 1080, 1080, 216, 216, 216},
      {AspectPreset::Portrait4x5, 0, 1080, 1350, 65, 65, 65},
  };
  contracts::VisualIdentity visual;
  for (const auto& c : cases) {
    visual.safe_margin_pct = c.pct;
    auto v = video_style(c.aspect, visual, "  Ana Ruiz ", "");
    ASSERT_TRUE(v) << v.error().detail.value_or("");
    EXPECT_EQ(v->aspect, c.aspect);
    EXPECT_EQ(v->width, c.w);
    EXPECT_EQ(v->height, c.h);
    EXPECT_EQ(v->safe_side, c.side);
    EXPECT_EQ(v->safe_top, c.top);
    EXPECT_EQ(v->safe_bottom, c.bottom);
    EXPECT_EQ(v->lower_third_title, "Ana Ruiz");
    EXPECT_EQ(v->lower_third_subtitle, "Tu lema o especialidad");
    EXPECT_EQ(v->subtitle.margin_v > 0, true);
    EXPECT_EQ(*v, *video_style(c.aspect, visual, "  Ana Ruiz ", ""));
  }
  visual.subtitle_style.uppercase = false;
  EXPECT_EQ(video_style(AspectPreset::Vertical9x16, visual, "", "")->subtitle_lines,
            (std::vector<std::string>{"¿Sabías que caminar a diario", "reduce la tensión? Señal: 25 %"}));
  // Upper case has to reach accented letters too, í to Í and ñ to Ñ, and the line break stays
  // where it was.
  visual.subtitle_style.uppercase = true;
  EXPECT_EQ(video_style(AspectPreset::Vertical9x16, visual, "", "")->subtitle_lines,
            (std::vector<std::string>{"¿SABÍAS QUE CAMINAR A DIARIO", "REDUCE LA TENSIÓN? SEÑAL: 25 %"}));
}

}  // namespace video_test
