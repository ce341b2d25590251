/*
 * Pins the JSON contract of the brand profile and its nested records, so that a profile stored
 * earlier keeps its exact text and its reading errors. One fixture exists twice, as the record
 * built by sample() and as the text kStored, and most tests edit a parsed copy or a string copy of
 * that text. Edited input usually goes through two readers, one over a parsed value and one over
 * raw text, whose messages agree except where a test spells out the difference. Writing also has
 * two forms: text in declaration order, and a value whose keys come out sorted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "contracts/brand_records.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/tests/json_checks.hpp"

namespace brand_records_test {

using namespace contracts;
namespace json = contracts::json;
using nlohmann::json_pointer;

using json_checks::text_error;
using json_checks::value_error;
using json_checks::keys_of;

namespace {

// The record side of the fixture; it must describe exactly the profile in kStored, since the tests
// compare the two in both directions. A field changed here needs the same change there. Values
// that differ from the defaults are set at several depths, while onboarding_completed_at and the
// focus area's line_id stay unset so that nulls are written too.
BrandProfile sample() {
  BrandProfile p;
  p.identity_id = "id1";
  p.full_name = "Dra. Marta Ruiz";
  p.professional_title = "Cardióloga";
  p.specialty = "Cardiología";
  p.bio = "Divulga sobre el corazón.";
  // Filled by position: organization, role, department, start year, end year, origin. The two
  // absent values, department and end year, appear as null in kStored.
  p.affiliations = {Affiliation{"Hospital del Mar", "Adjunta", std::nullopt, 2015, std::nullopt, DataOrigin::Orcid}};
  p.voice = default_brand_voice();
  p.voice.forbidden_expressions = {"milagro"};
  p.visual = default_visual_identity();
  p.visual.logo_asset_id = "a1";
  // 7.3 has no exact float, which is the point of the value: the text form writes it as 7.3, while
  // the value form shows the widened digits 7.300000190734863.
  p.visual.safe_margin_pct = 7.3f;
  p.visual.subtitle_style.background_color = "#101114";
  p.name_image_consent = true;
  p.name_image_consent_at = "2024-05-01T10:00:00Z";
  p.occupation = "Cardióloga clínica";
  FocusArea area;
  area.id = "fa1";
  area.label = "Insuficiencia cardiaca";
  area.kind = FocusAreaKind::Topic;
  area.mesh_terms = {MeshTerm{"D006333", "Heart Failure", "2024-05-01T10:00:00Z"}};
  area.keywords = {"ICC"};
  area.include_guidelines = true;
  area.audience = Audience::Patients;
  area.created_at = "2024-05-01T10:00:00Z";
  area.updated_at = "2024-05-02T10:00:00Z";
  p.focus_areas = {area};
  p.updated_at = "2024-05-03T10:00:00Z";
  return p;
}

// Compared byte for byte, so it fixes the key order, the spacing (none) and the spelling of
// numbers as well as the default values themselves. Changing a default or reordering the fields of
// BrandVoice breaks this text.
const std::string kDefaultVoice =
    R"({"formality":3,"technical_level":2,"pace_wpm":150,"own_expressions":[],"forbidden_expressions":[],)"
    R"("allowed_hooks":[],"default_cta":"","grammatical_person":"FIRST","approved_examples":[],)"
    R"("preferred_length_words":180})";
// The absent background is written as an explicit null and not left out, and size_rel appears as
// 0.045 although the stored float is only close to it.
const std::string kDefaultSubtitle =
    R"({"font":"IBM Plex Sans","size_rel":0.045,"color":"#FFFFFF","outline_color":"#000000",)"
    R"("background_color":null,"max_chars_per_line":32,"max_lines":2,"position":"BOTTOM","uppercase":false})";

// The text side of the fixture, with keys in declaration order and no white space. Besides being
// parsed, it is cut by exact substrings in the duplicate-key test, so even a harmless reformatting
// here would make those replacements miss.
const std::string kStored =
    R"({"identity_id":"id1","full_name":"Dra. Marta Ruiz","professional_title":"Cardióloga",)"
    R"("specialty":"Cardiología","bio":"Divulga sobre el corazón.",)"
    R"("affiliations":[{"organization":"Hospital del Mar","role":"Adjunta","department":null,"start_year":2015,)"
    R"("end_year":null,"origin":"ORCID"}],)"
    R"("voice":{"formality":3,"technical_level":2,"pace_wpm":150,"own_expressions":[],)"
    R"("forbidden_expressions":["milagro"],"allowed_hooks":[],"default_cta":"","grammatical_person":"FIRST",)"
    R"("approved_examples":[],"preferred_length_words":180},)"
    R"("visual":{"logo_asset_id":"a1","primary_color":"#F4C542","secondary_color":"#24272B",)"
    R"("text_color":"#F4F4F2","background_color":"#101114","heading_font":"IBM Plex Sans",)"
    R"("body_font":"IBM Plex Sans","safe_margin_pct":7.3,)"
    R"("subtitle_style":{"font":"IBM Plex Sans","size_rel":0.045,"color":"#FFFFFF","outline_color":"#000000",)"
    R"("background_color":"#101114","max_chars_per_line":32,"max_lines":2,"position":"BOTTOM","uppercase":false},)"
    R"("lower_third_style":{"font":"IBM Plex Sans","text_color":"#F4F4F2","bar_color":"#F4C542","show_logo":true},)"
    R"("asset_licenses":[{"resource":"IBM Plex Sans / IBM Plex Mono","license":"SIL Open Font License 1.1",)"
    R"("source_url":"https://github.com/IBM/plex"}]},)"
    R"("name_image_consent":true,"name_image_consent_at":"2024-05-01T10:00:00Z",)"
    R"("occupation":"Cardióloga clínica",)"
    R"("focus_areas":[{"id":"fa1","label":"Insuficiencia cardiaca","kind":"TOPIC",)"
    R"("mesh_terms":[{"ui":"D006333","name":"Heart Failure","retrieved_at":"2024-05-01T10:00:00Z"}],)"
    R"("keywords":["ICC"],"include_guidelines":true,"audience":"PATIENTS","line_id":null,)"
    R"("created_at":"2024-05-01T10:00:00Z","updated_at":"2024-05-02T10:00:00Z"}],)"
    R"("onboarding_completed_at":null,"updated_at":"2024-05-03T10:00:00Z"})";

// The order carries meaning: as_array uses this list to lay out the array form of a profile, where
// a value is known only by its position. It must match the declaration order of BrandProfile; the
// test that needs alphabetical order sorts its own copy.
const std::vector<std::string> kProfileKeys{"identity_id",
                                            "full_name",
                                            "professional_title",
                                            "specialty",
                                            "bio",
                                            "affiliations",
                                            "voice",
                                            "visual",
                                            "name_image_consent",
                                            "name_image_consent_at",
                                            "occupation",
                                            "focus_areas",
                                            "onboarding_completed_at",
                                            "updated_at"};
// Declaration order of VisualIdentity, for the same positional use. The logo id comes first and
// the licence list last, which the array test relies on when it blanks the first element and drops
// the last.
const std::vector<std::string> kVisualKeys{"logo_asset_id",  "primary_color",  "secondary_color",  "text_color",
                                           "background_color", "heading_font", "body_font",       "safe_margin_pct",
                                           "subtitle_style", "lower_third_style", "asset_licenses"};

// Replaces the first occurrence only. Where a fragment could occur more than once, the position of
// the first one decides which record is changed.
std::string replace(std::string s, std::string_view from, std::string_view to) {
  auto p = s.find(from);
  // A fragment that is not found fails the running test instead of silently handing back an
  // unedited text. The check is the non-fatal kind because a fatal one can only be used in
  // functions returning void; hence the second test of p before replacing.
  EXPECT_NE(p, std::string::npos) << from;
  if (p != std::string::npos) s.replace(p, from.size(), to);
  return s;
}

// Parses anew on each call, so a case can edit its value without affecting the next one.
nlohmann::json stored_value() { return json::parse_value(kStored).value(); }

// Lays an object's values out in the order of the given keys, dropping the names. With kVisualKeys
// and the stored visual identity the result starts with "a1", the logo id. A key missing from the
// object makes at() throw, so a wrong list cannot yield a shifted array.
nlohmann::json as_array(const nlohmann::json& obj, const std::vector<std::string>& keys) {
  nlohmann::json arr = nlohmann::json::array();
  for (const auto& k : keys) arr.push_back(obj.at(k));
  return arr;
}

}  // namespace

// Checks the defaults in both directions where the whole text is known: the writer must produce it
// and the reader must turn it back into an equal record. A matching error in writer and reader
// therefore cannot hide behind a round trip.
TEST(BrandRecords, FixedTextsOfTheDefaults) {
  EXPECT_EQ(json::to_text(default_brand_voice()), kDefaultVoice);
  EXPECT_EQ(json::from_text<BrandVoice>(kDefaultVoice).value(), default_brand_voice());
  EXPECT_EQ(json::to_text(default_subtitle_style()), kDefaultSubtitle);
  EXPECT_EQ(json::from_text<SubtitleStyle>(kDefaultSubtitle).value(), default_subtitle_style());
  EXPECT_EQ(json::to_text(default_lower_third_style()),
            R"({"font":"IBM Plex Sans","text_color":"#F4F4F2","bar_color":"#F4C542","show_logo":true})");
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // that the text has this prefix. The nested styles that follow are pinned by their own texts
  // above. The margin shows that a whole float is written with its fraction, 6.0 and not 6.
  const std::string visual = json::to_text(default_visual_identity());
  EXPECT_EQ(visual.rfind(R"({"logo_asset_id":null,"primary_color":"#F4C542","secondary_color":"#24272B",)"
                         R"("text_color":"#F4F4F2","background_color":"#101114","heading_font":"IBM Plex Sans",)"
                         R"("body_font":"IBM Plex Sans","safe_margin_pct":6.0,"subtitle_style":)",
                         0),
            0u)
      << visual;
  // Fatal on purpose: the next lines index element 0, which an empty list does not have.
  ASSERT_EQ(default_visual_identity().asset_licenses.size(), 1u);
  EXPECT_EQ(default_visual_identity().asset_licenses[0].resource, "IBM Plex Sans / IBM Plex Mono");
  EXPECT_EQ(default_visual_identity().asset_licenses[0].license, "SIL Open Font License 1.1");

  // A fresh profile takes the id, the name and the time from its arguments and the two default
  // styles from their functions. Consent has to start as false and onboarding as absent, since
  // neither has happened yet for a new identity.
  const BrandProfile fresh = fresh_brand_profile("id9", "Marta", "2024-06-01T00:00:00Z");
  EXPECT_EQ(fresh.identity_id, "id9");
  EXPECT_EQ(fresh.full_name, "Marta");
  EXPECT_EQ(fresh.voice, default_brand_voice());
  EXPECT_EQ(fresh.visual, default_visual_identity());
  EXPECT_FALSE(fresh.name_image_consent);
  EXPECT_TRUE(fresh.focus_areas.empty() && fresh.affiliations.empty() && fresh.occupation.empty());
  EXPECT_EQ(fresh.onboarding_completed_at, std::nullopt);
  EXPECT_EQ(fresh.updated_at, "2024-06-01T00:00:00Z");
}

// Contrasts the two written forms of one profile. The text form keeps declaration order and short
// float digits; the value form is a parsed JSON object with alphabetical keys and floats widened
// to double. Code that compares or hashes written profiles must not mix the two.
TEST(BrandRecords, StoredTextAndAnswerForm) {
  EXPECT_EQ(json::to_text(sample()), kStored);
  EXPECT_EQ(json::from_text<BrandProfile>(kStored).value(), sample());

  const nlohmann::json v = json::to_value(sample());
  // The value's keys come back alphabetically, so the declaration-order list is sorted in a copy
  // before comparing. The comparison is over the complete list: an extra key fails it just as a
  // missing one does.
  std::vector<std::string> sorted = kProfileKeys;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(keys_of(v), sorted);
  EXPECT_EQ(keys_of(v["visual"]["lower_third_style"]),
            (std::vector<std::string>{"bar_color", "font", "show_logo", "text_color"}));
  // Writing a nested value shows the same fields as kStored in another order: license, resource
  // and source_url here, where the text form begins with resource.
  EXPECT_EQ(json::write_value(v["visual"]["asset_licenses"][0]),
            R"({"license":"SIL Open Font License 1.1","resource":"IBM Plex Sans / IBM Plex Mono",)"
            R"("source_url":"https://github.com/IBM/plex"})");
  EXPECT_EQ(json::write_value(v["focus_areas"][0]["mesh_terms"][0]),
            R"({"name":"Heart Failure","retrieved_at":"2024-05-01T10:00:00Z","ui":"D006333"})");
  EXPECT_EQ(json::write_value(v["affiliations"][0]),
            R"({"department":null,"end_year":null,"organization":"Hospital del Mar","origin":"ORCID",)"
            R"("role":"Adjunta","start_year":2015})");
  EXPECT_EQ(keys_of(v["voice"]), (std::vector<std::string>{"allowed_hooks", "approved_examples", "default_cta",
                                                            "forbidden_expressions", "formality",
                                                            "grammatical_person", "own_expressions", "pace_wpm",
                                                            "preferred_length_words", "technical_level"}));
  // The value form keeps a float as a double, and printing that double exposes the rounding of the
  // float: 7.3 becomes 7.300000190734863 and 0.045 becomes 0.04500000178813934. These digits are
  // expected output and must not be tidied up.
  const std::string visual = json::write_value(v["visual"]);
  EXPECT_NE(visual.find(R"("safe_margin_pct":7.300000190734863)"), std::string::npos) << visual;
  EXPECT_NE(visual.find(R"("size_rel":0.04500000178813934)"), std::string::npos) << visual;
  // The first and last names are enough to tell sorted order from declaration order here: in
  // declaration order the first key would be logo_asset_id for the visual identity and font for
  // the subtitle style.
  EXPECT_EQ(keys_of(v["visual"]).front(), "asset_licenses");
  EXPECT_EQ(keys_of(v["visual"]["subtitle_style"]).front(), "background_color");
  EXPECT_EQ(keys_of(v["visual"]["subtitle_style"]).back(), "uppercase");

  // Both forms read back to the same profile.
  EXPECT_EQ(json::from_value<BrandProfile>(v).value(), sample());
  // This text has sorted keys and long float digits, unlike kStored, yet it reads to an equal
  // profile. The reader therefore does not depend on key order, and the long digits round back to
  // the same float.
  EXPECT_EQ(json::from_text<BrandProfile>(json::write_value(v)).value(), sample());
}

// Removes keys that a document may lack and checks what stands in for them: an empty string for
// occupation, an empty list for focus_areas and an absent value for the optional fields. A field
// added to these records later needs such a default if profiles already stored are to remain
// readable.
TEST(BrandRecords, OlderDocumentsTakeTheirDefaults) {
  nlohmann::json j = stored_value();
  for (const char* k : {"name_image_consent_at", "occupation", "focus_areas", "onboarding_completed_at"}) j.erase(k);
  j["visual"].erase("logo_asset_id");
  j["visual"]["subtitle_style"].erase("background_color");
  j["visual"]["asset_licenses"][0].erase("source_url");
  j["affiliations"][0].erase("role");
  j["focus_areas"] = nlohmann::json::array();
  j.erase("focus_areas");

  // The profile comes from the text reader, and the next line demands the same result from the
  // value reader, so the checks on single fields that follow count for both.
  const BrandProfile p = json::from_text<BrandProfile>(json::write_value(j)).value();
  EXPECT_EQ(p, json::from_value<BrandProfile>(j).value());
  EXPECT_EQ(p.occupation, "");
  EXPECT_TRUE(p.focus_areas.empty());
  EXPECT_EQ(p.name_image_consent_at, std::nullopt);
  EXPECT_EQ(p.onboarding_completed_at, std::nullopt);
  EXPECT_EQ(p.visual.logo_asset_id, std::nullopt);
  EXPECT_EQ(p.visual.subtitle_style.background_color, std::nullopt);
  EXPECT_EQ(p.visual.asset_licenses[0].source_url, std::nullopt);
  EXPECT_EQ(p.affiliations[0].role, std::nullopt);

  // Written again, every key is back, absent values as null.
  const std::string text = json::to_text(p);
  // Each piece spans neighbouring keys, so it proves the place of the restored key as well as its
  // value. For instance, the null background must come directly after outline_color.
  for (const char* piece :
       {R"("name_image_consent_at":null,"occupation":"","focus_areas":[],"onboarding_completed_at":null,)",
        R"("visual":{"logo_asset_id":null,"primary_color")", R"("outline_color":"#000000","background_color":null,)",
        R"("license":"SIL Open Font License 1.1","source_url":null}])",
        R"({"organization":"Hospital del Mar","role":null,"department":null,)"}) {
    EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n" << text;
  }
}

// Each case changes the stored profile (as a parsed value) at one place and reads it through both
// readers: the value reader and the text reader over the changed value's text.
TEST(BrandRecords, ReadingRulesTable) {
  // One edit and its outcome. A case carries a single edit so that the expected message does not
  // depend on which of several errors a reader meets first.
  struct Case {
    // A JSON Pointer into the stored profile. Numbers select list items: /affiliations/0/origin is
    // the origin of the first affiliation. The last part may also name a key that does not exist
    // yet, which is how the unknown keys get in.
    const char* pointer;
    std::optional<nlohmann::json> value;  // none: the key is removed
    // Compared in full, so the wording, the quoted value and the order of the listed enum names
    // are all part of the contract.
    const char* error;                   // "" when the profile reads
    // Needed where an enum is given as null, as an empty map or as a map with two keys: the value
    // reader explains the shape it found, while the text reader only says "expected value".
    const char* text_err = nullptr;      // the text reader's message when it differs
  };
  using J = nlohmann::json;
  // The cases fix these rules. Unknown keys are skipped, and names are case-sensitive, so
  // Formality is merely unknown. A default covers a missing key, not a null: occupation may be
  // absent but may not be null, while an optional field accepts both. Integers are checked by
  // width alone, so formality accepts 255 and rejects 256, and 3.0 is no integer; a float field
  // does take the integer 6. An enum reads from its exact name or from a map of that name to null.
  const Case cases[] = {
      // profile
      {"/occupation", J(nullptr), "invalid type: null, expected a string"},
      {"/focus_areas", J(nullptr), "invalid type: null, expected a sequence"},
      {"/name_image_consent_at", J(nullptr), ""},
      {"/onboarding_completed_at", J("2024-06-01T00:00:00Z"), ""},
      {"/onboarding_completed_at", J(1), "invalid type: integer `1`, expected a string"},
      {"/voice", std::nullopt, "missing field `voice`"},
      {"/visual", std::nullopt, "missing field `visual`"},
      {"/affiliations", std::nullopt, "missing field `affiliations`"},
      {"/name_image_consent", std::nullopt, "missing field `name_image_consent`"},
      {"/name_image_consent", J("true"), "invalid type: string \"true\", expected a boolean"},
      {"/updated_at", std::nullopt, "missing field `updated_at`"},
      {"/tagline", J({{"a", J::array({1, 2})}}), ""},
      {"/voice", J(nullptr), "invalid type: null, expected struct BrandVoice"},
      {"/visual", J("visual"), "invalid type: string \"visual\", expected struct VisualIdentity"},
      // voice
      {"/voice/pace_wpm", std::nullopt, "missing field `pace_wpm`"},
      {"/voice/pace_wpm", J(65535), ""},
      {"/voice/pace_wpm", J(65536), "invalid value: integer `65536`, expected u16"},
      {"/voice/formality", J(0), ""},
      {"/voice/formality", J(255), ""},
      {"/voice/formality", J(256), "invalid value: integer `256`, expected u8"},
      {"/voice/formality", J(-1), "invalid value: integer `-1`, expected u8"},
      {"/voice/formality", J(3.0), "invalid type: floating point `3.0`, expected u8"},
      {"/voice/Formality", J(3), ""},
      {"/voice/preferred_length_words", J(4294967295u), ""},
      {"/voice/preferred_length_words", J(4294967296u), "invalid value: integer `4294967296`, expected u32"},
      {"/voice/grammatical_person", J("first"), "unknown variant `first`, expected `FIRST` or `THIRD`"},
      {"/voice/grammatical_person", J({{"THIRD", nullptr}}), ""},
      {"/voice/grammatical_person", J({{"THIRD", 1}}), "invalid type: integer `1`, expected unit"},
      {"/voice/grammatical_person", J(nullptr), "invalid type: null, expected string or map", "expected value"},
      {"/voice/default_cta", J(nullptr), "invalid type: null, expected a string"},
      {"/voice/own_expressions", J(nullptr), "invalid type: null, expected a sequence"},
      {"/voice/own_expressions", J::array({5}), "invalid type: integer `5`, expected a string"},
      {"/voice/approved_examples", std::nullopt, "missing field `approved_examples`"},
      // affiliations
      {"/affiliations/0/organization", std::nullopt, "missing field `organization`"},
      {"/affiliations/0/origin", std::nullopt, "missing field `origin`"},
      {"/affiliations/0/origin", J("orcid"),
       "unknown variant `orcid`, expected one of `MANUAL`, `ORCID`, `PUBMED`, `CROSSREF`, `OPENALEX`, `IMPORTED`, "
       "`DERIVED`"},
      {"/affiliations/0/origin", J(nullptr), "invalid type: null, expected string or map", "expected value"},
      {"/affiliations/0/start_year", J(2147483647), ""},
      {"/affiliations/0/start_year", J(2147483648u), "invalid value: integer `2147483648`, expected i32"},
      {"/affiliations/0/start_year", J(-1), ""},
      {"/affiliations/0/start_year", J("2015"), "invalid type: string \"2015\", expected i32"},
      {"/affiliations/0/end_year", J(2000), ""},
      {"/affiliations/0/organization", J(""), ""},
      {"/affiliations/0/Organization", J("x"), ""},
      {"/affiliations", J(nullptr), "invalid type: null, expected a sequence"},
      // focus areas
      {"/focus_areas/0/include_guidelines", std::nullopt, "missing field `include_guidelines`"},
      {"/focus_areas/0/keywords", std::nullopt, "missing field `keywords`"},
      {"/focus_areas/0/keywords", J(nullptr), "invalid type: null, expected a sequence"},
      {"/focus_areas/0/audience", std::nullopt, ""},
      {"/focus_areas/0/audience", J(nullptr), ""},
      {"/focus_areas/0/audience", J("patients"),
       "unknown variant `patients`, expected one of `GENERAL_PUBLIC`, `PATIENTS`, `RESIDENTS`, `SPECIALISTS`, "
       "`RESEARCHERS`, `PRESS`, `CONGRESS`"},
      {"/focus_areas/0/line_id", J("l1"), ""},
      {"/focus_areas/0/kind", J("specialty"), "unknown variant `specialty`, expected `SPECIALTY` or `TOPIC`"},
      {"/focus_areas/0/kind", J({{"SPECIALTY", nullptr}}), ""},
      {"/focus_areas/0/mesh_uis", J::array({"D1"}), ""},
      {"/focus_areas/0", J("area"), "invalid type: string \"area\", expected struct FocusArea"},
      {"/focus_areas/0/mesh_terms", J(nullptr), "invalid type: null, expected a sequence"},
      {"/focus_areas/0/mesh_terms/0/retrieved_at", std::nullopt, "missing field `retrieved_at`"},
      {"/focus_areas/0/mesh_terms/0/retrieved_at", J(nullptr), "invalid type: null, expected a string"},
      {"/focus_areas/0/mesh_terms/0/ui", J(6333), "invalid type: integer `6333`, expected a string"},
      {"/focus_areas/0/mesh_terms/0/ui", J(""), ""},
      {"/focus_areas/0/mesh_terms/0/label", J("extra"), ""},
      {"/focus_areas/0/mesh_terms/0", J(1), "invalid type: integer `1`, expected struct MeshTerm"},
      // visual identity
      {"/visual/logo_asset_id", std::nullopt, ""},
      {"/visual/logo_asset_id", J(nullptr), ""},
      {"/visual/logo_asset_id", J(""), ""},
      {"/visual/primary_color", J("red"), ""},
      {"/visual/primary_color", J(""), ""},
      {"/visual/primary_color", J(nullptr), "invalid type: null, expected a string"},
      {"/visual/primary_color", J(16), "invalid type: integer `16`, expected a string"},
      {"/visual/Primary_color", J("#000000"), ""},
      {"/visual/text_color", std::nullopt, "missing field `text_color`"},
      {"/visual/safe_margin_pct", J(6), ""},
      {"/visual/safe_margin_pct", J(25), ""},
      {"/visual/safe_margin_pct", J("6"), "invalid type: string \"6\", expected f32"},
      {"/visual/safe_margin_pct", J(nullptr), "invalid type: null, expected f32"},
      {"/visual/safe_margin_pct", std::nullopt, "missing field `safe_margin_pct`"},
      {"/visual/asset_licenses", J::array(), ""},
      {"/visual/asset_licenses", J(nullptr), "invalid type: null, expected a sequence"},
      {"/visual/asset_licenses", std::nullopt, "missing field `asset_licenses`"},
      {"/visual/subtitle_style", std::nullopt, "missing field `subtitle_style`"},
      {"/visual/subtitle_style", J(true), "invalid type: boolean `true`, expected struct SubtitleStyle"},
      {"/visual/tagline", J::array({J::object()}), ""},
      {"/visual/asset_licenses/0/license", std::nullopt, "missing field `license`"},
      {"/visual/asset_licenses/0/source_url", J(nullptr), ""},
      {"/visual/asset_licenses/0/source_url", J(3), "invalid type: integer `3`, expected a string"},
      {"/visual/asset_licenses/0/tagline", J({{"x", 1}}), ""},
      {"/visual/asset_licenses/0", J("OFL"), "invalid type: string \"OFL\", expected struct AssetLicense"},
      // subtitle style
      {"/visual/subtitle_style/background_color", J(""), ""},
      {"/visual/subtitle_style/background_color", J(0), "invalid type: integer `0`, expected a string"},
      {"/visual/subtitle_style/uppercase", std::nullopt, "missing field `uppercase`"},
      {"/visual/subtitle_style/max_chars_per_line", J(65535), ""},
      {"/visual/subtitle_style/max_chars_per_line", J(65536), "invalid value: integer `65536`, expected u16"},
      {"/visual/subtitle_style/max_chars_per_line", J(-1), "invalid value: integer `-1`, expected u16"},
      {"/visual/subtitle_style/max_chars_per_line", J(32.5), "invalid type: floating point `32.5`, expected u16"},
      {"/visual/subtitle_style/max_chars_per_line", J(32.0), "invalid type: floating point `32.0`, expected u16"},
      {"/visual/subtitle_style/max_lines", J(0), ""},
      {"/visual/subtitle_style/max_lines", J(255), ""},
      {"/visual/subtitle_style/max_lines", J(256), "invalid value: integer `256`, expected u8"},
      {"/visual/subtitle_style/max_lines", J(2.0), "invalid type: floating point `2.0`, expected u8"},
      {"/visual/subtitle_style/size_rel", J(0), ""},
      {"/visual/subtitle_style/size_rel", J("0.045"), "invalid type: string \"0.045\", expected f32"},
      {"/visual/subtitle_style/position", J("bottom"),
       "unknown variant `bottom`, expected one of `TOP`, `MIDDLE`, `BOTTOM`"},
      {"/visual/subtitle_style/position", J("Bottom"),
       "unknown variant `Bottom`, expected one of `TOP`, `MIDDLE`, `BOTTOM`"},
      {"/visual/subtitle_style/position", J({{"TOP", nullptr}}), ""},
      {"/visual/subtitle_style/position", J({{"TOP", 1}}), "invalid type: integer `1`, expected unit"},
      {"/visual/subtitle_style/position", J::object(), "invalid value: map, expected map with a single key",
       "expected value"},
      {"/visual/subtitle_style/position", J({{"TOP", nullptr}, {"MIDDLE", nullptr}}),
       "invalid value: map, expected map with a single key", "expected value"},
      {"/visual/subtitle_style/position", J(nullptr), "invalid type: null, expected string or map", "expected value"},
      {"/visual/subtitle_style/Font", J("Arial"), ""},
      {"/visual/subtitle_style/font", std::nullopt, "missing field `font`"},
      // lower third
      {"/visual/lower_third_style/show_logo", std::nullopt, "missing field `show_logo`"},
      {"/visual/lower_third_style/show_logo", J("true"), "invalid type: string \"true\", expected a boolean"},
      {"/visual/lower_third_style/opacity", J(0.5), ""},
      {"/visual/lower_third_style/bar_color", J("red"), ""},
      {"/visual/lower_third_style", J(nullptr), "invalid type: null, expected struct LowerThirdStyle"},
  };
  for (const auto& c : cases) {
    // Every case starts from the unedited profile; edits must not add up, or a failure in one case
    // would spread to the later ones.
    nlohmann::json j = stored_value();
    json_checks::edit_at(j, c.pointer, c.value);
    // A successful read gives an empty message, so this one comparison covers both the accepting
    // and the rejecting cases.
    EXPECT_EQ(value_error<BrandProfile>(j), c.error) << c.pointer;
    // The edited value is written out before it is read as text, so the text reader sees
    // alphabetical keys here. It uses the case's own text message when there is one and otherwise
    // must agree with the value reader.
    EXPECT_EQ(text_error<BrandProfile>(json::write_value(j)), c.text_err ? c.text_err : c.error) << c.pointer;
    // Tests the first character: an empty expected message marks a case that reads, and only such
    // a case has a profile to write back.
    if (!*c.error) {
      // What reads is written back without the keys the records do not know, values unchanged.
      const BrandProfile p = json::from_value<BrandProfile>(j).value();
      // Writing goes through the record, which has no place for unknown keys, so they are lost
      // when a profile is loaded and saved. The three names searched below are unknown keys from
      // the table. The unknown label inside a mesh term is not among them, because a focus area
      // has a genuine field of that name.
      const std::string text = json::to_text(p);
      EXPECT_EQ(text.find("tagline"), std::string::npos);
      EXPECT_EQ(text.find("opacity"), std::string::npos);
      EXPECT_EQ(text.find("mesh_uis"), std::string::npos);
      // Compares with the profile as first read, not with sample(), since the case may have
      // changed a known field.
      EXPECT_EQ(json::from_text<BrandProfile>(text).value(), p) << c.pointer;
    }
  }
}

// With several keys missing, only one is reported, and it is the first in declaration order.
// Neither the order of removal nor the order of keys in the document matters.
TEST(BrandRecords, FirstMissingKeyInDeclarationOrder) {
  struct Case {
    // The object to remove keys from; the empty pointer stands for the whole profile.
    const char* pointer;
    // Mostly listed against declaration order, so that a reader reporting the first removed key
    // would fail. For the subtitle style, uppercase is removed before font, yet the message must
    // name font.
    std::vector<const char*> removed;
    const char* error;
  };
  const Case cases[] = {
      {"", {"voice", "updated_at"}, "missing field `voice`"},
      {"/visual", {"text_color", "asset_licenses"}, "missing field `text_color`"},
      {"/visual/subtitle_style", {"uppercase", "font"}, "missing field `font`"},
      {"/visual/lower_third_style", {"bar_color", "font"}, "missing field `font`"},
      {"/voice", {"preferred_length_words", "default_cta"}, "missing field `default_cta`"},
      {"/affiliations/0", {"origin", "organization"}, "missing field `organization`"},
      {"/focus_areas/0/mesh_terms/0", {"retrieved_at", "name", "ui"}, "missing field `ui`"},
  };
  for (const auto& c : cases) {
    nlohmann::json j = stored_value();
    // at() returns a reference into j, so the keys are erased in place, and it throws if the path
    // does not exist.
    for (const char* k : c.removed) j.at(json_pointer<std::string>(c.pointer)).erase(k);
    EXPECT_EQ(value_error<BrandProfile>(j), c.error) << c.pointer;
    // The written text has alphabetical keys, which separates the two orders: in the lower third
    // bar_color sorts before font, but font is declared first and is the one reported.
    EXPECT_EQ(text_error<BrandProfile>(json::write_value(j)), c.error) << c.pointer;
  }
  // An empty object lacks every required field, so the message names the first one declared.
  EXPECT_EQ(value_error<BrandVoice>(nlohmann::json::object()), "missing field `formality`");
  EXPECT_EQ(value_error<Affiliation>(nlohmann::json::object()), "missing field `organization`");
}

// These faults exist only in raw text. A parsed object holds one entry per key and has nothing
// after its end, so the value reader could not be given such input.
TEST(BrandRecords, TextReaderRejectsRepeatsAndTrailingText) {
  // A repeated key is refused even when both values are equal, when the first one is null, and
  // when the two are not adjacent: the case that puts font before max_lines repeats a key from the
  // start of the same style. White space after the document is accepted, but a second value is
  // not.
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {replace(kStored, R"("bio":"Divulga sobre el corazón.")", R"("bio":"x","bio":"x")"), "duplicate field `bio`"},
      {replace(kStored, R"("focus_areas":[)", R"("focus_areas":[],"focus_areas":[)"), "duplicate field `focus_areas`"},
      {replace(kStored, R"("logo_asset_id":"a1")", R"("logo_asset_id":null,"logo_asset_id":"a1")"),
       "duplicate field `logo_asset_id`"},
      {replace(kStored, R"("body_font":"IBM Plex Sans")", R"("body_font":"a","body_font":"a")"),
       "duplicate field `body_font`"},
      {replace(kStored, R"("max_lines":2)", R"("font":"IBM Plex Sans","max_lines":2)"), "duplicate field `font`"},
      {replace(kStored, R"("pace_wpm":150)", R"("pace_wpm":150,"pace_wpm":150)"), "duplicate field `pace_wpm`"},
      {replace(kStored, R"("source_url":"https://github.com/IBM/plex")", R"("source_url":null,"source_url":null)"),
       "duplicate field `source_url`"},
      {replace(kStored, R"("audience":"PATIENTS")", R"("audience":null,"audience":"PATIENTS")"),
       "duplicate field `audience`"},
      {replace(kStored, R"("ui":"D006333")", R"("ui":"D006333","ui":"D006333")"), "duplicate field `ui`"},
      {kStored + "\n", ""},
      {kStored + " {}", "trailing characters"},
  };
  // Prints the complete text on failure because the cases have no name of their own.
  for (const auto& c : cases) EXPECT_EQ(text_error<BrandProfile>(c.text), c.error) << c.text;
}

// A record also reads from an array of its fields in declaration order. Without names, a value can
// only be recognised by its position, so omissions are treated more strictly than in the object
// form.
TEST(BrandRecords, ArrayForms) {
  const nlohmann::json obj = stored_value();
  // Only the outermost level becomes an array; the nested records stay objects, so this also shows
  // that the two forms can be mixed.
  nlohmann::json arr = as_array(obj, kProfileKeys);
  EXPECT_EQ(json::from_value<BrandProfile>(arr).value(), sample());
  EXPECT_EQ(json::from_text<BrandProfile>(json::write_value(arr)).value(), sample());
  // Elements 11 to 13 may be left off, never the last one.
  for (std::size_t len : {13u, 12u, 11u, 10u, 9u, 0u}) {
    // Cutting a copy keeps arr complete for the next length and for the checks after the loop.
    nlohmann::json shorter = arr;
    shorter.erase(shorter.begin() + static_cast<std::ptrdiff_t>(len), shorter.end());
    // The number in the message is the index at which reading stopped, not always the length
    // given. With 10 elements, occupation, focus_areas and onboarding_completed_at (indexes 10 to
    // 12) take defaults, and updated_at at index 13 is missing, giving 13. With 9 elements,
    // reading stops at index 9: name_image_consent_at may be absent from an object but has no
    // default in an array.
    const std::string expected =
        "invalid length " + std::to_string(len >= 10 ? 13 : len) + ", expected struct BrandProfile with 14 elements";
    EXPECT_EQ(value_error<BrandProfile>(shorter), expected) << len;
    EXPECT_EQ(text_error<BrandProfile>(json::write_value(shorter)), expected) << len;
  }
  // The readers describe a surplus element differently. The value reader knows the array's size
  // and reports 15; the text reader has its 14 fields, expects the closing bracket and finds more
  // input.
  nlohmann::json longer = arr;
  longer.push_back(nullptr);
  EXPECT_EQ(value_error<BrandProfile>(longer), "invalid length 15, expected fewer elements in array");
  EXPECT_EQ(text_error<BrandProfile>(json::write_value(longer)), "trailing characters");
  // The first object in this text that ends with a string is the asset licence, so the edit puts a
  // comma before the closing bracket of the licence list. The error therefore comes from a list
  // nested inside the profile.
  EXPECT_EQ(text_error<BrandProfile>(replace(json::write_value(arr), "\"}", "\"},]")), "trailing comma");

  // The visual identity inside the profile in its own array form, with its first element null.
  nlohmann::json visual = as_array(obj["visual"], kVisualKeys);
  // An absent leading value must be written as null to hold its place; leaving it out would shift
  // every later field by one.
  visual[0] = nullptr;
  nlohmann::json with_visual = obj;
  with_visual["visual"] = visual;
  EXPECT_EQ(json::from_value<BrandProfile>(with_visual).value().visual.logo_asset_id, std::nullopt);
  // Drops the licence list, the last field. It has no default, so the ten remaining elements are
  // too few.
  visual.erase(visual.end() - 1);
  EXPECT_EQ(value_error<VisualIdentity>(visual), "invalid length 10, expected struct VisualIdentity with 11 elements");
  // An empty list restores the eleventh field, so the number pushed after it is the one surplus
  // element and the length becomes 12.
  visual.push_back(nlohmann::json::array());
  visual.push_back(1);
  EXPECT_EQ(value_error<VisualIdentity>(visual), "invalid length 12, expected fewer elements in array");
  EXPECT_EQ(text_error<VisualIdentity>(json::write_value(visual)), "trailing characters");

  struct Small {
    std::string text;
    std::string error;  // of the text reader; "" when it reads
  };
  // The second entry leaves out the null background, so 32 slides into its position and is refused
  // as a string: a gap in the middle shows up as a type error, not as a length error. The third
  // lacks only the last field, uppercase, and is reported as too short.
  const Small smalls[] = {
      {R"(["IBM Plex Sans",0.045,"#FFFFFF","#000000",null,32,2,"BOTTOM",false])", ""},
      {R"(["IBM Plex Sans",0.045,"#FFFFFF","#000000",32,2,"BOTTOM",false])",
       "invalid type: integer `32`, expected a string"},
      {R"(["IBM Plex Sans",0.045,"#FFFFFF","#000000",null,32,2,"BOTTOM"])",
       "invalid length 8, expected struct SubtitleStyle with 9 elements"},
      {R"(["IBM Plex Sans",0.045,"#FFFFFF","#000000",null,32,2,"BOTTOM",false,1])", "trailing characters"},
  };
  for (const auto& s : smalls) EXPECT_EQ(text_error<SubtitleStyle>(s.text), s.error) << s.text;
  // Reading without an error is not enough; this confirms that each element reached its proper
  // field.
  EXPECT_EQ(json::from_text<SubtitleStyle>(smalls[0].text).value(), default_subtitle_style());
  EXPECT_EQ(text_error<LowerThirdStyle>(R"(["f","#000000","#FFFFFF"])"),
            "invalid length 3, expected struct LowerThirdStyle with 4 elements");
  // Two elements are too few although source_url is optional: the object form may omit it, but the
  // array form needs its null, as the next line shows.
  EXPECT_EQ(text_error<AssetLicense>(R"(["OFL","SIL"])"), "invalid length 2, expected struct AssetLicense with 3 elements");
  EXPECT_EQ(json::from_text<AssetLicense>(R"(["OFL","SIL",null])").value(), (AssetLicense{"OFL", "SIL", std::nullopt}));
  EXPECT_EQ(text_error<AssetLicense>(R"(["OFL","SIL",null,])"), "trailing comma");
  EXPECT_EQ(text_error<MeshTerm>(R"(["D1","n"])"), "invalid length 2, expected struct MeshTerm with 3 elements");
  EXPECT_EQ(text_error<MeshTerm>(R"(["D1","n","t","x"])"), "trailing characters");
  // The same four elements as in the line before, given as a parsed value, to hold the two
  // wordings for a surplus side by side.
  EXPECT_EQ(value_error<MeshTerm>(nlohmann::json::array({"D1", "n", "t", "x"})),
            "invalid length 4, expected fewer elements in array");
  // The second element is read by position as the role, not as the origin, although its text is an
  // origin name. Reading then stops at the missing department, index 2.
  EXPECT_EQ(text_error<Affiliation>(R"(["Org","ORCID"])"), "invalid length 2, expected struct Affiliation with 6 elements");
  // The map form of an enum also works as an array element, here in the last position.
  EXPECT_EQ(json::from_text<Affiliation>(R"(["Org",null,null,null,null,{"ORCID":null}])").value().origin,
            DataOrigin::Orcid);
  // Nine elements lack the final preferred_length_words; adding 180 two lines below completes the
  // default voice.
  EXPECT_EQ(text_error<BrandVoice>(R"([3,2,150,[],[],[],"","FIRST",[]])"),
            "invalid length 9, expected struct BrandVoice with 10 elements");
  EXPECT_EQ(json::from_text<BrandVoice>(R"([3,2,150,[],[],[],"","FIRST",[],180])").value(), default_brand_voice());
  // Here "c" is taken as created_at, the ninth field, which leaves updated_at missing. The two
  // nulls before it hold the places of audience and line_id.
  EXPECT_EQ(text_error<FocusArea>(R"(["a","b","TOPIC",[],[],false,null,null,"c"])"),
            "invalid length 9, expected struct FocusArea with 10 elements");
  auto area = json::from_text<FocusArea>(R"(["a","b","TOPIC",[],[],false,null,null,"c","u"])").value();
  EXPECT_EQ(area.audience, std::nullopt);
  EXPECT_EQ(area.line_id, std::nullopt);
  // A plain string is neither an object nor an array, so the message is about the type and not
  // about a length.
  EXPECT_EQ(value_error<FocusArea>(nlohmann::json("x")), "invalid type: string \"x\", expected struct FocusArea");
}

TEST(BrandRecords, ColourTextsAreKeptAsGiven) {
  // The records keep any colour text byte for byte; the "#RRGGBB" form is for the savers to check.
  for (const char* colour : {"#F4C542", "#f4c542", "red", "", "#FFF", "  #000000"}) {
    // The same text is put into colours at three places, one directly in the identity and one in
    // each nested style, so that no level alters it by trimming, changing case or replacing an
    // empty text.
    VisualIdentity v = default_visual_identity();
    v.primary_color = colour;
    v.subtitle_style.outline_color = colour;
    v.lower_third_style.bar_color = colour;
    const auto back = json::from_text<VisualIdentity>(json::to_text(v)).value();
    EXPECT_EQ(back, v) << colour;
    EXPECT_EQ(back.primary_color, colour);
    EXPECT_EQ(json::from_value<VisualIdentity>(json::to_value(v)).value(), v) << colour;
  }
  // The accepted form is a plain number sign followed by exactly six hexadecimal digits in either
  // case. The short form, a seventh digit, a letter beyond F and surrounding spaces all fail;
  // "#F4C54 " has the right length but ends in a space. The last entry begins with a full-width
  // number sign, a different character that only looks similar.
  const struct {
    const char* text;
    bool hex;
  } colours[] = {{"#F4C542", true}, {"#f4c542", true}, {"#0aF9b1", true}, {"#FFF", false},
                 {"F4C542", false}, {"#F4C5420", false}, {"#G4C542", false}, {"", false},
                 {" #F4C542", false}, {"#F4C54 ", false}, {"red", false}, {"＃F4C542", false}};
  // Checks the predicate by itself; the records above accept texts for which it returns false.
  for (const auto& c : colours) EXPECT_EQ(is_hex_color(c.text), c.hex) << c.text;
}

TEST(BrandRecords, FieldWiseEquality) {
  const SubtitleStyle base = default_subtitle_style();
  SubtitleStyle other = base;
  // Colours are compared as text, so #ffffff and #FFFFFF differ although they name the same
  // colour.
  other.color = "#ffffff";
  EXPECT_NE(other, base);
  other = base;
  other.background_color = "";
  EXPECT_NE(other, base);  // an empty background is not an absent one
  // Floats compare by numeric value and not by their bits, so the two zeros are equal.
  SubtitleStyle zero = base, minus_zero = base;
  zero.size_rel = 0.0f;
  minus_zero.size_rel = -0.0f;
  EXPECT_EQ(zero, minus_zero);
  SubtitleStyle nan = base;
  nan.size_rel = std::numeric_limits<float>::quiet_NaN();
  // A NaN differs from itself, and this carries over to the whole record: code that detects
  // changes by comparing records would see one on every comparison.
  EXPECT_NE(nan, nan);

  VisualIdentity a = default_visual_identity();
  // The default list has a single licence, and reversing one element would change nothing; the
  // second makes the order visible.
  a.asset_licenses.push_back(AssetLicense{"Logotipo (logo.png)", "Propio", std::nullopt});
  VisualIdentity b = a;
  std::reverse(b.asset_licenses.begin(), b.asset_licenses.end());
  EXPECT_NE(a, b);
  b = a;
  b.asset_licenses.push_back(a.asset_licenses.back());  // duplicates are kept, in order
  const auto back = json::from_text<VisualIdentity>(json::to_text(b)).value();
  // One default licence, the one added to a, and its repeat in b make three, so the round trip
  // neither merges nor drops equal entries.
  EXPECT_EQ(back.asset_licenses.size(), 3u);
  EXPECT_EQ(back, b);
  VisualIdentity c = a;
  // The same rule for zeros, now for a field of the outer record.
  c.safe_margin_pct = -0.0f;
  VisualIdentity d = a;
  d.safe_margin_pct = 0.0f;
  EXPECT_EQ(c, d);
  // A single flag in a nested style is enough to make two identities unequal.
  c.lower_third_style.show_logo = false;
  EXPECT_NE(c, d);
}

// Covers each origin listed in the reader's own error message, through both forms, and then checks
// that a copied profile shares nothing with its source.
TEST(BrandRecords, RoundTripsOfEveryOriginAndCopiesAreDeep) {
  for (auto origin : {DataOrigin::Manual, DataOrigin::Orcid, DataOrigin::Pubmed, DataOrigin::Crossref,
                      DataOrigin::Openalex, DataOrigin::Imported, DataOrigin::Derived}) {
    // The years sit at the edges of what a signed 32-bit field is asked to hold here, -1 and
    // 2147483647. The records do not judge whether a year is plausible.
    Affiliation a{"Org", std::nullopt, "Dept", -1, 2147483647, origin};
    EXPECT_EQ(json::from_text<Affiliation>(json::to_text(a)).value(), a);
    EXPECT_EQ(json::from_value<Affiliation>(json::to_value(a)).value(), a);
  }
  // A text written, read back and written again is the same text.
  const std::string once = json::to_text(json::from_text<BrandProfile>(kStored).value());
  EXPECT_EQ(once, kStored);
  BrandProfile p = sample();
  // The edits below go to a nested record and to an element two lists deep. If either were shared
  // between the copies, p would change along with q.
  BrandProfile q = p;
  q.visual.subtitle_style.font = "Arial";
  q.focus_areas[0].mesh_terms[0].name = "otro";
  EXPECT_EQ(p.visual.subtitle_style.font, "IBM Plex Sans");
  EXPECT_EQ(p.focus_areas[0].mesh_terms[0].name, "Heart Failure");
  // A safe margin that is not finite has no JSON number: it is written as null and does not read.
  p.visual.safe_margin_pct = std::numeric_limits<float>::infinity();
  EXPECT_NE(json::to_text(p).find(R"("safe_margin_pct":null)"), std::string::npos);
  // The null written for the infinite margin meets the rule from the reading table that a null is
  // not a number, so such a profile can be written but not loaded again. Savers have to keep the
  // margin finite.
  EXPECT_FALSE(json::from_text<BrandProfile>(json::to_text(p)));
}

}  // namespace brand_records_test
