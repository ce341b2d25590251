// Deck, slide, format and theme records: the stored text, the value form, the readers' refusals and
// the built-in formats and themes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contracts/json/dialect.hpp"
#include "contracts/tests/json_checks.hpp"
#include "slides/model/deck.hpp"
#include "slides/tests/sample_deck.hpp"

namespace deck_test {

using namespace slides::model;
namespace json = contracts::json;
using json_checks::keys_of;
using json_checks::text_error;
using json_checks::value_text_error;
using slides_test::sample_deck;

namespace {

// Expected text in the writer's exact key order and number form. It is embedded in kDeck and also
// compared with builtin_formats()[3], so a change to one character has to hold for the sample deck
// and the built-in format alike.
const std::string kFormat =
    R"({"id":"SLIDES_16X9","label":"Diapositivas 16:9 · 1920 × 1080","kind":"SLIDES","width":1920,"height":1080,)"
    R"("safe":{"top":0.05,"right":0.05,"bottom":0.05,"left":0.05},)"
    R"("safe_note":"Margen prudente para proyectores y pantallas que recortan los bordes."})";
// The x delimiter is needed because the name contains (oscuro) followed by a quote, which would
// end a plain raw string early. The same text serves as part of kDeck and as the expected form of
// builtin_themes()[0].
const std::string kTheme =
    R"x({"id":"estudio","name":"Estudio (oscuro)","background":"#101114","surface":"#24272B","text":"#F4F4F2",)x"
    R"("muted":"#B6BAC1","accent":"#F4C542","accent_text":"#1B1600","heading_font":"PLEX_SANS",)"
    R"("body_font":"PLEX_SANS","logo_path":null,"show_logo":false,"show_page_number":true,"footer_text":""})";
// Inside the raw string, the \n in the notes is a backslash and an n, the JSON escape for the line
// break that the record holds.
const std::string kSlides =
    R"([{"id":"s1","name":"Portada","background":null,"elements":[{"id":"e1","frame":{"x":0.1,"y":0.1,"w":0.8,"h":0.15},)"
    R"("content":{"type":"TITLE","text":"Hipertensión","style":{"size":64.0,"bold":true,"align":"LEFT","color":null,)"
    R"("shrink":true}},"locked":false}],"notes":"Hablar\ndespacio","hidden":false}])";
// Built at start-up from the three strings above, which must stay defined before it in this file.
// It has no piece_id, since an absent piece is left out of the text rather than written as null.
const std::string kDeck = R"({"schema_version":1,"id":"d1","project_id":"p1","title":"Hipertensión","kind":"SLIDES",)"
                          R"("format":)" + kFormat + R"(,"theme":)" + kTheme + R"(,"slides":)" + kSlides +
                          R"(,"revision":3,"created_at":"2026-01-02T10:00:00Z","updated_at":"2026-01-03T10:00:00.5Z"})";

// Checks writing, reading and writing again against one fixed text, so a change in key order fails
// even where the records still compare equal.
TEST(DeckJson, StoredTextLeavesOutAnAbsentPieceAndRoundTrips) {
  Deck d = sample_deck();
  EXPECT_EQ(json::to_text(d), kDeck);
  auto back = json::from_text<Deck>(kDeck);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, d);
  EXPECT_EQ(json::to_text(*back), kDeck);

  // A piece that is present goes between revision and created_at. The resulting text, linked, is
  // the reference for the reordering and clone checks below.
  d.piece_id = "pz";
  const std::string linked = json::to_text(d);
  EXPECT_NE(linked.find(R"("revision":3,"piece_id":"pz","created_at")"), std::string::npos);
  EXPECT_FALSE(json::to_value(sample_deck()).contains("piece_id"));
  EXPECT_EQ(json::to_value(d)["piece_id"], "pz");

