// Claim extraction: the second extraction of a 300-sentence script whose blocks all cite one
// source known by its abstract only (every claim carried, nothing written), against 300 bare
// store `find` calls of the same claims, timed in turns in the same run (median of 7). Each
// carried claim costs its context reads, the rules and one `find`: target within 10x.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <variant>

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

constexpr int kRuns = 7;
constexpr int kBlocks = 30;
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
  script.id = "sc";
  if (!ctx.store->put(script)) return 2;

  auto first = evidence::claims::extract_for_script(ctx, "sc");
  if (!first) {
    std::fprintf(stderr, "%s\n", first.error().log_text().c_str());
    return 2;
  }
  if (first->size() != static_cast<std::size_t>(n)) {
    std::fprintf(stderr, "expected %d claims, got %zu\n", n, first->size());
    return 2;
  }
  std::vector<std::string> ids;
  for (const auto& c : *first) ids.push_back(c.id);

  auto events = ctx.events.subscribe();
  double t_extract = 0, t_find = 0;
  std::size_t sink = 0;
  bool failed = false;
  for (int round = 0; round < 2; ++round) {  // the first round warms up
    t_extract = bench::median_of(kRuns, [&] {
      auto again = evidence::claims::extract_for_script(ctx, "sc");
      if (again) sink += again->size(); else failed = true;
    });
    t_find = bench::median_of(kRuns, [&] {
      for (const auto& id : ids) {
        auto c = ctx.store->find<ce::Claim>(id);
        if (c && *c) sink += (**c).text.size(); else failed = true;
      }
    });
  }
  std::size_t written = 0;
  for (;;) {
    auto got = events.try_recv();
    if (!std::holds_alternative<contracts::events::AppEvent>(got)) break;
    ++written;
  }
  if (failed || written != 0) {
    std::fprintf(stderr, "second extraction failed or wrote (%zu events)\n", written);
    return 2;
  }
  const double ratio = t_extract / t_find;
  std::printf("second extraction of %d sentences %.1f ms, %zu bare finds %.1f ms: %.2fx (target within 10x) [%zu]\n",
              n, t_extract * 1e3, ids.size(), t_find * 1e3, ratio, sink);
  return bench::report("second claim extraction vs bare finds", ratio, 10.0) ? 0 : 1;
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / fmt::format("lumivale-bench-claims-{}", ::getpid());
  fs::remove_all(dir);
  const int rc = run(dir);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return rc;
}
