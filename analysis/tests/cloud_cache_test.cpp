// The cloud result cache on a real database and cache folder: the key's inputs, look-ups that
// forget broken entries, stores that keep hits, and pruning by age, count and missing files.
#include <gtest/gtest.h>

#include <fstream>

#include "analysis/cloud/cache.hpp"
#include "analysis/tests/analysis_fixture.hpp"
#include "contracts/ai.hpp"
#include "core/store/db.hpp"

namespace cloud_cache_test {

namespace {

using namespace analysis::cloud::cache;
using analysis::cloud::compose::RelayTranscription;

// Pads on the left with 'a', a valid hex digit, to the 64 characters a key needs. Numbers with the
// same count of digits therefore sort as text in numeric order, which the pruning test by count
// depends on.
std::string hex_key(int n) {
  std::string k = std::to_string(n);
  return std::string(64 - k.size(), 'a') + k;
}

// Fields other than text keep their defaults, so comparing a looked-up result with answer(...)
// also checks that those defaults survive the trip through the file.
RelayTranscription answer(std::string text) {
  RelayTranscription t;
  t.text = std::move(text);
  return t;
}

TEST(CloudCacheKey, EveryInputChangesTheKey) {
  std::vector<std::int16_t> samples(10'000);
  // The product outgrows 16 bits and the cast keeps its low half, giving varied samples of both
  // signs. 10,000 samples make two full blocks of 4096 and a partial one of 1808.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i * 37 - 20'000);
  const CacheScope base{"transcribe", "es", "dolor", false};
  const std::string k = key(base, 16000, samples);
  EXPECT_EQ(k.size(), 64u);
  EXPECT_EQ(k, key(base, 16000, samples));
  EXPECT_NE(k, key({"transcribe", "es", "dolor, disnea", false}, 16000, samples));
  EXPECT_NE(k, key({"transcribe", "en", "dolor", false}, 16000, samples));
  EXPECT_NE(k, key({"transcribe", "es", "dolor", true}, 16000, samples));
  EXPECT_NE(k, key(base, 8000, samples));
  auto changed = samples;
  // Flips the lowest bit of the last sample, which lies in the partial block, so a hash that
  // dropped the tail would be caught.
  changed.back() ^= 1;
  EXPECT_NE(k, key(base, 16000, changed));

  // The bytes hashed, written out by hand: the blocks of 4096 samples change nothing.
  std::string bytes = std::string("lumivale.transcripcion.v1") + '\0' + "transcribe" + '\0' + "es" + '\0' + "dolor" +
                      '\0' + "segmentos" + '\0';
  // The rate 16000 is 0x3E80, written as four bytes with the lowest first. The explicit length is
  // needed because the literal contains null bytes, where the string would otherwise end.
  bytes += std::string("\x80\x3e\x00\x00", 4);
  // Each sample goes in low byte first, whatever the host's byte order. The first one, -20000, is
  // 0xB1E0 as unsigned and adds E0, then B1.
  for (auto s : samples) {
    bytes.push_back(static_cast<char>(static_cast<std::uint16_t>(s) & 0xFF));
    bytes.push_back(static_cast<char>(static_cast<std::uint16_t>(s) >> 8));
  }
  EXPECT_EQ(k, contracts::ai::sha256_hex(bytes));
}

TEST(CloudCacheKey, Shape) {
  // Capital hex digits are accepted too; the two cases below fail on length and on a letter
  // outside a to f.
  EXPECT_TRUE(valid_key(std::string(64, 'F')));
  EXPECT_FALSE(valid_key(std::string(63, 'a')));
  EXPECT_FALSE(valid_key(std::string(63, 'a') + "g"));
}

class CloudCache : public analysis_test::ContextTest {
 protected:
  // Reads one column as text, or nullopt when the key has no row. A column name cannot be bound as
  // a parameter, so col is joined into the SQL and must be a literal from the test; the key is
  // bound. The statement is declared after the lease and so is destroyed before the connection is
  // given back.
  std::optional<std::string> column(std::string_view key, const char* col) {
    auto lease = ctx().db->acquire();
    auto stmt = core::store::Statement::prepare(
        **lease, std::string("SELECT ") + col + " FROM analysis_cloud_transcripts WHERE key = ?");
    EXPECT_TRUE(stmt->bind(1, key));
    auto row = stmt->step();
    if (!row || !*row) return std::nullopt;
    return stmt->column_text(0);
  }
  // Takes a script of several statements, which the pruning test by count uses. A failed ASSERT
  // here leaves only this helper, so the calling test goes on.
  void exec(const std::string& sql) {
    auto lease = ctx().db->acquire();
    ASSERT_TRUE((*lease)->exec_script(sql));
  }
  std::int64_t rows() {
    auto lease = ctx().db->acquire();
    // count(*) yields one row even for an empty table, so column 0 can be read after a single
    // step.
    auto stmt = core::store::Statement::prepare(**lease, "SELECT count(*) FROM analysis_cloud_transcripts");
    (void)stmt->step();
    return stmt->column_int64(0);
  }
};

TEST_F(CloudCache, StoreLookupAndHits) {
  const std::string k = hex_key(1);
  EXPECT_FALSE(lookup(ctx(), k));
  ASSERT_TRUE(store(ctx(), k, answer("hola"), 3));
  const auto path = file(*ctx().paths, k);
  EXPECT_EQ(path.parent_path().filename(), "transcripciones-nube");
  // Readable and writable by the owner alone, with no bits for group or others.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
  EXPECT_EQ(column(k, "bytes"), std::to_string(std::filesystem::file_size(path)));
  EXPECT_EQ(column(k, "hits"), "0");
  EXPECT_EQ(lookup(ctx(), k), answer("hola"));
  // The successful look-up above added the hit; the miss at the start of the test left no row to
  // count on.
  EXPECT_EQ(column(k, "hits"), "1");
  // A second store renews seconds and keeps hits and created_at.
  exec("UPDATE analysis_cloud_transcripts SET created_at = '2020-01-01T00:00:00Z'");
  ASSERT_TRUE(store(ctx(), k, answer("hola otra vez"), 9));
  EXPECT_EQ(column(k, "hits"), "1");
  EXPECT_EQ(column(k, "seconds"), "9");
  EXPECT_EQ(column(k, "created_at"), "2020-01-01T00:00:00Z");
  // Keys of the wrong shape are never stored nor looked up.
  ASSERT_TRUE(store(ctx(), std::string(63, 'a'), answer("x"), 1));
  EXPECT_EQ(rows(), 1);
}

TEST_F(CloudCache, BrokenEntriesAreForgotten) {
  const std::string gone = hex_key(2), truncated = hex_key(3);
  ASSERT_TRUE(store(ctx(), gone, answer("a"), 1));
  ASSERT_TRUE(store(ctx(), truncated, answer("b"), 1));
  // Two kinds of damage: a row whose file has vanished, and a file whose JSON stops in the middle
  // of a string. Each look-up has to report a miss and also delete the row, and the damaged file
  // with it.
  std::filesystem::remove(file(*ctx().paths, gone));
  std::ofstream(file(*ctx().paths, truncated)) << "{\"text\":\"b";
  EXPECT_FALSE(lookup(ctx(), gone));
  EXPECT_FALSE(lookup(ctx(), truncated));
  EXPECT_EQ(rows(), 0);
  EXPECT_FALSE(std::filesystem::exists(file(*ctx().paths, truncated)));
  // Stored again: a fresh entry with 0 hits.
  ASSERT_TRUE(store(ctx(), gone, answer("a"), 1));
  EXPECT_EQ(column(gone, "hits"), "0");
}

TEST_F(CloudCache, PruneByAgeWithMargins) {
  const std::string recent = hex_key(4), old = hex_key(5), orphan = hex_key(6);
  for (const auto& k : {recent, old, orphan}) ASSERT_TRUE(store(ctx(), k, answer(k), 1));
  // The limit is 60 days since last use. This entry is one hour inside it and the next is one
  // second past it.
  exec("UPDATE analysis_cloud_transcripts SET last_used_at = strftime('%Y-%m-%dT%H:%M:%SZ', 'now', '-59 days', "
       "'-23 hours') WHERE key = '" + recent + "'");
  exec("UPDATE analysis_cloud_transcripts SET last_used_at = strftime('%Y-%m-%dT%H:%M:%SZ', 'now', '-60 days', "
       "'-1 seconds') WHERE key = '" + old + "'");
  // This entry was used just now, so its age cannot explain its removal; only the missing file
  // can.
  std::filesystem::remove(file(*ctx().paths, orphan));
  ASSERT_TRUE(prune(ctx()));
  EXPECT_TRUE(column(recent, "key"));
  EXPECT_FALSE(column(old, "key"));
  EXPECT_FALSE(column(orphan, "key"));
  EXPECT_FALSE(std::filesystem::exists(file(*ctx().paths, old)));
}

TEST_F(CloudCache, PruneBeyondFiveThousandEntries) {
  // 5001 entries used at one time: the greatest key goes; an old entry that is also surplus is forgotten once.
  std::filesystem::create_directories(dir(*ctx().paths));
  std::string sql = "BEGIN;";
  for (int i = 0; i < 5001; ++i) {
    // The numbers run from 10000 to 15000, all of five digits, so hex_key(15000) is the greatest
    // key as text.
    const std::string k = hex_key(10'000 + i);
    // Each row needs a file on disk, or pruning would drop it as missing and the count would no
    // longer test the limit. The two bytes of "{}" match the bytes column inserted below.
    std::ofstream(file(*ctx().paths, k)) << "{}";
    sql += "INSERT INTO analysis_cloud_transcripts(key, seconds, bytes, hits, created_at, last_used_at) VALUES ('" + k +
           "', 1, 2, 0, '', '');";
  }
  // One statement gives every row the same time ('now' is fixed within a statement, not across them).
  sql += "UPDATE analysis_cloud_transcripts SET created_at = strftime('%Y-%m-%dT%H:%M:%SZ','now'), "
         "last_used_at = strftime('%Y-%m-%dT%H:%M:%SZ','now');";
  // A single transaction around all the inserts spares a commit for each of the 5001 rows.
  sql += "COMMIT;";
  exec(sql);
  ASSERT_TRUE(prune(ctx()));
  // One row over the limit, so exactly one goes. With equal times the key decides: 15000 is
  // dropped and its neighbour 14999 stays.
  EXPECT_EQ(rows(), 5000);
  EXPECT_FALSE(column(hex_key(15'000), "key"));
  EXPECT_TRUE(column(hex_key(14'999), "key"));
}

}  // namespace

}  // namespace cloud_cache_test
