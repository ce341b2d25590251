// A guardian run over 50 DOI watches whose sources all carry a retraction notice (the provider
// calls replaced by answers from the stored sources) on a library holding 10,000 claims from 200
// scripts, each claim citing one of the 50 sources, against one `list_all` of those claims in the
// same run. The first run stores the 50 alerts; the timed runs find them stored and raise nothing
// new, but still gather the claims and pieces resting on every source. Median of 5 each.
// Target: within 3x.
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "bench/timing.hpp"
#include "contracts/evidence_records.hpp"
#include "core/context/context.hpp"
#include "core/secrets/secrets.hpp"
#include "core/store/stored_evidence.hpp"
#include "evidence/db.hpp"
#include "evidence/guardian/run.hpp"
#include "evidence/guardian/store.hpp"

namespace fs = std::filesystem;
namespace ev = contracts::evidence;

namespace {

constexpr int kWatches = 50;
constexpr int kClaims = 10000;
constexpr int kScripts = 200;
constexpr double kTarget = 3.0;

class QuietSink final : public contracts::traits::ProgressSink {
 public:
  bool report(std::optional<float>, std::string_view) override { return true; }
  bool is_cancelled() const override { return false; }
};

int fail(const std::string& what) {
  std::fprintf(stderr, "bench_guardian: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("bench-guardian-" + std::to_string(::getpid()));
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{dir};
  auto made = core::context::AppContext::init(
      {dir / "datos", std::make_shared<core::secrets::MemorySecretStore>(), false, false});
  if (!made) return fail(made.error().log_text());
  const auto& ctx = **made;

  for (int i = 0; i < kWatches; ++i) {
    ev::SourceRecord s;
    s.id = fmt::format("fuente-{:02}", i);
    s.provider = ev::SourceProvider::Crossref;
    s.title = fmt::format("Ensayo aleatorizado número {}", i);
    s.doi = fmt::format("10.1000/banco.{}", i);
    s.notices = {ev::SourceNotice::Retracted};
    s.retrieved_at = s.last_checked_at = "2026-02-03T10:00:00Z";
    if (auto st = evidence::db::put(ctx, s); !st) return fail(st.error().log_text());
    ev::GuardianWatch w;
    w.id = fmt::format("vigilancia-{:02}", i);
    w.kind = ev::WatchKind::Doi;
    w.target = *s.doi;
    w.source_id = s.id;
    w.created_at = "2026-01-01T00:00:00Z";
    if (auto st = evidence::guardian::save_watch(ctx, w); !st) return fail(st.error().log_text());
  }
  for (int i = 0; i < kClaims; ++i) {
    ev::Claim c;
    c.id = fmt::format("afirmacion-{:05}", i);
    c.script_id = fmt::format("guion-{:03}", i % kScripts);
    c.text = fmt::format("El ejercicio regular reduce la tensión arterial en {} mmHg", i % 17 + 2);
    c.created_at = c.updated_at = "2026-01-01T00:00:00Z";
    c.links.push_back(ev::ClaimLink{fmt::format("fuente-{:02}", i % kWatches), std::nullopt, {}, 1});
    if (auto st = evidence::db::put(ctx, c); !st) return fail(st.error().log_text());
  }

  // The providers answer with the stored source as it is: its notice stays, nothing changes.
  evidence::guardian::CheckCalls calls;
  calls.revalidate = [](const core::context::AppContext& c,
                        const std::string& id) -> contracts::Result<evidence::sources::RevalidationResult> {
    auto found = c.store->find<ev::SourceRecord>(id);
    if (!found) return contracts::fail(std::move(found).error());
    if (!*found) return contracts::fail(contracts::AppError::make(contracts::ErrorCode::NotFound, "fuente"));
    return evidence::sources::RevalidationResult{std::move(**found), "OK", {}, false};
  };

  QuietSink sink;
  auto first = evidence::guardian::check_all(ctx, std::nullopt, sink, calls);
  if (!first) return fail(first.error().log_text());
  if (first->checked != kWatches || first->new_alerts != kWatches) {
    return fail(fmt::format("the first run checked {} watches and raised {} alerts", first->checked, first->new_alerts));
  }

  bool ok = true;
  std::size_t listed = 0;
  const double run = bench::median_of(5, [&] {
    auto summary = evidence::guardian::check_all(ctx, std::nullopt, sink, calls);
    ok = ok && summary && summary->checked == kWatches && summary->new_alerts == 0;
  });
  const double list = bench::median_of(5, [&] {
    auto claims = ctx.store->list_all<ev::Claim>(kClaims);
    ok = ok && claims.has_value();
    if (claims) listed = claims->size();
  });
  if (!ok || listed != kClaims) return fail("a run or a listing failed");
  const double ratio = run / list;
  std::printf("guardian run over %d DOI watches with %d claims from %d scripts (median of 5): %.1f ms, one list_all of "
              "the claims %.1f ms, ratio %.2f (target <= %.1f)\n",
              kWatches, kClaims, kScripts, run * 1000, list * 1000, ratio, kTarget);
  return bench::report("guardian run vs listing the claims", ratio, kTarget) ? 0 : 1;
}
