// The transcription and cut-detection jobs on a real context: payload reading, the engine choice,
// a session of FFmpeg-made segments transcribed by a stand-in engine (times mapped back to the
// session, history kept, cancellation), script terms, the three silence detectors, the job
// commands through the router, and the shared helpers.
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/db/db.hpp"
#include "contracts/ids.hpp"
#include "analysis/engine/whisper_engine.hpp"
#include "analysis/jobs.hpp"
#include "analysis/models/catalogue.hpp"
#include "analysis/pipeline/pipeline.hpp"
#include "analysis/session_audio/session_audio.hpp"
#include "analysis/tests/analysis_fixture.hpp"
#include "analysis/tests/model_generator.hpp"
#include "core/router/router.hpp"
#include "core/settings/settings.hpp"
#include "core/store/stored_capture.hpp"
#include "core/store/stored_media.hpp"
#include "core/store/stored_script.hpp"
#include "contracts/testing/dirs.hpp"

namespace pipeline_test {

namespace {

namespace fs = std::filesystem;
namespace pipeline = analysis::pipeline;
using analysis_test::segment;
using analysis_test::track;
using contracts::ErrorCode;
using contracts::capture::RecordingSession;
using contracts::capture::TrackKind;
using contracts::media::CutReason;
using contracts::media::TimecodedTranscript;
using contracts::media::TranscriptSegment;
using contracts::media::TimeRange;
using contracts::media::Word;

// Session and word times in these tests are whole nanoseconds; these two constants keep them
// readable.
constexpr std::int64_t kS = 1'000'000'000;
constexpr std::int64_t kMs = 1'000'000;

// Only the session id is required when a stored payload is read. Any other field of the wrong type
// or with an unknown value falls back to its default, unlike the router commands tested further
// down, which refuse such arguments.
TEST(Payloads, LenientReading) {
  for (const char* bad : {R"(null)", R"([])", R"({})", R"({"session_id":42})", R"({"session_id":null})"}) {
    auto got = analysis::payload_session(nlohmann::json::parse(bad));
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().code, ErrorCode::InvalidInput);
    EXPECT_EQ(got.error().message, "Falta la sesión.");
    EXPECT_FALSE(analysis::payload_transcribe(nlohmann::json::parse(bad)));
  }
  // An empty id is still a string, so reading the payload accepts it.
  EXPECT_EQ(*analysis::payload_session(nlohmann::json::parse(R"({"session_id":""})")), "");

  // One fault per field: a number for the language, a null model, an unknown mode, text for a flag
  // and an extra key. The result must equal arguments that hold nothing but the session.
  auto odd = analysis::payload_transcribe(nlohmann::json::parse(
      R"({"session_id":"s","language":3,"model_id":null,"mode":"nube","only_good_takes":"yes","extra":1})"));
  ASSERT_TRUE(odd);
  EXPECT_EQ(*odd, analysis::TranscribeArgs{"s"});
  auto full = analysis::payload_transcribe(nlohmann::json::parse(
      R"({"session_id":"s","language":" en ","model_id":"whisper-tiny","mode":"local","only_good_takes":true})"));
  ASSERT_TRUE(full);
  // The spaces survive, because reading does not trim.
  EXPECT_EQ(full->language, " en ");
  EXPECT_EQ(full->model_id, "whisper-tiny");
  EXPECT_EQ(full->mode, analysis::cloud::TranscriptionMode::Local);
  EXPECT_EQ(full->only_good_takes, true);
}

TEST(MediaChecks, ContainersAndStreams) {
  using analysis::media_io::is_media_container;
  // The argument is the comma-separated list of format names that FFmpeg reports for one
  // container.
  EXPECT_TRUE(is_media_container("mov,mp4,m4a,3gp,3g2,mj2"));
  EXPECT_TRUE(is_media_container("matroska,webm"));
  // A blank entry between commas is ignored and does not spoil the list.
  EXPECT_TRUE(is_media_container("mp4, ,wav"));
  EXPECT_FALSE(is_media_container("image2"));
  EXPECT_FALSE(is_media_container("png_pipe"));
  EXPECT_FALSE(is_media_container(""));
  // One name that is not accepted refuses the whole list, even next to mp4.
  EXPECT_FALSE(is_media_container("mp4,hls"));

  // An attached picture does not count as a stream of its type, whatever codec_type says. The
  // first audio entry is therefore passed over for the aac one, and the only video entry leaves no
  // video at all.
  const auto probe = nlohmann::json::parse(R"({"streams":[
    {"codec_type":"audio","codec_name":"mjpeg","disposition":{"attached_pic":1}},
    {"codec_type":"audio","codec_name":"aac","disposition":{"attached_pic":0}},
    {"codec_type":"video","codec_name":"png","disposition":{"attached_pic":1}}]})");
  const auto* audio = analysis::import::stream(probe, "audio");
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ((*audio)["codec_name"], "aac");
  EXPECT_EQ(analysis::import::stream(probe, "video"), nullptr);
  // A probe that is not an object yields no stream instead of throwing.
  EXPECT_EQ(analysis::import::stream(nlohmann::json::parse("[]"), "audio"), nullptr);
}

