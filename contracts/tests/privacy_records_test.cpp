/*
 * Fixes the JSON forms of privacy findings and their locations, burned text, consent decisions,
 * egress log entries and extra hosts, along with the counting and sorting of findings. Most checks
 * on a finding start from one pair, the object from sample() and its text kStored, which must be
 * changed together. Variants are made by editing that text with replace, then read and compared by
 * result or error wording. Reading is stricter than it is rigid: object and array forms are both
 * accepted, but duplicates, missing required fields and wrong types are refused.
 */
#include <gtest/gtest.h>

#include <string>

#include "contracts/json/dialect.hpp"
#include "contracts/privacy_records.hpp"

namespace privacy_records_test {

using namespace contracts::privacy;
namespace json = contracts::json;

namespace {

// Leaves the resolution and its two optional companions unset, so kStored also states their
// defaults: PENDING, null and null.
PrivacyFinding sample() {
  PrivacyFinding f;
  f.id = "f1";
  f.subject_type = "script";
  f.subject_id = "s1";
  f.category = PiiCategory::NifNie;
  f.severity = PrivacySeverity::Critical;
  f.location = TextLocation{3, 12};
  f.excerpt_masked = "12•••••8Z";
  f.detector = "regex";
  f.rule = "ES_DNI";
  // A float, not a double. This is why the text form can show 0.85 while the value form shows more
  // digits.
  f.confidence = 0.85f;
  f.created_at = "2024-01-02T03:04:05Z";
  return f;
}

// The exact text for sample(), with keys in declaration order and the location's tag first. It is
// compared byte for byte and also serves as the base for the edited inputs below.
const std::string kStored =
    R"({"id":"f1","subject_type":"script","subject_id":"s1","category":"NIF_NIE","severity":"CRITICAL",)"
    R"("location":{"type":"TEXT","char_start":3,"char_end":12},"excerpt_masked":"12•••••8Z","detector":"regex",)"
    R"("rule":"ES_DNI","confidence":0.85,"resolution":"PENDING","resolved_at":null,"resolution_note":null,)"
    R"("created_at":"2024-01-02T03:04:05Z"})";

// Replaces the first match only. A pattern that is not found fails the test and leaves the text as
// it was; without that check an outdated pattern would let a case run on unedited input.
std::string replace(std::string s, std::string_view from, std::string_view to) {
  auto p = s.find(from);
  EXPECT_NE(p, std::string::npos) << from;
  if (p != std::string::npos) s.replace(p, from.size(), to);
  return s;
}

}  // namespace

// Each row pairs the wire name with the debug name, in enum order, since the row number is cast to
// the category.
TEST(PrivacyVocabularies, WireNamesDebugNamesAndShapes) {
  const char* categories[][2] = {{"NIF_NIE", "NifNie"},
                                 {"PHONE", "Phone"},
                                 {"EMAIL", "Email"},
                                 {"ADDRESS", "Address"},
                                 {"PERSON_NAME", "PersonName"},
                                 {"AGE_OR_DATE", "AgeOrDate"},
                                 {"MEDICAL_RECORD_NUMBER", "MedicalRecordNumber"},
                                 {"HOSPITAL_ID", "HospitalId"},
                                 {"HEALTH_CARD_NUMBER", "HealthCardNumber"},
                                 {"COMBINATION", "Combination"},
                                 {"OTHER", "Other"}};
  // The bound comes from the header while the rows are written here, so the table needs exactly
  // kPiiCategoryCount rows.
  for (std::size_t i = 0; i < kPiiCategoryCount; ++i) {
    auto c = static_cast<PiiCategory>(i);
    EXPECT_EQ(wire_name(c), categories[i][0]);
    EXPECT_EQ(debug_name(c), categories[i][1]);
    EXPECT_EQ(json::to_text(c), "\"" + std::string(categories[i][0]) + "\"");
    EXPECT_EQ(json::from_text<PiiCategory>(json::to_text(c)).value(), c);
  }
  struct Read {
    const char* text;
    bool ok;
  };
  // Each input goes through both the text reader and the value reader, which must agree on
  // accepting it. The plain name and the single-key object with null pass; other case, spaces,
  // positions and a second key do not.
  for (auto r : {Read{R"("CRITICAL")", true}, Read{R"("critical")", false}, Read{R"(" CRITICAL")", false},
                 Read{"0", false}, Read{R"({"LOW":null})", true}, Read{R"({"LOW":1})", false},
                 Read{"{}", false}, Read{R"({"LOW":null,"MEDIUM":null})", false}, Read{"null", false}}) {
    EXPECT_EQ(json::from_text<PrivacySeverity>(r.text).has_value(), r.ok) << r.text;
    auto v = json::parse_value(r.text);
    // All inputs are well-formed JSON, so a refusal has to come from the typed reader and not from
    // parsing.
    ASSERT_TRUE(v) << r.text;
    EXPECT_EQ(json::from_value<PrivacySeverity>(*v).has_value(), r.ok) << r.text;
  }
  EXPECT_EQ(json::from_text<FindingResolution>(R"({"REDACTED":null})").value(), FindingResolution::Redacted);
  EXPECT_EQ(as_string(EgressCategory::AudioTranscription), "AUDIO_TRANSCRIPTION");
  EXPECT_EQ(as_string(EgressVerdict::BlockedHost), "BLOCKED_HOST");
  EXPECT_FALSE(from_wire_name<EgressCategory>("audio_transcription"));
  // The third key of a finding is its resolution as a wire string. The lambda builds the changed
  // copy in place, leaving sample() as it is.
  EXPECT_EQ(privacy_finding_keys([] {
              auto f = sample();
              f.resolution = FindingResolution::DismissedFalsePositive;
              return f;
            }())[2],
            "DISMISSED_FALSE_POSITIVE");
}

// A location is one of three shapes chosen by its "type" tag. In an object the tag may stand
// anywhere, even after the fields it governs, so the reader cannot rely on seeing it first; in an
// array it must be the first element.
TEST(FindingLocation, ReadsTagAnywhereAndBothForms) {
  struct Case {
    const char* text;
    bool ok;
    // An empty string is found at position 0 of any message, so rows with "" assert the refusal
    // alone and not its wording.
    const char* error_part;
  };
  // Unknown object keys are skipped, yet an extra array element is refused. Offsets must be whole
  // numbers from 0 to 4294967295: one more fails, and so does 2.0. A start of 4294967295 with an
  // end of 9 is accepted, so reading does not check that start comes before end. Missing frame
  // fields are reported in declaration order, rect before track_id.
  const Case cases[] = {
      {R"({"type":"TEXT","char_start":3,"char_end":9})", true, ""},
      {R"({"char_start":3,"type":"TEXT","char_end":9})", true, ""},
      {R"({"char_start":3,"char_end":9,"type":"TEXT","extra":[1]})", true, ""},
      {R"(["TEXT",3,9])", true, ""},
      {R"(["TEXT",3])", false, "invalid length"},
      {R"(["TEXT",3,9,10])", false, ""},
      {R"({"type":"text","char_start":3,"char_end":9})", false, "`TEXT`, `FRAME`, `TRANSCRIPT`"},
      {R"({"type":"TEXT","type":"TEXT","char_start":3,"char_end":9})", false, "duplicate field `type`"},
      {R"({"char_start":3,"char_end":9})", false, "missing field `type`"},
      {R"([])", false, "missing field `type`"},
      {R"({"type":"TEXT","char_start":4294967295,"char_end":9})", true, ""},
      {R"({"type":"TEXT","char_start":-1,"char_end":9})", false, "u32"},
      {R"({"type":"TEXT","char_start":4294967296,"char_end":9})", false, "u32"},
      {R"({"type":"TEXT","char_start":2.0,"char_end":9})", false, "floating point"},
      {R"({"type":"FRAME","range":{"start_ns":1,"end_ns":2}})", false, "missing field `rect`"},
      {R"({"type":"FRAME","range":[1,2],"rect":[0,0,1,1]})", false, "missing field `track_id`"},
      {R"({"type":"FRAME","range":[1,2],"rect":[0,0,1,1],"track_id":null})", false, "null"},
      {R"(["FRAME",{"end_ns":2,"start_ns":1},{"x":0.1,"y":0.2,"w":0.3,"h":0.4},"t1"])", true, ""},
      {R"({"type":"TRANSCRIPT","range":[5,6]})", true, ""},
      {"null", false, ""},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<FindingLocation>(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text << (r ? "" : " -> " + r.error().text());
    if (!r) {
      EXPECT_NE(r.error().text().find(c.error_part), std::string::npos) << r.error().text();
    }
  }
  EXPECT_EQ(json::from_text<FindingLocation>(R"(["TEXT",3,9])").value(), FindingLocation(TextLocation{3, 9}));
  // The range and the rectangle may be arrays too, nested in the outer one. The rectangle's order
  // is x, y, w, h, as the keyed output further down confirms.
  auto frame = json::from_text<FindingLocation>(R"(["FRAME",[1,2],[0.1,0.2,0.3,0.4],"t1"])").value();
  EXPECT_EQ(frame, FindingLocation(FrameLocation{{1, 2}, {0.1, 0.2, 0.3, 0.4}, "t1"}));

  // Written with the tag first; the answer form sorts the keys; extra keys are not written back.
  auto text = json::from_text<FindingLocation>(R"({"char_start":3,"char_end":9,"type":"TEXT","x":1})").value();
  EXPECT_EQ(json::to_text(text), R"({"type":"TEXT","char_start":3,"char_end":9})");
  EXPECT_EQ(json::write_value(json::to_value(text)), R"({"char_end":9,"char_start":3,"type":"TEXT"})");
  // Sorting applies at each level, so "end_ns" precedes "start_ns" and the tag ends up last.
  EXPECT_EQ(json::write_value(json::to_value(frame)),
            R"({"range":{"end_ns":2,"start_ns":1},"rect":{"h":0.4,"w":0.3,"x":0.1,"y":0.2},"track_id":"t1","type":"FRAME"})");

  // Equality: case of the track matters, different alternatives never equal, 0.0 == -0.0.
  EXPECT_NE(FindingLocation(FrameLocation{{}, {}, "T1"}), FindingLocation(FrameLocation{{}, {}, "t1"}));
  // Both hold the numbers 0 and 0, so only the kind of location tells them apart.
  EXPECT_NE(FindingLocation(TextLocation{0, 0}), FindingLocation(TranscriptLocation{{0, 0}}));
  // Coordinates are compared as numbers; comparing raw bytes would make 0.0 and -0.0 differ.
  EXPECT_EQ(FindingLocation(FrameLocation{{}, {0.0, 0, 0, 0}, "t"}), FindingLocation(FrameLocation{{}, {-0.0, 0, 0, 0}, "t"}));
  EXPECT_EQ(location_type(frame), "FRAME");
}

TEST(PrivacyFinding, StoredTextAnswerFormAndReader) {
  EXPECT_EQ(json::to_text(sample()), kStored);
  auto answer = json::to_value(sample());
  // The value form holds a double, and 0.85f widened to double prints as 0.8500000238418579. The
  // text form prints the shorter 0.85 for the same float.
  EXPECT_EQ(json::write_value(answer["confidence"]), "0.8500000238418579");
  EXPECT_EQ(answer.begin().key(), "category");
  EXPECT_TRUE(answer["resolved_at"].is_null());
  // Narrowing the longer number gives back the same float, so the round trip is exact and plain
  // equality can be used.
  EXPECT_EQ(json::from_value<PrivacyFinding>(answer).value(), sample());
  EXPECT_EQ(json::from_text<PrivacyFinding>(kStored).value(), sample());

  // Drops both nullable fields from the text. They may be absent, whereas a missing severity is an
  // error.
  auto without_optionals = replace(replace(kStored, R"("resolved_at":null,)", ""), R"("resolution_note":null,)", "");
  struct Case {
    std::string text;
    bool ok;
    const char* error_part;
  };
  // A repeated key is refused even when the field is nullable and both values are null. With
  // subject_type and created_at both gone, the error names the earlier one. The array form needs
  // all 14 elements: the nullable ones cannot be left out, so 13 fails and so does 15. After the
  // value, white space is allowed but other characters are not.
  const Case cases[] = {
      {without_optionals, true, ""},
      {replace(kStored, R"("id":"f1",)", R"("id":"f1","note":{"a":[1,2]},)"), true, ""},
      {replace(kStored, R"("rule":"ES_DNI",)", R"("rule":"ES_DNI","rule":"X",)"), false, "duplicate field `rule`"},
      {replace(kStored, R"("resolved_at":null,)", R"("resolved_at":null,"resolved_at":null,)"), false,
       "duplicate field `resolved_at`"},
      {replace(kStored, R"("severity":"CRITICAL",)", ""), false, "missing field `severity`"},
      {replace(replace(kStored, R"("subject_type":"script",)", ""), R"(,"created_at":"2024-01-02T03:04:05Z")", ""),
       false, "missing field `subject_type`"},
      {replace(kStored, "0.85", "1"), true, ""},
      {replace(kStored, "0.85", "\"0.85\""), false, "invalid type"},
      {replace(kStored, "0.85", "null"), false, "invalid type: null"},
      {kStored + " x", false, "trailing characters"},
      {kStored + " \n\t", true, ""},
      {R"(["f1","script","s1","NIF_NIE","CRITICAL",["TEXT",3,12],"m","regex","ES_DNI",0.85,"PENDING",null,null,"t"])",
       true, ""},
      {R"(["f1","script","s1","NIF_NIE","CRITICAL",["TEXT",3,12],"m","regex","ES_DNI",0.85,"PENDING",null,null])",
       false, "invalid length 13"},
      {R"(["f1","script","s1","NIF_NIE","CRITICAL",["TEXT",3,12],"m","regex","ES_DNI",0.85,"PENDING",null,null,"t",1])",
       false, ""},
      {R"("f1")", false, ""},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<PrivacyFinding>(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text << (r ? "" : " -> " + r.error().text());
    if (!r) {
      EXPECT_NE(r.error().text().find(c.error_part), std::string::npos) << r.error().text();
    }
  }
  // A whole number is accepted for a float field, while the quoted "0.85" above is not.
  EXPECT_EQ(json::from_text<PrivacyFinding>(replace(kStored, "0.85", "1")).value().confidence, 1.0f);
  // Fields that were absent on reading come back as explicit nulls, so the rewritten text equals
  // kStored again.
  EXPECT_EQ(json::to_text(json::from_text<PrivacyFinding>(without_optionals).value()), kStored);
}

// Ids 0 to 3 get Low, Critical, Medium and Critical, with dates one day apart. All start as
// pending, the default left by sample().
TEST(PrivacyFinding, CriticalPendingCountAndSeverityOrder) {
  std::vector<PrivacyFinding> fs;
  const PrivacySeverity sev[] = {PrivacySeverity::Low, PrivacySeverity::Critical, PrivacySeverity::Medium,
                                 PrivacySeverity::Critical};
  for (int i = 0; i < 4; ++i) {
    auto f = sample();
    f.id = std::to_string(i);
    f.severity = sev[i];
    f.created_at = "2024-01-0" + std::to_string(i + 1) + "T00:00:00Z";
    fs.push_back(f);
  }
  EXPECT_EQ(count_critical_pending(fs), 2u);
  // Accepting the risk on id 1 takes it out of the count but not out of the list, leaving id 3 as
  // the only critical finding still pending.
  fs[1].resolution = FindingResolution::AcceptedRisk;
  EXPECT_EQ(count_critical_pending(fs), 1u);
  sort_by_severity(fs);
  std::string order;
  for (const auto& f : fs) order += f.id;
  // Most severe first: the critical 1 and 3, then medium 2, then low 0. Id 1 keeps its place
  // though it is resolved, so sorting ignores the resolution. Its lead over 3 fits both the input
  // order and the earlier date.
  EXPECT_EQ(order, "1320");
}

// The count in the result is worked out from the findings handed in, not supplied by the caller.
TEST(PrivacyScanResult, AnswerForm) {
  auto r = make_scan_result({}, "texto");
  EXPECT_EQ(json::write_value(json::to_value(r)),
            std::string(R"({"critical_pending":0,"disclaimer":")") + std::string(kScanDisclaimer) +
                R"(","findings":[],"redacted_text":"texto"})");
  auto f = sample();
  // The same finding twice counts as 2; equal ids are not merged.
  auto two = make_scan_result({f, f}, "x");
  EXPECT_EQ(two.critical_pending, 2u);
}

TEST(BurnedText, Forms) {
  BurnedText b{{1, 2}, "Hola"};
  EXPECT_EQ(json::to_text(b), R"({"range":{"start_ns":1,"end_ns":2},"text":"Hola"})");
  struct Case {
    const char* text;
    bool ok;
  };
  // Accepted rows all describe the same range and text, which lets the loop compare each of them
  // with b. Extra keys are ignored, but both fields are required and the range takes whole numbers
  // only.
  for (auto c : {Case{R"({"range":{"start_ns":1,"end_ns":2},"text":"Hola"})", true},
                 Case{R"([[1,2],"Hola"])", true}, Case{R"({"text":"Hola","range":[1,2],"x":3})", true},
                 Case{R"({"range":[1,2]})", false}, Case{R"({"range":[1,2],"text":5})", false},
                 Case{R"([[1,2]])", false}, Case{R"({"range":[1.5,2],"text":"a"})", false}}) {
    auto v = json::parse_value(c.text);
    ASSERT_TRUE(v);
    auto r = json::from_value<BurnedText>(*v);
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
    if (r) {
      EXPECT_EQ(*r, b);
    }
  }
  auto list = json::from_value<std::optional<std::vector<BurnedText>>>(nlohmann::json(nullptr));
  // Two layers are tested: the read itself must succeed, and the optional list inside it must be
  // empty.
  ASSERT_TRUE(list);
  EXPECT_FALSE(*list);
}

TEST(ConsentAndEgress, WriterForms) {
  ConsentDecision terms{"c1", ConsentScope::Project, std::nullopt, "*", "relay", "relay.example", true,
                        std::nullopt, 0, "2024-01-01T00:00:00Z", std::nullopt};
  auto v = json::to_value(terms);
  // All 11 fields are present even when empty, so a reader can count on each key and test for
  // null.
  EXPECT_EQ(v.size(), 11u);
  EXPECT_TRUE(v["project_id"].is_null());
  EXPECT_EQ(v["scope"], "PROJECT");
  EXPECT_TRUE(terms.standing());

  // Models a request without a body: the size is 0 and the content type, status and consent are
  // absent. They still appear as null among the 12 keys.
  EgressLogEntry get{"e1", "t", EgressCategory::Bibliography, "api.openalex.org", "GET", "/works",
                     EgressVerdict::Allowed, 0, std::nullopt, std::nullopt, std::nullopt, "evidence.openalex"};
  auto e = json::to_value(get);
  EXPECT_EQ(e.size(), 12u);
  for (const char* k : {"content_type", "status", "consent_id"}) EXPECT_TRUE(e[k].is_null()) << k;
  // Once there is a response, the status is written as a number and not as text.
  get.status = 200;
  EXPECT_EQ(json::to_value(get)["status"], 200);
}

// Extra hosts are stored as an array of two-element arrays, host first and category second, not as
// an object keyed by host.
TEST(ConsentAndEgress, ExtraHosts) {
  EXPECT_EQ(write_extra_hosts({}), "[]");
  EXPECT_EQ(write_extra_hosts({{"a.example", EgressCategory::AiText}, {"b.example", EgressCategory::Bibliography}}),
            R"([["a.example","AI_TEXT"],["b.example","BIBLIOGRAPHY"]])");
  struct Case {
    const char* text;
    bool ok;
  };
  // The category may use either enum form, but each pair needs exactly two elements, a string as
  // host and the exact wire name. One bad pair refuses the whole list.
  for (auto c : {Case{"[]", true}, Case{R"([["a","AI_TEXT"],["b",{"AI_TEXT":null}]])", true},
                 Case{R"([["a"]])", false}, Case{R"([["a","AI_TEXT","x"]])", false}, Case{R"([[1,"AI_TEXT"]])", false},
                 Case{R"([["a","ai_text"]])", false}, Case{R"({"a":"AI_TEXT"})", false}}) {
    auto r = read_extra_hosts(nlohmann::json::parse(c.text));
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
  }
  auto r = read_extra_hosts(nlohmann::json::parse(R"([["b",{"AI_TEXT":null}]])"));
  EXPECT_EQ(r.value()[0].category, EgressCategory::AiText);
}

}  // namespace privacy_records_test
