/*
 * Exercises the audit log from the cleaning of details to the listing of stored entries. Two tests
 * need no database: one compares sanitized JSON with its exact written form, the other pins the
 * limits that a listing accepts. The rest use the fixture's pool, writing entries through record()
 * or planting rows with raw SQL where a test needs many rows, equal times or contents that
 * record() would not write. They then read back through list() or a direct query.
 */
#include <string>

#include <gtest/gtest.h>

#include "contracts/json/dialect.hpp"
#include "core/audit/audit.hpp"
#include "core/store/db.hpp"
#include "shell_db_fixture.hpp"

namespace audit_log_test {

namespace audit = core::audit;
using contracts::ErrorCode;
using contracts::events::AuditKind;
using core::store::Statement;
using nlohmann::json;

namespace {

// Counts copies, not bytes: 100 copies of a two-byte character give 200 bytes. Zero or a negative
// n gives an empty string.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

TEST(AuditSanitize, Table) {
  // A string value of up to 128 characters stays, and a longer one becomes a marker carrying its
  // length. The accented cases tell characters from bytes: 100 of them take 200 bytes and stay,
  // while 130 are reported as 130, not 260. Object keys are exempt, as the one of 150 characters
  // shows.
  struct Case {
    const char* what;
    json in;
    std::string written;  // compact, keys in byte order
  } cases[] = {
      {"128 characters stay", json(repeat("a", 128)), "\"" + repeat("a", 128) + "\""},
      {"129 characters go", json(repeat("a", 129)), R"("[omitido:129c]")"},
      {"characters, not bytes", json(repeat("é", 100)), "\"" + repeat("é", 100) + "\""},
      {"130 two-byte characters", json(repeat("é", 130)), R"("[omitido:130c]")"},
      {"nested in array in object",
       json{{"b", json::array({1, repeat("x", 200), "corto"})}, {"a", nullptr}},
       R"({"a":null,"b":[1,"[omitido:200c]","corto"]})"},
      {"keys kept whole", json{{repeat("k", 150), true}}, "{\"" + repeat("k", 150) + "\":true}"},
      {"scalars pass", json{{"n", 3.5}, {"t", false}, {"i", -7}}, R"({"i":-7,"n":3.5,"t":false})"},
      {"empty object", json::object(), "{}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(contracts::json::write_value(audit::sanitize(c.in)), c.written) << c.what;
  }
}

TEST(AuditListLimit, IsClampedToOneThroughAThousand) {
  // No limit means the default of 200, whereas an explicit 0 is raised to 1.
  EXPECT_EQ(audit::clamp_list_limit(std::nullopt), 200);
  EXPECT_EQ(audit::clamp_list_limit(0), 1);
  EXPECT_EQ(audit::clamp_list_limit(-5), 1);
  EXPECT_EQ(audit::clamp_list_limit(5000), 1000);
  EXPECT_EQ(audit::clamp_list_limit(37), 37);
}

class AuditLogTest : public ShellDbTest {};

TEST_F(AuditLogTest, RecordStoresEveryColumnAndReturnsTheEntry) {
  // Key b is set before a, and a is one character over the limit, so the stored text shows both
  // the ordering and the replacement.
  json detail;
  detail["b"] = 1;
  detail["a"] = repeat("z", 129);
  auto e = audit::record(*pool, AuditKind::ExportCompleted, std::nullopt, std::nullopt, detail);
  ASSERT_TRUE(e) << e.error().detail.value_or("");
  EXPECT_EQ(e->schema_version, 1u);
  EXPECT_EQ(e->id.size(), 36u);
  // The returned entry carries the sanitized detail, the same as the row, not the caller's
  // original value.
  EXPECT_EQ(e->detail, (json{{"a", "[omitido:129c]"}, {"b", 1}}));

  auto lease = pool->acquire();
  auto stmt = Statement::prepare(**lease,
                                 "SELECT id, schema_version, kind, at, project_id, subject, detail FROM audit_events");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(stmt->column_text(0), e->id);
  EXPECT_EQ(stmt->column_int64(1), 1);
  EXPECT_EQ(stmt->column_text(2), "EXPORT_COMPLETED");
  EXPECT_EQ(stmt->column_text(3), e->at);
  EXPECT_TRUE(stmt->column_is_null(4));
  EXPECT_TRUE(stmt->column_is_null(5));
  EXPECT_EQ(stmt->column_text(6), R"({"a":"[omitido:129c]","b":1})");
}

TEST_F(AuditLogTest, ListIsNewestFirstFilteredAndBounded) {
  // Only the middle entry, i = 1, is a BackupCreated, which gives the kind filter below exactly
  // one match.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(audit::record(*pool, i == 1 ? AuditKind::BackupCreated : AuditKind::ConsentGranted, "p1",
                              "s" + std::to_string(i), json{{"n", i}}));
  }
  auto all = audit::list(*pool, std::nullopt, std::nullopt);
  ASSERT_TRUE(all) << all.error().detail.value_or("");
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].subject, "s2");  // same second possible: ties are broken by the time-ordered id
  EXPECT_EQ((*all)[2].subject, "s0");
  EXPECT_EQ((*all)[0].project_id, "p1");
  EXPECT_EQ((*all)[0].detail, (json{{"n", 2}}));

  auto backups = audit::list(*pool, AuditKind::BackupCreated, std::nullopt);
  ASSERT_TRUE(backups);
  ASSERT_EQ(backups->size(), 1u);
  EXPECT_EQ((*backups)[0].kind, AuditKind::BackupCreated);

  // 0 and -3 are clamped to 1, so all three limits return a single entry.
  for (std::int64_t limit : {0, -3, 1}) EXPECT_EQ(audit::list(*pool, std::nullopt, limit)->size(), 1u) << limit;
  EXPECT_EQ(audit::list(*pool, std::nullopt, 2)->size(), 2u);
}

