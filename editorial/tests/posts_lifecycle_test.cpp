// The publication commands that move a stored publication on: status, kind and deck, variants and
// the family, named versions and restores, the exports and the deletion.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contracts/piece_records.hpp"
#include "contracts/traits.hpp"
#include "core/store/pieces.hpp"
#include "editorial_fixture.hpp"

namespace posts_lifecycle_test {

namespace {

using contracts::ErrorCode;
using editorial_test::json;

// Stands in for the review engine by reporting a verified, human-approved clearance for whatever
// piece id it is asked about. Tests install it halfway through, so one test can see the unsigned
// refusal first and the signed path afterwards.
class SignedGate : public contracts::traits::ReviewGate {
 public:
  contracts::Result<contracts::traits::ExportClearance> export_clearance(std::string_view piece_id) override {
    contracts::traits::ExportClearance c;
    c.piece_id = std::string(piece_id);
    c.review_status = contracts::ReviewStatus::Verificado;
    c.human_approved = true;
    return c;
  }
  contracts::Result<contracts::traits::CompanionReferences> companion_references(std::string_view) override {
    return contracts::traits::CompanionReferences{};
  }
};

// Runs each step through the named commands, so the helpers meet the same checks as a real caller.
// They wrap ok() and therefore suit steps that must succeed; an expected refusal calls err()
// directly.
class PublicationLifecycleTest : public editorial_test::EditorialTest {
 protected:
  json create(json args) { return ok("editorial.publication_create", args); }
  // Replaces the units and repeats every other setting from an earlier response, so that only the
  // text changes. Any response that carries these fields will do as pub, including the one a
  // snapshot returns.
  json write(const json& pub, json units) {
    json args = {{"piece_id", pub["piece"]["id"]},
                 {"title", pub["piece"]["title"]},
                 {"audience", pub["audience"]},
                 {"length_goal", pub["length_goal"]},
                 {"brief", pub["brief"]},
                 {"include_references", pub["include_references"]},
                 {"include_coi", pub["include_coi"]},
                 {"number_units", pub["number_units"]},
                 {"units", std::move(units)}};
    return ok("editorial.publication_save", args);
  }
  // The unit id is fixed at u1, which lets a test see whether a later copy kept the id or received
  // a new one.
  static json body(std::string text, json sources = json::array()) {
    return json::array({{{"id", "u1"}, {"role", "BODY"}, {"text", std::move(text)}, {"source_ids", std::move(sources)}}});
  }
  json status(const std::string& id, const std::string& s) {
    return ok("editorial.publication_set_status", {{"piece_id", id}, {"status", s}});
  }
};

TEST_F(PublicationLifecycleTest, StatusMovesAndTheirChecks) {
  auto pub = create({{"kind", "POST_LINKEDIN"}, {"title", "Estado"}});
  const std::string id = pub["piece"]["id"];
  const std::string script_id = pub["script_id"];
  // Nothing has been written yet, so review is refused for lack of text. The next refusal happens
  // while the publication is still empty, yet its message is about the status: EDITING does not
  // suit a text publication whatever it contains.
  auto empty = err("editorial.publication_set_status", {{"piece_id", id}, {"status", "REVIEW"}});
  EXPECT_EQ(empty.message, "La publicación está vacía.");
  EXPECT_EQ(err("editorial.publication_set_status", {{"piece_id", id}, {"status", "EDITING"}}).message,
            "Ese estado no aplica a una publicación de texto.");
  write(pub, body("Un texto."));
  EXPECT_EQ(status(id, "REVIEW")["piece"]["status"], "REVIEW");
  // A status change also writes a history entry for the piece, and the highest version holds the
  // newest summary.
  EXPECT_EQ(text("SELECT summary FROM entity_history WHERE entity_type = 'piece' AND entity_id = '" + id +
                 "' ORDER BY version DESC LIMIT 1"),
            "Estado: REVIEW");

  // The signing gate is not installed yet. The detail reports zero blockers and no valid
  // signature, so a missing signature is enough to refuse approval even when nothing else stands
  // in the way.
  auto refused = err("editorial.publication_set_status", {{"piece_id", id}, {"status", "APPROVED"}});
  EXPECT_EQ(refused.code, ErrorCode::ReviewRequired);
  EXPECT_EQ(refused.message, "No se puede marcar como aprobada sin la firma de revisión.");
  EXPECT_EQ(refused.detail, std::string("bloqueos: 0, firma vigente: false"));
  EXPECT_TRUE(refused.recovery->starts_with("El motor de revisión no está disponible. "));

  // Only the gate changes between the refusal above and this success. Approval then reaches three
  // places: the piece, its backing script and one audit event.
  ctx_->services.set_review_gate(std::make_shared<SignedGate>());
  EXPECT_EQ(status(id, "APPROVED")["piece"]["status"], "APPROVED");
  EXPECT_EQ(text("SELECT status FROM scripts WHERE id = '" + script_id + "'"), "APPROVED");
  EXPECT_EQ(count("audit_events WHERE kind = 'USER_APPROVED' AND subject = 'piece:" + id + "'"), 1);
  status(id, "APPROVED");  // nothing changes: no second audit line
  EXPECT_EQ(count("audit_events WHERE kind = 'USER_APPROVED'"), 1);

  // set_kind between posts keeps the script's status and sends an approved piece back to review.
  auto moved = ok("editorial.publication_set_kind", {{"piece_id", id}, {"kind", "POST_X"}});
  EXPECT_EQ(moved["piece"]["kind"], "POST_X");
  EXPECT_EQ(moved["piece"]["status"], "REVIEW");
  EXPECT_EQ(moved["rules"]["platform"], "x");
  // The piece is back in REVIEW while its script stays APPROVED. The two statuses are stored
  // separately and may differ, so neither can be read from the other.
  EXPECT_EQ(text("SELECT status FROM scripts WHERE id = '" + script_id + "'"), "APPROVED");
  auto to_thread = err("editorial.publication_set_kind", {{"piece_id", id}, {"kind", "THREAD"}});
  EXPECT_EQ(to_thread.message, "Solo se puede cambiar de red un post. Para otro formato, crea una variante.");
  // By now the piece is a POST_X, and its kind alone decides this refusal.
  EXPECT_EQ(err("editorial.publication_set_deck", {{"piece_id", id}, {"deck_id", "d"}}).message,
            "Solo el copy de carrusel se convierte en mazo de Vazirud.");

  auto carousel = create({{"kind", "CAROUSEL"}});
  const std::string cid = carousel["piece"]["id"];
  // The id is stored exactly as given, leading space included. White space matters only for
  // deciding whether the id is blank, and a blank one clears the link, so the field disappears
  // from the response.
  EXPECT_EQ(ok("editorial.publication_set_deck", {{"piece_id", cid}, {"deck_id", " deck-1"}})["deck_id"], " deck-1");
  EXPECT_FALSE(ok("editorial.publication_set_deck", {{"piece_id", cid}, {"deck_id", "  "}}).contains("deck_id"));
}

TEST_F(PublicationLifecycleTest, VariantsFamilyAndDeletion) {
  auto original = create({{"kind", "POST_LINKEDIN"}, {"title", "Original"}});
  const std::string oid = original["piece"]["id"];
  write(original, body("Primera idea.\n\nSegunda idea."));
  // With neither an audience nor a kind, the variant would not differ from its source, so the
  // command refuses.
  EXPECT_EQ(err("editorial.publication_variant_create", {{"piece_id", oid}}).message,
            "Elige otra audiencia u otro formato para crear la variante.");
  // Arguments may also come as an array in parameter order, here the piece id and then the
  // audience. The axis records what was changed: AUDIENCE here, PLATFORM for the thread below.
  auto patients = ok("editorial.publication_variant_create", json::array({oid, "PATIENTS"}));
  EXPECT_EQ(patients["piece"]["title"], "Original — Pacientes");
  EXPECT_EQ(patients["variant_axis"], "AUDIENCE");
  EXPECT_EQ(patients["origin"], json({{"kind", "VARIANT"}, {"id", oid}, {"label", "Original"}}));
  // The copied text gets new unit ids, so the variant does not share u1 with its source.
  EXPECT_NE(patients["units"][0]["id"], "u1");
  // The source here is itself a variant, yet the new piece is linked to the original. Families
  // therefore stay one level deep, which is why the original later counts both as its own
  // variants.
  auto thread = ok("editorial.publication_variant_create", {{"piece_id", patients["piece"]["id"]}, {"kind", "THREAD"}});
  EXPECT_EQ(thread["variant_axis"], "PLATFORM");
  EXPECT_EQ(thread["piece"]["derived_from_piece_id"], oid);
  // The two paragraphs, separated by a blank line, become one thread item each.
  EXPECT_EQ(thread["units"].size(), 2u);

  // The family can be requested through any member, here the thread. The original comes first and
  // has no axis, since it was not derived from anything.
  auto members = ok("editorial.publication_family", {{"piece_id", thread["piece"]["id"]}});
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0]["piece_id"], oid);
  EXPECT_EQ(members[0]["is_original"], true);
  EXPECT_FALSE(members[0].contains("axis"));
  EXPECT_EQ(members[1]["piece_id"], patients["piece"]["id"]);
  EXPECT_EQ(members[2]["axis"], "PLATFORM");
  EXPECT_TRUE(members[2].contains("check"));