TEST(Helpers, SpreadWordsAndBlockedError) {
  // Time is shared out by word length: "ab" has 2 of the 8 letters and takes 250 ms of the second,
  // and "cdefgh" takes the other 750 ms. The last word ends exactly at the end of the range.
  const auto w = pipeline::spread_words("ab cdefgh", 0, kS);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].end_ns, 250'000'000);
  EXPECT_EQ(w[1].start_ns, 250'000'000);
  EXPECT_EQ(w[1].end_ns, kS);
  // A range of no length puts every word at the same instant.
  const auto flat = pipeline::spread_words("ab cd", 5, 5);
  EXPECT_EQ(flat[1].start_ns, 5);
  EXPECT_EQ(flat[1].end_ns, 5);
  EXPECT_TRUE(pipeline::spread_words("   ", 0, kS).empty());

  contracts::media::ClipCandidate c;
  // The last field marks an issue as blocking. The detail lists only the blocking codes, so MINOR
  // is left out, and the recovery text is the message of the first blocking issue, not of the
  // first issue.
  c.editorial_safety.issues = {{"MINOR", "m0", std::nullopt, false},
                               {"CUT_NEGATION", "Corta una negación.", std::nullopt, true},
                               {"ORPHAN_CONCLUSION", "otra", std::nullopt, true}};
  auto e = pipeline::blocked_error(c);
  EXPECT_EQ(e.code, ErrorCode::ReviewRequired);
  EXPECT_EQ(e.detail, "CUT_NEGATION,ORPHAN_CONCLUSION");
  EXPECT_EQ(e.recovery, "Corta una negación.");
  // With no issue left there is no message to borrow, so a general piece of advice takes its
  // place.
  c.editorial_safety.issues.clear();
  EXPECT_EQ(pipeline::blocked_error(c).recovery, "Ajusta el inicio o el final del clip y vuelve a intentarlo.");
}

// An edit carries new text, while the stored transcript holds the word times. The merge matches
// segments by id and words by their text, so unchanged words keep time and confidence and changed
// ones keep only what still holds.
TEST(Helpers, MergeTranscriptEdit) {
  TimecodedTranscript stored;
  stored.id = "t";
  TranscriptSegment s1{"a", 0, 10 * kS, "uno dos tres", {}, false, std::nullopt};
  s1.words = {{"uno", 0, kS, 0.9f}, {"dos", kS, 2 * kS, 0.8f}, {"tres", 2 * kS, 3 * kS, 0.7f}};
  TranscriptSegment s2{"b", 20 * kS, 30 * kS, "cuatro", {{"cuatro", 20 * kS, 30 * kS, 0.5f}}, false, std::nullopt};
  stored.segments = {s1, s2};

  // Saving without a change must give back equal segments, with no edited mark set.
  auto same = pipeline::merge_transcript_edit(stored, stored);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->segments, stored.segments);

  TimecodedTranscript edited = stored;
  // Extra spaces collapse and do not count as a change. Only "dos" differs, and as the word count
  // is the same, its replacement takes over the slot from 1 s to 2 s.
  edited.segments[0].text = " uno  DOS tres ";
  edited.segments[1].text = "   ";  // cleared: deleted
  // An empty id marks a phrase the user added; the merge has to give it an id of its own.
  edited.segments.push_back({"", 5 * kS, 6 * kS, "nuevo texto", {}, false, std::nullopt});
  auto merged = pipeline::merge_transcript_edit(stored, edited);
  ASSERT_TRUE(merged);
  // Three segments went in and two remain: "a" with its edit and the new one. The blanked "b" is
  // gone.
  ASSERT_EQ(merged->segments.size(), 2u);
  EXPECT_EQ(merged->segments[0].text, "uno DOS tres");
  EXPECT_TRUE(merged->segments[0].edited);
  EXPECT_EQ(merged->segments[0].words[1].start_ns, kS);
  // The engine's confidence was for the old word, so the replaced one has none, while "tres" keeps
  // its 0.7.
  EXPECT_FALSE(merged->segments[0].words[1].confidence);
  EXPECT_EQ(merged->segments[0].words[2].confidence, 0.7f);
  EXPECT_FALSE(merged->segments[1].id.empty());
  EXPECT_EQ(merged->segments[1].start_ns, 5 * kS);

  // A segment the edit names twice is kept twice, both whole; an unknown id is a new segment.
  TimecodedTranscript twice = stored;
  // The edit lists b, a, b, yet the result comes back in order of start time: a at 0 s, then both
  // copies of b at 20 s.
  twice.segments = {stored.segments[1], stored.segments[0], stored.segments[1]};
  auto doubled = pipeline::merge_transcript_edit(stored, twice);
  ASSERT_TRUE(doubled);
  ASSERT_EQ(doubled->segments.size(), 3u);
  EXPECT_EQ(doubled->segments[0], stored.segments[0]);
  EXPECT_EQ(doubled->segments[1], stored.segments[1]);
  EXPECT_EQ(doubled->segments[2], stored.segments[1]);

  // The added phrase now starts at 5 s and ends at 4 s. One bad range fails the whole merge, so no
  // part of the edit is applied.
  edited.segments.back().end_ns = 4 * kS;  // before its start
  auto bad = pipeline::merge_transcript_edit(stored, edited);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "Una frase tiene tiempos no válidos.");
}

