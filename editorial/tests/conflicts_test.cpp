// Conflict-of-interest declarations and their matching, on a real database.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contracts/script_records.hpp"
#include "core/store/stored_script.hpp"
#include "editorial/profile/profile.hpp"
#include "editorial_fixture.hpp"

namespace conflicts_test {

namespace {

using contracts::ConflictDisclosure;
using contracts::ErrorCode;
using editorial_test::json;
namespace profile = editorial::profile;

// Covers conflict declarations at two levels: the profile functions are called directly with built
// values, while the save, delete and match commands run through the fixture and its store. Saved
// rows feed the matching, which reports the terms found and whether the date falls in the declared
// period. Only matches within the period contribute statements and sponsorship.
class ConflictsTest : public editorial_test::EditorialTest {
 protected:
  json save(json args) { return ok("editorial.conflict_save", args); }
};

// Only the shape and the ranges 1 to 12 and 1 to 31 are checked, so "2024-02-31" passes. A caller
// cannot assume the day exists in the calendar.
TEST(ValidDate, FormAndRangesButNotTheMonthLength) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"2024-02-30", true},  {"2024-02-31", true},  {"2024-13-01", false}, {"2024-00-10", false},
      {"2024-01-00", false}, {"2024-01-32", false}, {"2024-1-5", false},   {"2024/01/05", false},
      {"2024-01-05 ", false}, {"2024-01-05T00:00", false}, {"", false},   {"0000-12-31", true},
  };
  for (const auto& [d, valid] : cases) EXPECT_EQ(profile::valid_date(d), valid) << d;
}

// Identity rests on organization, role and start year. A missing role does not equal a given one.
TEST(SameAffiliation, FoldsOrganizationAndRoleAndComparesYears) {
  auto a = [](std::string org, std::optional<std::string> role, std::optional<int> start, std::string dept = "") {
    contracts::Affiliation x;
    x.organization = std::move(org);
    x.role = std::move(role);
    x.start_year = start;
    x.department = dept;
    return x;
  };
  // The departments, "" and "Otro", differ and the two still count as the same affiliation.
  EXPECT_TRUE(profile::same_affiliation(a("Hospital Clínico", "Cardiología", 2015),
                                        a("hospital clinico", "cardiologia", 2015, "Otro")));
  EXPECT_FALSE(profile::same_affiliation(a("Hospital Clínico", "Cardiología", 2015), a("Hospital Clínico", {}, 2015)));
  EXPECT_FALSE(profile::same_affiliation(a("Hospital Clínico", {}, 2015), a("Hospital Clínico", {}, 2016)));
  EXPECT_FALSE(profile::same_affiliation(a("Hospital", {}, {}), a(" Hospital", {}, {})));  // no trimming
}

TEST_F(ConflictsTest, SaveChecksInOrderAndNormalises) {
  // Each row breaks one rule. An entity of spaces counts as missing, and a date with a trailing
  // space is refused, not trimmed.
  const std::vector<std::pair<json, std::string>> refused = {
      {{{"entity", "   "}, {"relationship", "asesoría"}},
       "Indica la entidad y el tipo de relación (honorarios, asesoría, financiación…)."},
      {{{"entity", "X"}, {"relationship", ""}}, "Indica la entidad y el tipo de relación (honorarios, asesoría, financiación…)."},
      {{{"entity", "X"}, {"relationship", "r"}, {"period_start", "2024-1-5"}}, "Las fechas del periodo deben tener el formato AAAA-MM-DD."},
      {{{"entity", "X"}, {"relationship", "r"}, {"period_end", "2024-01-05 "}}, "Las fechas del periodo deben tener el formato AAAA-MM-DD."},
      {{{"entity", "X"}, {"relationship", "r"}, {"period_start", "2024-06-01"}, {"period_end", "2024-05-31"}},
       "El fin del periodo es anterior al inicio."},
  };
  for (const auto& [args, message] : refused) {
    auto e = err("editorial.conflict_save", args);
    EXPECT_EQ(e.code, ErrorCode::InvalidInput);
    EXPECT_EQ(e.message, message) << args.dump();
  }
  // No refused save may leave a row behind.
  EXPECT_EQ(count("conflicts"), 0);

  // Lists are trimmed, blanks dropped and duplicates removed after folding case and accents,
  // keeping the first spelling: of the two forms of "Ácido acetilsalicílico" the accented one
  // stays. A period_start of spaces becomes null, and a missing statement is composed from the
  // trimmed entity and the relationship.
  auto c = save({{"entity", "  Fundación Ejemplo "},
                 {"relationship", "asesoría"},
                 {"period_start", "   "},
                 {"period_end", "2024-05-31"},
                 {"products", {" Ácido acetilsalicílico ", "acido acetilsalicilico", "", "Ibuprofeno"}}});
  EXPECT_EQ(c["entity"], "Fundación Ejemplo");
  EXPECT_EQ(c["statement"], "Declaro relación con Fundación Ejemplo: asesoría.");
  EXPECT_TRUE(c["period_start"].is_null());
  EXPECT_EQ(c["products"], json({"Ácido acetilsalicílico", "Ibuprofeno"}));
  // A period of a single day is valid: the end may equal the start.
  EXPECT_EQ(save({{"entity", "X"}, {"relationship", "r"}, {"period_start", "2024-06-01"}, {"period_end", "2024-06-01"}})["period_end"],
            "2024-06-01");

  // An update keeps id and created_at and takes everything else from the arguments.
  auto u = save({{"id", c["id"]}, {"entity", "Otra"}, {"relationship", "honorarios"}, {"statement", " Dicho. "}});
  EXPECT_EQ(u["id"], c["id"]);
  EXPECT_EQ(u["created_at"], c["created_at"]);
  // The update left products out, so the earlier list is cleared, not kept. Callers must send the
  // full declaration each time.
  EXPECT_TRUE(u["products"].empty());
  EXPECT_EQ(u["statement"], "Dicho.");
  // An empty id is looked up and not found; it is not taken as a request to create a new row.
  for (const std::string id : {"", "nope"}) {
    auto e = err("editorial.conflict_save", {{"id", id}, {"entity", "X"}, {"relationship", "r"}});
    EXPECT_EQ(e.code, ErrorCode::NotFound);
    EXPECT_EQ(e.message, "No se ha encontrado: conflict");
  }
  // The two rows are the first declaration and the one-day "X". The update added none, nor did the
  // unknown ids.
  EXPECT_EQ(count("conflicts"), 2);
  expect_invalid_args("editorial.conflict_save", nullptr);
}

