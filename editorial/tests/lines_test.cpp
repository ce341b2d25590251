// Editorial lines on a real database: folded-name uniqueness, cleaning, delete against archive,
// and two simultaneous creates of folded-equal names.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "contracts/script_records.hpp"
#include "core/store/stored_script.hpp"
#include "editorial_fixture.hpp"

namespace lines_test {

namespace {

using contracts::ErrorCode;
using editorial_test::json;

class LinesTest : public editorial_test::EditorialTest {
 protected:
  // Saves a line with the given name and any further fields, filling in an audience when the
  // caller gives none, so each test spells out just what it is about.
  json line(const std::string& name, json extra = json::object()) {
    extra["name"] = name;
    if (!extra.contains("audience")) extra["audience"] = "PATIENTS";
    return ok("editorial.line_save", extra);
  }
  std::string identity() { return text("SELECT id FROM identities"); }
  // Writes the project row directly, so a test can choose the id and create one that is already
  // deleted. deleted_at is the one thing that separates a live project from a deleted one; the
  // other timestamps are fillers.
  void project(const std::string& id, const std::string& line_id, bool deleted) {
    sql("INSERT INTO projects(id, identity_id, line_id, name, root_dir, created_at, updated_at, deleted_at) "
        "VALUES ('" + id + "', '" + identity() + "', '" + line_id + "', 'n', '/tmp/" + id + "', 'x', 'x', " +
        (deleted ? "'x'" : "NULL") + ")");
  }
  void script(const std::string& id, const std::string& line_id) {
    contracts::Script s;
    s.id = id;
    s.line_id = line_id;
    // A failed ASSERT leaves this helper but not the test that called it; the usage count checked
    // afterwards would then come out one short.
    ASSERT_TRUE(ctx_->store->put(s));
  }
};

TEST_F(LinesTest, NamesAreUniqueOnceFoldedButEnyeIsNotFolded) {
  // One stored line and one attempted create per row. The pairs cover case, outer spaces with an
  // archived line, and an accent missing from the stored name; the last row shows that «nino» and
  // «Niño» can coexist.
  struct Case {
    std::string stored;
    bool archived;
    std::string created;
    bool conflict;
  };
  const std::vector<Case> cases = {
      {"Salud mental", false, "salud MENTAL", true},
      {"Salud mental", true, "  SALUD MENTAL ", true},  // archived lines keep their name
      {"nutricion", false, "Nutrición", true},
      {"nino", false, "Niño", false},
  };
  for (const auto& c : cases) {
    // The table is emptied for each row, so a conflict can come just from the line stored next and
    // the count of 1 below holds.
    sql("DELETE FROM editorial_lines");
    line(c.stored, {{"archived", c.archived}});
    // Uses call instead of the line helper because refusal is an expected outcome here and the
    // error has to be read.
    auto r = call("editorial.line_save", {{"name", c.created}, {"audience", "PATIENTS"}});
    if (c.conflict) {
      ASSERT_FALSE(r) << c.created;
      EXPECT_EQ(r.error().code, ErrorCode::Conflict);
      EXPECT_EQ(r.error().message, "Ya existe una línea editorial con ese nombre.");
      EXPECT_EQ(count("editorial_lines"), 1);
    } else {
      EXPECT_TRUE(r) << c.created;
    }
  }
}

TEST_F(LinesTest, SaveCleansAndReplacesEveryField) {
  // Subscribed before the save, so its event is received and can be compared below.
  auto rx = ctx_->events.subscribe();
  // Three kinds of cleaning meet here. Keywords are trimmed, blanks dropped and folded duplicates
  // removed, keeping the first spelling. The cadence of 400 is capped at 365. Evidence types lose
  // adjacent repeats only: of the four values the second goes, while the last stays because
  // PREPRINT stands in between.
  auto l = line(" Sueño ", {{"keywords", {" Sueño ", "", "sueño", "SUEÑO", "dieta"}},
                            {"cadence_days", 400},
                            {"evidence_types", {"GUIDELINE", "GUIDELINE", "PREPRINT", "GUIDELINE"}},
                            {"language_notes", "  tuteo "},
                            {"exclusions", {"x", "X"}}});
  EXPECT_EQ(l["name"], "Sueño");
  EXPECT_EQ(l["keywords"], json({"Sueño", "dieta"}));
  EXPECT_EQ(l["cadence_days"], 365);
  EXPECT_EQ(l["evidence_types"], json({"GUIDELINE", "PREPRINT", "GUIDELINE"}));
  EXPECT_EQ(l["language_notes"], "tuteo");
  EXPECT_EQ(l["exclusions"], json({"x"}));
  EXPECT_EQ(l["identity_id"], identity());
  EXPECT_EQ(changes(rx), (std::vector<std::pair<std::string, std::string>>{{"line", l["id"]}}));

  // Own id, other case: stored with the new spelling; nothing of the old record is merged.
  auto again = line("SUEÑO", {{"id", l["id"]}});
  EXPECT_EQ(again["id"], l["id"]);
  EXPECT_EQ(again["name"], "SUEÑO");
  EXPECT_EQ(again["created_at"], l["created_at"]);
  EXPECT_TRUE(again["keywords"].empty());
  EXPECT_EQ(again["cadence_days"], 0);

  // An unknown id is refused, not inserted as a new line, which the count of 1 below confirms.
  auto e = err("editorial.line_save", {{"id", "nope"}, {"name", "Otra"}, {"audience", "PATIENTS"}});
  EXPECT_EQ(e.code, ErrorCode::NotFound);
  EXPECT_EQ(e.message, "No se ha encontrado: line");
  // The checks run in order: empty name before a missing line.
  EXPECT_EQ(err("editorial.line_save", {{"id", "nope"}, {"name", "  "}, {"audience", "PATIENTS"}}).message,
            "La línea editorial necesita un nombre.");
  EXPECT_EQ(count("editorial_lines"), 1);
  expect_invalid_args("editorial.line_save", nullptr);
}

TEST_F(LinesTest, DeleteArchivesALineInUseAndRemovesAnUnusedOne) {
  auto used = line("Cardio");
  const std::string id = used["id"];
  project("p1", id, false);
  project("p2", id, false);
  project("p3", id, true);  // deleted projects do not count
  script("s1", id);
  auto out = ok("editorial.line_delete", {{"id", id}});
  // The 3 is projects p1 and p2 plus script s1. A line with any such use stays in the table and is
  // only marked archived.
  EXPECT_EQ(out, json({{"deleted", false}, {"archived", true}, {"in_use_by", 3}}));
  EXPECT_EQ(text("SELECT json_extract(data, '$.archived') FROM editorial_lines"), "1");

  auto unused = line("Sueño");
  // A series belongs to the line but does not count as use: the delete below still goes through
  // and reports 0.
  sql("INSERT INTO series(id, line_id, name, created_at) VALUES ('se1', '" + std::string(unused["id"]) + "', 'S', 'x')");
  // The one project of this line is already deleted, so it must not hold the delete back.
  project("p4", unused["id"], true);
  auto rx = ctx_->events.subscribe();
  out = ok("editorial.line_delete", {{"id", unused["id"]}});
  EXPECT_EQ(out, json({{"deleted", true}, {"archived", false}, {"in_use_by", 0}}));
  EXPECT_EQ(count("editorial_lines WHERE id = '" + std::string(unused["id"]) + "'"), 0);
  EXPECT_EQ(count("series"), 0);  // a line's series go with it
  EXPECT_EQ(changes(rx), (std::vector<std::pair<std::string, std::string>>{{"line", unused["id"]}}));
  // A second delete of the same id reports the line as missing instead of succeeding silently.
  EXPECT_EQ(err("editorial.line_delete", {{"id", unused["id"]}}).message, "No se ha encontrado: line");
}

// Looking for an equal name and inserting the line must act as one step. If both threads could
// look before either inserts, the table would hold two rows or the loser would get a plain
// database error instead of Conflict. Five rounds give the threads more chances to overlap.
TEST_F(LinesTest, TwoSimultaneousCreatesOfFoldedEqualNamesGiveOneConflict) {
  for (int round = 0; round < 5; ++round) {
    sql("DELETE FROM editorial_lines");
    std::atomic<bool> go{false};
    // Sized before the threads start, so each one writes its own element and the vector never
    // reallocates under them.
    std::vector<contracts::Result<nlohmann::json>> results(2);
    const std::vector<std::string> names = {"Salud mental", "SALUD MENTAL"};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
      // The index is captured by value because the loop variable changes while the threads run;
      // the rest outlives them, as they are joined within the round.
      threads.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        results[i] = call("editorial.line_save", {{"name", names[i]}, {"audience", "PATIENTS"}});
      });
    }
    // Both threads spin until this store, which brings their calls close together; without it the
    // first could finish before the second is created.
    go = true;
    // Joining comes before the results are read, since reading them while a thread still writes
    // would be a data race.
    for (auto& t : threads) t.join();
    int conflicts = 0;
    for (const auto& r : results) {
      if (!r) {
        EXPECT_EQ(r.error().code, ErrorCode::Conflict) << r.error().display();
        ++conflicts;
      }
    }
    EXPECT_EQ(conflicts, 1);
    EXPECT_EQ(count("editorial_lines"), 1);
  }
}

}  // namespace

}  // namespace lines_test