// A transcription engine that answers with fixed words in analysis-audio time and keeps what it
// was given.
class StandInEngine final : public contracts::traits::TranscriptionEngine {
 public:
  std::string name() const override { return "whisper.cpp"; }
  contracts::capability::Capability capability() override { return {}; }
  contracts::Result<TimecodedTranscript> transcribe(std::string_view session_id, const fs::path& audio, std::int64_t,
                                                    const contracts::traits::TranscriptionOptions& options,
                                                    contracts::traits::ProgressSink& progress) override {
    // The mutex stays locked while cancel_during runs, so that callback must not call transcribe
    // on the same engine.
    std::lock_guard lock(mu);
    seen_options = options;
    seen_audio = audio;
    // Fires in the middle of the run and still lets the engine return a full transcript, so it is
    // up to the pipeline to notice the cancellation afterwards.
    if (cancel_during) cancel_during();
    TimecodedTranscript t;
    t.id = contracts::ids::new_id();
    t.session_id = std::string(session_id);
    t.language = "es";
    t.engine = "whisper.cpp";
    t.created_at = t.updated_at = contracts::ids::now_ts();
    TranscriptSegment seg;
    // The segment gets words but no text and no times of its own, so whatever the pipeline stores
    // has to be derived from the words.
    seg.id = "x";
    seg.words = words;
    t.segments = {seg};
    (void)progress;
    return t;
  }
  std::mutex mu;
  // Times count from the start of the analysis WAV, not from the start of the session.
  std::vector<Word> words;
  contracts::traits::TranscriptionOptions seen_options;
  fs::path seen_audio;
  // Left empty by most tests; transcribe checks it before the call, since calling an empty
  // std::function throws.
  std::function<void()> cancel_during;
};

class PipelineTest : public analysis_test::ContextTest {
 protected:
  // The variable names the speech program and belongs to the whole process. Clearing it before and
  // after each test keeps a value from the shell, or from a test that set one, from leaking into
  // the next.
  void SetUp() override {
    ContextTest::SetUp();
    ::unsetenv("LUMIVALE_LUMIVALE_ASR");
  }
  void TearDown() override {
    ::unsetenv("LUMIVALE_LUMIVALE_ASR");
    ContextTest::TearDown();
  }
  // A session of two 1-s tone segments at 0 s and 10 s (a gap the WAV does not hold), stored.
  RecordingSession stored_session(std::string id = "ses1") {
    RecordingSession s;
    s.id = std::move(id);
    s.title = "Sesión de prueba";
    s.root_dir = (dir_.path() / "sesion").string();
    // EXPECT and not ASSERT, because a fatal assertion can only stand in a function returning void
    // and this one returns the session.
    EXPECT_TRUE(analysis_test::make_tone(dir_.path() / "sesion" / "audio" / "a.ogg", 1.0));
    EXPECT_TRUE(analysis_test::make_tone(dir_.path() / "sesion" / "audio" / "b.ogg", 1.0));
    // The files last 1 s each, but the session places b.ogg at 10 s. The prepared WAV is thus
    // about 2 s long for a session of 11 s, and this is what makes the mapping of times worth
    // testing.
    s.tracks.push_back(
        track("pista", TrackKind::Microphone, {segment(0, "a.ogg", 0, kS), segment(1, "b.ogg", 10 * kS, 11 * kS)}, 48000));
    EXPECT_TRUE(ctx().store->put(s));
    return s;
  }
  std::shared_ptr<StandInEngine> stand_in() {
    // The test and the service slot share the engine, so a test can set its words before the run
    // and read the options it saw afterwards.
    auto e = std::make_shared<StandInEngine>();
    ctx().services.set_transcription(e);
    return e;
  }
};