  // piece_id null, or last as the migration leaves it, reads the same.
  std::string with_null = kDeck;
  // size() - 1 is the position of the closing brace, so the insertion becomes the object's last
  // member.
  with_null.insert(with_null.size() - 1, R"(,"piece_id":null)");
  auto nulled = json::from_text<Deck>(with_null);
  ASSERT_TRUE(nulled);
  EXPECT_FALSE(nulled->piece_id);
  EXPECT_EQ(json::to_text(*nulled), kDeck);
  std::string last = kDeck;
  // The reader takes piece_id out of its usual place, skips the unknown front_end_key with its
  // nested value and allows JSON whitespace after the end. Writing the record again restores the
  // usual order and drops the unknown key, which gives linked.
  last.insert(last.size() - 1, R"(,"piece_id":"pz","front_end_key":{"a":[1,2]})");
  auto moved = json::from_text<Deck>(last + " \n\t\r");
  ASSERT_TRUE(moved);
  EXPECT_EQ(json::to_text(*moved), linked);

  // Edits to the clone's theme and slides must not show in d, which still has to equal the deck
  // read from linked.
  Deck copy = d.clone();
  copy.theme.logo_path = "/x.png";
  copy.slides.front().elements.clear();
  EXPECT_EQ(d, json::from_text<Deck>(linked).value());
}

// In the value form an absent piece_id has no key at all, while an absent background or logo_path
// stays as an explicit null.
TEST(DeckJson, ValueFormOfADeck) {
  const auto v = json::to_value(sample_deck());
  EXPECT_EQ(keys_of(v), (std::vector<std::string>{"created_at", "format", "id", "kind", "project_id", "revision",
                                                  "schema_version", "slides", "theme", "title", "updated_at"}));
  // The margin is a float widened to double here, so 0.05 shows its nearest float value,
  // 0.05000000074505806. The stored text writes the same margin as 0.05.
  EXPECT_EQ(json::write_value(v["format"]["safe"]["top"]), "0.05000000074505806");
  EXPECT_TRUE(v["slides"][0]["background"].is_null());
  EXPECT_TRUE(v["theme"]["logo_path"].is_null());
  auto back = json::from_value<Deck>(v);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, sample_deck());
}

// Records can also be read from arrays whose items follow the order of the stored text. Every
// position must then be filled, even for optional fields: a slide takes 6 items and a deck 12,
// with null as the tenth for an absent piece_id.
TEST(DeckJson, PositionalForms) {
  const std::string slide = R"(["s","",null,[],"",true])";
  auto s = json::from_text<Slide>(slide);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->hidden);
  EXPECT_NE(text_error<Slide>(R"(["s","",null,[],""])").find("invalid length 5, expected struct Slide with 6 elements"),
            std::string::npos);
  // Only the deck itself is positional; its format and theme are still objects, so the two forms
  // can be mixed in one text. An empty text_error means the text was read.
  const std::string deck = R"([1,"d","p","T","SLIDES",)" + kFormat + "," + kTheme + R"(,[],1,null,"a","b"])";
  EXPECT_EQ(text_error<Deck>(deck), "");
  const std::string short_deck = R"([1,"d","p","T","SLIDES",)" + kFormat + "," + kTheme + R"(,[],1,null,"a"])";
  EXPECT_NE(text_error<Deck>(short_deck).find("invalid length 11, expected struct Deck with 12 elements"),
            std::string::npos);
}

// Replaces the first occurrence of `from` in the sample deck's text.
std::string deck_with(std::string_view from, std::string_view to) {
  // Works on a copy, so kDeck stays intact for the next case. Since only the first match changes,
  // "kind":"SLIDES" hits the deck's own kind, and reaching the format's kind takes the longer
  // pattern that includes "width".
  std::string t = kDeck;
  const auto at = t.find(from);
  // EXPECT is used because ASSERT cannot return from a function with a result. If the pattern is
  // missing, replace then throws std::out_of_range, so a stale pattern cannot pass as an unedited
  // deck.
  EXPECT_NE(at, std::string::npos) << from;
  t.replace(at, from.size(), to);
  return t;
}

