// The answer schemas of the drafting tasks, checked with the AI gateway's own validator against
// answers that must pass and answers that must fail.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/validate.hpp"
#include "contracts/json/dialect.hpp"
#include "editorial/ai/prompts.hpp"
#include "editorial/posts/ai.hpp"

namespace ai_schema_test {

namespace {

using json = nlohmann::json;
using contracts::PieceKind;
namespace ea = editorial::ai;
namespace pa = editorial::posts::ai;

// Checks the answer schemas by running named JSON answers through validate_schema and by comparing
// schemas written out as exact text. Each Case pairs an answer with the verdict it must get, and
// expect_cases walks a table of them against one schema. The schemas come from ea::schema_for for
// script tasks and pa::units_schema for publications. The small builders make answers that sit on
// a limit or just past it, so a changed bound turns a row red.
struct Case {
  std::string name;
  json answer;
  bool valid;
};

// Uses EXPECT, so a wrong verdict does not stop the rows after it. The case name and the dumped
// answer identify the row.
void expect_cases(const json& schema, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    auto st = ai::validate::validate_schema(schema, c.answer);
    // The validator's error is read only when it refused the answer; an accepted one has no error
    // to print.
    EXPECT_EQ(static_cast<bool>(st), c.valid) << c.name << ": " << c.answer.dump()
                                              << (st ? std::string() : " " + st.error().detail.value_or(""));
  }
}

// n counts repetitions, not bytes: many("ñ", 240) is 240 characters but 480 bytes in UTF-8. Rows
// that pass at the limit with accented letters therefore show that lengths are counted in
// characters.
std::string many(const std::string& piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Starting from json::array() makes the result an array even when n is 0, where a default json
// would be null.
json repeat(const json& item, std::size_t n) {
  json out = json::array();
  for (std::size_t i = 0; i < n; ++i) out.push_back(item);
  return out;
}

// The comparison is on text, so the order of keys and the lack of spaces matter as much as the
// limits.
constexpr const char* kHooksSchema =
    "{\"additionalProperties\":false,\"properties\":{\"hooks\":{\"items\":{\"maxLength\":240,\"type\":\"string\"},"
    "\"maxItems\":8,\"minItems\":1,\"type\":\"array\"}},\"required\":[\"hooks\"],\"type\":\"object\"}";

// Two separate builders must give the same hooks text. The first is handed the source "s1", yet no
// id appears in the expected text, so sources do not affect this schema.
TEST(AnswerSchemas, HooksSchemaTextOnBothSides) {
  EXPECT_EQ(contracts::json::write_value(ea::schema_for(ea::EditorialAiKind::Hooks, {"s1"})), kHooksSchema);
  EXPECT_EQ(contracts::json::write_value(pa::hooks_schema()), kHooksSchema);
  EXPECT_EQ(contracts::json::write_value(pa::rewrite_schema()),
            "{\"additionalProperties\":false,\"properties\":{\"text\":{\"minLength\":1,\"type\":\"string\"}},"
            "\"required\":[\"text\"],\"type\":\"object\"}");
}

TEST(AnswerSchemas, ScriptKinds) {
  // A braced list whose elements are all pairs starting with a string becomes a JSON object, and
  // other lists become arrays. Empty lists are spelled json::array() because empty braces would
  // not give an array.
  expect_cases(ea::schema_for(ea::EditorialAiKind::Hooks, {}),
               {{"one", {{"hooks", {"Una apertura"}}}, true},
                {"eight of 240 characters", {{"hooks", repeat(many("ñ", 240), 8)}}, true},
                {"none", {{"hooks", json::array()}}, false},
                {"nine", {{"hooks", repeat("a", 9)}}, false},
                {"241 characters", {{"hooks", {many("ñ", 241)}}}, false},
                {"not a string", {{"hooks", {1}}}, false},
                {"extra key", {{"hooks", {"a"}}, {"x", 1}}, false},
                {"missing", json::object(), false}});
  // Both kinds answer with a single non-empty text. A source is supplied here, but an answer that
  // carries source_ids is still refused as having an extra key.
  for (auto kind : {ea::EditorialAiKind::Rewrite, ea::EditorialAiKind::Adaptation}) {
    expect_cases(ea::schema_for(kind, {"s1"}), {{"text", {{"text", "x"}}, true},
                                                {"empty", {{"text", ""}}, false},
                                                {"extra", {{"text", "x"}, {"source_ids", json::array()}}, false}});
  }
  // The accepted reply of 900 "é" takes 1800 bytes, so a limit counted in bytes would refuse it.
  expect_cases(ea::schema_for(ea::EditorialAiKind::CommentReply, {}),
               {{"900", {{"reply", many("é", 900)}}, true},
                {"901", {{"reply", many("é", 901)}}, false},
                {"empty", {{"reply", ""}}, false}});

  // The same id is cited twice on purpose: the accepted rows show that repeats within source_ids
  // are allowed.
  const json block{{"kind", "HOOK"}, {"text", "Hola"}, {"source_ids", {"s1", "s1"}}};
  expect_cases(ea::schema_for(ea::EditorialAiKind::Draft, {"s1", "s2"}),
               {{"block", {{"blocks", {block}}}, true},
                {"fourteen", {{"blocks", repeat(block, 14)}}, true},
                {"fifteen", {{"blocks", repeat(block, 15)}}, false},
                {"no blocks", {{"blocks", json::array()}}, false},
                {"NOTE kind", {{"blocks", {{{"kind", "NOTE"}, {"text", "n"}, {"source_ids", json::array()}}}}}, false},
                {"FREE kind", {{"blocks", {{{"kind", "FREE"}, {"text", "n"}, {"source_ids", json::array()}}}}}, false},
                {"outside id", {{"blocks", {{{"kind", "HOOK"}, {"text", "n"}, {"source_ids", {"s3"}}}}}}, false},
                {"letter case", {{"blocks", {{{"kind", "HOOK"}, {"text", "n"}, {"source_ids", {"S1"}}}}}}, false},
                {"empty text", {{"blocks", {{{"kind", "HOOK"}, {"text", ""}, {"source_ids", json::array()}}}}}, false},
                {"missing ids", {{"blocks", {{{"kind", "HOOK"}, {"text", "n"}}}}}, false}});
  // Without sources a block can cite nothing: the empty list passes, while "s1", valid in the
  // table above, is refused.
  expect_cases(ea::schema_for(ea::EditorialAiKind::Draft, {}),
               {{"no ids", {{"blocks", {{{"kind", "HOOK"}, {"text", "n"}, {"source_ids", json::array()}}}}}, true},
                {"any id", {{"blocks", {{{"kind", "HOOK"}, {"text", "n"}, {"source_ids", {"s1"}}}}}}, false}});

  // The valid base for the variants below, each of which copies it and changes one field, so a
  // refusal can only come from that field. Its empty answer_guidance passes.
  const json question{{"persona", "CRITIC"}, {"question", "¿Seguro?"}, {"answer_guidance", ""}, {"source_ids", json::array()}};
  json long_question = question;
  long_question["question"] = many("a", 301);
  json bad_persona = question;
  bad_persona["persona"] = "DOCTOR";
  json no_guidance = question;
  // Removing the key differs from leaving it empty: the base question passes with "", but the key
  // itself is required.
  no_guidance.erase("answer_guidance");
  expect_cases(ea::schema_for(ea::EditorialAiKind::HardQuestions, {"s1"}),
               {{"question", {{"questions", {question}}}, true},
                {"twelve", {{"questions", repeat(question, 12)}}, true},
                {"thirteen", {{"questions", repeat(question, 13)}}, false},
                {"301 characters", {{"questions", {long_question}}}, false},
                {"persona", {{"questions", {bad_persona}}}, false},
                {"no guidance", {{"questions", {no_guidance}}}, false}});
}

// ids defaults to an empty array so that source_ids is present in every unit built here; a refused
// row then fails for the reason its name gives.
json plain(std::string text, json ids = json::array()) { return {{"text", std::move(text)}, {"source_ids", std::move(ids)}}; }
json headed(std::string heading, std::string text, json ids = json::array()) {
  return {{"heading", std::move(heading)}, {"text", std::move(text)}, {"source_ids", std::move(ids)}};
}

// The piece kind decides how many units are allowed, whether they carry a heading and which keys
// stand beside them, so each group has its own table.
TEST(AnswerSchemas, PublicationUnits) {
  // These kinds share one shape: exactly one unit, with non-empty text and no heading.
  for (auto kind : {PieceKind::PostLinkedin, PieceKind::PostInstagram, PieceKind::PostX, PieceKind::PostFacebook,
                    PieceKind::VideoCaption}) {
    expect_cases(pa::units_schema(kind, {}),
                 {{"one unit", {{"units", {plain("Texto")}}}, true},
                  {"two units", {{"units", {plain("a"), plain("b")}}}, false},
                  {"heading", {{"units", {headed("h", "Texto")}}}, false},
                  {"empty text", {{"units", {plain("")}}}, false},
                  {"a cited id without sources", {{"units", {plain("a", {"s1"})}}}, false},
                  {"extra top key", {{"units", {plain("a")}}, {"subject", "x"}}, false}});
  }
  // The rows with a wrong id carry a second unit, "b", to stay within the two-unit minimum. The id
  // is then the only thing that can cause the refusal.
  expect_cases(pa::units_schema(PieceKind::Thread, {"s1", "s2"}),
               {{"two", {{"units", repeat(plain("a", {"s1"}), 2)}}, true},
                {"fifteen", {{"units", repeat(plain("a", {"s2", "s2"}), 15)}}, true},
                {"one", {{"units", {plain("a")}}}, false},
                {"sixteen", {{"units", repeat(plain("a"), 16)}}, false},
                {"letter case", {{"units", {plain("a", {"S1"}), plain("b")}}}, false},
                {"outside", {{"units", {plain("a", {"s3"}), plain("b")}}}, false},
                {"extra unit key", {{"units", {plain("a"), {{"text", "b"}, {"source_ids", json::array()}, {"x", 1}}}}}, false}});
  // Unlike the single posts, a carousel unit may have empty text, as "Portada" shows, but it must
  // have a heading.
  expect_cases(pa::units_schema(PieceKind::Carousel, {}),
               {{"three", {{"units", repeat(headed("Portada", ""), 3)}}, true},
                {"160", {{"units", repeat(headed(many("ñ", 160), "t"), 3)}}, true},
                {"161", {{"units", repeat(headed(many("ñ", 161), "t"), 3)}}, false},
                {"two", {{"units", repeat(headed("h", "t"), 2)}}, false},
                {"eleven", {{"units", repeat(headed("h", "t"), 11)}}, false},
                {"no heading", {{"units", repeat(plain("t"), 3)}}, false}});
  // The schema limits headings to a fixed set but checks neither order nor uniqueness: four copies
  // of one heading pass. Code that needs the four in order cannot rely on this validation for it.
  expect_cases(pa::units_schema(PieceKind::ResearchSummary, {"s1"}),
               {{"four in order",
                 {{"units",
                   {headed("Qué se preguntó", "a"), headed("Qué se encontró", "b"), headed("Qué no se puede concluir", "c"),
                    headed("Qué significa en la práctica", "d", {"s1"})}}},
                 true},
                {"repeated and unordered", {{"units", repeat(headed("Qué se encontró", ""), 4)}}, true},
                {"other heading", {{"units", repeat(headed("Conclusión", "a"), 4)}}, false},
                {"three", {{"units", repeat(headed("Qué se encontró", "a"), 3)}}, false}});
  // The section text is empty and still passes, so the rows below turn on the subject, the
  // preheader and the number of units.
  const json section = headed("Uno", "");
  // The subject must have 1 to 120 characters. The preheader may be empty, up to 200 characters,
  // but its key cannot be left out.
  expect_cases(pa::units_schema(PieceKind::Newsletter, {}),
               {{"minimal", {{"subject", "A"}, {"preheader", ""}, {"units", {section}}}, true},
                {"bounds", {{"subject", many("ñ", 120)}, {"preheader", many("ñ", 200)}, {"units", repeat(section, 8)}}, true},
                {"empty subject", {{"subject", ""}, {"preheader", ""}, {"units", {section}}}, false},
                {"121 subject", {{"subject", many("a", 121)}, {"preheader", ""}, {"units", {section}}}, false},
                {"201 preheader", {{"subject", "A"}, {"preheader", many("a", 201)}, {"units", {section}}}, false},
                {"no preheader", {{"subject", "A"}, {"units", {section}}}, false},
                {"no units", {{"subject", "A"}, {"preheader", ""}, {"units", json::array()}}, false},
                {"nine units", {{"subject", "A"}, {"preheader", ""}, {"units", repeat(section, 9)}}, false}});
}

TEST(AnswerSchemas, SameInputsSameText) {
  for (auto kind : {PieceKind::PostX, PieceKind::Thread, PieceKind::Carousel, PieceKind::ResearchSummary,
                    PieceKind::Newsletter}) {
    // The ids are unsorted and hold a repeat, so sorting them or dropping duplicates would change
    // the text.
    const std::vector<std::string> ids{"b", "a", "b"};
    const auto first = contracts::json::write_value(pa::units_schema(kind, ids));
    EXPECT_EQ(first, contracts::json::write_value(pa::units_schema(kind, ids)));
    // Subschemas must be written in place, not referred to.
    EXPECT_EQ(first.find("$ref"), std::string::npos);
    // The enumeration keeps the given order and repeats.
    EXPECT_NE(first.find("\"enum\":[\"b\",\"a\",\"b\"]"), std::string::npos) << first;
    EXPECT_TRUE(ai::validate::regex_keywords(pa::units_schema(kind, ids)).empty());
  }
  // With no sources, source_ids gets "maxItems":0 in place of an enumeration, which is why any
  // cited id is refused. Object keys come out in alphabetical order, while the "required" list
  // keeps "text" before "source_ids".
  EXPECT_EQ(contracts::json::write_value(pa::units_schema(PieceKind::PostLinkedin, {})),
            "{\"additionalProperties\":false,\"properties\":{\"units\":{\"items\":{\"additionalProperties\":false,"
            "\"properties\":{\"source_ids\":{\"maxItems\":0,\"type\":\"array\"},\"text\":{\"minLength\":1,\"type\":"
            "\"string\"}},\"required\":[\"text\",\"source_ids\"],\"type\":\"object\"},\"maxItems\":1,\"minItems\":1,"
            "\"type\":\"array\"}},\"required\":[\"units\"],\"type\":\"object\"}");
}

}  // namespace

}  // namespace ai_schema_test