TEST_F(PipelineTest, EngineChoiceFailsBeforeTheAudioIsPrepared) {
  const auto s = stored_session();
  struct Case {
    const char* name;
    std::optional<const char*> stored_mode;
    analysis::TranscribeArgs args;
    ErrorCode code;
  };
  // The second case stores "cloud" and yet expects the local failure: a model id in the request
  // outranks the stored mode.
  const Case cases[] = {
      {"no engine in the slot, nothing stored", std::nullopt, {"ses1"}, ErrorCode::ModelMissing},
      {"a model id asks for local whatever is stored", "\"cloud\"", {"ses1", std::nullopt, "whisper-tiny"},
       ErrorCode::ModelMissing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stored_mode) {
      // Settings are kept as JSON text, so the quotes are part of the value.
      ASSERT_TRUE(core::settings::detail::set_text(*ctx().db, "transcription.mode", *c.stored_mode));
    }
    analysis_test::RecordingSink sink;
    auto got = pipeline::transcribe_session(ctx(), sink, c.args);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, c.code);
    // No progress report and no cache folder show that the engine was chosen, and the job refused,
    // before any work on the audio began.
    EXPECT_TRUE(sink.snapshot().empty());
    EXPECT_FALSE(fs::exists(ctx().paths->cache_dir / "analysis" / "ses1"));
  }
  analysis_test::RecordingSink sink;
  // An unknown session is reported as not found, even though no engine is available either.
  auto missing = pipeline::transcribe_session(ctx(), sink, {"nadie"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
}

TEST_F(PipelineTest, CloudChoiceRunsTheCloudEngine) {
  // A relay address the cloud engine refuses tells that it ran, without anything sent.
  stored_session();
  {
    // The inner block ends the lease before the settings and the pipeline turn to the database.
    auto lease = ctx().db->acquire();
    // The user name before the @ is what makes the address unacceptable; the error checked below
    // comes from that refusal.
    ASSERT_TRUE((*lease)->exec_script(
        "INSERT INTO ai_providers(id, kind, label, base_url, model, created_at, updated_at) VALUES ('lumivale', "
        "'lumivale', 'Lumivale', 'https://usuario@relay.example', 'x', '2026-01-01T00:00:00Z', "
        "'2026-01-01T00:00:00Z')"));
  }
  struct Case {
    const char* name;
    const char* stored_mode;
    analysis::TranscribeArgs args;
  };
  // The second case sets an explicit cloud mode against both a stored "local" and a model id, and
  // the explicit mode wins.
  const Case cases[] = {
      {"cloud chosen by the user", "\"cloud\"", {"ses1"}},
      {"an explicit cloud request", "\"local\"",
       {"ses1", std::nullopt, "whisper-tiny", analysis::cloud::TranscriptionMode::Cloud}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(core::settings::detail::set_text(*ctx().db, "transcription.mode", c.stored_mode));
    analysis_test::RecordingSink sink;
    auto got = pipeline::transcribe_session(ctx(), sink, c.args);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, ErrorCode::InvalidInput);
    EXPECT_EQ(got.error().message, "La dirección del servicio Lumivale Cloud no es válida.");
  }
}

TEST_F(PipelineTest, TranscriptionMapsTimesToTheSessionAndKeepsTheHistory) {
  const auto s = stored_session();
  // The engine must be in the slot before transcribe_session runs, or the job ends with
  // ModelMissing as in the engine choice test.
  auto engine = stand_in();
  // In the WAV: 0-1 s is segment a, 1-2 s is segment b (session 10-11 s).
  engine->words = {{"hola", 100 * kMs, 600 * kMs, 0.9f}, {"mundo.", 1200 * kMs, 1700 * kMs, 0.8f}};
  ASSERT_TRUE(analysis::db::set_vocabulary(ctx(), {{"TSH"}, {{"tsh", "TSH"}}}));

  analysis_test::RecordingSink sink;
  // A language of blanks counts as none given, so the engine is asked for "es".
  analysis::TranscribeArgs args{"ses1", std::string("  ")};
  auto first = pipeline::transcribe_session(ctx(), sink, args);
  ASSERT_TRUE(first) << first.error().log_text();
  EXPECT_EQ(engine->seen_options.language, "es");
  EXPECT_EQ(engine->seen_options.vocabulary, (std::vector<std::string>{"TSH"}));
  EXPECT_EQ(engine->seen_options.replacements.size(), 1u);
  EXPECT_EQ(engine->seen_audio, analysis::session_audio::analysis_wav_path(*ctx().paths, "ses1", "pista"));
  const auto reports = sink.snapshot();
  ASSERT_GE(reports.size(), 2u);
  // The first report comes before the engine starts and the last after it has answered. The job's
  // own reports stop at 0.99.
  EXPECT_EQ(reports.front(), std::make_pair(std::optional<float>(0.01f), std::string("Preparando el audio")));
  EXPECT_EQ(reports.back(),
            std::make_pair(std::optional<float>(0.99f), std::string("Ajustando los tiempos de las palabras")));

  // Words are collected across segments, because the pipeline may cut the phrases differently from
  // the single segment the engine returned.
  std::vector<Word> words;
  for (const auto& seg : first->segments) words.insert(words.end(), seg.words.begin(), seg.words.end());
  ASSERT_EQ(words.size(), 2u);
  // The first word lies in segment a, where WAV and session time agree. The second starts at 1200
  // ms in the WAV, 200 ms into segment b, and b begins at 10 s in the session, hence 10200 ms. The
  // 1 ms of tolerance allows for small differences in the decoded lengths.
  EXPECT_NEAR(static_cast<double>(words[0].start_ns), 100.0 * kMs, 1.0 * kMs);
  EXPECT_NEAR(static_cast<double>(words[1].start_ns), 10'200.0 * kMs, 1.0 * kMs);
  EXPECT_NEAR(static_cast<double>(words[1].end_ns), 10'700.0 * kMs, 1.0 * kMs);

  auto stored = pipeline::transcript_for(ctx(), "ses1");
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->id, first->id);
  // A first transcription replaces nothing, so no earlier version is kept.
  EXPECT_TRUE(ctx().store->history("transcript", first->id)->empty());

  args.language = " en ";
  auto second = pipeline::transcribe_session(ctx(), sink, args);
  ASSERT_TRUE(second);
  EXPECT_EQ(engine->seen_options.language, " en ");  // passed on; the engine trims
  // A second run updates the same transcript: the id and creation time stay, and the content it
  // replaces goes into the history under the summary checked below.
  EXPECT_EQ(second->id, first->id);
  EXPECT_EQ(second->created_at, first->created_at);
  auto history = ctx().store->history("transcript", first->id);
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ(history->front().summary, "Antes de volver a transcribir");
}

// The media area's video processor: a WAV whose first sample is session time 0.
class SessionClockVideo final : public contracts::traits::VideoProcessor {
 public:
  explicit SessionClockVideo(fs::path wav) : wav_(std::move(wav)) {}
  // Hands back the same WAV whatever session and track are asked for.
  contracts::Result<fs::path> extract_analysis_audio(std::string_view, std::string_view,
                                                     contracts::traits::ProgressSink&) override {
    return wav_;
  }
  contracts::Result<fs::path> extract_frame(std::string_view, std::string_view, std::int64_t) override {
    // Transcription needs no frames, so a call that strays here fails visibly.
    return contracts::fail(contracts::AppError::internal("no"));
  }

 private:
  fs::path wav_;
};

TEST_F(PipelineTest, WordsOfTheProcessorsWavStayOnTheSessionClock) {
  // The microphone starts 3 s late; the processor's WAV holds those 3 s as silence already.
  RecordingSession s;
  s.id = "tarde";
  s.title = "Tarde";
  s.root_dir = (dir_.path() / "tarde").string();
  // a.mka is never created: the audio has to come from the processor's WAV, so the test would fail
  // if the pipeline tried to prepare the segment itself.
  s.tracks.push_back(track("mic", TrackKind::Microphone, {segment(0, "a.mka", 3 * kS, 7 * kS)}, 48000));
  ASSERT_TRUE(ctx().store->put(s));
  // The 7 s cover the session from 0 to 7 s, including the 3 s before the microphone starts.
  ASSERT_TRUE(analysis_test::make_tone(dir_.path() / "proc.wav", 7.0, 440, 16000));
  ctx().services.set_video(std::make_shared<SessionClockVideo>(dir_.path() / "proc.wav"));
  auto engine = stand_in();
  engine->words = {{"hola", 3200 * kMs, 3600 * kMs, 0.9f}};
  analysis_test::RecordingSink sink;
  auto got = pipeline::transcribe_session(ctx(), sink, {"tarde"});
  ASSERT_TRUE(got) << got.error().log_text();
  ASSERT_FALSE(got->segments.empty());
  ASSERT_FALSE(got->segments[0].words.empty());
  // Mapping this word the way a concatenated WAV needs would move it to 6.2 s. The comparison is
  // exact, since no conversion should take place at all.
  EXPECT_EQ(got->segments[0].words[0].start_ns, 3200 * kMs);  // not shifted by the track's 3 s
  EXPECT_EQ(got->segments[0].words[0].end_ns, 3600 * kMs);
}

TEST_F(PipelineTest, ACancellationDuringTheEngineStoresNothing) {
  const auto s = stored_session();
  auto engine = stand_in();
  engine->words = {{"hola", 0, 100 * kMs, 0.9f}};
  analysis_test::RecordingSink sink;
  // The sink is cancelled once the engine is already running, later than any check made before the
  // start.
  engine->cancel_during = [&] { sink.cancel(); };
  auto got = pipeline::transcribe_session(ctx(), sink, {"ses1"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, ErrorCode::Cancelled);
  // The engine's transcript was complete, but it must be dropped and not stored.
  EXPECT_FALSE(*pipeline::transcript_for(ctx(), "ses1"));
}

TEST_F(PipelineTest, ScriptTerms) {
  contracts::Script script;
  script.id = "guion-b";
  contracts::ScriptBlock block;
  // Quotes, question marks and trailing dots are stripped, while the inner hyphen stays. The
  // variants in capitals and with an accent count as the same word, and the first spelling is
  // kept. "corta" and "tiroxina" are too short to be terms; "levotiroxina", with 12 letters, is
  // long enough.
  block.text = "«Hipotiroidismo», HIPOTIROIDISMO hipotiroidísmo corta tiroxina levotiroxina "
               "levotiroxinas-extra... ¿anticoagulantes?";
  // Pronunciation entries come before the words of the text, and here too "tsh" repeats "TSH" and
  // is dropped.
  block.pronunciation = {{"TSH", "te ese hache"}, {"tsh", "x"}};
  contracts::Scene scene;
  scene.blocks = {block};
  script.scenes = {scene};
  ASSERT_TRUE(ctx().store->put(script));

  RecordingSession s;
  s.id = "ses";
  // The markers name one script twice and one that does not exist. The repeated script adds its
  // terms once, and the missing one is skipped without failing the call.
  for (const char* id : {"guion-b", "borrado", "guion-b"}) {
    contracts::capture::SessionMarker m;
    m.script_id = id;
    s.markers.push_back(m);
  }
  const auto terms = pipeline::session_script_terms(ctx(), s);
  EXPECT_EQ(terms, (std::vector<std::string>{"TSH", "Hipotiroidismo", "levotiroxina", "levotiroxinas-extra",
                                             "anticoagulantes"}));

  contracts::ScriptBlock many;
  // The two added letters make all 45 words distinct: i = 0 ends in "aa" and i = 26 in "ab". Only
  // the limit of 40 can shorten the list, not the removal of duplicates.
  for (int i = 0; i < 45; ++i) many.text += "palabralarga" + std::string(1, static_cast<char>('a' + i % 26)) +
                                            std::string(1, static_cast<char>('a' + i / 26)) + " ";
  script.scenes[0].blocks = {many};
  ASSERT_TRUE(ctx().store->put(script));
  EXPECT_EQ(pipeline::session_script_terms(ctx(), s).size(), 40u);
}

TEST_F(PipelineTest, DetectCutsWithTheEnergyDetectorAndTranscriptGaps) {
  // One 4-s segment: 1 s of tone, 2 s of silence, 1 s of tone.
  RecordingSession s;
  s.id = "ses2";
  s.title = "Silencios";
  s.root_dir = (dir_.path() / "s2").string();
  fs::create_directories(dir_.path() / "s2" / "audio");
  // The commas inside the expression are escaped because a bare comma separates filters in an
  // FFmpeg filter graph.
  ASSERT_TRUE(asr_test::run_tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "aevalsrc=if(lt(t\\,1)+gte(t\\,3)\\,0.4*sin(2*PI*300*t)\\,0):s=48000:d=4",
                                  (dir_.path() / "s2" / "audio" / "a.wav").string()}));
  // The segment sits at 5 s in the session, so a cut reported in WAV time would miss the expected
  // range by 5 s.
  s.tracks.push_back(track("p", TrackKind::Microphone, {segment(0, "a.wav", 5 * kS, 9 * kS)}, 48000));
  ASSERT_TRUE(ctx().store->put(s));

  analysis_test::RecordingSink sink;
  auto cuts = pipeline::detect_cuts(ctx(), "ses2", sink);
  ASSERT_TRUE(cuts) << cuts.error().log_text();
  ASSERT_EQ(cuts->size(), 1u);
  const auto& c = cuts->front();
  EXPECT_EQ(c.reason, CutReason::Silence);
  // The test installs no voice model, and the result names the energy detector.
  EXPECT_EQ(c.detector, "vad-energy");
  // Silence 1.04-2.96 s of the WAV (after padding), 5 s later in the session, less 200 ms each end.
  EXPECT_NEAR(static_cast<double>(c.range.start_ns), 6.24 * kS, 0.05 * kS);
  // The end is 5 + 2.96 - 0.2 = 7.76 s and the start above 5 + 1.04 + 0.2 = 6.24 s. The 50 ms of
  // tolerance leave room for the detector's steps.
  EXPECT_NEAR(static_cast<double>(c.range.end_ns), 7.76 * kS, 0.05 * kS);
  const auto reports = sink.snapshot();
  EXPECT_EQ(reports.front().second, "Buscando silencios");
  EXPECT_EQ(reports.back(), std::make_pair(std::optional<float>(0.7f), std::string("Buscando muletillas y repeticiones")));

  // A transcript word in the middle of the silence keeps it from being cut.
  TimecodedTranscript t;
  t.id = "t2";
  t.session_id = "ses2";
  // The word covers 6.9 to 7.1 s, well inside the cut found before.
  t.segments = {{"g", 6 * kS, 8 * kS, "eh", {{"bueno", 6900 * kMs, 7100 * kMs, 1.0f}}, false, std::nullopt}};
  ASSERT_TRUE(ctx().store->put(t));
  cuts = pipeline::detect_cuts(ctx(), "ses2", sink);
  ASSERT_TRUE(cuts);
  EXPECT_TRUE(std::none_of(cuts->begin(), cuts->end(), [](const auto& x) { return x.reason == CutReason::Silence; }));

  // Without audio to prepare, the gaps between the transcript's words.
  s.tracks[0].segments[0].file = "falta.wav";
  // Pointing the segment at a missing file is not enough: the WAV prepared by the first call would
  // still be found, so the cache has to go too.
  ASSERT_TRUE(fs::remove_all(ctx().paths->cache_dir / "analysis"));
  ASSERT_TRUE(ctx().store->put(s));
  // The gap between the words runs from 1 s to 4 s and loses 200 ms at each end, leaving 1.2 to
  // 3.8 s. The stretch after "b", up to the end of the segment at 10 s, gives no cut because no
  // word follows it.
  t.segments = {{"g", 0, 10 * kS, "a b", {{"a", 0, kS, 1.0f}, {"b", 4 * kS, 5 * kS, 1.0f}}, false, std::nullopt}};
  ASSERT_TRUE(ctx().store->put(t));
  cuts = pipeline::detect_cuts(ctx(), "ses2", sink);
  ASSERT_TRUE(cuts) << cuts.error().log_text();
  ASSERT_EQ(cuts->size(), 1u);
  EXPECT_EQ(cuts->front().detector, "transcript-gaps");
  EXPECT_EQ(cuts->front().range.start_ns, 1200 * kMs);
  EXPECT_EQ(cuts->front().range.end_ns, 3800 * kMs);

  analysis_test::RecordingSink cancelled;
  // Cancelled before the call, so the job must stop although the transcript alone could give it an
  // answer.
  cancelled.cancel();
  auto stopped = pipeline::detect_cuts(ctx(), "ses2", cancelled);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().code, ErrorCode::Cancelled);
}

