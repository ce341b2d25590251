/*
 * Checks the path between rows of the assets table and Asset values in both directions. The
 * reading tests plant rows with raw SQL and convert them through the fixture's read(), so they can
 * hold values that the typed interface would not produce. The registration test writes through
 * register_asset, reads the row back the same way, and then drains an event bus to count what was
 * announced. A separate test without a database pins the text of the enum values.
 */
#include <string>

#include <gtest/gtest.h>

#include "core/assets/assets.hpp"
#include "core/store/db.hpp"
#include "shell_db_fixture.hpp"

namespace assets_rows_test {

using contracts::ErrorCode;
using core::assets::Asset;
using core::assets::AssetClass;
using core::assets::AssetKind;
using core::store::Statement;

namespace {

class AssetRowsTest : public ShellDbTest {
 protected:
  // Returns the conversion result unopened, so that tests can inspect its error; a missing row is
  // reported here as a test failure instead. The caller's select text must end before any WHERE
  // clause, because one is appended. The statement is declared after the lease and so is destroyed
  // before the connection goes back.
  contracts::Result<Asset> read(const std::string& id, const std::string& select = "SELECT * FROM assets") {
    auto lease = pool->acquire();
    auto stmt = Statement::prepare(**lease, select + " WHERE id = ?");
    EXPECT_TRUE(stmt) << stmt.error().detail.value_or("");
    (void)stmt->bind(1, id);
    auto row = stmt->step();
    EXPECT_TRUE(row && *row);
    return core::assets::row_to_asset(*stmt);
  }
};

}  // namespace

TEST_F(AssetRowsTest, FullRowAndRowWithoutOptionalValues) {
  // Foreign keys are off because the full row names project p1 and parent a0, which this test
  // never inserts.
  exec(R"(PRAGMA foreign_keys = OFF;
          INSERT INTO assets(id, project_id, class, kind, path, size_bytes, sha256, mime, duration_ms, width, height,
                             derived_from, license, present, created_at)
          VALUES ('a1', 'p1', 'ORIGINAL', 'VIDEO', '/v.mp4', 1234, 'ab', 'video/mp4', 1500.5, 4294967297, 1080,
                  'a0', 'CC-BY', 7, '2024-01-01T00:00:00Z');
          INSERT INTO assets(id, class, kind, path, present, created_at)
          VALUES ('a2', 'IMPORTED', 'FONT', '/f.ttf', 0, '2024-01-02T00:00:00Z');)");
  auto full = read("a1");
  ASSERT_TRUE(full) << full.error().detail.value_or("");
  EXPECT_EQ(full->asset_class, AssetClass::Original);
  EXPECT_EQ(full->kind, AssetKind::Video);
  EXPECT_EQ(full->project_id, "p1");
  EXPECT_EQ(full->size_bytes, 1234);
  EXPECT_EQ(full->duration_ms, 1500.5);
  EXPECT_EQ(full->width, 1u);  // low 32 bits of 2^32 + 1
  EXPECT_EQ(full->height, 1080u);
  // The column holds 7, so a nonzero value other than 1 also reads as true.
  EXPECT_TRUE(full->present);
  auto json = contracts::json::to_value(*full);
  EXPECT_EQ(json["class"], "ORIGINAL");

  auto bare = read("a2");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->present);
  // The insert gives no size, yet it reads as 0, not as absent like the optional fields below.
  EXPECT_EQ(bare->size_bytes, 0);
  for (const auto& absent : {bare->project_id, bare->sha256, bare->mime, bare->derived_from, bare->license}) {
    EXPECT_FALSE(absent);
  }
  EXPECT_FALSE(bare->duration_ms);
  EXPECT_FALSE(bare->width);
  EXPECT_FALSE(bare->height);
}

TEST_F(AssetRowsTest, VocabularyIsExactAndColumnsMustBeReadable) {
  // Each row has a single fault: the first has its class in lower case, the second has a valid
  // class but an unknown kind.
  exec(R"(INSERT INTO assets(id, class, kind, path, created_at) VALUES ('lower', 'original', 'VIDEO', '/x', 't');
          INSERT INTO assets(id, class, kind, path, created_at) VALUES ('kind', 'PROXY', 'PODCAST', '/x', 't');)");
  auto lower = read("lower");
  ASSERT_FALSE(lower);
  EXPECT_EQ(lower.error().code, ErrorCode::InvalidInput);
  EXPECT_NE(lower.error().detail.value_or("").find("original"), std::string::npos);
  auto kind = read("kind");
  ASSERT_FALSE(kind);
  EXPECT_EQ(kind.error().code, ErrorCode::InvalidInput);

  // The row exists and its class is still unacceptable, but the select leaves that column out, so
  // the error is Database and not InvalidInput.
  auto missing = read("lower", "SELECT id, project_id FROM assets");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::Database);
  EXPECT_EQ(missing.error().message, "Error en la base de datos local.");
}

TEST(AssetEnumText, IsTheUpperCaseName) {
  EXPECT_EQ(core::assets::enum_text(AssetClass::Imported), "IMPORTED");
  const std::pair<AssetKind, const char*> kinds[] = {
      {AssetKind::Video, "VIDEO"},       {AssetKind::Audio, "AUDIO"},         {AssetKind::Image, "IMAGE"},
      {AssetKind::Subtitle, "SUBTITLE"}, {AssetKind::Document, "DOCUMENT"},   {AssetKind::Waveform, "WAVEFORM"},
      {AssetKind::Manifest, "MANIFEST"}, {AssetKind::Transcript, "TRANSCRIPT"}, {AssetKind::Slides, "SLIDES"},
      {AssetKind::Font, "FONT"},         {AssetKind::Other, "OTHER"}};
  for (const auto& [k, text] : kinds) EXPECT_EQ(core::assets::enum_text(k), text);
}

TEST_F(AssetRowsTest, RegisterInsertsThenRewritesAllButIdAndCreationAndAnnounces) {
  core::events::EventBus bus;
  // Subscribing comes before both registrations, since the final count expects one event from
  // each.
  auto rx = bus.subscribe();
  Asset a;
  a.id = "logo";
  a.asset_class = AssetClass::Imported;
  a.kind = AssetKind::Image;
  a.path = "/data/marca/logo.png";
  a.size_bytes = 4;
  a.sha256 = "ab";
  a.mime = "image/png";
  a.license = "Propio";
  a.created_at = "2024-01-01T00:00:00Z";
  ASSERT_TRUE(core::assets::register_asset(*pool, bus, a));
  auto back = read("logo");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, a);

  // The copy keeps the id "logo", so the second call meets the existing row. Resetting sha256
  // checks that a rewrite clears an old value as well as replacing others.
  Asset b = a;
  b.path = "/otra";
  b.width = 16;
  b.duration_ms = 1.5;
  b.sha256.reset();
  b.present = false;
  b.created_at = "2030-01-01T00:00:00Z";
  ASSERT_TRUE(core::assets::register_asset(*pool, bus, b));
  back = read("logo");
  b.created_at = a.created_at;  // kept from the first insert
  EXPECT_EQ(*back, b);

  int announced = 0;
  // Drains without waiting: the first result that holds no event ends the loop.
  for (;;) {
    auto got = rx.try_recv();
    if (!std::holds_alternative<contracts::events::AppEvent>(got)) break;
    const auto* c = std::get_if<contracts::events::EntityChanged>(&std::get<contracts::events::AppEvent>(got).payload);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->entity, "asset");
    EXPECT_EQ(c->id, "logo");
    ++announced;
  }
  EXPECT_EQ(announced, 2);
}

}  // namespace assets_rows_test
