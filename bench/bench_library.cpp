// The catalogue's home overview on a library of 5,000 pieces, against reading the pieces alone, the two
// timed in turns: "library.home" reads the pieces twice (once itself, once for its calendar) plus
// the project map, 200 scripts and sessions and four counts; target: within 3x of one
// `list_pieces`. The folder walk of the project detail is the core's walker, measured by
// bench_privacy.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "bench/context.hpp"
#include "bench/temp_dir.hpp"
#include "bench/timing.hpp"
#include "contracts/ids.hpp"
#include "core/context/context.hpp"
#include "core/projects/projects.hpp"
#include "core/store/pieces.hpp"
#include "library/archive/archive.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kPieces = 5000;
constexpr int kProjects = 50;

int run(const fs::path& dir) {
  auto ctx = bench::open_context(dir);
  if (!ctx) return 1;
  auto& c = **ctx;
  std::vector<std::string> projects;
  for (int i = 0; i < kProjects; ++i) {
    auto p = core::projects::create(*c.db, *c.paths, fmt::format("Proyecto {}", i), "", std::nullopt, std::nullopt);
    if (!p) return 1;
    projects.push_back(p->id);
  }
  for (int i = 0; i < kPieces; ++i) {
    contracts::ContentPiece p;
    p.id = contracts::ids::new_id();
    p.project_id = projects[static_cast<std::size_t>(i % kProjects)];
    p.title = fmt::format("Pieza {} sobre vacunas", i);
    p.status = static_cast<contracts::WorkflowStatus>(i % 10);
    p.tags = {"salud", fmt::format("t{}", i % 7)};
    if (i % 5 == 0) p.scheduled_for = fmt::format("2025-04-{:02}", 1 + i % 28);
    p.created_at = p.updated_at = contracts::ids::now_ts();
    if (!core::store::put_piece(*c.store, p)) return 1;
  }
  const library::archive::HomeArgs args{"2025-04-01"};
  (void)library::archive::home(c, args);  // warm the page cache for both
  const int runs = 9;
  std::size_t cards = 0;
  std::size_t read = 0;
  const auto turns = bench::in_turns(
      runs,
      [&] {
        auto h = library::archive::home(c, args);
        cards = h ? h->in_progress.size() + h->upcoming.size() : 0;
      },
      [&] {
        auto all = core::store::list_pieces<contracts::ContentPiece>(*c.store, std::nullopt);
        read = all ? all->size() : 0;
      });
  const double home = bench::median(turns.a);
  const double alone = bench::median(turns.b);
  std::printf("%s", fmt::format("library.home over {} pieces ({} cards and entries): {:.1f} ms; list_pieces alone "
                                "({} pieces): {:.1f} ms; ratio {:.2f}\n",
                                kPieces, cards, home * 1e3, read, alone * 1e3, home / alone)
                        .c_str());
  return bench::report("library.home against list_pieces", home / alone, 3.0) ? 0 : 1;
}

}  // namespace

int main() { return bench::in_temp_dir("library", run); }
