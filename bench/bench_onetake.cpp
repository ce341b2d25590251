// The one-take plan of a two-hour talk (1,500 transcript segments) with 200 clip candidates and
// 500 claims, against one sentence split and one matching-form pass over the same transcript text
// in the same run: the builder compares every passage with every one kept before it and every
// claim with every excerpt, so it must prepare each text once rather than inside those loops.
// Target: within 10x.
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/timing.hpp"
#include "library/onetake/onetake.hpp"
#include "library/textutil/textutil.hpp"

namespace {

namespace ot = library::onetake;
using contracts::media::ClipCandidate;
using contracts::media::TimecodedTranscript;

// The sizes fix how the generated data lines up: a segment lasts 4.8 s, and the integer arithmetic
// below relies on there being more segments than candidates, so that each candidate gets at least
// one.
constexpr int kSegments = 1500;
constexpr int kCandidates = 200;
constexpr int kClaims = 500;
constexpr int kDisclosures = 20;
constexpr std::int64_t kSegmentNs = 4'800'000'000;  // 1,500 × 4.8 s = two hours

const char* const kWords[] = {"presión", "arterial", "corazón", "ejercicio", "caminar", "dieta", "sueño",
                              "estudio", "pacientes", "riesgo", "tensión", "médico", "análisis", "vacuna",
                              "salud", "evidencia", "ensayo", "consulta", "síntoma", "tratamiento"};

// Builds repeatable text from the index alone. The step of 3 shares no factor with the 20 words,
// so the 13 words of one segment all differ; segments 20 apart pick the same words and differ by
// their numbers.
std::string segment_text(int i) {
  std::string s;
  for (int w = 0; w < 13; ++w) {
    if (w) s += ' ';
    s += kWords[(i * 7 + w * 3) % 20];
    // Applies to words 1, 5 and 9, with the number joined to the word without a space: segment 0
    // gets "ejercicio1" as its second word. As w stays below 13, i * 13 + w never repeats across
    // segments.
    if (w % 4 == 1) s += fmt::format("{}", i * 13 + w);
    // The full stop after the seventh word puts a sentence boundary inside each segment, so
    // sentences and segments do not coincide one to one.
    if (w == 6) s += i % 9 == 0 ? ". Los datos sugieren que" : ". Además,";
  }
  return s + (i % 5 == 0 ? "?" : ".");
}

int run() {
  TimecodedTranscript transcript;
  transcript.id = "t";
  transcript.session_id = "s";
  std::string full;
  for (int i = 0; i < kSegments; ++i) {
    contracts::media::TranscriptSegment seg;
    seg.id = fmt::format("g{}", i);
    seg.start_ns = i * kSegmentNs;
    // Ends 0.3 s before the next start: segment 0 runs from 0 to 4.5 s and segment 1 starts at 4.8
    // s.
    seg.end_ns = seg.start_ns + kSegmentNs - 300'000'000;
    seg.text = segment_text(i);
    if (i) full += ' ';
    full += seg.text;
    transcript.segments.push_back(std::move(seg));
  }
  std::vector<ClipCandidate> candidates;
  // Integer division gives 1500 / 200 = 7 segments per candidate. The highest index used is 199 *
  // 7 + 6 = 1399, so the last 100 segments belong to no candidate.
  const int per = kSegments / kCandidates;
  for (int c = 0; c < kCandidates; ++c) {
    ClipCandidate cand;
    cand.id = fmt::format("c{}", c);
    cand.session_id = "s";
    cand.title = fmt::format("Clip {}", c);
    std::string text;
    for (int k = 0; k < per; ++k) {
      const auto& seg = transcript.segments[static_cast<std::size_t>(c * per + k)];
      if (k) text += ' ';
      text += seg.text;
      cand.transcript_segment_ids.push_back(seg.id);
    }
    cand.range = {transcript.segments[static_cast<std::size_t>(c * per)].start_ns,
                  transcript.segments[static_cast<std::size_t>(c * per + per - 1)].end_ns};
    cand.source_text = std::move(text);
    // Scores start between 40 and 89 and repeat every 50 candidates, which leaves ties for the
    // builder to order.
    const float s = static_cast<float>(40 + c % 50);
    cand.scores = {s, s + 1, s + 2, s + 3};
    // The two patterns overlap on purpose-free multiples of 70: candidates 0, 70 and 140 are
    // accepted and yet fail the safety check, while the others combine the flags differently.
    cand.editorial_safety.passed = c % 10 != 0;
    cand.status = c % 7 == 0 ? contracts::media::CandidateStatus::Accepted : contracts::media::CandidateStatus::Proposed;
    candidates.push_back(std::move(cand));
  }
  std::vector<contracts::evidence::Claim> claims;
  for (int i = 0; i < kClaims; ++i) {
    contracts::evidence::Claim claim;
    claim.id = fmt::format("claim{}", i);
    // Claims start every 14.4 s, the length of three segments. The last, 499 * 14.4 = 7185.6 s,
    // still lies inside the 7200 s, so the modulo only matters if the constants change.
    const std::int64_t at = (i * 14'400'000'000LL) % (kSegments * kSegmentNs);
    claim.media_time_range = contracts::privacy::TimeRange{at, at + 3'000'000'000};
    for (int l = 0; l < 2; ++l) {
      contracts::evidence::ClaimLink link;
      // The offset of 17 gives both links of a claim different sources out of 120: claim 110 links
      // to src110 and src7.
      link.source_id = fmt::format("src{}", (i + l * 17) % 120);
      claim.links.push_back(link);
    }
    claims.push_back(std::move(claim));
  }
  std::vector<contracts::ConflictDisclosure> disclosures;
  for (int i = 0; i < kDisclosures; ++i) {
    contracts::ConflictDisclosure d;
    d.entity = fmt::format("Laboratorio {}", i);
    d.products = {fmt::format("producto{}", i), kWords[i % 20]};
    d.topics = {"hipertensión", "colesterol"};
    d.statement = fmt::format("Declaración {}.", i);
    d.sponsored_content = i == 3;
    disclosures.push_back(std::move(d));
  }
  contracts::capture::RecordingSession session;
  session.id = "s";
  session.title = "Charla de dos horas";

  // Collects a size from every timed call and is printed at the end, so the results count as used.
  std::size_t sink = 0;
  const auto turns = bench::in_turns(
      7,
      [&] {
        const auto plan = ot::build_plan(session, &transcript, candidates, claims, disclosures, {});
        sink += plan.proposals.size() + plan.clip_candidates_used;
      },
      [&] { sink += library::textutil::sentences(full).size() + library::textutil::normalize(full).size(); });
  // Built once more outside the timed turns, only to have a plan whose counts can be printed.
  const auto plan = ot::build_plan(session, &transcript, candidates, claims, disclosures, {});
  const double build = bench::median(turns.a);
  const double base = bench::median(turns.b);
  std::printf("build_plan: %zu proposals from %u clip passages, %.1f ms; one sentences + normalize pass over %zu "
              "bytes: %.1f ms (%zu)\n",
              plan.proposals.size(), plan.clip_candidates_used, build * 1e3, full.size(), base * 1e3, sink % 10);
  return bench::report("onetake_build_plan", build / base, 10.0) ? 0 : 1;
}

}  // namespace

int main() { return run(); }