  // Family order follows created_at as text, then the id.
  sql("UPDATE content_pieces SET created_at = '2020-01-01T00:00:00Z' WHERE id = '" +
      thread["piece"]["id"].get<std::string>() + "'");
  // Dated 2020, the thread moves from index 2 to index 1, ahead of the patients variant.
  EXPECT_EQ(ok("editorial.publication_family", {{"piece_id", oid}})[1]["piece_id"], thread["piece"]["id"]);

  // The original cannot go while its variants exist; a variant can.
  status(oid, "ARCHIVED");
  // The original is archived first, so the archive rule is satisfied and the linked variants are
  // the only reason left to refuse.
  auto blocked = err("editorial.publication_delete", {{"piece_id", oid}});
  EXPECT_EQ(blocked.code, ErrorCode::Conflict);
  EXPECT_EQ(blocked.message, "Esta publicación tiene 2 variante(s) enlazada(s).");
  const std::string pid = patients["piece"]["id"];
  EXPECT_EQ(err("editorial.publication_delete", {{"piece_id", pid}}).message,
            "Archiva la publicación antes de eliminarla.");
  status(pid, "ARCHIVED");
  EXPECT_EQ(ok("editorial.publication_delete", {{"piece_id", pid}}), true);
  // Deletion removes the piece, its publication row and its script. The script goes too because no
  // other piece uses it, unlike the shared one below.
  EXPECT_EQ(count("content_pieces WHERE id = '" + pid + "'"), 0);
  EXPECT_EQ(count("publication_meta WHERE piece_id = '" + pid + "'"), 0);
  EXPECT_EQ(count("scripts WHERE id = '" + patients["script_id"].get<std::string>() + "'"), 0);

