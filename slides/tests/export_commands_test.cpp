// Export batches on a real database and project folder: the request rule over a fake review gate,
// the privacy gate over a fake scanner, signatures, names, the manifest and its single writing.
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "core/store/store.hpp"
#include "privacy/finding_store.hpp"
#include "slides/export.hpp"
#include "slides/tests/bytes.hpp"
#include "slides/tests/slides_fixture.hpp"

namespace export_commands_test {

namespace fs = std::filesystem;
using slides_test::base64;
using slides_test::read_file;
using slides_test::sha256_hex;
using contracts::ErrorCode;
using json = nlohmann::json;
namespace privacy = contracts::privacy;

// The length is passed explicitly so that exactly the eight signature bytes are taken. What
// follows is plain text and not image data: the commands accept it because a file's format is
// judged by its leading bytes.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "contenido de prueba";
const std::string kPdf = "%PDF-1.7\n%%EOF";
// Four signature bytes followed by arbitrary text, enough to be accepted as a PPTX without being a
// readable archive.
const std::string kPptx = std::string("PK\x03\x04", 4) + "zip";

// Critical findings for every text that holds the marker.
struct MarkerScanner final : contracts::traits::PrivacyScanner {
  // A text with the marker yields two findings that differ in severity and excerpt. The Medium one
  // is there to be ignored: the refusal message tested below counts 1 finding, not 2. The type and
  // id are echoed from the call, so a finding belongs to whatever subject the caller named.
  privacy::PrivacyScanResult scan_text(std::string_view type, std::string_view id, std::string_view text) override {
    privacy::PrivacyScanResult r;
    if (text.find("12345678Z") != std::string_view::npos) {
      privacy::PrivacyFinding f;
      f.id = "f-new";
      f.subject_type = std::string(type);
      f.subject_id = std::string(id);
      f.category = privacy::PiiCategory::NifNie;
      f.severity = privacy::PrivacySeverity::Critical;
      f.excerpt_masked = "1234****Z";
      r.findings.push_back(f);
      privacy::PrivacyFinding low = f;
      low.severity = privacy::PrivacySeverity::Medium;
      low.excerpt_masked = "otro";
      r.findings.push_back(low);
    }
    return r;
  }
};

// Tests keep their own shared pointer to the gate and edit `answer` after registering it, so the
// next command sees the new review state without registering again.
struct FixedGate final : contracts::traits::ReviewGate {
  contracts::traits::ExportClearance answer;
  contracts::Result<contracts::traits::ExportClearance> export_clearance(std::string_view piece_id) override {
    // The answer is copied before the requested piece id is filled in, which leaves the template
    // untouched for later calls and makes one gate fit whatever piece is asked about.
    auto a = answer;
    a.piece_id = std::string(piece_id);
    return a;
  }
  contracts::Result<contracts::traits::CompanionReferences> companion_references(std::string_view) override {
    return contracts::traits::CompanionReferences{};
  }
};

class ExportCommands : public slides_test::SlidesTest {
 protected:
  // The revision sent is the one inside the deck passed in, so callers must hand over the JSON of
  // the latest save or the command answers with a conflict. Without final_export the key is
  // omitted, and the command itself decides between draft and final.
  json begin(const json& deck, std::optional<bool> final_export = std::nullopt) {
    json args = {{"deck_id", deck["id"]}, {"revision", deck["revision"]}};
    if (final_export) args["final_export"] = *final_export;
    return ok("slides.export_begin", args);
  }
  // Runs the three upload steps and returns the first one that fails, so a test can examine a
  // refusal at any stage. Content travels as a single chunk with index 0. An empty declared_sha
  // stands for the true hash of the bytes, which keeps the hash correct when a test is about
  // something else.
  contracts::Result<json> send(const std::string& batch, const std::string& format, const std::string& name,
                               const std::string& bytes, const std::string& declared_sha = "") {
    auto begun = call("slides.export_file_begin", {{"batch_id", batch}, {"format", format}, {"file_name", name}});
    if (!begun) return begun;
    std::string id = (*begun)["upload_id"];
    auto sent = call("slides.upload_chunk", {{"upload_id", id}, {"index", 0}, {"data_b64", base64(bytes)}});
    if (!sent) return sent;
    return call("slides.export_file_commit",
                {{"upload_id", id}, {"sha256", declared_sha.empty() ? sha256_hex(bytes) : declared_sha}});
  }
  // json::array is spelled out because a bare brace list of key and value pairs would become an
  // object, and "checks" must stay an array even with a single entry. The report holds an
  // unacknowledged error on purpose: finishing a batch records it in the manifest and is not
  // stopped by it.
  static json preflight() {
    return {{"errors", 1},
            {"warnings", 0},
            {"acknowledged", false},
            {"checks", json::array({{{"id", "fuentes"}, {"label", "Fuentes"}, {"outcome", "ERROR"}, {"count", 1}}})}};
  }
};

TEST_F(ExportCommands, ALooseDeckExportsFinalFilesWithAManifestThatMatchesThem) {
  std::string project = new_project("Cardio");
  json deck = create_filled(project, "Dolor lumbar");
  json b = begin(deck);
  EXPECT_EQ(b["draft"], false);
  EXPECT_EQ(b["privacy_checked"], false);
  EXPECT_EQ(b["privacy_note"],
            "El detector local de privacidad no está disponible: el texto de las láminas NO se ha analizado. Revísalo a "
            "mano.");
  const fs::path dir = b["dir"].get<std::string>();
  EXPECT_TRUE(fs::is_directory(dir));
  // The parent folder joins the deck's title with the tail of its id from character 28 on, so two
  // decks with the same title get different folders. The batch folder inside ends in the revision,
  // " r2" here.
  EXPECT_EQ(dir.parent_path().filename(), "Dolor lumbar [" + deck["id"].get<std::string>().substr(28) + "]");
  EXPECT_THAT(dir.filename().string(), ::testing::EndsWith(" r" + std::to_string(deck["revision"].get<int>())));
  json history = ok("slides.deck_history", {{"id", deck["id"]}});
  // The history entry is written when the batch begins, before a single file has arrived, and it
  // heads the list.
  EXPECT_EQ(history[0]["summary"], "Exportación (revisión 2)");
  const std::string batch = b["batch_id"];

  // The requested name is adjusted, not trusted as given: a missing extension is added,
  // "diapositiva.txt" takes the extension of its declared format, and a repeated name becomes
  // "Dolor lumbar-2.pdf" so that the earlier file isn't overwritten.
  json png = send(batch, "PNG", "01 Portada", kPng).value();
  EXPECT_EQ(png["file_name"], "01 Portada.png");
  json pdf = send(batch, "PDF", "Dolor lumbar.pdf", kPdf).value();
  EXPECT_EQ(pdf["file_name"], "Dolor lumbar.pdf");
  json again = send(batch, "PDF", "Dolor lumbar.pdf", kPdf).value();
  EXPECT_EQ(again["file_name"], "Dolor lumbar-2.pdf");
  json pptx = send(batch, "PPTX", "diapositiva.txt", kPptx).value();
  EXPECT_EQ(pptx["file_name"], "diapositiva.pptx");

  // The hash sent is right for these four bytes, so the integrity error comes from the format
  // check: "%PDF" falls short of the signature. It isn't retryable, since sending the same bytes
  // again would fail the same way.
  auto short_pdf = send(batch, "PDF", "x", "%PDF");
  EXPECT_EQ(short_pdf.error().code, ErrorCode::Integrity);
  EXPECT_FALSE(short_pdf.error().retryable);
  EXPECT_EQ(short_pdf.error().detail.value_or(""), "formato declarado: PDF");
  // A client can't upload a manifest under that format. The request is refused at the first step,
  // before any bytes are sent.
  EXPECT_EQ(err("slides.export_file_begin", {{"batch_id", batch}, {"format", "MANIFEST"}, {"file_name", "m"}}).message,
            "El manifiesto lo genera el backend al cerrar el lote.");
  EXPECT_EQ(err("slides.export_file_begin", {{"batch_id", "nada"}, {"format", "PNG"}, {"file_name", "m"}}).message,
            "No se ha encontrado: lote de exportación");
  // Called for its effect alone: it takes the changes announced so far, so that the check after
  // the finish sees what the finish itself announced.
  changes();

  json done = ok("slides.export_finish", {{"batch_id", batch}, {"preflight", preflight()}});
  const json& m = done["manifest"];
  // A loose deck has no piece to be reviewed, so "review" is null and the note says so in words.
  // The absence of a review does not make the export a draft.
  EXPECT_EQ(m["review"], nullptr);
  EXPECT_EQ(m["draft"], false);
  EXPECT_EQ(m["slide_count"], 1);
  EXPECT_EQ(m["preflight"], preflight());
  EXPECT_EQ(m["review_note"],
            "Mazo sin pieza vinculada: se exporta sin firma de revisión. La revisión clínica y editorial del contenido "
            "corresponde a su autor.");
  const json& mf = done["manifest_file"];
  EXPECT_EQ(mf["file_name"], "manifiesto.json");
  EXPECT_EQ(mf["format"], "MANIFEST");

  // The manifest read back from disk: its hash is the row's, its files are the bytes on disk.
  const std::string text = read_file(mf["path"].get<std::string>());
  // Hashing the file as it lies on disk proves that the stored hash covers the exact bytes
  // written, which is also why the lack of a final newline is checked.
  EXPECT_EQ(sha256_hex(text), mf["sha256"]);
  EXPECT_EQ(static_cast<std::int64_t>(text.size()), mf["size_bytes"].get<std::int64_t>());
  EXPECT_NE(text.back(), '\n');
  json back = json::parse(text);
  // Four files and not five: the manifest can't list itself, since its own hash depends on its
  // text. The refused PDF left no entry either.
  ASSERT_EQ(back["files"].size(), 4u);
  std::vector<std::string> names;
  for (const auto& f : back["files"]) {
    names.push_back(f["file_name"]);
    EXPECT_EQ(sha256_hex(read_file(f["path"].get<std::string>())), f["sha256"]) << f["file_name"];
  }
  // The order is by name in byte order, not by upload: '-' sorts before '.', which puts "Dolor
  // lumbar-2.pdf" ahead of "Dolor lumbar.pdf", and capitals come before lower case.
  EXPECT_EQ(names, (std::vector<std::string>{"01 Portada.png", "Dolor lumbar-2.pdf", "Dolor lumbar.pdf",
                                             "diapositiva.pptx"}));
  // Offset 4 is the opening brace, a newline and two spaces. Finding the key right there shows
  // that it comes first and that the indent is two.
  EXPECT_EQ(text.find("\"schema_version\": 1"), 4u) << "declaration order, two-space indent";
  EXPECT_EQ(changes(), (std::vector<std::pair<std::string, std::string>>{{"deck_export", deck["id"]}}));
  auto audit = texts("SELECT detail FROM audit_events WHERE kind = 'EXPORT_COMPLETED'");
  ASSERT_EQ(audit.size(), 1u);
  json detail = json::parse(audit[0]);
  EXPECT_EQ(detail["files"], 4);
  EXPECT_EQ(detail["formats"], (json{"PNG", "PDF", "PDF", "PPTX"}));
  EXPECT_EQ(detail["manifest_sha256"], mf["sha256"]);

  // Finishing closes the batch for good. A second attempt gets the same answer as an id that never
  // existed, so callers can't distinguish the two cases.
  EXPECT_EQ(err("slides.export_finish", {{"batch_id", batch}, {"preflight", preflight()}}).message,
            "No se ha encontrado: lote de exportación");
  json listed = ok("slides.exports", {{"id", deck["id"]}});
  // The listing includes the manifest: four uploaded files plus one.
  EXPECT_EQ(listed.size(), 5u);
  // Deleting a file behind the program's back does not remove its row. The listing looks at the
  // disk and reports the file as not present.
  fs::remove(png["path"].get<std::string>());
  bool gone = false;
  for (const auto& f : ok("slides.exports", {{"id", deck["id"]}})) gone |= f["id"] == png["id"] && f["present"] == false;
  EXPECT_TRUE(gone);
}

TEST_F(ExportCommands, BeginRefusesStaleRevisionsHiddenDecksAndCriticalPatientData) {
  std::string project = new_project("A");
  json deck = create_filled(project);
  json stale = deck;
  stale["revision"] = 1;
  // The saved deck is at revision 2, so asking for 1 means that the rendered images would show
  // older content than the one stored. The detail names both numbers.
  auto e = call("slides.export_begin", {{"deck_id", deck["id"]}, {"revision", 1}});
  EXPECT_EQ(e.error().code, ErrorCode::Conflict);
  EXPECT_EQ(e.error().detail.value_or(""), "revisión guardada 2, renderizada 1");

  ctx_->services.set_privacy(std::make_shared<MarkerScanner>());
  json d = ok("slides.deck_get", {{"id", deck["id"]}});
  d["slides"][0]["notes"] = "Paciente con DNI 12345678Z";
  // Saving yields a new revision, so `d` is replaced by the answer. Passing the earlier JSON to
  // the next command would end in a conflict and hide the privacy result.
  d = ok("slides.deck_save", {{"deck", d}});
  auto blocked = call("slides.export_begin", {{"deck_id", d["id"]}, {"revision", d["revision"]}});
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().code, ErrorCode::PrivacyBlocked);
  EXPECT_EQ(blocked.error().message,
            "Hay 1 posible(s) dato(s) personal(es) crítico(s) sin revisar en las láminas. No se exporta.");
  // The refusal is written to the audit trail although the command failed, so that record must not
  // be lost along with the batch that was never created.
  EXPECT_EQ(count("audit_events WHERE kind = 'PRIVACY_BLOCKED'"), 1);

