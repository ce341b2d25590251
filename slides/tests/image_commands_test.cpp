// Image imports through the commands: licence and source checks, chunks, one file and one row per
// content in a project, names from the user's file, and the project's list.
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "slides/tests/bytes.hpp"
#include "slides/tests/slides_fixture.hpp"

namespace image_commands_test {

namespace fs = std::filesystem;
using slides_test::base64;
using slides_test::sha256_hex;
using contracts::ErrorCode;
using json = nlohmann::json;

// A PNG header of w x h (sniffing reads only the signature and IHDR) and some body bytes.
std::string png(std::uint32_t w, std::uint32_t h, std::string_view body = "cuerpo") {
  // The explicit length 16 is required because the literal holds NUL bytes; without it the string
  // would end after the eight signature bytes. The sixteen are the signature, the chunk length 13
  // and the type IHDR.
  std::string b("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (std::uint32_t v : {w, h}) {
    // PNG stores sizes with the high byte first, so 640 (0x280) is appended as 00 00 02 80.
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<char>((v >> s) & 0xFF));
  }
  // Five zeros complete the 13 bytes of IHDR after the two 4-byte sizes. The body only makes the
  // digest differ, so two images of equal size can count as different content.
  return b + std::string(5, '\0') + std::string(body);
}

// begin() opens an upload, and import() runs the whole sequence on top of it. Tests that need to
// stop between the steps call begin() and send the chunk themselves.
class ImageCommands : public slides_test::SlidesTest {
 protected:
  json begin(const std::string& deck_id, const std::string& name = "mapa de calor.png") {
    // The spaces around the licence are deliberate: a later test expects the stored value to be
    // "CC BY 4.0" without them.
    return ok("slides.image_begin", {{"deck_id", deck_id}, {"original_name", name}, {"license", " CC BY 4.0 "}});
  }
  // Sends everything as chunk 0 and commits with the digest of the same bytes, so the content must
  // fit in one chunk of 1048576 bytes. It returns the Result instead of unwrapping it, which lets
  // a test read the error of a refused import.
  contracts::Result<json> import(const std::string& deck_id, const std::string& bytes,
                                 const std::string& name = "mapa de calor.png") {
    json begun = begin(deck_id, name);
    std::string id = begun["upload_id"];
    EXPECT_EQ(begun["max_chunk_bytes"], 1048576);
    auto sent = call("slides.upload_chunk", {{"upload_id", id}, {"index", 0}, {"data_b64", base64(bytes)}});
    // A refused chunk ends the import here, so the caller sees that error and not a later one from
    // the commit.
    if (!sent) return contracts::fail(sent.error());
    return call("slides.image_commit", {{"upload_id", id}, {"sha256", sha256_hex(bytes)}});
  }
};

TEST_F(ImageCommands, BeginChecksLicenceSourceAndDeck) {
  json d = create_filled(new_project("A"));
  struct Case {
    json args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{{"deck_id", d["id"]}, {"original_name", "a.png"}, {"license", "  "}},
       "Indica la licencia o el origen del derecho de uso de la imagen."},
      {{{"deck_id", d["id"]}, {"original_name", "a.png"}, {"license", "X"}, {"source_url", "ftp://a"}},
       "La dirección de origen de la imagen no es válida."},
      {{{"deck_id", d["id"]}, {"original_name", "a.png"}, {"license", "X"}, {"source_url", "HTTPS://a"}},
       "La dirección de origen de la imagen no es válida."},
      {{{"deck_id", d["id"]}, {"original_name", "a.png"}, {"license", "X"},
        {"source_url", "https://" + std::string(1993, 'a')}},
       "La dirección de origen de la imagen no es válida."},
      {{{"deck_id", "ninguno"}, {"original_name", "a.png"}, {"license", "X"}}, "No se ha encontrado: mazo de láminas"},
  };
  for (const auto& c : cases) EXPECT_EQ(err("slides.image_begin", c.args).message, c.message) << c.args.dump();
  EXPECT_EQ(err("slides.image_begin", cases[0].args).recovery.value_or(""),
            "Por ejemplo: «Elaboración propia», «CC BY 4.0» o «Cedida por…».");
  // 8 + 1992 = 2000 characters is the longest address accepted.
  ok("slides.image_begin", {{"deck_id", d["id"]}, {"original_name", "a.png"}, {"license", "X"},
                            {"source_url", "https://" + std::string(1992, 'a')}});
  // A source made only of spaces is treated as no source, whereas a licence made only of spaces is
  // refused.
  ok("slides.image_begin", {{"deck_id", d["id"]}, {"original_name", "a.png"}, {"license", "X"}, {"source_url", "  "}});
  // Aborting an unknown upload succeeds, so a client may abort twice or after the upload has gone.
  EXPECT_EQ(ok("slides.upload_abort", {{"upload_id", "nadie"}}), true);
}

