// Slide decks on the running development host, as a new user: a deck created and filled, a PNG
// imported into it, a batch of PNG, PDF and zip files exported and its manifest read back from disk
// with matching hashes; the deck linked to an unsigned publication goes out only as a draft and is
// listed among the piece's decks; a sign-off followed by a deck save leaves the piece to be reviewed
// again; a national id in the speaker notes stops the export.
#include <openssl/evp.h>

#include <fstream>
#include <string>
#include <thread>

#include "desktop/tests/devhost_fixture.hpp"
#include "slides/tests/bytes.hpp"

namespace devhost_slides_test {

namespace {

using devhost_test::DevHost;
using nlohmann::json;
namespace fs = std::filesystem;
using slides_test::base64;
using slides_test::read_file;
using slides_test::sha256_hex;

// A few KiB that start as the format says.
std::string png_bytes(std::uint32_t w, std::uint32_t h, char fill) {
  std::string b("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (std::uint32_t v : {w, h}) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<char>((v >> s) & 0xFF));
  }
  return b + std::string(5, '\0') + std::string(3000, fill);
}
const std::string kPdf = "%PDF-1.7\n" + std::string(4000, 'p') + "\n%%EOF";
const std::string kZip = std::string("PK\x03\x04", 4) + std::string(2500, 'z');

class DevHostSlides : public DevHost {
 protected:
  json save(json deck) { return data("slides.deck_save", {{"deck", std::move(deck)}}); }
  json send(const std::string& batch, const std::string& format, const std::string& name, const std::string& bytes) {
    const json begun = data("slides.export_file_begin", {{"batch_id", batch}, {"format", format}, {"file_name", name}});
    data("slides.upload_chunk", {{"upload_id", begun["upload_id"]}, {"index", 0}, {"data_b64", base64(bytes)}});
    return data("slides.export_file_commit", {{"upload_id", begun["upload_id"]}, {"sha256", sha256_hex(bytes)}});
  }
  static json preflight() { return {{"errors", 0}, {"warnings", 0}, {"acknowledged", true}, {"checks", json::array()}}; }
};

TEST_F(DevHostSlides, DeckFromCreationToExportAndReview) {
  // A new user's first deck lands in the default project.
  json deck = data("slides.deck_create", {{"title", "Dolor lumbar"}, {"format_id", "SLIDES_16X9"}});
  ASSERT_TRUE(deck.is_object()) << deck.dump();
  const std::string deck_id = deck["id"];
  const json style = {{"size", 48.0}, {"bold", true}, {"align", "LEFT"}, {"color", nullptr}, {"shrink", true}};
  auto slide = [&](const std::string& id, const std::string& title, const std::string& notes) {
    return json{{"id", id},
                {"name", title},
                {"background", nullptr},
                {"elements", json::array({{{"id", id + "-t"},
                                           {"frame", {{"x", 0.1}, {"y", 0.1}, {"w", 0.8}, {"h", 0.2}}},
                                           {"content", {{"type", "TITLE"}, {"text", title}, {"style", style}}},
                                           {"locked", false}}})},
                {"notes", notes},
                {"hidden", false}};
  };
  deck["slides"] = json::array({slide("s1", "Portada", "Saludo"), slide("s2", "Ejercicio", "Caminar a diario")});
  deck = save(deck);
  ASSERT_EQ(deck["revision"], 2) << deck.dump();

  // A PNG with its licence, then shown as a figure.
  const std::string png = png_bytes(64, 48, 'i');
  const json begun = data("slides.image_begin", {{"deck_id", deck_id}, {"original_name", "espalda.png"},
                                                 {"license", "Elaboración propia"}});
  EXPECT_EQ(data("slides.upload_chunk", {{"upload_id", begun["upload_id"]}, {"index", 0}, {"data_b64", base64(png)}}),
            png.size());
  const json image = data("slides.image_commit", {{"upload_id", begun["upload_id"]}, {"sha256", sha256_hex(png)}});
  ASSERT_EQ(image["width"], 64) << image.dump();
  EXPECT_EQ(read_file(image["path"].get<std::string>()), png);
  deck["slides"][1]["elements"].push_back(
      {{"id", "fig"},
       {"frame", {{"x", 0.5}, {"y", 0.4}, {"w", 0.4}, {"h", 0.4}}},
       {"content", {{"type", "FIGURE"}, {"image_id", image["id"]}, {"image_path", image["path"]}, {"alt", "Espalda"},
                    {"caption", ""}, {"fit", "CONTAIN"}}},
       {"locked", false}});
  deck = save(deck);

  // A loose deck goes out final; the manifest on disk matches every file.
  json batch = data("slides.export_begin", {{"deck_id", deck_id}, {"revision", deck["revision"]}});
  EXPECT_EQ(batch["draft"], false);
  EXPECT_EQ(batch["privacy_checked"], true) << "the development host has the local detector";
  const std::string batch_id = batch["batch_id"];
  send(batch_id, "PNG", "01 Portada", png_bytes(1920, 1080, 'a'));
  send(batch_id, "PNG", "02 Ejercicio", png_bytes(1920, 1080, 'b'));
  send(batch_id, "PDF", "Dolor lumbar", kPdf);
  send(batch_id, "PPTX", "Dolor lumbar", kZip);
  const json finished = data("slides.export_finish", {{"batch_id", batch_id}, {"preflight", preflight()}});
  const std::string text = read_file(finished["manifest_file"]["path"].get<std::string>());
  EXPECT_EQ(sha256_hex(text), finished["manifest_file"]["sha256"]);
  const json manifest = json::parse(text);
  ASSERT_EQ(manifest["files"].size(), 4u) << text;
  for (const auto& f : manifest["files"]) {
    EXPECT_EQ(sha256_hex(read_file(f["path"].get<std::string>())), f["sha256"]) << f["file_name"];
  }
  EXPECT_EQ(manifest["review"], nullptr);
  EXPECT_EQ(data("slides.exports", {{"id", deck_id}}).size(), 5u);

  // Linked to an unsigned publication: only a draft, and the piece lists the deck.
  const json pub = data("editorial.publication_create", {{"kind", "POST_LINKEDIN"}, {"title", "Espalda sana"}});
  const std::string piece_id = pub["piece"]["id"];
  deck = data("slides.deck_link_piece", {{"id", deck_id}, {"piece_id", piece_id}});
  const json final_try =
      rpc("slides.export_begin", {{"deck_id", deck_id}, {"revision", deck["revision"]}, {"final_export", true}});
  EXPECT_EQ(final_try["ok"], false);
  EXPECT_EQ(final_try["error"]["code"], "REVIEW_REQUIRED") << final_try.dump();
  json draft = data("slides.export_begin", {{"deck_id", deck_id}, {"revision", deck["revision"]}});
  EXPECT_EQ(draft["draft"], true);
  EXPECT_EQ(send(draft["batch_id"], "PDF", "Dolor lumbar", kPdf)["file_name"], "Dolor lumbar-BORRADOR.pdf");
  const json piece_decks = data("evidence.piece_decks", {{"piece_id", piece_id}});
  EXPECT_NE(piece_decks.dump().find(deck_id), std::string::npos) << piece_decks.dump();

  // A sign-off covers the deck; a later save of the deck voids it.
  json report = data("evidence.review_piece", {{"piece_id", piece_id}});
  const json signed_event =
      rpc("evidence.sign", {{"piece_id", piece_id}, {"decision", "APPROVED"}, {"reviewer_name", "Dra. Ruiz"}});
  ASSERT_EQ(signed_event["ok"], true) << signed_event.dump() << " " << report.dump();
  EXPECT_EQ(data("evidence.export_clearance", {{"piece_id", piece_id}})["human_approved"], true);
  EXPECT_EQ(data("slides.export_clearance", {{"id", deck_id}})["can_export_final"], true);
  deck["slides"][0]["notes"] = "Saludo breve";
  deck = save(deck);
  bool voided = false;
  for (int i = 0; i < 50 && !voided; ++i) {
    voided = data("evidence.export_clearance", {{"piece_id", piece_id}})["human_approved"] == false;
    if (!voided) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(voided) << "the deck save leaves the piece to be reviewed again";
  EXPECT_EQ(data("slides.export_clearance", {{"id", deck_id}})["can_export_final"], false);

  // A national id in the speaker notes stops every export.
  deck["slides"][1]["notes"] = "Paciente con DNI 12345678Z";
  deck = save(deck);
  const json blocked = rpc("slides.export_begin", {{"deck_id", deck_id}, {"revision", deck["revision"]}});
  EXPECT_EQ(blocked["ok"], false);
  EXPECT_EQ(blocked["error"]["code"], "PRIVACY_BLOCKED") << blocked.dump();
}

}  // namespace

}  // namespace devhost_slides_test
