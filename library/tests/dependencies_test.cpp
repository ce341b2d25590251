/*
 * Checks the report that library.dependencies gives for a piece, session, source, script or
 * project: the root itself, what it uses, what uses it, and a sentence for each broken link. The
 * tests put linked records straight into the store, some pointing at ids that were never stored or
 * at a trashed project, and then ask the command through the router. Lists are compared in order,
 * so the sequence of the walk is part of what is checked. All links must be stored before the
 * call, and a second call after a change on disk shows the new state.
 */
#include <gtest/gtest.h>

#include "contracts/edl_records.hpp"
#include "contracts/evidence_records.hpp"
#include "contracts/idea_records.hpp"
#include "contracts/media_records.hpp"
#include "core/store/stored_evidence.hpp"
#include "core/store/stored_media.hpp"
#include "library/tests/library_fixture.hpp"

namespace library_test {
namespace dependencies_test {

using contracts::capture::RecordingState;
using contracts::evidence::Claim;
using contracts::evidence::SourceRecord;

class Dependencies : public LibraryTest {
 protected:
  SourceRecord source(const std::string& title) {
    SourceRecord s;
    s.id = contracts::ids::new_id();
    s.title = title;
    EXPECT_TRUE(ctx_->store->put(s));
    return s;
  }
  // Makes one link per entry of sources, in the given order and with repeats and unknown ids kept,
  // which lets a test create duplicate and dangling links.
  Claim claim(const std::string& piece_id, const std::string& text, const std::vector<std::string>& sources) {
    Claim c;
    c.id = contracts::ids::new_id();
    c.piece_id = piece_id;
    c.text = text;
    for (const auto& s : sources) c.links.push_back(contracts::evidence::ClaimLink{s, std::nullopt, {}, 0});
    c.created_at = c.updated_at = contracts::ids::now_ts();
    EXPECT_TRUE(ctx_->store->put(c));
    return c;
  }
  // Reduces each node to "entity_type:relation", for example "claim:afirmación revisable". Order
  // and repeats are kept, so a comparison also catches a node that is out of place or listed
  // twice.
  static std::vector<std::string> relations(const json& list) {
    std::vector<std::string> out;
    for (const auto& n : list) out.push_back(n["entity_type"].get<std::string>() + ":" + n["relation"].get<std::string>());
    return out;
  }
};

// One piece carries every kind of link at once, whole and broken, and the same records are then
// looked at from the session and the source.
TEST_F(Dependencies, PieceWalkWithMissingLinks) {
  const Project gone = project("G");
  const auto ses = session(gone.id, "ses", RecordingState::ReadyToEdit);
  contracts::media::EditDecisionList edl;
  edl.id = contracts::ids::new_id();
  edl.title = "montaje";
  edl.revision = 12;
  edl.created_at = edl.updated_at = contracts::ids::now_ts();
  ContentPiece p = piece(gone.id, "pieza");
  // No script has this id, which produces the "guion enlazado" entry among the broken links.
  p.script_id = "guion-borrado";
  p.session_id = ses.id;
  p.edl_id = edl.id;
  // The piece and the edit list point at each other, so the edit list's id is made first and its
  // piece_id filled in once the piece exists.
  edl.piece_id = p.id;
  ASSERT_TRUE(ctx_->store->put(edl));
  // The helper stored the piece before its links were set; this second write is what puts them in
  // the store.
  ASSERT_TRUE(core::store::put_piece(*ctx_->store, p));
  // Trashing comes after the session and the piece were created in the project. From here on the
  // walks treat the project as gone.
  trash(gone.id);
  const SourceRecord s = source("Fuente");
  std::string long_text;
  // "é" takes two bytes in UTF-8, so the text has 200 characters but 400 bytes, and a title limit
  // counted in bytes would show up.
  for (int i = 0; i < 200; ++i) long_text += "é";
  // Across both claims the source is linked three times and "perdida" twice, yet the report is
  // expected to name each of them once.
  claim(p.id, long_text, {s.id, s.id, "perdida"});
  claim(p.id, "segunda", {s.id, "perdida"});
  contracts::media::ExportJob ex;
  ex.id = contracts::ids::new_id();
  ex.piece_id = p.id;
  ASSERT_TRUE(ctx_->store->put(ex));

  auto v = ok("library.dependencies", {{"entity_type", "piece"}, {"id", p.id}});
  EXPECT_EQ(v["root"]["relation"], "pieza");
  // The source is listed after the first claim visited that cites it. The long claim comes last
  // and has no source entry behind it, because its only existing source has already been reported.
  EXPECT_EQ(relations(v["uses"]),
            (std::vector<std::string>{"session:sesión grabada (original)", "edl:edición no destructiva",
                                      "claim:afirmación revisable", "source:fuente citada",
                                      "claim:afirmación revisable"}));
  // As a used node the session shows its raw state; as the root of its own report, below, it shows
  // "lista para montar".
  EXPECT_EQ(v["uses"][0]["status"], "READY_TO_EDIT");
  EXPECT_EQ(v["uses"][1]["status"], "rev. 12");
  // Claims come newest first: the second one, its source, then the long one.
  EXPECT_EQ(v["uses"][2]["title"], "segunda");
  const std::string title = v["uses"][4]["title"];
  // The limit is 90 characters, not bytes: the 200-character claim text is cut to fit a node
  // title.
  EXPECT_EQ(library::textutil::char_count(title), 90u);
  EXPECT_EQ(v["broken"], json({"El proyecto de la pieza ya no existe.", "El guion enlazado ya no existe.",
                               "Una afirmación enlaza una fuente que ya no existe (perdida)."}));
  ASSERT_EQ(v["used_by"].size(), 1u);
  EXPECT_EQ(v["used_by"][0]["title"], "Exportación");
  EXPECT_EQ(v["used_by"][0]["status"], "sin validar");

  auto sv = ok("library.dependencies", {{"entity_type", "session"}, {"id", ses.id}});
  EXPECT_EQ(sv["root"]["status"], "lista para montar");
  EXPECT_EQ(sv["broken"], json({"El proyecto de la sesión ya no existe.", "La carpeta de la sesión no está en disco: "}));

  // Seen from the source, both claims appear and their piece follows once. The long claim is also
  // listed once, although it links the source twice.
  auto src = ok("library.dependencies", {{"entity_type", "source"}, {"id", s.id}});
  EXPECT_EQ(relations(src["used_by"]), (std::vector<std::string>{"claim:afirmación que la cita",
                                                                  "claim:afirmación que la cita",
                                                                  "piece:pieza que depende de esta fuente"}));
  // Type names are matched with case, so "Piece" is refused. "edl" and "claim" occur as nodes in
  // the lists but cannot be the root of a report.
  for (auto bad : {"Piece", "edl", "claim", ""}) {
    EXPECT_EQ(err("library.dependencies", {{"entity_type", bad}, {"id", p.id}}).message, "Tipo de elemento no admitido.");
  }
  EXPECT_EQ(err("library.dependencies", {{"entity_type", "session"}, {"id", "x"}}).message, "No se ha encontrado: session");
  EXPECT_EQ(err("library.dependencies", {{"entity_type", "source"}, {"id", "x"}}).message, "No se ha encontrado: source");
  // The trashed project cannot be a root either, which agrees with the broken link reported for
  // its piece and session.
  EXPECT_EQ(err("library.dependencies", {{"entity_type", "project"}, {"id", gone.id}}).message,
            "No se ha encontrado: proyecto");
}

TEST_F(Dependencies, ScriptAndProjectWalks) {
  const Project p = project("P");
  Script s = script(p.id, "Guion", {"uno"});
  // The script is a variant of itself, so it must appear both in uses and in used_by, and the walk
  // has to end in spite of the cycle.
  s.variant_of = s.id;
  // The same missing source cited twice in one block gives a single broken entry.
  s.scenes[0].blocks[0].source_ids = {"perdida", "perdida"};
  ASSERT_TRUE(ctx_->store->put(s));
  ContentPiece pc = piece(p.id, "usa");
  pc.script_id = s.id;
  ASSERT_TRUE(core::store::put_piece(*ctx_->store, pc));
  contracts::Idea idea;
  idea.id = contracts::ids::new_id();
  idea.title = "idea";
  // This link runs from the idea to the script, so the idea shows up under used_by as its origin.
  idea.converted_script_id = s.id;
  ASSERT_TRUE(ctx_->store->put(idea));

  auto v = ok("library.dependencies", {{"entity_type", "script"}, {"id", s.id}});
  EXPECT_EQ(relations(v["uses"]), (std::vector<std::string>{"script:guion del que es variante"}));
  EXPECT_EQ(v["broken"], json({"El guion cita una fuente que ya no existe (perdida)."}));
  EXPECT_EQ(relations(v["used_by"]), (std::vector<std::string>{"piece:pieza que usa este guion",
                                                               "script:variante por audiencia", "idea:idea de origen"}));

  auto pv = ok("library.dependencies", json::array({"project", p.id}));
  EXPECT_EQ(pv["root"]["title"], "P");
  EXPECT_EQ(pv["broken"], json::array());
  EXPECT_EQ(relations(pv["used_by"]), (std::vector<std::string>{"piece:pieza del proyecto", "script:guion del proyecto"}));
  // Only the folder goes; the project row stays. The repeated call still finds the project and
  // reports the missing path, so the disk is looked at when the report is made.
  std::filesystem::remove_all(p.root_dir);
  pv = ok("library.dependencies", json::array({"project", p.id}));
  EXPECT_EQ(pv["broken"], json({"La carpeta del proyecto no está en disco: " + p.root_dir}));
}

}  // namespace dependencies_test
}  // namespace library_test
