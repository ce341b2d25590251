// The brand kit on the running development host, as a new user: the unsaved kit is the one the
// profile implies; a first save writes two versions and gives the profile the kit's colours,
// fonts, monogram and licences; repeated saves keep one set of monogram files; undo and restore
// walk the versions; a profile edit shows as a difference.
#include <filesystem>
#include <string>

#include "desktop/tests/devhost_fixture.hpp"

namespace devhost_brand_test {

namespace {

using devhost_test::DevHost;
using nlohmann::json;

TEST_F(DevHost, BrandKitFromProfileToSavedVersions) {
  const json first = data("brand.get");
  ASSERT_TRUE(first.is_object()) << first.dump();
  EXPECT_EQ(first["saved"], false);
  EXPECT_EQ(first["revision"], 0);
  const json profile = data("editorial.profile_get");
  // The kit a new profile implies: its colours, its Plex fonts, a generated monogram.
  EXPECT_EQ(first["kit"]["palette"]["primary"], profile["visual"]["primary_color"]);
  EXPECT_EQ(first["kit"]["palette"]["background"], profile["visual"]["background_color"]);
  EXPECT_EQ(first["kit"]["typography"]["heading"], (json{{"source", "BUILTIN"}, {"family", "PLEX_SANS"}}));
  EXPECT_EQ(first["kit"]["logo"]["kind"], "GENERATED");

  json kit = first["kit"];
  kit["public_name"] = "Dra. Ana Ruiz";
  kit["tagline"] = "Cardiología";
  kit["logo"]["design"]["initials"] = "AR";
  for (int i = 0; i < 2; ++i) {
    const json saved = data("brand.save", {{"kit", kit}});
    EXPECT_EQ(saved["saved"], true);
  }
  const json versions = data("brand.history");
  ASSERT_EQ(versions.size(), 3u);
  EXPECT_EQ(versions[2]["summary"], "Identidad visual anterior (de Perfil)");
  EXPECT_EQ(versions[1]["summary"], "Marca guardada");

  const json applied = data("editorial.profile_get");
  EXPECT_EQ(applied["visual"]["heading_font"], "IBM Plex Sans");
  ASSERT_TRUE(applied["visual"]["logo_asset_id"].is_string());
  const auto files = query_texts("SELECT path FROM brand_logos WHERE origin = 'GENERATED'");
  EXPECT_EQ(files.size(), 3u);
  for (const auto& f : files) {
    EXPECT_TRUE(std::filesystem::is_regular_file(f)) << f;
    EXPECT_EQ(std::filesystem::path(f).parent_path(), dir_ / "marca" / "logotipos");
  }
  json licences = json::array();
  for (const auto& l : applied["visual"]["asset_licenses"]) licences.push_back(l["resource"]);
  EXPECT_EQ(licences, json({"IBM Plex Sans / Serif / Mono", "Logotipo (monograma generado en Lumivale)"}));

  // Undo copies the first save; restore brings back the profile's kit.
  EXPECT_EQ(data("brand.undo")["kit"]["public_name"], "Dra. Ana Ruiz");
  const json restored = data("brand.restore", {{"version", 1}});
  EXPECT_EQ(restored["kit"]["logo"]["kind"], "GENERATED");
  EXPECT_EQ(data("brand.history")[0]["summary"], "Restaurada la versión 1");

  // A profile edit made elsewhere shows as a difference.
  json edited = data("editorial.profile_get");
  edited["visual"]["primary_color"] = "#123456";
  data("editorial.profile_save", {{"profile", edited}});
  EXPECT_EQ(data("brand.get")["profile_differs"], true);
}

}  // namespace

}  // namespace devhost_brand_test