  // A script shared with another piece survives the deletion.
  const std::string tid = thread["piece"]["id"];
  // The copy is written straight to the store under a new id and keeps the thread's script. Its
  // link to the original is cleared because it would otherwise count as a variant and block the
  // last deletion in this test.
  auto other = core::store::get_piece<contracts::ContentPiece>(*ctx_->store, tid).value();
  other.id = "shares-the-script";
  other.derived_from_piece_id.reset();
  ASSERT_TRUE(core::store::put_piece(*ctx_->store, other));
  status(tid, "ARCHIVED");
  EXPECT_EQ(ok("editorial.publication_delete", {{"piece_id", tid}}), true);
  EXPECT_EQ(count("scripts WHERE id = '" + thread["script_id"].get<std::string>() + "'"), 1);
  // Both variants are gone and the original was archived earlier, so the deletion that was refused
  // above now succeeds.
  EXPECT_EQ(ok("editorial.publication_delete", {{"piece_id", oid}}), true);
}

// A piece whose script already backs another publication's row cannot get a default row of its own:
// its read fails with the database's refusal rather than sharing the row.
TEST_F(PublicationLifecycleTest, ScriptBackingAnotherRowFailsTheRead) {
  auto pub = create({{"kind", "POST_X"}});
  // The copy keeps the script of the first piece, whose publication row already claims it. Writing
  // through the store bypasses the commands, which is how this state can be set up.
  auto twin = core::store::get_piece<contracts::ContentPiece>(*ctx_->store, pub["piece"]["id"].get<std::string>()).value();
  twin.id = "twin";
  ASSERT_TRUE(core::store::put_piece(*ctx_->store, twin));
  auto e = err("editorial.publication_get", {{"piece_id", "twin"}});
  EXPECT_EQ(e.code, ErrorCode::Database);
  // The failed read must leave nothing behind, so no row exists for the twin.
  EXPECT_EQ(count("publication_meta WHERE piece_id = 'twin'"), 0);
}

TEST_F(PublicationLifecycleTest, VersionsAndRestore) {
  auto pub = create({{"kind", "POST_X"}, {"title", "Versiones"}});
  const std::string id = pub["piece"]["id"];
  write(pub, body("Uno."));
  auto snap = ok("editorial.publication_snapshot", {{"piece_id", id}, {"summary", "  Mía  "}});
  // pub still holds the version from creation, and a save took place in between. The snapshot is
  // exactly one higher, so saving text does not advance the version by itself.
  EXPECT_EQ(snap["version"], pub["version"].get<int>() + 1);
  auto entries = texts("SELECT version || ':' || summary FROM entity_history WHERE entity_type = 'script' AND entity_id = '" +
                       pub["script_id"].get<std::string>() + "' ORDER BY version");
  ASSERT_FALSE(entries.empty());
  // Each entry reads version, colon, summary, so the first colon ends the number. The summary was
  // trimmed before it was stored.
  EXPECT_EQ(entries.back().substr(entries.back().find(':') + 1), "Mía");
  write(snap, body("Dos."));
  // Version 1 is the publication as created, before any text was written, so restoring it gives an
  // empty unit rather than "Uno.".
  auto restored = ok("editorial.publication_restore", {{"piece_id", id}, {"version", 1}});
  EXPECT_EQ(restored["units"][0]["text"], "");
  EXPECT_EQ(err("editorial.publication_restore", {{"piece_id", id}, {"version", 99}}).code, ErrorCode::NotFound);
}