  // The user dismissed that datum: the same finding no longer counts.
  privacy::PrivacyFinding dismissed;
  // The dismissed record has a fresh id, while the scanner reports "f-new". The match therefore
  // can't rest on the id. Category and masked excerpt are the same as in the reported finding, and
  // the subject is the deck, not the slide.
  dismissed.id = contracts::ids::new_id();
  dismissed.subject_type = "deck";
  dismissed.subject_id = d["id"];
  dismissed.category = privacy::PiiCategory::NifNie;
  dismissed.severity = privacy::PrivacySeverity::Critical;
  dismissed.excerpt_masked = "1234****Z";
  dismissed.resolution = privacy::FindingResolution::DismissedFalsePositive;
  dismissed.created_at = contracts::ids::now_ts();
  ASSERT_TRUE(ctx_->store->put(dismissed));
  json b = ok("slides.export_begin", {{"deck_id", d["id"]}, {"revision", d["revision"]}});
  EXPECT_EQ(b["privacy_checked"], true);
  // With the datum dismissed the same text passes. The wording claims no more than that nothing
  // critical is pending, and it differs from the note given when there is no scanner at all.
  EXPECT_EQ(b["privacy_note"], "El detector local no encontró datos personales críticos pendientes. No garantiza anonimato.");

  // The deck has one slide, so hiding it leaves nothing visible to export. The earlier dismissal
  // still stands, which keeps the privacy gate from being the cause of this refusal.
  d["slides"][0]["hidden"] = true;
  d = ok("slides.deck_save", {{"deck", d}});
  EXPECT_EQ(err("slides.export_begin", {{"deck_id", d["id"]}, {"revision", d["revision"]}}).message,
            "El mazo no tiene láminas visibles que exportar.");
}