TEST(DeckJson, ReaderRefusals) {
  struct Case {
    std::string in;
    std::string error;
  };
  // Each error is a fragment to be found in the message, not the whole of it. Some cases sit right
  // at a limit: 4294967296 is one more than a u32 holds, and {"SLIDES":1} differs only in its
  // value from the accepted {"SLIDES":null}. Where title and kind are both removed, the message
  // names title. A repeated key is refused even when both values are equal, as with accent.
  const std::vector<Case> cases = {
      {deck_with(R"("title":"Hipertensión",)", R"("title":"a","title":"b",)"), "duplicate field `title`"},
      {deck_with(R"("title":"Hipertensión","kind":"SLIDES",)", ""), "missing field `title`"},
      {deck_with(R"("kind":"SLIDES")", R"("kind":"slides")"), "unknown variant `slides`, expected `CAROUSEL` or `SLIDES`"},
      {deck_with(R"("kind":"SLIDES")", R"("kind":{"SLIDES":1})"), "invalid type"},
      {deck_with(R"("revision":3)", R"("revision":4294967296)"), "expected u32"},
      {deck_with(R"("revision":3)", R"("revision":-1)"), "expected u32"},
      {deck_with(R"("revision":3)", R"("revision":1.5)"), "expected u32"},
      {kDeck + "x", "trailing characters"},
      {"\xEF\xBB\xBF" + kDeck, ""},  // any refusal
      {"[]", "invalid length 0, expected struct Deck with 12 elements"},
      {"\"deck\"", "expected struct Deck"},
      {deck_with(R"("notes":"Hablar\ndespacio",)", ""), "missing field `notes`"},
      {deck_with(R"("hidden":false)", R"("hid":false)"), "missing field `hidden`"},
      {deck_with(R"("id":"s1","name":"Portada",)", R"("id":"s1",)"), "missing field `name`"},
      {deck_with(R"("safe_note":"Margen prudente para proyectores y pantallas que recortan los bordes.")", R"("x":1)"),
       "missing field `safe_note`"},
      {deck_with(R"("width":1920,)", R"("width":1920,"width":1920,)"), "duplicate field `width`"},
      {deck_with(R"("width":1920,)", R"("width":1920.5,)"), "expected u32"},
      {deck_with(R"("width":1920,)", R"("width":-2,)"), "expected u32"},
      {deck_with(R"("width":1920,)", R"("width":"1920",)"), "expected u32"},
      {deck_with(R"("kind":"SLIDES","width")", R"("kind":"Slides","width")"), "unknown variant `Slides`"},
      {deck_with(R"("footer_text":"")", R"("footer_text":null)"), "invalid type: null"},
      {deck_with(R"(,"footer_text":"")", ""), "missing field `footer_text`"},
      {deck_with(R"("accent":"#F4C542",)", R"("accent":"#F4C542","accent":"#F4C542",)"), "duplicate field `accent`"},
      {deck_with(R"("heading_font":"PLEX_SANS")", R"("heading_font":"plex_serif")"), "unknown variant `plex_serif`"},
      {deck_with(R"("show_logo":false)", R"("show_logo":"false")"), "expected a boolean"},
  };
  for (const auto& c : cases) {
    const std::string e = text_error<Deck>(c.in);
    // This check carries the cases with an empty fragment, because searching for an empty string
    // succeeds in any message.
    EXPECT_NE(e, "") << c.in;
    EXPECT_NE(e.find(c.error), std::string::npos) << c.error << " <- " << e;
  }
  // Readers accept what validation refuses.
  EXPECT_EQ(text_error<Deck>(deck_with(R"("schema_version":1)", R"("schema_version":2)")), "");
  // 4294967295 is the largest u32, the accepted neighbour of the refused 4294967296.
  EXPECT_EQ(text_error<Deck>(deck_with(R"("revision":3)", R"("revision":4294967295)")), "");
  EXPECT_EQ(text_error<Deck>(deck_with(R"("width":1920,)", R"("width":10,)")), "");
  EXPECT_EQ(text_error<Deck>(deck_with(R"("kind":"SLIDES")", R"("kind":{"SLIDES":null})")), "");
  // A missing logo_path is accepted because the field is optional, whereas a missing footer_text
  // is refused above.
  EXPECT_EQ(text_error<Deck>(deck_with(R"(,"logo_path":null)", "")), "");
  // An unknown value is skipped whatever its depth.
  EXPECT_EQ(text_error<Deck>(deck_with(R"("hidden":false)", R"("hidden":false,"x":)" + std::string(2000, '[') +
                                                                 std::string(2000, ']'))),
            "");
  EXPECT_EQ(text_error<Deck>(deck_with(R"("label":"Diapositivas 16:9 · 1920 × 1080")", R"("label":"")")), "");
}

TEST(DeckJson, SlideTextEscapesOnlyWhatJsonNeeds) {
  Slide s;
  s.id = "s";
  // The quote, the backslash and the characters below 0x20 must be escaped; the slash, 0x7F and é
  // go out as they are. The slash and the space also end the C++ hex escapes, which would
  // otherwise take in any hex digits that followed.
  s.notes = "a\"b\\c\n\x01/\x7F é";
  EXPECT_EQ(json::to_text(s), "{\"id\":\"s\",\"name\":\"\",\"background\":null,\"elements\":[],\"notes\":"
                              "\"a\\\"b\\\\c\\n\\u0001/\x7F é\",\"hidden\":false}");
}

// The order is part of the contract, as these tests pick formats by index.
TEST(BuiltinFormats, SixFormatsInOrderWithExactValues) {
  const auto formats = builtin_formats();
  std::vector<std::string> ids;
  for (const auto& f : formats) ids.push_back(f.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"CAROUSEL_4X5", "CAROUSEL_1X1", "STORY_9X16", "SLIDES_16X9", "SLIDES_4X3",
                                           "SLIDES_16X10"}));
  EXPECT_EQ(json::to_text(formats[3]), kFormat);
  EXPECT_EQ(json::to_text(formats[2]),
            R"({"id":"STORY_9X16","label":"Vertical 9:16 · 1080 × 1920","kind":"CAROUSEL","width":1080,"height":1920,)"
            R"("safe":{"top":0.14,"right":0.06,"bottom":0.18,"left":0.06},"safe_note":"Arriba y abajo se reserva más )"
            R"(margen porque las aplicaciones superponen controles. Comprueba la pieza en la aplicación antes de publicar."})");
  EXPECT_EQ(formats[0].label, "Carrusel vertical 4:5 · 1080 × 1350");
  EXPECT_EQ(formats[0].kind, DeckKind::Carousel);
  EXPECT_EQ(formats[5].label, "Diapositivas 16:10 · 1728 × 1080");
  auto again = builtin_formats();
  EXPECT_EQ(again, formats);
  // The edit is made to this test's own vector and must not reach what later calls return.
  again[0].label.clear();
  EXPECT_NE(builtin_formats()[0].label, "");
}