TEST_F(ImageCommands, OneFileAndOneRowPerContentInAProject) {
  std::string pa = new_project("A");
  std::string pb = new_project("B");
  json da = create_filled(pa);
  json db = create_filled(pb);
  const std::string bytes = png(640, 480);
  json first = import(da["id"], bytes).value();
  EXPECT_EQ(first["license"], "CC BY 4.0");
  EXPECT_EQ(first["mime"], "image/png");
  EXPECT_EQ(first["width"], 640);
  EXPECT_EQ(first["source_url"], nullptr);
  EXPECT_EQ(first["present"], true);
  const fs::path path = first["path"].get<std::string>();
  // The file name is the stem of the user's name, the first eight hex digits of the content's
  // digest in brackets, and the extension.
  EXPECT_EQ(path.filename(), "mapa de calor [" + sha256_hex(bytes).substr(0, 8) + "].png");
  EXPECT_EQ(path.parent_path().filename(), "imagenes");
  EXPECT_EQ(path.parent_path().parent_path().filename(), "laminas");
  EXPECT_EQ(fs::file_size(path), bytes.size());

  // Same bytes under another name: the whole record must compare equal, so neither the name nor
  // the path of the first import changes.
  json again = import(da["id"], bytes, "otra.png").value();
  EXPECT_EQ(again, first) << "the first record stands";
  EXPECT_EQ(count("deck_images"), 1);
  // A default-constructed directory_iterator is the end, so the distance is the number of entries
  // in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
  // Both commits are done, including the one that added nothing, and neither may leave its
  // received file in the upload folder.
  EXPECT_TRUE(fs::is_empty(ctx_->paths->cache_dir / "laminas-subidas"));

  // Content is unique per project, not globally: B gets its own row and its own file for the same
  // bytes.
  json other = import(db["id"], bytes).value();
  EXPECT_NE(other["id"], first["id"]);
  EXPECT_NE(other["path"], first["path"]);

  // The deck may now show it; a deck of the other project may not show A's path.
  json deck = ok("slides.deck_get", {{"id", da["id"]}});
  deck["theme"]["logo_path"] = first["path"];
  // Saving accepts the logo path because it belongs to an image of the deck's own project; the
  // same path in B's deck is refused below.
  EXPECT_TRUE(call("slides.deck_save", {{"deck", deck}}));
  json foreign = ok("slides.deck_get", {{"id", db["id"]}});
  foreign["theme"]["logo_path"] = first["path"];
  EXPECT_EQ(err("slides.deck_save", {{"deck", foreign}}).code, ErrorCode::InvalidInput);

  // The file vanishes: listed as not present, and the same bytes replace the row.
  fs::remove(path);
  // The row outlives its file. The list still returns it, with "present" telling the client that
  // the file has gone.
  json listed = ok("slides.images", {{"project_id", pa}});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["present"], false);
  json renewed = import(da["id"], bytes).value();
  // A new id with the count still at one means that the stale row was replaced, not kept beside
  // the new one. The filter is needed because B has a row for the same bytes.
  EXPECT_NE(renewed["id"], first["id"]);
  EXPECT_EQ(renewed["present"], true);
  EXPECT_EQ(count("deck_images WHERE project_id = '" + pa + "'"), 1);
  EXPECT_EQ(ok("slides.images", {{"project_id", "ninguno"}}), json::array());
}

