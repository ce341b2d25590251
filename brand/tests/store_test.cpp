/*
 * Exercises the saved brand kit against a real database: the kit's row, its history of versions,
 * the profile that receives the kit's look, and the logo files on disk. Saving, undoing and
 * restoring each append a version, so history grows and old versions stay; the undo_cursor column
 * remembers how far a run of undos has gone back. Most tests make a series of saves and then read
 * the version numbers, which depend on the exact order of the calls. Some change rows directly
 * with SQL to reach states that the store does not produce itself.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "brand/store.hpp"
#include "brand/tests/base64.hpp"
#include "brand/uploads.hpp"
#include "contracts/ai.hpp"
#include "core/proc/runner.hpp"
#include "core/proc/tools.hpp"
#include "core/tests/commands_fixture.hpp"
#include "core/tests/query_texts.hpp"
#include "editorial/profile/profile.hpp"
#include "editorial/profile/logo.hpp"

namespace store_test {
using namespace brand;

class BrandStore : public commands_test::CommandsTest {
 protected:
  // A kit the store can apply today: built-in fonts and no logo.
  kit::BrandKit kit_named(std::string name) {
    // The default look comes with a generated logo; replacing it with NoLogo keeps these saves
    // from drawing and registering logo files.
    kit::BrandKit k = kit::kit_from_visual(name, contracts::default_visual_identity());
    k.logo = kit::NoLogo{};
    return k;
  }
  std::vector<std::string> rows(const std::string& q) { return test_support::query_texts(*ctx_->db, q); }
  // Newest version first, each as its number, a space and its summary.
  std::vector<std::string> summaries() {
    std::vector<std::string> out;
    const auto h = history(*ctx_);
    for (const auto& e : *h) out.push_back(std::to_string(e.version) + " " + e.summary);
    return out;
  }
  std::string stored_name() {
    const auto row = load_kit_row(*ctx_);
    return (*row)->kit.public_name;
  }
};

TEST_F(BrandStore, FirstSaveWritesTwoVersionsAndUndoWalksBack) {
  // Before a first save a snapshot still succeeds: it offers a kit that is not stored, at revision
  // 0.
  auto before = snapshot(*ctx_);
  ASSERT_TRUE(before) << before.error().display();
  EXPECT_FALSE(before->saved);
  EXPECT_EQ(before->revision, 0u);
  EXPECT_FALSE(before->updated_at);
  EXPECT_TRUE(history(*ctx_)->empty());
  EXPECT_EQ(undo(*ctx_).error().message, "No hay ningún guardado que deshacer.");

  auto first = persist(*ctx_, kit_named("Ana"), "Marca guardada", std::nullopt);
  ASSERT_TRUE(first) << first.error().display() << " " << first.error().detail.value_or("");
  EXPECT_TRUE(first->saved);
  EXPECT_TRUE(first->can_undo);
  // The revision counts writes of the kit's row, not versions. The first save writes two versions
  // but one revision, so the two numbers stay one apart from here on.
  EXPECT_EQ(first->revision, 1u);
  EXPECT_FALSE(first->profile_differs);
  // The first save also records the look the profile had before as version 1, which gives even
  // that save something to go back to.
  EXPECT_EQ(summaries(), (std::vector<std::string>{"2 Marca guardada", "1 Identidad visual anterior (de Perfil)"}));
  // NULL means that the latest change was no undo, so the next undo starts from the newest
  // version.
  EXPECT_EQ(rows("SELECT undo_cursor FROM brand_kits"), (std::vector<std::string>{"NULL"}));

  // The profile carries the kit's colours and fonts.
  auto profile = editorial::profile::get(*ctx_);
  EXPECT_EQ(profile->visual.primary_color, first->kit.palette.primary);
  EXPECT_EQ(profile->visual.heading_font, "IBM Plex Sans");
  ASSERT_EQ(profile->visual.asset_licenses.size(), 1u);
  EXPECT_EQ(profile->visual.asset_licenses[0].resource, "IBM Plex Sans / Serif / Mono");

  // A second save, then an undo copies the first saved kit and stands at its version.
  ASSERT_TRUE(persist(*ctx_, kit_named("Bea"), "Marca guardada", std::nullopt));  // 3
  auto undone = undo(*ctx_);
  ASSERT_TRUE(undone) << undone.error().display();
  EXPECT_EQ(undone->kit.public_name, "Ana");
  EXPECT_EQ(undone->revision, 3u);
  EXPECT_TRUE(undone->can_undo);
  // The history is now 1 earlier look, 2 Ana, 3 Bea, 4 copy of 2. The cursor holds the version
  // that was copied, not the new one, so another undo would go on to 1 instead of returning to
  // Bea.
  EXPECT_EQ(rows("SELECT undo_cursor FROM brand_kits"), (std::vector<std::string>{"2"}));
  EXPECT_EQ(summaries().front(), "4 Deshacer: vuelve a la versión 2");
  // At version 1 there is nothing left to undo.
  sql("UPDATE brand_kits SET undo_cursor = 1");
  EXPECT_FALSE(snapshot(*ctx_)->can_undo);
  auto again = undo(*ctx_);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "No hay ningún guardado que deshacer.");
  EXPECT_EQ(again.error().recovery, "El historial de la marca empieza con el primer guardado.");
  // The undo that was refused has written no version.
  EXPECT_EQ(history(*ctx_)->size(), 4u);
}

TEST_F(BrandStore, UndoChainsRestoreAndSummaries) {
  ASSERT_TRUE(persist(*ctx_, kit_named("A"), "  uno  ", std::nullopt));               // versions 1, 2
  ASSERT_TRUE(persist(*ctx_, kit_named("B"), std::string(200, 'x'), std::nullopt));  // 3
  ASSERT_TRUE(persist(*ctx_, kit_named("C"), "   ", std::nullopt));                   // 4
  ASSERT_TRUE(persist(*ctx_, kit_named("D"), "cuatro", std::nullopt));                // 5
  auto list = summaries();
  // Summaries are trimmed and cut to 140 characters, and a blank one is stored empty instead of
  // being refused. Index 0 would be version 5, so this is version 4.
  EXPECT_EQ(list[1], "4 ");
  EXPECT_EQ(list[2], "3 " + std::string(140, 'x'));
  EXPECT_EQ(list[3], "2 uno");

  // Undos walk down from the newest version: they copy 4, 3 and 2.
  for (auto [want_name, want_version] : {std::pair{"C", 6}, std::pair{"B", 7}, std::pair{"A", 8}}) {
    auto u = undo(*ctx_);
    ASSERT_TRUE(u) << u.error().display();
    EXPECT_EQ(u->kit.public_name, want_name);
    EXPECT_EQ(history(*ctx_)->front().version, static_cast<std::uint32_t>(want_version));
  }
  EXPECT_EQ(rows("SELECT undo_cursor FROM brand_kits"), (std::vector<std::string>{"2"}));
  // A save ends the chain; the next undo copies the version before it.
  ASSERT_TRUE(persist(*ctx_, kit_named("E"), "Marca guardada", std::nullopt));  // 9
  // The save cleared the cursor, so this counts from version 9 again and copies 8, which is itself
  // a copy of A.
  ASSERT_TRUE(undo(*ctx_));                                                      // 10 = copy of 8
  EXPECT_EQ(stored_name(), "A");
  EXPECT_EQ(summaries().front(), "10 Deshacer: vuelve a la versión 8");

  auto r = restore(*ctx_, 3);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kit.public_name, "B");
  EXPECT_EQ(summaries().front(), "11 Restaurada la versión 3");
  // A restore ends a run of undos just as a save does.
  EXPECT_EQ(rows("SELECT undo_cursor FROM brand_kits"), (std::vector<std::string>{"NULL"}));
  ASSERT_TRUE(undo(*ctx_));  // copies 10
  EXPECT_EQ(stored_name(), "A");

  auto missing = restore(*ctx_, 99);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, contracts::ErrorCode::NotFound);
  EXPECT_EQ(missing.error().message, "No se ha encontrado: versión");
  // Version 12 is the undo above; the restore that failed added nothing.
  EXPECT_EQ(history(*ctx_)->front().version, 12u);
}

TEST_F(BrandStore, RefusedKitsAndUnreadableRows) {
  auto bad = kit_named("A");
  bad.safe_margin_pct = 40;
  auto refused = persist(*ctx_, bad, "x", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "El margen seguro debe estar entre el 6 y el 15 % del lado corto.");
  // The kit is checked before anything is written, so a refused first save leaves neither a row
  // nor the version for the earlier look.
  EXPECT_TRUE(rows("SELECT identity_id FROM brand_kits").empty());
  EXPECT_TRUE(history(*ctx_)->empty());

  ASSERT_TRUE(persist(*ctx_, kit_named("A"), "x", std::nullopt));
  // Valid JSON that lacks the kit's fields, so reading fails in the conversion and the missing
  // field is named in detail.
  sql("UPDATE brand_kits SET data = '{\"schema_version\":1}'");
  auto row = load_kit_row(*ctx_);
  ASSERT_FALSE(row);
  EXPECT_EQ(row.error().code, contracts::ErrorCode::Integrity);
  EXPECT_EQ(row.error().message, "La marca guardada no se puede leer.");
  EXPECT_NE(row.error().detail.value_or("").find("missing field `public_name`"), std::string::npos);
  EXPECT_EQ(row.error().recovery, "Restaura una versión anterior desde el historial de la marca.");
  // Snapshot and undo both need the stored row and report the same failure instead of showing a
  // default kit.
  EXPECT_EQ(snapshot(*ctx_).error().code, contracts::ErrorCode::Integrity);
  EXPECT_EQ(undo(*ctx_).error().code, contracts::ErrorCode::Integrity);
  // A restore repairs it, without a second earlier-kit version.
  auto repaired = restore(*ctx_, 2);
  ASSERT_TRUE(repaired) << repaired.error().display();
  // A restore takes the kit from history and does not need a readable row. The row still counts as
  // existing: the revision goes on from 1 to 2, and the earlier look is not recorded again.
  EXPECT_EQ(repaired->revision, 2u);
  EXPECT_EQ(summaries().front(), "3 Restaurada la versión 2");

  // An unreadable version fails the restore with the JSON conversion; nothing written.
  sql("UPDATE entity_history SET snapshot = '[]' WHERE entity_type = 'brand_kit' AND version = 1");
  auto broken = restore(*ctx_, 1);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "Los datos no tienen el formato esperado.");
  // Still the three versions from before, so the failed conversion came ahead of any write.
  EXPECT_EQ(history(*ctx_)->size(), 3u);
}

TEST_F(BrandStore, ProfileEditsShowAsDifferences) {
  ASSERT_TRUE(persist(*ctx_, kit_named("Ana"), "x", std::nullopt));
  auto profile = *editorial::profile::get(*ctx_);
  // The outline colour of the subtitles is derived from the kit, so editing it in the profile
  // makes the two differ.
  profile.visual.subtitle_style.outline_color = "#000001";
  ASSERT_TRUE(editorial::profile::save(*ctx_, profile));
  EXPECT_TRUE(snapshot(*ctx_)->profile_differs);
  // Read again, so that this save starts from the profile as it is stored now.
  auto p2 = *editorial::profile::get(*ctx_);
  // A licence the user adds does not count as a difference. Putting the subtitle style back to
  // what the kit gives is enough to clear the flag, though the list of licences is longer now.
  p2.visual.asset_licenses.push_back({"Música", "CC0", std::nullopt});
  const auto row = load_kit_row(*ctx_);
  p2.visual.subtitle_style = kit::subtitle_style((*row)->kit, "IBM Plex Sans");
  ASSERT_TRUE(editorial::profile::save(*ctx_, p2));
  EXPECT_FALSE(snapshot(*ctx_)->profile_differs);
}

}  // namespace store_test

namespace store_test {

TEST_F(BrandStore, GeneratedMonogramReachesTheProfileOnce) {
  auto snap = snapshot(*ctx_);
  ASSERT_TRUE(snap);
  kit::BrandKit k = snap->kit;
  // A kit that was never saved comes with a generated monogram, so the saves below have a logo to
  // draw.
  ASSERT_TRUE(std::holds_alternative<kit::GeneratedLogo>(k.logo));
  k.public_name = "Ana Ruiz";
  // Three equal saves must reuse the files of the first: three files, one for each variant, and
  // not nine.
  for (int i = 0; i < 3; ++i) {
    auto saved = persist(*ctx_, k, "Marca guardada", std::nullopt);
    ASSERT_TRUE(saved) << saved.error().display() << " " << saved.error().detail.value_or("");
  }
  const auto files = rows("SELECT path FROM brand_logos WHERE origin = 'GENERATED' ORDER BY path");
  ASSERT_EQ(files.size(), 3u);
  for (const auto& f : files) {
    EXPECT_TRUE(std::filesystem::is_regular_file(f)) << f;
    const auto name = std::filesystem::path(f).filename().string();
    EXPECT_TRUE(name.rfind("logotipo-color-", 0) == 0 || name.rfind("logotipo-monocromo-", 0) == 0 ||
                name.rfind("logotipo-negativo-", 0) == 0)
        << name;
    // The search starts at 9, just after "logotipo-", and finds the dash behind the variant. After
    // it come 12 characters and a 4-character extension: for "logotipo-color-" the dash is at 14,
    // so the name has 14 + 1 + 12 + 4 = 31 characters.
    EXPECT_EQ(name.size(), name.find('-', 9) + 1 + 12 + 4) << name;
  }
  EXPECT_EQ(rows("SELECT count(*) FROM assets WHERE class = 'DERIVED' AND kind = 'IMAGE'"),
            (std::vector<std::string>{"3"}));
  const auto profile = editorial::profile::get(*ctx_);
  ASSERT_TRUE(profile->visual.logo_asset_id);
  // Of the three files the profile is given the colour one.
  EXPECT_EQ(rows("SELECT path FROM brand_logos WHERE id = '" + *profile->visual.logo_asset_id + "'")[0].find(
                "logotipo-color-") != std::string::npos,
            true);
  std::vector<std::string> resources;
  for (const auto& l : profile->visual.asset_licenses) resources.push_back(l.resource);
  // Each licence is listed once, although the kit was applied three times.
  EXPECT_EQ(resources, (std::vector<std::string>{"IBM Plex Sans / Serif / Mono",
                                                 "Logotipo (monograma generado en Lumivale)"}));
  EXPECT_FALSE(snapshot(*ctx_)->profile_differs);
  // Undo back to the profile's earlier kit also applies.
  ASSERT_TRUE(undo(*ctx_));
  ASSERT_TRUE(undo(*ctx_));
  // Versions 2 to 4 are the saves, so the three undos copy 3, 2 and 1. The last is the earlier
  // look, and there is nothing behind it.
  auto back = undo(*ctx_);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_FALSE(back->can_undo);
}

// A logo whose rows cannot be written leaves no file behind; the same logo registers once the
// database takes it, and a second call answers the stored one.
TEST_F(BrandStore, FailedLogoTransactionRemovesItsFile) {
  LogoFile file;
  file.origin = "IMPORTED";
  file.format = "SVG";
  file.mime = "image/svg+xml";
  file.stem = "logotipo";
  file.bytes = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="10" height="10"/></svg>)";
  file.width = 10;
  file.height = 10;
  file.license = {"logo.svg", "Propio", std::nullopt};
  const auto dir = logos_dir(ctx_->paths->data_dir);
  // The error_code form gives an empty list when the folder does not exist yet, where the other
  // form would throw.
  const auto listing = [&] {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    return names;
  };

  const auto assets_before = rows("SELECT count(*) FROM assets");
  // The trigger makes the insert into brand_logos fail inside the database, so the test reaches
  // the clean-up of a registration that has already begun. The number of assets must not change
  // either, as both rows belong together.
  sql("CREATE TRIGGER refuse_logo BEFORE INSERT ON brand_logos BEGIN SELECT RAISE(ABORT, 'sin sitio'); END");
  auto failed = register_logo(*ctx_, file);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(listing().empty());
  EXPECT_EQ(rows("SELECT count(*) FROM assets"), assets_before);

  sql("DROP TRIGGER refuse_logo");
  auto stored = register_logo(*ctx_, file);
  ASSERT_TRUE(stored) << stored.error().display();
  EXPECT_EQ(listing(), (std::vector<std::string>{std::filesystem::path(stored->path).filename().string()}));
  auto again = register_logo(*ctx_, file);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->asset_id, stored->asset_id);
  EXPECT_EQ(listing().size(), 1u);
}

// An imported PNG logo is judged by what it decodes to: a real 64 × 64 image goes in, a file whose
// header promises 8192 × 8192 pixels (a quarter of a gigabyte once decoded) does not.
TEST_F(BrandStore, ImportedPngLogosAreBoundedByTheirPixels) {
  // The image is made with FFmpeg so that it is a complete PNG and not just a header; without the
  // tool the test is skipped, not failed.
  auto ffmpeg = core::proc::ffmpeg();
  if (!ffmpeg) GTEST_SKIP() << "FFmpeg not installed";
  const auto dir = ctx_->paths->data_dir / "prueba-logos";
  std::filesystem::create_directories(dir);
  auto made = core::proc::run(*ffmpeg,
                              {"-hide_banner", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "color=0x2A6F97:s=64x64",
                               "-frames:v", "1", "-update", "1", "-y", (dir / "logo.png").string()},
                              {});
  ASSERT_TRUE(made && made->success);
  std::ifstream in(dir / "logo.png", std::ios::binary);
  const std::string real{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::string huge = real;
  // Bytes 16 and 20 are where the header keeps width and height; 00 00 20 00 is 0x2000, or 8192.
  // The rest of the file stays as it was, so it is small but claims 67,108,864 pixels.
  for (const std::size_t at : {16u, 20u}) huge.replace(at, 4, std::string("\0\0\x20\0", 4));  // 8192 each way

  auto store = uploads::Uploads::open(dir);
  ASSERT_TRUE(store);
  // An upload runs in a fixed order: begin gives an id, the chunks follow from offset 0, and
  // finish checks the SHA-256 of the whole. EXPECT is used because ASSERT cannot stand in a
  // function that returns a value.
  const auto commit = [&](const std::string& bytes) {
    auto id = (*store)->begin(LogoUpload{{"logo.png", "Propio", std::nullopt}}, kLogoUploadLimit);
    EXPECT_TRUE(id);
    EXPECT_TRUE((*store)->chunk(*id, 0, brand_test::b64(bytes)));
    auto done = (*store)->finish(*id, contracts::ai::sha256_hex(bytes));
    EXPECT_TRUE(done) << done.error().display();
    return logo_commit(*ctx_, std::move(*done));
  };
  // The upload itself finishes without an error, as the lambda expects; it is logo_commit that
  // looks into the image and refuses it.
  auto refused = commit(huge);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "El PNG tiene demasiados píxeles (8192 × 8192; máx. 16,8 megapíxeles).");
  auto kept = commit(real);
  ASSERT_TRUE(kept) << kept.error().display();
  EXPECT_EQ(kept->width, 64u);
  EXPECT_EQ(kept->height, 64u);
}

}  // namespace store_test

namespace store_test {

// A logo imported earlier through the profile page is no brand logo, yet the kit may use it: the
// studio lists it after the imported ones, once.
TEST_F(BrandStore, TheProfilesOwnLogoIsListedLast) {
  EXPECT_TRUE(snapshot(*ctx_)->logos.empty());
  editorial::profile::LogoImportArgs args;
  args.file_name = "consulta.png";
  args.content_b64 = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
  args.license = "Propio";
  // This goes through the profile's import and not register_logo, so the logo becomes the
  // profile's without a place among the brand's own.
  auto imported = editorial::profile::logo_import(*ctx_, args);
  ASSERT_TRUE(imported) << imported.error().display();
  auto snap = snapshot(*ctx_);
  ASSERT_TRUE(snap);
  ASSERT_EQ(snap->logos.size(), 1u);
  // With no brand logos registered the list holds this one entry, and it carries over the licence
  // and file name given at import.
  EXPECT_EQ(snap->logos.back().asset_id, imported->asset_id);
  EXPECT_EQ(snap->logos.back().license, "Propio");
  EXPECT_EQ(snap->logos.back().original_name, "consulta.png");
  EXPECT_TRUE(snap->logos.back().present);
  EXPECT_EQ(snapshot(*ctx_)->logos.size(), 1u) << "asking again appends nothing";
}

}  // namespace store_test
