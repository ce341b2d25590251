/*
 * Brings a database up to the compiled-in list of schema scripts and refuses one whose history
 * does not match that list. migrate takes one connection, creates the bookkeeping table if needed,
 * checks the recorded rows against the list and then passes each unrecorded entry to apply_one.
 * There the script and its bookkeeping row are committed together, so a version is recorded
 * exactly when its script took effect. The checksum of the script text ties both halves: apply_one
 * stores it and later runs compare it.
 */
#include "core/store/migrate.hpp"

#include <array>
#include <chrono>
#include <map>

#include <fmt/format.h>
#include <openssl/evp.h>

namespace core::store {

namespace detail {
std::string_view embedded_migration(std::string_view file_name);
}

using contracts::fail;
using contracts::Status;

namespace {

// `file` is the key by which build_list looks up the script text.
struct Entry {
  std::int64_t version;
  std::string_view description;
  std::string_view file;
};

// Entries run in the order written here, and versions must be unique because they are the table's
// primary key. Gaps are fine: a new 44 would still be applied to a database that has recorded 91.
// Changing the text of an applied script or removing its entry makes migrate fail on existing
// databases, so a schema change needs a new entry, and the array size has to grow with it.
constexpr std::array<Entry, 22> kEntries{{
    {1, "core", "0001_core.sql"},
    {2, "shared documents", "0002_shared_documents.sql"},
    {3, "search strategies", "0003_search_strategies.sql"},
    {10, "capture", "0010_capture.sql"},
    {20, "media", "0020_media.sql"},
    {25, "analysis", "0025_analysis.sql"},
    {26, "analysis cloud cache", "0026_analysis_cloud_cache.sql"},
    {30, "evidence", "0030_evidence.sql"},
    {31, "evidence decks", "0031_evidence_decks.sql"},
    {32, "evidence claim choices", "0032_evidence_claim_choices.sql"},
    {40, "privacy ai", "0040_privacy_ai.sql"},
    {41, "privacy export scans", "0041_privacy_export_scans.sql"},
    {42, "privacy export scan format", "0042_privacy_export_scan_format.sql"},
    {43, "privacy scanned texts", "0043_privacy_scanned_texts.sql"},
    {50, "editorial", "0050_editorial.sql"},
    {51, "publications", "0051_publications.sql"},
    {60, "library", "0060_library.sql"},
    {61, "areas novedades", "0061_areas_novedades.sql"},
    {70, "slides", "0070_slides.sql"},
    {71, "slides piece link", "0071_slides_piece_link.sql"},
    {90, "brand", "0090_brand.sql"},
    {91, "search index keys", "0091_search_index_keys.sql"},
}};

std::array<Migration, kEntries.size()> build_list() {
  std::array<Migration, kEntries.size()> out{};
  for (std::size_t i = 0; i < kEntries.size(); ++i) {
    out[i] = Migration{kEntries[i].version, kEntries[i].description, detail::embedded_migration(kEntries[i].file)};
  }
  return out;
}

AppError runner_error(std::string text) { return AppError::from_migration(std::move(text)); }

// Puts the step in front of the cause's detail, or of its message when it has no detail, as in
// "migration 10 (capture) failed: ...".
AppError runner_error(std::string_view what, const AppError& cause) {
  return runner_error(fmt::format("{}: {}", what, cause.detail.value_or(cause.message)));
}

constexpr std::string_view kCreateTable =
    "CREATE TABLE IF NOT EXISTS schema_migrations ("
    "version BIGINT PRIMARY KEY, "
    "description TEXT NOT NULL, "
    "installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP, "
    "success BOOLEAN NOT NULL, "
    "checksum BLOB NOT NULL, "
    "execution_time BIGINT NOT NULL)";

Status apply_one(Connection& conn, const Migration& m) {
  const auto started = std::chrono::steady_clock::now();
  auto label = fmt::format("migration {} ({})", m.version, m.description);
  // IMMEDIATE takes the write lock at the start, so a busy database fails here and not halfway
  // through the script.
  if (auto st = conn.exec_script("BEGIN IMMEDIATE"); !st) return fail(runner_error(label, st.error()));
  auto body = [&]() -> Status {
    // exec_script is used because a script may hold many statements, while a Statement compiles
    // just one. The script must not commit by itself, or its changes could stay without the
    // bookkeeping row.
    if (auto st = conn.exec_script(m.sql); !st) return fail(runner_error(label + " failed", st.error()));
    auto ins = Statement::prepare(conn,
                                  "INSERT INTO schema_migrations(version, description, success, checksum, "
                                  "execution_time) VALUES (?, ?, TRUE, ?, -1)");
    if (!ins) return fail(runner_error(label, ins.error()));
    const std::string sum = migration_checksum(m.sql);
    // bind_all fills parameters 1 and 2, and the checksum follows as 3. It is bound as a blob
    // because it is raw bytes, not text.
    if (auto st = ins->bind_all(m.version, m.description); !st) return fail(runner_error(label, st.error()));
    if (auto st = ins->bind_blob(3, sum.data(), sum.size()); !st) return fail(runner_error(label, st.error()));
    if (auto r = ins->run(); !r) return fail(runner_error(label, r.error()));
    return {};
  };
  Status st = body();
  if (st) {
    // A failed commit becomes the result, so it reaches the rollback below like a failure of the
    // body.
    if (auto c = conn.exec_script("COMMIT"); !c) st = fail(runner_error(label, c.error()));
  }
  if (!st) {
    (void)conn.exec_script("ROLLBACK");
    return st;
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count();
  // Outside the transaction: a failure here leaves -1, which nothing reads.
  if (auto upd = Statement::prepare(conn, "UPDATE schema_migrations SET execution_time = ? WHERE version = ?")) {
    if (upd->bind_all(static_cast<std::int64_t>(elapsed), m.version)) (void)upd->run();
  }
  return {};
}

}  // namespace

std::span<const Migration> migrations() {
  // Built on the first call and kept for the life of the program, so the returned span stays
  // valid.
  static const auto list = build_list();
  return list;
}

std::string migration_checksum(std::string_view sql) {
  // 48 bytes is the SHA-384 size (384 / 8); the digest is written straight into the string, which
  // is then cut to the length reported.
  std::string out(48, '\0');
  unsigned int len = 0;
  EVP_Digest(sql.data(), sql.size(), reinterpret_cast<unsigned char*>(out.data()), &len, EVP_sha384(), nullptr);
  out.resize(len);
  return out;
}

Status migrate(Pool& pool, std::span<const Migration> list) {
  auto lease = pool.acquire();
  if (!lease) return fail(runner_error("cannot get a connection", lease.error()));
  Connection& conn = **lease;

  if (auto st = conn.exec_script(kCreateTable); !st) {
    return fail(runner_error("cannot create the migrations table", st.error()));
  }

  {
    // MIN over no rows still answers with one row holding NULL, so the NULL check, not the missing
    // row, is what means that no migration is marked as failed.
    auto q = Statement::prepare(conn, "SELECT MIN(version) FROM schema_migrations WHERE NOT success");
    if (!q) return fail(runner_error("cannot read the migrations table", q.error()));
    auto row = q->step();
    if (!row) return fail(runner_error("cannot read the migrations table", row.error()));
    if (*row && !q->column_is_null(0)) {
      return fail(runner_error(fmt::format("migration {} was partially applied", q->column_int64(0))));
    }
  }

  // Read in full before anything is applied, so the query is finalized by the time the scripts
  // run.
  std::map<std::int64_t, std::string> recorded;
  {
    auto q = Statement::prepare(conn, "SELECT version, checksum FROM schema_migrations ORDER BY version");
    if (!q) return fail(runner_error("cannot read the migrations table", q.error()));
    for (;;) {
      auto row = q->step();
      if (!row) return fail(runner_error("cannot read the migrations table", row.error()));
      if (!*row) break;
      recorded.emplace(q->column_int64(0), q->column_blob(1));
    }
  }

  // A recorded version outside the list stops the run before any script is applied, as happens
  // when an older program opens a newer database.
  for (const auto& [version, sum] : recorded) {
    bool known = false;
    for (const auto& m : list) known = known || m.version == version;
    if (!known) {
      return fail(runner_error(
          fmt::format("migration {} was previously applied but is missing from this program's list", version)));
    }
  }

  for (const auto& m : list) {
    if (auto it = recorded.find(m.version); it != recorded.end()) {
      // Compares the stored bytes with the checksum of the script as it is now; even a changed
      // space or line ending counts as modified.
      if (it->second != migration_checksum(m.sql)) {
        return fail(runner_error(fmt::format("migration {} was previously applied but has been modified", m.version)));
      }
      continue;
    }
    // Stops at the first failure. Migrations committed before it stay recorded, so the next run
    // resumes at the one that failed.
    if (auto st = apply_one(conn, m); !st) return st;
  }
  return {};
}

}  // namespace core::store