TEST_F(PipelineTest, SileroThroughTheSpeechProgram) {
  const auto model = dir_.path() / "vad.bin";
  std::ofstream(model) << "x";
  const auto wav = dir_.path() / "a.wav";
  ASSERT_TRUE(analysis_test::make_tone(wav, 1.0, 440, 16000));
  // Stand-in programs.
  auto fake = [&](const std::string& body) {
    // Each call overwrites the same script and points the variable at it, so the next detection
    // runs the new body.
    const auto script = dir_.path() / "fake-asr";
    std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
    ::chmod(script.c_str(), 0755);
    ::setenv("LUMIVALE_LUMIVALE_ASR", script.c_str(), 1);
  };
  // The model file exists but no program has been set yet, and the answer is still ModelMissing.
  auto missing = pipeline::detect_speech_silero(model, wav);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::ModelMissing);

  // A progress line and a line that is not JSON come before the result and are skipped. The error
  // line arrives after the regions and no longer changes the outcome.
  fake(R"(echo '{"type":"progress","id":"","percent":5}'
echo 'basura'
echo '{"type":"vad","id":"","duration_ms":1000,"regions":[{"t0_ms":100,"t1_ms":400},{"t0_ms":600,"t1_ms":900}]}'
echo '{"type":"error","message":"tarde"}')");
  auto speech = pipeline::detect_speech_silero(model, wav);
  ASSERT_TRUE(speech) << speech.error().log_text();
  EXPECT_EQ(*speech, (std::vector<analysis::vad::MsRange>{{100, 400}, {600, 900}}));

  struct Case {
    const char* body;
    const char* message;
  };
  // The three ways to end without regions each have their own message: a reported error, a normal
  // exit with no result, and a run past the limit. The limit of 300 ms lets the 5 s sleep run out
  // of time quickly.
  for (const Case& c : {Case{R"(echo '{"type":"error","message":"modelo roto"}')", "El detector de voz Silero ha fallado."},
                        Case{"exit 0", "El detector de voz Silero no ha devuelto resultados."},
                        Case{"sleep 5", "El detector de voz Silero ha tardado demasiado."}}) {
    fake(c.body);
    auto got = pipeline::detect_speech_silero(model, wav, std::chrono::milliseconds(300));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, c.message);
  }
  // With no known duration the limit is 20 s; audio one millisecond short of 128 s adds one second
  // to that.
  EXPECT_EQ(pipeline::silero_limit(std::nullopt), std::chrono::seconds(20));
  EXPECT_EQ(pipeline::silero_limit(127999), std::chrono::seconds(21));
}

