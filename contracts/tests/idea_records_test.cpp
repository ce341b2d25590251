// The JSON documents of the library: ideas, editorial lines, conflict disclosures and search
// strategies, in their stored text, answer and array forms, and the texts of their refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "contracts/editorial_records.hpp"
#include "contracts/idea_records.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/tests/json_checks.hpp"

namespace idea_records_test {

using namespace contracts;
namespace json = contracts::json;

using json_checks::text_error;
using json_checks::value_text_error;
using json_checks::keys_of;

namespace {

// Replaces the first `"key":<value>` of a compact object text by `"key":<with>`, or removes the
// member when `with` is empty. The value must be a scalar or a flat array.
std::string edit(std::string text, std::string_view key, std::string_view with) {
  // The quotes and the colon are part of the search, so the key id can't match inside
  // "identity_id":. A key that isn't in the text fails the test and hands the text back unchanged.
  const std::string k = "\"" + std::string(key) + "\":";
  auto at = text.find(k);
  EXPECT_NE(at, std::string::npos) << key;
  if (at == std::string::npos) return text;
  std::size_t end = at + k.size();
  if (text[end] == '[') {
    // The array ends at the first ] followed by a comma or a brace. If one of the two pairs is
    // absent, find gives npos, the largest value, and min takes the other. In
    // ["hypertension[MeSH]"," "] the inner ] is followed by a quote, so it is passed over.
    end = std::min(text.find("],", end), text.find("]}", end)) + 1;
  } else if (text[end] == '"') {
    // One past the closing quote: the quotes belong to the replaced value, so a new string has to
    // bring its own.
    end = text.find('"', end + 1) + 1;
  } else {
    // Numbers, true, false and null run up to the next delimiter, which stays outside the replaced
    // range.
    end = text.find_first_of(",}", end);
  }
  // Empty means removal, so a caller that wants an empty JSON string must pass its two quotes.
  if (with.empty()) {
    // Drop the member and the comma that joins it to its neighbour.
    if (text[end] == ',') return text.erase(at, end + 1 - at);
    // The last member has no comma after it, so the one before it goes instead. This needs at
    // least one member ahead of it; otherwise the opening brace would be erased.
    return text.erase(at - 1, end - at + 1);
  }
  // The count is the length of the old value alone. For "priority":3 it is 1, and the key stays in
  // place.
  return text.replace(at + k.size(), end - at - k.size(), with);
}

// The common checks of a stored document: the exact stored text, the sorted answer with the same
// content, the reading back by both readers, the array form of exactly N values, an unknown key
// skipped, a repeated key refused, nothing but whitespace after it.
template <class T>
void check_document(const T& record, const std::string& stored, const std::vector<std::string>& sorted_keys,
                    const std::string& type_name) {
  // Adds the type name to the failures below, since the same checks run for several types and
  // twice for Idea.
  SCOPED_TRACE(type_name);
  EXPECT_EQ(json::to_text(record), stored);
  const nlohmann::json value = json::to_value(record);
  // nlohmann::json keeps object keys in a sorted map, so the answer lists them in byte order
  // however the struct declares them. The expected list must be sorted the same way.
  EXPECT_EQ(keys_of(value), sorted_keys);
  // Same values: a 32-bit float is its widened 64-bit value in the answer.
  const nlohmann::json parsed = json::parse_value(stored).value();
  for (const auto& k : sorted_keys) {
    if (value[k].is_number_float()) {
      // Parsing the text 0.85 gives the double nearest to 0.85, while the answer holds
      // 0.8500000238418579. Both narrow to the same float; compared as doubles they would differ.
      EXPECT_EQ(static_cast<float>(parsed[k].get<double>()), static_cast<float>(value[k].get<double>())) << k;
    } else {
      EXPECT_EQ(parsed[k], value[k]) << k;
    }
  }
  // The text checks above would still pass if a reader lost a field; comparing whole records
  // catches that for the text reader and the value reader alike.
  EXPECT_EQ(json::from_text<T>(stored).value(), record);
  EXPECT_EQ(json::from_value<T>(value).value(), record);
  EXPECT_EQ(json::from_text<T>(" \n" + stored + "\t\r\n ").value(), record);
  EXPECT_EQ(text_error<T>(stored + " x"), "trailing characters");

  // The array form: every value in declaration order.
  const auto ordered = nlohmann::ordered_json::parse(stored);
  // Stops here when the counts differ, because the lengths in the messages below are computed from
  // sorted_keys.
  ASSERT_EQ(ordered.size(), sorted_keys.size());
  // The values come from an ordered_json, which keeps the members as they stand in the text. A
  // plain json would sort them by key, and each value would land in another field's position.
  nlohmann::ordered_json values = nlohmann::ordered_json::array();
  for (const auto& [k, v] : ordered.items()) values.push_back(v);
  const std::string array_text = values.dump();
  const nlohmann::json array = json::parse_value(array_text).value();
  EXPECT_EQ(json::from_text<T>(array_text).value(), record);
  EXPECT_EQ(json::from_value<T>(array).value(), record);
  const std::string n = std::to_string(sorted_keys.size());
  auto short_array = array;
  short_array.erase(short_array.size() - 1);
  // For the 21 fields of Idea the shortened array holds 20 values, so the message reads: invalid
  // length 20, expected struct Idea with 21 elements.
  EXPECT_EQ(value_text_error<T>(json::write_value(short_array)),
            "invalid length " + std::to_string(sorted_keys.size() - 1) + ", expected struct " + type_name + " with " +
                n + " elements");
  auto long_array = array;
  long_array.push_back(nullptr);
  // One surplus null has two expected messages. This check stops at the text left over after the
  // last field, while the next one reports the whole length, 22 for Idea.
  EXPECT_EQ(text_error<T>(json::write_value(long_array)), "trailing characters");
  EXPECT_EQ(value_text_error<T>(json::write_value(long_array)),
            "invalid length " + std::to_string(sorted_keys.size() + 1) + ", expected fewer elements in array");

  // Unknown keys of any shape are skipped and lost on the next write; a case variant is unknown.
  for (const char* extra : {R"("score":{"a":[1,{"b":null}]},)", R"("notes":[1,2],)", R"("x":null,)",
                            R"("ID":"other",)"}) {
    // Each extra ends with a comma and goes right after a new opening brace; substr(1) drops the
    // old one. The unknown key is thus met before the known ones.
    const std::string with_extra = "{" + std::string(extra) + stored.substr(1);
    auto back = json::from_text<T>(with_extra);
    ASSERT_TRUE(back) << back.error().text();
    // Equal text also shows that "ID":"other" did not touch the value of id.
    EXPECT_EQ(json::to_text(*back), stored);
  }
  // A key given twice is refused, even with equal values.
  const std::string twice = "{\"id\":\"a\"," + stored.substr(1);
  // The added id comes first and the record's own id second, giving {"id":"a","id":"i1",... for
  // the sample idea. The key is fixed here, so a type passed to this template needs an id field.
  EXPECT_EQ(text_error<T>(twice), "duplicate field `id`");
  // Anything but an object or an array.
  EXPECT_EQ(value_text_error<T>("\"x\""), "invalid type: string \"x\", expected struct " + type_name);
  EXPECT_EQ(value_text_error<T>("null"), "invalid type: null, expected struct " + type_name);
  // Many fields are missing, but the message names just one: id, which stands first in each of the
  // stored texts.
  EXPECT_EQ(text_error<T>("{}"), "missing field `id`");
}

// One refused document. The what label appears only in the failure output; input goes to the
// reader, and message must match the error exactly, without a position.
struct Refusal {
  const char* what;
  std::string input;
  std::string message;
};

// Runs each case through text_error and carries on after a mismatch, so one run shows all the
// wrong messages of a table.
template <class T>
void check_refusals(const std::vector<Refusal>& refusals) {
  for (const auto& r : refusals) {
    EXPECT_EQ(text_error<T>(r.input), r.message) << r.what << ": " << r.input;
  }
}

// ---- samples --------------------------------------------------------------------------------------

Idea sample_idea() {
  // Sets all six optional fields, so the tests can remove or null any of them and see the
  // difference. It must stay in step with kIdeaText, which spells out the same values.
  Idea i;
  i.id = "i1";
  i.identity_id = "me";
  i.line_id = "l1";
  i.title = "Mitos del colesterol";
  i.summary = "Resumen";
  i.origin = IdeaOrigin::PubmedQuery;
  i.origin_ref = "PMID:123";
  i.origin_date = "2024-05-01";
  i.audience = Audience::Patients;
  i.suggested_kind = PieceKind::PostX;
  i.rationale = "Porque sí";
  // Deliberately out of alphabetical order: the stored text must keep the list order as given.
  i.source_ids = {"s2", "s1"};
  i.status = IdeaStatus::Postponed;
  i.priority = 3;
  // This value has no exact binary form, so it tells the short stored text 0.85 apart from the
  // widened number in answers.
  i.relevance = 0.85f;
  i.tags = {"lípidos"};
  i.decision_reason = "luego";
  i.postponed_until = "2024-07-01";
  i.converted_script_id = "sc1";
  i.created_at = "2024-05-01T10:00:00Z";
  i.updated_at = "2024-05-02T10:00:00Z";
  return i;
}

// Members stand in declaration order, which the array form relies on as well. The refusal cases
// are made by editing this text, so it has to be compact, without spaces after colons or commas.
const std::string kIdeaText =
    R"({"id":"i1","identity_id":"me","line_id":"l1","title":"Mitos del colesterol","summary":"Resumen",)"
    R"("origin":"PUBMED_QUERY","origin_ref":"PMID:123","origin_date":"2024-05-01","audience":"PATIENTS",)"
    R"("suggested_kind":"POST_X","rationale":"Porque sí","source_ids":["s2","s1"],"status":"POSTPONED",)"
    R"("priority":3,"relevance":0.85,"tags":["lípidos"],"decision_reason":"luego","postponed_until":"2024-07-01",)"
    R"("converted_script_id":"sc1","created_at":"2024-05-01T10:00:00Z","updated_at":"2024-05-02T10:00:00Z"})";

// The counterpart of sample_idea: what isn't set here keeps its default, which shows in the stored
// text as empty strings, empty lists, priority 0, status NEW and null optionals.
Idea bare_idea() {
  Idea i;
  i.id = "i2";
  i.origin = IdeaOrigin::Manual;
  // A whole number, to show that the stored text keeps the fraction and writes 6.0, not 6.
  i.relevance = 6.0f;
  return i;
}

// The six unset optionals are written as null and not left out, so a bare idea has the same 21
// keys as a full one.
const std::string kBareIdeaText =
    R"({"id":"i2","identity_id":"","line_id":null,"title":"","summary":"","origin":"MANUAL","origin_ref":"",)"
    R"("origin_date":"","audience":null,"suggested_kind":null,"rationale":"","source_ids":[],"status":"NEW",)"
    R"("priority":0,"relevance":6.0,"tags":[],"decision_reason":null,"postponed_until":null,)"
    R"("converted_script_id":null,"created_at":"","updated_at":""})";

// Shared by both idea samples. Its size also serves as the field count in the array checks, so a
// new field must be added here as well as in both texts.
const std::vector<std::string> kIdeaSorted{
    "audience",    "converted_script_id", "created_at",      "decision_reason", "id",         "identity_id",
    "line_id",     "origin",              "origin_date",     "origin_ref",      "postponed_until", "priority",
    "rationale",   "relevance",           "source_ids",      "status",          "suggested_kind",  "summary",
    "tags",        "title",               "updated_at"};

EditorialLine sample_line() {
  EditorialLine l;
  l.id = "l1";
  l.identity_id = "me";
  l.name = "Cardiología";
  l.audience = Audience::GeneralPublic;
  l.keywords = {"corazón", "tensión"};
  // The brackets inside a string test edit as well as the reader, and the single space shows that
  // a blank query is neither trimmed nor dropped.
  l.pubmed_queries = {"hypertension[MeSH]", " "};
  l.cadence_days = 7;
  l.exclusions = {};
  l.evidence_types = {EvidenceType::Guideline, EvidenceType::Preprint};
  l.language_notes = "tú";
  l.archived = false;
  l.created_at = "t0";
  l.updated_at = "t1";
  return l;
}

// The empty exclusions list is written as [], and the enum values inside evidence_types use the
// same upper-case names as a single enum field.
const std::string kLineText =
    R"({"id":"l1","identity_id":"me","name":"Cardiología","audience":"GENERAL_PUBLIC","keywords":["corazón","tensión"],)"
    R"("pubmed_queries":["hypertension[MeSH]"," "],"cadence_days":7,"exclusions":[],)"
    R"("evidence_types":["GUIDELINE","PREPRINT"],"language_notes":"tú","archived":false,"created_at":"t0",)"
    R"("updated_at":"t1"})";

const std::vector<std::string> kLineSorted{"archived",       "audience",   "cadence_days",   "created_at",
                                           "evidence_types", "exclusions", "id",             "identity_id",
                                           "keywords",       "language_notes", "name",       "pubmed_queries",
                                           "updated_at"};

ConflictDisclosure sample_conflict() {
  ConflictDisclosure c;
  c.id = "c1";
  c.identity_id = "me";
  c.entity = "Farma S.A.";
  c.relationship = "honorarios";
  c.products = {"Estatina X"};
  // Two topics against one product, so swapped lists would show in the stored text.
  c.topics = {"colesterol", "lípidos"};
  c.period_start = "2024-01-01";
  c.period_end = "2023-12-31";  // before the start: the record does not check
  c.statement = "He recibido honorarios de Farma S.A.";
  c.sponsored_content = true;
  c.created_at = "t0";
  c.updated_at = "t1";
  return c;
}

// The period is stored as given, with its end before its start, and it is read back without
// complaint.
const std::string kConflictText =
    R"({"id":"c1","identity_id":"me","entity":"Farma S.A.","relationship":"honorarios","products":["Estatina X"],)"
    R"("topics":["colesterol","lípidos"],"period_start":"2024-01-01","period_end":"2023-12-31",)"
    R"("statement":"He recibido honorarios de Farma S.A.","sponsored_content":true,"created_at":"t0","updated_at":"t1"})";

const std::vector<std::string> kConflictSorted{"created_at", "entity",       "id",           "identity_id",
                                               "period_end", "period_start", "products",     "relationship",
                                               "sponsored_content", "statement", "topics",   "updated_at"};

SearchStrategy sample_strategy() {
  SearchStrategy s;
  s.id = "st1";
  s.focus_area_id = "fa1";
  s.provider = "crossref";
  s.purpose = StrategyPurpose::Guidelines;
  // The quotes in the query have to be escaped in the stored text and come back unescaped.
  s.query = "\"heart failure\"[tiab]";
  s.explanation = "";
  s.origin = StrategyOrigin::UserEdited;
  s.enabled = true;
  // The largest 32-bit unsigned value; one more is refused in the SearchStrategy table below.
  s.recency_days = 4294967295u;
  s.last_run_at = "2024-05-01T10:00:00Z";
  s.last_outcome = "OK";
  // Zero is a present value and must be written as 0; only an unset count becomes null.
  s.last_result_count = 0;
  s.created_at = "t0";
  s.updated_at = "t1";
  return s;
}

// The raw string keeps the backslashes, so the text holds \" exactly as JSON needs it.
const std::string kStrategyText =
    R"({"id":"st1","focus_area_id":"fa1","provider":"crossref","purpose":"GUIDELINES",)"
    R"("query":"\"heart failure\"[tiab]","explanation":"","origin":"USER_EDITED","enabled":true,)"
    R"("recency_days":4294967295,"last_run_at":"2024-05-01T10:00:00Z","last_outcome":"OK","last_result_count":0,)"
    R"("created_at":"t0","updated_at":"t1"})";

const std::vector<std::string> kStrategySorted{
    "created_at",  "enabled",     "explanation", "focus_area_id", "id",      "last_outcome", "last_result_count",
    "last_run_at", "origin",      "provider",    "purpose",       "query",   "recency_days", "updated_at"};

}  // namespace

