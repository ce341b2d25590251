// Claim extraction: the first extraction of a 5,000-sentence script (500 blocks of ten distinct
// sentences, each block citing one source known by its abstract: every sentence becomes a claim,
// linked, evaluated and stored), against the same rows written by the SQLite C API in one
// transaction (each claim's row with its key columns and stored text, its search entry and search
// key, under new ids), timed in turns (median of 3 each, each extraction on a fresh copy of the
// script). Each new claim costs its rules, one `find` and one write with its search entry, that is
// two SQLite commits (the row, then its search entry), which a profile shows as about 60 % of the
// run, against one commit for all of them on the other side. Target: within 15x, some 30 % over
// the 11.2x to 11.9x measured in three runs on a loaded machine.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "bench/claim_script.hpp"
#include "bench/timing.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/script_records.hpp"
#include "core/context/context.hpp"
#include "core/secrets/secrets.hpp"
#include "core/store/stored_evidence.hpp"
#include "core/store/stored_script.hpp"
#include "evidence/claims/extract.hpp"
#include "evidence/db.hpp"

namespace {

namespace fs = std::filesystem;
namespace ce = contracts::evidence;

constexpr int kRuns = 3;
constexpr int kBlocks = 500;
constexpr int kSentencesPerBlock = 10;
constexpr double kTarget = 15.0;

int run(const fs::path& dir) {
  auto made = core::context::AppContext::init({dir / "datos", std::make_shared<core::secrets::MemorySecretStore>()});
  if (!made) {
    std::fprintf(stderr, "%s\n", made.error().log_text().c_str());
    return 2;
  }
  const auto& ctx = **made;

  if (!bench::claims::put_source(ctx)) return 2;

  auto script = bench::claims::script_of(kBlocks, kSentencesPerBlock);
  const int n = kBlocks * kSentencesPerBlock;
  // One copy of the script per extraction (the untimed first turn included), stored beforehand.
  for (int r = 0; r <= kRuns; ++r) {
    script.id = fmt::format("sc{}", r);
    if (!ctx.store->put(script)) return 2;
  }

  sqlite3* db = nullptr;
  if (sqlite3_open_v2(ctx.db->file().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return 2;
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* row = nullptr;
  sqlite3_stmt* entry = nullptr;
  sqlite3_stmt* key = nullptr;
  const std::string row_sql = fmt::format(
      "INSERT INTO {}(id, piece_id, script_id, session_id, status, data, created_at, updated_at) VALUES (?,?,?,?,?,?,?,?)",
      ce::kClaimTable);
  sqlite3_prepare_v2(db, row_sql.c_str(), -1, &row, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO search_index(entity_type, entity_id, project_id, title, body) VALUES (?,?,?,?,?)", -1,
                     &entry, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO search_keys(entity_type, entity_id, entry) VALUES (?, ?, last_insert_rowid())", -1,
                     &key, nullptr);
  if (row == nullptr || entry == nullptr || key == nullptr) {
    std::fprintf(stderr, "bench_claim_first: %s\n", sqlite3_errmsg(db));
    return 2;
  }
  const auto text = [](sqlite3_stmt* st, int i, const std::optional<std::string>& v) {
    if (v) sqlite3_bind_text(st, i, v->data(), static_cast<int>(v->size()), SQLITE_STATIC);
    else sqlite3_bind_null(st, i);
  };
  const auto step = [&](sqlite3_stmt* st) {
    const bool ok = sqlite3_step(st) == SQLITE_DONE;
    sqlite3_reset(st);
    return ok;
  };
  using Store = core::store::Stored<ce::Claim>;

  int next = 0;
  std::vector<ce::Claim> made_claims;
  bool failed = false;
  const auto turns = bench::in_turns(
      kRuns,
      [&] {
        auto made = evidence::claims::extract_for_script(ctx, fmt::format("sc{}", next++));
        if (!made || made->size() != static_cast<std::size_t>(n)) {
          failed = true;
          return;
        }
        made_claims = std::move(*made);
      },
      [&] {
        // The rows of the claims just made, as the store writes them, under ids of their own.
        static int turn = 0;
        ++turn;
        bool ok = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
        for (std::size_t i = 0; ok && i < made_claims.size(); ++i) {
          const ce::Claim& c = made_claims[i];
          const std::string id = fmt::format("plain-{}-{}", turn, i);
          const std::string data = contracts::json::to_text(c);
          const auto keys = Store::keys(c);
          sqlite3_bind_text(row, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
          for (int k = 0; k < 4; ++k) text(row, 2 + k, keys[static_cast<std::size_t>(k)]);
          sqlite3_bind_text(row, 6, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
          sqlite3_bind_text(row, 7, c.created_at.data(), static_cast<int>(c.created_at.size()), SQLITE_STATIC);
          sqlite3_bind_text(row, 8, c.updated_at.data(), static_cast<int>(c.updated_at.size()), SQLITE_STATIC);
          ok = step(row);
          if (const auto doc = Store::search(c); ok && doc) {
            const std::string_view entity = Store::entity;
            sqlite3_bind_text(entry, 1, entity.data(), static_cast<int>(entity.size()), SQLITE_STATIC);
            sqlite3_bind_text(entry, 2, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
            text(entry, 3, doc->project_id);
            sqlite3_bind_text(entry, 4, doc->title.data(), static_cast<int>(doc->title.size()), SQLITE_STATIC);
            sqlite3_bind_text(entry, 5, doc->body.data(), static_cast<int>(doc->body.size()), SQLITE_STATIC);
            ok = step(entry);
            sqlite3_bind_text(key, 1, entity.data(), static_cast<int>(entity.size()), SQLITE_STATIC);
            sqlite3_bind_text(key, 2, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
            ok = ok && step(key);
          }
        }
        ok = sqlite3_exec(db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
        if (!ok) failed = true;
      });
  sqlite3_finalize(row);
  sqlite3_finalize(entry);
  sqlite3_finalize(key);
  sqlite3_close(db);
  if (failed) {
    std::fprintf(stderr, "an extraction did not make one claim per sentence, or the plain rows were not written\n");
    return 2;
  }
  const double t_extract = bench::median(turns.a);
  const double t_plain = bench::median(turns.b);
  const double ratio = t_extract / t_plain;
  std::printf("first extraction of %d sentences %.1f ms, the same %zu rows in one transaction %.1f ms: %.2fx\n", n,
              t_extract * 1e3, made_claims.size(), t_plain * 1e3, ratio);
  return bench::report("first claim extraction of 5,000 sentences vs its rows in one transaction", ratio, kTarget) ? 0
                                                                                                                   : 1;
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / fmt::format("lumivale-bench-claims-first-{}", ::getpid());
  fs::remove_all(dir);
  const int rc = run(dir);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return rc;
}