TEST_F(ImageCommands, NamesFollowTheDetectedKindAndRefusalsLeaveNothing) {
  json d = create_filled(new_project("A"));
  const std::string bytes = png(16, 16);
  // The name says JPEG but the bytes are PNG, and the detected kind decides the extension.
  json img = import(d["id"], bytes, "Foto final.JPEG").value();
  EXPECT_EQ(fs::path(img["path"].get<std::string>()).filename(),
            "Foto final [" + sha256_hex(bytes).substr(0, 8) + "].png");
  // ".." leaves no usable stem, so the name falls back to "imagen". rfind with position 0 tests
  // for a prefix, which avoids computing the digest here.
  json dots = import(d["id"], png(2, 2, "otro"), "..").value();
  EXPECT_EQ(fs::path(dots["path"].get<std::string>()).filename().string().rfind("imagen [", 0), 0u);

  // The literal becomes a std::string at its first NUL, so only "GIF89a" and one more byte are
  // sent. That is enough, since the signature already rules it out.
  auto gif = import(d["id"], "GIF89a\x02\x00\x02\x00\x00\x00\x00");
  EXPECT_EQ(gif.error().message, "Solo se pueden importar imágenes PNG o JPEG.");
  auto huge = import(d["id"], png(16385, 1));
  EXPECT_EQ(huge.error().message, "La imagen tiene unas dimensiones no admitidas (máx. 16 384 px por lado).");
  EXPECT_TRUE(fs::is_empty(ctx_->paths->cache_dir / "laminas-subidas"));
  // The two rows are the accepted images above; the refused GIF and the 16385-pixel PNG added
  // none.
  EXPECT_EQ(count("deck_images"), 2);
}

TEST_F(ImageCommands, TheSameBytesImportedTwiceAtOnceGiveOneRowAndOneFile) {
  std::string project = new_project("A");
  json d = create_filled(project);
  // The round number goes into the body, so each round races on content the project has not seen
  // before.
  for (int round = 0; round < 6; ++round) {
    const std::string bytes = png(8, 8, "ronda " + std::to_string(round));
    std::string ids[2];
    // Both uploads are complete before any thread starts, so only the commits compete.
    for (auto& id : ids) {
      id = begin(d["id"])["upload_id"];
      ok("slides.upload_chunk", {{"upload_id", id}, {"index", 0}, {"data_b64", base64(bytes)}});
    }
    contracts::Result<json> r[2];
    {
      // Each thread writes its own element of r, and the jthreads join at the closing brace, so
      // the results are read only after both commits have ended.
      std::jthread t0([&] { r[0] = call("slides.image_commit", {{"upload_id", ids[0]}, {"sha256", sha256_hex(bytes)}}); });
      std::jthread t1([&] { r[1] = call("slides.image_commit", {{"upload_id", ids[1]}, {"sha256", sha256_hex(bytes)}}); });
    }
    ASSERT_TRUE(r[0]) << r[0].error().display();
    ASSERT_TRUE(r[1]) << r[1].error().display();
    // Both callers must succeed with the same record: the commit that comes second gets the
    // existing row instead of an error.
    EXPECT_EQ((*r[0])["id"], (*r[1])["id"]);
    EXPECT_TRUE(fs::exists((*r[0])["path"].get<std::string>()));
  }
  json listed = ok("slides.images", {{"project_id", project}});
  // Twelve uploads over six contents must end as six rows and, below, six files.
  EXPECT_EQ(listed.size(), 6u);
  const fs::path folder = fs::path(listed[0]["path"].get<std::string>()).parent_path();
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 6);
}

}  // namespace image_commands_test