TEST_F(ExportCommands, ASlideNameWithPatientDataBlocksTheExport) {
  // The name becomes "01 <name>.png" and a manifest entry: it is scanned with the slides' texts.
  std::string project = new_project("A");
  json deck = create_filled(project);
  ctx_->services.set_privacy(std::make_shared<MarkerScanner>());
  json d = ok("slides.deck_get", {{"id", deck["id"]}});
  d["slides"][0]["name"] = "Paciente DNI 12345678Z";
  d = ok("slides.deck_save", {{"deck", d}});
  auto blocked = call("slides.export_begin", {{"deck_id", d["id"]}, {"revision", d["revision"]}});
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().code, ErrorCode::PrivacyBlocked);

  // Once the name is harmless the export begins, with no dismissal needed: the scan looks at the
  // deck as saved now, not at an earlier verdict.
  d["slides"][0]["name"] = "Resultados";
  d = ok("slides.deck_save", {{"deck", d}});
  EXPECT_TRUE(call("slides.export_begin", {{"deck_id", d["id"]}, {"revision", d["revision"]}}));
}

TEST_F(ExportCommands, ALinkedDeckFollowsItsPieceReview) {
  std::string project = new_project("A");
  std::string piece = new_piece(project, "Dolor lumbar");
  json deck = create_filled(project);
  // The answer replaces `deck` so that the revision and link used by the later calls are the
  // stored ones.
  deck = ok("slides.deck_link_piece", {{"id", deck["id"]}, {"piece_id", piece}});

  // No review gate registered: a draft only.
  json c = ok("slides.export_clearance", {{"id", deck["id"]}});
  EXPECT_EQ(c["linked"], true);
  EXPECT_EQ(c["piece_title"], "Dolor lumbar");
  EXPECT_EQ(c["can_export_final"], false);
  EXPECT_EQ(c["draft_only_reasons"], json::array({slides::kNoGateReason}));
  // The same deck gives two outcomes depending on the request. Insisting on a final export is
  // refused and audited, while leaving final_export out, as begin(deck) does next, yields a draft.
  auto refused = call("slides.export_begin", {{"deck_id", deck["id"]}, {"revision", deck["revision"]}, {"final_export", true}});
  EXPECT_EQ(refused.error().code, ErrorCode::ReviewRequired);
  EXPECT_EQ(refused.error().message, "El mazo aún no puede exportarse como versión final.");
  EXPECT_EQ(count("audit_events WHERE kind = 'EXPORT_BLOCKED'"), 1);
  json draft = begin(deck);
  EXPECT_EQ(draft["draft"], true);
  EXPECT_THAT(draft["dir"].get<std::string>(), ::testing::EndsWith(" BORRADOR"));
  // In a draft batch the mark goes between name and extension. The next upload already carries it
  // and is left as it is, so "-BORRADOR" isn't doubled.
  json f = send(draft["batch_id"], "PNG", "01 Portada", kPng).value();
  EXPECT_EQ(f["file_name"], "01 Portada-BORRADOR.png");
  json g = send(draft["batch_id"], "PNG", "02 Otra-BORRADOR.png", kPng).value();
  EXPECT_EQ(g["file_name"], "02 Otra-BORRADOR.png");
  json done = ok("slides.export_finish", {{"batch_id", draft["batch_id"]}, {"preflight", preflight()}});
  EXPECT_EQ(done["manifest"]["review_note"],
            "BORRADOR DE TRABAJO — sin aprobación humana vigente de la pieza «Dolor lumbar». No apto para publicar.");
  // The reasons that restricted the batch to a draft are copied into the manifest, so the exported
  // folder explains itself without the database.
  EXPECT_EQ(done["manifest"]["review"]["draft_reasons"], json::array({slides::kNoGateReason}));

  // With the gate: blocking refuses drafts too; approval allows a final export.
  auto gate = std::make_shared<FixedGate>();
  gate->answer.review_status = contracts::ReviewStatus::Revisar;
  gate->answer.blocking = {"Dato sin fuente", "Cifra dudosa"};
  ctx_->services.set_review_gate(gate);
  // final_export is not set here, and yet the request fails: blocking reasons stop drafts as well,
  // unlike a missing approval. The reasons are joined with " · " in the detail.
  auto blocked = call("slides.export_begin", {{"deck_id", deck["id"]}, {"revision", deck["revision"]}});
  EXPECT_EQ(blocked.error().detail.value_or(""), "Dato sin fuente · Cifra dudosa");
  // Editing the shared gate is enough to change the next answer. With nothing blocking but no
  // approval either, a batch can begin again.
  gate->answer.blocking.clear();
  json unapproved = begin(deck);
  (void)unapproved;
  gate->answer.human_approved = true;
  gate->answer.review_status = contracts::ReviewStatus::Verificado;
  // Approval is in place now, so an explicit final request succeeds, and the manifest later shows
  // the status with an empty list of draft reasons.
  json final_batch = begin(deck, true);
  EXPECT_EQ(final_batch["draft"], false);
  ASSERT_TRUE(send(final_batch["batch_id"], "PDF", "Mazo", kPdf));
  json fin = ok("slides.export_finish", {{"batch_id", final_batch["batch_id"]}, {"preflight", preflight()}});
  EXPECT_EQ(fin["manifest"]["review"]["review_status"], "VERIFICADO");
  EXPECT_EQ(fin["manifest"]["review"]["draft_reasons"], json::array());
  // Archived: only a draft.
  ok("slides.deck_archive", {{"id", deck["id"]}, {"archived", true}});
  // The gate still answers with an approval. Archiving the deck overrides it, and the reason given
  // is the deck's own state and not the review's.
  json archived = ok("slides.export_clearance", {{"id", deck["id"]}});
  EXPECT_EQ(archived["can_export_final"], false);
  EXPECT_EQ(archived["draft_only_reasons"], json::array({slides::kArchivedReason}));
}

