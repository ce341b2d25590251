// Claim extraction of a script that repeats one sentence: the second extraction of a block of
// 8,000 copies of one claim sentence (every claim carried by the one key they share, nothing
// written) against the second extraction of a block of 8,000 different claim sentences, timed in
// turns in the same run (median of 5). Carrying a claim must not cost more the more copies share
// its key: target within 2x (a walk of all the key's claims for every copy came to 12x here).
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "bench/timing.hpp"
#include "contracts/script_records.hpp"
#include "core/context/context.hpp"
#include "core/secrets/secrets.hpp"
#include "core/store/stored_script.hpp"
#include "evidence/claims/extract.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kRuns = 5;
// One block, so that carrying a claim never moves it to another block (nothing is written).
constexpr int kBlocks = 1;
constexpr int kSentencesPerBlock = 8000;

contracts::Script script_of(const std::string& id, bool repeated) {
  contracts::Script script;
  script.id = id;
  script.title = "Guion";
  contracts::Scene scene;
  scene.id = id + "-scene";
  int n = 0;
  for (int b = 0; b < kBlocks; ++b) {
    contracts::ScriptBlock block;
    block.id = fmt::format("{}-b{}", id, b);
    for (int s = 0; s < kSentencesPerBlock; ++s, ++n) {
      block.text += repeated ? std::string("El ejercicio reduce la mortalidad cardiovascular. ")
                             : fmt::format("El ejercicio reduce la mortalidad cardiovascular en el grupo {}. ", n + 1);
    }
    scene.blocks.push_back(std::move(block));
  }
  script.scenes.push_back(std::move(scene));
  script.created_at = script.updated_at = "2026-01-01T00:00:00Z";
  return script;
}

int run(const fs::path& dir) {
  auto made = core::context::AppContext::init({dir / "datos", std::make_shared<core::secrets::MemorySecretStore>()});
  if (!made) {
    std::fprintf(stderr, "%s\n", made.error().log_text().c_str());
    return 2;
  }
  const auto& ctx = **made;
  const int n = kBlocks * kSentencesPerBlock;
  for (const auto& [id, repeated] : {std::pair{"same", true}, std::pair{"distinct", false}}) {
    if (!ctx.store->put(script_of(id, repeated))) return 2;
    auto first = evidence::claims::extract_for_script(ctx, id);
    if (!first || first->size() != static_cast<std::size_t>(n)) {
      std::fprintf(stderr, "first extraction of %s failed\n", id);
      return 2;
    }
  }
  double t_same = 0, t_distinct = 0;
  std::size_t sink = 0;
  bool failed = false;
  const auto again = [&](const char* id) {
    auto claims = evidence::claims::extract_for_script(ctx, id);
    if (claims && claims->size() == static_cast<std::size_t>(n)) sink += claims->size(); else failed = true;
  };
  for (int round = 0; round < 2; ++round) {  // the first round warms up
    t_same = bench::median_of(kRuns, [&] { again("same"); });
    t_distinct = bench::median_of(kRuns, [&] { again("distinct"); });
  }
  if (failed) {
    std::fprintf(stderr, "a second extraction failed\n");
    return 2;
  }
  const double ratio = t_same / t_distinct;
  std::printf("second extraction of %d copies of one sentence %.1f ms, of %d different sentences %.1f ms: %.2fx "
              "(target within 2x) [%zu]\n",
              n, t_same * 1e3, n, t_distinct * 1e3, ratio, sink);
  return bench::report("claim extraction of repeated against different sentences", ratio, 2.0) ? 0 : 1;
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / fmt::format("lumivale-bench-claim-repeats-{}", ::getpid());
  fs::remove_all(dir);
  const int rc = run(dir);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return rc;
}
