/*
 * Runs the series and tree commands by name against a real library context and checks the JSON
 * they return, the exact error texts and the change events they send. The first test takes a
 * series through create, list, update and delete, and then reads the database to see what the
 * delete left behind. The second sets up projects in conflicting positions and checks where the
 * tree puts them. Rows are made with the fixture's helpers, so the order of the set-up calls
 * matters wherever a test later compares events or timestamps.
 */
#include <gtest/gtest.h>

#include "library/tests/library_fixture.hpp"

namespace library_test {
namespace tree_series_test {

class TreeSeries : public LibraryTest {};

// Collects list[i][outer][key] in list order. The elements are const, so operator[] cannot insert
// a missing key: both keys must be present in each element.
std::vector<std::string> names(const json& list, const char* outer, const char* key) {
  std::vector<std::string> out;
  for (const auto& x : list) out.push_back(x[outer][key].get<std::string>());
  return out;
}

TEST_F(TreeSeries, SeriesLifecycleAndEvents) {
  const std::string l1 = line("Vacunas");
  const std::string l2 = line("Archivada", true);
  // Subscribed before the first command, so that the event of the create is in rx for the exact
  // comparison below.
  auto rx = ctx_->events.subscribe();
  // The name comes back trimmed while the description keeps its blanks, and an archived line still
  // accepts a series.
  auto made = ok("library.series_create", {{"line_id", l2}, {"name", "  Gripe  "}, {"description", "  d  "}});
  EXPECT_EQ(made["name"], "Gripe");
  EXPECT_EQ(made["description"], "  d  ");
  const std::string sid = made["id"];
  EXPECT_EQ(changes(rx), (std::vector<std::pair<std::string, std::string>>{{"series", sid}}));
  for (auto name : {"zeta", "Ébano", "ébano", "Alfa", "alfa"}) series(l1, name);

  // Both the name and the line are wrong here and the name error is reported, which pins the order
  // of the two checks.
  auto e = err("library.series_create", {{"line_id", "nadie"}, {"name", " \t\n"}});
  EXPECT_EQ(e.message, "La serie necesita un nombre.");
  e = err("library.series_create", {{"line_id", "nadie"}, {"name", "x"}});
  EXPECT_EQ(e.message, "No se ha encontrado: línea editorial");

  auto listed = ok("library.series_list", {{"line_id", l1}});
  std::vector<std::string> order;
  for (const auto& s : listed) order.push_back(s["name"]);
  // Stops the test on a short list, because the iterators and order[2] below would run past its
  // end.
  ASSERT_EQ(order.size(), 5u);
  // NOCASE folds ASCII only: the two spellings of alfa sit together, zeta before both ébanos.
  EXPECT_EQ(std::set<std::string>(order.begin(), order.begin() + 2), (std::set<std::string>{"Alfa", "alfa"}));
  EXPECT_EQ(order[2], "zeta");
  // Without a line filter the series of both lines are listed, the archived line's included: 5 + 1
  // = 6.
  EXPECT_EQ(ok("library.series_list", nullptr).size(), 6u);
  EXPECT_EQ(ok("library.series_list", {{"line_id", ""}}).size(), 0u);

  (void)changes(rx);
  // The request names another line, yet the series stays on l2: an update does not move a series.
  auto up = ok("library.series_update", {{"id", sid}, {"name", "Gripe A"}, {"line_id", l1}});
  EXPECT_EQ(up["line_id"], l2);
  EXPECT_EQ(up["description"], "");  // no description given: cleared
  EXPECT_EQ(up["created_at"], made["created_at"]);
  e = err("library.series_update", {{"id", "nadie"}, {"name", "x"}});
  EXPECT_EQ(e.message, "No se ha encontrado: serie");

  const Project a = project("A", l2, sid);
  const Project b = project("B", l2, sid);
  // The script is written straight to the store with the series id set, and the lambda lets sc
  // stay const once it is complete.
  const Script sc = [&] {
    Script s = script(std::nullopt, "guion");
    s.series_id = sid;
    EXPECT_TRUE(ctx_->store->put(s));
    return s;
  }();
  (void)changes(rx);
  EXPECT_EQ(ok("library.series_delete", {{"id", sid}}), true);
  // Two projects lose their series, but one project event is sent for both, and it carries the
  // series id instead of a project id.
  EXPECT_EQ(changes(rx), (std::vector<std::pair<std::string, std::string>>{{"series", sid}, {"project", sid}}));
  // Deleting again is not an error: it answers false and sends no event.
  EXPECT_EQ(ok("library.series_delete", {{"id", sid}}), false);
  EXPECT_TRUE(changes(rx).empty());
  EXPECT_EQ(texts("SELECT coalesce(series_id, 'NULL') FROM projects WHERE id IN ('" + a.id + "','" + b.id + "')"),
            (std::vector<std::string>{"NULL", "NULL"}));
  // The delete clears the reference in projects only; the script keeps the id of the deleted
  // series.
  EXPECT_EQ(ctx_->store->get<Script>(sc.id)->series_id, sid);
}

TEST_F(TreeSeries, LinesSeriesAndProjectPlacement) {
  const std::string beta = line("beta");
  const std::string alfa_old = line("Alfa");
  const std::string ebano = line("Ébano");
  const std::string zeta = line("zeta");
  const std::string alfa_new = line("alfa");
  const std::string hidden = line("Oculta", true);
  // "Alfa" and "alfa" tie when case is ignored, so distinct stamps settle their order: the
  // February line must come before the January one.
  touch("editorial_lines", alfa_old, "2025-01-01T00:00:00Z");
  touch("editorial_lines", alfa_new, "2025-02-01T00:00:00Z");
  const std::string s_beta = series(beta, "S beta");
  const std::string s_zeta = series(zeta, "S zeta");
  series(hidden, "S oculta");

  // Each project tests one placement rule: line and series agree, the series belongs to another
  // line, a series without a line, an archived line, an archived project and a trashed project.
  const Project under_series = project("en serie", beta, s_beta);
  const Project foreign_series = project("serie ajena", beta, s_zeta);
  const Project no_line = project("sin línea", std::nullopt, s_beta);
  const Project hidden_line = project("línea oculta", hidden);
  const Project archived = project("archivado", zeta);
  ASSERT_TRUE(update_project(archived.id, [](auto& x) { x.archived = true; }));
  const Project trashed = project("papelera", zeta);
  trash(trashed.id);
  piece(under_series.id, "p1");
  piece(under_series.id, "p2", WorkflowStatus::Archived);
  script(under_series.id, "s", {}, contracts::ScriptStatus::Archived);
  session(under_series.id, "ses", contracts::capture::RecordingState::Failed);
  piece(trashed.id, "px");

  auto t = ok("library.tree", nullptr);
  EXPECT_EQ(names(t["lines"], "line", "name"), (std::vector<std::string>{"alfa", "Alfa", "beta", "zeta", "Ébano"}));
  const json& b = t["lines"][2];
  ASSERT_EQ(b["series"].size(), 1u);
  ASSERT_EQ(b["series"][0]["projects"].size(), 1u);
  const json& node = b["series"][0]["projects"][0];
  EXPECT_EQ(node["project"]["id"], under_series.id);
  EXPECT_EQ(node["pieces"], 2);
  EXPECT_EQ(node["scripts"], 1);
  EXPECT_EQ(node["sessions"], 1);
  // A series of another line does not pull the project away: it stays directly under its own line,
  // beta.
  ASSERT_EQ(b["projects"].size(), 1u);
  EXPECT_EQ(b["projects"][0]["project"]["id"], foreign_series.id);
  EXPECT_EQ(b["projects"][0]["pieces"], 0);
  std::set<std::string> unassigned;
  for (const auto& n : t["unassigned"]) unassigned.insert(n["project"]["name"]);
  // A project whose line is not shown falls back to the unassigned list, and a series alone does
  // not place a project under that series' line.
  EXPECT_EQ(unassigned, (std::set<std::string>{"sin línea", "línea oculta"}));

  auto all = ok("library.tree", {{"include_archived", true}});
  ASSERT_EQ(all["lines"].size(), 6u);
  // Gathers the projects from all three places the tree can hold them, so the checks below do not
  // depend on placement. Archived projects appear with the flag, trashed ones still do not.
  std::set<std::string> everywhere;
  for (const auto& l : all["lines"]) {
    for (const auto& n : l["projects"]) everywhere.insert(n["project"]["name"]);
    for (const auto& s : l["series"])
      for (const auto& n : s["projects"]) everywhere.insert(n["project"]["name"]);
  }
  for (const auto& n : all["unassigned"]) everywhere.insert(n["project"]["name"]);
  EXPECT_TRUE(everywhere.count("archivado"));
  EXPECT_TRUE(everywhere.count("línea oculta"));
  EXPECT_FALSE(everywhere.count("papelera"));
}

}  // namespace tree_series_test
}  // namespace library_test
