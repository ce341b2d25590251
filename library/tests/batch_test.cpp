/*
 * Runs one action over a list of pieces or projects and checks the answer, a count of changes plus
 * a reason for each id left alone, against the stored rows, events and history. The class builds
 * the calls and picks out the reasons. Within a test the order of the calls matters, as later ones
 * work on the tags and status that earlier ones left. Archiving a piece keeps its former status in
 * a tag, which restoring reads and removes, while a project has an archived flag beside its
 * status.
 */
#include <gtest/gtest.h>

#include "library/tests/library_fixture.hpp"

namespace library_test {
namespace batch_test {

class Batch : public LibraryTest {
 protected:
  // extra is merged last, so a test adds just what its action needs, such as the tag or the
  // status.
  json run(const std::string& entity, const std::vector<std::string>& ids, const std::string& action,
           const json& extra = json::object()) {
    json args = {{"entity", entity}, {"ids", ids}, {"action", action}};
    args.update(extra);
    return ok("library.batch", args);
  }
  static std::vector<std::string> reasons(const json& result) {
    std::vector<std::string> out;
    for (const auto& s : result["skipped"]) out.push_back(s["reason"]);
    return out;
  }
};

TEST_F(Batch, ArgumentChecksComeFirst) {
  // One more than the limit. With one id removed, the same list of equal, unknown ids is accepted
  // and gives 500 reasons, so repeated ids are not merged.
  std::vector<std::string> ids(501, "x");
  EXPECT_EQ(err("library.batch", {{"entity", "piece"}, {"ids", ids}, {"action", "ARCHIVE"}}).message,
            "Selecciona como máximo 500 elementos por lote.");
  ids.pop_back();
  EXPECT_EQ(reasons(run("piece", ids, "ARCHIVE")).size(), 500u);
  // Once the blanks and the # signs are gone nothing is left of this tag, so the whole call is
  // refused.
  EXPECT_EQ(err("library.batch", {{"entity", "piece"}, {"ids", {"x"}}, {"action", "ADD_TAG"}, {"tag", " ### "}}).message,
            "Indica la etiqueta.");
  EXPECT_EQ(err("library.batch", {{"entity", "piece"}, {"ids", {"x"}}, {"action", "SET_STATUS"}}).message,
            "Indica el estado.");
  EXPECT_EQ(run("piece", {}, "ARCHIVE"), json({{"changed", 0}, {"skipped", json::array()}}));
  // The entity name is case-sensitive. An unknown one is reported once per id and not as an error
  // of the call.
  EXPECT_EQ(reasons(run("Piece", {"a", "b", "c"}, "ARCHIVE")),
            std::vector<std::string>(3, "Tipo de elemento no admitido en acciones por lote."));
}

TEST_F(Batch, PieceActionsMarkersAndSkips) {
  const Project p = project("P");
  // Carries an old marker for REVIEW. Archiving must replace it with EDITING, or restoring would
  // return to the wrong status.
  const ContentPiece a = piece(p.id, "a", WorkflowStatus::Editing, {"a", "estado-previo:REVIEW"});
  const ContentPiece g = piece(p.id, "g", WorkflowStatus::Review, {"Gripe", "salud", "GRIPE", "Ámbito"});
  // The first marker decides, and its lower-case status is not recognised. Restoring therefore
  // falls back to Proposal, ignores the valid second marker and removes both.
  const ContentPiece lower = piece(p.id, "l", WorkflowStatus::Archived, {"estado-previo:editing", "estado-previo:SCRIPT"});

  const std::string stamped = stored_piece(a.id).updated_at;
  // The second mention of the id finds the piece already archived and is skipped as unchanged.
  auto r = run("piece", {a.id, a.id, "nadie"}, "ARCHIVE");
  EXPECT_EQ(r["changed"], 1);
  EXPECT_EQ(reasons(r), (std::vector<std::string>{"Sin cambios", "No se ha encontrado: pieza"}));
  EXPECT_EQ(stored_piece(a.id).tags, (std::vector<std::string>{"a", "estado-previo:EDITING"}));
  EXPECT_EQ(stored_piece(a.id).status, WorkflowStatus::Archived);
  r = run("piece", {a.id, lower.id, g.id}, "RESTORE");
  EXPECT_EQ(r["changed"], 2);
  EXPECT_EQ(stored_piece(a.id).status, WorkflowStatus::Editing);
  EXPECT_EQ(stored_piece(a.id).tags, (std::vector<std::string>{"a"}));
  EXPECT_EQ(stored_piece(lower.id).status, WorkflowStatus::Proposal);  // the first marker does not read
  EXPECT_TRUE(stored_piece(lower.id).tags.empty());

  // Outer blanks and leading # signs are dropped, giving "vacunas". Tags match without regard to
  // ASCII case, so "VACUNAS" is no change, but "Ámbito" and "ámbito" stay two tags. In "# salud"
  // the blank behind the sign is kept, which makes it differ from "salud".
  EXPECT_EQ(reasons(run("piece", {g.id}, "ADD_TAG", {{"tag", "  ##vacunas "}})), std::vector<std::string>{});
  EXPECT_EQ(reasons(run("piece", {g.id}, "ADD_TAG", {{"tag", "VACUNAS"}})), (std::vector<std::string>{"Sin cambios"}));
  run("piece", {g.id}, "ADD_TAG", {{"tag", "ámbito"}});
  run("piece", {g.id}, "ADD_TAG", {{"tag", "# salud"}});
  // Removes both "Gripe" and "GRIPE".
  run("piece", {g.id}, "REMOVE_TAG", {{"tag", "gripe"}});
  EXPECT_EQ(stored_piece(g.id).tags, (std::vector<std::string>{"salud", "Ámbito", "vacunas", "ámbito", " salud"}));

  r = run("piece", {g.id}, "SET_STATUS", {{"status", "APPROVED"}});
  EXPECT_EQ(reasons(r), (std::vector<std::string>{"Los estados «Aprobada» y «Exportada» no se asignan a mano."}));
  // Into ARCHIVED through SET_STATUS the marker is written too, so RESTORE returns to REVIEW.
  run("piece", {g.id}, "SET_STATUS", {{"status", "ARCHIVED"}});
  EXPECT_EQ(stored_piece(g.id).tags.back(), "estado-previo:REVIEW");
  run("piece", {g.id}, "RESTORE");
  EXPECT_EQ(stored_piece(g.id).status, WorkflowStatus::Review);

  // Each changed piece has one "Acción por lote" version per change, holding the old updated_at.
  const auto versions = history("piece", a.id);
  EXPECT_EQ(versions, (std::vector<std::string>{"Acción por lote", "Acción por lote"}));
  EXPECT_EQ(texts("SELECT json_extract(snapshot, '$.updated_at') FROM entity_history WHERE entity_id = '" + a.id +
                  "' ORDER BY version LIMIT 1"),
            (std::vector<std::string>{stamped}));
}

TEST_F(Batch, ProjectActions) {
  const Project p = project("P");
  ASSERT_TRUE(update_project(p.id, [](auto& x) { x.status = WorkflowStatus::Editing; }));
  const Project t = project("T");
  // A project in the trash is answered as not found.
  trash(t.id);
  // Subscribed before the batch, as the events of that call are what is checked below.
  auto rx = ctx_->events.subscribe();
  auto r = run("project", {p.id, p.id, t.id}, "ARCHIVE");
  EXPECT_EQ(r["changed"], 1);
  EXPECT_EQ(reasons(r), (std::vector<std::string>{"Sin cambios", "No se ha encontrado: proyecto"}));
  auto got = core::projects::get(*ctx_->db, p.id);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->archived);
  // Archiving a project sets its flag and leaves the status alone.
  EXPECT_EQ(got->status, WorkflowStatus::Editing);
  EXPECT_EQ(changes(rx), (std::vector<std::pair<std::string, std::string>>{{"project", p.id}}));
  run("project", {p.id}, "ADD_TAG", {{"tag", "Salud"}});
  EXPECT_EQ(reasons(run("project", {p.id}, "REMOVE_TAG", {{"tag", "nada"}})), (std::vector<std::string>{"Sin cambios"}));
  run("project", {p.id}, "SET_STATUS", {{"status", "ARCHIVED"}});
  got = core::projects::get(*ctx_->db, p.id);
  // Unlike a piece, a project set to ARCHIVED gets no marker tag.
  EXPECT_EQ(got->tags, (std::vector<std::string>{"Salud"}));
  EXPECT_EQ(got->status, WorkflowStatus::Archived);
  // Archiving, adding the tag and setting the status; the removal that changed nothing left no
  // version.
  EXPECT_EQ(history("project", p.id).size(), 3u);
}

}  // namespace batch_test
}  // namespace library_test