TEST(BuiltinThemes, ThreeThemesInOrderWithExactValues) {
  const auto themes = builtin_themes();
  // Stops the test on a wrong count, since the lines below index up to themes[2].
  ASSERT_EQ(themes.size(), 3u);
  EXPECT_EQ(json::to_text(themes[0]), kTheme);
  EXPECT_EQ(json::to_text(themes[2]),
            R"x({"id":"congreso","name":"Congreso (serif)","background":"#FFFFFF","surface":"#EEF0F2","text":"#14161A",)x"
            R"("muted":"#4A4D55","accent":"#1F4E79","accent_text":"#FFFFFF","heading_font":"PLEX_SERIF",)"
            R"("body_font":"PLEX_SANS","logo_path":null,"show_logo":false,"show_page_number":true,"footer_text":""})");
  EXPECT_EQ(themes[1].id, "papel");
  EXPECT_EQ(themes[1].accent, "#16171A");
  EXPECT_EQ(themes[1].accent_text, "#F7F7F7");
  // Clearing the logo of the second copy must leave the first copy's logo in place, and neither
  // edit may change the built-in themes compared at the end.
  DeckTheme copy = themes[0];
  copy.logo_path = "/l.png";
  DeckTheme copy2 = copy;
  copy2.logo_path.reset();
  EXPECT_EQ(copy.logo_path, "/l.png");
  EXPECT_EQ(builtin_themes(), themes);
}

}  // namespace

}  // namespace deck_test
