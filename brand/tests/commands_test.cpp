#include <gtest/gtest.h>

#include <string>

#include "brand/register.hpp"
#include "brand/store.hpp"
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
                          "fonts", "logos", "exact_frame_available", "registry_notice", "max_chunk_bytes"}) {
    EXPECT_TRUE(got.contains(key)) << key;
  }
  EXPECT_FALSE(got.at("saved").get<bool>());
  EXPECT_TRUE(got.at("updated_at").is_null());
  EXPECT_EQ(got.at("max_chunk_bytes"), 1048576);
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

}  // namespace commands_test_brand