TEST_F(AuditLogTest, LargeLimitReturnsAtMostAThousand) {
  // Inserts 1005 rows with the same time, so the id alone decides the order. Padding the number to
  // five digits makes text order agree with numeric order, which puts id-01005 first. The limit of
  // 5000 is then cut to 1000, leaving five rows out.
  exec(R"(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1005)
          INSERT INTO audit_events(id, schema_version, kind, at, detail)
          SELECT printf('id-%05d', i), 1, 'MODEL_CHANGED', '2024-01-01T00:00:00Z', '{}' FROM n)");
  auto listed = audit::list(*pool, std::nullopt, 5000);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 1000u);
  EXPECT_EQ(listed->front().id, "id-01005");
  EXPECT_EQ(audit::list(*pool, std::nullopt, std::nullopt)->size(), 200u);
}

TEST_F(AuditLogTest, UnreadableDetailIsNullButUnknownKindFailsTheListing) {
  // The kind is valid but the detail is not JSON; the entry is still listed, with a null detail.
  exec(R"(INSERT INTO audit_events(id, schema_version, kind, at, detail)
          VALUES ('a', 1, 'USER_APPROVED', '2024-01-01T00:00:00Z', '{roto'))");
  auto listed = audit::list(*pool, std::nullopt, std::nullopt);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_TRUE((*listed)[0].detail.is_null());

  // Here the detail is fine but the kind is in lower case. This one row fails the whole listing,
  // although row a could still be read.
  exec(R"(INSERT INTO audit_events(id, schema_version, kind, at, detail)
          VALUES ('b', 1, 'user_approved', '2024-01-02T00:00:00Z', '{}'))");
  auto broken = audit::list(*pool, std::nullopt, std::nullopt);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().code, ErrorCode::InvalidInput);
  EXPECT_NE(broken.error().detail.value_or("").find("user_approved"), std::string::npos);
}

TEST_F(AuditLogTest, DatabaseFailureWritesNothing) {
  // With the table gone the insert cannot succeed, and record() must report that as an error
  // instead of returning an entry.
  exec("DROP TABLE audit_events");
  auto e = audit::record(*pool, AuditKind::ProjectDeleted, "p", "s", json::object());
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().code, ErrorCode::Database);
}

}  // namespace audit_log_test
