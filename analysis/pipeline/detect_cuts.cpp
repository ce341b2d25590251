/*
 * Builds a session's cut suggestions from two sources, the audio and the transcript. Speech found
 * in the audio, by Silero if possible and otherwise by energy, is inverted into silences, moved to
 * session time and checked against the transcribed words; without usable audio, the gaps between
 * words stand in. Filler and repetition cuts follow when there is a transcript. Everything gathers
 * in one local list that is sorted and handed to the database in a single last step, so stopping
 * earlier stores no cuts.
 */
#include <algorithm>
#include <future>
#include <system_error>

#include "analysis/cuts/cuts.hpp"
#include "analysis/db/db.hpp"
#include "analysis/engine/whisper_engine.hpp"
#include "analysis/models/catalogue.hpp"
#include "analysis/pipeline/pipeline.hpp"
#include "analysis/session_audio/session_audio.hpp"
#include "analysis/timing/timing.hpp"
#include "analysis/wav/wav.hpp"
#include "core/context/context.hpp"
#include "core/proc/runner.hpp"
#include "core/proc/text.hpp"
#include "core/proc/tools.hpp"
#include "core/store/stored_capture.hpp"

namespace analysis::pipeline {

namespace fs = std::filesystem;
using contracts::AppError;
using contracts::ErrorCode;
using contracts::fail;
using contracts::media::CutSuggestion;
using contracts::media::TimeRange;

namespace {

// Applied twice on the audio path, when gaps are collected and again when they become cuts, so
// both calls must keep using the same value.
constexpr std::int64_t kMinSilenceMs = 900;
constexpr std::int64_t kSilenceMarginMs = 200;
constexpr std::string_view kSilencesStep = "Buscando silencios";
constexpr std::string_view kWordsStep = "Buscando muletillas y repeticiones";

AppError silero_failed(std::string_view message) { return AppError::make(ErrorCode::ExternalTool, std::string(message)); }

}  // namespace

// Adds one second per full 64000 bytes to the base: 6400000 bytes with a base of 20 s give 120 s,
// and 63999 bytes add nothing. An unknown size leaves just the base.
std::chrono::milliseconds silero_limit(std::optional<std::uintmax_t> size, std::chrono::milliseconds base) {
  if (!size) return base;
  return base + std::chrono::seconds(static_cast<std::int64_t>(*size / 64000));
}

// Runs the worker and reads its standard output line by line. The first speech message settles the
// result and the first error message fails it; lines that are no message are passed over, and
// output with neither is a failure too.
contracts::Result<std::vector<vad::MsRange>> detect_speech_silero(const fs::path& model, const fs::path& wav,
                                                                  std::chrono::milliseconds limit_base) {
  const auto program = core::proc::find_tool(engine::kWorkerName);
  if (!program) return fail(engine::worker_missing());
  // The error_code form keeps file_size from throwing. After a failure `size` holds no real
  // length, so both uses below test `ec` first.
  std::error_code ec;
  const auto size = fs::file_size(wav, ec);
  core::proc::RunOptions options;
  options.nice = true;
  options.timeout = silero_limit(ec ? std::nullopt : std::optional<std::uintmax_t>(size), limit_base);
  // Bounded like a transcription: the catalogue's memory figure for the model and the audio's share.
  if (auto entry = models::spec(models::kVadModelId)) {
    options.address_space_limit = models::address_space_limit(**entry, ec ? 0 : static_cast<std::uint64_t>(size));
  }
  auto run = core::proc::run(*program, {"vad", "--model", model.string(), "--wav", wav.string()}, std::move(options));
  if (!run) {
    // A timeout gets its own wording for the user; other launch errors keep their original code
    // and text.
    if (run.error().code == ErrorCode::Timeout) return fail(silero_failed("El detector de voz Silero ha tardado demasiado."));
    return fail(std::move(run.error()));
  }
  // The line views below point into this string, so it has to outlive the loop.
  const std::string out = core::proc::utf8_lossy(run->stdout);
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    // A last line without a newline ends at the end of the text; `start` then moves past the size
    // and the loop stops. "a\r\nb" is read as "a" and "b".
    if (end == std::string::npos) end = out.size();
    std::string_view line(out.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = end + 1;
    auto message = asr_protocol::read_message(line);
    if (!message) continue;
    if (const auto* v = std::get_if<asr_protocol::AsrVad>(&*message)) {
      std::vector<vad::MsRange> speech;
      // An empty region list is still a success meaning no speech, which detect_cuts accepts
      // without trying the energy detector.
      for (const auto& r : v->regions) speech.push_back({r.t0_ms, r.t1_ms});
      return speech;
    }
    if (std::holds_alternative<asr_protocol::AsrError>(*message)) {
      return fail(silero_failed("El detector de voz Silero ha fallado."));
    }
  }
  return fail(silero_failed("El detector de voz Silero no ha devuelto resultados."));
}

contracts::Result<std::vector<CutSuggestion>> detect_cuts(core::context::AppContext& ctx, std::string_view session_id,
                                                          contracts::traits::ProgressSink& progress,
                                                          std::chrono::milliseconds silero_base) {
  auto session = ctx.store->get<contracts::capture::RecordingSession>(session_id);
  if (!session) return fail(std::move(session.error()));
  auto transcript = transcript_for(ctx, session_id);
  if (!transcript) return fail(std::move(transcript.error()));

  (void)progress.report(0.05f, kSilencesStep);
  std::vector<CutSuggestion> fresh;
  auto audio = session_audio::analysis_audio_file(ctx, *session, progress);
  // Only cancellation ends the run here. With other audio errors the word gaps are used instead,
  // and with no transcript either, the list handed over at the end is empty.
  if (!audio && audio.error().code == ErrorCode::Cancelled) return fail(std::move(audio.error()));

  if (audio) {
    const auto& track = audio->track;
    const auto& wav = audio->wav;
    const std::int64_t duration_ns = wav_duration_ns(wav);
    // Detector times count from the start of the WAV. This map turns them into session times,
    // which the transcript's words and the stored cuts use.
    const auto map = audio->session_clock ? timing::AudioTimeMap::session_clock()
                                          : timing::AudioTimeMap::for_track(track, duration_ns);
    // Empty optional means no detector has answered; an empty vector inside it means the audio
    // holds no speech. Only the first case starts the energy detector.
    std::optional<std::vector<vad::MsRange>> speech;
    std::int64_t duration_ms = 0;
    std::string detector;
    if (auto model = models::installed_path(*ctx.paths, **models::spec(models::kVadModelId))) {
      // A Silero failure, timeout included, is dropped here and the energy detector takes over, so
      // a broken worker does not fail the job.
      if (auto found = detect_speech_silero(model->first, wav, silero_base)) {
        speech = std::move(*found);
        duration_ms = duration_ns / 1'000'000;
        detector = "silero";
      }
    }
    if (!speech) {
      // Decoding runs on its own thread while this one waits in get(), which rethrows whatever was
      // thrown there; the catch turns it into an internal error.
      auto read = std::async(std::launch::async, [path = wav] { return analysis::wav::read_wav(path); });
      tl::expected<analysis::wav::WavAudio, analysis::wav::WavError> decoded;
      try {
        decoded = read.get();
      } catch (const std::exception& e) {
        return fail(AppError::internal(e.what()));
      }
      if (!decoded) return fail(decoded.error().to_app_error());
      duration_ms = vad::duration_ms(*decoded);
      // Capturing `decoded` by reference works because get() returns only after the task has
      // ended, with `decoded` still in scope.
      auto find = std::async(std::launch::async, [&decoded] { return vad::detect_speech(*decoded); });
      try {
        speech = find.get();
      } catch (const std::exception& e) {
        return fail(AppError::internal(e.what()));
      }
      detector = "vad-energy";
    }
    const auto gaps = vad::silences(*speech, duration_ms, kMinSilenceMs);
    const auto ranges = cuts::silences_to_session(gaps, [&map](std::int64_t t) { return map.to_session(t); });
    auto silence = cuts::silence_cuts(ranges, kMinSilenceMs, kSilenceMarginMs, detector);
    if (*transcript) {
      // Guards against quiet words the detector missed: a silence holding the midpoint of a
      // transcribed word is dropped. A word from 1000 to 1400 has its midpoint at 1200, so a cut
      // over [900, 1200) stays and one over [1200, 2000) goes. Touching only a word's edge is
      // allowed.
      std::vector<std::int64_t> mids;
      for (const auto& seg : (*transcript)->segments) {
        for (const auto& w : seg.words) mids.push_back(w.start_ns + (w.end_ns - w.start_ns) / 2);
      }
      std::erase_if(silence, [&](const CutSuggestion& c) {
        return std::any_of(mids.begin(), mids.end(),
                           [&](std::int64_t m) { return c.range.start_ns <= m && m < c.range.end_ns; });
      });
    }
    for (auto& c : silence) fresh.push_back(std::move(c));
  } else if (*transcript) {
    // Word times are already in session time, so this path needs no map, and no check against
    // words since the gaps come from them.
    const auto gaps = cuts::silence_ranges_from_words(cuts::flat_words(**transcript));
    for (auto& c : cuts::silence_cuts(gaps, kMinSilenceMs, kSilenceMarginMs, "transcript-gaps")) {
      fresh.push_back(std::move(c));
    }
  }

  // Last check before the write; a cancel noticed here leaves the session's stored cuts as they
  // were.
  if (progress.is_cancelled()) return fail(AppError::cancelled());
  (void)progress.report(0.7f, kWordsStep);
  if (*transcript) {
    for (auto& c : cuts::filler_cuts(**transcript)) fresh.push_back(std::move(c));
    for (auto& c : cuts::repetition_cuts(**transcript)) fresh.push_back(std::move(c));
  }
  // Stable, so cuts with the same start keep the order they were added in: silence, filler,
  // repetition.
  std::stable_sort(fresh.begin(), fresh.end(),
                   [](const CutSuggestion& a, const CutSuggestion& b) { return a.range.start_ns < b.range.start_ns; });
  return db::replace_detected(ctx, session_id, std::move(fresh));
}

}  // namespace analysis::pipeline
