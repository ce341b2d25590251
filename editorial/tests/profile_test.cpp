// The profile service and its commands on a real database: defaults, checks and clamps, list
// cleaning, consent times, identity alignment, ORCID iDs and their application, capability rows.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contracts/ids.hpp"
#include "core/projects/identity.hpp"
#include "editorial/profile/profile.hpp"
#include "editorial_fixture.hpp"

namespace profile_test {

namespace {

using contracts::ErrorCode;
using editorial_test::json;
namespace profile = editorial::profile;

// Thin wrappers over the fixture's command calls. save expects success and returns the profile as
// the service answered it, after trimming and clamping. save_err expects a refusal and returns the
// error. Both put the profile under the "profile" key, which the command requires.
class ProfileTest : public editorial_test::EditorialTest {
 protected:
  // Returns whatever profile the service answers now, so it is the default one only while nothing
  // has been saved in the test.
  json fresh() { return ok("editorial.profile_get"); }
  json save(const json& p) { return ok("editorial.profile_save", {{"profile", p}}); }
  contracts::AppError save_err(const json& p) { return err("editorial.profile_save", {{"profile", p}}); }
};

TEST_F(ProfileTest, FreshInstallationAnswersTheDefaultProfileWithoutStoringIt) {
  // Missing arguments and an empty object must behave alike. Both rounds use the same database, so
  // the second also shows that the first read left the answer unchanged.
  for (const json& args : {json(nullptr), json::object()}) {
    auto p = ok("editorial.profile_get", args);
    // The query has no WHERE clause and relies on there being a single identity row, which the
    // count at the end of the test confirms.
    EXPECT_EQ(p["identity_id"], text("SELECT id FROM identities"));
    EXPECT_EQ(p["full_name"], "");
    EXPECT_EQ(p["voice"]["formality"], 3);
    EXPECT_EQ(p["voice"]["technical_level"], 2);
    EXPECT_EQ(p["voice"]["pace_wpm"], 150);
    EXPECT_EQ(p["voice"]["preferred_length_words"], 180);
    EXPECT_EQ(p["voice"]["grammatical_person"], "FIRST");
    EXPECT_EQ(p["visual"]["primary_color"], "#F4C542");
    EXPECT_EQ(p["visual"]["lower_third_style"]["bar_color"], "#F4C542");
    EXPECT_TRUE(p["visual"]["logo_asset_id"].is_null());
    EXPECT_EQ(p["visual"]["asset_licenses"].size(), 1u);
  }
  // Reading builds the default in memory. A row here would mean that a plain read writes to the
  // store.
  EXPECT_EQ(count("brand_profiles"), 0);
  EXPECT_EQ(count("identities"), 1);
}

TEST_F(ProfileTest, ColourAndMarginChecksReportTheFirstFailureInOrder) {
  struct Case {
    std::vector<std::string> path;
    json value;
    std::string message;  // empty: accepted
  };
  // Rejected values break one part of the form at a time: "F4C542A" has the right seven characters
  // but no leading #, "#F4C54" is a digit short, and "#12345G" has the right length but ends
  // outside the hexadecimal digits. The subtitle background may be null, meaning a missing colour
  // is accepted there, and both margin bounds, 0 and 20, are inside the range.
  const std::vector<Case> cases = {
      {{"visual", "primary_color"}, "#f4c5aa", ""},
      {{"visual", "primary_color"}, "F4C542A", "El color principal debe ser un color hexadecimal del tipo #RRGGBB."},
      {{"visual", "primary_color"}, "#F4C54", "El color principal debe ser un color hexadecimal del tipo #RRGGBB."},
      {{"visual", "secondary_color"}, "#GGGGGG", "El color secundario debe ser un color hexadecimal del tipo #RRGGBB."},
      {{"visual", "subtitle_style", "outline_color"}, "", "El contorno de subtítulos debe ser un color hexadecimal del tipo #RRGGBB."},
      {{"visual", "lower_third_style", "text_color"}, "red", "El texto del rótulo debe ser un color hexadecimal del tipo #RRGGBB."},
      {{"visual", "lower_third_style", "bar_color"}, "#12345", "La barra del rótulo debe ser un color hexadecimal del tipo #RRGGBB."},
      {{"visual", "subtitle_style", "background_color"}, "#12345G", "El fondo de subtítulos debe ser un color hexadecimal del tipo #RRGGBB."},
      {{"visual", "subtitle_style", "background_color"}, nullptr, ""},
      {{"visual", "safe_margin_pct"}, 0, ""},
      {{"visual", "safe_margin_pct"}, 20, ""},
      {{"visual", "safe_margin_pct"}, 20.5, "El margen seguro debe estar entre 0 y 20 %."},
      {{"visual", "safe_margin_pct"}, -1, "El margen seguro debe estar entre 0 y 20 %."},
  };
  // Taken once, before any accepted case is saved. Each case edits its own copy, so one case's
  // value cannot cause the next one's message.
  const json base = fresh();
  for (const auto& c : cases) {
    json p = base;
    // A pointer is needed because a reference cannot be moved down to the next level. Indexing a
    // mutable json value creates a missing key, so a misspelt path would add a field instead of
    // stopping the test.
    json* at = &p;
    for (const auto& k : c.path) at = &(*at)[k];
    *at = c.value;
    if (c.message.empty()) {
      auto saved = save(p);
      json* back = &saved;
      for (const auto& k : c.path) back = &(*back)[k];
      EXPECT_EQ(*back, c.value) << c.value.dump();  // kept as written, case included
    } else {
      auto e = save_err(p);
      EXPECT_EQ(e.code, ErrorCode::InvalidInput);
      EXPECT_EQ(e.message, c.message) << c.value.dump();
      EXPECT_FALSE(e.detail.has_value());
    }
  }
  // Two fields are wrong at once and a single message comes back. The colour wins over the margin
  // of 30, which fixes the order of the checks: swapping them would change what the user reads
  // first.
  json both = base;
  both["visual"]["secondary_color"] = "nope";
  both["visual"]["safe_margin_pct"] = 30;
  EXPECT_EQ(save_err(both).message, "El color secundario debe ser un color hexadecimal del tipo #RRGGBB.");
}

TEST_F(ProfileTest, NumbersAreClampedListsCleanedNamesAndAffiliationsTrimmed) {
  json p = fresh();
  // Out-of-range numbers are pulled to the nearest bound instead of being refused: a pace of 40
  // becomes 80, a formality of 0 becomes 1, a technical level of 9 becomes 5 and a length of 6000
  // becomes 5000.
  p["voice"]["pace_wpm"] = 40;
  p["voice"]["formality"] = 0;
  p["voice"]["technical_level"] = 9;
  p["voice"]["preferred_length_words"] = 6000;
  p["visual"]["subtitle_style"]["max_lines"] = 0;
  p["visual"]["subtitle_style"]["max_chars_per_line"] = 100;
  p["visual"]["subtitle_style"]["size_rel"] = 0.5;
  // Five entries end as two. Outer spaces go, the blank entry is dropped, and later entries equal
  // to an earlier one apart from case or accents are removed, so the first spelling survives:
  // "corazón" stays and "corazon" goes.
  p["voice"]["own_expressions"] = {"  en resumen ", "EN RESUMEN", "", "corazón", "corazon"};
  // Unlike the name and the expressions, this text is kept exactly as written, outer spaces
  // included.
  p["voice"]["default_cta"] = "  sígueme  ";
  p["full_name"] = "  Dra. Ana Ruiz \n";
  // An organization that is blank once trimmed removes the whole entry. Two are sent and one is
  // stored, but p itself still holds both, which is why the later edits use index 1.
  p["affiliations"] = {
      {{"organization", "   "}, {"role", nullptr}, {"department", nullptr}, {"start_year", nullptr}, {"end_year", nullptr}, {"origin", "MANUAL"}},
      {{"organization", " Hospital Clínico "}, {"role", nullptr}, {"department", nullptr}, {"start_year", nullptr}, {"end_year", 2019}, {"origin", "MANUAL"}},
  };
  auto s = save(p);
  EXPECT_EQ(s["voice"]["pace_wpm"], 80);
  EXPECT_EQ(s["voice"]["formality"], 1);
  EXPECT_EQ(s["voice"]["technical_level"], 5);
  EXPECT_EQ(s["voice"]["preferred_length_words"], 5000);
  EXPECT_EQ(s["visual"]["subtitle_style"]["max_lines"], 1);
  EXPECT_EQ(s["visual"]["subtitle_style"]["max_chars_per_line"], 60);
  // Compared with a tolerance because 0.12 has no exact binary form, and a value held in single
  // precision would differ from the double literal.
  EXPECT_NEAR(s["visual"]["subtitle_style"]["size_rel"].get<double>(), 0.12, 1e-6);
  EXPECT_EQ(s["voice"]["own_expressions"], json({"en resumen", "corazón"}));
  EXPECT_EQ(s["voice"]["default_cta"], "  sígueme  ");
  EXPECT_EQ(s["full_name"], "Dra. Ana Ruiz");
  ASSERT_EQ(s["affiliations"].size(), 1u);
  EXPECT_EQ(s["affiliations"][0]["organization"], "Hospital Clínico");
  EXPECT_EQ(ok("editorial.profile_get"), s);  // stored as answered

  // p is still the unclean input, not the saved answer. A pace of 300 alone would be clamped to
  // 260, but the year pair 2020 to 2019 refuses the whole save, so the stored pace must remain 80.
  p["voice"]["pace_wpm"] = 300;
  p["affiliations"][1]["start_year"] = 2020;
  auto e = save_err(p);
  // The message quotes the organization without the spaces it has in p, so trimming has to happen
  // before the years are checked.
  EXPECT_EQ(e.message, "En «Hospital Clínico», el año de fin es anterior al de inicio.");
  EXPECT_EQ(ok("editorial.profile_get")["voice"]["pace_wpm"], 80);  // nothing written
  // An end year with no start year is allowed, since there is nothing to compare it with. The same
  // pace of 300 now gets through and is clamped.
  p["affiliations"][1]["start_year"] = nullptr;
  EXPECT_EQ(save(p)["voice"]["pace_wpm"], 260);

  // Clamping works on decoded arguments. A number that cannot be decoded is refused as an argument
  // error, unlike the 300 above, and so is a call with no profile at all.
  p["voice"]["pace_wpm"] = 70000;  // does not fit 16 bits
  expect_invalid_args("editorial.profile_save", {{"profile", p}});
  expect_invalid_args("editorial.profile_save", json::object());
}

TEST_F(ProfileTest, FocusAreasAndOnboardingAreKeptAndConsentTimeFollowsTheRule) {
  json p = fresh();
  // The onboarding time is taken from the caller, while the consent time is set by the service.
  // The two fields look alike but follow different rules.
  p["onboarding_completed_at"] = "2024-01-01T00:00:00Z";
  p["name_image_consent"] = true;
  p["name_image_consent_at"] = "1999-01-01T00:00:00Z";  // ignored
  auto first = save(p);
  EXPECT_EQ(first["onboarding_completed_at"], "2024-01-01T00:00:00Z");
  ASSERT_TRUE(first["name_image_consent_at"].is_string());
  EXPECT_NE(first["name_image_consent_at"], "1999-01-01T00:00:00Z");
  const auto consent_at = first["name_image_consent_at"];

  // Null does not erase either time. A client that sends back a profile without them must not
  // reset the onboarding or move the moment of consent.
  p["onboarding_completed_at"] = nullptr;
  p["name_image_consent_at"] = nullptr;
  auto second = save(p);
  EXPECT_EQ(second["onboarding_completed_at"], "2024-01-01T00:00:00Z");  // kept from the store
  EXPECT_EQ(second["name_image_consent_at"], consent_at);                // first time kept

  // Withdrawing consent clears its time, and giving it again sets one. The last check asks for a
  // time to be present, not for it to differ from the first, which could fall within the same
  // clock tick.
  p["name_image_consent"] = false;
  EXPECT_TRUE(save(p)["name_image_consent_at"].is_null());
  p["name_image_consent"] = true;
  auto again = save(p);
  EXPECT_TRUE(again["name_image_consent_at"].is_string());
}

TEST_F(ProfileTest, FullNameAlignsTheIdentityDisplayNameAndKeepsItsOrcid) {
  // Writes the identity directly, with no profile stored. The default profile must then take its
  // full name from the identity's display name.
  auto id = core::projects::update_identity(*ctx_->db, "Ana", std::string("0000-0002-1825-0097"));
  ASSERT_TRUE(id);
  json p = fresh();
  EXPECT_EQ(p["full_name"], "Ana");
  // The update time serves as evidence of a write. Saving "  Ana " must compare the trimmed name
  // with the stored one, or the identity would be touched without a real change.
  const auto before = text("SELECT updated_at FROM identities");
  p["full_name"] = "  Ana ";
  save(p);
  EXPECT_EQ(text("SELECT updated_at FROM identities"), before);  // equal once trimmed: no update
  p["full_name"] = "Ana Ruiz";
  save(p);
  EXPECT_EQ(text("SELECT display_name FROM identities"), "Ana Ruiz");
  // Changing the name must carry the existing identifier along, not blank it.
  EXPECT_EQ(text("SELECT orcid_id FROM identities"), "0000-0002-1825-0097");
}

TEST(ValidOrcid, ChecksFormAndCheckCharacter) {
  // The last character is derived from the fifteen digits before it: add a digit, double, repeat.
  // For 0000-0002-1825-009 that gives 1314, which leaves 5 when divided by 11, and 12 - 5 = 7. For
  // 0000-0002-1694-233 it gives 1410, leaving 2, so the result is 10, written X in either case.
  // "00000-002-1825-0097" has the right length but a misplaced hyphen. Outer whitespace is
  // tolerated, a web address is not.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"0000-0002-1825-0097", true},   {"  0000-0002-1825-0097\n", true}, {"0000-0002-1694-233X", true},
      {"0000-0002-1694-233x", true},   {"0000-0002-1825-0098", false},    {"0000-0002-1825-009", false},
      {"0000-0002-1825-00970", false}, {"00000-002-1825-0097", false},    {"0000-0002-1825--097", false},
      {"https://orcid.org/0000-0002-1825-0097", false}, {"0000-0002-1694-2330", false}, {"", false},
  };
  for (const auto& [id, valid] : cases) EXPECT_EQ(profile::valid_orcid(id), valid) << id;
}

// Adds builders for the import payload, so that a test spells out just the fields it is about.
class OrcidTest : public ProfileTest {
 protected:
  // Role and start year are json so that a test can pass null. The end year starts as null, and a
  // test that needs one sets it on the result.
  static json affiliation(const std::string& org, const json& role, const json& start, const json& origin = "MANUAL") {
    return {{"organization", org}, {"role", role}, {"department", nullptr}, {"start_year", start},
            {"end_year", nullptr}, {"origin", origin}};
  }
  // works is a number of placeholder records, since these tests look only at how many are reported
  // back.
  static json import(const std::string& orcid, const json& name, const json& affs, int works = 0) {
    json w = json::array();
    for (int i = 0; i < works; ++i) w.push_back(work(i));
    return {{"orcid_id", orcid}, {"full_name", name}, {"affiliations", affs}, {"works", w},
            {"unresolved_titles", json::array()}, {"fetched_at", "2024-01-01T00:00:00Z"}};
  }
  // Built through the contract's own serializer, so the record keeps the shape the command decodes
  // even if its fields change.
  static json work(int i) {
    contracts::evidence::SourceRecord r;
    r.id = "w" + std::to_string(i);
    r.title = "T";
    return contracts::json::to_value(r);
  }
};

TEST_F(OrcidTest, RefusesABadIdentifierAndTouchesNothing) {
  // Both flags are on and a name is supplied, so the identifier check alone stands between this
  // import and a stored profile. The address form is refused even though the iD inside it is
  // valid.
  for (const std::string id : {"0000-0002-1825-0098", "https://orcid.org/0000-0002-1825-0097"}) {
    auto e = err("editorial.profile_apply_orcid",
                 {{"import", import(id, "X", json::array())}, {"apply_name", true}, {"apply_affiliations", true}});
    EXPECT_EQ(e.message, "El identificador ORCID no es válido (formato 0000-0000-0000-0000 con dígito de control).");
  }
  EXPECT_EQ(count("brand_profiles"), 0);
}

TEST_F(OrcidTest, AppliesNameAndNewAffiliationsOnceAndStoresTheIdentifier) {
  json p = fresh();
  p["affiliations"] = {affiliation("Hospital Clínico", "Cardiología", 2015)};
  save(p);
  // Equality looks at organization, role and start year, ignoring case and accents but not a
  // missing role. Origin plays no part, so the PUBMED entry still matches the stored one. Entries
  // are also compared with those just added, which stops the last one. Two are added to the one
  // stored, making three.
  const json affs = {affiliation("hospital clinico", "cardiologia", 2015, "PUBMED"),  // same one
                     affiliation("Hospital Clínico", nullptr, 2015),                    // no role: another
                     affiliation("   ", nullptr, nullptr),                               // blank: skipped
                     affiliation("Universidad", "Docente", 2016),
                     affiliation("universidad", "docente", 2016)};                       // repeated in the record
  auto r = ok("editorial.profile_apply_orcid", {{"import", import(" 0000-0002-1694-233x ", "  Ana Ruiz ", affs, 12)},
                                                {"apply_name", true},
                                                {"apply_affiliations", true}});
  EXPECT_EQ(r["affiliations_added"], 2);
  EXPECT_EQ(r["works_available"], 12);
  EXPECT_EQ(r["profile"]["full_name"], "Ana Ruiz");
  ASSERT_EQ(r["profile"]["affiliations"].size(), 3u);
  // The record said MANUAL. Whatever origin the import carries, an added affiliation is marked as
  // coming from ORCID.
  EXPECT_EQ(r["profile"]["affiliations"][1]["origin"], "ORCID");
  EXPECT_EQ(r["profile"]["affiliations"][2]["organization"], "Universidad");
  EXPECT_EQ(text("SELECT display_name FROM identities"), "Ana Ruiz");
  // The identifier is stored trimmed but otherwise as typed: the lower-case x passes the check and
  // is not raised to a capital.
  EXPECT_EQ(text("SELECT orcid_id FROM identities"), "0000-0002-1694-233x");
}

TEST_F(OrcidTest, BlankNameKeepsTheCurrentOneAndFlagsOffStillStoreTheProfile) {
  // With both flags off the name and the affiliation "X" are left out, yet the call still saves a
  // profile row and the identifier. The works are counted regardless of the flags.
  auto r = ok("editorial.profile_apply_orcid",
              {{"import", import("0000-0002-1825-0097", "   ", json::array({affiliation("X", nullptr, nullptr)}), 3)},
               {"apply_name", false},
               {"apply_affiliations", false}});
  EXPECT_EQ(r["affiliations_added"], 0);
  EXPECT_EQ(r["works_available"], 3);
  EXPECT_EQ(count("brand_profiles"), 1);
  EXPECT_EQ(text("SELECT orcid_id FROM identities"), "0000-0002-1825-0097");
  // Here the name flag is on but the name is blank, which counts as no name at all, so the current
  // one stays.
  r = ok("editorial.profile_apply_orcid",
         {{"import", import("0000-0002-1825-0097", "   ", json::array())}, {"apply_name", true}, {"apply_affiliations", false}});
  EXPECT_EQ(r["profile"]["full_name"], "");

  // A bad year pair in the record fails the save: neither the profile nor the identity change.
  json bad = affiliation("Centro", nullptr, 2020);
  // The years run from 2020 back to 2010. The payload also carries a new name and a different
  // valid identifier, so an identity written ahead of the profile checks would show up in the
  // assertions below.
  bad["end_year"] = 2010;
  auto e = err("editorial.profile_apply_orcid",
               {{"import", import("0000-0002-1694-233X", "Otro", json::array({bad}))}, {"apply_name", true}, {"apply_affiliations", true}});
  EXPECT_EQ(e.message, "En «Centro», el año de fin es anterior al de inicio.");
  EXPECT_EQ(text("SELECT orcid_id FROM identities"), "0000-0002-1825-0097");
  EXPECT_EQ(ok("editorial.profile_get")["full_name"], "");
}

TEST_F(ProfileTest, PlatformReportListsTheEditorialRowsAfterThePdfRow) {
  auto rows = profile::capabilities();
  ASSERT_EQ(rows.size(), 3u);
  // Rows are checked by position because their order is part of what the report shows.
  EXPECT_EQ(rows[0].id, "editorial.import.pdf");
  EXPECT_EQ(rows[1].id, "editorial.import.docx");
  EXPECT_EQ(rows[1].availability, contracts::capability::Availability::Available);
  EXPECT_EQ(rows[2].id, "editorial.text_tools");
  EXPECT_EQ(rows[2].implementation, "reglas deterministas");
  // The rows above come from calling the function directly. This loop goes through the running
  // services, so it also fails if the module's rows are never registered there.
  bool listed = false;
  for (const auto& c : ctx_->services.capabilities()) listed = listed || c.id == "editorial.text_tools";
  EXPECT_TRUE(listed);
}

}  // namespace

}  // namespace profile_test
