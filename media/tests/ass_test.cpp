/*
 * Checks the ASS subtitle documents built from edit lists and click points. Most tests compare
 * generated lines with exact expected text, first for the small formatting routines, then for
 * styles, events and click discs. The `AssBurn` fixture goes further: it has FFmpeg draw a
 * document on a black frame and compares pixels, because only the renderer shows how a backslash
 * is really read. Those tests are skipped where FFmpeg is not installed.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "brand/builtin_fonts.hpp"
#include "core/paths/paths.hpp"
#include "core/proc/runner.hpp"
#include "core/tests/temp_dir.hpp"
#include "media/subs/ass.hpp"
#include "media/tests/edl_builders.hpp"

namespace ass_test {

using namespace edl_builders;
using namespace media::subs;
using contracts::media::AspectPreset;
using contracts::media::EditDecisionList;
using contracts::media::EdlItem;
using contracts::media::EdlTrack;
using contracts::media::EdlTrackKind;

constexpr std::int64_t kS = 1'000'000'000;



// The style comes before the optional second line here, while the record is filled in the order
// text, subtitle, style.
contracts::media::Title title(std::string text, std::string style, std::optional<std::string> sub = std::nullopt) {
  return {std::move(text), std::move(sub), std::move(style)};
}

std::vector<std::string> lines_starting(const std::string& doc, std::string_view prefix) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (from < doc.size()) {
    const auto lf = doc.find('\n', from);
    // On a last line without a line feed, `lf` is npos and the huge count makes `substr` run to
    // the end of the document.
    const std::string line = doc.substr(from, lf - from);
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
    if (lf == std::string::npos) break;
    from = lf + 1;
  }
  return out;
}

TEST(Ass, Routines) {
  struct Color {
    const char* in;
    std::uint8_t alpha;
    const char* out;
  };
  // ASS writes colours as alpha, blue, green, red, so "#16171A" turns into 1A1716 behind its alpha
  // byte. Case, spaces and extra "#" signs make no difference, and a text that is no colour, such
  // as "nada", gives white with the requested alpha.
  for (const auto& c : std::vector<Color>{{"#16171A", 0, "&H001A1716"},
                                          {"#ff8800", 0, "&H000088FF"},
                                          {"16171a", 0, "&H001A1716"},
                                          {" ##16171A ", 0, "&H001A1716"},
                                          {"#FFF", 0, "&H00FFFFFF"},
                                          {"nada", 0x30, "&H30FFFFFF"}}) {
    EXPECT_EQ(ass_color(c.in, c.alpha), c.out) << c.in;
  }
  // A backslash stays a backslash; where libass would read an escape, a word joiner follows it.
  struct Text {
    const char* in;
    const char* out;
  };
  // Braces would open an override block in ASS, so they become parentheses. The backslash before
  // "d" needs no joiner while the one before "n" does. In the last row the real line feed becomes
  // "\N" after the typed backslash.
  for (const auto& t : std::vector<Text>{{"{\\b1}", "(\\b1)"},
                                         {"C:\\datos\\nuevo", "C:\\datos\\\xE2\x81\xA0nuevo"},
                                         {"\\N y \\h", "\\\xE2\x81\xA0N y \\\xE2\x81\xA0h"},
                                         {"fin\\", "fin\\\xE2\x81\xA0"},
                                         {"a\\\nb", "a\\\\Nb"}}) {
    EXPECT_EQ(ass_text(t.in), t.out) << t.in;
    // These bytes are U+29F5, a character that looks like a backslash; the text must not be
    // altered by putting it in.
    EXPECT_EQ(ass_text(t.in).find("\xE2\xA7\xB5"), std::string::npos) << t.in;
  }
  // CR LF and a lone LF both become "\N", but a lone CR passes through unchanged.
  EXPECT_EQ(ass_text("a\r\nb\nc\rd"), "a\\Nb\\Nc\rd");
  // Commas separate the fields of a style line, so one inside a font name would shift every field
  // after it.
  EXPECT_EQ(font_name("Open, Sans\n"), "Open Sans");
  EXPECT_EQ(font_name("   "), "IBM Plex Sans");
  // Rounding first to milliseconds (1.235) and then to hundredths would give .24; the expected
  // value is .23.
  EXPECT_EQ(ass_time(1'234'995'000), "0:00:01.23");
  EXPECT_EQ(ass_time(3'725'000'000'000), "1:02:05.00");
  EXPECT_EQ(ass_time(-300 * kMs), "0:00:00.00");
  EXPECT_EQ(ass_real(1080.0 / 14), "77.14285714285714");
  EXPECT_EQ(ass_real(5.0), "5");
}

TEST(Ass, SafeMargins) {
  // 6 % of the shorter side, 1080, is 64.8 and rounds to 65. The next rows show the limits: 2
  // gives the same as 6, and 25 gives 216, which is 20 %. NaN also ends at 65.
  EXPECT_EQ(safe_margin_px(6, 1080, 1920), 65u);
  EXPECT_EQ(safe_margin_px(2, 1080, 1920), 65u);
  EXPECT_EQ(safe_margin_px(25, 1080, 1920), 216u);
  EXPECT_EQ(safe_margin_px(std::nanf(""), 1080, 1920), 65u);
  // In double precision this would be just over 73.5 and round to 74.
  EXPECT_EQ(safe_margin_px(6.80555582f, 1080, 1080), 73u);  // the division is made in single precision
  const auto m = safe_margins(6, 1080, 1920, AspectPreset::Vertical9x16);
  // In the vertical format the top and bottom margins are larger than the sides: 10 % of 1920 is
  // 192, and 16 % is 307.2.
  EXPECT_EQ(m.top, 192u);
  EXPECT_EQ(m.bottom, 307u);
  EXPECT_EQ(safe_margins(6, 1920, 1080, AspectPreset::Horizontal16x9).bottom, 65u);
}

TEST(Ass, StylesFromTheFrame) {
  EditDecisionList list;
  list.aspect = AspectPreset::Vertical9x16;
  // The list has no tracks, so this document holds nothing but the header, the styles and an empty
  // event section.
  const std::string doc = ass_document(list, 1080, 1920, nullptr, true);
  EXPECT_EQ(doc.substr(0, doc.find("[V4+ Styles]")),
            "[Script Info]\nScriptType: v4.00+\nPlayResX: 1080\nPlayResY: 1920\nWrapStyle: 2\nScaledBorderAndShadow: "
            "yes\nYCbCr Matrix: TV.709\n\n");
  // The sizes follow the 1080 width: Title and EndCard are 1080/14, Lower, Card and Chapter
  // 1080/22, and Cite 1080/30. The margins 65, 192 and 307 are the ones checked in `SafeMargins`
  // for the same frame.
  const std::vector<std::string> want{
      "Style: Sub,IBM Plex Sans,53,&H00FFFFFF,&H000000FF,&H00000000,&H90000000,-1,0,0,0,100,100,0,0,1,5,0,2,65,65,307,1",
      "Style: Title,IBM Plex Sans,77.14285714285714,&H00FFFFFF,&H000000FF,&H00000000,&H90000000,-1,0,0,0,100,100,0,0,1,"
      "6,0,5,65,65,0,1",
      "Style: EndCard,IBM Plex Sans,77.14285714285714,&H00FFFFFF,&H000000FF,&H20101114,&H00000000,-1,0,0,0,100,100,0,0,"
      "3,39,0,5,65,65,0,1",
      "Style: Lower,IBM Plex Sans,49.09090909090909,&H001A1716,&H000000FF,&H0042C5F4,&H00000000,0,0,0,0,100,100,0,0,3,"
      "17,0,1,65,65,557,1",
      "Style: Cite,IBM Plex Sans,36,&H00FFFFFF,&H000000FF,&H40000000,&H00000000,0,0,0,0,100,100,0,0,3,11,0,7,65,65,192,1",
      "Style: Card,IBM Plex Sans,49.09090909090909,&H00F2F5F5,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,0,"
      "0,7,0,0,0,1",
      "Style: Shape,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,0,0,7,0,0,0,1",
      "Style: Chapter,IBM Plex Sans,49.09090909090909,&H001A1716,&H000000FF,&H0042C5F4,&H00000000,-1,0,0,0,100,100,0,0,"
      "3,17,0,9,65,65,192,1"};
  EXPECT_EQ(lines_starting(doc, "Style: "), want);
  // Compares from the section header to the end of the document, so a stray event would fail here.
  EXPECT_EQ(doc.substr(doc.find("\n[Events]")), "\n[Events]\n" + std::string(kEventFormat) + "\n");

  list.aspect = AspectPreset::Horizontal16x9;
  const auto wide = lines_starting(ass_document(list, 1920, 1080, nullptr, true), "Style: ");
  EXPECT_EQ(wide[0].substr(0, 22), "Style: Sub,IBM Plex Sa");
  // Looks only for the size as a field somewhere in the line. The indexes follow the style order
  // checked above: 0 is Sub, 1 Title, 3 Lower, 4 Cite and, further down, 7 Chapter.
  EXPECT_NE(wide[0].find(",45,"), std::string::npos);
  EXPECT_NE(wide[1].find(",63,"), std::string::npos);
  EXPECT_NE(wide[3].find(",32,"), std::string::npos);
  EXPECT_NE(wide[4].find(",23,"), std::string::npos);

  // A brand identity: boxed, upper-case subtitles at the top, few characters, a dark accent.
  contracts::VisualIdentity id = contracts::default_visual_identity();
  id.primary_color = "#1E3A8A";
  id.subtitle_style.background_color = "#000000";
  id.subtitle_style.position = contracts::VerticalPosition::Top;
  id.subtitle_style.max_chars_per_line = 5;
  id.subtitle_style.uppercase = true;
  id.heading_font = "Inter, Bold";
  const auto branded = lines_starting(ass_document(list, 1920, 1080, &id, true), "Style: ");
  // Eight characters at most count for the size: min(0.045 × 1080, 1790 / (8 × 0.64)) = 48.6.
  EXPECT_EQ(branded[0], "Style: Sub,IBM Plex Sans,49,&H00FFFFFF,&H000000FF,&H30000000,&H90000000,-1,0,0,0,100,100,0,0,3,4,"
                        "0,8,65,65,65,1");
  EXPECT_EQ(branded[1].substr(0, 25), "Style: Title,Inter Bold,6");
  // The accent #1E3A8A appears in reversed byte order as the box colour. The text on it is white
  // here, where the default accent carries dark text.
  EXPECT_NE(branded[7].find(",&H00FFFFFF,&H000000FF,&H008A3A1E,"), std::string::npos);
}

TEST(Ass, Events) {
  EditDecisionList list;
  list.aspect = AspectPreset::Vertical9x16;
  list.duration_ns = 10 * kS;
  const std::string sixty(60, 'x');
  // Beside ordinary items, the list holds cases that must change or leave no event: a start before
  // zero, a disabled item, a "CHAPTER" title, repeated spaces, an overlong label, a blank second
  // line, a style in lower case, a subtitle on an overlay track and a hidden track.
  list.tracks = {
      track(EdlTrackKind::Subtitles, {item(-2 * kS, 1 * kS, contracts::media::Subtitle{"hola {mundo}"}),
                                      item(1 * kS, 2 * kS, contracts::media::Subtitle{"la salud pública\nimporta"}),
                                      item(2 * kS, 3 * kS, contracts::media::Subtitle{"apagado"}, false)}),
      track(EdlTrackKind::Titles,
            {item(0, 12 * kS, title("Capítulo", "CHAPTER")),
             item(0, 1 * kS, title("  Un   capítulo  ", "CHAPTER_LABEL")),
             item(0, 1 * kS, title(sixty, "CHAPTER_LABEL")),
             item(1 * kS, 2 * kS, title("Dra. García", "LOWER_THIRD", "Cardióloga")),
             item(1 * kS, 2 * kS, title("Gracias", "END_CARD", "  ")),
             item(1 * kS, 2 * kS, title("Hipertensión", "chapter_label", "La presión"))}),
      track(EdlTrackKind::Citations, {item(3 * kS, 4 * kS, contracts::media::Citation{"s", std::nullopt, "Lancet 2020"})}),
      track(EdlTrackKind::Overlays,
            {item(1 * kS, 2 * kS, contracts::media::SubtitleEmphasis{{"salud publica"}}),
             item(0, 1 * kS, contracts::media::Subtitle{"no es pista de subtítulos"})}),
      track(EdlTrackKind::Titles, {item(0, 1 * kS, title("Oculto", "TITLE"))}, true),
  };
  const std::string doc = ass_document(list, 1080, 1920, nullptr, true);
  // The negative start is cut to zero. The emphasis "salud publica" finds "salud pública" despite
  // the accent and colours only that part. Sixty letters shrink to 33 and an ellipsis, the blank
  // second line of the end card disappears, and "chapter_label" falls back to the Title style
  // because style names are case-sensitive.
  const std::vector<std::string> want{
      "Dialogue: 2,0:00:00.00,0:00:01.00,Sub,,0,0,0,,hola (mundo)",
      "Dialogue: 2,0:00:01.00,0:00:02.00,Sub,,0,0,0,,la {\\1c&H42C5F4&\\b1}salud pública{\\r}\\Nimporta",
      "Dialogue: 3,0:00:00.00,0:00:01.00,Chapter,,0,0,0,,{\\fad(150,150)}Un capítulo",
      "Dialogue: 3,0:00:00.00,0:00:01.00,Chapter,,0,0,0,,{\\fad(150,150)}" + std::string(33, 'x') + "\xE2\x80\xA6",
      "Dialogue: 3,0:00:01.00,0:00:02.00,Lower,,0,0,0,,{\\b1}Dra. García{\\b0}\\NCardióloga",
      "Dialogue: 3,0:00:01.00,0:00:02.00,EndCard,,0,0,0,,Gracias",
      "Dialogue: 3,0:00:01.00,0:00:02.00,Title,,0,0,0,,Hipertensión\\N{\\fs42\\b0}La presión",
      "Dialogue: 4,0:00:03.00,0:00:04.00,Cite,,0,0,0,,Lancet 2020"};
  EXPECT_EQ(lines_starting(doc, "Dialogue: "), want);

  const auto no_burn = lines_starting(ass_document(list, 1080, 1920, nullptr, false), "Dialogue: ");
  // Without burning, only the two subtitle lines vanish; titles and the citation remain.
  EXPECT_EQ(no_burn.size(), want.size() - 2);
  EXPECT_EQ(no_burn.front().substr(0, 19), "Dialogue: 3,0:00:00");
}

TEST(Ass, ContextCardEvents) {
  EditDecisionList list;
  list.aspect = AspectPreset::Vertical9x16;
  list.duration_ns = 10 * kS;
  list.tracks = {track(EdlTrackKind::Titles, {item(1 * kS, 3 * kS, title("Dato clave", "CONTEXT_CARD", "Uno de cada tres"))})};
  const auto events = lines_starting(ass_document(list, 1080, 1920, nullptr, true), "Dialogue: ");
  ASSERT_EQ(events.size(), 4u);  // background, accent bar, title line, body line
  // The background is a vector drawing that covers the whole 1080 × 1920 frame, on layer 0, below
  // the layers that subtitles, titles and citations use in the test above.
  EXPECT_EQ(events[0], "Dialogue: 0,0:00:01.00,0:00:03.00,Shape,,0,0,0,,{\\an7\\pos(0,0)\\bord0\\shad0\\1c&H1A1716&\\1a&H00&"
                       "\\fad(180,180)\\p1}m 0 0 l 1080 0 l 1080 1920 l 0 1920{\\p0}");
  EXPECT_NE(events[2].find("\\fnIBM Plex Sans\\fs64\\b1\\1c&HF2F5F5&\\fad(180,180)}Dato clave"), std::string::npos);
  EXPECT_NE(events[3].find("\\b0\\1c&HF2F5F5&\\fad(180,180)}Uno de cada tres"), std::string::npos);
}

TEST(Ass, ClickDiscs) {
  // A point is a time and a position given as fractions of the frame: 0.5 and 0.25 become pixel
  // 540,480. The second click lies before the start of the video.
  const std::vector<ClickPoint> points{{200 * kMs, 0.5, 0.25}, {-300 * kMs, 0, 0}};
  const std::string doc = click_highlight_ass(points, 1080, 1920, "#FF0000", 0.03f);
  EXPECT_EQ(doc.substr(0, doc.find("Style: Click")),
            "[Script Info]\nScriptType: v4.00+\nPlayResX: 1080\nPlayResY: 1920\nWrapStyle: 2\n\n[V4+ Styles]\n" +
                std::string(kStyleFormat) + "\n");
  const auto style = lines_starting(doc, "Style: ");
  EXPECT_EQ(style, (std::vector<std::string>{"Style: Click,Arial,20,&H700000FF,&H000000FF,&H00000000,&H00000000,0,0,0,0,"
                                             "100,100,0,0,1,0,0,7,0,0,0,1"}));
  const auto events = lines_starting(doc, "Dialogue: ");
  ASSERT_EQ(events.size(), 2u);
  // The radius is 0.03 × 1080 = 32.4, written as 32, and four Bézier curves with handles of 18
  // form the circle. The disc is shown for half a second.
  EXPECT_EQ(events[0],
            "Dialogue: 1,0:00:00.20,0:00:00.70,Click,,0,0,0,,{\\an7\\pos(540,480)\\fad(40,220)\\p1}m 0 -32 b 18 -32 32 -18 "
            "32 0 b 32 18 18 32 0 32 b -18 32 -32 18 -32 0 b -32 -18 -18 -32 0 -32{\\p0}");
  // The half second is counted from -0.3 s and then cut at zero, so 0.2 s of it remains.
  EXPECT_EQ(events[1].substr(0, 37), "Dialogue: 1,0:00:00.00,0:00:00.20,Cli");
  // The radius fraction is limited to 0.005..0.2.
  EXPECT_NE(click_highlight_ass(points, 1080, 1920, "#FF0000", 0.5f).find("m 0 -216 "), std::string::npos);
  // The limits give 0.2 × 1080 = 216 and 0.005 × 1080 = 5.4, written as 5. The space at the end of
  // the pattern keeps a longer number such as 54 from matching.
  EXPECT_NE(click_highlight_ass(points, 1080, 1920, "#FF0000", 0.001f).find("m 0 -5 "), std::string::npos);
  EXPECT_EQ(lines_starting(click_highlight_ass({}, 1080, 1920, "#FF0000", 0.03f), "Dialogue: ").size(), 0u);
}

// A subtitle burned by FFmpeg's libass in IBM Plex Sans, as one grey frame of 320 × 120.
class AssBurn : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ffmpeg = core::proc::ffmpeg();
    // A skip in `SetUp` keeps the test body from running, so the tests may rely on `ffmpeg_` being
    // set.
    if (!ffmpeg) GTEST_SKIP() << "FFmpeg not installed";
    ffmpeg_ = *ffmpeg;
    ASSERT_TRUE(brand::prepare_builtin_fonts(core::paths::AppPaths(dir_.path() / "datos")));
  }
  static std::string document(const std::string& subtitle) {
    EditDecisionList list;
    list.aspect = AspectPreset::Horizontal16x9;
    list.duration_ns = 2 * kS;
    list.tracks = {track(EdlTrackKind::Subtitles, {item(0, 2 * kS, contracts::media::Subtitle{subtitle})})};
    return ass_document(list, 320, 120, nullptr, true);
  }
  std::string frame(const std::string& doc) {
    // The temporary stream closes at the end of this statement, so the file is complete before
    // FFmpeg reads it.
    std::ofstream(dir_.path() / "textos.ass", std::ios::binary) << doc;
    // The font folder is given relative to the working directory, which keeps the temporary
    // folder's full path, and any character special to FFmpeg's filter syntax in it, out of the
    // filter string.
    const std::string fonts = std::filesystem::relative(brand::builtin_fonts_dir(dir_.path() / "datos"), dir_.path());
    core::proc::RunOptions options;
    options.cwd = dir_.path();
    auto run = core::proc::run(ffmpeg_,
                               {"-hide_banner", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "color=black:s=320x120:d=1",
                                "-vf", "subtitles=textos.ass:fontsdir=" + fonts, "-frames:v", "1", "-f", "rawvideo",
                                "-pix_fmt", "gray", "-"},
                               options);
    // A failed run is recorded here and does not stop the test, so two empty frames that compare
    // equal still leave it failed.
    EXPECT_TRUE(run && run->success) << (run ? run->stderr : run.error().log_text());
    return run ? run->stdout : std::string();
  }
  // The first and last rows with ink.
  static std::pair<int, int> ink_rows(const std::string& gray) {
    // Stays at {-1, -1} when no pixel is bright enough. The frame has one byte per pixel and 320
    // per row, and bright text on black counts as ink above 128.
    int first = -1, last = -1;
    for (int y = 0; y * 320 < static_cast<int>(gray.size()); ++y)
      for (int x = 0; x < 320; ++x)
        if (static_cast<unsigned char>(gray[static_cast<std::size_t>(y * 320 + x)]) > 128) {
          if (first < 0) first = y;
          last = y;
          break;
        }
    return {first, last};
  }
  test_support::TempDir dir_{"ass-burn"};
  std::filesystem::path ffmpeg_;
};

// A typed backslash is drawn as the font's backslash: the same pixels as the literal character
// where libass reads no escape, and "\N" stays on one line instead of breaking it.
TEST_F(AssBurn, BackslashStaysABackslash) {
  // Swaps the text in the finished document, so the replacement reaches libass without passing
  // through the escaping of `ass_text`. `from` must occur in the document, because `replace`
  // throws on npos.
  const auto with = [](std::string doc, const std::string& from, const std::string& to) {
    doc.replace(doc.find(from), from.size(), to);
    return doc;
  };
  // libass draws a backslash followed by nothing, or by "d", as itself.
  const std::string reference_end = frame(with(document("finX"), "finX", "fin\\"));
  EXPECT_EQ(frame(document("fin\\")), reference_end);
  // The placeholder holds an "X" wherever the raw version has a backslash, so the swap puts both
  // in at once.
  const std::string reference_path = frame(with(document("C:XdatosXx"), "C:XdatosXx", "C:\\datos\\x"));
  EXPECT_EQ(frame(document("C:\\datos\\x")), reference_path);
  // "a\Nb" typed is one line like "aXb"; the escape libass would read breaks it in two.
  const auto one_line = ink_rows(frame(document("aXb")));
  const auto typed = ink_rows(frame(document("a\\Nb")));
  const auto broken = ink_rows(frame(with(document("aXb"), "aXb", "a\\Nb")));
  // Makes sure that something was drawn; otherwise the height comparisons below would work with
  // -1.
  ASSERT_GE(one_line.first, 0);
  // The three rows of tolerance allow for a backslash reaching higher or lower than the letters. A
  // real line break adds a whole line, which the next check expects of the unescaped text.
  EXPECT_LE(typed.second - typed.first, one_line.second - one_line.first + 3);
  EXPECT_GT(broken.second - broken.first, 2 * (one_line.second - one_line.first) - 3);
}

}  // namespace ass_test
