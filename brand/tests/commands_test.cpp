#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "brand/register.hpp"
#include "brand/tests/base64.hpp"
#include "contracts/ai.hpp"
#include "brand/store.hpp"
#include "core/proc/tools.hpp"
#include "core/tests/commands_fixture.hpp"

namespace commands_test_brand {
using json = nlohmann::json;

class BrandCommands : public commands_test::CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    ASSERT_TRUE(brand::register_area(ctx_, router_));
  }
  // The snapshot's kit with built-in fonts and no logo.
  json savable_kit() {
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
  EXPECT_FALSE(got.at("kit").contains("seed_color"));
  EXPECT_TRUE(ok("brand.history").empty());

  const json proposals = ok("brand.proposals", {{"seed", "#1f5fa8"}});
  ASSERT_EQ(proposals.size(), 10u);
  EXPECT_EQ(proposals[0].at("palette").at("primary"), "#1F5FA8");
  const auto bad_seed = err("brand.proposals", {{"seed", "#abc"}});
  EXPECT_EQ(bad_seed.message, "«#abc» no es un color válido. Usa el formato #RRGGBB.");

  json kit = savable_kit();
  kit["public_name"] = "Ana Ruiz";
  const json saved = ok("brand.save", {{"kit", kit}, {"summary", nullptr}});
  EXPECT_TRUE(saved.at("saved").get<bool>());
  EXPECT_EQ(saved.at("revision"), 1);
  const json versions = ok("brand.history");
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[0].at("summary"), "Marca guardada");
  EXPECT_EQ(versions[0].at("version"), 2);

  kit["public_name"] = "Ana";
  ok("brand.save", {{"kit", kit}, {"summary", "segunda"}});
  EXPECT_EQ(ok("brand.undo").at("kit").at("public_name"), "Ana Ruiz");
  EXPECT_EQ(ok("brand.restore", {{"version", 3}}).at("kit").at("public_name"), "Ana");
  EXPECT_EQ(ok("brand.history").size(), 5u);
  EXPECT_EQ(err("brand.restore", {{"version", 40}}).code, contracts::ErrorCode::NotFound);
}

TEST_F(BrandCommands, RefusesBadArguments) {
  json kit = savable_kit();
  kit["typography"]["heading"] = json::array({"BUILTIN", "PLEX_SANS"});
  expect_invalid_args("brand.save", {{"kit", kit}});
  expect_invalid_args("brand.save", json::object());
  expect_invalid_args("brand.restore", {{"version", -1}});
  expect_invalid_args("brand.restore", {{"version", 4294967296}});
  expect_invalid_args("brand.restore", {{"version", 1.5}});
  expect_invalid_args("brand.proposals", json::object());
  kit = savable_kit();
  kit["safe_margin_pct"] = 40;
  EXPECT_EQ(err("brand.save", {{"kit", kit}}).message,
            "El margen seguro debe estar entre el 6 y el 15 % del lado corto.");
  EXPECT_EQ(err("brand.undo").message, "No hay ningún guardado que deshacer.");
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
  std::uint32_t failing = 0;
  for (const auto& c : d.at("checks")) failing += c.at("passes").get<bool>() ? 0 : 1;
  EXPECT_EQ(d.at("failing"), failing);
  EXPECT_FALSE(d.at("logos").is_null());
  EXPECT_TRUE(d.at("logo_error").is_null());
  ASSERT_EQ(d.at("video").size(), 2u);
  EXPECT_EQ(d.at("video")[0].at("aspect"), "HORIZONTAL16X9");
  EXPECT_EQ(d.at("video")[1].at("aspect"), "VERTICAL9X16");
  EXPECT_EQ(d.at("video")[0].at("lower_third_title"), "Ana Ruiz");
  EXPECT_EQ(d.at("heading_font"),
            json({{"family", "IBM Plex Sans"}, {"builtin", "PLEX_SANS"}, {"path", nullptr}, {"pdf", true},
                  {"subset", true}}));
  EXPECT_EQ(d.at("visual").at("primary_color"), d.at("kit").at("palette").at("primary"));
  EXPECT_FALSE(ok("brand.get").at("saved").get<bool>());
  EXPECT_TRUE(ok("brand.history").empty());

  kit["logo"] = {{"kind", "IMPORTED"}, {"asset_id", "no-existe"}};
  const json missing = ok("brand.derive", {{"kit", kit}});
  EXPECT_EQ(missing.at("logo_error"), "El logotipo importado ya no existe. Elige otro o genera un monograma.");
  EXPECT_TRUE(missing.at("imported_logo").is_null());
  EXPECT_EQ(missing.at("checks").size(), 7u);
  EXPECT_EQ(missing.at("visual").at("logo_asset_id"), "no-existe");

  kit["safe_margin_pct"] = 40;
  EXPECT_EQ(err("brand.derive", {{"kit", kit}}).message,
            "El margen seguro debe estar entre el 6 y el 15 % del lado corto.");
  expect_invalid_args("brand.derive", json::object());
}