// Idea runs twice, once with its optionals set and once without, because null members must survive
// both the object form and the array form. The other types run once.
TEST(LibraryDocuments, FormsOfEveryRecord) {
  check_document(sample_idea(), kIdeaText, kIdeaSorted, "Idea");
  check_document(bare_idea(), kBareIdeaText, kIdeaSorted, "Idea");
  check_document(sample_line(), kLineText, kLineSorted, "EditorialLine");
  check_document(sample_conflict(), kConflictText, kConflictSorted, "ConflictDisclosure");
  check_document(sample_strategy(), kStrategyText, kStrategySorted, "SearchStrategy");
}

TEST(Idea, RelevanceIsAShortF32InTextAndWidenedInAnswers) {
  // Answers carry the float converted to double without rounding to its short decimal form, so the
  // comparison can be exact.
  EXPECT_EQ(json::to_value(sample_idea())["relevance"].get<double>(), static_cast<double>(0.85f));
  // Written out, the widened number shows the digits that the stored text hides:
  // 0.8500000238418579 here against 0.85 there.
  EXPECT_EQ(json::write_value(json::to_value(sample_idea())["relevance"]), "0.8500000238418579");
  Idea i = bare_idea();
  struct Case {
    const char* given;
    float read;
    const char* written;
  };
  // Input and output may differ in form: 50 is read as an integer text and written as 50.0, while
  // 0.045 and -2.5e-7 come back as they were given.
  const Case cases[] = {{"50", 50.0f, "50.0"}, {"0.045", 0.045f, "0.045"}, {"-2.5e-7", -2.5e-7f, "-2.5e-7"},
                        {"1e20", 1e20f, "100000000000000000000.0"}};
  for (const auto& c : cases) {
    auto back = json::from_text<Idea>(edit(kBareIdeaText, "relevance", c.given));
    ASSERT_TRUE(back) << c.given << back.error().text();
    EXPECT_EQ(back->relevance, c.read) << c.given;
    if (std::string_view(c.written) != "100000000000000000000.0") {
      // Putting the expected text in place of the written one must change nothing. If 50 had been
      // written as 50, the edit to 50.0 would make the two sides differ.
      EXPECT_EQ(edit(json::to_text(*back), "relevance", c.written), json::to_text(*back)) << c.given;
    }
  }
  // JSON has no NaN, so it is written as null. Since relevance is not optional, that text can't be
  // read back: the round trip ends in a refusal.
  i.relevance = std::numeric_limits<float>::quiet_NaN();
  EXPECT_NE(json::to_text(i).find(R"("relevance":null)"), std::string::npos);
  EXPECT_EQ(text_error<Idea>(json::to_text(i)), "invalid type: null, expected f32");
}

