// Claim extraction: the first extraction of a 5,000-sentence script (500 blocks of ten distinct
// sentences, each block citing one source known by its abstract: every sentence becomes a claim,
// linked, evaluated and stored), against 5,000 bare store `find` calls, one per sentence, of the
// claims the run made, timed in turns (median of 3 each, each extraction on a fresh copy of the
// script). Each new claim costs its rules, one `find` and one write with its search entry, that is
// two SQLite commits (the row, then its search entry), which a profile shows as about 60 % of the
// run: target within 45x.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "bench/claim_script.hpp"
#include "bench/timing.hpp"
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

  int next = 0;
  std::vector<std::string> ids;
  std::size_t sink = 0;
  bool failed = false;
  const auto turns = bench::in_turns(
      kRuns,
      [&] {
        auto made = evidence::claims::extract_for_script(ctx, fmt::format("sc{}", next++));
        if (!made || made->size() != static_cast<std::size_t>(n)) {
          failed = true;
          return;
        }
        ids.clear();
        for (const auto& c : *made) ids.push_back(c.id);
      },
      [&] {
        for (const auto& id : ids) {
          auto c = ctx.store->find<ce::Claim>(id);
          if (c && *c) sink += (**c).text.size(); else failed = true;
        }
      });
  if (failed) {
    std::fprintf(stderr, "an extraction did not make one claim per sentence, or a claim was not found\n");
    return 2;
  }
  const double t_extract = bench::median(turns.a);
  const double t_find = bench::median(turns.b);
  const double ratio = t_extract / t_find;
  std::printf("first extraction of %d sentences %.1f ms, %zu bare finds %.1f ms: %.2fx (target within 45x) [%zu]\n",
              n, t_extract * 1e3, ids.size(), t_find * 1e3, ratio, sink);
  return bench::report("first claim extraction of 5,000 sentences vs bare finds", ratio, 45.0) ? 0 : 1;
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
