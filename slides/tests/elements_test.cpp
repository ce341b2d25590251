// Element records: the compact text (stored and fingerprinted), the value form of command answers,
// and what the readers refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "contracts/json/dialect.hpp"
#include "contracts/tests/json_checks.hpp"
#include "slides/model/elements.hpp"

namespace elements_test {

using namespace slides::model;
namespace json = contracts::json;
using json_checks::keys_of;
using json_checks::text_error;
using json_checks::value_text_error;

namespace {

// Compact text of the value style64() builds, spliced into expected strings and also fed to the
// readers as input. Key order and number spelling count byte for byte: the size is `64.0`, not
// `64`, and the unset color is written as null instead of being left out.
const std::string kStyle = R"({"size":64.0,"bold":true,"align":"LEFT","color":null,"shrink":true})";

// Struct twin of kStyle. Change both together: the first golden check compares the two directly,
// and the composite texts below break as well if they drift apart.
TextStyle style64() { return TextStyle{64.0f, true, TextAlign::Left, std::nullopt, true}; }

std::string content_text(const ElementContent& c) { return json::to_text(c); }

// Keys follow a fixed order here, with "type" first inside the content. Since this text is
// fingerprinted, a reordered key or a different spelling of a number would change the fingerprint
// of an element whose data did not change.
TEST(SlideElementJson, GoldenCompactTexts) {
  EXPECT_EQ(json::to_text(style64()), kStyle);
  SlideElement e{"e1", Frame{0.1f, 0.1f, 0.8f, 0.15f}, kind::Title{"Hipertensión", style64()}, false};
  EXPECT_EQ(json::to_text(e), R"({"id":"e1","frame":{"x":0.1,"y":0.1,"w":0.8,"h":0.15},"content":{"type":"TITLE",)"
                              R"("text":"Hipertensión","style":)" + kStyle + R"(},"locked":false})");

  struct Case {
    ElementContent content;
    std::string text;
  };
  // The cases lean on empty and unset members because these are easy to merge by mistake: an unset
  // optional is null, an empty string stays "", and an empty list stays []. Table rows may differ
  // in length, here two cells and then one. A gap in a chart series is a null that keeps its
  // place, so the later values stay under their own categories.
  const std::vector<Case> cases = {
      {kind::Shape{ShapeKind::Rectangle, std::nullopt, std::nullopt, 2.0f},
       R"({"type":"SHAPE","shape":"RECTANGLE","fill":null,"stroke":null,"stroke_width":2.0})"},
      {kind::Bibliography{"", {}, style64()}, R"({"type":"BIBLIOGRAPHY","title":"","source_ids":[],"style":)" + kStyle + "}"},
      {kind::Quote{"Cita", "Autora", std::nullopt, style64()},
       R"({"type":"QUOTE","text":"Cita","attribution":"Autora","source_id":null,"style":)" + kStyle + "}"},
      {kind::Figure{std::nullopt, std::nullopt, "alt", "", ImageFit::Cover},
       R"({"type":"FIGURE","image_id":null,"image_path":null,"alt":"alt","caption":"","fit":"COVER"})"},
      {kind::Chart{ChartKind::HorizontalBar, "T", {"a", "b", "c"}, {ChartSeries{"s", {1.0, std::nullopt, 2.5}}}, "mmHg",
                   "", std::string("src"), TextStyle{13.3f, false, TextAlign::Center, std::string("#FFFFFF"), false}},
       R"({"type":"CHART","chart":"HORIZONTAL_BAR","title":"T","categories":["a","b","c"],)"
       R"("series":[{"name":"s","values":[1.0,null,2.5]}],"unit":"mmHg","data_source_note":"","source_id":"src",)"
       R"("style":{"size":13.3,"bold":false,"align":"CENTER","color":"#FFFFFF","shrink":false}})"},
      {kind::Table{true, {{"a", "b"}, {"c"}}, "", style64()},
       R"({"type":"TABLE","header":true,"rows":[["a","b"],["c"]],"caption":"","style":)" + kStyle + "}"},
      {kind::Coi{"COI", true, {"x"}, style64()},
       R"({"type":"COI","title":"COI","include_all":true,"conflict_ids":["x"],"style":)" + kStyle + "}"},
      {kind::Callout{"", "msg", CalloutTone::Neutral, style64()},
       R"({"type":"CALLOUT","label":"","text":"msg","tone":"NEUTRAL","style":)" + kStyle + "}"},
      {kind::Bullets{{""}, false, style64()}, R"({"type":"BULLETS","items":[""],"ordered":false,"style":)" + kStyle + "}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(content_text(c.content), c.text);
    // The written text must also read back to an equal struct. This holds for sizes such as 13.3f
    // because the short decimal still narrows to the same 32-bit value. The ASSERT stops before an
    // empty result is dereferenced.
    auto back = json::from_text<ElementContent>(c.text);
    ASSERT_TRUE(back) << c.text << ": " << back.error().message;
    EXPECT_EQ(*back, c.content) << c.text;
  }
}

TEST(SlideElementJson, FloatLayoutInCompactText) {
  // x 0.1, w 1, y -0.0000001; non-finite values are null.
  Frame f{0.1f, -0.0000001f, 1.0f, 1e13f};
  // Small and large magnitudes switch to an exponent without padding: -0.0000001f becomes `-1e-7`
  // and 1e13f becomes `1e+13`, with an explicit plus. A whole number keeps its `.0`, so 1.0f is
  // `1.0`.
  EXPECT_EQ(json::to_text(f), R"({"x":0.1,"y":-1e-7,"w":1.0,"h":1e+13})");
  // JSON has no spelling for NaN or infinity, hence null, while negative zero keeps its sign. The
  // conversion is one-way for a frame: its reader refuses null for a coordinate, as a later case
  // with a null "w" shows.
  Frame nf{std::nanf(""), 0.0f, -0.0f, INFINITY};
  EXPECT_EQ(json::to_text(nf), R"({"x":null,"y":0.0,"w":-0.0,"h":null})");
  // Series values are optional 64-bit numbers, so NaN and a missing value both end up as null and
  // can't be told apart after reading back. 1e16 is written with an exponent, while 0.00001 still
  // appears in plain decimals.
  ChartSeries s{"n", {0.00001, 1e16, std::nan(""), std::nullopt}};
  EXPECT_EQ(json::to_text(s), R"({"name":"n","values":[0.00001,1e+16,null,null]})");
}

TEST(SlideElementJson, ValueFormSortsKeysAndWidensFloats) {
  SlideElement e{"e1", Frame{0.1f, 0.1f, 0.8f, 0.15f}, kind::Title{"t", TextStyle{13.3f, false, TextAlign::Right, std::nullopt, false}}, true};
  const auto v = json::to_value(e);
  // The value form lists keys alphabetically, where the compact text has id, frame, content,
  // locked. The two forms are therefore not interchangeable as bytes, even for the same element.
  EXPECT_EQ(keys_of(v), (std::vector<std::string>{"content", "frame", "id", "locked"}));
  EXPECT_EQ(keys_of(v["frame"]), (std::vector<std::string>{"h", "w", "x", "y"}));
  // Sorting puts "type" after the members it governs, so a reader of this form can't count on
  // meeting the tag first.
  EXPECT_EQ(keys_of(v["content"]), (std::vector<std::string>{"style", "text", "type"}));
  EXPECT_EQ(keys_of(v["content"]["style"]), (std::vector<std::string>{"align", "bold", "color", "shrink", "size"}));
  // Widening 0.1f to 64 bits exposes its rounding error, hence 0.10000000149011612. Narrowing that
  // number gives 0.1f again, which is why the equality at the end of the test holds.
  EXPECT_EQ(json::write_value(v["frame"]["x"]), "0.10000000149011612");
  EXPECT_EQ(json::write_value(v["content"]["style"]["size"]), "13.300000190734863");
  // An unset optional stays in the object as null. The key lists in this test depend on that,
  // since "color" is expected although no color was given.
  EXPECT_TRUE(v["content"]["style"]["color"].is_null());

  const auto shape = json::to_value(ElementContent{kind::Shape{ShapeKind::Line, std::nullopt, std::nullopt, 2.0f}});
  EXPECT_EQ(keys_of(shape), (std::vector<std::string>{"fill", "shape", "stroke", "stroke_width", "type"}));
  // A default-constructed chart still has the full set of nine keys, so a consumer can look up
  // each of them without testing for presence first.
  const auto chart = json::to_value(ElementContent{kind::Chart{}});
  EXPECT_EQ(keys_of(chart), (std::vector<std::string>{"categories", "chart", "data_source_note", "series", "source_id",
                                                      "style", "title", "type", "unit"}));
  Insets in{0.06f, 0.0f, 0.0f, 0.0f};
  EXPECT_EQ(keys_of(json::to_value(in)), (std::vector<std::string>{"bottom", "left", "right", "top"}));

  // Both forms read back to the same 32-bit values.
  auto back = json::from_value<SlideElement>(v);
  // Reading must succeed before the result is dereferenced. The comparison after it covers the
  // nested frame, content and style in one go.
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, e);
}

TEST(SlideElementJson, ReadsWhatTheEditorCreatesAndDropsStrayKeys) {
  struct Case {
    std::string in;
    std::string out;  // compact text written back
  };
  // An absent optional reads as unset and is written back as null, but an empty image_id stays ""
  // and is not turned into null. Stray keys are dropped without a look at their values:
  // `"items":[1]` would be refused in a BULLETS element and passes in a TITLE. Key names are
  // case-sensitive, so "Size" is stray beside "size". The reader checks types and not ranges,
  // which lets a stroke_width of -1.5 through.
  const std::vector<Case> cases = {
      // "type" last, as in a command answer; stray keys of other kinds dropped.
      {R"({"text":"T","items":[1],"style":)" + kStyle + R"(,"type":"TITLE"})",
       R"({"type":"TITLE","text":"T","style":)" + kStyle + "}"},
      {R"({"type":"FIGURE","alt":"","caption":"","fit":"CONTAIN","style":null})",
       R"({"type":"FIGURE","image_id":null,"image_path":null,"alt":"","caption":"","fit":"CONTAIN"})"},
      {R"({"type":"FIGURE","image_id":"","alt":"","caption":"","fit":"CONTAIN"})",
       R"({"type":"FIGURE","image_id":"","image_path":null,"alt":"","caption":"","fit":"CONTAIN"})"},
      {R"({"type":"SHAPE","shape":"ELLIPSE","stroke_width":2})",
       R"({"type":"SHAPE","shape":"ELLIPSE","fill":null,"stroke":null,"stroke_width":2.0})"},
      {R"({"type":"SHAPE","shape":"LINE","stroke_width":-1.5,"fill":null})",
       R"({"type":"SHAPE","shape":"LINE","fill":null,"stroke":null,"stroke_width":-1.5})"},
      {R"({"type":"QUOTE","text":"q","attribution":"","style":)" + kStyle + "}",
       R"({"type":"QUOTE","text":"q","attribution":"","source_id":null,"style":)" + kStyle + "}"},
      {R"({"type":"CHART","chart":"LINE","title":"","categories":[],"series":[],"unit":"","data_source_note":"","style":)" +
           kStyle + "}",
       R"({"type":"CHART","chart":"LINE","title":"","categories":[],"series":[],"unit":"","data_source_note":"",)"
       R"("source_id":null,"style":)" + kStyle + "}"},
      {R"({"type":"TABLE","header":false,"rows":[],"caption":"","ordered":true,"style":)" + kStyle + "}",
       R"({"type":"TABLE","header":false,"rows":[],"caption":"","style":)" + kStyle + "}"},
      {R"({"type":"TEXT","text":"t","style":{"shrink":false,"Size":1,"italic":true,"size":48,"bold":false,"align":"RIGHT"}})",
       R"({"type":"TEXT","text":"t","style":{"size":48.0,"bold":false,"align":"RIGHT","color":null,"shrink":false}})"},
  };
  // Each input goes through the text reader and through a parsed value. Only the first result is
  // compared with the expected text; the second is compared with the first, so agreement on both
  // counts ties the two readers together.
  for (const auto& c : cases) {
    auto from_text = json::from_text<ElementContent>(c.in);
    ASSERT_TRUE(from_text) << c.in << ": " << from_text.error().message;
    EXPECT_EQ(json::to_text(*from_text), c.out) << c.in;
    auto parsed = json::parse_value(c.in);
    ASSERT_TRUE(parsed);
    auto from_value = json::from_value<ElementContent>(*parsed);
    ASSERT_TRUE(from_value) << c.in << ": " << from_value.error().message;
    EXPECT_EQ(*from_value, *from_text) << c.in;
  }
}

TEST(SlideElementJson, RejectsWithTheKeyOrTypeNamed) {
  const std::string s = kStyle;
  struct Case {
    std::string in;
    std::string error;  // a part of the reader's message
  };
  // Tags and enum names match exactly, so other casing or a leading space makes an unknown
  // variant. With several fields missing, the error names the first in the written order:
  // `{"type":"TITLE"}` complains about "text" and not "style", and `{"type":"CHART"}` about
  // "chart". Numbers and booleans are not converted from strings or from each other: 1 is no
  // boolean and "2" no width.
  const std::vector<Case> cases = {
      {R"({"type":"title","text":"","style":)" + s + "}", "unknown variant `title`, expected one of `TITLE`, `TEXT`, "
                                                          "`BULLETS`, `FIGURE`, `TABLE`, `QUOTE`, `CHART`, `CALLOUT`, "
                                                          "`BIBLIOGRAPHY`, `COI`, `SHAPE`"},
      {R"({"type":"Title","text":"","style":)" + s + "}", "unknown variant `Title`"},
      {R"({"type":" TITLE","text":"","style":)" + s + "}", "unknown variant ` TITLE`"},
      {R"({"type":"CONFLICT"})", "unknown variant `CONFLICT`"},
      {R"({"type":0,"text":""})", "expected variant identifier"},
      {R"({"type":null,"text":""})", "expected variant identifier"},
      {R"({"text":"","style":)" + s + "}", "missing field `type`"},
      {R"({"type":"TEXT","type":"TEXT","text":"","style":)" + s + "}", "duplicate field `type`"},
      {R"({"type":"TITLE","text":""})", "missing field `style`"},
      {R"({"type":"TITLE","text":"","style":null})", "invalid type: null"},
      {R"({"type":"TITLE"})", "missing field `text`"},
      {R"({"type":"CHART"})", "missing field `chart`"},
      {R"({"type":"BULLETS","items":["a",1],"ordered":false,"style":)" + s + "}", "invalid type: integer `1`"},
      {R"({"type":"BULLETS","items":null,"ordered":false,"style":)" + s + "}", "invalid type: null"},
      {R"({"type":"BULLETS","items":[],"ordered":"true","style":)" + s + "}", "expected a boolean"},
      {R"({"type":"BULLETS","items":[],"ordered":1,"style":)" + s + "}", "expected a boolean"},
      {R"({"type":"TABLE","header":["a"],"rows":[],"caption":"","style":)" + s + "}", "expected a boolean"},
      {R"({"type":"TABLE","header":true,"rows":[],"style":)" + s + "}", "missing field `caption`"},
      {R"({"type":"QUOTE","text":"a","text":"a","attribution":"","style":)" + s + "}", "duplicate field `text`"},
      {R"({"type":"QUOTE","text":"a","source_id":"x","style":)" + s + "}", "missing field `attribution`"},
      {R"({"type":"CALLOUT","label":"","text":"","tone":"accent","style":)" + s + "}", "unknown variant `accent`"},
      {R"({"type":"CALLOUT","label":"","text":"","tone":"Neutral","style":)" + s + "}", "unknown variant `Neutral`"},
      {R"({"type":"FIGURE","alt":"","fit":"CONTAIN"})", "missing field `caption`"},
      {R"({"type":"FIGURE","alt":"","caption":""})", "missing field `fit`"},
      {R"({"type":"FIGURE","alt":"","caption":"","fit":"contain"})", "unknown variant `contain`"},
      {R"({"type":"CHART","chart":"PIE","title":"","categories":[],"series":[],"unit":"","data_source_note":"","style":)" + s + "}",
       "unknown variant `PIE`"},
      {R"({"type":"CHART","chart":"BAR","title":"","categories":[],"series":[],"data_source_note":"","style":)" + s + "}",
       "missing field `unit`"},
      {R"({"type":"CHART","chart":"BAR","title":"","categories":[],"series":[{"name":"a"}],"unit":"","data_source_note":"","style":)" + s + "}",
       "missing field `values`"},
      {R"({"type":"CHART","chart":"BAR","title":"","categories":[],"series":[{"name":"a","values":["1"]}],"unit":"","data_source_note":"","style":)" + s + "}",
       "invalid type: string \"1\""},
      {R"({"type":"CHART","chart":"BAR","title":"","categories":[],"series":["a"],"unit":"","data_source_note":"","style":)" + s + "}",
       "expected struct ChartSeries"},
      {R"({"type":"SHAPE","shape":"RECTANGLE","stroke_width":"2"})", "invalid type: string \"2\""},
      {R"({"type":"SHAPE","shape":"RECTANGLE"})", "missing field `stroke_width`"},
      {R"({"type":"SHAPE","shape":"rectangle","stroke_width":1})", "unknown variant `rectangle`"},
      {R"({"type":"COI","title":"","include_all":1,"conflict_ids":[],"style":)" + s + "}", "expected a boolean"},
      {R"({"type":"BIBLIOGRAPHY","title":"a","title":"b","source_ids":[],"style":)" + s + "}", "duplicate field `title`"},
      {R"("TITLE")", "expected internally tagged enum ElementContent"},
      {"null", "expected internally tagged enum ElementContent"},
      // Style rules.
      {R"({"type":"TEXT","text":"","style":{"size":1,"bold":true,"align":"LEFT"}})", "missing field `shrink`"},
      {R"({"type":"TEXT","text":"","style":{"Size":1,"bold":true,"align":"LEFT","shrink":true}})", "missing field `size`"},
      {R"({"type":"TEXT","text":"","style":{"size":"64","bold":true,"align":"LEFT","shrink":true}})", "invalid type: string \"64\""},
      {R"({"type":"TEXT","text":"","style":{"size":1,"bold":0,"align":"LEFT","shrink":true}})", "expected a boolean"},
      {R"({"type":"TEXT","text":"","style":{"size":1,"bold":true,"align":"center","shrink":true}})", "unknown variant `center`"},
      {R"({"type":"TEXT","text":"","style":{"size":1,"bold":true,"align":"LEFT","color":5,"shrink":true}})", "invalid type: integer `5`"},
      {R"({"type":"TEXT","text":"","style":{"size":1,"size":2,"bold":true,"align":"LEFT","shrink":true}})", "duplicate field `size`"},
      {R"({"type":"TEXT","text":"","style":"big"})", "expected struct TextStyle"},
  };
  for (const auto& c : cases) {
    const std::string from_text = text_error<ElementContent>(c.in);
    // A substring is searched for, so text around the expected part may change without breaking
    // the case. The part itself must stay exact, backticks included.
    EXPECT_NE(from_text.find(c.error), std::string::npos) << c.in << " -> " << from_text;
    // A repeated key exists as such only in the text, so duplicate cases are left out of the value
    // check. For the others the value reader must fail too, but its wording isn't compared.
    if (c.error.find("duplicate") == std::string::npos) {
      const std::string from_value = value_text_error<ElementContent>(c.in);
      EXPECT_NE(from_value, "") << c.in;
    }
  }
}

TEST(SlideElementJson, ElementFrameAndInsetsRequireEveryKey) {
  // These two fragments are valid by themselves, so a failure in a case below comes from what the
  // case leaves out, repeats or replaces. The integer coordinates also show that 0 and 1 are
  // accepted as floats.
  const std::string content = R"({"type":"TITLE","text":"","style":)" + kStyle + "}";
  const std::string frame = R"({"x":0,"y":0,"w":1,"h":1})";
  struct Case {
    std::string in;
    std::string error;  // empty: reads
  };
  // The first two cases read without error: keys may come in a different order, an unknown key is
  // ignored, and an empty id is accepted because the reader checks presence and not content.
  const std::vector<Case> cases = {
      {R"({"locked":true,"content":)" + content + R"(,"frame":)" + frame + R"(,"id":""})", ""},
      {R"({"id":"e","frame":)" + frame + R"(,"content":)" + content + R"(,"locked":false,"extra":[1]})", ""},
      {R"({"id":"e","frame":)" + frame + R"(,"content":)" + content + "}", "missing field `locked`"},
      {R"({"frame":)" + frame + R"(,"content":)" + content + R"(,"locked":false})", "missing field `id`"},
      {R"({"id":"e","frame":{"x":0,"y":0,"w":1},"content":)" + content + R"(,"locked":false})", "missing field `h`"},
      {R"({"id":"e","frame":)" + frame + R"(,"frame":)" + frame + R"(,"content":)" + content + R"(,"locked":false})",
       "duplicate field `frame`"},
      {R"({"id":"e","frame":{"x":0,"y":0,"w":"0.5","h":1},"content":)" + content + R"(,"locked":false})",
       "invalid type: string \"0.5\""},
      {R"({"id":"e","frame":{"x":0,"y":0,"w":null,"h":1},"content":)" + content + R"(,"locked":false})", "invalid type: null"},
      {R"({"id":"e","frame":)" + frame + R"(,"content":"TITLE","locked":false})", "expected internally tagged enum"},
  };
  for (const auto& c : cases) {
    // Searching for an empty string succeeds at position 0, so for the cases that should read this
    // check passes whatever the message is. The check that follows, which wants an empty message,
    // is the one that proves they read.
    EXPECT_EQ(text_error<SlideElement>(c.in).find(c.error) != std::string::npos, true)
        << c.in << " -> " << text_error<SlideElement>(c.in);
    if (c.error.empty()) {
      EXPECT_EQ(text_error<SlideElement>(c.in), "") << c.in;
    }
  }
  EXPECT_NE(text_error<Insets>(R"({"top":0,"right":0,"bottom":0})").find("missing field `left`"), std::string::npos);

  // A list fails whole on its third element.
  const std::string ok = R"({"id":"e","frame":)" + frame + R"(,"content":)" + content + R"(,"locked":false})";
  const std::string no_content = R"({"id":"e","frame":)" + frame + R"(,"locked":false})";
  // Two good elements come first to show that a late failure discards the whole list instead of
  // returning the part already read.
  EXPECT_NE(text_error<std::vector<SlideElement>>("[" + ok + "," + ok + "," + no_content + "]").find("missing field `content`"),
            std::string::npos);
  // An empty list is a successful read and is written back as [], not as null.
  auto empty = json::from_text<std::vector<SlideElement>>("[]");
  ASSERT_TRUE(empty);
  EXPECT_EQ(json::to_text(*empty), "[]");

  // A number beyond the 32-bit range is refused by the reader itself, so it never reaches validation.
  EXPECT_NE(text_error<Frame>(R"({"x":1e39,"y":0,"w":1,"h":1})").find("expected f32"), std::string::npos);
  // The largest finite 32-bit float is about 3.4e38, so -1e39 has no finite value to narrow to.
  // Testing the negative side guards against a range check that looks at the upper limit alone.
  EXPECT_NE(text_error<TextStyle>(R"({"size":-1e39,"bold":true,"align":"LEFT","shrink":true})").find("expected f32"),
            std::string::npos);

  // Input spelling is not kept. 1, 1.0 and 2e0 are all valid numbers, and writing them back gives
  // `1.0` and `2.0`, so equal frames yield the same text however they were typed.
  auto one = json::from_text<Frame>(R"({"x":1,"y":0.1,"w":1.0,"h":2e0})");
  ASSERT_TRUE(one);
  EXPECT_EQ(json::to_text(*one), R"({"x":1.0,"y":0.1,"w":1.0,"h":2.0})");
}

TEST(SlideElementJson, VocabulariesReadOnlyTheirExactNames) {
  EXPECT_EQ(text_error<FontFamily>(R"("PLEX_SANS")"), "");
  // A name is also accepted as an object whose one key is the name and whose value is null, the
  // tagged form of a variant without data. An array around the name is refused in the loop below.
  EXPECT_EQ(text_error<FontFamily>(R"({"PLEX_SERIF":null})"), "");
  for (const char* bad : {R"("IBM Plex Sans")", R"("plex_sans")", "null", "1", R"(["PLEX_SANS"])"})
    EXPECT_NE(text_error<FontFamily>(bad), "") << bad;
  EXPECT_NE(value_text_error<FontFamily>("null"), "");
  // The stored name separates words with an underscore, which the enumerator HorizontalBar does
  // not show. Renaming the C++ side must leave these strings alone, because the readers match them
  // exactly.
  EXPECT_EQ(json::to_text(ChartKind::HorizontalBar), R"("HORIZONTAL_BAR")");
  EXPECT_EQ(json::to_text(ShapeKind::Line), R"("LINE")");
  EXPECT_EQ(json::to_text(ImageFit::Cover), R"("COVER")");
}

TEST(SlideElementJson, MemberWritersPlaceTheCommaOnlyAfterTheFirstMember) {
  std::string out = "{";
  // One flag is shared by both writers. Nothing here changes it between the calls, yet only the
  // second member gets a comma, so a writer has to clear it after its first output. The caller
  // supplies both braces, and the flag must start as true for a new object.
  bool first = true;
  write_font_member(out, "heading_font", FontFamily::PlexSerif, first);
  write_style_member(out, TextStyle{64.0f, true, TextAlign::Left, std::nullopt, true}, first);
  out += '}';
  EXPECT_EQ(out, R"({"heading_font":"PLEX_SERIF","style":)" + kStyle + "}");
}

}  // namespace

}  // namespace elements_test
