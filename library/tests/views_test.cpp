/*
 * Checks the read-only views of the library: calendar, home page, kanban board, tag counts and
 * search. Each test fills the store through the fixture, adding trashed, archived and undated rows
 * that a view should treat specially, then calls the command and compares its JSON. Several
 * expectations depend on row order, so tests set timestamps explicitly where creation times would
 * be too close to tell rows apart. Positions in the returned arrays are part of what is checked.
 */
#include <gtest/gtest.h>

#include "contracts/idea_records.hpp"
#include "library/tests/library_fixture.hpp"

namespace library_test {
namespace views_test {

using contracts::capture::RecordingState;

class Views : public LibraryTest {
 protected:
  // Writes an idea straight to the store. The fixed PostX suggestion is what the calendar test
  // later reads back as the entry's kind.
  contracts::Idea idea(const std::string& title, contracts::IdeaStatus status, std::vector<std::string> tags = {},
                       std::optional<std::string> postponed = std::nullopt) {
    contracts::Idea i;
    i.id = contracts::ids::new_id();
    i.identity_id = "local";
    i.title = title;
    i.status = status;
    i.tags = std::move(tags);
    i.postponed_until = std::move(postponed);
    i.suggested_kind = contracts::PieceKind::PostX;
    i.created_at = i.updated_at = contracts::ids::now_ts();
    EXPECT_TRUE(ctx_->store->put(i));
    return i;
  }
};

TEST_F(Views, CalendarRangesAndOrder) {
  const Project p = project("P");
  const Project gone = project("G");
  // "Zeta" and the piece named after the health day share 2025-04-07 with that health day, to test
  // the order within one date.
  piece(p.id, "Zeta", WorkflowStatus::Editing, {}, "2025-04-07");
  piece(p.id, "Día Mundial de la Salud", WorkflowStatus::Editing, {}, "2025-04-07");
  piece(p.id, "fin", WorkflowStatus::Editing, {}, "2025-04-30");
  piece(p.id, "sin fecha");
  piece(gone.id, "papelera", WorkflowStatus::Editing, {}, "2025-04-07");
  trash(gone.id);
  idea("pospuesta", contracts::IdeaStatus::Postponed, {}, "2025-04-07");
  idea("aceptada", contracts::IdeaStatus::Accepted, {}, "2025-04-07");

  // The unpadded "2025-4-7" is accepted, and both ends belong to the range: entries dated on the
  // 7th and on the 30th are returned.
  auto out = ok("library.calendar", {{"from", "2025-4-7"}, {"to", "2025-04-30"}});
  std::vector<std::string> got;
  for (const auto& e : out) got.push_back(e["date"].get<std::string>() + " " + e["entry_type"].get<std::string>() + " " +
                                          e["title"].get<std::string>());
  // Within one date titles sort with case counting, so "Zeta" precedes "pospuesta" ('Z' is below
  // 'p'); on equal titles the piece comes before the health day. The undated piece, the trashed
  // project's piece and the accepted idea are absent, although the last two carry a date in range.
  EXPECT_EQ(got, (std::vector<std::string>{"2025-04-07 piece Día Mundial de la Salud",
                                           "2025-04-07 health_day Día Mundial de la Salud", "2025-04-07 piece Zeta",
                                           "2025-04-07 idea pospuesta", "2025-04-14 health_day Día Mundial de la Enfermedad de Chagas",
                                           "2025-04-24 health_day Semana Mundial de la Inmunización",
                                           "2025-04-25 health_day Día Mundial del Paludismo", "2025-04-30 piece fin"}));
  // Entry 3 is the idea: its kind comes from the suggested kind and its status is null.
  EXPECT_EQ(out[3]["kind"], "POST_X");
  EXPECT_TRUE(out[3]["status"].is_null());
  EXPECT_EQ(out[1]["source_url"], "https://www.who.int/campaigns/world-health-day");

  struct Range {
    std::string from, to, error;
  };
  // The limit is tested on both sides: 2025-03-05 to 2027-03-05 is 730 days and 70 more reach
  // 2027-05-14, so one day later is refused. A single day is a valid range, a reversed one is not.
  // Cases without an error text must succeed.
  const std::vector<Range> ranges = {
      {"2025-03-05", "2025-03-05", ""},
      {"2025-03-05", "2027-05-14", ""},  // 800 days
      {"2025-03-05", "2027-05-15", "El intervalo del calendario no es válido."},
      {"2025-03-05", "2025-03-04", "El intervalo del calendario no es válido."},
      {"2025-02-30", "2025-03-04", "Fecha inicial no válida."},
      {"05/03/2025", "2025-03-04", "Fecha inicial no válida."},
      {"2025-03-05", "2025-03-05T10:00", "Fecha final no válida."},
  };
  for (const auto& r : ranges) {
    auto res = call("library.calendar", {{"from", r.from}, {"to", r.to}});
    if (r.error.empty()) {
      EXPECT_TRUE(res) << r.from << " " << r.to;
    } else {
      // Must stop the test on an unexpected success, because the next line reads the error, which
      // exists only after a failure.
      ASSERT_FALSE(res) << r.from << " " << r.to;
      EXPECT_EQ(res.error().message, r.error);
    }
  }
}

TEST_F(Views, HomeOverview) {
  // 2023 is not a leap year, so its 29 February is refused, while the same day of 2024 is accepted
  // just below.
  for (auto bad : {"2023-02-29", "2024-13-01", "2024-01-01-01", "", "hoy"}) {
    EXPECT_EQ(err("library.home", {{"today", bad}}).message, "Fecha de hoy no válida.") << bad;
  }
  auto empty = ok("library.home", {{"today", "2024-02-29"}});
  EXPECT_EQ(empty["default_project"]["name"], "Sesiones rápidas");
  // The test has made no project yet, so the one counted is the default project.
  EXPECT_EQ(empty["counts"]["projects"], 1);
  EXPECT_EQ(empty["in_progress"].size(), 0u);

  const Project live = project("vivo");
  const Project archived = project("archivado");
  ASSERT_TRUE(update_project(archived.id, [](auto& x) { x.archived = true; }));
  const Project trashed = project("papelera");
  const ContentPiece t0 = piece(trashed.id, "t0", WorkflowStatus::Approved);
  // The far-future stamp ranks this piece ahead of the live ones, so it uses up one of the twelve
  // places. The stamp from 2000 further down sinks the archived project's piece below them all.
  touch("content_pieces", t0.id, "2999-01-01T00:00:00Z");
  trash(trashed.id);
  for (int i = 0; i < 12; ++i) piece(live.id, "p" + std::to_string(i), WorkflowStatus::Review);
  const ContentPiece a = piece(archived.id, "arch", WorkflowStatus::Exported);
  touch("content_pieces", a.id, "2000-01-01T00:00:00Z");
  // One script more than the list shows: the list stops at 12 while the count gives 13. The
  // archived script added next is in neither.
  for (int i = 0; i < 13; ++i) script(live.id, "s" + std::to_string(i));
  script(live.id, "archivado", {}, contracts::ScriptStatus::Archived);
  session(live.id, "rec", RecordingState::Recoverable, 2, true);
  session(live.id, "grabando", RecordingState::Recording);
  session(live.id, "lista", RecordingState::ReadyToEdit);

  auto h = ok("library.home", {{"today", "2025-04-01"}});
  EXPECT_EQ(h["scripts"].size(), 12u);
  EXPECT_EQ(h["sessions"].size(), 1u);
  ASSERT_EQ(h["recoverable"].size(), 1u);
  EXPECT_EQ(h["recoverable"][0]["tracks"], 2);
  EXPECT_EQ(h["recoverable"][0]["synthetic"], true);
  // The trashed project's piece is among the first twelve in production and gives no card.
  EXPECT_EQ(h["in_progress"].size(), 11u);
  // Twelve live pieces and the one of the archived project; the trashed project's piece is not
  // counted.
  EXPECT_EQ(h["counts"]["pieces"], 13);
  // The default project and "vivo": archived and trashed projects are left out.
  EXPECT_EQ(h["counts"]["projects"], 2);
  EXPECT_EQ(h["counts"]["scripts"], 13);
  // The count takes in all three recording states, although the two session lists above hold one
  // entry each.
  EXPECT_EQ(h["counts"]["sessions"], 3);
  std::vector<std::string> upcoming;
  for (const auto& e : h["upcoming"]) upcoming.push_back(e["date"]);
  EXPECT_EQ(upcoming, (std::vector<std::string>{"2025-04-07", "2025-04-14"}));
  // The window reaches at least 13 days ahead, as 2025-04-14 shows, and from this date that passes
  // the end of year 9999. The command must still succeed, with nothing upcoming.
  auto late = ok("library.home", {{"today", "9999-12-20"}});
  EXPECT_EQ(late["upcoming"].size(), 0u);
}

TEST_F(Views, KanbanColumnsAndFilters) {
  const std::string l = line("L");
  const Project in_line = project("en línea", l);
  const Project other = project("otra");
  const Project trashed = project("papelera", l);
  const ContentPiece older = piece(in_line.id, "vieja", WorkflowStatus::Editing);
  const ContentPiece newer = piece(in_line.id, "nueva", WorkflowStatus::Editing);
  // Without distinct stamps the two pieces could tie, and the newest-first check on their column
  // would be unreliable.
  touch("content_pieces", older.id, "2025-01-01T00:00:00Z");
  touch("content_pieces", newer.id, "2025-01-02T00:00:00Z");
  piece(in_line.id, "archivada", WorkflowStatus::Archived);
  piece(other.id, "fuera", WorkflowStatus::Proposal);
  piece(trashed.id, "borrada", WorkflowStatus::Proposal);
  trash(trashed.id);

  auto board = ok("library.kanban", nullptr);
  // Columns without pieces are returned too, so the index of a status is fixed: 0 is the proposal
  // column and 5 the editing one.
  ASSERT_EQ(board.size(), 9u);
  EXPECT_EQ(board[0]["status"], "PROPOSAL");
  EXPECT_EQ(board[8]["status"], "EXPORTED");
  EXPECT_EQ(board[0]["pieces"].size(), 1u);
  ASSERT_EQ(board[5]["pieces"].size(), 2u);
  EXPECT_EQ(board[5]["pieces"][0]["piece"]["title"], "nueva");
  EXPECT_EQ(board[5]["pieces"][0]["project_name"], "en línea");
  EXPECT_EQ(board[5]["pieces"][0]["line_id"], l);
  auto all = ok("library.kanban", {{"include_archived", true}});
  // The archived column is appended at the end, so the indexes of the other nine do not shift.
  ASSERT_EQ(all.size(), 10u);
  EXPECT_EQ(all[9]["pieces"].size(), 1u);
  auto by_line = ok("library.kanban", {{"line_id", l}});
  // The line is that of the piece's project: "fuera" drops out because its project has no line,
  // but its column remains.
  EXPECT_EQ(by_line[0]["pieces"].size(), 0u);
  EXPECT_EQ(by_line[5]["pieces"].size(), 2u);
  // The two filters must both hold, and a contradictory pair gives empty columns, not an error.
  auto mismatch = ok("library.kanban", {{"project_id", other.id}, {"line_id", l}});
  for (const auto& c : mismatch) EXPECT_EQ(c["pieces"].size(), 0u);
}

TEST_F(Views, TagCountsAndOrder) {
  EXPECT_EQ(ok("library.tags", nullptr), json::array());
  const Project p = project("P");
  const Project gone = project("G");
  // The tag is set on the project itself and is missing from the result: tags of projects are not
  // counted.
  ASSERT_TRUE(update_project(gone.id, [](auto& x) { x.tags = std::vector<std::string>{"oculta"}; }));
  trash(gone.id);
  piece(p.id, "a", WorkflowStatus::Archived, {"c", "c", "c", "b", "A", "estado-previo:EDITING", "Estado-previo:x"});
  piece(gone.id, "b", WorkflowStatus::Proposal, {"c", "b", "A", "zeta", "Ángel", "Salud"});
  idea("i", contracts::IdeaStatus::Discarded, {"c", "salud"});
  std::vector<std::string> got;
  for (const auto& t : ok("library.tags", nullptr)) got.push_back(t["tag"].get<std::string>() + ":" + t["count"].dump());
  // "c" is counted per occurrence: three in the first piece, one in the trashed project's piece
  // and one in the discarded idea make 5. The lower-case "estado-previo:" tag is hidden, the
  // capitalised one is not. Ties follow the name, with "Ángel" after "zeta".
  EXPECT_EQ(got, (std::vector<std::string>{"c:5", "A:2", "b:2", "Estado-previo:x:1", "Salud:1", "salud:1", "zeta:1",
                                           "Ángel:1"}));
}

TEST_F(Views, SearchCompletesFiltersAndFillsPages) {
  const Project p = project("Proyecto");
  const Project gone = project("Borrado");
  // 230 matching pieces of a trashed project rank above everything else (shorter titles).
  for (int i = 0; i < 230; ++i) piece(gone.id, "vacuna");
  trash(gone.id);
  // Piece 0 is the one with another status and piece 1 the one with tags, so each filter below has
  // exactly one match.
  for (int i = 0; i < 5; ++i) {
    piece(p.id, "vacuna gripe " + std::to_string(i), i == 0 ? WorkflowStatus::Editing : WorkflowStatus::Proposal,
          i == 1 ? std::vector<std::string>{"Gripe", "estado-previo:EDITING"} : std::vector<std::string>{});
  }
  auto hits = ok("library.search", {{"query", "vacuna"}, {"limit", 3}});
  // The candidates are limited before the trashed project's rows are dropped, so those rows can
  // use up the whole allowance and hide live matches.
  ASSERT_EQ(hits.size(), 0u) << "the best 200 index rows all belong to the trashed project";

  // Another query the trashed rows do not match fills its page.
  hits = ok("library.search", {{"query", "gripe"}, {"limit", 3}});
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0]["project_name"], "Proyecto");
  hits = ok("library.search", {{"query", "gripe"}, {"status", "EDITING"}});
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["status"], "EDITING");
  // The tag filter ignores case, and the hit shows "Gripe" without its "estado-previo:" tag.
  hits = ok("library.search", {{"query", "gripe"}, {"tag", "gripe"}});
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["tags"], json({"Gripe"}));
  // The filter is not trimmed: a trailing blank makes it a different tag.
  EXPECT_EQ(ok("library.search", {{"query", "gripe"}, {"tag", "gripe "}}).size(), 0u);
  // A tag hidden from the result can still be searched for.
  EXPECT_EQ(ok("library.search", {{"query", "gripe"}, {"tag", "ESTADO-PREVIO:editing"}}).size(), 1u);
  EXPECT_EQ(ok("library.search", {{"query", "gripe"}, {"status", "EDITING"}, {"entity_types", {"script"}}}).size(), 0u);
  EXPECT_EQ(ok("library.search", {{"query", "¿?"}}), json::array());
  // A negative limit is raised to one hit instead of failing or returning nothing.
  EXPECT_EQ(ok("library.search", {{"query", "gripe"}, {"limit", -5}}).size(), 1u);

  idea("vacuna idea", contracts::IdeaStatus::New);
  script(std::nullopt, "vacuna guion suelto");
  hits = ok("library.search", {{"query", "vacuna"}, {"entity_types", {"idea", "script", "project"}}});
  // The 230 trashed pieces match this query too but do not crowd out these hits, so the type
  // filter applies before the candidates are limited. "Proyecto" does not match the word.
  ASSERT_EQ(hits.size(), 2u);
  for (const auto& h : hits) {
    EXPECT_TRUE(h["project_id"].is_null());
    EXPECT_TRUE(h["project_name"].is_null());
  }
  hits = ok("library.search", {{"query", "Proyecto"}, {"entity_types", {"project"}}});
  ASSERT_EQ(hits.size(), 1u);
  // A project found by search gives its own id as project_id.
  EXPECT_EQ(hits[0]["project_id"], p.id);
  EXPECT_EQ(hits[0]["status"], "PROPOSAL");
}

}  // namespace views_test
}  // namespace library_test
