/*
 * Exercises the typed settings store and the saved list of authorised folders against a migrated
 * SQLite database that the fixture creates for each test. Values go in through the typed writer
 * or, where the exact text matters, as raw SQL. They come back through the readers, while the
 * fixture's own queries look at the table directly. The folder tests save the list through one
 * AppPaths object and restore it into a second one on the same pool, as a later run of the program
 * would.
 */
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/paths/authorize.hpp"
#include "core/settings/settings.hpp"
#include "core/store/db.hpp"
#include "shell_db_fixture.hpp"

namespace settings_values_test {

namespace fs = std::filesystem;
namespace settings = core::settings;
using contracts::ErrorCode;
using core::store::Statement;

namespace {

class SettingsTest : public ShellDbTest {
 protected:
  // Reads past the settings API, so a test sees the stored JSON text itself, quotes included. A
  // key without a row gives two empty strings, which no stored JSON text can equal.
  std::pair<std::string, std::string> row(const std::string& key) {
    auto lease = pool->acquire();
    auto stmt = Statement::prepare(**lease, "SELECT value, updated_at FROM settings WHERE key = ?");
    EXPECT_TRUE(stmt);
    (void)stmt->bind(1, key);
    auto r = stmt->step();
    if (!r || !*r) return {};
    return {*stmt->column_text(0), *stmt->column_text(1)};
  }
  int rows(const std::string& key) {
    auto lease = pool->acquire();
    auto stmt = Statement::prepare(**lease, "SELECT count(*) FROM settings WHERE key = ?");
    (void)stmt->bind(1, key);
    (void)stmt->step();
    return static_cast<int>(stmt->column_int64(0));
  }
};

}  // namespace

TEST_F(SettingsTest, NeverSetKey) {
  auto raw = settings::get_raw(*pool, "ui.tema");
  ASSERT_TRUE(raw);
  EXPECT_FALSE(raw->has_value());
  auto typed = settings::get<bool>(*pool, "ui.tema");
  ASSERT_TRUE(typed);
  EXPECT_FALSE(typed->has_value());
  // The default is true because a value-initialised bool is false, so only the passed argument can
  // produce this result.
  EXPECT_EQ(settings::get_or<bool>(*pool, "ui.tema", true), true);
  EXPECT_TRUE(settings::remove(*pool, "ui.tema"));
}

TEST_F(SettingsTest, WritesCompactJsonOfTheType) {
  ASSERT_TRUE(settings::set(*pool, "egress.offline_mode", true));
  ASSERT_TRUE(settings::set(*pool, "core.authorized_roots", std::vector<std::string>{}));
  ASSERT_TRUE(settings::set(*pool, "ui.mapa", std::map<std::string, std::string>{{"b", "2"}, {"a", "1"}}));
  EXPECT_EQ(row("egress.offline_mode").first, "true");
  EXPECT_EQ(row("core.authorized_roots").first, "[]");
  EXPECT_EQ(row("ui.mapa").first, R"({"a":"1","b":"2"})");
  auto map = settings::get<std::map<std::string, std::string>>(*pool, "ui.mapa");
  ASSERT_TRUE(map);
  EXPECT_EQ((**map).at("b"), "2");
}

TEST_F(SettingsTest, SecondWriteReplacesValueAndTime) {
  ASSERT_TRUE(settings::set(*pool, "ui.x", std::string("uno")));
  auto first = row("ui.x");
  // Without the pause both writes could get the same updated_at, and the inequality below would
  // fail by chance.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(settings::set(*pool, "ui.x", std::string("dos")));
  auto second = row("ui.x");
  EXPECT_EQ(rows("ui.x"), 1);
  EXPECT_EQ(second.first, R"("dos")");
  EXPECT_NE(second.second, first.second);
  EXPECT_EQ(settings::get_or<std::string>(*pool, "ui.x", ""), "dos");
  ASSERT_TRUE(settings::remove(*pool, "ui.x"));
  EXPECT_EQ(rows("ui.x"), 0);
}

TEST_F(SettingsTest, StoredValueOfAnotherTypeIsAnErrorNeverTheDefault) {
  exec(R"(INSERT INTO settings(key, value, updated_at) VALUES
          ('k.null', 'null', 't'), ('k.text', '"texto"', 't'), ('k.list', '["a",1]', 't'),
          ('k.broken', '{nope', 't'), ('k.dup', '{"a":1,"a":2}', 't'))");
  // The second field is a fragment of the expected error detail: the type that was found, or the
  // position where parsing stopped.
  struct Case {
    std::string key;
    std::string mentions;
  } bool_cases[] = {{"k.null", "null"}, {"k.text", "string"}, {"k.broken", "line 1"}};
  for (const auto& c : bool_cases) {
    auto got = settings::get<bool>(*pool, c.key);
    ASSERT_FALSE(got) << c.key;
    EXPECT_EQ(got.error().code, ErrorCode::InvalidInput) << c.key;
    EXPECT_NE(got.error().detail.value_or("").find(c.mentions), std::string::npos) << *got.error().detail;
    auto or_default = settings::get_or<bool>(*pool, c.key, false);
    // This tests whether the call succeeded, not the bool inside: a fallback to the default would
    // be a success holding false and would fail here.
    ASSERT_FALSE(or_default) << c.key;
    EXPECT_EQ(or_default.error().code, ErrorCode::InvalidInput);
  }
  // A text where a list of texts is expected, and a list with a number in it.
  for (const char* key : {"k.text", "k.list"}) {
    // In k.list the first element is a valid text and the second is a number, so one bad element
    // must reject the list as a whole.
    auto list = settings::get_or<std::vector<std::string>>(*pool, key, {});
    ASSERT_FALSE(list) << key;
    EXPECT_EQ(list.error().code, ErrorCode::InvalidInput);
  }
  EXPECT_EQ(row("k.text").first, R"("texto")");  // the stored row is unchanged
  // The raw reader gives null as a value, and refuses what is not JSON.
  auto null_raw = settings::get_raw(*pool, "k.null");
  ASSERT_TRUE(null_raw);
  // A stored null is a present value, unlike a key that was never set, which gives an empty
  // optional.
  ASSERT_TRUE(null_raw->has_value());
  EXPECT_TRUE((*null_raw)->is_null());
  for (const char* key : {"k.broken", "k.dup"}) {
    auto raw = settings::get_raw(*pool, key);
    ASSERT_FALSE(raw) << key;
    EXPECT_EQ(raw.error().code, ErrorCode::InvalidInput);
  }
  auto dup = settings::get_raw(*pool, "k.dup");
  EXPECT_NE(dup.error().detail.value_or("").find("duplicate field `a`"), std::string::npos);
}

TEST_F(SettingsTest, DatabaseFailureIsDatabaseError) {
  // With the table gone the pool can still hand out connections, so the failure comes from the SQL
  // statement itself.
  exec("DROP TABLE settings");
  auto got = settings::get_raw(*pool, "ui.x");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, ErrorCode::Database);
  EXPECT_EQ(got.error().message, "Error en la base de datos local.");
  auto put = settings::set(*pool, "ui.x", true);
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().code, ErrorCode::Database);
}

