// Cut detection (hesitations and filler phrases, repetitions and repeated takes, pauses between
// words) over a generated one-hour transcript of about 9,000 words, against one plain pass that
// normalises every word of the same transcript in the same run, timed in turns (median of 21
// each); target: within 30x that pass.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "analysis/cuts/cuts.hpp"
#include "analysis/text/text.hpp"
#include "bench/timing.hpp"

namespace {

using contracts::media::TimecodedTranscript;
using contracts::media::TranscriptSegment;
using contracts::media::Word;

// A consultation-style monologue: accented sentences, hesitations, filler phrases, stammered
// words, a take said twice now and then, and pauses of every length between words.
TimecodedTranscript one_hour(std::size_t target_words) {
  static const std::vector<std::string> sentences = {
      "La hipertensión arterial afecta a uno de cada tres adultos en España.",
      "Eh, o sea, lo importante es medir la presión sentado y tranquilo.",
      "Pues nada, hoy vamos a hablar de las estatinas y de sus efectos.",
      "El el colesterol no siempre sube por la dieta, ¿vale? Depende también de la genética.",
      "Según el último estudio, el ejercicio reduce el riesgo un {} por ciento.",
      "Bueno, a ver, la verdad es que cada paciente es distinto.",
      "Mmm, no conviene dejar el tratamiento sin consultar con tu médico.",
      "En plan, caminar treinta minutos al día ya marca la diferencia.",
  };
  // This unfinished sentence returns word for word at segments 7, 30, 53 and so on, which gives
  // the repetition rules a recurring take to compare.
  const std::string retake = "Si la tensión pasa de ciento cuarenta hay que";
  TimecodedTranscript t;
  t.id = "bench";
  t.session_id = "bench";
  t.language = "es";
  t.engine = "whisper.cpp";
  std::size_t count = 0;
  std::int64_t now = 0;
  constexpr std::int64_t kMs = 1'000'000;
  int i = 0;
  // Whole segments are added until the count is reached, so the transcript can end a few words
  // above the target. Each segment holds at least one word, so the loop ends.
  while (count < target_words) {
    // Only one sentence has a placeholder; fmt ignores the spare argument for the others. Segment
    // 4, for example, says 14 per cent. The format string is picked at run time, hence
    // fmt::runtime.
    std::string text = (i % 23 == 7) ? retake : fmt::format(fmt::runtime(sentences[i % sentences.size()]), 10 + i % 40);
    TranscriptSegment seg;
    seg.id = fmt::format("s{}", i);
    seg.start_ns = now;
    seg.text = text;
    std::size_t from = 0;
    int k = 0;
    while (from < text.size()) {
      std::size_t to = text.find(' ', from);
      // The last word has no space after it, so it runs to the end of the text; from then becomes
      // size + 1 and ends the loop. Punctuation stays attached to its word.
      if (to == std::string::npos) to = text.size();
      Word w;
      w.text = text.substr(from, to - from);
      w.start_ns = now;
      // Words last from 160 to 310 ms in steps of 25, varying with segment and position but
      // without randomness, so each run times the same transcript.
      now += (160 + 25 * ((i + k) % 7)) * kMs;
      w.end_ns = now;
      w.confidence = 0.9f;
      seg.words.push_back(std::move(w));
      // The test for 19 comes first, so a sum such as 114, a multiple of both 19 and 6, gets the
      // 1000 ms pause and not the 250 ms one.
      now += ((i + k) % 19 == 0 ? 1000 : (i + k) % 6 == 0 ? 250 : 30) * kMs;
      from = to + 1;
      ++k;
    }
    count += seg.words.size();
    // The clock has already moved past the pause after the last word, so the segment ends later
    // than that word does. With the 400 ms added next, the silence between segments is 430, 650 or
    // 1400 ms.
    seg.end_ns = now;
    now += 400 * kMs;
    t.segments.push_back(std::move(seg));
    ++i;
  }
  return t;
}

}  // namespace

int main() {
  const TimecodedTranscript transcript = one_hour(9000);
  // Flattened once outside the timing, so the plain side measures normalisation alone.
  const std::vector<Word> words = analysis::cuts::flat_words(transcript);
  const double minutes = static_cast<double>(transcript.segments.back().end_ns) / 60e9;
  std::size_t sink = 0;
  std::size_t cuts = 0;
  const auto turns = bench::in_turns(21, [&] {
    for (const Word& w : words) sink += analysis::text::norm(w.text).size();
  }, [&] {
    const auto fillers = analysis::cuts::filler_cuts(transcript);
    const auto repetitions = analysis::cuts::repetition_cuts(transcript);
    // Flattens the transcript again inside the timed part, so the detection time includes that
    // cost, unlike the plain pass.
    const auto gaps = analysis::cuts::silence_cuts(
        analysis::cuts::silence_ranges_from_words(analysis::cuts::flat_words(transcript)), 900, 150,
        analysis::cuts::kRulesDetector);
    // Assigned and not added up, so the printed figure is the number of cuts of one turn, while
    // sink grows over all turns.
    cuts = fillers.size() + repetitions.size() + gaps.size();
    sink += cuts;
  });
  const double norm = bench::median(turns.a);
  const double detection = bench::median(turns.b);
  const double ratio = detection / norm;
  std::printf("transcripción: %zu palabras, %zu segmentos, %.1f min\n", words.size(), transcript.segments.size(),
              minutes);
  std::printf("norm de cada palabra: %.2f ms\n", norm * 1e3);
  std::printf("detección de cortes (%zu cortes): %.2f ms\n", cuts, detection * 1e3);
  std::printf("proporción: %.1fx (objetivo <= 30x) %s\n", ratio, ratio <= 30.0 ? "OK" : "FUERA");
  const bool met = bench::report("cut detection vs normalising every word", ratio, 30.0);
  // Finding no cuts at all also fails the run, since a detector that returned nothing would look
  // fast.
  return (met && sink > 0 && cuts > 0) ? 0 : 1;
}