TEST(Idea, AbsentOptionalsAndRefusals) {
  // The six optional keys may be absent or null.
  std::string without = kIdeaText;
  for (const char* k : {"line_id", "audience", "suggested_kind", "decision_reason", "postponed_until",
                        "converted_script_id"}) {
    // An empty replacement removes the member, so after the loop the text has 15 of its 21 keys.
    without = edit(without, k, "");
  }
  auto read = json::from_text<Idea>(without);
  ASSERT_TRUE(read) << read.error().text();
  Idea expected = sample_idea();
  expected.line_id.reset();
  expected.audience.reset();
  expected.suggested_kind.reset();
  expected.decision_reason.reset();
  expected.postponed_until.reset();
  expected.converted_script_id.reset();
  EXPECT_EQ(*read, expected);
  // Writing brings the absent key back as null in its declared third place. The offset is the
  // opening brace, 1, plus "id":"i1", with its comma, 10, plus "identity_id":"me", with its comma,
  // 19, which makes 30.
  EXPECT_EQ(json::to_text(*read).find(R"("line_id":null)"), 30u);

  const std::string status_list = "expected one of `NEW`, `ACCEPTED`, `POSTPONED`, `DISCARDED`, `CONVERTED`";
  // Each input is the valid text with one member changed, so the message can only come from that
  // member. Out of range and wrong type are told apart: 256 and -1 are an invalid value for u8,
  // but 3.0 is an invalid type although it is whole. A null enum gives the short message "expected
  // value", unlike a null string or list. 1e39 is a valid double but lies above the largest float,
  // about 3.4e38, and is refused instead of becoming infinity.
  check_refusals<Idea>({
      {"missing origin_date", edit(kIdeaText, "origin_date", ""), "missing field `origin_date`"},
      {"missing tags", edit(kIdeaText, "tags", ""), "missing field `tags`"},
      {"missing source_ids", edit(kIdeaText, "source_ids", ""), "missing field `source_ids`"},
      {"priority 256", edit(kIdeaText, "priority", "256"), "invalid value: integer `256`, expected u8"},
      {"priority -1", edit(kIdeaText, "priority", "-1"), "invalid value: integer `-1`, expected u8"},
      {"priority 3.0", edit(kIdeaText, "priority", "3.0"), "invalid type: floating point `3.0`, expected u8"},
      {"status lower case", edit(kIdeaText, "status", R"("new")"), "unknown variant `new`, " + status_list},
      {"status null", edit(kIdeaText, "status", "null"), "expected value"},
      {"title null", edit(kIdeaText, "title", "null"), "invalid type: null, expected a string"},
      {"relevance text", edit(kIdeaText, "relevance", R"("0.5")"), "invalid type: string \"0.5\", expected f32"},
      {"relevance beyond f32", edit(kIdeaText, "relevance", "1e39"),
       "invalid value: floating point `1000000000000000000000000000000000000000.0`, expected f32"},
      {"kind outside", edit(kIdeaText, "suggested_kind", R"("POST_Y")"), "unknown variant `POST_Y`, expected one of "
       "`SHORT_VIDEO_VERTICAL`, `LONG_VIDEO_HORIZONTAL`, `SCREEN_TUTORIAL`, `POST_LINKEDIN`, `POST_INSTAGRAM`, "
       "`POST_X`, `POST_FACEBOOK`, `THREAD`, `NEWSLETTER`, `CAROUSEL`, `SLIDE_DECK`, `RESEARCH_SUMMARY`, "
       "`VIDEO_CAPTION`, `SCRIPT`"},
      {"tags null", edit(kIdeaText, "tags", "null"), "invalid type: null, expected a sequence"},
      {"tag not a string", edit(kIdeaText, "tags", "[1]"), "invalid type: integer `1`, expected a string"},
  });
  // The upper bound of u8 is accepted; 256 in the table above is the first value refused.
  EXPECT_EQ(json::from_text<Idea>(edit(kIdeaText, "priority", "255")).value().priority, 255);
  EXPECT_EQ(json::from_text<Idea>(edit(kIdeaText, "audience", "null")).value().audience, std::nullopt);
  // An enum may also be given as an object with the variant name as its single key and null as its
  // content.
  EXPECT_EQ(json::from_text<Idea>(edit(kIdeaText, "audience", R"({"CONGRESS":null})")).value().audience,
            Audience::Congress);
}

