#include <gtest/gtest.h>

#include <string>

#include "brand/register.hpp"
#include "brand/store.hpp"
#include "core/proc/tools.hpp"
#include "core/tests/commands_fixture.hpp"

namespace commands_test_brand {
using json = nlohmann::json;

class BrandCommands : public commands_test::CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    brand::register_area(ctx_, router_);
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

}  // namespace commands_test_brand