TEST_F(ExportCommands, ADeckWhosePieceIsGoneMayOnlyGoOutAsADraft) {
  std::string project = new_project("A");
  std::string piece = new_piece(project, "Efímera");
  json deck = create({{"project_id", project}, {"title", "T"}, {"format_id", "SLIDES_16X9"}, {"piece_id", piece}});
  // The piece is deleted directly in the store and the deck is left alone, so its link outlives
  // the piece. That is how "linked" can be true while the title is null.
  ASSERT_TRUE(core::store::delete_piece(*ctx_->store, piece).value());
  json c = ok("slides.export_clearance", {{"id", deck["id"]}});
  EXPECT_EQ(c["linked"], true);
  EXPECT_EQ(c["piece_title"], nullptr);
  // A vanished piece counts as not evaluated, whereas a deck that was never linked has a null
  // status, as the comparison below shows. Mixing the two up would let an orphaned deck go out as
  // final.
  EXPECT_EQ(c["review_status"], "NO_EVALUADO");
  EXPECT_EQ(c["draft_only_reasons"], json::array({slides::kPieceGoneReason}));
  EXPECT_EQ(c["can_export_draft"], true);
  EXPECT_EQ(c["can_export_final"], false);
  json loose = create({{"project_id", project}, {"title", "Suelto"}, {"format_id", "SLIDES_16X9"}});
  json lc = ok("slides.export_clearance", {{"id", loose["id"]}});
  // The whole object is compared, so an added, renamed or missing key fails the test too. A loose
  // deck may be exported either way, with no approval and no reasons listed.
  EXPECT_EQ(lc, (json{{"deck_id", loose["id"]}, {"linked", false}, {"piece_id", nullptr}, {"piece_title", nullptr},
                      {"review_status", nullptr}, {"human_approved", false}, {"blocking", json::array()},
                      {"draft_only_reasons", json::array()}, {"can_export_final", true}, {"can_export_draft", true}}));
}