TEST(Idea, SearchBodyJoinsSummaryAndRationale) {
  EXPECT_EQ(idea_search_body(sample_idea()), "Resumen Porque sí");
  // The separating space is added even when both parts are empty, so a bare idea gives one space
  // and not an empty string.
  EXPECT_EQ(idea_search_body(bare_idea()), " ");
  Idea i = bare_idea();
  i.summary = "  a ";
  // Nothing is trimmed: the two leading spaces and the one after a stay, and the separator makes a
  // second trailing space before the empty rationale.
  EXPECT_EQ(idea_search_body(i), "  a  ");
}

TEST(EditorialLine, EveryKeyRequiredAndNeverNull) {
  // All 13 keys of the stored text. A field added to the record must be added here too, or its
  // absence goes unchecked.
  const std::vector<std::string> fields{"id",         "identity_id",    "name",           "audience", "keywords",
                                        "pubmed_queries", "cadence_days", "exclusions", "evidence_types",
                                        "language_notes", "archived",     "created_at",     "updated_at"};
  for (const auto& f : fields) {
    // Removing updated_at takes the branch of edit for the last member; the other twelve are
    // followed by a comma.
    EXPECT_EQ(text_error<EditorialLine>(edit(kLineText, f, "")), "missing field `" + f + "`");
    // The wording for null depends on the field's type, so this only asks for some error. The
    // exact texts for an enum and a list are in the table below.
    EXPECT_NE(text_error<EditorialLine>(edit(kLineText, f, "null")), "") << f;
  }
  const std::string audiences =
      "expected one of `GENERAL_PUBLIC`, `PATIENTS`, `RESIDENTS`, `SPECIALISTS`, `RESEARCHERS`, `PRESS`, `CONGRESS`";
  // cadence_days is a u16, so -1 and 65536 fall just outside 0 to 65535, and a decimal point is
  // refused even for 7.0. In the evidence list the first element is valid, which shows that later
  // elements are checked too. A boolean does not accept 0.
  check_refusals<EditorialLine>({
      {"cadence -1", edit(kLineText, "cadence_days", "-1"), "invalid value: integer `-1`, expected u16"},
      {"cadence 65536", edit(kLineText, "cadence_days", "65536"), "invalid value: integer `65536`, expected u16"},
      {"cadence 7.5", edit(kLineText, "cadence_days", "7.5"), "invalid type: floating point `7.5`, expected u16"},
      {"cadence 7.0", edit(kLineText, "cadence_days", "7.0"), "invalid type: floating point `7.0`, expected u16"},
      {"audience null", edit(kLineText, "audience", "null"), "expected value"},
      {"audience lower", edit(kLineText, "audience", R"("press")"), "unknown variant `press`, " + audiences},
      {"evidence lower", edit(kLineText, "evidence_types", R"(["GUIDELINE","guideline"])"),
       "unknown variant `guideline`, expected one of `GUIDELINE`, `SYSTEMATIC_REVIEW`, `META_ANALYSIS`, "
       "`RANDOMIZED_TRIAL`, `OBSERVATIONAL`, `CASE_REPORT`, `NARRATIVE_REVIEW`, `PREPRINT`, `EDITORIAL`, `OTHER`, "
       "`UNKNOWN`"},
      {"keywords null", edit(kLineText, "keywords", "null"), "invalid type: null, expected a sequence"},
      {"archived as 0", edit(kLineText, "archived", "0"), "invalid type: integer `0`, expected a boolean"},
      {"name number", edit(kLineText, "name", "5"), "invalid type: integer `5`, expected a string"},
  });
  EXPECT_EQ(json::from_text<EditorialLine>(edit(kLineText, "cadence_days", "0")).value().cadence_days, 0);
  // Both ends of the u16 range are accepted, 0 above and 65535 here.
  EXPECT_EQ(json::from_text<EditorialLine>(edit(kLineText, "cadence_days", "65535")).value().cadence_days, 65535);
  // Empty lists and texts are kept as they are.
  EditorialLine empty{"l2", "me", "", Audience::Press, {}, {}, 0, {}, {}, "", true, "", ""};
  // The record above is filled by position, so its values must follow the declaration order, the
  // same order in which this text lists the keys.
  EXPECT_EQ(json::to_text(empty),
            R"({"id":"l2","identity_id":"me","name":"","audience":"PRESS","keywords":[],"pubmed_queries":[],)"
            R"("cadence_days":0,"exclusions":[],"evidence_types":[],"language_notes":"","archived":true,)"
            R"("created_at":"","updated_at":""})");
  EXPECT_EQ(json::from_text<EditorialLine>(json::to_text(empty)).value(), empty);
}

