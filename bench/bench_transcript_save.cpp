// Saving a user's edit of a one-hour transcript (about 1 MB of compact text, 12 clip candidates in
// the session) through the "analysis.transcript_save" command, against one plain store write of the
// same transcript in the same run; target: within 5x. Each save changes one sentence, so every run
// keeps a history version, writes the transcript and re-evaluates the candidates. The two are
// timed in turns and the figures are means over 30 runs each: SQLite copies its write-ahead log
// into the database every 4 MB or so, which falls more often on a save (two writes each) than on
// a plain write, so medians would leave that cost out of the plain writes only. The medians are
// printed too.
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "analysis/register.hpp"
#include "bench/timing.hpp"
#include "contracts/json/dialect.hpp"
#include "contracts/media_records.hpp"
#include "core/context/context.hpp"
#include "core/router/router.hpp"
#include "core/secrets/secrets.hpp"
#include "core/store/stored_media.hpp"

namespace {

using contracts::media::ClipCandidate;
using contracts::media::TimecodedTranscript;
using contracts::media::TranscriptSegment;
using contracts::media::Word;

constexpr int kRuns = 30;
constexpr int kSegments = 1200;  // one every 3 s for an hour
constexpr std::int64_t kMs = 1'000'000;

const char* const kSentences[] = {
    "La hipertensión arterial afecta a uno de cada tres adultos en España.",
    "No conviene dejar el tratamiento sin consultar con tu médico.",
    "Según el último estudio el ejercicio reduce el riesgo un veinte por ciento.",
    "Caminar treinta minutos al día ya marca la diferencia.",
    "Si la tensión pasa de ciento cuarenta hay que repetir la medida.",
    "Esto no significa que todos los pacientes necesiten pastillas.",
};

TimecodedTranscript one_hour() {
  TimecodedTranscript t;
  t.id = "01JBENCHSAVETRANSCRIPT0000";
  t.session_id = "01JBENCHSAVESESSION0000000";
  t.language = "es";
  t.engine = "whisper.cpp";
  t.created_at = t.updated_at = "2025-01-01T00:00:00.000Z";
  std::int64_t at = 0;
  for (int s = 0; s < kSegments; ++s) {
    TranscriptSegment seg;
    seg.id = fmt::format("01JBENCHSAVESEGMENT{:07}", s);
    seg.start_ns = at;
    seg.text = kSentences[s % 6];
    std::size_t from = 0;
    while (from < seg.text.size()) {
      std::size_t to = seg.text.find(' ', from);
      if (to == std::string::npos) to = seg.text.size();
      Word w{seg.text.substr(from, to - from), at, at + 240 * kMs, 0.875f};
      at = w.end_ns + 20 * kMs;
      seg.words.push_back(std::move(w));
      from = to + 1;
    }
    seg.end_ns = at;
    at += 200 * kMs;
    t.segments.push_back(std::move(seg));
  }
  return t;
}

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench_transcript_save: %s\n", what);
    std::exit(1);
  }
}

}  // namespace

int main() {
  char pattern[] = "/tmp/lumivale-bench-save-XXXXXX";
  check(::mkdtemp(pattern) != nullptr, "no temporary folder");
  const std::filesystem::path dir(pattern);
  int status = 1;
  {
    auto made = core::context::AppContext::init(
        {dir / "datos", std::make_shared<core::secrets::MemorySecretStore>(), false, false});
    check(made.has_value(), "the context did not start");
    const std::shared_ptr<core::context::AppContext> ctx = *made;
    core::router::CommandRouter router;
    analysis::register_area(ctx, router, [](std::string_view) { return false; });

    TimecodedTranscript transcript = one_hour();
    check(ctx->store->put(transcript).has_value(), "the transcript was not stored");
    const std::size_t bytes = contracts::json::to_text(transcript).size();
    // Twelve candidates spread over the hour, 45 s each.
    for (int k = 0; k < 12; ++k) {
      ClipCandidate c;
      c.id = fmt::format("01JBENCHSAVECANDIDATE{:05}", k);
      c.session_id = transcript.session_id;
      c.title = "Clip";
      c.range = {(k * 300 + 10) * 1000 * kMs, (k * 300 + 55) * 1000 * kMs};
      c.proposed_by = "rules";
      c.created_at = "2025-01-01T00:00:00.000Z";
      check(ctx->store->put(c).has_value(), "a candidate was not stored");
    }

    // The saves alternate between two wordings of one sentence of the first candidate's range, so
    // each one changes the stored transcript. The arguments' texts are written beforehand.
    std::string args[2];
    for (int k = 0; k < 2; ++k) {
      TimecodedTranscript edit = transcript;
      edit.segments[5].text = k == 0 ? "Caminar una hora al día ya marca la diferencia."
                                     : "Caminar treinta minutos al día ya marca la diferencia.";
      args[k] = contracts::json::to_text(edit);
    }
    int run = 0;
    bool saved = true;
    bool put = true;
    const auto turns = bench::in_turns(
        kRuns,
        [&] {
          auto got = router.dispatch(ctx, "analysis.transcript_save", args[run++ % 2]);
          saved = saved && got.has_value();
        },
        [&] { put = ctx->store->put(transcript).has_value() && put; });
    check(saved, "a save failed");
    check(put, "a plain write failed");

    const double save = bench::mean(turns.a);
    const double plain = bench::mean(turns.b);
    const double ratio = save / plain;
    std::printf("transcripción: %d segmentos, %zu bytes, 12 candidatos\n", kSegments, bytes);
    std::printf("analysis.transcript_save: media %.2f ms, mediana %.2f ms\n", save * 1e3, bench::median(turns.a) * 1e3);
    std::printf("RecordStore::put: media %.2f ms, mediana %.2f ms\n", plain * 1e3, bench::median(turns.b) * 1e3);
    std::printf("proporción: %.2fx (objetivo <= 5x) %s\n", ratio, ratio <= 5.0 ? "OK" : "FUERA");
    status = bench::report("edited one-hour transcript save vs plain store write", ratio, 5.0) ? 0 : 1;
  }
  std::filesystem::remove_all(dir);
  return status;
}
