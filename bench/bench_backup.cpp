// A media backup of 2 GiB in 2,000 project files (1 MiB each, in 20 projects), against copying the
// same folders with `cp -r`, hashing the copies with `sha256sum` and `sync`, timed in turns in the
// same run. The backup reads each byte once, hashes it while it writes it and flushes every file;
// target: within 1.5x of the three tools.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <fmt/format.h>

#include "bench/context.hpp"
#include "bench/temp_dir.hpp"
#include "bench/timing.hpp"
#include "contracts/traits.hpp"
#include "core/context/context.hpp"
#include "core/projects/projects.hpp"
#include "library/backup/backup.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kProjects = 20;
constexpr int kFilesPerProject = 100;
constexpr std::size_t kFileBytes = std::size_t{1} << 20;

int run(const fs::path& dir) {
  auto ctx = bench::open_context(dir);
  if (!ctx) return 1;
  auto& c = **ctx;
  std::mt19937_64 rng(7);
  std::string block(kFileBytes, '\0');
  for (int p = 0; p < kProjects; ++p) {
    auto project = core::projects::create(*c.db, *c.paths, fmt::format("Proyecto {}", p), "", std::nullopt, std::nullopt);
    if (!project) return 1;
    for (int f = 0; f < kFilesPerProject; ++f) {
      for (std::size_t i = 0; i < block.size(); i += 8) {
        const std::uint64_t v = rng();
        std::memcpy(block.data() + i, &v, 8);
      }
      std::ofstream(fs::path(project->root_dir) / "originales" / fmt::format("toma-{:03}.bin", f), std::ios::binary)
          << block;
    }
  }
  (void)std::system("sync");

  const fs::path copies = dir / "copia-manual";
  std::size_t files = 0;
  bool failed = false;
  auto backup = [&] {
    contracts::traits::NoProgress quiet;
    auto made = library::backup::create(c, {std::nullopt, true}, "copia", quiet);
    if (!made) {
      std::fprintf(stderr, "la copia ha fallado: %s\n", made.error().log_text().c_str());
      failed = true;
      return;
    }
    files = made->files;
    std::error_code ec;
    fs::remove_all(made->dir, ec);
  };
  auto tools = [&] {
    const std::string cmd = fmt::format("cp -r '{0}' '{1}' && find '{1}' -type f -exec sha256sum {{}} + > /dev/null && sync",
                                        c.paths->projects_dir.string(), copies.string());
    if (std::system(cmd.c_str()) != 0) failed = true;
    std::error_code ec;
    fs::remove_all(copies, ec);
  };
  const auto turns = bench::in_turns(3, backup, tools);
  if (failed) return 1;
  const double ours = bench::median(turns.a);
  const double base = bench::median(turns.b);
  std::printf("copia con medios: %zu archivos, %.2f s; cp -r + sha256sum + sync: %.2f s\n", files, ours, base);
  return bench::report("backup_media_2GiB_vs_cp_sha256sum_sync", ours / base, 1.5) ? 0 : 1;
}

}  // namespace

int main() { return bench::in_temp_dir("backup", run); }
