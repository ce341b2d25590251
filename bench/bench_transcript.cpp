// A one-hour transcript (about 1 MB of compact text) read and written through the JSON dialect,
// against nlohmann's parse and dump of the same text: reading must stay within 3x, writing within
// 2x (median of 31 runs each).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "contracts/json/dialect.hpp"
#include "contracts/media_records.hpp"
#include "bench/timing.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using contracts::media::TimecodedTranscript;
// Odd, so the median is a single measured run.
constexpr int kRuns = 31;
constexpr int kSegments = 1200;  // one every 3 s for an hour
constexpr int kWordsPerSegment = 9;

const char* kWords[] = {"el", "paciente", "con", "hipertensión", "debe", "medir", "su", "tensión", "cada",
                        "mañana", "y", "anotar", "los", "valores", "en", "casa"};

// Builds the same transcript on every call, from a fixed seed and fixed ids. `at` runs on through
// all segments, so a word starts where the previous one ended, without gaps or overlaps.
TimecodedTranscript one_hour() {
  TimecodedTranscript t;
  t.id = "01JBENCHTRANSCRIPT000000000";
  t.session_id = "01JBENCHSESSION00000000000";
  t.language = "es";
  t.engine = "whisper.cpp";
  t.model = "ggml-small \xC2\xB7 sha256:0123456789abcdef";
  unsigned seed = 7;
  std::int64_t at = 0;
  for (int s = 0; s < kSegments; ++s) {
    contracts::media::TranscriptSegment seg;
    // The large offset keeps the number at 12 digits, so all segment ids have the same length.
    seg.id = "01JBENCHSEGMENT" + std::to_string(100000000000 + s);
    seg.start_ns = at;
    for (int w = 0; w < kWordsPerSegment; ++w) {
      seed = seed * 1103515245u + 12345u;
      contracts::media::Word word;
      word.text = kWords[(seed >> 16) % 16];
      word.start_ns = at;
      // A word lasts 280 to 376 ms. At about 328 ms on average, nine words take close to 3 s and
      // 1,200 segments about 59 minutes.
      at += 280'000'000 + (seed % 97) * 1'000'000;
      word.end_ns = at;
      // About one word in ten is left without a confidence, so the text covers the optional field
      // both set and unset. The values lie between 0.000 and 0.999.
      if (seed % 10 != 0) word.confidence = static_cast<float>((seed >> 8) % 1000) / 1000.0f;
      if (w) seg.text += ' ';
      seg.text += word.text;
      seg.words.push_back(std::move(word));
    }
    seg.end_ns = at;
    t.segments.push_back(std::move(seg));
  }
  t.created_at = t.updated_at = "2025-01-01T00:00:00Z";
  return t;
}

// Sorts the 31 times and returns the one at index 15. The clock stops before push_back, so storing
// the sample is not timed.
template <class F>
double median_ms(F&& f) {
  std::vector<double> t;
  for (int i = 0; i < kRuns; ++i) {
    auto a = Clock::now();
    f();
    t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench_transcript: %s failed\n", what);
    std::exit(1);
  }
}

// Passes on whether the ratio met its target, which main turns into the exit status. 6 ms against
// 2 ms gives 3.00.
bool report(const char* what, double dialect_ms, double reference_ms, double target) {
  std::printf("%-22s dialect %8.2f ms   nlohmann %8.2f ms   ratio %.2f (target <= %.2f)\n", what, dialect_ms,
              reference_ms, dialect_ms / reference_ms, target);
  return bench::report(std::string("transcript JSON ") + what + " vs nlohmann", dialect_ms / reference_ms, target);
}

}  // namespace

int main() {
  const TimecodedTranscript transcript = one_hour();
  const std::string text = contracts::json::to_text(transcript);
  // Must come before the timing: the read runs use their result without testing it.
  check(contracts::json::from_text<TimecodedTranscript>(text).has_value(), "reading back");
  // Parsed once beforehand, so the dump runs time only the writing.
  const nlohmann::json tree = nlohmann::json::parse(text);
  std::printf("bench_transcript: %d segments, %d words, %zu bytes of compact text\n", kSegments,
              kSegments * kWordsPerSegment, text.size());

  // Collects a size from each run so that the measured work has a visible use and cannot be
  // optimised away; the check after the runs reads it.
  std::size_t sink = 0;
  const double read_ms = median_ms([&] {
    auto r = contracts::json::from_text<TimecodedTranscript>(text);
    sink += r->segments.size();
  });
  const double parse_ms = median_ms([&] { sink += nlohmann::json::parse(text).size(); });
  const double write_ms = median_ms([&] { sink += contracts::json::to_text(transcript).size(); });
  // dump without arguments writes compact text, the same form as the dialect's output.
  const double dump_ms = median_ms([&] { sink += tree.dump().size(); });
  check(sink > 0, "measuring");

  // Both results are stored before they are combined, so the write figures are printed even when
  // reading misses its target.
  const bool read_met = report("read (median)", read_ms, parse_ms, 3.0);
  const bool write_met = report("write (median)", write_ms, dump_ms, 2.0);
  return read_met && write_met ? 0 : 1;
}