TEST_F(PipelineTest, RealSileroRunMarksTheWholeToneAsSpeech) {
  const auto& vad = **analysis::models::spec(analysis::models::kVadModelId);
  const auto path = analysis::models::models_folder(*ctx().paths) / vad.file_name;
  fs::create_directories(path.parent_path());
  // A final bias of +10 marks every window as speech, so the regions should span the file whatever
  // the tone sounds like.
  asr_test::write_vad_model(dir_.path() / "gen.bin", 10.0f);
  ::setenv("LUMIVALE_LUMIVALE_ASR", test_paths::program("lumivale-asr").c_str(), 1);
  const auto wav = dir_.path() / "a.wav";
  ASSERT_TRUE(analysis_test::make_tone(wav, 2.0, 440, 16000));
  auto speech = pipeline::detect_speech_silero(dir_.path() / "gen.bin", wav);
  ASSERT_TRUE(speech) << speech.error().log_text();
  ASSERT_FALSE(speech->empty());
  // The speech may begin up to 100 ms in and end 200 ms before the 2 s are over, since regions
  // need not meet the file's edges exactly.
  EXPECT_LE(speech->front().start, 100);
  EXPECT_GE(speech->back().end, 1800);
}

TEST_F(PipelineTest, CommandsAndJobBodies) {
  const auto s = stored_session();
  core::router::CommandRouter router;
  analysis::jobs::add_transcribe_start(router);
  analysis::jobs::add_detect_cuts_start(router);
  // Kinds registered, but the recording flag holds HEAVY jobs, so they stay queued.
  ctx().recording().store(true);
  // The flag above has to be set first, or a job could start before the checks below look at it.
  analysis::jobs::register_kinds(ctx());

  auto first = router.dispatch(ctx_, "analysis.transcribe_start", R"({"session_id":"ses1"})");
  ASSERT_TRUE(first) << first.error().log_text();
  auto job = ctx().jobs->get((*first)["id"].get<std::string>());
  ASSERT_TRUE(job);
  EXPECT_EQ(job->title, "Transcribir: Sesión de prueba");
  EXPECT_EQ(job->subject, "session:ses1");
  // A second request for a session whose job is still waiting returns that same job, even though
  // its arguments differ.
  auto again = router.dispatch(ctx_, "analysis.transcribe_start", R"({"session_id":"ses1","mode":"local"})");
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["id"], (*first)["id"]);
  auto cuts = router.dispatch(ctx_, "analysis.detect_cuts_start", R"({"session_id":"ses1"})");
  ASSERT_TRUE(cuts);
  // Jobs of different kinds on one session are not merged.
  EXPECT_NE((*cuts)["id"], (*first)["id"]);

  // Commands read their arguments strictly: an unknown mode, a wrong type, a repeated key and a
  // missing session are all refused, where the payload reader would let the first two pass.
  for (const char* args : {R"({"session_id":"ses1","mode":"nube"})", R"({"session_id":"ses1","language":3})",
                           R"({"session_id":"ses1","session_id":"ses1"})", R"({})"}) {
    auto bad = router.dispatch(ctx_, "analysis.transcribe_start", args);
    ASSERT_FALSE(bad) << args;
    EXPECT_EQ(bad.error().message, "Los argumentos del comando no son válidos.");
  }
  auto unknown = router.dispatch(ctx_, "analysis.detect_cuts_start", R"({"session_id":"nadie"})");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "No se ha encontrado: session");
  // Both jobs are cancelled while the flag still holds them back; clearing it first would let them
  // run for real. The wait then makes sure that no job outlives the context.
  ASSERT_TRUE(ctx().jobs->cancel((*first)["id"].get<std::string>()));
  ASSERT_TRUE(ctx().jobs->cancel((*cuts)["id"].get<std::string>()));
  ctx().recording().store(false);
  EXPECT_TRUE(ctx().jobs->wait_idle(std::chrono::seconds(30)));
}

