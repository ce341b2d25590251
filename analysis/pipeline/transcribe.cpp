/*
 * Turns a session's audio into its stored transcript, with word times on the session's clock. The
 * run picks an engine, prepares the analysis audio, gathers vocabulary from the database and from
 * the scripts named by the session's markers, and transcribes. Word times stay in audio time while
 * they are snapped to detected speech, and only then are mapped to session time; the order matters
 * because the silences are measured on the audio. The result takes over the identity of an earlier
 * transcript, which is saved as a snapshot first.
 */
#include <algorithm>
#include <future>
#include <set>

#include "analysis/cloud/engine.hpp"
#include "analysis/db/db.hpp"
#include "analysis/engine/words.hpp"
#include "analysis/pipeline/pipeline.hpp"
#include "analysis/session_audio/session_audio.hpp"
#include "analysis/text/text.hpp"
#include "analysis/text/unicode.hpp"
#include "analysis/timing/timing.hpp"
#include "analysis/wav/wav.hpp"
#include "core/context/context.hpp"
#include "core/proc/text.hpp"
#include "core/store/stored_capture.hpp"
#include "core/store/stored_media.hpp"
#include "core/store/stored_script.hpp"

namespace analysis::pipeline {

using contracts::AppError;
using contracts::fail;
using contracts::capture::RecordingSession;
using contracts::media::TimecodedTranscript;
using contracts::media::Word;

namespace {

// This caps the script terms only; the database vocabulary added by `transcribe_session` is not
// counted.
constexpr std::size_t kMaxScriptTerms = 40;
// Counted in code points of the normalised word, so an accented letter does not count double for
// its bytes.
constexpr std::size_t kShortestTerm = 10;
constexpr std::int64_t kSnapSilenceMs = 300;

// The word without the characters that are neither letters nor digits at either end.
std::string_view trim_to_alnum(std::string_view word) {
  // These are byte offsets: `first` is where the first letter or digit starts and `last_end` is
  // just past the last one. In "¿qué?" they become 2 and 6, which yields the four bytes of "qué".
  // Signs inside the word are kept, and the result is a view into the caller's text.
  std::size_t first = std::string_view::npos;
  std::size_t last_end = 0;
  for (std::size_t i = 0; i < word.size();) {
    const std::size_t at = i;
    if (text::is_alnum_cp(text::next_cp(word, i))) {
      if (first == std::string_view::npos) first = at;
      last_end = i;
    }
  }
  if (first == std::string_view::npos) return {};
  return word.substr(first, last_end - first);
}

// The silences of at least 300 ms of the WAV; none when it cannot be read.
std::optional<std::vector<vad::MsRange>> wav_silences(const std::filesystem::path& wav) {
  auto audio = analysis::wav::read_wav(wav);
  if (!audio) return std::nullopt;
  return vad::silences(vad::detect_speech(*audio), vad::duration_ms(*audio), kSnapSilenceMs);
}

}  // namespace

std::vector<std::string> session_script_terms(core::context::AppContext& ctx, const RecordingSession& session) {
  std::vector<std::string> ids;
  for (const auto& m : session.markers) {
    if (m.script_id) ids.push_back(*m.script_id);
  }
  // Several markers may name the same script, and `unique` only drops neighbours, hence the sort.
  // It also makes the term order depend on the ids and not on the markers.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

  std::set<std::string> seen;
  std::vector<std::string> out;
  for (const auto& id : ids) {
    auto script = ctx.store->find<contracts::Script>(id);
    // Terms are only a help to recognition, so a script that cannot be read or no longer exists is
    // skipped without failing the transcription.
    if (!script || !*script) continue;
    for (const auto& scene : (*script)->scenes) {
      for (const auto& block : scene.blocks) {
        for (const auto& hint : block.pronunciation) {
          // Pronunciation hints skip the length and stopword tests below. Entering them in `seen`
          // first keeps the same word in the block's text from being added again.
          if (seen.insert(text::norm(hint.term)).second) out.push_back(hint.term);
        }
        for (const auto& word : text::split_ws(block.text)) {
          const std::string_view trimmed = trim_to_alnum(word);
          const std::string key = text::norm(trimmed);
          if (text::cp_len(key) < kShortestTerm || text::is_stopword(key) || seen.count(key)) continue;
          seen.insert(key);
          out.emplace_back(trimmed);
        }
      }
    }
  }
  // The cut keeps the earliest terms, so when there are too many, the scripts with the lowest ids
  // win.
  if (out.size() > kMaxScriptTerms) out.resize(kMaxScriptTerms);
  return out;
}

contracts::Result<TimecodedTranscript> transcribe_session(core::context::AppContext& ctx,
                                                          contracts::traits::ProgressSink& progress,
                                                          const TranscribeArgs& args) {
  auto session = ctx.store->get<RecordingSession>(args.session_id);
  if (!session) return fail(std::move(session.error()));

  std::optional<cloud::TranscriptionMode> requested = args.mode;
  // Naming a model without a mode means local transcription; an explicit mode wins over the model.
  if (!requested && args.model_id) requested = cloud::TranscriptionMode::Local;
  auto engine = cloud::engine_for(ctx, requested);
  if (!engine) return fail(std::move(engine.error()));

  (void)progress.report(0.01f, kPrepareStep);
  auto audio = session_audio::analysis_audio_file(ctx, *session, progress);
  if (!audio) return fail(std::move(audio.error()));
  const auto& track = audio->track;
  const auto& wav = audio->wav;
  // The same map is used both ways: marker times go from session to audio, and word times come
  // back from audio to session.
  const auto map = audio->session_clock ? timing::AudioTimeMap::session_clock()
                                        : timing::AudioTimeMap::for_track(track, wav_duration_ns(wav));

  auto vocab = db::vocabulary(ctx);
  if (!vocab) return fail(std::move(vocab.error()));
  contracts::traits::TranscriptionOptions options;
  options.vocabulary = vocab->terms;
  for (auto& term : session_script_terms(ctx, *session)) options.vocabulary.push_back(std::move(term));
  options.replacements = vocab->replacements;
  options.model = args.model_id;
  options.language = "es";
  // A missing or blank language leaves the Spanish default in place.
  if (args.language && !core::proc::trim_ws(*args.language).empty()) options.language = *args.language;

  // Good takes only: the cloud engine plans just the speech of the takes the speaker marked.
  if (auto* cloud_engine = dynamic_cast<cloud::CloudTranscriptionEngine*>(engine->get());
      cloud_engine && args.only_good_takes.value_or(false)) {
    std::vector<std::int64_t> marks;
    for (const auto& m : session->markers) {
      // Markers are in session nanoseconds while the engine's marks are milliseconds of audio, so
      // an audio time of 5,000,000,000 ns becomes 5000.
      if (m.kind == contracts::capture::MarkerKind::GoodTake) marks.push_back(map.to_audio(m.at_ns) / 1'000'000);
    }
    cloud_engine->good_take_marks = std::move(marks);
  }
  auto transcript = (*engine)->transcribe(session->id, wav, 0, options, progress);
  if (!transcript) {
    if (dynamic_cast<cloud::CloudTranscriptionEngine*>(engine->get()))
      return fail(cloud::actionable(ctx, std::move(transcript.error())));
    return fail(std::move(transcript.error()));
  }
  if (progress.is_cancelled()) return fail(AppError::cancelled());

  (void)progress.report(0.99f, kSnapStep);
  auto silences = std::async(std::launch::async, [path = wav] { return wav_silences(path); });
  std::optional<std::vector<vad::MsRange>> found;
  // An exception thrown in the task comes out of `get()`; here it becomes an ordinary error
  // result.
  try {
    found = silences.get();
  } catch (const std::exception& e) {
    return fail(AppError::internal(e.what()));
  }
  // If the WAV could not be read for silences, the engine's own words and segments stand as they
  // are. Otherwise all words are pooled, snapped and cut into new segments, since moved words may
  // no longer fit the old ones.
  if (found) {
    std::vector<Word> words;
    for (auto& seg : transcript->segments) {
      for (auto& w : seg.words) words.push_back(std::move(w));
    }
    timing::snap_words_to_speech(words, *found);
    transcript->segments = engine::resegment(std::move(words));
  }

  for (auto& seg : transcript->segments) {
    for (auto& w : seg.words) {
      w.start_ns = map.to_session(w.start_ns);
      // Start and end are mapped separately, so the end is held at or after the start to keep a
      // word's length from going negative.
      w.end_ns = std::max(map.to_session(w.end_ns), w.start_ns);
    }
    // Bounds are taken from the words already mapped, so a segment matches its first and last word
    // exactly. A segment without words has only its own times to map.
    if (!seg.words.empty()) {
      seg.start_ns = seg.words.front().start_ns;
      seg.end_ns = seg.words.back().end_ns;
    } else {
      seg.start_ns = map.to_session(seg.start_ns);
      seg.end_ns = map.to_session(seg.end_ns);
    }
  }

  auto previous = transcript_for(ctx, session->id);
  if (!previous) return fail(std::move(previous.error()));
  if (*previous) {
    const auto& old = **previous;
    // The snapshot must succeed before the put below: if it fails, the run ends with the old
    // transcript still in the store. Reusing the old id and creation time keeps it the same record
    // for whatever refers to it.
    if (auto st = ctx.store->snapshot("transcript", old.id, kHistorySummary, old); !st) return fail(std::move(st.error()));
    transcript->id = old.id;
    transcript->created_at = old.created_at;
  }
  if (auto st = ctx.store->put(*transcript); !st) return fail(std::move(st.error()));
  return std::move(*transcript);
}

}  // namespace analysis::pipeline
