/*
 * Pins the JSON behaviour of the script records from `Script` down to `PronunciationHint`: exact
 * output, exact error messages and the details that must survive a round trip. The fixture is one
 * record kept twice, as the object from `sample()` and as the text `kStored`, and most tests
 * change one of the two and compare against the other. Two writers are covered, text in
 * declaration order and a parsed value with sorted keys, along with the reader for each. A change
 * to a record's fields has to reach `sample()`, the stored text and the key list together, or the
 * comparisons fail.
 */
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>
#include <vector>

#include "contracts/json/dialect.hpp"
#include "contracts/script_records.hpp"
#include "contracts/tests/json_checks.hpp"

namespace script_records_test {

using namespace contracts;
namespace json = contracts::json;

using json_checks::text_error;
using json_checks::value_error;

namespace {

// Must stay equal to `kStored`, field for field. The optionals not set here (`line_id`,
// `series_id`, `editor_state`, `variant_of`) are the ones that appear as null in that text. The
// estimates are plain stored figures: a scene of 0.1 beside a script of 90.5 reads without
// complaint.
Script sample() {
  Script s;
  s.id = "s1";
  s.project_id = "p1";
  s.title = "Dolor torácico";
  s.kind = PieceKind::ShortVideoVertical;
  s.audience = Audience::Patients;
  s.status = ScriptStatus::Draft;
  // This block fills each field and the next one leaves its lists and pause empty, so a single
  // record shows both the filled and the empty form of a list and of an optional.
  ScriptBlock hook{"b1", ScriptBlockKind::Hook, "Hola", {"c1"}, {"src1", "src2"}, 500u, {{"TAC", "tac"}}};
  ScriptBlock note{"b2", ScriptBlockKind::Note, "  ", {}, {}, std::nullopt, {}};
  // 0.1 has no exact binary form, so it tells the two writers apart: the text form gives 0.1, the
  // value form 0.10000000149011612.
  s.scenes = {Scene{"sc1", "Escena 1", {hook, note}, 0.1f, ""}};
  s.version = 1;
  s.estimated_seconds = 90.5f;
  s.word_count = 1;
  s.created_at = "2024-05-01T10:00:00.123Z";
  s.updated_at = "2024-05-01T10:00:00.123Z";
  return s;
}

const std::string kBlockHook =
    R"({"id":"b1","kind":"HOOK","text":"Hola","claim_ids":["c1"],"source_ids":["src1","src2"],"pause_ms":500,)"
    R"("pronunciation":[{"term":"TAC","say_as":"tac"}]})";
const std::string kBlockNote =
    R"({"id":"b2","kind":"NOTE","text":"  ","claim_ids":[],"source_ids":[],"pause_ms":null,"pronunciation":[]})";
// Built from the two block strings above, which works because globals of one translation unit are
// initialised in the order of their definitions. Moving this above them would join strings that
// are not constructed yet.
const std::string kScene = R"({"id":"sc1","title":"Escena 1","blocks":[)" + kBlockHook + "," + kBlockNote +
                           R"(],"estimated_seconds":0.1,"notes":""})";
// Compared byte for byte, so spacing, key order and the unescaped "á" all count. The single null
// `pause_ms` and the single empty `notes` also matter: `replace()` changes the first match it
// finds.
const std::string kStored =
    R"({"id":"s1","project_id":"p1","line_id":null,"series_id":null,"title":"Dolor torácico",)"
    R"("kind":"SHORT_VIDEO_VERTICAL","audience":"PATIENTS","status":"DRAFT","scenes":[)" +
    kScene +
    R"(],"editor_state":null,"variant_of":null,"version":1,"estimated_seconds":90.5,"word_count":1,)"
    R"("created_at":"2024-05-01T10:00:00.123Z","updated_at":"2024-05-01T10:00:00.123Z"})";

// Declaration order, which is also the position of each field in the array form. A new field of
// `Script` belongs here at its own place, since one test builds the array from this list and
// another sorts it to check the keys.
const std::array<const char*, 16> kScriptKeys{"id",         "project_id", "line_id",      "series_id",
                                              "title",      "kind",       "audience",     "status",
                                              "scenes",     "editor_state", "variant_of", "version",
                                              "estimated_seconds", "word_count", "created_at", "updated_at"};

// Replaces the first match only. A missing `from` is reported as a failure, but EXPECT does not
// stop the function, so the second check is needed: `std::string::replace` throws `out_of_range`
// when given npos. The text then comes back unchanged.
std::string replace(std::string s, std::string_view from, std::string_view to) {
  auto p = s.find(from);
  EXPECT_NE(p, std::string::npos) << from;
  if (p != std::string::npos) s.replace(p, from.size(), to);
  return s;
}

// Parses anew on each call, so a caller can edit its value without affecting another case.
nlohmann::json stored_value() { return json::parse_value(kStored).value(); }

// The message of a failed read, without position; "" when the read succeeds.
}  // namespace

TEST(ScriptRecords, StoredTextIsCompactInDeclarationOrder) {
  EXPECT_EQ(json::to_text(sample()), kStored);
  EXPECT_EQ(json::from_text<Script>(kStored).value(), sample());
  EXPECT_EQ(json::to_text(json::from_text<Script>(kStored).value()), kStored);

  Script whole = sample();
  // A whole number must keep its fraction in text, 90.0 and not 90. The search below includes the
  // next key, so extra digits after 90.0 would fail too.
  whole.estimated_seconds = 90;
  // An empty string is a present value and must be written as "", distinct from the null of an
  // unset optional. The zero pause below checks the same for numbers.
  whole.editor_state = "";
  whole.variant_of = "s0";
  whole.line_id = "l1";
  whole.series_id = "se1";
  whole.scenes.at(0).blocks.at(1).pause_ms = 0;
  const std::string text = json::to_text(whole);
  EXPECT_NE(text.find(R"("estimated_seconds":90.0,"word_count")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("editor_state":"","variant_of":"s0")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("line_id":"l1","series_id":"se1")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("pause_ms":0,)"), std::string::npos) << text;
  EXPECT_EQ(json::from_text<Script>(text).value(), whole);

  Script empty = sample();
  // An empty list is written as [] and its key stays, which matters because reading a script
  // without `scenes` fails.
  empty.scenes.clear();
  EXPECT_NE(json::to_text(empty).find(R"("scenes":[],)"), std::string::npos);
}

TEST(ScriptRecords, AnswerFormHasSortedKeysAndWidenedFloats) {
  Scene scene{"sc1", "", {}, 0.1f, ""};
  // The value form holds numbers as doubles, so the float 0.1f is widened and its full error
  // shows. Keys come out alphabetically because nlohmann's default object is an ordered map.
  EXPECT_EQ(json::write_value(json::to_value(scene)),
            R"({"blocks":[],"estimated_seconds":0.10000000149011612,"id":"sc1","notes":"","title":""})");
  EXPECT_EQ(json::write_value(json::to_value(sample().scenes[0].blocks[0])),
            R"({"claim_ids":["c1"],"id":"b1","kind":"HOOK","pause_ms":500,)"
            R"("pronunciation":[{"say_as":"tac","term":"TAC"}],"source_ids":["src1","src2"],"text":"Hola"})");

  const nlohmann::json v = json::to_value(sample());
  std::vector<std::string> keys;
  // Iteration follows the object's own key order, so comparing with the sorted list checks both
  // the set of keys and their order.
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  std::vector<std::string> sorted(kScriptKeys.begin(), kScriptKeys.end());
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(keys, sorted);
  // An unset optional is present as null in the value form rather than left out.
  EXPECT_TRUE(v["line_id"].is_null());
  Script tenth = sample();
  tenth.estimated_seconds = 0.1f;
  EXPECT_NE(json::write_value(json::to_value(tenth)).find(R"("estimated_seconds":0.10000000149011612)"),
            std::string::npos);
  // Both forms read back to the same record.
  EXPECT_EQ(json::from_value<Script>(json::to_value(tenth)).value(), tenth);
  // Crosses the two forms: the text reader gets the widened 0.10000000149011612 and must narrow it
  // to the very same float.
  EXPECT_EQ(json::from_text<Script>(json::write_value(json::to_value(tenth))).value(), tenth);
}

TEST(ScriptRecords, ArrayFormHoldsEveryFieldInOrder) {
  const nlohmann::json obj = stored_value();
  nlohmann::json arr = nlohmann::json::array();
  // Position carries the meaning here, so the values are pushed in declaration order. Iterating
  // over `obj` itself would give alphabetical order and put `audience` where `id` belongs.
  for (const char* k : kScriptKeys) arr.push_back(obj.at(k));
  EXPECT_EQ(json::from_value<Script>(arr).value(), sample());
  EXPECT_EQ(json::from_text<Script>(json::write_value(arr)).value(), sample());

  nlohmann::json shorter = arr;
  // Drops `updated_at`, leaving 15 of 16 elements. Both readers give the same message for a short
  // array.
  shorter.erase(shorter.end() - 1);
  EXPECT_EQ(value_error<Script>(shorter), "invalid length 15, expected struct Script with 16 elements");
  EXPECT_EQ(text_error<Script>(json::write_value(shorter)), "invalid length 15, expected struct Script with 16 elements");
  nlohmann::json longer = arr;
  longer.push_back(1);
  EXPECT_EQ(value_error<Script>(longer), "invalid length 17, expected fewer elements in array");
  // The readers differ on a long array: the value reader reports the length 17, while the text
  // reader reports the surplus as trailing characters.
  EXPECT_EQ(text_error<Script>(json::write_value(longer)), "trailing characters");

  // Nested records in the array form too.
  EXPECT_EQ(json::from_text<PronunciationHint>(R"(["TAC","tac"])").value(), (PronunciationHint{"TAC", "tac"}));
  EXPECT_EQ(text_error<PronunciationHint>(R"(["TAC"])"),
            "invalid length 1, expected struct PronunciationHint with 2 elements");
  EXPECT_EQ(text_error<ScriptBlock>(R"(["b","FREE","t",[],[],null])"),
            "invalid length 6, expected struct ScriptBlock with 7 elements");
  // In the array form an optional still takes its place as null. Leaving it out would shift
  // `pronunciation` into its position.
  EXPECT_EQ(json::from_text<ScriptBlock>(R"(["b","FREE","t",[],[],null,[]])").value().pause_ms, std::nullopt);
  EXPECT_EQ(text_error<Scene>(R"(["s","t",[],0])"), "invalid length 4, expected struct Scene with 5 elements");
}

// Each case changes the stored script (as a parsed value) at one place and reads it through both
// readers: the value reader and the text reader over the changed value's text.
TEST(ScriptRecords, ReadingRulesTable) {
  // A `value` of `J(nullptr)` sets the key to null, which is a different case from `std::nullopt`.
  // Required fields answer the two differently: "missing field" for one, a type error for the
  // other.
  struct Case {
    const char* pointer;
    std::optional<nlohmann::json> value;  // none: the key is removed
    const char* error;                   // "" when the record reads
    const char* text_err = nullptr;      // the text reader's message when it differs
  };
  using J = nlohmann::json;
  const std::string kinds9 =
      "expected one of `HOOK`, `CONTEXT`, `THESIS`, `EXPLANATION`, `EVIDENCE_LIMITS`, `CLOSING`, "
      "`CALL_TO_ACTION`, `NOTE`, `FREE`";
  // Kept in named strings because `Case` stores bare pointers: `c_str()` of a temporary would
  // dangle before the loop reads it.
  const std::string hook_error = "unknown variant `hook`, " + kinds9;
  const std::string Hook_error = "unknown variant `Hook`, " + kinds9;
  // Optional fields read when absent or null, and unknown keys are skipped whatever they hold. A
  // u32 takes 4294967295 but not 4294967296, and refuses 1.0 although it is whole. An f32 takes
  // integers, but 1e39 exceeds its largest value of about 3.4e38. Vocabulary words must match in
  // case, and may also come as a map with one key and a null value, as in {"APPROVED": null}.
  const Case cases[] = {
      {"/project_id", std::nullopt, ""},
      {"/project_id", J(nullptr), ""},
      {"/project_id", J(3), "invalid type: integer `3`, expected a string"},
      {"/id", std::nullopt, "missing field `id`"},
      {"/title", J(nullptr), "invalid type: null, expected a string"},
      {"/scenes", std::nullopt, "missing field `scenes`"},
      {"/scenes", J::array(), ""},
      {"/scenes", J::object(), "invalid type: map, expected a sequence"},
      {"/status", J("draft"), "unknown variant `draft`, expected one of `DRAFT`, `APPROVED`, `ARCHIVED`"},
      {"/status", J("ARCHIVED"), ""},
      {"/status", J({{"APPROVED", nullptr}}), ""},
      {"/status", J(nullptr), "invalid type: null, expected string or map", "expected value"},
      {"/status", std::nullopt, "missing field `status`"},
      {"/kind", J("short_video_vertical"),
       "unknown variant `short_video_vertical`, expected one of `SHORT_VIDEO_VERTICAL`, `LONG_VIDEO_HORIZONTAL`, "
       "`SCREEN_TUTORIAL`, `POST_LINKEDIN`, `POST_INSTAGRAM`, `POST_X`, `POST_FACEBOOK`, `THREAD`, `NEWSLETTER`, "
       "`CAROUSEL`, `SLIDE_DECK`, `RESEARCH_SUMMARY`, `VIDEO_CAPTION`, `SCRIPT`"},
      {"/kind", J("SCRIPT"), ""},
      {"/kind", std::nullopt, "missing field `kind`"},
      {"/audience", J("Patients"),
       "unknown variant `Patients`, expected one of `GENERAL_PUBLIC`, `PATIENTS`, `RESIDENTS`, `SPECIALISTS`, "
       "`RESEARCHERS`, `PRESS`, `CONGRESS`"},
      {"/audience", std::nullopt, "missing field `audience`"},
      {"/version", J(1.0), "invalid type: floating point `1.0`, expected u32"},
      {"/version", J(-1), "invalid value: integer `-1`, expected u32"},
      {"/version", J(4294967295u), ""},
      {"/version", J(4294967296u), "invalid value: integer `4294967296`, expected u32"},
      {"/version", J("1"), "invalid type: string \"1\", expected u32"},
      {"/word_count", J(0), ""},
      {"/word_count", J(nullptr), "invalid type: null, expected u32"},
      {"/estimated_seconds", J(90), ""},
      {"/estimated_seconds", J(1e-3), ""},
      {"/estimated_seconds", J(1e39), "invalid value: floating point `1000000000000000000000000000000000000000.0`, expected f32"},
      {"/estimated_seconds", J(nullptr), "invalid type: null, expected f32"},
      {"/editor_state", J(""), ""},
      {"/editor_state", J::object(), "invalid type: map, expected a string"},
      {"/editor_state", J(5), "invalid type: integer `5`, expected a string"},
      {"/notes", J({{"deep", J::array({1, J::object()})}}), ""},
      {"/Title", J("otro"), ""},
      // scenes
      {"/scenes/0/notes", std::nullopt, "missing field `notes`"},
      {"/scenes/0/notes", J(nullptr), "invalid type: null, expected a string"},
      {"/scenes/0/estimated_seconds", J(30), ""},
      {"/scenes/0/estimated_seconds", J("30"), "invalid type: string \"30\", expected f32"},
      {"/scenes/0/estimated_seconds", J(true), "invalid type: boolean `true`, expected f32"},
      {"/scenes/0/blocks", J::array(), ""},
      {"/scenes/0/blocks", std::nullopt, "missing field `blocks`"},
      {"/scenes/0", J("escena"), "invalid type: string \"escena\", expected struct Scene"},
      {"/scenes/0", J(nullptr), "invalid type: null, expected struct Scene"},
      // blocks
      {"/scenes/0/blocks/0/pause_ms", std::nullopt, ""},
      {"/scenes/0/blocks/0/pause_ms", J(0), ""},
      {"/scenes/0/blocks/0/pause_ms", J(4294967295u), ""},
      {"/scenes/0/blocks/0/pause_ms", J(4294967296u), "invalid value: integer `4294967296`, expected u32"},
      {"/scenes/0/blocks/0/pause_ms", J(-1), "invalid value: integer `-1`, expected u32"},
      {"/scenes/0/blocks/0/pause_ms", J(1.5), "invalid type: floating point `1.5`, expected u32"},
      {"/scenes/0/blocks/0/pause_ms", J("500"), "invalid type: string \"500\", expected u32"},
      {"/scenes/0/blocks/0/kind", J("hook"), hook_error.c_str()},
      {"/scenes/0/blocks/0/kind", J("Hook"), Hook_error.c_str()},
      {"/scenes/0/blocks/0/kind", J("CALL_TO_ACTION"), ""},
      {"/scenes/0/blocks/0/kind", J(1), "invalid type: integer `1`, expected string or map", "expected value"},
      {"/scenes/0/blocks/0/kind", J({{"HOOK", 1}}), "invalid type: integer `1`, expected unit"},
      {"/scenes/0/blocks/0/kind", J::object(), "invalid value: map, expected map with a single key", "expected value"},
      {"/scenes/0/blocks/0/pronunciation", std::nullopt, "missing field `pronunciation`"},
      {"/scenes/0/blocks/0/claim_ids", std::nullopt, "missing field `claim_ids`"},
      {"/scenes/0/blocks/0/source_ids", std::nullopt, "missing field `source_ids`"},
      {"/scenes/0/blocks/0/claim_ids", J("c1"), "invalid type: string \"c1\", expected a sequence"},
      {"/scenes/0/blocks/0/claim_ids", J(nullptr), "invalid type: null, expected a sequence"},
      {"/scenes/0/blocks/0/source_ids", J::array({"a", 1}), "invalid type: integer `1`, expected a string"},
      {"/scenes/0/blocks/0/text", J(nullptr), "invalid type: null, expected a string"},
      {"/scenes/0/blocks/0/text", J(""), ""},
      {"/scenes/0/blocks/0/note", J("extra"), ""},
      {"/scenes/0/blocks/0/pronunciation/0/say_as", std::nullopt, "missing field `say_as`"},
      {"/scenes/0/blocks/0/pronunciation/0/extra", J(1), ""},
      {"/scenes/0/blocks/0/pronunciation/0", J("TAC"), "invalid type: string \"TAC\", expected struct PronunciationHint"},
      {"/scenes/0/blocks/1", J(true), "invalid type: boolean `true`, expected struct ScriptBlock"},
  };
  for (const auto& c : cases) {
    nlohmann::json j = stored_value();
    json_checks::edit_at(j, c.pointer, c.value);
    EXPECT_EQ(value_error<Script>(j), c.error) << c.pointer;
    // The edited value is written with sorted keys, so this also shows that the text reader does
    // not depend on declaration order.
    EXPECT_EQ(text_error<Script>(json::write_value(j)), c.text_err ? c.text_err : c.error) << c.pointer;
  }
}

TEST(ScriptRecords, ReadValuesAndWriteBack) {
  nlohmann::json j = stored_value();
  j.erase("project_id");
  // An integer in the input becomes a float in the record, so it is written back as 90.0.
  j["estimated_seconds"] = 90;
  // An unknown key is accepted on reading but has nowhere to live in the record, so writing back
  // loses it.
  j["notes"] = "se pierde";
  j["scenes"][0]["blocks"][0].erase("pause_ms");
  j["scenes"][0]["blocks"][1]["pause_ms"] = 0;
  j["editor_state"] = "";
  Script s = json::from_value<Script>(j).value();
  EXPECT_EQ(s.project_id, std::nullopt);
  EXPECT_EQ(s.estimated_seconds, 90.0f);
  EXPECT_EQ(s.scenes[0].blocks[0].pause_ms, std::nullopt);
  EXPECT_EQ(s.scenes[0].blocks[1].pause_ms, 0u);
  EXPECT_EQ(s.editor_state, std::optional<std::string>(""));
  const std::string text = json::to_text(s);
  // `rfind` from position 0 can match only at the start, making this a prefix test. The erased
  // `project_id` returns as an explicit null.
  EXPECT_EQ(text.rfind(R"({"id":"s1","project_id":null,)", 0), 0u) << text;
  EXPECT_EQ(text.find("se pierde"), std::string::npos);
  // Can only come from the first block, whose pause was erased, since the second now holds 0.
  EXPECT_NE(text.find(R"("pause_ms":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("estimated_seconds":90.0,"word_count")"), std::string::npos);

  // A fractional estimate keeps the nearest f32 through every form.
  Scene scene{"x", "", {}, 12.3456789f, ""};
  EXPECT_EQ(json::from_text<Scene>(json::to_text(scene)).value().estimated_seconds, scene.estimated_seconds);
  EXPECT_EQ(json::from_value<Scene>(json::to_value(scene)).value().estimated_seconds, scene.estimated_seconds);
  EXPECT_EQ(json::from_text<Scene>(R"({"id":"x","title":"","blocks":[],"estimated_seconds":2.5e1,"notes":""})")
                .value()
                .estimated_seconds,
            25.0f);
}

// Repeats can be tested only on text, because a parsed object holds one value per key. They are
// refused at each depth, for unknown keys such as `extra`, and when other keys stand between, as
// with `term`. Whitespace after the record is accepted.
TEST(ScriptRecords, TextReaderRejectsRepeatsAndTrailingText) {
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {replace(kStored, R"("title":"Dolor torácico")", R"("title":"Dolor torácico","title":"Dolor torácico")"),
       "duplicate field `title`"},
      {replace(kStored, R"("notes":"")", R"("notes":"","notes":"")"), "duplicate field `notes`"},
      {replace(kStored, R"("text":"Hola")", R"("text":"Hola","text":"Hola")"), "duplicate field `text`"},
      {replace(kStored, R"("pause_ms":null)", R"("pause_ms":null,"pause_ms":null)"), "duplicate field `pause_ms`"},
      {replace(kStored, R"("say_as":"tac")", R"("say_as":"tac","term":"x")"), "duplicate field `term`"},
      {replace(kStored, R"("line_id":null)", R"("extra":1,"extra":1,"line_id":null)"), "duplicate field `extra`"},
      {kStored + "\n \t\r", ""},
      {kStored + "{}", "trailing characters"},
      {kStored + "x", "trailing characters"},
      {kStored.substr(0, kStored.size() - 1), "EOF while parsing an object"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error<Script>(c.text), c.error) << c.text;
  auto err = json::from_text<Script>(cases[0].text).error();
  EXPECT_EQ(err.line, 1u);
  EXPECT_GT(err.column, 1u);
}

TEST(ScriptRecords, VocabulariesAndLabels) {
  // Rows stand in the order of the enum's values, as the loop casts the index to a kind. A new
  // kind needs its row at the same position, or the loop would read the wrong row or run past the
  // table.
  const char* kinds[][2] = {{"HOOK", "Gancho"},
                            {"CONTEXT", "Contexto"},
                            {"THESIS", "Tesis"},
                            {"EXPLANATION", "Explicación"},
                            {"EVIDENCE_LIMITS", "Límites de la evidencia"},
                            {"CLOSING", "Mensaje final"},
                            {"CALL_TO_ACTION", "Llamada a la acción"},
                            {"NOTE", "Nota:"},
                            {"FREE", "Texto"}};
  for (std::size_t i = 0; i < kScriptBlockKindCount; ++i) {
    auto k = static_cast<ScriptBlockKind>(i);
    EXPECT_EQ(script_block_kind_text(k), kinds[i][0]);
    EXPECT_EQ(script_block_kind_label(k), kinds[i][1]);
    EXPECT_EQ(json::to_text(k), "\"" + std::string(kinds[i][0]) + "\"");
    EXPECT_EQ(json::from_text<ScriptBlockKind>(json::to_text(k)).value(), k);
    EXPECT_EQ(is_spoken(k), k != ScriptBlockKind::Note);
  }
  const char* statuses[] = {"DRAFT", "APPROVED", "ARCHIVED"};
  for (std::size_t i = 0; i < kScriptStatusCount; ++i) {
    EXPECT_EQ(script_status_text(static_cast<ScriptStatus>(i)), statuses[i]);
  }
}

TEST(ScriptRecords, CopiesAreDeep) {
  Script a = sample();
  Script b = a;
  // Edits the innermost level of the copy, so sharing at any level on the way down (scenes,
  // blocks, hints) would show up in `a`.
  b.scenes[0].blocks[0].pronunciation[0].say_as = "te a ce";
  b.scenes[0].blocks[0].claim_ids.push_back("c2");
  EXPECT_EQ(a.scenes[0].blocks[0].pronunciation[0].say_as, "tac");
  EXPECT_EQ(a.scenes[0].blocks[0].claim_ids.size(), 1u);
  EXPECT_NE(a, b);
}

}  // namespace script_records_test