TEST(ExportRequestRule, DecidesDraftsAndRefusals) {
  using slides::DeckExportClearance;
  DeckExportClearance loose;
  loose.linked = false;
  // The second argument says whether a final export was demanded. A loose deck is not a draft even
  // when it wasn't, because there is no review that could be lacking.
  auto a = slides::check_export_request(loose, false).value();
  EXPECT_FALSE(a.draft);
  EXPECT_FALSE(a.review.has_value());

  DeckExportClearance linked;
  linked.linked = true;
  linked.piece_id = "p";
  linked.review_status = contracts::ReviewStatus::Revisar;
  // Without approval the request is lowered to a draft and the reason is filled in, although the
  // clearance listed none. Demanding a final below turns the same sentence into the error detail.
  auto d = slides::check_export_request(linked, false).value();
  EXPECT_TRUE(d.draft);
  EXPECT_EQ(d.review->draft_reasons,
            (std::vector<std::string>{"Falta la aprobación humana vigente para el contenido actual."}));
  EXPECT_EQ(d.review->review_status, "REVISAR");
  // No title was set on the clearance, and the manifest's field takes an empty string instead of
  // null.
  EXPECT_EQ(d.review->piece_title, "");
  auto f = slides::check_export_request(linked, true);
  EXPECT_EQ(f.error().detail.value_or(""), "Falta la aprobación humana vigente para el contenido actual.");

  linked.human_approved = true;
  linked.can_export_final = true;
  linked.draft_only_reasons = {"x"};  // inconsistent on purpose: a permitted final keeps no reasons
  auto ok_final = slides::check_export_request(linked, true).value();
  EXPECT_FALSE(ok_final.draft);
  EXPECT_TRUE(ok_final.review->draft_reasons.empty());

  EXPECT_TRUE(slides::check_export_signature(slides::ExportFormat::Pptx, std::string("PK\x03\x04", 4)));
  // Seven of the eight PNG signature bytes are not enough: a truncated file must fail cleanly,
  // without reading past its end.
  EXPECT_FALSE(slides::check_export_signature(slides::ExportFormat::Png, std::string("\x89PNG\r\n\x1a", 7)));
  EXPECT_TRUE(slides::check_export_signature(slides::ExportFormat::Manifest, "{"));
}

