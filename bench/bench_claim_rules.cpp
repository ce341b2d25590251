// Claim rules: `evaluate` of a claim with ten figures against a source with a 1 MiB full text,
// next to the same claim with one figure, timed in turns in the same run (median of 11). The
// numbers of a source are read once per evaluation, not once per figure: target within 1.5x.
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "bench/timing.hpp"
#include "evidence/rules/evaluate.hpp"

namespace {

constexpr int kRuns = 11;
constexpr std::size_t kFullText = 1 << 20;

evidence::rules::EvalContext context() {
  evidence::rules::SourceCtx s;
  s.record.id = "s1";
  s.record.title = "Sodium reduction and blood pressure in adults";
  s.record.validation_status = contracts::evidence::SourceValidationStatus::Validated;
  s.record.evidence_type = contracts::EvidenceType::RandomizedTrial;
  s.text.title = s.record.title;
  s.text.abstract_text = "We randomly assigned 412 adults to a low-sodium diet; systolic pressure fell by 6.2 mm Hg.";
  std::string full;
  for (int i = 0; full.size() < kFullText; ++i)
    full += fmt::format("In visit {} the mean systolic pressure was {}.{} mm Hg (95% CI {} to {}) among {} adults. ", i,
                        100 + i % 60, i % 10, 90 + i % 7, 110 + i % 9, 300 + i % 200);
  s.text.full_text = std::move(full);
  evidence::rules::EvalContext ctx;
  ctx.sources.emplace("s1", std::move(s));
  return ctx;
}

contracts::evidence::Claim claim(std::string text) {
  contracts::evidence::Claim c;
  c.id = "c1";
  c.text = std::move(text);
  contracts::evidence::ClaimLink l;
  l.source_id = "s1";
  c.links.push_back(l);
  return c;
}

}  // namespace

int main() {
  const auto ctx = context();
  const auto one = claim("La presión sistólica bajó 6,2 mm Hg en adultos.");
  const auto ten = claim(
      "La presión sistólica bajó 6,2 mm Hg en 412 adultos, con medias de 101,1, 102,2, 103,3, 104,4, 105,5, "
      "106,6, 107,7 y 108,8 mm Hg y 999 casos.");
  double t1 = 0, t10 = 0;
  std::size_t sink = 0;
  for (int round = 0; round < 2; ++round) {  // the first round warms up
    t1 = bench::median_of(kRuns, [&] { sink += evidence::rules::evaluate(one, ctx).findings.size(); });
    t10 = bench::median_of(kRuns, [&] { sink += evidence::rules::evaluate(ten, ctx).findings.size(); });
  }
  const double ratio = t10 / t1;
  std::printf("evaluate, 1 MiB full text: one figure %.1f ms, ten figures %.1f ms: %.2fx (target within 1.5x) [%zu]\n",
              t1 * 1e3, t10 * 1e3, ratio, sink);
  return bench::report("claim rules, ten figures vs one", ratio, 1.5) ? 0 : 1;
}