TEST(ConflictDisclosure, PeriodBoundsOptionalEverythingElseRequired) {
  // Takes out both bounds, the inner call first. Each call searches the text it is given, so the
  // order of the two doesn't matter.
  std::string open = edit(edit(kConflictText, "period_start", ""), "period_end", "");
  auto read = json::from_text<ConflictDisclosure>(open);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->period_start, std::nullopt);
  EXPECT_EQ(read->period_end, std::nullopt);
  // Absent bounds are written back as null, side by side in their declared places, so a stored
  // record regains its full set of keys.
  EXPECT_NE(json::to_text(*read).find(R"("period_start":null,"period_end":null)"), std::string::npos);
  EXPECT_EQ(json::from_text<ConflictDisclosure>(edit(kConflictText, "period_end", "null")).value().period_end,
            std::nullopt);

  // Empty texts and lists are valid values for required fields: the rule is that the key is there
  // with the right type, not that it has content.
  ConflictDisclosure bare{"c2", "me", "", "", {}, {}, std::nullopt, std::nullopt, "", false, "t0", "t0"};
  EXPECT_EQ(json::to_text(bare),
            R"({"id":"c2","identity_id":"me","entity":"","relationship":"","products":[],"topics":[],)"
            R"("period_start":null,"period_end":null,"statement":"","sponsored_content":false,"created_at":"t0",)"
            R"("updated_at":"t0"})");
  EXPECT_EQ(json::from_text<ConflictDisclosure>(json::to_text(bare)).value(), bare);

  // Optional doesn't mean untyped: period_start may be null but not a number. In the capitals case
  // entity is removed and Entity put first, so the variant is skipped as unknown and the real key
  // is reported missing. Neither 1 nor the string "true" passes for a boolean.
  check_refusals<ConflictDisclosure>({
      {"no products", edit(kConflictText, "products", ""), "missing field `products`"},
      {"products null", edit(kConflictText, "products", "null"), "invalid type: null, expected a sequence"},
      {"product number", edit(kConflictText, "products", "[1]"), "invalid type: integer `1`, expected a string"},
      {"sponsored as text", edit(kConflictText, "sponsored_content", R"("true")"),
       "invalid type: string \"true\", expected a boolean"},
      {"sponsored as 1", edit(kConflictText, "sponsored_content", "1"),
       "invalid type: integer `1`, expected a boolean"},
      {"sponsored null", edit(kConflictText, "sponsored_content", "null"), "invalid type: null, expected a boolean"},
      {"period number", edit(kConflictText, "period_start", "20240101"),
       "invalid type: integer `20240101`, expected a string"},
      {"entity null", edit(kConflictText, "entity", "null"), "invalid type: null, expected a string"},
      {"Entity in capitals", "{\"Entity\":\"x\"," + edit(kConflictText, "entity", "").substr(1),
       "missing field `entity`"},
      {"an empty object", "{}", "missing field `id`"},
      {"a number", "5", "invalid type: integer `5`, expected struct ConflictDisclosure"},
  });
}

