// The editing assistant's batch check of a full answer of 40 cuts over a 10-minute transcript
// (every cut reaching the safety review over the whole transcript with that cut made, after one
// review of the edit as it stands, which every cut of the batch compares with), against those 41
// safety reviews run alone in the same run, timed in turns (median of 11 each); target: within
// 1.3x, that is, the checks around the reviews cost at most 30 % more.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "analysis/safety/safety.hpp"
#include "bench/timing.hpp"
#include "media/assistant/util.hpp"
#include "media/assistant/validate.hpp"

namespace {

using contracts::media::TimecodedTranscript;
using contracts::media::TimeRange;
using contracts::media::TranscriptSegment;
using contracts::media::Word;
using media::assistant::AssistantContext;
using media::assistant::RawOp;

constexpr std::int64_t kMs = 1'000'000;

// Plain statements of a talk on adult vaccination: nothing a cut may not take away.
const std::vector<std::string>& sentences() {
  static const std::vector<std::string> list = {
      "Hoy repasamos la vacunación de adultos en atención primaria.",
      "La campaña empieza en otoño en los centros de salud.",
      "El equipo de enfermería organiza las citas por teléfono.",
      "La vacuna se conserva en la nevera del centro.",
      "Las personas mayores reciben la invitación por carta.",
      "El profesional revisa el historial antes de vacunar.",
      "La administración se hace en el brazo con una aguja fina.",
      "Después de vacunar se espera un rato en la sala.",
      "La información está disponible en la página del servicio.",
      "Muchas familias preguntan por el calendario del próximo curso.",
  };
  return list;
}

// About ten minutes: a sentence of 300-ms words, then a pause of 0.6 s to 1.4 s.
TimecodedTranscript ten_minutes() {
  TimecodedTranscript t;
  t.id = "bench";
  t.session_id = "S1";
  t.language = "es";
  t.engine = "whisper.cpp";
  std::int64_t now = 0;
  for (int i = 0; now < 600'000 * kMs; ++i) {
    const std::string& text = sentences()[static_cast<std::size_t>(i) % sentences().size()];
    TranscriptSegment seg;
    seg.id = fmt::format("g{}", i);
    seg.text = text;
    seg.start_ns = now;
    std::size_t from = 0;
    while (from < text.size()) {
      auto to = text.find(' ', from);
      if (to == std::string::npos) to = text.size();
      seg.words.push_back(Word{text.substr(from, to - from), now, now + 300 * kMs, 0.9f});
      now += 300 * kMs;
      from = to + 1;
    }
    seg.end_ns = now;
    now += (600 + 200 * (i % 5)) * kMs;
    t.segments.push_back(std::move(seg));
  }
  return t;
}

// The edit shows the whole session but for two pauses already cut out, after sentences 50 and 100.
AssistantContext context(const TimecodedTranscript& transcript) {
  const auto& seg = transcript.segments;
  const std::vector<TimeRange> shown = {{0, seg[50].end_ns + 100 * kMs},
                                        {seg[51].start_ns - 100 * kMs, seg[100].end_ns + 100 * kMs},
                                        {seg[101].start_ns - 100 * kMs, seg.back().end_ns}};
  contracts::media::EditDecisionList edl;
  edl.id = "E1";
  edl.session_id = "S1";
  contracts::media::EdlTrack audio;
  audio.id = "audio";
  audio.kind = contracts::media::EdlTrackKind::Audio;
  std::int64_t at = 0;
  for (const auto& r : shown) {
    contracts::media::Media m;
    m.session_id = "S1";
    m.track_id = "mic";
    m.source = r;
    audio.items.push_back(contracts::media::EdlItem{fmt::format("i{}", audio.items.size()), {at, at + r.end_ns - r.start_ns}, m, true});
    at += r.end_ns - r.start_ns;
  }
  edl.duration_ns = at;
  edl.tracks.push_back(std::move(audio));
  media::assistant::Parts parts;
  parts.transcript = transcript;
  return AssistantContext::build(std::move(edl), std::move(parts));
}

}  // namespace

int main() {
  const auto transcript = ten_minutes();
  const auto ctx = context(transcript);
  // Forty cuts, each of one whole sentence (every third from the third), as an answer gives them.
  std::vector<RawOp> answer;
  for (std::size_t k = 0; k < 40; ++k) {
    const auto& s = ctx.sentences[3 * k + 3];
    RawOp op;
    op.type = "CUT";
    op.start_ms = media::assistant::util::ns_to_ms(s.start_ns);
    op.end_ms = media::assistant::util::ns_to_ms(s.end_ns);
    op.reason = "Frase prescindible";
    answer.push_back(std::move(op));
  }
  const auto first = media::assistant::validate::validate_all(ctx, answer);
  if (first.proposals.size() != answer.size()) {
    std::printf("solo %zu de %zu cortes llegan a la revisión\n", first.proposals.size(), answer.size());
    for (const auto& r : first.rejections) std::printf("  %s: %s\n", r.rule.c_str(), r.reason.c_str());
    return 1;
  }
  std::vector<TimeRange> cuts;
  for (const auto& p : first.proposals) cuts.push_back(p.session_range);

  std::size_t sink = 0;
  const auto turns = bench::in_turns(
      11,
      [&] {
        sink += analysis::safety::evaluate(transcript.segments, ctx.session_span, ctx.removed).issues.size();
        for (const auto& cut : cuts) {
          auto with_cut = ctx.removed;
          with_cut.push_back(cut);
          sink += analysis::safety::evaluate(transcript.segments, ctx.session_span, with_cut).issues.size();
        }
      },
      [&] { sink += media::assistant::validate::validate_all(ctx, answer).proposals.size(); });
  std::size_t words = 0;
  for (const auto& s : transcript.segments) words += s.words.size();
  const double reviews = bench::median(turns.a);
  const double batch = bench::median(turns.b);
  const double ratio = batch / reviews;
  std::printf("transcripción: %zu frases, %zu palabras, %.1f min; pieza de %.1f min\n", transcript.segments.size(),
              words, static_cast<double>(transcript.segments.back().end_ns) / 60e9,
              static_cast<double>(ctx.edl.duration_ns) / 60e9);
  std::printf("41 revisiones solas: %.2f ms\n", reviews * 1e3);
  std::printf("validate_all de 40 cortes: %.2f ms\n", batch * 1e3);
  const bool met = bench::report("assistant batch of 40 cuts vs its 41 safety reviews alone", ratio, 1.3);
  return (met && sink > 0) ? 0 : 1;
}