// Export folders carry the time the user's clock showed, as the page lists them.
TEST(FolderStamp, IsInLocalTime) {
  const char* before = std::getenv("TZ");
  // The value is copied because the pointer from getenv may be invalidated by the setenv calls
  // below. The zone belongs to the whole process, so it has to be put back for the tests that run
  // later.
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  const auto with_zone = [](const char* zone) {
    ::setenv("TZ", zone, 1);
    ::tzset();
  };
  with_zone("UTC0");
  EXPECT_EQ(slides::folder_stamp("2025-03-04T10:15:00.123Z"), "2025-03-04 10.15.00");
  // A POSIX rule needs no zone database on the machine. Its sign is reversed: CET-1 means one hour
  // ahead of UTC, with summer time from the last Sunday in March to the last Sunday in October.
  with_zone("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(slides::folder_stamp("2025-03-04T10:15:00.123Z"), "2025-03-04 11.15.00");
  // Summer time adds two hours, so 23:30:05 becomes 01:30:05 and the date moves to the next day.
  // The shift must therefore be applied to the full date and not just to the hour.
  EXPECT_EQ(slides::folder_stamp("2025-07-04T23:30:05Z"), "2025-07-05 01.30.05");
  // Text that can't be read as a time is cut to its first 19 characters, the length of a normal
  // stamp, instead of causing an error.
  EXPECT_EQ(slides::folder_stamp("no es una fecha del todo"), "no es una fecha del");
  if (saved) ::setenv("TZ", saved->c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

TEST(ManifestText, GoldenLayout) {
  slides::ExportManifest m;
  m.app_version = "1.0.0";
  m.deck_id = "d";
  m.deck_title = "Título «x»";
  m.deck_revision = 7;
  m.project_id = "p";
  m.batch_id = "b";
  // Picked by position: index 4 must remain the 4:3 format, or the expected block below no longer
  // matches.
  m.format = slides::model::builtin_formats()[4];
  m.slide_count = 2;
  // One empty string, to show that a list with an element spreads over several lines while an
  // empty list stays `[]` on one. It also shows that blank entries are kept.
  m.missing_source_ids = {""};
  m.privacy_note = "n";
  m.review_note = "r";
  m.draft = true;
  m.review = slides::ManifestReview{"pz", "Pieza", "REVISAR", false, {"a"}};
  m.generated_at = "2025-03-04T10:15:00Z";
  // Members left unset above appear with their defaults, such as schema version 1 and a zeroed
  // preflight. Nothing is omitted, and the text ends at the closing brace without a newline.
  const std::string expected = R"({
  "schema_version": 1,
  "app_version": "1.0.0",
  "deck_id": "d",
  "deck_title": "Título «x»",
  "deck_revision": 7,
  "project_id": "p",
  "batch_id": "b",
  "format": {
    "id": "SLIDES_4X3",
    "label": "Diapositivas 4:3 · 1440 × 1080",
    "kind": "SLIDES",
    "width": 1440,
    "height": 1080,
    "safe": {
      "top": 0.05,
      "right": 0.05,
      "bottom": 0.05,
      "left": 0.05
    },
    "safe_note": "Margen prudente para proyectores y pantallas que recortan los bordes."
  },
  "slide_count": 2,
  "files": [],
  "sources": [],
  "missing_source_ids": [
    ""
  ],
  "preflight": {
    "errors": 0,
    "warnings": 0,
    "acknowledged": false,
    "checks": []
  },
  "privacy_checked": false,
  "privacy_note": "n",
  "review_note": "r",
  "draft": true,
  "review": {
    "piece_id": "pz",
    "piece_title": "Pieza",
    "review_status": "REVISAR",
    "human_approved": false,
    "draft_reasons": [
      "a"
    ]
  },
  "generated_at": "2025-03-04T10:15:00Z"
})";
  EXPECT_EQ(slides::manifest_text(m), expected);
}

TEST_F(ExportCommands, TwoFinishesAtOnceWriteOneManifestAndCommitsWaitForNone) {
  json deck = create_filled(new_project("A"));
  // A race may not show up in a single try, so five fresh batches are raced one after another.
  for (int round = 0; round < 5; ++round) {
    json b = begin(deck);
    const std::string batch = b["batch_id"];
    ASSERT_TRUE(send(batch, "PNG", "01", kPng));
    contracts::Result<json> r1, r2;
    {
      // A jthread joins when it is destroyed, so the inner block guarantees that both results are
      // written before they are read below. Each thread writes to its own variable.
      std::jthread t1([&] { r1 = call("slides.export_finish", {{"batch_id", batch}, {"preflight", preflight()}}); });
      std::jthread t2([&] { r2 = call("slides.export_finish", {{"batch_id", batch}, {"preflight", preflight()}}); });
    }
    // Exactly one call may succeed. The loser finds the batch already taken and gets the usual
    // not-found answer, and the table holds a single manifest row for the batch.
    ASSERT_NE(r1.has_value(), r2.has_value()) << round;
    EXPECT_EQ((r1 ? r2 : r1).error().message, "No se ha encontrado: lote de exportación");
    EXPECT_EQ(count("deck_exports WHERE batch_id = '" + batch + "' AND format = 'MANIFEST'"), 1);
  }
}

TEST_F(ExportCommands, OpenBatchesAreNotBounded) {
  json deck = create_filled(new_project("A"));
  std::set<std::string> dirs;
  // No batch is finished before the next begins, so twenty are open at the same time for one deck
  // and one revision. The folder stamp has a resolution of one second, which is why a set collects
  // the names.
  for (int i = 0; i < 20; ++i) dirs.insert(begin(deck)["dir"].get<std::string>());
  EXPECT_LE(dirs.size(), 20u) << "batches begun in one second share their folder";
}

TEST_F(ExportCommands, ABatchWithoutFilesOrWithAMissingFileStaysOpen) {
  json deck = create_filled(new_project("A"));
  json b = begin(deck);
  const std::string batch = b["batch_id"];
  // Refusing an empty batch must not close it: the upload that follows uses the same batch id and
  // has to succeed.
  EXPECT_EQ(err("slides.export_finish", {{"batch_id", batch}, {"preflight", preflight()}}).message,
            "El lote no contiene ningún archivo exportado.");
  json f = send(batch, "PNG", "01", kPng).value();
  const std::string path = f["path"];
  // The content is kept so that the file can be restored byte for byte. The row already holds its
  // hash, and the manifest must describe what is on disk.
  const std::string saved = read_file(path);
  fs::remove(path);
  // A file that has vanished stops the finish with an integrity error naming it, instead of
  // producing a manifest that lists something no longer there. The batch stays open for another
  // attempt.
  auto missing = err("slides.export_finish", {{"batch_id", batch}, {"preflight", preflight()}});
  EXPECT_EQ(missing.code, ErrorCode::Integrity);
  EXPECT_EQ(missing.detail.value_or(""), "01.png");
  { std::ofstream(path, std::ios::binary) << saved; }
  // A manifest name already taken: the next free one.
  { std::ofstream(fs::path(b["dir"].get<std::string>()) / "manifiesto.json") << "{}"; }
  json done = ok("slides.export_finish", {{"batch_id", batch}, {"preflight", preflight()}});
  EXPECT_EQ(done["manifest_file"]["file_name"], "manifiesto-2.json");
  // The file that took the name first is left untouched; the manifest goes to "manifiesto-2.json"
  // and doesn't overwrite it.
  EXPECT_EQ(read_file(fs::path(b["dir"].get<std::string>()) / "manifiesto.json"), "{}");
}

}  // namespace export_commands_test