TEST_F(BrandCommands, CapabilityRows) {
  const auto rows = brand::capabilities();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, "brand.identity");
  EXPECT_EQ(rows[0].availability, contracts::capability::Availability::Available);
  EXPECT_TRUE(rows[0].implementation->starts_with("FreeType 2."));
  EXPECT_EQ(rows[1].id, "brand.exact_frame");
  const bool ffmpeg = core::proc::ffmpeg().has_value();
  EXPECT_EQ(rows[1].availability,
            ffmpeg ? contracts::capability::Availability::Available : contracts::capability::Availability::MissingRequirement);
  EXPECT_EQ(rows[1].implementation, "FFmpeg + libass");
  bool registered = false;
  for (const auto& c : ctx_->services.capabilities()) registered = registered || c.id == "brand.identity";
  EXPECT_TRUE(registered);
}


class BrandImports : public BrandCommands {
 protected:
  // begin, pieces of 737280 bytes, commit; the commit's answer or its error.
  contracts::Result<json> import(const char* kind, const std::string& bytes, const std::string& name) {
    const json begun = ok(std::string("brand.") + kind + "_begin", {{"original_name", name}, {"license", "SIL OFL 1.1"}});
    EXPECT_EQ(begun.at("max_chunk_bytes"), 1048576);
    const std::string id = begun.at("upload_id");
    std::uint32_t index = 0;
    for (std::size_t at = 0; at < bytes.size(); at += 737280)
      ok("brand.upload_chunk", {{"upload_id", id}, {"index", index++}, {"data_b64", brand_test::b64(bytes.substr(at, 737280))}});
    auto r = router_.dispatch_value(ctx_, std::string("brand.") + kind + "_commit",
                                    json{{"upload_id", id}, {"sha256", contracts::ai::sha256_hex(bytes)}});
    return r;
  }
  std::size_t files_in(const std::filesystem::path& dir) {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) n += e.is_regular_file();
    return n;
  }
};

TEST_F(BrandImports, FontCommitOnceDeleteGuardedByTheSavedKit) {
  const std::string plex(brand::builtin_face_bytes(brand::kit::BuiltinFamily::PlexSerif, brand::kit::FontRole::Body));
  auto first = import("font", plex, "Mi Serif.ttf");
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->at("family"), "IBM Plex Serif");
  EXPECT_EQ(first->at("format"), "TTF");
  EXPECT_EQ(first->at("original_name"), "Mi Serif.ttf");
  EXPECT_TRUE(first->at("present").get<bool>());
  EXPECT_TRUE(first->at("usage").at("selectable").get<bool>());
  const auto fonts_dir = ctx_->paths->data_dir / "marca" / "fuentes";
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
  const auto refused = err("brand.font_delete", {{"id", first->at("id")}});
  EXPECT_EQ(refused.code, contracts::ErrorCode::Conflict);
  EXPECT_EQ(refused.message, "La marca guardada usa esta tipografía.");
  kit["typography"]["body"] = {{"source", "BUILTIN"}, {"family", "PLEX_SANS"}};
  ok("brand.save", {{"kit", kit}});
  EXPECT_EQ(ok("brand.font_delete", {{"id", first->at("id")}}), true);
  EXPECT_EQ(files_in(fonts_dir), stored - 1);
  EXPECT_EQ(err("brand.font_delete", {{"id", first->at("id")}}).message,
            "La tipografía elegida ya no está entre las importadas.");

  // A logo upload is no font, and the upload is gone after the refusal.
  const json begun = ok("brand.logo_begin", {{"original_name", "a.svg"}, {"license", "Propio"}});
  ok("brand.upload_chunk", {{"upload_id", begun.at("upload_id")}, {"index", 0}, {"data_b64", brand_test::b64(plex.substr(0, 10))}});
  const json commit{{"upload_id", begun.at("upload_id")}, {"sha256", contracts::ai::sha256_hex(plex.substr(0, 10))}};
  EXPECT_EQ(err("brand.font_commit", commit).message, "La transferencia no corresponde a una tipografía.");
  EXPECT_EQ(err("brand.font_commit", commit).code, contracts::ErrorCode::NotFound);
  EXPECT_EQ(err("brand.font_begin", {{"original_name", "a"}, {"license", " "}}).message,
            "Indica la licencia o la titularidad de la tipografía (por ejemplo «Propio» o «SIL OFL 1.1»).");
}

TEST_F(BrandImports, SvgAndPngLogos) {
  const std::string svg =
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 20"><script>x</script><rect width="4" height="4"/></svg>)";
  auto logo = import("logo", svg, "logo.svg");
  ASSERT_TRUE(logo) << logo.error().display();
  EXPECT_EQ(logo->at("format"), "SVG");
  EXPECT_EQ(logo->at("width"), 40);
  EXPECT_EQ(logo->at("notes"), json::array({"Se ha quitado 1 script."}));
  EXPECT_EQ(logo->at("license"), "SIL OFL 1.1");
  std::ifstream in(logo->at("path").get<std::string>(), std::ios::binary);
  const std::string stored{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(stored.find("script"), std::string::npos);
  EXPECT_EQ(ok("brand.get").at("logos").size(), 1u);

  std::string png = "\x89PNG\r\n\x1A\n";
  png += std::string("\0\0\0\x0D", 4) + "IHDR" + std::string("\0\0\x01\0\0\0\0\x80", 8) + "resto";
  auto image = import("logo", png, "logo.png");
  ASSERT_TRUE(image) << image.error().display();
  EXPECT_EQ(image->at("format"), "PNG");
  EXPECT_EQ(image->at("width"), 256);
  EXPECT_EQ(image->at("height"), 128);
  auto bad = import("logo", "no soy una imagen", "x.png");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "El archivo no es un SVG válido ni un PNG.");
}
}  // namespace commands_test_brand