TEST(SearchStrategy, RunFieldsOptionalOthersRequired) {
  std::string never_run = kStrategyText;
  // The three run fields are independent optionals; here they are all taken out, as for a strategy
  // without a run.
  for (const char* k : {"last_run_at", "last_outcome", "last_result_count"}) never_run = edit(never_run, k, "");
  auto read = json::from_text<SearchStrategy>(never_run);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->last_run_at, std::nullopt);
  EXPECT_EQ(read->last_outcome, std::nullopt);
  EXPECT_EQ(read->last_result_count, std::nullopt);
  // The answer still has 14 keys, the three absent ones included, so a client finds them as null.
  EXPECT_EQ(json::to_value(*read).size(), 14u);
  EXPECT_NE(json::to_text(*read).find(R"("last_run_at":null,"last_outcome":null,"last_result_count":null)"),
            std::string::npos);
  EXPECT_EQ(json::from_text<SearchStrategy>(edit(kStrategyText, "last_result_count", "null")).value().last_result_count,
            std::nullopt);
  EXPECT_EQ(json::from_text<SearchStrategy>(edit(kStrategyText, "recency_days", "0")).value().recency_days, 0u);
  EXPECT_EQ(json::from_text<SearchStrategy>(edit(kStrategyText, "origin", R"("USER_EDITED")")).value().origin,
            StrategyOrigin::UserEdited);

  // 4294967296 is 2 to the power 32, one above the u32 range that the sample fills. An optional
  // count still has to be whole when present, so 1.5 is refused. With two variants the message
  // says "A or B", with three or more "one of". The second query key is refused although other
  // members stand between the two.
  check_refusals<SearchStrategy>({
      {"no enabled", edit(kStrategyText, "enabled", ""), "missing field `enabled`"},
      {"no recency", edit(kStrategyText, "recency_days", ""), "missing field `recency_days`"},
      {"enabled as text", edit(kStrategyText, "enabled", R"("yes")"), "invalid type: string \"yes\", expected a boolean"},
      {"enabled as 1", edit(kStrategyText, "enabled", "1"), "invalid type: integer `1`, expected a boolean"},
      {"recency too large", edit(kStrategyText, "recency_days", "4294967296"),
       "invalid value: integer `4294967296`, expected u32"},
      {"recency -1", edit(kStrategyText, "recency_days", "-1"), "invalid value: integer `-1`, expected u32"},
      {"recency 90.0", edit(kStrategyText, "recency_days", "90.0"), "invalid type: floating point `90.0`, expected u32"},
      {"count fraction", edit(kStrategyText, "last_result_count", "1.5"),
       "invalid type: floating point `1.5`, expected u32"},
      {"origin lower", edit(kStrategyText, "origin", R"("rules")"),
       "unknown variant `rules`, expected one of `RULES`, `USER_EDITED`, `AI_PROPOSED`"},
      {"purpose singular", edit(kStrategyText, "purpose", R"("GUIDELINE")"),
       "unknown variant `GUIDELINE`, expected `ARTICLES` or `GUIDELINES`"},
      {"query null", edit(kStrategyText, "query", "null"), "invalid type: null, expected a string"},
      {"two queries", "{\"query\":\"\\\"heart failure\\\"[tiab]\"," + kStrategyText.substr(1),
       "duplicate field `query`"},
  });
}

TEST(SearchStrategy, TextErrorsCarryTheirPosition) {
  // The text_error comparisons elsewhere hold the bare message, so the position is checked here,
  // on the error itself.
  auto r = json::from_text<SearchStrategy>(edit(kStrategyText, "enabled", "1"));
  ASSERT_FALSE(r);
  // The stored text has no line breaks, so the line must be 1. The column is only required to be
  // set, as its exact value would change with any edit to the sample.
  EXPECT_EQ(r.error().line, 1u);
  EXPECT_GT(r.error().column, 0u);
  EXPECT_NE(r.error().text().find(" at line 1 column "), std::string::npos);
}

}  // namespace idea_records_test
