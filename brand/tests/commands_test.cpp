/*
 * Drives the brand commands through the router with JSON arguments and checks the answers, the
 * stored state and the files on disk. BrandCommands registers the area on the shared fixture,
 * BrandImports adds complete uploads made of begin, chunks and commit, and BrandSheet sends the
 * files of an export batch through that same path. Calls within a test build on each other: a kit
 * must be saved before a sheet can begin, and the PDF must arrive before the batch can finish.
 * Successful answers are read through ok() and refusals through err(), while call() gives a result
 * that may be either.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "brand/logo.hpp"
#include "brand/register.hpp"
#include "brand/sheet.hpp"
#include "brand/tests/base64.hpp"
#include "contracts/ai.hpp"
#include "brand/store.hpp"
#include "core/proc/tools.hpp"
#include "core/tests/commands_fixture.hpp"

namespace commands_test_brand {
namespace fs = std::filesystem;
using json = nlohmann::json;

// Base of the command tests. It registers the brand commands on the context and router inherited
// from CommandsTest, so the base SetUp has to run first. A failed registration in SetUp keeps the
// test body from running.
class BrandCommands : public commands_test::CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    ASSERT_TRUE(brand::register_area(ctx_, router_));
  }
  // The snapshot's kit with built-in fonts and no logo.
  json savable_kit() {
    // brand.get answers a complete kit even before anything is saved, so tests start from it and
    // change single fields. The edits stay in this copy until a command receives it.
    json kit = ok("brand.get").at("kit");
    kit["logo"] = {{"kind", "NONE"}};
    return kit;
  }
};

TEST_F(BrandCommands, GetProposalsSaveHistoryRestoreUndo) {
  const json got = ok("brand.get");
  for (const char* key : {"kit", "saved", "revision", "updated_at", "profile_differs", "name_consent", "can_undo",
                          "fonts", "logos", "pairs", "exact_frame_available", "registry_notice", "max_chunk_bytes"}) {
    EXPECT_TRUE(got.contains(key)) << key;
  }
  EXPECT_FALSE(got.at("saved").get<bool>());
  EXPECT_TRUE(got.at("updated_at").is_null());
  EXPECT_EQ(got.at("max_chunk_bytes"), 1048576);
  EXPECT_EQ(got.at("pairs").size(), 5u);
  EXPECT_EQ(got.at("kit").at("logo").at("kind"), "GENERATED");
  // An unset seed colour is left out of the kit, whereas an unset updated_at is present as null.
  EXPECT_FALSE(got.at("kit").contains("seed_color"));
  EXPECT_TRUE(ok("brand.history").empty());

  const json proposals = ok("brand.proposals", {{"seed", "#1f5fa8"}});
  ASSERT_EQ(proposals.size(), 10u);
  // The seed comes back in upper case as the primary colour of the first proposal.
  EXPECT_EQ(proposals[0].at("palette").at("primary"), "#1F5FA8");
  const auto bad_seed = err("brand.proposals", {{"seed", "#abc"}});
  EXPECT_EQ(bad_seed.message, "«#abc» no es un color válido. Usa el formato #RRGGBB.");

  json kit = savable_kit();
  kit["public_name"] = "Ana Ruiz";
  // A null summary is accepted, and the history then shows the default text "Marca guardada".
  const json saved = ok("brand.save", {{"kit", kit}, {"summary", nullptr}});
  EXPECT_TRUE(saved.at("saved").get<bool>());
  EXPECT_EQ(saved.at("revision"), 1);
  const json versions = ok("brand.history");
  // The first save gives revision 1 but leaves two versions, newest first, so the save itself is
  // version 2. Revisions and versions are separate counts.
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[0].at("summary"), "Marca guardada");
  EXPECT_EQ(versions[0].at("version"), 2);

  kit["public_name"] = "Ana";
  ok("brand.save", {{"kit", kit}, {"summary", "segunda"}});
  // Undo and restore add versions instead of removing them. The second save is version 3, this
  // undo makes the fourth and the restore of version 3 the fifth, hence the five rows below.
  EXPECT_EQ(ok("brand.undo").at("kit").at("public_name"), "Ana Ruiz");
  EXPECT_EQ(ok("brand.restore", {{"version", 3}}).at("kit").at("public_name"), "Ana");
  EXPECT_EQ(ok("brand.history").size(), 5u);
  // A well-formed number that matches no version is NotFound; the malformed ones in the next test
  // are refused as arguments.
  EXPECT_EQ(err("brand.restore", {{"version", 40}}).code, contracts::ErrorCode::NotFound);
}

TEST_F(BrandCommands, RefusesBadArguments) {
  json kit = savable_kit();
  // The heading should be an object with its source and family, so an array in its place fails
  // while the arguments are read.
  kit["typography"]["heading"] = json::array({"BUILTIN", "PLEX_SANS"});
  expect_invalid_args("brand.save", {{"kit", kit}});
  expect_invalid_args("brand.save", json::object());
  expect_invalid_args("brand.restore", {{"version", -1}});
  // This is 2 to the power of 32, one more than an unsigned 32-bit number can hold.
  expect_invalid_args("brand.restore", {{"version", 4294967296}});
  expect_invalid_args("brand.restore", {{"version", 1.5}});
  expect_invalid_args("brand.proposals", json::object());
  // Starts again from a good kit, since the malformed heading would be refused before the margin
  // was looked at.
  kit = savable_kit();
  kit["safe_margin_pct"] = 40;
  // The value 40 has the right type, so it gets past argument reading and is refused by the kit's
  // own rules, with a message for the user.
  EXPECT_EQ(err("brand.save", {{"kit", kit}}).message,
            "El margen seguro debe estar entre el 6 y el 15 % del lado corto.");
  EXPECT_EQ(err("brand.undo").message, "No hay ningún guardado que deshacer.");
  // None of the refused calls may leave a version behind.
  EXPECT_TRUE(ok("brand.history").empty());
}

TEST_F(BrandCommands, DerivesWithoutStoring) {
  json kit = ok("brand.get").at("kit");
  kit["public_name"] = "  Ana   Ruiz ";
  const json d = ok("brand.derive", {{"kit", kit}});
  for (const char* key : {"kit", "visual", "colors", "checks", "failing", "rec_warning", "logos", "logo_error",
                          "imported_logo", "video", "heading_font", "body_font", "footer_text", "tokens"}) {
    EXPECT_TRUE(d.contains(key)) << key;
  }
  EXPECT_EQ(d.at("kit").at("public_name"), "Ana Ruiz");  // the normalised copy
  EXPECT_EQ(d.at("checks").size(), 8u);                   // with the monogram's check
  // Counts the failed checks from the list itself, so the reported total is compared with its own
  // details and does not depend on the default palette.
  std::uint32_t failing = 0;
  for (const auto& c : d.at("checks")) failing += c.at("passes").get<bool>() ? 0 : 1;
  EXPECT_EQ(d.at("failing"), failing);
  EXPECT_FALSE(d.at("logos").is_null());
  EXPECT_TRUE(d.at("logo_error").is_null());
  ASSERT_EQ(d.at("video").size(), 2u);
  EXPECT_EQ(d.at("video")[0].at("aspect"), "HORIZONTAL16X9");
  EXPECT_EQ(d.at("video")[1].at("aspect"), "VERTICAL9X16");
  EXPECT_EQ(d.at("video")[0].at("lower_third_title"), "Ana Ruiz");
  // The whole object is compared, so an added or missing field fails too. The path is null for a
  // built-in font.
  EXPECT_EQ(d.at("heading_font"),
            json({{"family", "IBM Plex Sans"}, {"builtin", "PLEX_SANS"}, {"path", nullptr}, {"pdf", true},
                  {"subset", true}}));
  EXPECT_EQ(d.at("visual").at("primary_color"), d.at("kit").at("palette").at("primary"));
  // Deriving works on the kit it is given; the stored state must look as if nothing had happened.
  EXPECT_FALSE(ok("brand.get").at("saved").get<bool>());
  EXPECT_TRUE(ok("brand.history").empty());

  // A logo that no longer exists does not fail the command. The answer carries a logo_error, keeps
  // the asset id in the visual part and loses the monogram's check, so 8 checks become 7.
  kit["logo"] = {{"kind", "IMPORTED"}, {"asset_id", "no-existe"}};
  const json missing = ok("brand.derive", {{"kit", kit}});
  EXPECT_EQ(missing.at("logo_error"), "El logotipo importado ya no existe. Elige otro o genera un monograma.");
  EXPECT_TRUE(missing.at("imported_logo").is_null());
  EXPECT_EQ(missing.at("checks").size(), 7u);
  EXPECT_EQ(missing.at("visual").at("logo_asset_id"), "no-existe");

  // Here the kit itself breaks a rule, so the whole command fails, unlike with the missing logo.
  kit["safe_margin_pct"] = 40;
  EXPECT_EQ(err("brand.derive", {{"kit", kit}}).message,
            "El margen seguro debe estar entre el 6 y el 15 % del lado corto.");
  expect_invalid_args("brand.derive", json::object());
}

TEST_F(BrandCommands, RegistersInOrder) {
  const auto& names = router_.names();
  // Commands of other areas may be registered earlier, so the comparison starts at the first brand
  // command.
  const auto first = std::find(names.begin(), names.end(), "brand.get");
  ASSERT_NE(first, names.end());
  const std::vector<std::string> brand{
      "brand.get",          "brand.proposals",    "brand.derive",       "brand.save",         "brand.history",
      "brand.restore",      "brand.undo",         "brand.video_frame",  "brand.font_begin",   "brand.logo_begin",
      "brand.upload_chunk", "brand.upload_abort", "brand.font_commit",  "brand.logo_commit",  "brand.font_delete"};
  // Ensures that enough names follow before the range below is built, which would otherwise run
  // past the end. Names after these fifteen are not compared.
  ASSERT_GE(static_cast<std::size_t>(names.end() - first), brand.size());
  EXPECT_EQ(std::vector<std::string>(first, first + static_cast<std::ptrdiff_t>(brand.size())), brand);
}

// The edited kit's frame, unsaved; a kit that fails validation or an aspect outside the
// vocabulary is refused before FFmpeg.
TEST_F(BrandCommands, VideoFrameOfTheEditedKit) {
  json kit = ok("brand.get").at("kit");
  kit["safe_margin_pct"] = 40;
  EXPECT_EQ(err("brand.video_frame", {{"kit", kit}, {"aspect", "VERTICAL9X16"}}).message,
            "El margen seguro debe estar entre el 6 y el 15 % del lado corto.");
  // Back within the 6 to 15 range, so the next two refusals can only come from the aspect.
  kit["safe_margin_pct"] = 8;
  // Aspect names are case-sensitive.
  expect_invalid_args("brand.video_frame", {{"kit", kit}, {"aspect", "vertical9x16"}});
  expect_invalid_args("brand.video_frame", {{"kit", kit}});
  // The refusals above need no FFmpeg and are checked on every machine; only the drawing of the
  // frame is skipped.
  if (!core::proc::ffmpeg()) GTEST_SKIP() << "FFmpeg not installed";
  const json frame = ok("brand.video_frame", {{"kit", kit}, {"aspect", "VERTICAL9X16"}});
  // 540 by 960 is exactly 9 to 16, at 60 pixels per unit.
  EXPECT_EQ(frame.at("width"), 540);
  EXPECT_EQ(frame.at("height"), 960);
  EXPECT_EQ(frame.at("aspect"), "VERTICAL9X16");
  const fs::path path = frame.at("path").get<std::string>();
  // The frame goes to the cache directory, not to the data directory where imported fonts are
  // kept.
  EXPECT_EQ(path.parent_path(), ctx_->paths->cache_dir / "marca");
  EXPECT_GT(fs::file_size(path), 0u);
  EXPECT_FALSE(ok("brand.get").at("saved").get<bool>());
}

TEST_F(BrandCommands, CapabilityRows) {
  const auto rows = brand::capabilities();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, "brand.identity");
  EXPECT_EQ(rows[0].availability, contracts::capability::Availability::Available);
  // Only the major version is fixed, so a minor FreeType update does not break the test.
  EXPECT_TRUE(rows[0].implementation->starts_with("FreeType 2."));
  EXPECT_EQ(rows[1].id, "brand.exact_frame");
  // The expected availability depends on the machine, so the test asks the same tool lookup for
  // its answer.
  const bool ffmpeg = core::proc::ffmpeg().has_value();
  EXPECT_EQ(rows[1].availability,
            ffmpeg ? contracts::capability::Availability::Available : contracts::capability::Availability::MissingRequirement);
  EXPECT_EQ(rows[1].implementation, "FFmpeg + libass");
  bool registered = false;
  // The rows must also have reached the context's services, which shows that registering the area
  // published them.
  for (const auto& c : ctx_->services.capabilities()) registered = registered || c.id == "brand.identity";
  EXPECT_TRUE(registered);
}


// Adds complete uploads to the single commands. Begin gives an upload_id, the chunks carry
// consecutive indexes from 0, and the commit states the SHA-256 of all the bytes together.
class BrandImports : public BrandCommands {
 protected:
  // begin, pieces of 737280 bytes, commit; the commit's answer or its error.
  contracts::Result<json> import(const char* kind, const std::string& bytes, const std::string& name) {
    // The kind, "font" or "logo", picks the begin and commit commands; the chunk command is shared
    // by both.
    return send(std::string("brand.") + kind + "_begin", {{"original_name", name}, {"license", "SIL OFL 1.1"}}, bytes,
                std::string("brand.") + kind + "_commit");
  }
  // One upload through `begin_cmd`, its pieces and `commit_cmd`, with the digest as given.
  contracts::Result<json> send(const std::string& begin_cmd, const json& begin_args, const std::string& bytes,
                               const std::string& commit_cmd, std::optional<std::string> digest = std::nullopt) {
    auto begun = call(begin_cmd, begin_args);
    // A refused begin is handed back as the result, so callers can check its error just like one
    // from the commit.
    if (!begun) return begun;
    EXPECT_EQ(begun->at("max_chunk_bytes"), 1048576);
    const std::string id = begun->at("upload_id");
    std::uint32_t index = 0;
    // 737280 is a multiple of 3, so full pieces encode without padding, to 983040 characters each,
    // below the announced 1048576. Empty content sends no piece at all.
    for (std::size_t at = 0; at < bytes.size(); at += 737280)
      ok("brand.upload_chunk", {{"upload_id", id}, {"index", index++}, {"data_b64", brand_test::b64(bytes.substr(at, 737280))}});
    // Without a digest from the caller the correct one is computed; passing one lets a test vary
    // how it is written.
    return call(commit_cmd, json{{"upload_id", id}, {"sha256", digest.value_or(contracts::ai::sha256_hex(bytes))}});
  }
  // Counts the regular files directly inside the folder. With the error code a missing folder
  // counts as 0 instead of throwing.
  std::size_t files_in(const std::filesystem::path& dir) {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) n += e.is_regular_file();
    return n;
  }
};

TEST_F(BrandImports, FontCommitOnceDeleteGuardedByTheSavedKit) {
  // The bytes of a built-in font serve as a valid upload. It is sent under another file name, so
  // the family checked below has to come from the font's content.
  const std::string plex(brand::builtin_face_bytes(brand::kit::BuiltinFamily::PlexSerif, brand::kit::FontRole::Body));
  auto first = import("font", plex, "Mi Serif.ttf");
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->at("family"), "IBM Plex Serif");
  EXPECT_EQ(first->at("format"), "TTF");
  EXPECT_EQ(first->at("original_name"), "Mi Serif.ttf");
  EXPECT_TRUE(first->at("present").get<bool>());
  EXPECT_TRUE(first->at("usage").at("selectable").get<bool>());
  const auto fonts_dir = ctx_->paths->data_dir / "marca" / "fuentes";
  // Built-in fonts are stored in a folder of this same name, so later counts are compared with
  // this one and not with a fixed number.
  const std::size_t stored = files_in(fonts_dir);
  // The same bytes again: the first font, no new file.
  auto again = import("font", plex, "otra.ttf");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->at("id"), first->at("id"));
  EXPECT_EQ(again->at("original_name"), "Mi Serif.ttf");
  EXPECT_EQ(files_in(fonts_dir), stored);
  EXPECT_EQ(ok("brand.get").at("fonts").size(), 1u);

  // A kit that uses it derives and saves with its licence; then the font cannot go.
  json kit = savable_kit();
  kit["public_name"] = "Ana Ruiz";
  kit["typography"]["body"] = {{"source", "IMPORTED"}, {"font_id", first->at("id")}};
  const json derived = ok("brand.derive", {{"kit", kit}});
  EXPECT_EQ(derived.at("body_font").at("family"), "IBM Plex Serif");
  ok("brand.save", {{"kit", kit}});
  // The saved kit uses the font now, so deleting it must be refused as a conflict.
  const auto refused = err("brand.font_delete", {{"id", first->at("id")}});
  EXPECT_EQ(refused.code, contracts::ErrorCode::Conflict);
  EXPECT_EQ(refused.message, "La marca guardada usa esta tipografía.");
  kit["typography"]["body"] = {{"source", "BUILTIN"}, {"family", "PLEX_SANS"}};
  // Saving a kit without the font releases it. A version in the history still names it, but that
  // does not block the deletion.
  ok("brand.save", {{"kit", kit}});
  EXPECT_EQ(ok("brand.font_delete", {{"id", first->at("id")}}), true);
  // The deletion removes the file from disk as well as the entry.
  EXPECT_EQ(files_in(fonts_dir), stored - 1);
  EXPECT_EQ(err("brand.font_delete", {{"id", first->at("id")}}).message,
            "La tipografía elegida ya no está entre las importadas.");

  // A logo upload is no font, and the upload is gone after the refusal.
  const json begun = ok("brand.logo_begin", {{"original_name", "a.svg"}, {"license", "Propio"}});
  // Ten bytes are enough, because the commit is refused for the kind of upload before they would
  // have to be a usable font.
  ok("brand.upload_chunk", {{"upload_id", begun.at("upload_id")}, {"index", 0}, {"data_b64", brand_test::b64(plex.substr(0, 10))}});
  const json commit{{"upload_id", begun.at("upload_id")}, {"sha256", contracts::ai::sha256_hex(plex.substr(0, 10))}};
  EXPECT_EQ(err("brand.font_commit", commit).message, "La transferencia no corresponde a una tipografía.");
  // The same commit a second time finds no upload, because the first refusal discarded it.
  EXPECT_EQ(err("brand.font_commit", commit).code, contracts::ErrorCode::NotFound);
  // A licence made of blanks counts as missing.
  EXPECT_EQ(err("brand.font_begin", {{"original_name", "a"}, {"license", " "}}).message,
            "Indica la licencia o la titularidad de la tipografía (por ejemplo «Propio» o «SIL OFL 1.1»).");
}

TEST_F(BrandImports, SvgAndPngLogos) {
  // The script element is there to be removed, and the viewBox supplies the width of 40 expected
  // below.
  const std::string svg =
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 20"><script>x</script><rect width="4" height="4"/></svg>)";
  auto logo = import("logo", svg, "logo.svg");
  ASSERT_TRUE(logo) << logo.error().display();
  EXPECT_EQ(logo->at("format"), "SVG");
  EXPECT_EQ(logo->at("width"), 40);
  EXPECT_EQ(logo->at("notes"), json::array({"Se ha quitado 1 script."}));
  EXPECT_EQ(logo->at("license"), "SIL OFL 1.1");
  // Reads the stored file itself, since the note about the removed script says nothing about what
  // was written.
  std::ifstream in(logo->at("path").get<std::string>(), std::ios::binary);
  const std::string stored{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(stored.find("script"), std::string::npos);
  EXPECT_EQ(ok("brand.get").at("logos").size(), 1u);

  std::string png = "\x89PNG\r\n\x1A\n";
  // The lengths are given because these literals contain zero bytes and would otherwise be cut
  // short. The size fields hold 00 00 01 00, which is 256, and 00 00 00 80, which is 128. No image
  // data follows, so the import succeeds on the header alone.
  png += std::string("\0\0\0\x0D", 4) + "IHDR" + std::string("\0\0\x01\0\0\0\0\x80", 8) + "resto";
  auto image = import("logo", png, "logo.png");
  ASSERT_TRUE(image) << image.error().display();
  EXPECT_EQ(image->at("format"), "PNG");
  EXPECT_EQ(image->at("width"), 256);
  EXPECT_EQ(image->at("height"), 128);
  // The name ends in .png, yet the content decides.
  auto bad = import("logo", "no soy una imagen", "x.png");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "El archivo no es un SVG válido ni un PNG.");
}

// A PNG header of the given size and some bytes after it.
std::string png_of(std::uint32_t w, std::uint32_t h) {
  std::string png = "\x89PNG\r\n\x1A\n";
  // The length field starts with zero bytes, so its size is given explicitly; the signature above
  // has none and can be a plain literal.
  png += std::string("\0\0\0\x0D", 4) + "IHDR";
  // PNG stores sizes with the most significant byte first: 8193 is 0x2001 and becomes 00 00 20 01.
  for (std::uint32_t v : {w, h})
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<char>((v >> shift) & 0xFF));
  return png + "resto";
}

// A file that cannot be opened reads as empty text.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Keeps the order of the list, because the tests compare the order as well as the names.
std::vector<std::string> names_of(const json& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.at("file_name"));
  return out;
}

TEST(BrandSheetChecks, SignaturesAndStems) {
  using brand::sheet::SheetFileKind;
  // Longer than the 1024 bytes at the end of a PDF in which the end mark is looked for.
  const std::string pad(1100, 'x');
  struct Case {
    SheetFileKind kind;
    std::string bytes;
    bool ok;
  };
  // The PDF mark must lie whole within the last 1024 bytes: its 5 characters plus 1019 fit
  // exactly, and one more byte pushes it out. PNG sides run from 1 to 8192, and the header needs
  // 24 bytes, so 23 fail. The other kinds are refused whatever they contain.
  const Case cases[] = {
      {SheetFileKind::Pdf, "%PDF-1.7\n%%EOF", true},
      {SheetFileKind::Pdf, "%PDF-", false},
      {SheetFileKind::Pdf, "%PDF-1.7\n%%EOF" + pad, false},
      {SheetFileKind::Pdf, "%PDF-1.7\n" + pad + "%%EOF" + std::string(1019, 'y'), true},
      {SheetFileKind::Pdf, "%PDF-1.7\n" + pad + "%%EOF" + std::string(1020, 'y'), false},
      {SheetFileKind::Pdf, "x%PDF-1.7%%EOF", false},
      {SheetFileKind::Png, png_of(8192, 8192), true},
      {SheetFileKind::Png, png_of(0, 10), false},
      {SheetFileKind::Png, png_of(10, 8193), false},
      {SheetFileKind::Png, png_of(1, 1).substr(0, 23), false},
      {SheetFileKind::Svg, "<svg/>", false},
      {SheetFileKind::Tokens, "{}", false},
      {SheetFileKind::Manifest, "{}", false},
  };
  for (const auto& c : cases) {
    auto r = brand::sheet::check_signature(c.kind, c.bytes);
    EXPECT_EQ(r.has_value(), c.ok) << brand::sheet::kind_name(c.kind) << " " << c.bytes.size();
    if (!r) {
      EXPECT_EQ(r.error().code, contracts::ErrorCode::Integrity);
      EXPECT_EQ(r.error().message, "El archivo recibido no corresponde al formato indicado y se ha descartado.");
      EXPECT_EQ(r.error().detail, "formato declarado: " + std::string(brand::sheet::kind_name(c.kind)));
    }
  }
  // The stem is the last part of the path without its final extension. A leading dot starts no
  // extension, so ".pdf" stays whole, and names that leave nothing usable, such as ".." or invalid
  // UTF-8, become "archivo".
  const std::pair<const char*, const char*> stems[] = {
      {"hoja-de-marca.pdf", "hoja-de-marca"}, {"a/b/hoja.de.marca.pdf", "hoja.de.marca"}, {"dir/", "dir"},
      {"..", "archivo"},  {"", "archivo"},   {".pdf", ".pdf"}, {"x/./", "x"}, {"\xff.png", "archivo"}};
  for (auto [in, out] : stems) EXPECT_EQ(brand::sheet::name_stem(in), out) << in;
  EXPECT_EQ(brand::sheet::parse_kind("PNG"), SheetFileKind::Png);
  // Kind names are case-sensitive, and an unknown one reads as Manifest, a kind that
  // check_signature refuses.
  EXPECT_EQ(brand::sheet::parse_kind("png"), SheetFileKind::Manifest);
}

// Adds what the export tests need: a saved kit with a chosen logo, and the upload of one file into
// an open batch.
class BrandSheet : public BrandImports {
 protected:
  // Not a full document, just enough for the signature check: it starts with the PDF mark and has
  // the end mark near its end.
  const std::string pdf_ = "%PDF-1.7\n1 0 obj\n<<>>\nendobj\n%%EOF\n";
  // Every call is a new save and raises the kit's revision, which the batches then report: 1 after
  // the first call and 2 after the second.
  json save_with_logo(json logo) {
    json kit = savable_kit();
    kit["public_name"] = "Dra. Ana Ruiz";
    kit["tagline"] = "Cardiología";
    kit["logo"] = std::move(logo);
    return ok("brand.save", {{"kit", kit}});
  }
  contracts::Result<json> send_file(const json& batch, const char* kind, const std::string& name,
                                    const std::string& bytes, std::optional<std::string> digest = std::nullopt) {
    // The batch and the kind are fixed at begin, so the commit needs only the upload id and the
    // digest.
    return send("brand.sheet_file_begin", {{"batch_id", batch.at("batch_id")}, {"kind", kind}, {"file_name", name}},
                bytes, "brand.sheet_file_commit", std::move(digest));
  }
};

TEST_F(BrandSheet, BeginNeedsASavedKitAndWritesTheLogoFiles) {
  // Taken before the first save, while brand.get still answers the generated monogram; after
  // saving a kit without a logo it could not be read from there.
  const json monogram = ok("brand.get").at("kit").at("logo");
  const auto none = err("brand.sheet_begin");
  EXPECT_EQ(none.code, contracts::ErrorCode::InvalidInput);
  EXPECT_EQ(none.message, "Todavía no has guardado la marca: no hay nada que exportar.");
  EXPECT_EQ(none.recovery, "Guarda la marca y vuelve a exportar la hoja.");
  // The refused export must not leave a project behind.
  EXPECT_TRUE(ok("projects.list", json::object()).empty());

  save_with_logo({{"kind", "NONE"}});
  // A null project_id means the same as leaving it out.
  const json plain = ok("brand.sheet_begin", {{"project_id", nullptr}});
  EXPECT_EQ(names_of(plain.at("files")), std::vector<std::string>{"tokens.json"});
  EXPECT_EQ(plain.at("kit_revision"), 1);
  const fs::path dir = plain.at("dir").get<std::string>();
  EXPECT_EQ(dir.parent_path().filename(), "marca");
  EXPECT_EQ(dir.parent_path().parent_path().filename(), "exportaciones");
  const std::string folder = dir.filename().string();
  ASSERT_EQ(folder.size(), 22u) << folder;
  // The folder name is a date, a blank, the time with dots, a blank and the revision: 10 + 1 + 8 +
  // 3 = 22 characters. Only the separators and the revision are compared, so the test does not
  // depend on the clock.
  EXPECT_EQ(folder.substr(10, 1) + folder.substr(13, 1) + folder.substr(16, 1) + folder.substr(19), " .. r1");
  const json& tokens = plain.at("files")[0];
  const std::string text = read_all(tokens.at("path"));
  // The digest is computed again from the file on disk, so it must describe what was really
  // written.
  EXPECT_EQ(tokens.at("sha256"), contracts::ai::sha256_hex(text));
  EXPECT_EQ(tokens.at("kind"), "TOKENS");
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(text.substr(0, 4), "{\n  ");
  // The list was empty before, so the export without a project has put this one there.
  EXPECT_EQ(ok("projects.list", json::object()).at(0).at("name"), "Sesiones rápidas");

  save_with_logo(monogram);
  const json generated = ok("brand.sheet_begin", json::object());
  EXPECT_EQ(generated.at("kit_revision"), 2);
  EXPECT_EQ(names_of(generated.at("files")),
            (std::vector<std::string>{"tokens.json", "logotipo-color.svg", "logotipo-monocromo.svg",
                                      "logotipo-negativo.svg", "monograma.svg"}));
  for (const auto& f : generated.at("files")) {
    EXPECT_EQ(f.at("batch_id"), generated.at("batch_id"));
    EXPECT_EQ(f.at("kit_revision"), 2);
    EXPECT_EQ(fs::path(f.at("path").get<std::string>()).parent_path(), fs::path(generated.at("dir").get<std::string>()));
  }

  // An imported SVG goes out sanitised, a PNG byte for byte; a JPEG or a vanished file not at all.
  const std::string svg =
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 20"><rect width="4" height="4"/></svg>)";
  auto logo = import("logo", svg, "logo.svg");
  ASSERT_TRUE(logo) << logo.error().display();
  save_with_logo({{"kind", "IMPORTED"}, {"asset_id", logo->at("asset_id")}});
  const json with_svg = ok("brand.sheet_begin");
  ASSERT_EQ(names_of(with_svg.at("files")), (std::vector<std::string>{"tokens.json", "logotipo.svg"}));
  // The expected text comes from the sanitiser itself, so the exported file must match its output
  // exactly.
  EXPECT_EQ(read_all(with_svg.at("files")[1].at("path")), brand::logo::sanitize_svg(svg)->svg);

  const std::string png = png_of(300, 200);
  auto image = import("logo", png, "logo.png");
  ASSERT_TRUE(image) << image.error().display();
  save_with_logo({{"kind", "IMPORTED"}, {"asset_id", image->at("asset_id")}});
  const json with_png = ok("brand.sheet_begin");
  ASSERT_EQ(names_of(with_png.at("files")), (std::vector<std::string>{"tokens.json", "logotipo.png"}));
  EXPECT_EQ(read_all(with_png.at("files")[1].at("path")), png);
  {
    // The stream is a temporary that closes at the end of the statement, so the new bytes are on
    // disk before the next call. They make the stored logo 8193 wide, one over the limit.
    std::ofstream(image->at("path").get<std::string>(), std::ios::binary) << png_of(8193, 10);
  }
  EXPECT_EQ(err("brand.sheet_begin").code, contracts::ErrorCode::InvalidInput);
  // An oversized logo stops the export, while a missing one is just left out.
  fs::remove(image->at("path").get<std::string>());
  // Begins within one second share the folder: the tokens file may carry a number.
  const json gone = ok("brand.sheet_begin");
  ASSERT_EQ(gone.at("files").size(), 1u);
  EXPECT_EQ(gone.at("files")[0].at("kind"), "TOKENS");

  EXPECT_EQ(err("brand.sheet_begin", {{"project_id", "no-existe"}}).message, "No se ha encontrado: proyecto");
  expect_invalid_args("brand.sheet_begin", {{"project_id", 3}});
}

TEST_F(BrandSheet, FilesManifestAndLatest) {
  // With no export yet the answer is null, not an error.
  EXPECT_TRUE(ok("brand.sheet_latest").is_null());
  save_with_logo({{"kind", "NONE"}});
  const json batch = ok("brand.sheet_begin");

  EXPECT_EQ(err("brand.sheet_file_begin", {{"batch_id", "nada"}, {"kind", "SVG"}, {"file_name", "a.svg"}}).code,
            contracts::ErrorCode::NotFound);
  // These kinds exist but are written by the program itself, so they are refused with a message.
  for (const char* kind : {"SVG", "TOKENS", "MANIFEST"}) {
    EXPECT_EQ(err("brand.sheet_file_begin", {{"batch_id", batch.at("batch_id")}, {"kind", kind}, {"file_name", "a"}})
                  .message,
              "Solo se reciben el PDF y los PNG; el resto lo escribe Lumivale.");
  }
  // In lower case the kind is no known value, so it already fails as an argument.
  expect_invalid_args("brand.sheet_file_begin", {{"batch_id", batch.at("batch_id")}, {"kind", "pdf"}, {"file_name", "a"}});

  // Finishing before the PDF arrives keeps the batch open.
  const auto early = err("brand.sheet_finish", {{"batch_id", batch.at("batch_id")}});
  EXPECT_EQ(early.message, "La hoja de marca en PDF no ha llegado: el lote no se cierra.");
  EXPECT_EQ(early.recovery, "Vuelve a exportar la hoja de marca.");

  // An upper-case digest with blanks around it is the same digest.
  std::string upper = contracts::ai::sha256_hex(pdf_);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The folder in the name is dropped and only the last part is kept.
  auto sheet = send_file(batch, "PDF", "carpeta/hoja-de-marca.pdf", pdf_, "  " + upper + " ");
  ASSERT_TRUE(sheet) << sheet.error().display();
  EXPECT_EQ(sheet->at("file_name"), "hoja-de-marca.pdf");
  EXPECT_EQ(sheet->at("kind"), "PDF");
  EXPECT_EQ(sheet->at("sha256"), contracts::ai::sha256_hex(pdf_));
  auto twice = send_file(batch, "PDF", "hoja-de-marca.pdf", pdf_);
  ASSERT_TRUE(twice);
  // The name is taken, so a number goes before the extension. Equal bytes are not merged here,
  // unlike with imported fonts.
  EXPECT_EQ(twice->at("file_name"), "hoja-de-marca-2.pdf");
  auto mark = send_file(batch, "PNG", "mono:grama?.png", png_of(512, 512));
  ASSERT_TRUE(mark) << mark.error().display();
  // The colon and the question mark are each replaced by a hyphen.
  EXPECT_EQ(mark->at("file_name"), "mono-grama-.png");
  EXPECT_EQ(send_file(batch, "PNG", "x.png", png_of(8193, 1)).error().code, contracts::ErrorCode::Integrity);
  EXPECT_EQ(send_file(batch, "PNG", "x.png", pdf_).error().detail, "formato declarado: PNG");
  // The upload was begun as a font and keeps that kind, so the sheet's commit refuses it although
  // the bytes would pass as a PDF.
  const auto font_upload = send("brand.font_begin", {{"original_name", "a.ttf"}, {"license", "Propio"}}, pdf_,
                                "brand.sheet_file_commit");
  EXPECT_EQ(font_upload.error().message, "La transferencia no corresponde a la hoja de marca.");

  // A file gone from disk stops the finish, by name.
  fs::rename(twice->at("path").get<std::string>(), twice->at("path").get<std::string>() + ".aparte");
  EXPECT_EQ(err("brand.sheet_finish", {{"batch_id", batch.at("batch_id")}}).message,
            "Falta en disco «hoja-de-marca-2.pdf»: el lote no se cierra.");
  fs::rename(twice->at("path").get<std::string>() + ".aparte", twice->at("path").get<std::string>());

  const json done = ok("brand.sheet_finish", {{"batch_id", batch.at("batch_id")}});
  EXPECT_EQ(done.at("dir"), batch.at("dir"));
  // The files are sorted by name. The hyphen sorts before the dot, so the numbered PDF comes first
  // and the manifest is at index 2. The refused uploads do not appear.
  EXPECT_EQ(names_of(done.at("files")), (std::vector<std::string>{"hoja-de-marca-2.pdf", "hoja-de-marca.pdf",
                                                                  "manifiesto.json", "mono-grama-.png", "tokens.json"}));
  const json& manifest_file = done.at("files")[2];
  EXPECT_EQ(manifest_file.at("kind"), "MANIFEST");
  const std::string text = read_all(manifest_file.at("path"));
  EXPECT_NE(text.back(), '\n');
  const json manifest = json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [k, v] : manifest.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"archivos", "avisos", "esquema", "generado_con", "generado_el", "marca"}));
  // The JSON library sorts keys when it parses, so the list above says nothing about the file.
  // These two searches look at the raw text for the written order.
  EXPECT_LT(text.find("\"archivo\""), text.find("\"bytes\""));
  EXPECT_LT(text.find("\"lema\""), text.find("\"nombre\""));
  EXPECT_EQ(manifest.at("generado_con"), "Lumivale 1.0.0");
  EXPECT_EQ(manifest.at("esquema"), 1);
  EXPECT_EQ(manifest.at("marca"), json({{"lema", "Cardiología"}, {"nombre", "Dra. Ana Ruiz"}, {"revision", 1}}));
  EXPECT_EQ(manifest.at("avisos"), json::array({brand::sheet::kNotice}));
  // The batch has five files but the manifest lists four, as it does not list itself.
  ASSERT_EQ(manifest.at("archivos").size(), 4u);
  EXPECT_EQ(manifest.at("archivos")[1],
            json({{"archivo", "hoja-de-marca.pdf"}, {"bytes", pdf_.size()}, {"sha256", contracts::ai::sha256_hex(pdf_)},
                  {"tipo", "PDF"}}));
  EXPECT_EQ(manifest.at("archivos")[3].at("tipo"), "TOKENS");

  // A finished batch is closed: neither a second finish nor another file can find it, though
  // brand.sheet_latest still shows it.
  EXPECT_EQ(err("brand.sheet_finish", {{"batch_id", batch.at("batch_id")}}).message,
            "No se ha encontrado: lote de exportación");
  EXPECT_EQ(send_file(batch, "PDF", "tarde.pdf", pdf_).error().code, contracts::ErrorCode::NotFound);
  EXPECT_EQ(ok("brand.sheet_latest").at("batch_id"), batch.at("batch_id"));

  // A later batch is the latest; its manifest deleted, it still is, with the file marked absent.
  const json second = ok("brand.sheet_begin");
  ASSERT_TRUE(send_file(second, "PDF", "hoja-de-marca.pdf", pdf_));
  const json closed = ok("brand.sheet_finish", {{"batch_id", second.at("batch_id")}});
  // Recorded in the same second as the first manifest as far as text order goes: the parsed time decides.
  sql("UPDATE brand_exports SET created_at = '2030-01-01T00:00:00Z' WHERE batch_id = '" +
      batch.at("batch_id").get<std::string>() + "' AND kind = 'MANIFEST'");
  // Half a second later than the other batch, yet as text it sorts earlier, because the dot comes
  // before the Z. Comparing the strings would pick the wrong batch.
  sql("UPDATE brand_exports SET created_at = '2030-01-01T00:00:00.5Z' WHERE batch_id = '" +
      second.at("batch_id").get<std::string>() + "' AND kind = 'MANIFEST'");
  for (const auto& f : closed.at("files"))
    if (f.at("kind") == "MANIFEST") fs::remove(f.at("path").get<std::string>());
  const json last = ok("brand.sheet_latest");
  EXPECT_EQ(last.at("batch_id"), second.at("batch_id"));
  EXPECT_EQ(last.at("dir"), second.at("dir"));
  // The record outlives its file: the deleted manifest is still listed, and it alone is marked as
  // not present.
  for (const auto& f : last.at("files")) EXPECT_EQ(f.at("present"), f.at("kind") != "MANIFEST") << f.dump();
  // A stored kind that is not known does not break the listing; it reads as MANIFEST, as
  // parse_kind does with an unknown name.
  sql("UPDATE brand_exports SET kind = 'otra cosa' WHERE kind = 'TOKENS'");
  EXPECT_EQ(ok("brand.sheet_latest").at("files").back().at("kind"), "MANIFEST");
}

}  // namespace commands_test_brand
