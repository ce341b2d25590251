// The library catalogue over the development host's HTTP server, as a new user: a line, a series
// and projects, pieces edited and batch-archived, tags, the board, search, the calendar, the home
// overview, quick notes, dependencies and a real project folder measured.
#include <fstream>
#include <string>

#include "desktop/tests/devhost_fixture.hpp"

namespace devhost_library_test {

namespace {

using devhost_test::DevHost;
using nlohmann::json;

// The state builds up from step to step. Piece a is archived halfway and stays so, while b is
// restored; the later counts of tags, search hits and pieces depend on that.
TEST_F(DevHost, LibraryCatalogueOfANewUser) {
  json home = data("library.home", {{"today", "2025-04-01"}});
  EXPECT_EQ(home["default_project"]["name"], "Sesiones rápidas");
  // A new user already has one project, the default one.
  EXPECT_EQ(home["counts"]["projects"], 1);

  json line = data("editorial.line_save", {{"name", "Vacunación"}, {"audience", "PATIENTS"}});
  json series = data("library.series_create", {{"line_id", line["id"]}, {"name", "  Gripe  "}});
  EXPECT_EQ(series["name"], "Gripe");
  json project = data("projects.create", {{"name", "Campaña"}, {"line_id", line["id"]}, {"series_id", series["id"]}});
  const std::string pid = project["id"];

  json tree = data("library.tree");
  ASSERT_EQ(tree["lines"].size(), 1u);
  ASSERT_EQ(tree["lines"][0]["series"][0]["projects"].size(), 1u);
  EXPECT_EQ(tree["lines"][0]["series"][0]["projects"][0]["project"]["id"], pid);

  // Of three tags two remain: the leading # is dropped and "gripe" merges into the first spelling,
  // "Gripe". The month has no leading zero, yet the piece must still turn up in the April calendar
  // below.
  json a = data("library.piece_create", {{"project_id", pid}, {"kind", "POST_X"}, {"title", " Vacuna gripe "},
                                         {"scheduled_for", "2025-4-10"}, {"tags", {"#Gripe", "gripe", "Otoño"}}});
  EXPECT_EQ(a["tags"], json({"Gripe", "Otoño"}));
  json b = data("library.piece_create", {{"project_id", pid}, {"kind", "SHORT_VIDEO_VERTICAL"}, {"title", "Mitos"}});
  json up = data("library.piece_update", {{"id", b["id"]}, {"patch", {{"status", "EDITING"}, {"title", "Mitos de la gripe"}}}});
  EXPECT_EQ(up["status"], "EDITING");
  json history = data("store.history", {{"entity_type", "piece"}, {"entity_id", b["id"]}});
  // Creation and update give two entries, newest first. The summary names the changed fields in
  // its own order, not in that of the patch.
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0]["summary"], "Cambios: título, estado");

  // An unknown id does not undo the batch: two pieces change, and "nadie" comes back as skipped
  // with its reason.
  json batch = data("library.batch", {{"entity", "piece"}, {"ids", {a["id"], b["id"], "nadie"}}, {"action", "ARCHIVE"}});
  EXPECT_EQ(batch["changed"], 2);
  ASSERT_EQ(batch["skipped"].size(), 1u);
  EXPECT_EQ(batch["skipped"][0]["reason"], "No se ha encontrado: pieza");
  data("library.batch", {{"entity", "piece"}, {"ids", {b["id"]}}, {"action", "RESTORE"}});

  json tags = data("library.tags");
  // Both tags belong only to the archived piece, so archiving does not take them off the list.
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(tags[0]["tag"], "Gripe");

  json board = data("library.kanban", {{"line_id", line["id"]}});
  ASSERT_EQ(board.size(), 9u);
  // The column at index 5 holds the piece set to EDITING.
  ASSERT_EQ(board[5]["pieces"].size(), 1u);
  EXPECT_EQ(board[5]["pieces"][0]["project_name"], "Campaña");

  // The query alone would fit both titles; the tag leaves only a. It matches "Otoño" in capitals,
  // so the comparison ignores case for Ñ too.
  json hits = data("library.search", {{"query", "gripe"}, {"tag", "OTOÑO"}});
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["entity_id"], a["id"]);

  json cal = data("library.calendar", {{"from", "2025-04-01"}, {"to", "2025-04-30"}});
  // Other entries share the month, so the piece is searched for instead of expected at a fixed
  // position.
  bool piece_listed = false;
  for (const auto& e : cal) piece_listed = piece_listed || e["id"] == a["id"];
  EXPECT_TRUE(piece_listed);
  EXPECT_EQ(cal[0]["entry_type"], "health_day");

  json quick = data("library.quick_script", {{"notes", "uno\r\ndos"}});
  // The title takes the first line of the notes without its carriage return.
  EXPECT_EQ(quick["title"], "Notas: uno");
  home = data("library.home", {{"today", "2025-04-01"}});
  EXPECT_EQ(home["scripts"][0]["id"], quick["id"]);
  EXPECT_EQ(home["scripts"][0]["notes_only"], true);
  // Only b is counted, as a is archived.
  EXPECT_EQ(home["in_progress"].size(), 1u);

  json deps = data("library.dependencies", {{"entity_type", "piece"}, {"id", b["id"]}});
  EXPECT_EQ(deps["uses"][0]["relation"], "proyecto");
  EXPECT_EQ(deps["broken"], json::array());

  // A stream does not create folders, so this relies on the project having made "originales". The
  // ten characters are the 10 bytes measured below.
  std::ofstream(std::string(project["root_dir"]) + "/originales/toma.bin") << "0123456789";
  json detail = data("library.project_detail", {{"id", pid}});
  EXPECT_EQ(detail["root_present"], true);
  // The detail includes the archived piece.
  EXPECT_EQ(detail["pieces"].size(), 2u);
  EXPECT_EQ(detail["folders"][0], json::parse(R"({"folder":"originales","files":1,"bytes":10})"));

  // An explicit null is refused, although leaving the argument out, as above, is accepted.
  json refused = rpc("library.tree", {{"include_archived", nullptr}});
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"]["code"], "INVALID_INPUT");
  // The series can be deleted while a project still belongs to it.
  EXPECT_EQ(data("library.series_delete", {{"id", series["id"]}}), true);
}

}  // namespace

}  // namespace devhost_library_test