TEST_F(ConflictsTest, DeleteAnswersWhetherARowWentAndAnnouncesOnlyThen) {
  auto c = save({{"entity", "X"}, {"relationship", "r"}});
  // Subscribing after the save keeps that save's own event out of the changes checked below.
  auto rx = ctx_->events.subscribe();
  EXPECT_EQ(ok("editorial.conflict_delete", {{"id", "nope"}}), false);
  EXPECT_TRUE(changes(rx).empty());
  EXPECT_EQ(ok("editorial.conflict_delete", {{"id", c["id"]}}), true);
  EXPECT_EQ(ok("editorial.conflict_delete", {{"id", c["id"]}}), false);
  // Three deletes give one event, from the call that removed the row.
  EXPECT_EQ(changes(rx), (std::vector<std::pair<std::string, std::string>>{{"conflict", c["id"]}}));
  expect_invalid_args("editorial.conflict_delete", json::object());
}

// The defaults give a declaration with no period, products or topics, so each row below states
// only what it tests.
ConflictDisclosure decl(std::string entity, std::vector<std::string> products = {}, std::vector<std::string> topics = {},
                        std::optional<std::string> start = {}, std::optional<std::string> end = {},
                        bool sponsored = false, std::string statement = "S") {
  ConflictDisclosure c;
  c.entity = std::move(entity);
  c.products = std::move(products);
  c.topics = std::move(topics);
  c.period_start = std::move(start);
  c.period_end = std::move(end);
  c.sponsored_content = sponsored;
  c.statement = std::move(statement);
  return c;
}

TEST(MatchConflicts, TermsByWholeFoldedWordsAndPeriods) {
  // When terms is empty the loop skips the remaining checks, so in_period has no effect in those
  // rows.
  struct Case {
    ConflictDisclosure decl;
    std::string text, date;
    std::vector<std::string> terms;  // empty: no match
    bool in_period;
  };
  // Folding drops the accent in "Anticoagulación" but keeps ñ apart from n, so "España" does not
  // match "Espana". Whole words are needed: "estatina" does not match "estatinas". Terms keep
  // their declared spelling, entity first, and blank products are ignored. Both ends of a period
  // are inclusive: 2024-12-31 is inside and 2025-01-01 is outside, though still reported as a
  // match.
  const std::vector<Case> cases = {
      {decl("Laboratorios Ejemplo"), "Colaboro con LABORATORIOS EJEMPLO.", "2024-01-01", {"Laboratorios Ejemplo"}, true},
      {decl("Laboratorios Ejemplo"), "LaboratoriosEjemplo", "2024-01-01", {}, false},
      {decl("Z", {}, {"Anticoagulación"}), "anticoagulacion oral", "2024-01-01", {"Anticoagulación"}, true},
      {decl("Z", {}, {"España"}), "Espana", "2024-01-01", {}, false},
      {decl("Z", {}, {"estatina"}), "estatinas", "2024-01-01", {}, false},
      {decl("Ejemplo", {"ejemplo"}), "un ejemplo", "2024-01-01", {"Ejemplo", "ejemplo"}, true},
      {decl("Z", {"  "}, {"a"}), "a", "2024-01-01", {"a"}, true},
      {decl("X", {}, {}, "2024-01-01", "2024-12-31"), "X", "2024-01-01", {"X"}, true},
      {decl("X", {}, {}, "2024-01-01", "2024-12-31"), "X", "2024-12-31", {"X"}, true},
      {decl("X", {}, {}, "2024-01-01", "2024-12-31"), "X", "2025-01-01", {"X"}, false},
      {decl("X", {}, {}, {}, "2024-12-31"), "X", "2020-01-01", {"X"}, true},
  };
  for (const auto& c : cases) {
    auto m = profile::match_conflicts({c.decl}, c.text, c.date);
    if (c.terms.empty()) {
      EXPECT_TRUE(m.matches.empty()) << c.text;
      continue;
    }
    // Asserts instead of expecting, because the next lines index the first match.
    ASSERT_EQ(m.matches.size(), 1u) << c.text;
    EXPECT_EQ(m.matches[0].matched_terms, c.terms) << c.text;
    EXPECT_EQ(m.matches[0].in_period, c.in_period) << c.text << " " << c.date;
    EXPECT_EQ(m.matches[0].conflict, c.decl);
  }
}

