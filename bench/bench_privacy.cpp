// Privacy findings and storage measures, each against a baseline measured in the same run:
// - a persisted rescan of an unchanged text holding 1000 findings (reads, matching, fingerprint
//   upserts, nothing rewritten) against the scanner's own scan of that text plus the same two
//   reads made through the SQLite C API, the two timed in turns (median of 9 each); target: within 2x;
// - the folder walk of the storage report on 100,000 files against
//   "du -s -B1 --apparent-size" of the same tree; target: within 1.5x.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>

#include "core/context/context.hpp"
#include "core/proc/runner.hpp"
#include "core/proc/tools.hpp"
#include "privacy/diagnostics.hpp"
#include "privacy/service.hpp"
#include "bench/context.hpp"
#include "bench/timing.hpp"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::median_of;
using bench::seconds_since;

void print(const std::string& line) { std::fputs(line.c_str(), stdout); }

// The two reads of a reconciliation, through the C API on a connection of its own.
std::size_t raw_reads(sqlite3* db, const std::string& type, const std::string& id) {
  std::size_t rows = 0;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT data FROM privacy_findings WHERE subject_id = ? ORDER BY updated_at DESC, id DESC", -1,
                     &st, nullptr);
  sqlite3_bind_text(st, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
  while (sqlite3_step(st) == SQLITE_ROW) {
    rows += sqlite3_column_bytes(st, 0) > 0;
  }
  sqlite3_finalize(st);
  sqlite3_prepare_v2(db, "SELECT finding_id, fingerprint FROM privacy_finding_meta WHERE subject_type = ? AND subject_id = ?",
                     -1, &st, nullptr);
  sqlite3_bind_text(st, 1, type.data(), static_cast<int>(type.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
  while (sqlite3_step(st) == SQLITE_ROW) rows += sqlite3_column_bytes(st, 1) > 0;
  sqlite3_finalize(st);
  return rows;
}

int bench_rescan(const fs::path& dir) {
  auto ctx = bench::open_context(dir);
  if (!ctx) return 1;
  auto scanner = std::make_shared<privacy::scanner::LocalScanner>(std::string(64, 'b'));
  privacy::service::PrivacyService service(scanner);

  std::string text;
  for (int i = 0; i < 1000; ++i) text += fmt::format("Escribir a persona{}@example.com para la cita. ", i);
  auto first = service.scan_text(**ctx, "script", "bench", text, true);
  if (!first || first->findings.size() != 1000) {
    std::fprintf(stderr, "la primera pasada no dio 1000 hallazgos\n");
    return 1;
  }

  sqlite3* db = nullptr;
  sqlite3_open_v2((*ctx)->db->file().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  const int runs = 9;
  std::size_t checked = 0;
  // The rescan and its baseline (the scan, then the raw reads) in turns, so that a change in the
  // machine's load meets both alike; the baseline's two parts are timed apart for the printout.
  std::vector<double> scan_times;
  std::vector<double> read_times;
  const auto turns = bench::in_turns(
      runs,
      [&] {
        auto r = service.scan_text(**ctx, "script", "bench", text, true);
        checked += r ? r->findings.size() : 0;
      },
      [&] {
        auto t0 = Clock::now();
        checked += scanner->scan_text("script", "bench", text).findings.size();
        scan_times.push_back(seconds_since(t0));
        t0 = Clock::now();
        checked += raw_reads(db, "script", "bench");
        read_times.push_back(seconds_since(t0));
      });
  const double rescan = bench::median(turns.a);
  const double scan_only = bench::median(scan_times);
  const double reads = bench::median(read_times);
  const double store_reads = median_of(runs, [&] {
    checked += service.stored_for_subject(**ctx, "script", "bench")->size();
    checked += service.meta_for_subject(**ctx, "script", "bench")->size();
  });
  std::vector<double> reconcile_times;
  for (int i = 0; i < runs; ++i) {
    auto items = scanner->analyze("script", "bench", text);
    auto held = service.lock_subject("script", "bench");
    auto t0 = Clock::now();
    auto r = service.reconcile(held, **ctx, "script", "bench", std::move(items), privacy::service::is_text_finding);
    reconcile_times.push_back(seconds_since(t0));
    checked += r ? r->size() : 0;
  }
  std::sort(reconcile_times.begin(), reconcile_times.end());
  print(fmt::format("(of which: the same reads through the record store {:.1f} ms; the whole reconciliation {:.1f} ms)\n",
                    store_reads * 1e3, reconcile_times[reconcile_times.size() / 2] * 1e3));
  sqlite3_close(db);
  const double baseline = bench::median(turns.b);
  print(fmt::format("persisted rescan, 1000 unchanged findings: {:.1f} ms\n", rescan * 1e3));
  print(fmt::format("scanner alone {:.1f} ms, raw reads {:.1f} ms, the two in one turn {:.1f} ms; ratio {:.2f}\n",
                    scan_only * 1e3, reads * 1e3, baseline * 1e3, rescan / baseline));
  (void)checked;
  return bench::report("privacy rescan vs scan + raw reads", rescan / baseline, 2.0) ? 0 : 1;
}

int bench_dir_size(const fs::path& dir) {
  const fs::path tree = dir / "arbol";
  for (int d = 0; d < 100; ++d) {
    const fs::path sub = tree / fmt::format("c{:03}", d) / "interior";
    fs::create_directories(sub);
    for (int f = 0; f < 1000; ++f) {
      std::ofstream(sub / fmt::format("f{:04}.bin", f), std::ios::binary) << std::string(static_cast<std::size_t>(f % 97), 'x');
    }
  }
  auto du = core::proc::find_tool("du");
  if (!du) {
    print("du no encontrado: sin comparación\n");
    return 1;
  }
  privacy::diagnostics::DirSize size;
  (void)privacy::diagnostics::dir_size(tree);  // warm the file-system caches for both
  const int runs = 5;
  const double walk = median_of(runs, [&] { size = privacy::diagnostics::dir_size(tree); });
  std::string du_out;
  const double by_du = median_of(runs, [&] {
    auto r = core::proc::run(*du, {"-s", "-B1", "--apparent-size", tree.string()}, {});
    if (r) du_out = r->stdout;
  });
  print(fmt::format("dir_size on {} files ({} bytes): {:.1f} ms; du: {:.1f} ms ({}); ratio {:.2f}\n", size.files,
                    size.bytes, walk * 1e3, by_du * 1e3, du_out.substr(0, du_out.find('\t')), walk / by_du));
  return bench::report("storage walk vs du", walk / by_du, 1.5) ? 0 : 1;
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / fmt::format("lumivale-bench-privacy-{}", ::getpid());
  fs::remove_all(dir);
  fs::create_directories(dir);
  int rc = bench_rescan(dir);
  rc |= bench_dir_size(dir);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return rc;
}