TEST_F(PipelineTest, TranscribeResultObject) {
  TimecodedTranscript t;
  t.id = "t1";
  t.engine = "whisper.cpp";
  t.segments.resize(3);
  // Stored before the local result is built, to show that a cloud run of the past does not appear
  // in the result of a local one.
  ASSERT_TRUE(core::settings::detail::set_text(*ctx().db, "cloud.last_run", R"({"x":1})"));
  auto local = analysis::jobs::transcribe_result(ctx(), t);
  ASSERT_TRUE(local);
  EXPECT_EQ(*local, nlohmann::json::parse(
                        R"({"transcript_id":"t1","engine":"whisper.cpp","segments":3,"word_timing":"engine","note":null,"cloud":null})"));
  t.engine = "lumivale-cloud";
  // The word times of this transcript are estimated, as its model text says, so the result must
  // report "estimated" and carry a note.
  t.model = "relay · tiempos por palabra estimados";
  auto cloud = analysis::jobs::transcribe_result(ctx(), t);
  ASSERT_TRUE(cloud);
  EXPECT_EQ((*cloud)["word_timing"], "estimated");
  EXPECT_EQ((*cloud)["cloud"], nlohmann::json::parse(R"({"x":1})"));
  EXPECT_TRUE((*cloud)["note"].is_string());
}

