/*
 * Runs the library's piece, duplicate and quick-script commands by name and checks the returned
 * JSON, the stored rows and the history lines. Fixture helpers put projects, pieces and scripts in
 * place, ok and err hand back the outcome of a call, and stored_piece, count and history read what
 * was kept. The user-facing Spanish texts are compared exactly, so a reworded message or change
 * word fails here. Many steps build on the state left by earlier steps in the same test, so their
 * order matters.
 */
#include <gtest/gtest.h>

#include "library/tests/library_fixture.hpp"

namespace library_test {
namespace pieces_test {

class Pieces : public LibraryTest {};

TEST_F(Pieces, CreateDerivesStatusDateAndTags) {
  const Project p = project("P");
  // Both the title and the project are wrong here, and the answer names the title: it is checked
  // before the project is looked up.
  auto e = err("library.piece_create", {{"project_id", "nadie"}, {"kind", "POST_X"}, {"title", "  "}});
  EXPECT_EQ(e.message, "La pieza necesita un título.");
  e = err("library.piece_create", {{"project_id", "nadie"}, {"kind", "POST_X"}, {"title", "t"}});
  EXPECT_EQ(e.message, "No se ha encontrado: proyecto");
  // The thirtieth of February has the right digits in the right places, so the refusal shows that
  // the calendar day is checked and not just the pattern.
  e = err("library.piece_create",
          {{"project_id", p.id}, {"kind", "POST_X"}, {"title", "t"}, {"scheduled_for", "2025-02-30"}});
  EXPECT_EQ(e.message, "La fecha debe tener el formato AAAA-MM-DD.");
  // None of the three refused calls may leave a row behind.
  EXPECT_EQ(count("content_pieces"), 0);

  // One row of the table: extra fields laid over the base arguments, and the status the new piece
  // must start in.
  struct Case {
    json extra;
    std::string status;
  };
  // The first status follows from which links are given. An empty script_id still leads to SCRIPT,
  // so being present is enough, and a session_id wins over a script_id when both are there.
  const std::vector<Case> cases = {{json::object(), "PROPOSAL"},
                                   {{{"script_id", ""}}, "SCRIPT"},
                                   {{{"script_id", "s"}, {"session_id", "x"}}, "RECORDED"}};
  for (const auto& c : cases) {
    json args = {{"project_id", p.id}, {"kind", "POST_X"}, {"title", " Vacunas "}};
    args.update(c.extra);
    auto made = ok("library.piece_create", args);
    EXPECT_EQ(made["status"], c.status) << c.extra.dump();
    EXPECT_EQ(made["title"], "Vacunas");
    EXPECT_EQ(made["created_at"], made["updated_at"]);
    // The comparison is with the whole list, so creation must write exactly one history line.
    EXPECT_EQ(history("piece", made["id"]), (std::vector<std::string>{"Pieza creada"}));
  }
  // Tags lose outer spaces and leading # signs, and those left with no text go, as "###" does.
  // "vacunas" falls out as a repeat of "Vacunas" despite the capital, and the 49-letter tag is
  // dropped instead of failing the call. "Ámbito" and "ámbito" both stay, because the comparison
  // does not fold the accented letter.
  auto made = ok("library.piece_create",
                 {{"project_id", p.id},
                  {"kind", "POST_X"},
                  {"title", "t"},
                  {"scheduled_for", "2025-3-5"},
                  {"tags", {"  #Vacunas", "vacunas", "", "###", std::string(49, 'x'), "Ámbito", "ámbito"}}});
  // The month and day are stored with two digits, although the call gave one digit for each.
  EXPECT_EQ(made["scheduled_for"], "2025-03-05");
  EXPECT_EQ(made["tags"], json({"Vacunas", "Ámbito", "ámbito"}));
  EXPECT_EQ(made["review_status"], "NO_EVALUADO");
  EXPECT_TRUE(made["edl_id"].is_null());
}

TEST_F(Pieces, UpdateCollectsChangeWordsInTableOrder) {
  // All cases patch the same piece, so each one starts from what the case before it left.
  const Project p = project("P");
  const Project q = project("Q");
  const ContentPiece c = piece(p.id, "t", WorkflowStatus::Editing);
  struct Case {
    json patch;
    std::string summary;
  };
  // The words come in a fixed order that is neither that of the patch nor alphabetical. Sending
  // the status the piece already has adds no word, and neither does null for the date or the tags.
  // An empty string for the date does count as a change and leaves the piece without one.
  const std::vector<Case> cases = {
      {json::object(), "Cambios: "},
      {{{"title", "  nuevo  "}}, "Cambios: título"},
      {{{"status", "EDITING"}}, "Cambios: "},
      {{{"scheduled_for", nullptr}, {"tags", nullptr}}, "Cambios: "},
      {{{"project_id", q.id}, {"audience", "PATIENTS"}, {"tags", json::array({"a"})}, {"scheduled_for", ""},
        {"status", "REVIEW"}, {"title", "x"}},
       "Cambios: título, estado, fecha, etiquetas, audiencia, proyecto"},
  };
  // Starts empty because a piece made by the fixture helper has no history yet.
  std::vector<std::string> want = {};
  for (const auto& k : cases) {
    auto out = ok("library.piece_update", {{"id", c.id}, {"patch", k.patch}});
    // Grows on each round, since even a patch that changes nothing writes a line, with no words
    // after the colon.
    want.push_back(k.summary);
    EXPECT_EQ(history("piece", c.id), want) << k.patch.dump();
    EXPECT_EQ(out["updated_at"], stored_piece(c.id).updated_at);  // read back after the save
  }
  const ContentPiece now = stored_piece(c.id);
  EXPECT_EQ(now.title, "x");
  EXPECT_EQ(now.project_id, q.id);
  EXPECT_EQ(now.tags, (std::vector<std::string>{"a"}));
  EXPECT_FALSE(now.scheduled_for);

  // With a blank title and a reserved status in one patch, the title is reported.
  auto e = err("library.piece_update", {{"id", c.id}, {"patch", {{"title", " "}, {"status", "APPROVED"}}}});
  EXPECT_EQ(e.message, "La pieza necesita un título.");
  e = err("library.piece_update", {{"id", c.id}, {"patch", {{"status", "APPROVED"}}}});
  EXPECT_EQ(e.code, contracts::ErrorCode::ReviewRequired);
  EXPECT_EQ(e.message, "Los estados «Aprobada» y «Exportada» no se asignan a mano.");
  EXPECT_EQ(e.recovery.value_or(""),
            "«Aprobada» la fija tu firma en Revisión; «Exportada», una exportación validada en Vorizur.");
  // The title in this patch is valid but the project is unknown. The stored title must stay "x",
  // so a patch is saved whole or not at all.
  e = err("library.piece_update", {{"id", c.id}, {"patch", {{"project_id", "nadie"}, {"title", "y"}}}});
  EXPECT_EQ(e.message, "No se ha encontrado: proyecto");
  EXPECT_EQ(stored_piece(c.id).title, "x");
  // An unknown id is reported ahead of the reserved status.
  e = err("library.piece_update", {{"id", "nadie"}, {"patch", {{"status", "APPROVED"}}}});
  EXPECT_EQ(e.message, "No se ha encontrado: pieza");
}

TEST_F(Pieces, ArchivingByHandWritesTheMarkerSoRestoreReturns) {
  const Project p = project("P");
  // The piece starts with a marker left over from some earlier archiving, naming a status it is no
  // longer in.
  const ContentPiece c = piece(p.id, "t", WorkflowStatus::Editing, {"a", "estado-previo:REVIEW"});
  // The patch replaces the tags and archives in one call. The marker must name the status held
  // just before the call, EDITING, and must be added after the new tags are set, or "b" would
  // overwrite it.
  ok("library.piece_update", {{"id", c.id}, {"patch", {{"status", "ARCHIVED"}, {"tags", {"b"}}}}});
  EXPECT_EQ(stored_piece(c.id).tags, (std::vector<std::string>{"b", "estado-previo:EDITING"}));
  // RESTORE takes the status from the marker and then removes it, so just the tag "b" remains.
  auto r = ok("library.batch", {{"entity", "piece"}, {"ids", {c.id}}, {"action", "RESTORE"}});
  EXPECT_EQ(r["changed"], 1);
  EXPECT_EQ(stored_piece(c.id).status, WorkflowStatus::Editing);
  EXPECT_EQ(stored_piece(c.id).tags, (std::vector<std::string>{"b"}));
}

TEST_F(Pieces, DeleteKeepsHistoryAndClearsDerivedLinks) {
  const Project p = project("P");
  const ContentPiece a = piece(p.id, "a");
  ContentPiece b = piece(p.id, "b");
  // Set by hand and saved straight to the store, so that b points at the piece about to be
  // deleted.
  b.derived_from_piece_id = a.id;
  ASSERT_TRUE(core::store::put_piece(*ctx_->store, b));
  // Subscribed after the setup, so the receiver holds just what the delete publishes. One change
  // is expected, for a, although b is altered too.
  auto rx = ctx_->events.subscribe();
  EXPECT_EQ(ok("library.piece_delete", {{"id", a.id}}), true);
  EXPECT_EQ(changes(rx), (std::vector<std::pair<std::string, std::string>>{{"piece", a.id}}));
  // History outlives the piece: its lines can still be read by id after the row has gone.
  EXPECT_EQ(history("piece", a.id).back(), "Pieza eliminada (los medios se conservan)");
  EXPECT_FALSE(stored_piece(b.id).derived_from_piece_id);
  // Deleting twice is an error and not a silent success, and an empty id gets the same answer.
  EXPECT_EQ(err("library.piece_delete", {{"id", a.id}}).message, "No se ha encontrado: pieza");
  EXPECT_EQ(err("library.piece_delete", {{"id", ""}}).message, "No se ha encontrado: pieza");
  EXPECT_EQ(count("search_index WHERE entity_id = '" + a.id + "'"), 0);
}

TEST_F(Pieces, DuplicatesOfPiecesAndScripts) {
  const Project p = project("P");
  // The trailing space in the title and the capital in "Estado-previo:x" are deliberate. The copy
  // must keep both, as neither is tidied and the marker is recognised in lower case only.
  ContentPiece a = piece(p.id, "Vacunas ", WorkflowStatus::Exported, {"a", "estado-previo:EDITING", "Estado-previo:x"},
                         "2025-03-05");
  a.edl_id = "edl";
  a.script_id = "sc";
  a.review_status = contracts::ReviewStatus::Verificado;
  ASSERT_TRUE(core::store::put_piece(*ctx_->store, a));
  auto copy = ok("library.piece_duplicate", {{"id", a.id}});
  // Two spaces: the title's own trailing one and the one that starts the suffix.
  EXPECT_EQ(copy["title"], "Vacunas  (copia)");
  // An exported original gives a copy that is back in REVIEW, with no review result, edit or date,
  // but still tied to the same script.
  EXPECT_EQ(copy["status"], "REVIEW");
  EXPECT_EQ(copy["review_status"], "NO_EVALUADO");
  EXPECT_TRUE(copy["edl_id"].is_null());
  EXPECT_TRUE(copy["scheduled_for"].is_null());
  EXPECT_EQ(copy["script_id"], "sc");
  EXPECT_EQ(copy["tags"], json({"a", "Estado-previo:x"}));
  EXPECT_EQ(history("piece", copy["id"]), (std::vector<std::string>{"Duplicada de «Vacunas »"}));
  EXPECT_EQ(ok("library.piece_duplicate", {{"id", copy["id"]}})["title"], "Vacunas  (copia) (copia)");
  EXPECT_EQ(err("library.piece_duplicate", {{"id", "nadie"}}).message, "No se ha encontrado: pieza");

  Script s = script(p.id, "Guion", {"uno", "dos"}, contracts::ScriptStatus::Approved);
  s.version = 7;
  s.variant_of = "otro";
  // One claim and one source on the same block show that a copy treats them differently: the claim
  // ids are emptied and the source ids kept.
  s.scenes[0].blocks[0].claim_ids = {"c1"};
  s.scenes[0].blocks[0].source_ids = {"src"};
  ASSERT_TRUE(ctx_->store->put(s));
  auto sc = ok("library.script_duplicate", {{"id", s.id}});
  EXPECT_EQ(sc["status"], "DRAFT");
  EXPECT_EQ(sc["version"], 1);
  EXPECT_TRUE(sc["variant_of"].is_null());
  // Scenes and blocks get new ids, so that nothing which refers to them by id can mix up the two
  // scripts.
  EXPECT_NE(sc["scenes"][0]["id"], s.scenes[0].id);
  EXPECT_NE(sc["scenes"][0]["blocks"][0]["id"], s.scenes[0].blocks[0].id);
  EXPECT_EQ(sc["scenes"][0]["blocks"][0]["claim_ids"], json::array());
  EXPECT_EQ(sc["scenes"][0]["blocks"][0]["source_ids"], json({"src"}));
  EXPECT_EQ(sc["scenes"][0]["blocks"][1]["text"], "dos");
  // Compares the whole stored script, so a duplicate that touched any field of the original would
  // fail.
  EXPECT_EQ(*ctx_->store->get<Script>(s.id), s);
  EXPECT_EQ(err("library.script_duplicate", {{"id", "nadie"}}).message, "No se ha encontrado: script");
}

TEST_F(Pieces, QuickScriptLimitsAndTitles) {
  std::string many;
  // The letter takes two bytes in UTF-8, so 20 000 of them make 40 000 bytes. The limit must
  // therefore count characters, not bytes.
  for (int i = 0; i < 20000; ++i) many += "á";
  struct Case {
    std::string notes;
    std::optional<std::string> error;
    std::string title;
  };
  // The fourth case is accepted because trimming comes before counting: exactly 20 000 letters
  // remain. Its title keeps 140 bytes, which are 70 letters. A line feed ends the first line and a
  // carriage return before it is dropped, but a carriage return alone does not end the line.
  const std::vector<Case> cases = {
      {" \t\n ", "Escribe alguna nota o idea antes de continuar.", ""},
      {"", "Escribe alguna nota o idea antes de continuar.", ""},
      {many + "á", "Las notas son demasiado largas (máximo 20 000 caracteres).", ""},
      {"  " + many + "\n ", std::nullopt, "Notas: " + std::string(many.substr(0, 140))},
      {"uno\r\ndos", std::nullopt, "Notas: uno"},
      {"uno\rdos", std::nullopt, "Notas: uno\rdos"},
  };
  for (const auto& c : cases) {
    auto r = call("library.quick_script", {{"notes", c.notes}});
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, *c.error);
      EXPECT_EQ(count("projects"), 0) << "refused notes never create the default project";
      continue;
    }
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ((*r)["title"], c.title);
    EXPECT_EQ((*r)["scenes"].size(), 1u);
    EXPECT_EQ((*r)["scenes"][0]["title"], "Improvisación");
    EXPECT_EQ((*r)["scenes"][0]["notes"], std::string(library::textutil::trim_ws(c.notes)));
    EXPECT_EQ((*r)["kind"], "SHORT_VIDEO_VERTICAL");
    EXPECT_EQ((*r)["audience"], "GENERAL_PUBLIC");
    EXPECT_EQ(history("script", (*r)["id"]), (std::vector<std::string>{"Notas rápidas creadas desde Inicio"}));
  }
  // Three notes were accepted without a project, yet there is one project: the default one is made
  // once and then reused.
  EXPECT_EQ(count("projects"), 1);
  EXPECT_EQ(count("content_pieces"), 0);
  const Project p = project("Archivado");
  // An archived project still takes new scripts when named by id, while a trashed one counts as
  // not found.
  ASSERT_TRUE(update_project(p.id, [](auto& x) { x.archived = true; }));
  auto r = ok("library.quick_script", {{"notes", "x"}, {"title", "  Mi título "}, {"project_id", p.id}});
  EXPECT_EQ(r["title"], "Mi título");
  EXPECT_EQ(r["project_id"], p.id);
  trash(p.id);
  EXPECT_EQ(err("library.quick_script", {{"notes", "x"}, {"project_id", p.id}}).message,
            "No se ha encontrado: proyecto");
}

}  // namespace pieces_test
}  // namespace library_test