TEST_F(SettingsTest, AuthorisedFoldersAreSavedOnceAndRestoredWhenTheyStillExist) {
  fs::create_directories(dir / "datos");
  fs::create_directories(dir / "uno");
  fs::create_directories(dir / "dos");
  core::paths::AppPaths paths(dir / "datos");
  ASSERT_TRUE(core::paths::authorize_root(paths, *pool, dir / "uno"));
  // The trailing slash names the same folder, so this call succeeds without adding a second entry.
  ASSERT_TRUE(core::paths::authorize_root(paths, *pool, (dir / "uno").string() + "/"));
  // Authorised from several threads at once: none is lost from the saved list.
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    fs::create_directories(dir / ("t" + std::to_string(i)));
    // The index is captured by value because the loop changes it. Results are dropped here; a lost
    // folder shows up later as a list shorter than 8.
    threads.emplace_back([&, i] { (void)core::paths::authorize_root(paths, *pool, dir / ("t" + std::to_string(i))); });
  }
  for (auto& t : threads) t.join();
  ASSERT_TRUE(core::paths::authorize_root(paths, *pool, dir / "dos"));
  auto saved = settings::get_or<std::vector<std::string>>(*pool, "core.authorized_roots", {});
  ASSERT_TRUE(saved);
  // "uno" once, t0 to t5 and "dos" make 1 + 6 + 1 = 8. Only the first and last positions are
  // fixed, because "uno" is saved before the threads start and "dos" after they are joined.
  ASSERT_EQ(saved->size(), 8u);
  EXPECT_EQ((*saved)[0], (dir / "uno").string());
  EXPECT_EQ((*saved)[7], (dir / "dos").string());
  EXPECT_FALSE(core::paths::authorize_root(paths, *pool, "/"));

  fs::remove(dir / "dos");
  core::paths::AppPaths next_run(dir / "datos");
  ASSERT_TRUE(core::paths::restore_authorized_roots(next_run, *pool));
  auto roots = next_run.allowed_roots();
  EXPECT_EQ(roots.size(), 8u);  // the data directory, "uno" and the six others; not "dos"
  EXPECT_TRUE(next_run.ensure_allowed(dir / "uno" / "x"));
  EXPECT_FALSE(next_run.ensure_allowed(dir / "dos" / "x"));
  // Restoring skips the missing folder but does not rewrite the setting, so "dos" is still among
  // these 8.
  EXPECT_EQ(settings::get_or<std::vector<std::string>>(*pool, "core.authorized_roots", {})->size(), 8u);
}

// The setting is valid JSON of the wrong shape, a single text. Restoring must report it rather
// than carry on as if no folder had been saved.
TEST_F(SettingsTest, SavedFoldersThatAreNotAListOfTextsStopStartUp) {
  ASSERT_TRUE(settings::set(*pool, "core.authorized_roots", std::string("/datos")));
  core::paths::AppPaths paths(dir);
  auto st = core::paths::restore_authorized_roots(paths, *pool);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, ErrorCode::InvalidInput);
}

}  // namespace settings_values_test