TEST(MatchConflicts, StatementsAndSponsorshipComeOnlyFromInPeriodMatches) {
  auto none = profile::match_conflicts({}, "texto", "2024-01-01");
  EXPECT_TRUE(none.matches.empty() && none.statements.empty() && !none.sponsored && !none.sponsorship_notice);

  // The declaration is sponsored but ended in 2023, so in 2024 it is still listed as a match while
  // adding no statement and no notice.
  auto out_of_period = profile::match_conflicts({decl("X", {}, {}, {}, "2023-01-01", true)}, "X", "2024-01-01");
  EXPECT_EQ(out_of_period.matches.size(), 1u);
  EXPECT_TRUE(out_of_period.statements.empty());
  EXPECT_FALSE(out_of_period.sponsored);
  EXPECT_FALSE(out_of_period.sponsorship_notice);

  // Equal statements are not merged, and one sponsored match is enough to set the flag and the
  // notice.
  auto two = profile::match_conflicts({decl("A", {}, {}, {}, {}, false, "Igual"), decl("B", {}, {}, {}, {}, true, "Igual")},
                                      "A y B", "2024-01-01");
  EXPECT_EQ(two.statements, (std::vector<std::string>{"Igual", "Igual"}));
  EXPECT_TRUE(two.sponsored);
  ASSERT_TRUE(two.sponsorship_notice);
  EXPECT_EQ(*two.sponsorship_notice, profile::kSponsorshipNotice);
  // size() counts bytes, so an accented letter adds more than one to this figure.
  EXPECT_EQ(two.sponsorship_notice->size(), 196u);
}

TEST_F(ConflictsTest, CommandMatchesTextOrScriptNewestSaveFirst) {
  auto a = save({{"entity", "Alfa"}, {"relationship", "r"}});
  auto b = save({{"entity", "Beta"}, {"relationship", "r"}, {"period_end", "2020-01-01"}});
  // The date is not in the year-first form, yet the call succeeds and uses the current date. Beta
  // was saved last, so it comes first.
  auto m = ok("editorial.conflicts_match", {{"text", "Alfa y Beta"}, {"date", "31/12/2024"}});
  ASSERT_EQ(m["matches"].size(), 2u);
  EXPECT_EQ(m["matches"][0]["conflict"]["id"], b["id"]);
  EXPECT_FALSE(m["matches"][0]["in_period"]);  // today is after 2020
  // Saving again under the same id moves Alfa to the front without adding a row.
  save({{"id", a["id"]}, {"entity", "Alfa"}, {"relationship", "r"}});
  // Beta has an end but no start, so 2019 falls within its period and both statements are
  // returned.
  m = ok("editorial.conflicts_match", {{"text", "Alfa y Beta"}, {"date", "2019-01-01"}});
  EXPECT_EQ(m["matches"][0]["conflict"]["id"], a["id"]);  // saved again: first
  EXPECT_EQ(m["statements"].size(), 2u);

  // `text` wins even when empty, without loading the script.
  EXPECT_TRUE(ok("editorial.conflicts_match", {{"text", ""}, {"script_id", "nope"}})["matches"].empty());
  auto e = err("editorial.conflicts_match", {{"script_id", "nope"}});
  EXPECT_EQ(e.code, ErrorCode::NotFound);
  EXPECT_EQ(e.message, "No se ha encontrado: script");
  // Null and an empty object are valid arguments here; the refusal comes from the command finding
  // neither text nor script.
  for (const json& args : {json(nullptr), json::object()}) {
    EXPECT_EQ(err("editorial.conflicts_match", args).message, "Indica un texto o un guion.");
  }
  // A text of the wrong type, by contrast, is refused as invalid arguments.
  expect_invalid_args("editorial.conflicts_match", {{"text", 3}});

  // The script holds only an id and a title, so the match on "Alfa" shows that the title is
  // searched. Beta is not named in it, which leaves one match.
  contracts::Script s;
  s.id = "s1";
  s.title = "Sobre Alfa";
  ASSERT_TRUE(ctx_->store->put(s));
  m = ok("editorial.conflicts_match", {{"script_id", "s1"}});
  ASSERT_EQ(m["matches"].size(), 1u);
  EXPECT_EQ(m["matches"][0]["matched_terms"], json({"Alfa"}));
}

}  // namespace

}  // namespace conflicts_test
