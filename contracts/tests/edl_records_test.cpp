// The edit decision list's JSON forms: the golden texts under fixtures/edl read and written back
// byte for byte, every item kind in both forms, the readers' refusals with their exact messages,
// the keyframe value function over the table the editing page shares, and the title style classes.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/edl_records.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/tests/json_checks.hpp"
#include "contracts/testing/dirs.hpp"

namespace edl_records_test {

namespace {

using namespace contracts::media;
namespace json = contracts::json;
using json_checks::keys_of;
using json_checks::text_error;
using json_checks::value_error;
using json_checks::value_text;
using json_checks::value_text_error;
using Json = nlohmann::json;

// Opens the file in binary so that no line ending is translated, which a comparison byte for byte
// depends on. A file that is absent yields empty text and fails here by name instead of as a
// puzzling mismatch later.
std::string fixture(const std::string& name) {
  std::ifstream in(test_paths::source_dir() + "/contracts/tests/fixtures/edl/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  EXPECT_FALSE(text.empty()) << name;
  // Takes off one final line break and no more, because the writers end their text without one.
  // Tests that append text to a fixture count on this too.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// A last line without a line break is still returned, which matters because fixture() has just
// removed it. An empty line in the middle would come back as an empty string and fail to read.
std::vector<std::string> fixture_lines(const std::string& name) {
  std::vector<std::string> out;
  std::istringstream in(fixture(name));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The full text of the reader's error (message and position), or empty when it reads.
template <class T>
std::string text_error_at(std::string_view text) {
  auto r = json::from_text<T>(text);
  return r ? std::string() : r.error().text();
}

// Changes the first match and leaves later ones alone, so the pattern must be long enough to hit
// the intended place. When it is missing, the text comes back unchanged and the test is marked as
// failed, so that a row expecting a readable text cannot pass by accident.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// ---- golden texts -----------------------------------------------------------------------------------

TEST(EdlGolden, NewListIsWrittenAsTheGoldenText) {
  // Only the ids, the title and the times are set. The remaining members keep their defaults, so
  // the golden text also pins those: changing a default in the record means changing the fixture.
  EditDecisionList list;
  list.id = "L1";
  list.piece_id = "P1";
  list.session_id = "S1";
  list.title = "Prueba";
  list.created_at = list.updated_at = "2025-01-01T00:00:00Z";
  const auto size = frame_size(list.aspect);
  // Width and height have defaults of their own beside the default aspect, and this holds them in
  // step. The extra parentheses keep the preprocessor from taking the comma between the braces as
  // one between macro arguments.
  EXPECT_EQ(size, (FrameSize{list.width, list.height}));
  EXPECT_EQ(json::to_text(list), fixture("new_list.json"));
}

TEST(EdlGolden, ListsReadAndWriteBackByteForByteOnBothPaths) {
  for (const auto& name : {"new_list.json", "full_list.json"}) {
    SCOPED_TRACE(name);
    const std::string golden = fixture(name);
    auto list = json::from_text<EditDecisionList>(golden);
    ASSERT_TRUE(list) << list.error().text();
    EXPECT_EQ(json::to_text(*list), golden);
    // The value form reads back to the same list and so to the same bytes.
    auto again = json::from_value<EditDecisionList>(json::to_value(*list));
    ASSERT_TRUE(again) << again.error().text();
    // Equality of the records is checked before equality of the bytes, so that a failure shows
    // whether a field was lost on the way or merely written differently.
    EXPECT_EQ(*again, *list);
    EXPECT_EQ(json::to_text(*again), golden);
    // As a command answer: printed, parsed and read again.
    auto printed = json::parse_value(value_text(*list));
    ASSERT_TRUE(printed);
    // The printed value holds widened floats, such as 29.969999313354492 for an fps of 29.97.
    // Reading it has to narrow that to the very same 32-bit float, or the golden bytes checked
    // below would not come out again.
    auto third = json::from_value<EditDecisionList>(*printed);
    ASSERT_TRUE(third) << third.error().text();
    EXPECT_EQ(json::to_text(*third), golden);
  }
}

TEST(EdlGolden, FullListHoldsWhatItsTextSays) {
  auto list = json::from_text<EditDecisionList>(fixture("full_list.json"));
  ASSERT_TRUE(list) << list.error().text();
  EXPECT_EQ(list->aspect, AspectPreset::Horizontal16x9);
  // Exact equality is right here: the field and the literal are both the 32-bit float nearest to
  // 29.97. Compared with a plain 29.97, which is a double, the check would fail.
  EXPECT_EQ(list->fps, 29.97f);
  EXPECT_EQ(list->title, "Hipertensión: \"lo básico\"");
  EXPECT_EQ(list->clip_candidate_id, "C9");
  EXPECT_EQ(list->audio.noise_reduction, 0.05f);
  // ASSERT and not EXPECT, since the lines below index into the tracks and would run past the end
  // of a shorter list.
  ASSERT_EQ(list->tracks.size(), 11u);
  // The name holds a real tab and a control byte, which the text form can carry only as escapes.
  // In the literal the escape \xA1 ends at the m, because m is not a hexadecimal digit; a letter
  // from a to f there would be drawn into it.
  EXPECT_EQ(list->tracks[1].name, std::string("C\xC3\xA1mara\t1\x01"));
  EXPECT_TRUE(list->tracks[2].muted);
  EXPECT_TRUE(list->tracks[6].locked);
  EXPECT_TRUE(list->tracks[7].hidden);
  // What the record does not check stays as it was: a repeated item id, an item that ends before
  // it starts, keyframes out of time order.
  EXPECT_EQ(list->tracks[6].items[0].id, list->tracks[6].items[1].id);
  EXPECT_GT(list->tracks[4].items[1].timeline.start_ns, list->tracks[4].items[1].timeline.end_ns);
  EXPECT_FALSE(list->tracks[4].items[1].enabled);
  // std::get throws when the item is of another kind, so moving items about in the fixture shows
  // up here as an exception and not as a failed comparison.
  const auto& highlight = std::get<RegionHighlight>(list->tracks[6].items[1].kind);
  EXPECT_EQ(highlight.x[0].at_ns, 3'000'000'000);
  EXPECT_EQ(highlight.x[1].easing, Easing::Hold);
  // Every item kind stands in the list.
  std::vector<bool> seen(std::variant_size_v<EdlItemKind>, false);
  // There is one flag for each alternative of the variant, set by its index. An alternative added
  // later lengthens the table by itself, and the test then fails until the fixture holds an item
  // of that kind.
  for (const auto& t : list->tracks)
    for (const auto& i : t.items) seen[i.kind.index()] = true;
  for (std::size_t k = 0; k < seen.size(); ++k) EXPECT_TRUE(seen[k]) << k;
}

TEST(EdlGolden, EveryItemKindOnBothPaths) {
  const auto lines = fixture_lines("item_kinds.txt");
  // The exact count keeps a file cut short from passing unnoticed, so a line added to the fixture
  // needs this number raised. There are twelve tags and fourteen lines, so some tag stands there
  // more than once.
  ASSERT_EQ(lines.size(), 14u);
  for (const auto& golden : lines) {
    SCOPED_TRACE(golden);
    auto kind = json::from_text<EdlItemKind>(golden);
    ASSERT_TRUE(kind) << kind.error().text();
    EXPECT_EQ(json::to_text(*kind), golden);
    // Reading starts afresh from the value and not from the text, so a member lost by the value
    // writer or the value reader shows in the comparison with the first result.
    const Json value = json::to_value(*kind);
    auto from_value = json::from_value<EdlItemKind>(value);
    ASSERT_TRUE(from_value) << from_value.error().text();
    EXPECT_EQ(*from_value, *kind);
    // The value form holds the same keys as the text, in byte order.
    auto keys = keys_of(value);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    // The key counts are compared here, not the names. Equal counts show that a member holding
    // none is not dropped from the value form when the text form writes it as null.
    EXPECT_EQ(keys.size(), keys_of(json::parse_value(golden).value()).size());
  }
}

// ---- value forms ------------------------------------------------------------------------------------

TEST(EdlValueForm, KeysInByteOrderAndWidenedFloats) {
  auto list = json::from_text<EditDecisionList>(fixture("full_list.json"));
  ASSERT_TRUE(list);
  // Because v is const, the lookups below cannot add a null member for a key that is absent. In
  // return each key has to exist: nlohmann::json leaves the lookup of a missing key on a const
  // object undefined.
  const Json v = json::to_value(*list);
  // The same 17 members that the reader counts when a list is given as an array. Here aspect comes
  // first, while in the text form the order is that of the record.
  EXPECT_EQ(keys_of(v), (std::vector<std::string>{"aspect", "audio", "burn_subtitles", "clip_candidate_id",
                                                  "created_at", "duration_ns", "fps", "height", "id", "piece_id",
                                                  "revision", "schema_version", "session_id", "title", "tracks",
                                                  "updated_at", "width"}));
  EXPECT_EQ(keys_of(v["audio"]),
            (std::vector<std::string>{"limiter", "limiter_ceiling_db", "noise_reduction", "normalize", "target_lufs"}));
  EXPECT_EQ(keys_of(v["tracks"][0]),
            (std::vector<std::string>{"hidden", "id", "items", "kind", "locked", "muted", "name"}));
  EXPECT_EQ(keys_of(v["tracks"][0]["items"][0]), (std::vector<std::string>{"enabled", "id", "kind", "timeline"}));
  // Nine keys: the eight fields of a media item, plus the tag, which is sorted in among them
  // instead of leading as it does in the text form.
  EXPECT_EQ(keys_of(v["tracks"][0]["items"][0]["kind"]),
            (std::vector<std::string>{"crop", "gain_db", "muted", "placement", "session_id", "shape", "source",
                                      "track_id", "type"}));
  EXPECT_EQ(keys_of(v["tracks"][0]["items"][0]["kind"]["crop"]), (std::vector<std::string>{"h", "w", "x", "y"}));
  EXPECT_EQ(keys_of(v["tracks"][7]["items"][0]["kind"]["x"][0]),
            (std::vector<std::string>{"at_ns", "easing", "value"}));

  const std::string printed = json::write_value(v);
  // A float of 32 bits is turned into a double before it is printed, so 0.8 shows as
  // 0.800000011920929. The last two entries show that an optional member without a value is
  // written as null and not left out.
  for (const char* widened : {"\"fps\":29.969999313354492", "\"noise_reduction\":0.05000000074505806",
                              "\"strength\":0.800000011920929", "\"opacity\":0.800000011920929",
                              "\"clip_candidate_id\":\"C9\"", "\"claim_id\":null", "\"crop\":null"}) {
    EXPECT_NE(printed.find(widened), std::string::npos) << widened;
  }
  // A keyframe value is f64 and goes out as it is.
  EXPECT_NE(printed.find("{\"at_ns\":0,\"easing\":\"LINEAR\",\"value\":0.1}"), std::string::npos);
}

TEST(EdlValueForm, ItemKindKeyOrders) {
  struct Row {
    const char* text;
    std::vector<std::string> keys;
  };
  // Some inputs leave out an optional member, yet the expected keys include it: subtitle for TITLE
  // and claim_id for CITATION. The tag gets no special place either, so for SUBTITLE_EMPHASIS it
  // comes before words, and for the others it comes last.
  const std::vector<Row> rows = {
      {R"({"type":"SUBTITLE","text":"a"})", {"text", "type"}},
      {R"({"type":"TITLE","text":"a","style":"TITLE"})", {"style", "subtitle", "text", "type"}},
      {R"({"type":"CITATION","source_id":"s","label":"l"})", {"claim_id", "label", "source_id", "type"}},
      {R"({"type":"TRANSITION","style":"FADE","duration_ms":300})", {"duration_ms", "style", "type"}},
      {R"({"type":"SUBTITLE_EMPHASIS","words":[]})", {"type", "words"}},
      {R"({"type":"MARKER","label":"m"})", {"label", "type"}},
  };
  for (const auto& row : rows) {
    auto kind = json::from_text<EdlItemKind>(row.text);
    ASSERT_TRUE(kind) << row.text << " " << kind.error().text();
    EXPECT_EQ(keys_of(json::to_value(*kind)), row.keys) << row.text;
  }
}

// ---- the list's reader ----------------------------------------------------------------------------

TEST(EdlReader, ListTextTable) {
  // The rows are edits of this one text, so each differs from a readable list in the one point its
  // name gives.
  const std::string g = fixture("new_list.json");
  struct Row {
    std::string name;
    std::string text;
    std::string error;  // empty: reads
  };
  // Limits are probed one step outside: 4294967296 is 2^32 and 9223372036854775808 is 2^63, while
  // 1e39 is beyond the largest 32-bit float, about 3.4e38. The form 1.5e9 is refused and
  // 1500000000 reads, though they are equal. In the row of sixteen values the candidate was left
  // out, so the first "2025" takes its place, the second becomes created_at, and nothing remains
  // for updated_at.
  const std::vector<Row> rows = {
      {"title twice", replaced(g, R"("title":"Prueba",)", R"("title":"Prueba","title":"Otra",)"),
       "duplicate field `title`"},
      {"no audio", replaced(g, R"("audio":{"normalize":true,"target_lufs":-16.0,"limiter":true,"limiter_ceiling_db":-1.5,"noise_reduction":0.0},)", ""),
       "missing field `audio`"},
      {"no revision", replaced(g, R"("revision":1,)", ""), "missing field `revision`"},
      {"no id nor title", replaced(replaced(g, R"("title":"Prueba",)", ""), R"("id":"L1",)", ""),
       "missing field `id`"},
      {"aspect in lower case", replaced(g, "\"VERTICAL9X16\"", "\"vertical9x16\""),
       "unknown variant `vertical9x16`, expected one of `VERTICAL9X16`, `SQUARE1X1`, `PORTRAIT4X5`, "
       "`HORIZONTAL16X9`"},
      {"aspect with an underscore", replaced(g, "\"VERTICAL9X16\"", "\"VERTICAL_9X16\""),
       "unknown variant `VERTICAL_9X16`, expected one of `VERTICAL9X16`, `SQUARE1X1`, `PORTRAIT4X5`, "
       "`HORIZONTAL16X9`"},
      {"aspect as a one-key map", replaced(g, "\"VERTICAL9X16\"", R"({"SQUARE1X1":null})"), ""},
      {"width with a fraction", replaced(g, "\"width\":1080", "\"width\":1080.0"),
       "invalid type: floating point `1080.0`, expected u32"},
      {"negative width", replaced(g, "\"width\":1080", "\"width\":-2"), "invalid value: integer `-2`, expected u32"},
      {"width beyond u32", replaced(g, "\"width\":1080", "\"width\":4294967296"),
       "invalid value: integer `4294967296`, expected u32"},
      {"duration as an exponent", replaced(g, "\"duration_ns\":0", "\"duration_ns\":1.5e9"),
       "invalid type: floating point `1500000000.0`, expected i64"},
      {"duration beyond i64", replaced(g, "\"duration_ns\":0", "\"duration_ns\":9223372036854775808"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"duration of 1.5 s", replaced(g, "\"duration_ns\":0", "\"duration_ns\":1500000000"), ""},
      {"fps beyond f32", replaced(g, "\"fps\":30.0", "\"fps\":1e39"),
       "invalid value: floating point `1000000000000000000000000000000000000000.0`, expected f32"},
      {"fps as a string", replaced(g, "\"fps\":30.0", "\"fps\":\"30\""), "invalid type: string \"30\", expected f32"},
      {"burn flag as 1", replaced(g, "\"burn_subtitles\":true", "\"burn_subtitles\":1"),
       "invalid type: integer `1`, expected a boolean"},
      {"title as null", replaced(g, "\"title\":\"Prueba\"", "\"title\":null"),
       "invalid type: null, expected a string"},
      {"candidate as a number", replaced(g, "\"clip_candidate_id\":null", "\"clip_candidate_id\":7"),
       "invalid type: integer `7`, expected a string"},
      {"tracks as null", replaced(g, "\"tracks\":[]", "\"tracks\":null"), "invalid type: null, expected a sequence"},
      {"a second object after it", g + "{}", "trailing characters"},
      {"a line break after it", g + "\r\n", ""},
      {"a number", "5", "invalid type: integer `5`, expected struct EditDecisionList"},
      {"sixteen values", R"([1,"L1","P1","S1","Prueba","VERTICAL9X16",1080,1920,30,0,[],[true,-16,true,-1.5,0],true,1,"2025","2025"])",
       "invalid length 16, expected struct EditDecisionList with 17 elements"},
      {"seventeen values", R"([1,"L1","P1","S1","Prueba","VERTICAL9X16",1080,1920,30,0,[],[true,-16,true,-1.5,0],true,1,null,"2025","2025"])",
       ""},
  };
  for (const auto& row : rows) {
    // The whole message is compared, including the list of accepted names. A new aspect or a
    // reworded message therefore has to be carried over into the rows.
    EXPECT_EQ(text_error<EditDecisionList>(row.text), row.error) << row.name;
  }
}

TEST(EdlReader, ListValueTable) {
  const Json g = json::parse_value(fixture("new_list.json")).value();
  struct Row {
    std::string name;
    std::string pointer;
    // Two kinds of nothing have to be kept apart: no value here removes the key, whereas a Json
    // null would leave the key in place and set it to null.
    std::optional<Json> value;  // none: the key is removed
    std::string error;
  };
  // Both updated_at and the candidate are removed, and only the first is an error: an optional
  // member may be absent, a plain one may not. The values -1 and 1080.0 fail with the same wording
  // as in the text table, so both readers share one set of messages.
  const std::vector<Row> rows = {
      {"no audio", "/audio", std::nullopt, "missing field `audio`"},
      {"no updated_at", "/updated_at", std::nullopt, "missing field `updated_at`"},
      {"no candidate", "/clip_candidate_id", std::nullopt, ""},
      {"width with a fraction", "/width", Json(1080.0), "invalid type: floating point `1080.0`, expected u32"},
      {"negative revision", "/revision", Json(-1), "invalid value: integer `-1`, expected u32"},
      {"aspect in lower case", "/aspect", Json("square1x1"),
       "unknown variant `square1x1`, expected one of `VERTICAL9X16`, `SQUARE1X1`, `PORTRAIT4X5`, `HORIZONTAL16X9`"},
      {"track kind as a one-key map", "/tracks",
       json::parse_value(R"([{"id":"t","kind":{"AUDIO":null},"name":"","items":[],"muted":true,"locked":false,"hidden":false}])")
           .value(),
       ""},
      {"audio without noise reduction", "/audio/noise_reduction", std::nullopt, "missing field `noise_reduction`"},
  };
  for (const auto& row : rows) {
    // Each row edits its own copy; otherwise the key removed by one row would still be missing in
    // the next.
    Json v = g;
    json_checks::edit_at(v, row.pointer, row.value);
    EXPECT_EQ(value_error<EditDecisionList>(v), row.error) << row.name;
  }
}

TEST(EdlReader, AbsentCandidateAndUnknownKeysAreGoneAtTheNextWrite) {
  const std::string g = fixture("new_list.json");
  // The inner call removes the candidate and the outer one adds a key the record does not know.
  // Its value is nested so that the reader has to pass over a whole structure, not a single word,
  // and still find the member that follows.
  const std::string text =
      replaced(replaced(g, R"("clip_candidate_id":null,)", ""), R"("title":"Prueba",)",
               R"("title":"Prueba","color":{"a":[1,{"b":null}]},)");
  auto list = json::from_text<EditDecisionList>(text);
  ASSERT_TRUE(list) << list.error().text();
  EXPECT_FALSE(list->clip_candidate_id);
  // Equality with the untouched fixture proves both halves at once: the candidate is back as null,
  // and color has left no trace.
  EXPECT_EQ(json::to_text(*list), g);
  // fps given whole reads as 30.0 and is written with its fraction.
  auto whole = json::from_text<EditDecisionList>(replaced(g, "\"fps\":30.0", "\"fps\":30"));
  ASSERT_TRUE(whole);
  EXPECT_EQ(json::to_text(*whole), g);
}

TEST(EdlReader, ErrorsCarryLineAndColumnFromTextOnly) {
  const std::string g = fixture("new_list.json");
  // The refused width ends at the tenth byte of the second line.
  const std::string text = replaced(g, "\"width\":1080", "\n\"width\":-2");
  // Columns count from 1 in bytes: the quoted name takes 7, the colon is the eighth, and -2 takes
  // the ninth and tenth. The place reported is the end of the number, not its beginning.
  EXPECT_EQ(text_error_at<EditDecisionList>(text), "invalid value: integer `-2`, expected u32 at line 2 column 10");
  EXPECT_EQ(text_error_at<EditDecisionList>(g + "\n{}"), "trailing characters at line 2 column 1");
  Json v = json::parse_value(g).value();
  v["width"] = -2;
  auto r = json::from_value<EditDecisionList>(v);
  ASSERT_FALSE(r);
  // A parsed value no longer knows where it stood in a text, so the full error text is the bare
  // message without a position.
  EXPECT_EQ(r.error().text(), "invalid value: integer `-2`, expected u32");
}

// ---- tracks and items ---------------------------------------------------------------------------------

TEST(EdlReader, TrackAndItemTable) {
  // This is a raw string, so \t stays as two characters and is the JSON escape for a tab. A real
  // tab inside a JSON string would not be valid JSON.
  const std::string track = R"({"id":"t1","kind":"SUBTITLES","name":"Cámara\t1","items":[],"muted":false,"locked":false,"hidden":false})";
  const std::string item = R"({"id":"i1","timeline":{"start_ns":5,"end_ns":1},"kind":{"type":"MARKER","label":"x"},"enabled":true})";
  struct Row {
    std::string name;
    // Tracks and items are different types and need different readers. Holding the read as a
    // function lets one table carry both, with the type hidden inside.
    std::function<std::string()> read;
    std::string error;
  };
  // The text is captured by copy because the function runs later, in the loop below, when the
  // parameter no longer exists.
  auto t = [](std::string text) { return [text] { return text_error<EdlTrack>(text); }; };
  auto i = [](std::string text) { return [text] { return text_error<EdlItem>(text); }; };
  const std::string kinds_list =
      "`VIDEO`, `SCREEN`, `WEBCAM`, `AUDIO`, `SUBTITLES`, `TITLES`, `CITATIONS`, `OVERLAYS`, `MASKS`, `MARKERS`, "
      "`TRANSITIONS`";
  // Tracks and items have similar names that do not mix: a track is SUBTITLES while an item is
  // SUBTITLE, and the wrong one is refused. In array form the values go by position, and an item's
  // kind is itself an array with its tag first, as in ["MARKER","m"]. When two members are
  // missing, the one that stands first in the record is named.
  const std::vector<Row> rows = {
      {"golden track", t(track), ""},
      {"no hidden", t(replaced(track, R"(,"hidden":false)", "")), "missing field `hidden`"},
      {"neither name nor muted", t(replaced(replaced(track, R"("name":"Cámara\t1",)", ""), R"("muted":false,)", "")),
       "missing field `name`"},
      {"kind in lower case", t(replaced(track, "\"SUBTITLES\"", "\"subtitles\"")),
       "unknown variant `subtitles`, expected one of " + kinds_list},
      {"kind of an item", t(replaced(track, "\"SUBTITLES\"", "\"SUBTITLE\"")),
       "unknown variant `SUBTITLE`, expected one of " + kinds_list},
      {"kind as a one-key map", t(replaced(track, "\"SUBTITLES\"", R"({"MASKS":null})")), ""},
      {"two names", t(replaced(track, R"("name":"Cámara\t1",)", R"("name":"a","name":"b",)")),
       "duplicate field `name`"},
      {"muted as 0", t(replaced(track, R"("muted":false)", R"("muted":0)")),
       "invalid type: integer `0`, expected a boolean"},
      {"locked as text", t(replaced(track, R"("locked":false)", R"("locked":"true")")),
       "invalid type: string \"true\", expected a boolean"},
      {"hidden as null", t(replaced(track, R"("hidden":false)", R"("hidden":null)")),
       "invalid type: null, expected a boolean"},
      {"name as a number", t(replaced(track, R"("name":"Cámara\t1")", R"("name":3)")),
       "invalid type: integer `3`, expected a string"},
      {"empty id and name", t(R"({"id":"","kind":"VIDEO","name":"","items":[],"muted":false,"locked":false,"hidden":false})"), ""},
      {"members in another order", t(R"({"hidden":true,"items":[],"name":"n","kind":"AUDIO","locked":true,"muted":true,"id":"t"})"), ""},
      {"six values", t(R"(["t","VIDEO","",[],false,false])"), "invalid length 6, expected struct EdlTrack with 7 elements"},
      {"seven values", t(R"(["t","VIDEO","",[],false,false,true])"), ""},
      {"a string", t(R"("t")"), "invalid type: string \"t\", expected struct EdlTrack"},
      {"golden item (ends before it starts)", i(item), ""},
      {"item without enabled", i(replaced(item, R"(,"enabled":true)", "")), "missing field `enabled`"},
      {"item without timeline nor kind", i(R"({"id":"i","enabled":false})"), "missing field `timeline`"},
      {"item of three values", i(R"(["i",[0,1],["MARKER","m"]])"), "invalid length 3, expected struct EdlItem with 4 elements"},
      {"item of four values", i(R"(["i",[0,1],["MARKER","m"],false])"), ""},
      {"item whose kind fails", i(replaced(item, R"("label":"x")", R"("label":1)")),
       "invalid type: integer `1`, expected a string"},
      {"timeline without end", i(replaced(item, R"(,"end_ns":1)", "")), "missing field `end_ns`"},
      {"timeline of one value", i(replaced(item, R"({"start_ns":5,"end_ns":1})", "[5]")),
       "invalid length 1, expected struct TimeRange with 2 elements"},
  };
  for (const auto& row : rows) EXPECT_EQ(row.read(), row.error) << row.name;
}

TEST(EdlReader, TrackTextsWrittenRawOrEscapedAndUnknownMembersDropped) {
  auto track = json::from_text<EdlTrack>(
      R"({"color":"#fff","id":"t1","kind":"WEBCAM","name":"Cámara\t1\u0001/","items":[],"muted":false,"locked":false,"hidden":false})");
  ASSERT_TRUE(track) << track.error().text();
  // The accented letter goes out as its raw UTF-8 bytes and the slash as it is, while the tab and
  // the control byte are escaped. The color key, which came first in the input, is dropped.
  EXPECT_EQ(json::to_text(*track),
            "{\"id\":\"t1\",\"kind\":\"WEBCAM\",\"name\":\"C\xC3\xA1mara\\t1\\u0001/\",\"items\":[],\"muted\":false,"
            "\"locked\":false,\"hidden\":false}");
  // The single true is in the seventh place, so the text written below shows that the last
  // position belongs to hidden and not to muted or locked.
  auto seven = json::from_text<EdlTrack>(R"(["t","VIDEO","",[],false,false,true])");
  ASSERT_TRUE(seven);
  EXPECT_EQ(json::to_text(*seven),
            R"({"id":"t","kind":"VIDEO","name":"","items":[],"muted":false,"locked":false,"hidden":true})");
}

TEST(EdlReader, OneFaultyTrackOrItemFailsTheWholeList) {
  const std::string ok = R"({"id":"a","kind":"VIDEO","name":"","items":[],"muted":false,"locked":false,"hidden":false})";
  const std::string bad = R"({"id":"b","kind":"VIDEO","name":"","items":[],"muted":false,"locked":false})";
  // Readable tracks stand on both sides of the faulty one, which shows that it is neither skipped
  // nor hidden by the good one after it.
  EXPECT_EQ(text_error<std::vector<EdlTrack>>("[" + ok + "," + bad + "," + ok + "]"), "missing field `hidden`");
  const std::string g = fixture("full_list.json");
  // A malformed keyframe deep inside the overlays track makes the whole list unreadable.
  const std::string broken = replaced(g, R"("at_ns":2050000000,"value":1.6)", R"("at_ns":2050000000.0,"value":1.6)");
  auto r = json::from_text<EditDecisionList>(broken);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid type: floating point `2050000000.0`, expected i64");
  // The keyframe lies inside an item whose kind is chosen by its tag, and even at that depth the
  // error keeps a line in the text.
  EXPECT_NE(r.error().line, 0u);
  Json v = json::parse_value(g).value();
  // The path must lead to a transition, the kind that has duration_ms. On an item of another kind
  // the assignment would merely add an unknown key, which the reader passes over, and no error
  // would come.
  v["tracks"][9]["items"][0]["kind"]["duration_ms"] = -1;
  EXPECT_EQ(value_error<EditDecisionList>(v), "invalid value: integer `-1`, expected u32");
}

// ---- item kinds ---------------------------------------------------------------------------------------

// Each row is read from text and, where `value` is set, from the value parsed from the same text.
struct KindRow {
  std::string text;
  std::string error;  // empty: reads
  // Set to false for texts that repeat a key. A parsed object holds a key once, so the repetition
  // is gone before the value reader sees it, and the error would not appear there.
  bool value = true;
};

// Runs each text through both readers and expects the same message from them, which keeps the two
// in agreement. A row with value left on has to be well-formed JSON, so malformed texts are tested
// directly with text_error. A failed row does not stop those after it, and the prefix in the
// output tells which reader disagreed.
void check_kind_rows(const std::vector<KindRow>& rows) {
  for (const auto& row : rows) {
    EXPECT_EQ(text_error<EdlItemKind>(row.text), row.error) << "text: " << row.text;
    if (row.value) {
      EXPECT_EQ(value_text_error<EdlItemKind>(row.text), row.error) << "value: " << row.text;
    }
  }
}

// The order is the one in which the reader lists the tags in its message, neither sorted nor free
// to change. A tag added to the reader has to be added here in the same place.
const std::string kTags =
    "`MEDIA`, `SUBTITLE`, `TITLE`, `CITATION`, `MASK`, `ZOOM`, `TRANSITION`, `SUBTITLE_EMPHASIS`, "
    "`REGION_HIGHLIGHT`, `CURSOR_HIGHLIGHT`, `IMAGE`, `MARKER`";

TEST(EdlItemKindReader, TagAndFrame) {
  // The tag may stand anywhere in an object but must come first in an array, and it is not counted
  // in the reported lengths: ["MARKER"] has length 0. Too few and too many values are worded
  // differently. In ["TITLE","Hola","TITLE"] the second "TITLE" lands in subtitle by position, so
  // style is what is missing and the length is 2.
  check_kind_rows({
      {R"({"label":"a","type":"MARKER"})", ""},
      {R"({"type":"MARKER","type":"MARKER","label":"a"})", "duplicate field `type`", false},
      {R"({"label":"a"})", "missing field `type`"},
      {R"({})", "missing field `type`"},
      {R"([])", "missing field `type`"},
      {R"({"type":"marker","label":"a"})", "unknown variant `marker`, expected one of " + kTags},
      {R"({"type":"Media"})", "unknown variant `Media`, expected one of " + kTags},
      {R"({"type":11,"label":"a"})", "invalid type: integer `11`, expected variant identifier"},
      {R"(null)", "invalid type: null, expected internally tagged enum EdlItemKind"},
      {R"("MARKER")", "invalid type: string \"MARKER\", expected internally tagged enum EdlItemKind"},
      {R"(["MARKER","Marcador"])", ""},
      {R"(["MARKER"])", "invalid length 0, expected struct variant EdlItemKind::Marker with 1 element"},
      {R"(["MARKER","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["TITLE","Hola"])", "invalid length 1, expected struct variant EdlItemKind::Title with 3 elements"},
      {R"(["TITLE","Hola","TITLE"])", "invalid length 2, expected struct variant EdlItemKind::Title with 3 elements"},
      {R"(["TITLE","Hola",null,"TITLE"])", ""},
      {R"(["TRANSITION","FADE"])", "invalid length 1, expected struct variant EdlItemKind::Transition with 2 elements"},
      {R"(["MARKER","Marcador","Marcador"])", "invalid length 2, expected 1 element in sequence"},
      {R"({"type":"MARKER","label":"a","label":"b"})", "duplicate field `label`", false},
      {R"({"type":"TITLE","text":"a","subtitle":null,"subtitle":"b","style":"T"})", "duplicate field `subtitle`", false},
      {R"({"type":"MARKER"})", "missing field `label`"},
      {R"({"type":"MARKER","label":""})", ""},
  });
}

TEST(EdlItemKindReader, ABadTagIsReportedBeforeMalformedTextAfterIt) {
  // The text breaks off after stray commas, yet the tag is what gets reported. The reader must
  // therefore judge the tag as soon as it meets it, and not after collecting the whole object.
  EXPECT_EQ(text_error<EdlItemKind>(R"({"type":"Media","session_id":"s1",,,)"),
            "unknown variant `Media`, expected one of " + kTags);
  // The comma after 7 is missing. The type of the tag is still reported first, since the number is
  // complete before the fault in the text is reached.
  EXPECT_EQ(text_error<EdlItemKind>(R"({"type":7 "label")"), "invalid type: integer `7`, expected variant identifier");
  // Before the tag is met, the malformed text is what is reported.
  EXPECT_EQ(text_error<EdlItemKind>(R"({"label":,"type":"Media"})"), "expected value");
  // Inside a list, the item's tag fault makes the list's error.
  const std::string g = fixture("full_list.json");
  // The replacement drops the label's value and the closing brace, so the list is malformed from
  // there on. The tag's error has to come out of the surrounding list unchanged.
  auto r = json::from_text<EditDecisionList>(replaced(g, R"({"type":"MARKER","label":"Inicio"})",
                                                      R"({"type":"marker","label":)"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "unknown variant `marker`, expected one of " + kTags);
}

TEST(EdlItemKindReader, MediaImageAndCursor) {
  // Left without its closing brace on purpose, so that a row can append further members and then
  // close the object itself.
  const std::string media = R"({"type":"MEDIA","session_id":"s1","track_id":"t2","source":{"start_ns":0,"end_ns":1000})";
  const std::string shapes = "expected one of `RECTANGLE`, `ROUNDED`, `CIRCLE`";
  auto source_as = [](std::string source) {
    return R"({"type":"MEDIA","session_id":"s1","track_id":"t2","source":)" + source + "}";
  };
  // For crop and shape null means none, but gain_db and muted may be absent and not null. In array
  // form those two may be left off the end: six values after the tag read, while five stop before
  // shape and fail. The message then names all 8 fields, not the smallest number that would do. A
  // crop outside 0 to 1 reads, since ranges are not checked.
  check_kind_rows({
      {media + "}", ""},
      {media + R"(,"crop":null,"shape":null})", ""},
      {media + R"(,"gain_db":null})", "invalid type: null, expected f32"},
      {media + R"(,"muted":null})", "invalid type: null, expected a boolean"},
      {media + R"(,"gain_db":3})", ""},
      {media + R"(,"gain_db":"3"})", "invalid type: string \"3\", expected f32"},
      {R"({"type":"MEDIA","track_id":"t"})", "missing field `session_id`"},
      {media + R"(,"shape":"circle"})", "unknown variant `circle`, " + shapes},
      {media + R"(,"shape":{"ROUNDED":null}})", ""},
      {media + R"(,"shape":{"ROUNDED":{}}})", ""},
      {media + R"(,"shape":{"ROUNDED":1}})", "invalid type: integer `1`, expected unit"},
      {media + R"(,"shape":{}})", "invalid value: map, expected map with a single key"},
      {media + R"(,"shape":{"ROUNDED":null,"CIRCLE":null}})", "invalid value: map, expected map with a single key"},
      {media + R"(,"shape":{"OVAL":null}})", "unknown variant `OVAL`, " + shapes},
      {media + R"(,"shape":2})", "invalid type: integer `2`, expected string or map"},
      {media + R"(,"shape":[]})", "invalid type: sequence, expected string or map"},
      {media + R"(,"crop":{"x":0.1,"y":0.2,"w":0.5}})", "missing field `h`"},
      {media + R"(,"crop":{"x":"0.1","y":0.2,"w":0.5,"h":1}})", "invalid type: string \"0.1\", expected f64"},
      {media + R"(,"crop":[0.1,0.2,0.5]})", "invalid length 3, expected struct NormRect with 4 elements"},
      {media + R"(,"crop":[0.1,0.2,0.5,0.5,0.5]})", "invalid length 5, expected 4 elements in sequence"},
      {media + R"(,"crop":true})", "invalid type: boolean `true`, expected struct NormRect"},
      {media + R"(,"crop":{"x":-0.2,"y":0,"w":0,"h":1.5,"label":"x"}})", ""},
      {source_as("[0]"), "invalid length 1, expected struct TimeRange with 2 elements"},
      {source_as("[0,1,2]"), "invalid length 3, expected 2 elements in sequence"},
      {source_as("null"), "invalid type: null, expected struct TimeRange"},
      {source_as(R"({"start_ns":0})"), "missing field `end_ns`"},
      {R"(["MEDIA","s1","t2",{"start_ns":0,"end_ns":1000},null,null,null])", ""},
      {R"(["MEDIA","s1","t2",{"start_ns":0,"end_ns":1000},null,null])",
       "invalid length 5, expected struct variant EdlItemKind::Media with 8 elements"},
      {R"(["MEDIA","s1","t2",[0,1],null,null,null,0,false,1])", "invalid length 9, expected 8 elements in sequence"},
      {R"(["MEDIA","s1","t2",[0,1],null,null,null,null])", "invalid type: null, expected f32"},
      {R"({"type":"IMAGE","asset_id":"a","opacity":1})", "missing field `placement`"},
      {R"({"type":"IMAGE","asset_id":"a","placement":null,"opacity":1})", "invalid type: null, expected struct NormRect"},
      {R"(["IMAGE","a",[0,0,1,1]])", "invalid length 2, expected struct variant EdlItemKind::Image with 3 elements"},
      {R"(["IMAGE","a",[0,0,1,1],1,2])", "invalid length 4, expected 3 elements in sequence"},
      {R"({"type":"CURSOR_HIGHLIGHT","color":"#F4C542"})", "missing field `radius_rel`"},
      {R"({"type":"CURSOR_HIGHLIGHT","radius_rel":5,"color":"red"})", ""},
      {R"({"type":"CURSOR_HIGHLIGHT","radius_rel":0.1,"color":null})", "invalid type: null, expected a string"},
      {R"(["CURSOR_HIGHLIGHT",0.1])",
       "invalid length 1, expected struct variant EdlItemKind::CursorHighlight with 2 elements"},
  });
}

TEST(EdlItemKindReader, TextCitationMarkerAndTransition) {
  const std::string styles = "expected one of `FADE`, `CROSSFADE`, `DIP_TO_BLACK`";
  // Only a transition's style is held to this list. The style of a title is free text, so the same
  // member name follows different rules in the two kinds.
  check_kind_rows({
      {R"({"type":"TITLE","style":"TITLE"})", "missing field `text`"},
      {R"({"type":"TITLE","text":"Hola"})", "missing field `style`"},
      {R"({"type":"TITLE","text":"Hola","subtitle":3,"style":"x"})", "invalid type: integer `3`, expected a string"},
      {R"({"type":"CITATION","claim_id":null})", "missing field `source_id`"},
      {R"({"type":"CITATION","source_id":"s","claim_id":null,"label":"l"})", ""},
      {R"({"type":"TRANSITION","style":"fade","duration_ms":300})", "unknown variant `fade`, " + styles},
      {R"({"type":"TRANSITION","style":{"DIP_TO_BLACK":null},"duration_ms":300})", ""},
      {R"({"type":"TRANSITION","style":{"DIP_TO_BLACK":{}},"duration_ms":300})", ""},
      {R"({"type":"TRANSITION","style":{"FADE":1},"duration_ms":300})", "invalid type: integer `1`, expected unit"},
      {R"({"type":"TRANSITION","style":{"FADE":{"a":1}},"duration_ms":300})", "invalid type: map, expected unit"},
      {R"({"type":"TRANSITION","style":{},"duration_ms":300})", "invalid value: map, expected map with a single key"},
      {R"({"type":"TRANSITION","style":null,"duration_ms":300})", "invalid type: null, expected string or map"},
      {R"({"type":"TRANSITION","style":"FADE","duration_ms":0})", ""},
      {R"({"type":"TRANSITION","style":"FADE","duration_ms":4294967295})", ""},
      {R"({"type":"TRANSITION","style":"FADE","duration_ms":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"TRANSITION","style":"FADE","duration_ms":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"type":"TRANSITION","style":"FADE","duration_ms":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"type":"TRANSITION","style":"FADE","duration_ms":"300"})", "invalid type: string \"300\", expected u32"},
      {R"({"type":"TRANSITION"})", "missing field `style`"},
      {R"({"type":"SUBTITLE_EMPHASIS","words":[]})", ""},
      {R"({"type":"SUBTITLE_EMPHASIS","words":"dosis"})", "invalid type: string \"dosis\", expected a sequence"},
      {R"({"type":"SUBTITLE_EMPHASIS","words":["dosis",3]})", "invalid type: integer `3`, expected a string"},
      {R"({"type":"SUBTITLE","text":null})", "invalid type: null, expected a string"},
  });
}

TEST(EdlItemKindReader, MasksZoomsHighlightsAndKeyframes) {
  const std::string lists = R"("x":[],"y":[],"w":[],"h":[])";
  // Both openings are unfinished: the mask lacks its closing brace, and the zoom below stops right
  // where the value of scale belongs, so its rows supply the keyframes and the brace.
  const std::string mask = R"({"type":"MASK","effect":"BLUR",)" + lists + R"(,"strength":1,"needs_manual_review":true)";
  const std::string zoom = R"({"type":"ZOOM","center_x":[],"center_y":[],"auto":true,"scale":)";
  const std::string easings = "expected one of `LINEAR`, `EASE_IN_OUT`, `HOLD`";
  // The flag needs_manual_review is required for MASK and REGION_HIGHLIGHT but may be absent for
  // ZOOM, where four values after the tag are enough. A mask given as an object may leave out
  // privacy_finding_id; given as an array it may not, so seven values fail and an eighth, null,
  // reads. Keyframe times may be negative but must be written as integers: 2.5e2 is refused
  // although it equals 250.
  check_kind_rows({
      {mask + "}", ""},
      {R"({"type":"MASK","effect":"BLUR",)" + lists + R"(,"strength":1})", "missing field `needs_manual_review`"},
      {R"({"type":"MASK"})", "missing field `effect`"},
      {R"({"type":"MASK","effect":"BLUR"})", "missing field `x`"},
      {R"({"type":"MASK","effect":"BLUR",)" + lists + "}", "missing field `strength`"},
      {mask + R"(,"privacy_finding_id":null})", ""},
      {mask + R"(,"privacy_finding_id":5})", "invalid type: integer `5`, expected a string"},
      {replaced(mask, R"("strength":1)", R"("strength":"1")") + "}", "invalid type: string \"1\", expected f32"},
      {replaced(mask, R"("strength":1)", R"("strength":null)") + "}", "invalid type: null, expected f32"},
      {replaced(mask, R"("strength":1)", R"("strength":1e39)") + "}",
       "invalid value: floating point `1000000000000000000000000000000000000000.0`, expected f32"},
      {replaced(mask, "\"BLUR\"", "\"blur\"") + "}", "unknown variant `blur`, expected one of `BLUR`, `PIXELATE`, `SOLID`"},
      {replaced(mask, "\"BLUR\"", R"({"SOLID":{}})") + "}", ""},
      {replaced(mask, "\"BLUR\"", "null") + "}", "invalid type: null, expected string or map"},
      {replaced(mask, R"("x":[])", R"("x":null)") + "}", "invalid type: null, expected a sequence"},
      {R"(["MASK","BLUR",[],[],[],[],1,true])", "invalid length 7, expected struct variant EdlItemKind::Mask with 8 elements"},
      {R"(["MASK","BLUR",[],[],[],[],1,true,null])", ""},
      {R"(["ZOOM",[],[],[],false])", ""},
      {R"(["ZOOM",[],[],[]])", "invalid length 3, expected struct variant EdlItemKind::Zoom with 5 elements"},
      {R"(["ZOOM",[],[],[],false,false,1])", "invalid length 6, expected 5 elements in sequence"},
      {R"(["ZOOM",[],[],[],false,null])", "invalid type: null, expected a boolean"},
      {R"(["REGION_HIGHLIGHT",[],[],[],[]])",
       "invalid length 4, expected struct variant EdlItemKind::RegionHighlight with 8 elements"},
      {R"({"type":"REGION_HIGHLIGHT",)" + lists + R"(,"focus":false,"dim_opacity":0.55,"needs_manual_review":false})", ""},
      {R"({"type":"REGION_HIGHLIGHT",)" + lists + R"(,"focus":false,"dim_opacity":0.55})", "missing field `needs_manual_review`"},
      // Keyframes, read inside a kind.
      {zoom + R"([{"at_ns":250,"value":1,"easing":"LINEAR"}]})", ""},
      {zoom + R"([{"at_ns":-250,"value":1,"easing":"LINEAR"}]})", ""},
      {zoom + R"([{"at_ns":250.0,"value":1,"easing":"LINEAR"}]})", "invalid type: floating point `250.0`, expected i64"},
      {zoom + R"([{"at_ns":2.5e2,"value":1,"easing":"LINEAR"}]})", "invalid type: floating point `250.0`, expected i64"},
      {zoom + R"([{"at_ns":9223372036854775808,"value":1,"easing":"LINEAR"}]})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {zoom + R"([{"at_ns":0,"value":"1","easing":"LINEAR"}]})", "invalid type: string \"1\", expected f64"},
      {zoom + R"([{"at_ns":0,"value":null,"easing":"LINEAR"}]})", "invalid type: null, expected f64"},
      {zoom + R"([{"at_ns":0,"value":1}]})", "missing field `easing`"},
      {zoom + R"([{"at_ns":0,"value":1,"easing":"linear"}]})", "unknown variant `linear`, " + easings},
      {zoom + R"([{"at_ns":0,"value":1,"easing":"Hold"}]})", "unknown variant `Hold`, " + easings},
      {zoom + R"([{"at_ns":0,"value":1,"easing":{"HOLD":null}}]})", ""},
      {zoom + R"([{"at_ns":0,"value":1,"easing":{"HOLD":{}}}]})", ""},
      {zoom + R"([{"at_ns":0,"value":1,"easing":{}}]})", "invalid value: map, expected map with a single key"},
      {zoom + R"([{"at_ns":0,"value":1,"easing":{"HOLD":null,"LINEAR":null}}]})",
       "invalid value: map, expected map with a single key"},
      {zoom + R"([{"at_ns":0,"value":1,"easing":1}]})", "invalid type: integer `1`, expected string or map"},
      {zoom + R"([[0,1,"LINEAR"]]})", ""},
      {zoom + R"([[0,1]]})", "invalid length 2, expected struct Keyframe with 3 elements"},
      {zoom + R"([[0,1,"LINEAR",2]]})", "invalid length 4, expected 3 elements in sequence"},
      {zoom + R"(["x"]})", "invalid type: string \"x\", expected struct Keyframe"},
      {zoom + R"([{"at_ns":0,"value":1,"easing":"LINEAR"},{"at_ns":1}]})", "missing field `value`"},
      {zoom + R"(null})", "invalid type: null, expected a sequence"},
  });
  // Repeated keys inside held content are refused too (a value cannot hold them).
  EXPECT_EQ(text_error<EdlItemKind>(zoom + R"([{"at_ns":0,"at_ns":1,"value":1,"easing":"LINEAR"}]})"),
            "duplicate field `at_ns`");
}

TEST(EdlItemKindReader, WrittenBackInTheirOwnForm) {
  struct Row {
    std::string in;
    std::string out;
  };
  // Output follows the record: members in its own order, none as null, absent members with their
  // defaults, unknown keys gone. The two float widths switch to exponents at different points: the
  // f64 keyframe value 0.000001 becomes 1e-6, while the f32 strength stays 0.000001. An f64 of
  // 1e12 is still written out in full with its fraction. The comma inside ",t" shows that array
  // values are not split at commas within strings.
  const std::vector<Row> rows = {
      {R"({"type":"MEDIA","session_id":"s1","track_id":"t2","source":{"start_ns":0,"end_ns":1000},"opacity":1})",
       R"({"type":"MEDIA","session_id":"s1","track_id":"t2","source":{"start_ns":0,"end_ns":1000},"crop":null,"placement":null,"shape":null,"gain_db":0.0,"muted":false})"},
      {R"(["MEDIA","s",",t",[1,2],[0,0,0.5,1],null,{"ROUNDED":{}},3])",
       R"({"type":"MEDIA","session_id":"s","track_id":",t","source":{"start_ns":1,"end_ns":2},"crop":{"x":0.0,"y":0.0,"w":0.5,"h":1.0},"placement":null,"shape":"ROUNDED","gain_db":3.0,"muted":false})"},
      {R"({"type":"TITLE","text":"Hola","style":"TITLE"})", R"({"type":"TITLE","text":"Hola","subtitle":null,"style":"TITLE"})"},
      {R"({"style":"Chapter","subtitle":"","text":"a","type":"TITLE"})", R"({"type":"TITLE","text":"a","subtitle":"","style":"Chapter"})"},
      {R"({"type":"MARKER","label":"m","extra":[1,{"a":2}]})", R"({"type":"MARKER","label":"m"})"},
      {R"({"type":"TRANSITION","style":{"FADE":null},"duration_ms":300})", R"({"type":"TRANSITION","style":"FADE","duration_ms":300})"},
      {R"({"type":"SUBTITLE","text":"a\nb"})", R"({"type":"SUBTITLE","text":"a\nb"})"},
      {R"({"type":"ZOOM","scale":[{"at_ns":9,"value":1,"easing":{"HOLD":null}},{"at_ns":0,"value":0.000001,"easing":"LINEAR"}],"center_x":[],"center_y":[],"auto":true})",
       R"({"type":"ZOOM","scale":[{"at_ns":9,"value":1.0,"easing":"HOLD"},{"at_ns":0,"value":1e-6,"easing":"LINEAR"}],"center_x":[],"center_y":[],"auto":true,"needs_manual_review":false})"},
      {R"({"type":"MASK","effect":"SOLID","x":[],"y":[],"w":[],"h":[],"strength":0.000001,"needs_manual_review":false})",
       R"({"type":"MASK","effect":"SOLID","x":[],"y":[],"w":[],"h":[],"strength":0.000001,"needs_manual_review":false,"privacy_finding_id":null})"},
      {R"({"type":"REGION_HIGHLIGHT","x":[],"y":[],"w":[],"h":[],"focus":true,"dim_opacity":1e13,"needs_manual_review":true})",
       R"({"type":"REGION_HIGHLIGHT","x":[],"y":[],"w":[],"h":[],"focus":true,"dim_opacity":1e+13,"color":null,"needs_manual_review":true})"},
      {R"({"type":"CURSOR_HIGHLIGHT","radius_rel":1e-7,"color":""})", R"({"type":"CURSOR_HIGHLIGHT","radius_rel":1e-7,"color":""})"},
      {R"({"type":"IMAGE","asset_id":"a","placement":{"x":1e12,"y":0,"w":1,"h":1},"opacity":2e13})",
       R"({"type":"IMAGE","asset_id":"a","placement":{"x":1000000000000.0,"y":0.0,"w":1.0,"h":1.0},"opacity":2e+13})"},
  };
  for (const auto& row : rows) {
    auto kind = json::from_text<EdlItemKind>(row.in);
    ASSERT_TRUE(kind) << row.in << " " << kind.error().text();
    EXPECT_EQ(json::to_text(*kind), row.out) << row.in;
    // The same input goes through the value reader and must end in the same text, so defaults and
    // dropped keys cannot differ between the two paths.
    auto from_value = json::from_value<EdlItemKind>(json::parse_value(row.in).value());
    ASSERT_TRUE(from_value) << row.in;
    EXPECT_EQ(json::to_text(*from_value), row.out) << row.in;
  }
  // A 32-bit float goes out widened in the value form.
  auto zoom = json::from_text<EdlItemKind>(R"({"type":"MASK","effect":"BLUR","x":[],"y":[],"w":[],"h":[],"strength":0.8,"needs_manual_review":true})");
  ASSERT_TRUE(zoom);
  EXPECT_NE(value_text(*zoom).find("\"strength\":0.800000011920929"), std::string::npos);
}

// ---- audio settings ----------------------------------------------------------------------------------

TEST(EdlReader, AudioProcessingTable) {
  // The numbers are given whole where possible, so the rows also show that an integer is accepted
  // for a float field.
  const std::string a = R"({"normalize":true,"target_lufs":-16,"limiter":true,"limiter_ceiling_db":-1.5,"noise_reduction":0})";
  struct Row {
    std::string text;
    std::string error;
  };
  // A level of -40 reads, as the reader does not judge sizes, and gain_db is skipped because these
  // settings have no such member. With normalize and limiter both missing, the first in record
  // order is named.
  const std::vector<Row> rows = {
      {a, ""},
      {replaced(a, R"(,"noise_reduction":0)", ""), "missing field `noise_reduction`"},
      {R"({"target_lufs":-16,"limiter_ceiling_db":-1.5,"noise_reduction":0})", "missing field `normalize`"},
      {replaced(a, R"("normalize":true)", R"("normalize":1)"), "invalid type: integer `1`, expected a boolean"},
      {replaced(a, R"("normalize":true)", R"("normalize":"true")"), "invalid type: string \"true\", expected a boolean"},
      {replaced(a, R"("normalize":true)", R"("normalize":null)"), "invalid type: null, expected a boolean"},
      {replaced(a, R"("target_lufs":-16)", R"("target_lufs":null)"), "invalid type: null, expected f32"},
      {replaced(a, R"("target_lufs":-16)", R"("target_lufs":-40,"gain_db":3)"), ""},
      {replaced(a, R"("limiter":true)", R"("limiter":true,"limiter":false)"), "duplicate field `limiter`"},
      {R"([true,-16,true,-1.5,0])", ""},
      {R"([true,-16,true,-1.5])", "invalid length 4, expected struct AudioProcessing with 5 elements"},
      {R"("x")", "invalid type: string \"x\", expected struct AudioProcessing"},
  };
  for (const auto& row : rows) EXPECT_EQ(text_error<AudioProcessing>(row.text), row.error) << row.text;

  auto settings = json::from_text<AudioProcessing>(R"([false,-16,false,-1.5,0.05])");
  ASSERT_TRUE(settings);
  EXPECT_EQ(json::to_text(*settings),
            R"({"normalize":false,"target_lufs":-16.0,"limiter":false,"limiter_ceiling_db":-1.5,"noise_reduction":0.05})");
  // Of the three numbers only 0.05 changes when widened, because -16 and -1.5 are exact in binary
  // and print the same at either width.
  EXPECT_EQ(value_text(*settings),
            R"({"limiter":false,"limiter_ceiling_db":-1.5,"noise_reduction":0.05000000074505806,"normalize":false,"target_lufs":-16.0})");
  // These are the defaults a new list starts with, so a change here also changes the golden text
  // of the new list.
  EXPECT_EQ(json::to_text(AudioProcessing{}),
            R"({"normalize":true,"target_lufs":-16.0,"limiter":true,"limiter_ceiling_db":-1.5,"noise_reduction":0.0})");
}

TEST(EdlReader, Float32FieldsReadFromTheirDigits) {
  // This f32 rounds differently when its text is narrowed from a double first.
  const std::string text = R"({"normalize":true,"target_lufs":7.038531e-26,"limiter":true,"limiter_ceiling_db":-1.5,"noise_reduction":0})";
  auto a = json::from_text<AudioProcessing>(text);
  ASSERT_TRUE(a) << a.error().text();
  // The suffix f makes the compiler round the digits straight to 32 bits. A reader that rounded to
  // a double first and then narrowed would land on a neighbouring float and fail this exact
  // comparison.
  EXPECT_EQ(a->target_lufs, 7.038531e-26f);
  auto again = json::from_text<AudioProcessing>(json::to_text(*a));
  ASSERT_TRUE(again);
  EXPECT_EQ(json::to_text(*again), json::to_text(*a));
}

// ---- keyframe values ---------------------------------------------------------------------------------

TEST(KeyframeValue, SharedTable) {
  const auto cases = json::parse_value(fixture("keyframe_values.json"));
  ASSERT_TRUE(cases) << cases.error().text();
  // A lower bound and not an exact count, so cases can be added freely. It still catches an empty
  // or shortened table, with which the loop below would pass having checked little or nothing.
  ASSERT_GE(cases->size(), 10u);
  for (const auto& c : *cases) {
    auto keyframes = json::from_value<std::vector<Keyframe>>(c["keyframes"]);
    ASSERT_TRUE(keyframes) << c["name"];
    // Copied before the call so the comparison at the end can tell whether the input was touched.
    // Keyframes may stand out of time order, and a function that sorted them in place would
    // quietly change the caller's list.
    const auto before = *keyframes;
    // The comparison allows a few units in the last place, as an interpolated result may round
    // differently depending on how the formula is arranged.
    EXPECT_DOUBLE_EQ(keyframe_value(*keyframes, c["at_ns"].get<std::int64_t>()), c["value"].get<double>())
        << c["name"].get<std::string>();
    EXPECT_EQ(*keyframes, before) << "the list keeps its order";
  }
}

TEST(KeyframeValue, TimesAtTheEndsOfTheRange) {
  constexpr auto lo = std::numeric_limits<std::int64_t>::min();
  constexpr auto hi = std::numeric_limits<std::int64_t>::max();
  const std::vector<Keyframe> wide = {{lo, 0.0, Easing::Linear}, {hi, 2.0, Easing::Linear}};
  // The distance from lo to hi is 2^64 - 1, which does not fit a signed 64-bit integer, so a plain
  // subtraction of the times would overflow. Time 0 lies almost exactly halfway, and halfway from
  // 0.0 to 2.0 is 1.0; the tolerance covers the half step and the rounding.
  EXPECT_NEAR(keyframe_value(wide, 0), 1.0, 1e-9);
  // At a keyframe's own time the value is exact, with no tolerance, even at the ends of the range.
  EXPECT_EQ(keyframe_value(wide, lo), 0.0);
  EXPECT_EQ(keyframe_value(wide, hi), 2.0);
}

// ---- title styles and frames ------------------------------------------------------------------------

TEST(TitleStyle, Classes) {
  struct Row {
    std::string_view style;
    bool chapter;
    bool card;
  };
  // Styles are matched whole and with their case: a space before or after, a plural or one extra
  // letter puts a style in neither class. CHAPTER_LABEL counts as a chapter by being listed, not
  // by its beginning, since CHAPTERS does not.
  const std::vector<Row> rows = {
      {"CHAPTER", true, false},         {"CHAPTER_LABEL", true, false},   {"CONTEXT_CARD", false, true},
      {"CONTEXT_CARD_SIDE", false, true}, {"", false, false},           {"chapter", false, false},
      {"Context_Card", false, false},   {" CHAPTER", false, false},       {"CHAPTER ", false, false},
      {"CHAPTERS", false, false},       {"CONTEXT_CARD_SIDEX", false, false}, {"LOWER_THIRD", false, false},
      {"TITLE", false, false},
  };
  for (const auto& row : rows) {
    // Both questions are put to each style, so the table also shows that no style in it belongs to
    // both classes.
    EXPECT_EQ(title_style::is_chapter(row.style), row.chapter) << row.style;
    EXPECT_EQ(title_style::is_context_card(row.style), row.card) << row.style;
  }
}

TEST(AspectFrames, NewListSizes) {
  // The shorter side is 1080 in each case and the other follows from the ratio: 1080 * 16 / 9 =
  // 1920 and 1080 * 5 / 4 = 1350.
  EXPECT_EQ(frame_size(AspectPreset::Vertical9x16), (FrameSize{1080, 1920}));
  EXPECT_EQ(frame_size(AspectPreset::Square1x1), (FrameSize{1080, 1080}));
  EXPECT_EQ(frame_size(AspectPreset::Portrait4x5), (FrameSize{1080, 1350}));
  EXPECT_EQ(frame_size(AspectPreset::Horizontal16x9), (FrameSize{1920, 1080}));
  // The names in JSON have no underscore between the word and the ratio, so they cannot be derived
  // by splitting the C++ names at their digits.
  EXPECT_EQ(text_error<std::vector<AspectPreset>>(R"(["SQUARE1X1","HORIZONTAL16X9"])"), "");
}

}  // namespace

}  // namespace edl_records_test