TEST_F(PublicationLifecycleTest, ExportsAndSavedFiles) {
  auto pub = create({{"kind", "NEWSLETTER"}, {"title", "Boletín"}});
  const std::string id = pub["piece"]["id"];
  // An empty publication has nothing to export, so the command refuses instead of producing an
  // empty file.
  EXPECT_EQ(err("editorial.publication_export", {{"piece_id", id}, {"format", "TEXT"}}).message,
            "La publicación está vacía.");
  write(pub, json::array({{{"id", "s"}, {"role", "SUBJECT"}, {"text", "Asunto"}, {"source_ids", json::array()}},
                          {{"id", "x"}, {"role", "SECTION"}, {"heading", "Uno"}, {"text", "Cuerpo."},
                           {"source_ids", json::array()}}}));
  auto txt = ok("editorial.publication_export", {{"piece_id", id}, {"format", "TEXT"}});
  // A blank line separates units, while a heading sits directly above its own text.
  EXPECT_EQ(txt["content"], "Asunto\n\nUno\nCuerpo.\n");
  EXPECT_EQ(txt["file_name"], "Boletín-BORRADOR.txt");
  EXPECT_EQ(txt["draft"], true);
  auto md = ok("editorial.publication_export", {{"piece_id", id}, {"format", "MARKDOWN"}});
  // The section number counts sections only: the subject comes first in the list, yet the section
  // after it is number 1. Without a valid signature, the draft notice goes into the content as
  // well as the file name.
  EXPECT_EQ(md["content"],
            "# Boletín\n\n_Newsletter · Newsletter · Público general_\n\n"
            "> BORRADOR DE TRABAJO: sin firma de revisión vigente.\n\n"
            "## Asunto\n\nAsunto\n\n## Sección 1 — Uno\n\nCuerpo.\n");

  auto bad = err("editorial.publication_export_save", {{"piece_id", id}, {"extension", "pdf"}, {"content_b64", "aGk="}});
  EXPECT_EQ(bad.message, "Las publicaciones se exportan como .txt, .md o .docx.");
  // The same content without its final padding character is refused, so the decoder expects
  // complete base64.
  EXPECT_EQ(err("editorial.publication_export_save", {{"piece_id", id}, {"extension", "md"}, {"content_b64", "aGk"}})
                .message,
            "El contenido del archivo no se ha podido leer.");
  // The extension is trimmed, loses its leading dot and is lowercased, so " .MD" is accepted as
  // md. The second save has the same target name and gets a number instead of overwriting the
  // first file.
  auto first = ok("editorial.publication_export_save", {{"piece_id", id}, {"extension", " .MD"}, {"content_b64", "aGk="}});
  auto second = ok("editorial.publication_export_save", {{"piece_id", id}, {"extension", "md"}, {"content_b64", "aGk="}});
  const std::filesystem::path a = first["path"].get<std::string>();
  const std::filesystem::path b = second["path"].get<std::string>();
  EXPECT_EQ(a.filename(), "Boletín-BORRADOR.md");
  EXPECT_EQ(b.filename(), "Boletín-BORRADOR (2).md");
  EXPECT_EQ(a.parent_path().filename(), "documentos");
  // One event for each file written: the two refused saves and the two exports that only returned
  // content add none.
  EXPECT_EQ(count("audit_events WHERE kind = 'EXPORT_COMPLETED' AND subject = 'piece:" + id + "'"), 2);

  // Signed and approved: the file is final and the piece moves to EXPORTED.
  ctx_->services.set_review_gate(std::make_shared<SignedGate>());
  status(id, "APPROVED");
  auto final_file = ok("editorial.publication_export_save", {{"piece_id", id}, {"extension", "txt"}, {"content_b64", "aGk="}});
  EXPECT_EQ(final_file["draft"], false);
  EXPECT_EQ(std::filesystem::path(final_file["path"].get<std::string>()).filename(), "Boletín.txt");
  EXPECT_EQ(ok("editorial.publication_get", {{"piece_id", id}})["piece"]["status"], "EXPORTED");
}

}  // namespace

}  // namespace posts_lifecycle_test
