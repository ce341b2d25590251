/*
 * Pins how the assistant's records are read from JSON and written back. Text goes through
 * `json::parse_value` and `json::from_value` inside `read_value`, and values return through
 * `json::to_value` with `json::write_value`, or through `json::to_text`. The tests check which
 * shapes are accepted, a telling piece of the error for those refused, and the exact bytes
 * written. Each test builds its own values, so none depends on another having run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "contracts/json/dialect.hpp"
#include "media/assistant/records.hpp"

namespace assistant_records_test {

namespace json = contracts::json;
namespace p = media::assistant::params;
using media::assistant::AssistantEdlArg;
using media::assistant::AssistantMode;
using media::assistant::AssistantOpKind;
using media::assistant::AssistantParams;
using media::assistant::AssistantPrepared;
using media::assistant::AssistantProposal;
using media::assistant::AssistantRejection;
using media::assistant::AssistantResult;
using media::assistant::CardVariant;
using media::assistant::parse_kind;

// The params read from a JSON text through the value reader (as command arguments are), or the
// reader's error text.

template <class T>
std::pair<bool, std::string> read_value(const std::string& text, T* out = nullptr) {
  // The "unparsable" prefix separates text that is not JSON at all from valid JSON of the wrong
  // shape, whose error comes back exactly as the reader wrote it.
  auto v = json::parse_value(text);
  if (!v) return {false, "unparsable: " + v.error().text()};
  auto r = json::from_value<T>(*v);
  if (!r) return {false, r.error().text()};
  // Written only on success, so after a refusal the caller's value is still what it was before the
  // call.
  if (out) *out = std::move(*r);
  return {true, ""};
}

// Runs each text through the reader and compares both the verdict and, for refusals, a fragment of
// the message, so a text refused for some other reason also fails the test.
TEST(AssistantParamsCodec, ReadsAndRefusesAsTheFormAsks) {
  struct Case {
    const char* text;
    bool ok;
    const char* error_has;  // a piece of the reader's error when refused
  };
  // Durations must be written as integers within 32 unsigned bits: 500.0 is refused although it is
  // whole, and 4294967296 is one past the largest value. Names match by exact case. Keys foreign
  // to the chosen type are ignored, as in the CUT with a title and a scale. The array form must
  // have exactly the right length: CHAPTER takes three entries, so two or four are refused.
  const Case cases[] = {
      {R"({"type":"TRANSITION","style":"FADE","duration_ms":500})", true, ""},
      {R"({"type":"TRANSITION","style":"FADE","duration_ms":500.0})", false, "u32"},
      {R"({"type":"TRANSITION","style":"FADE","duration_ms":-1})", false, "u32"},
      {R"({"type":"TRANSITION","style":"FADE","duration_ms":4294967296})", false, "u32"},
      {R"({"type":"TRANSITION","style":"fade","duration_ms":500})", false, "fade"},
      {R"({"type":"cut","text":""})", false, "CHAPTER"},
      {R"({"type":"Cut","text":""})", false, "CHAPTER"},
      {R"({"text":""})", false, "type"},
      {R"({"type":"CUT","text":"a b","title":"x","scale":2})", true, ""},
      {R"({"type":"CONTEXT_CARD","title":"t","body":"b","variant":"FULL","duration_ms":4000,"grounded_in":"g","origin":"o"})",
       false, "duration_ns"},
      {R"({"type":"CONTEXT_CARD","title":"t","body":"b","variant":{"SIDE":null},"duration_ns":4000000000,"grounded_in":"g","origin":"o"})",
       true, ""},
      {R"({"type":"CONTEXT_CARD","title":"t","body":"b","variant":"Side","duration_ns":4000000000,"grounded_in":"g","origin":"o"})",
       false, "Side"},
      {R"({"type":"CITATION_LABEL","source_id":"s","label":"L"})", true, ""},
      {R"({"type":"CITATION_LABEL","source_id":"s","claim_id":null})", false, "label"},
      {R"({"type":"REGION_HIGHLIGHT","region":[0,0,1,1],"focus":1,"text":"","element":"e1"})", false, "boolean"},
      {R"({"type":"REGION_HIGHLIGHT","region":[0,0,1,1],"focus":true,"text":"","element":"e1"})", true, ""},
      {R"(["CHAPTER","Inicio",true])", true, ""},
      {R"(["CHAPTER","Inicio"])", false, "length"},
      {R"(["CHAPTER","Inicio",true,1])", false, "length"},
      {R"([])", false, "type"},
      {R"("CUT")", false, ""},
      {R"(null)", false, ""},
      {R"({"type":"ZOOM_EMPHASIS","scale":null})", false, "null"},
  };
  for (const auto& c : cases) {
    AssistantParams out;
    const auto [ok, error] = read_value<AssistantParams>(c.text, &out);
    EXPECT_EQ(ok, c.ok) << c.text << " -> " << error;
    if (!c.ok) {
      // An empty `error_has` is found in any string, so the bare "CUT" and null cases check only
      // that the text is refused.
      EXPECT_NE(error.find(c.error_has), std::string::npos) << c.text << " -> " << error;
    }
  }
}

// One variable is read into again and again, so the reads use ASSERT: going on after a failed read
// would compare the value left by the previous one.
TEST(AssistantParamsCodec, ValuesReadAsTheirFields) {
  AssistantParams v;
  // The JSON integer 2 is accepted for a floating-point field, unlike the reverse case of 500.0
  // for an integer duration.
  ASSERT_TRUE(read_value<AssistantParams>(R"({"type":"ZOOM_EMPHASIS","scale":2})", &v).first);
  EXPECT_EQ(v, AssistantParams(p::ZoomEmphasis{2.0}));
  ASSERT_TRUE(read_value<AssistantParams>(R"(["CHAPTER","Inicio",true])", &v).first);
  EXPECT_EQ(v, AssistantParams(p::Chapter{"Inicio", true}));
  ASSERT_TRUE(read_value<AssistantParams>(R"({"type":"CUT","text":"a b","title":"x","scale":2})", &v).first);
  EXPECT_EQ(v, AssistantParams(p::Cut{"a b"}));
  // A missing optional field and an explicit null read as the same value. Writing therefore cannot
  // keep the difference: both come out with "subtitle":null, and with the keys in alphabetical
  // order.
  for (const char* text : {R"({"type":"LOWER_THIRD","text":"Dra. Ruiz"})", R"({"type":"LOWER_THIRD","text":"Dra. Ruiz","subtitle":null})"}) {
    ASSERT_TRUE(read_value<AssistantParams>(text, &v).first) << text;
    EXPECT_EQ(v, AssistantParams(p::LowerThird{"Dra. Ruiz", std::nullopt}));
    EXPECT_EQ(json::write_value(json::to_value(v)), R"({"subtitle":null,"text":"Dra. Ruiz","type":"LOWER_THIRD"})");
  }
}

// JSON has no infinity or NaN, so both are written as null. The scale is not optional, which makes
// such a value one that can be written but not read back.
TEST(AssistantParamsCodec, NonFiniteFloatIsWrittenNullAndRefusedBack) {
  const AssistantParams v = p::ZoomEmphasis{std::numeric_limits<double>::infinity()};
  const std::string text = json::write_value(json::to_value(v));
  EXPECT_EQ(text, R"({"scale":null,"type":"ZOOM_EMPHASIS"})");
  EXPECT_FALSE(read_value<AssistantParams>(text).first);
  // `to_text` keeps a different order from `write_value` above: the type first, then the fields in
  // the order they are initialised here, with the region as an object with named sides.
  EXPECT_EQ(json::to_text(AssistantParams(p::SectionFrame{{0.1, 0.2, 0.3, 0.4}, std::nan(""), "", "e1"})),
            R"({"type":"SECTION_FRAME","region":{"x":0.1,"y":0.2,"w":0.3,"h":0.4},"scale":null,"text":"","element":"e1"})");
}

TEST(AssistantOpKindNames, ExactBytesOnly) {
  EXPECT_EQ(parse_kind("CUT"), AssistantOpKind::Cut);
  EXPECT_EQ(parse_kind("SECTION_FRAME"), AssistantOpKind::SectionFrame);
  // Near misses in case, surrounding spaces or length give nullopt; names are neither trimmed nor
  // folded before matching.
  for (const char* name : {"cut", " CUT", "CUT ", "", "Cut", "CUTS"}) EXPECT_EQ(parse_kind(name), std::nullopt) << name;
  // The cast relies on the enumerators running from 0 to kOpKinds - 1 without gaps. The loop ties
  // the JSON name of each kind to `kind_name`, so the two cannot drift apart.
  for (std::size_t i = 0; i < media::assistant::kOpKinds; ++i) {
    const auto kind = static_cast<AssistantOpKind>(i);
    EXPECT_EQ(json::to_text(kind), "\"" + std::string(media::assistant::kind_name(kind)) + "\"");
  }
  AssistantOpKind k{};
  // A kind may also arrive as an object with its name as the key and null as the value, the same
  // form that the card variant accepts.
  ASSERT_TRUE(read_value<AssistantOpKind>(R"({"CUT":null})", &k).first);
  EXPECT_EQ(k, AssistantOpKind::Cut);
}

TEST(AssistantCommandRecords, ArgumentsAndResults) {
  AssistantEdlArg arg;
  // Unknown keys are skipped, and the array form below fills the same field by position.
  ASSERT_TRUE(read_value<AssistantEdlArg>(R"({"edl_id":"e","extra":[1]})", &arg).first);
  EXPECT_EQ(arg.edl_id, "e");
  ASSERT_TRUE(read_value<AssistantEdlArg>(R"(["e2"])", &arg).first);
  EXPECT_EQ(arg.edl_id, "e2");
  for (const char* bad : {"{}", R"({"edl_id":7})"}) EXPECT_FALSE(read_value<AssistantEdlArg>(bad).first) << bad;
  EXPECT_NE(read_value<AssistantEdlArg>("{}").second.find("edl_id"), std::string::npos);

  // The distinct numbers in the two ranges make a swap of ranges or of their ends visible in the
  // round trip.
  AssistantProposal prop{"id1", AssistantOpKind::Cut, {1, 2}, {3, 4}, "s", "r", p::Cut{"x"}, false};
  auto written = json::to_value(prop);
  AssistantProposal back;
  ASSERT_TRUE(read_value<AssistantProposal>(json::write_value(written), &back).first);
  EXPECT_EQ(back, prop);
  // Taking one key out of an otherwise good record shows that the flag has no default on reading
  // and that the error names the missing field.
  written.erase("needs_manual_review");
  const auto [ok, error] = read_value<AssistantProposal>(json::write_value(written));
  EXPECT_FALSE(ok);
  EXPECT_NE(error.find("needs_manual_review"), std::string::npos) << error;

  EXPECT_EQ(json::write_value(json::to_value(AssistantRejection{"CUT", "R", "x", "y", std::nullopt})),
            R"({"kind":"CUT","range":null,"reason":"x","rule":"R","summary":"y"})");
  // The four counts are given by position, so each has its own number: 1 sentence, 2 sources, 3
  // screen elements and 4 clicks. Equal numbers would hide a mix-up.
  const auto prepared = json::to_value(AssistantPrepared{false, "no", std::nullopt, 1, 2, 3, 4});
  EXPECT_EQ(json::write_value(prepared),
            R"({"available":false,"clicks":4,"pending":null,"reason":"no","screen_elements":3,"sentences":1,"sources":2})");
  // Fields left at their defaults are still written: revision 0, a null model and empty arrays, so
  // a consumer finds the same keys in a result with nothing in it.
  AssistantResult offline;
  offline.mode = AssistantMode::Offline;
  offline.edl_id = "e";
  EXPECT_EQ(json::write_value(json::to_value(offline)),
            R"({"edl_id":"e","edl_revision":0,"mode":"OFFLINE","model":null,"notes":[],"proposals":[],"rejected":[]})");
}

}  // namespace assistant_records_test