TEST_F(PipelineTest, CandidatesAreReevaluatedAndAnEditInBetweenIsKept) {
  using contracts::media::CandidateStatus;
  using contracts::media::ClipCandidate;
  // Stores a candidate with made-up safety and confidence values and no source text, so a
  // re-evaluation has something to change.
  auto candidate = [&](std::string id, std::int64_t from_s, std::int64_t to_s, CandidateStatus status) {
    ClipCandidate c;
    c.id = std::move(id);
    c.session_id = "ses9";
    c.title = "clip";
    c.range = {from_s * kS, to_s * kS};
    c.status = status;
    c.proposed_by = "rules";
    c.editorial_safety.passed = true;
    c.confidence = 0.25f;
    EXPECT_TRUE(ctx().store->put(c));
    return c;
  };
  // A session without a transcript is no error; there is simply nothing to re-evaluate.
  EXPECT_EQ(*pipeline::reevaluate_candidates(ctx(), "ses9", std::nullopt), 0u);  // no transcript

  TimecodedTranscript t;
  t.id = "t9";
  t.session_id = "ses9";
  std::vector<Word> words;
  // One word a second, each lasting half a second, so every candidate below has words in its
  // range.
  for (int i = 0; i < 30; ++i) words.push_back({"palabra" + std::to_string(i), i * kS, i * kS + 500 * kMs, 0.9f});
  t.segments = {{"g1", 0, 30 * kS, "texto", words, false, std::nullopt}};
  ASSERT_TRUE(ctx().store->put(t));

  candidate("a", 0, 10, CandidateStatus::Proposed);
  const auto rejected = candidate("r", 0, 10, CandidateStatus::Rejected);
  candidate("late", 20, 25, CandidateStatus::Accepted);
  // A limit of 10-20 s: the candidate from 20 s only touches it.
  EXPECT_EQ(*pipeline::reevaluate_candidates(ctx(), "ses9", TimeRange{10 * kS, 20 * kS}), 0u);
  // The limit now overlaps "a" by one second. "r" overlaps it as well but is rejected and left
  // alone, and "late" only touches the limit at 20 s, so the count is 1. With the limit at 10 s
  // "a" merely touched it too.
  EXPECT_EQ(*pipeline::reevaluate_candidates(ctx(), "ses9", TimeRange{9 * kS, 20 * kS}), 1u);
  auto a = ctx().store->get<ClipCandidate>("a");
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->source_text.empty());
  // Re-evaluation fills in the source text and leaves the title as it was.
  EXPECT_EQ(a->title, "clip");
  EXPECT_EQ(*ctx().store->get<ClipCandidate>("r"), rejected);
  // Nothing changed since: nothing written.
  EXPECT_EQ(*pipeline::reevaluate_candidates(ctx(), "ses9", TimeRange{0, 10 * kS}), 0u);

  // The user renames "late" between the listing and the write: the rename stays.
  auto count = pipeline::reevaluate_candidates(ctx(), "ses9", std::nullopt, [&](const std::string& id) {
    // The callback gets the id of each candidate between reading and writing it; only "late" is
    // changed here.
    if (id != "late") return;
    auto mine = *ctx().store->get<ClipCandidate>("late");
    mine.title = "mi título";
    ASSERT_TRUE(ctx().store->put(mine));
  });
  ASSERT_TRUE(count);
  // "a" is already up to date, "r" is rejected, and the write of "late" gives way to the user's,
  // so nothing is counted.
  EXPECT_EQ(*count, 0u);
  auto late = ctx().store->get<ClipCandidate>("late");
  ASSERT_TRUE(late);
  EXPECT_EQ(late->title, "mi título");
  // The source text is still empty, which shows that the computed result was dropped whole and not
  // merged into the renamed candidate.
  EXPECT_TRUE(late->source_text.empty());
}

TEST_F(PipelineTest, AcceptedCutRanges) {
  // A cut the user adds by hand counts as accepted from the start.
  ASSERT_TRUE(analysis::db::add_manual_cut(ctx(), {"ses9", {5 * kS, 6 * kS}, std::nullopt}));
  contracts::media::CutSuggestion off;
  off.id = "off";
  off.range = {kS, 2 * kS};
  // The last argument stores the suggestion as not accepted, so its range from 1 to 2 s must be
  // absent from the list.
  ASSERT_TRUE(analysis::db::upsert_cut(ctx(), "ses9", off, false));
  auto ranges = pipeline::accepted_cut_ranges(ctx(), "ses9");
  ASSERT_TRUE(ranges);
  EXPECT_EQ(*ranges, (std::vector<contracts::media::TimeRange>{{5 * kS, 6 * kS}}));
}

}  // namespace

}  // namespace pipeline_test
