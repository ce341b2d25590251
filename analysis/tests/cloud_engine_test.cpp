// The cloud transcription engine end to end against a local fake relay: the request it sends,
// the words it composes, the run summary, the cache on a second run, halving after time-outs and
// cancellation during a slow answer.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "analysis/cloud/engine.hpp"
#include "analysis/pipeline/pipeline.hpp"
#include "analysis/tests/analysis_fixture.hpp"
#include "analysis/tests/fake_relay.hpp"
#include "analysis/tests/tone_bursts.hpp"
#include "core/settings/settings.hpp"
#include "core/store/db.hpp"

namespace cloud_engine_test {

namespace {

using namespace std::chrono_literals;
using analysis::cloud::CloudRunSummary;
using analysis::cloud::CloudTranscriptionEngine;
using analysis_test::RelayReply;
using analysis_test::RelayUpload;
using contracts::AppError;
using contracts::ErrorCode;
namespace fs = std::filesystem;

// Each test gets its own temporary folder, relay, database and context. SetUp points the provider
// row at the local relay, so the engines built here upload to it instead of a real service.
class CloudEngine : public ::testing::Test {
 protected:
  // The provider row has to be in place before a test transcribes, because the engine takes the
  // relay's address from it. The address is stored with a trailing slash, so the tests also cover
  // its removal or joining with a path.
  void SetUp() override {
    auto ctx = core::context::AppContext::init(
        {dir_.path() / "datos", std::make_shared<core::secrets::MemorySecretStore>(), false, true});
    ASSERT_TRUE(ctx) << ctx.error().log_text();
    ctx_ = *ctx;
    auto lease = ctx_->db->acquire();
    ASSERT_TRUE((*lease)->exec_script(
        "INSERT INTO ai_providers(id, kind, label, base_url, model, created_at, updated_at) VALUES ('lumivale', "
        "'lumivale', 'Lumivale', '" + relay_.base() + "/', 'x', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')"));
  }

  // Writes a 16 kHz file from pairs of length in milliseconds and tone or silence. The name is
  // fixed, so a second call in one test would replace the first file. EXPECT is used because
  // ASSERT cannot return from a function that yields a value.
  fs::path wav(const std::vector<std::pair<std::int64_t, bool>>& parts) {
    const auto path = dir_.path() / "analisis.wav";
    EXPECT_TRUE(analysis::cloud::write_wav_pcm16(path, analysis_test::tone_bursts(parts), 16000));
    return path;
  }
  // The engine holds the context weakly, so ctx_ has to stay alive while it runs. Its sleep is
  // replaced by one that notes the wait and returns at once: retries cost no time and their
  // back-off can be checked. The callback captures the fixture, so the engine must not be used
  // after the test ends.
  std::shared_ptr<CloudTranscriptionEngine> engine() {
    auto e = std::make_shared<CloudTranscriptionEngine>(std::weak_ptr<core::context::AppContext>(ctx_));
    e->sleep = [this](std::chrono::milliseconds d, std::stop_token) -> contracts::Status {
      std::lock_guard lock(mu_);
      waits_.push_back(d);
      return {};
    };
    return e;
  }
  // The blanks and capitals in the language and the semicolon in the vocabulary are deliberate.
  // The first test expects them to reach the relay as "es" and as "dolor torácico" alone.
  contracts::traits::TranscriptionOptions options() {
    contracts::traits::TranscriptionOptions o;
    o.language = " ES ";
    o.vocabulary = {"dolor torácico; disnea"};
    return o;
  }
  bool work_folders_left() {
    const auto analysis = ctx_->paths->cache_dir / "analysis";
    // Without this test directory_iterator would throw on a missing folder, which here simply
    // means nothing was left.
    if (!fs::exists(analysis)) return false;
    for (const auto& e : fs::directory_iterator(analysis)) {
      if (e.path().filename().string().starts_with("cloud-")) return true;
    }
    return false;
  }
  // Gives the raw JSON text, quotes included. A failed read and a missing setting both come back
  // as nullopt.
  std::optional<std::string> last_run_text() {
    auto t = core::settings::detail::get_text(*ctx_->db, "cloud.last_run");
    return t ? *t : std::nullopt;
  }

  // Members are destroyed in reverse order, so the fixture drops its context before the relay
  // stops and the folder holding the database is removed. Keep dir_ first.
  test_support::TempDir dir_{"cloud-engine"};
  analysis_test::FakeRelay relay_;
  std::shared_ptr<core::context::AppContext> ctx_;
  std::mutex mu_;
  std::vector<std::chrono::milliseconds> waits_;
};

// Speech at about 0.5-3.5 s and 5-8 s, with a 1.5 s pause that the upload shrinks to 360 ms.
const std::vector<std::pair<std::int64_t, bool>> kTwoBursts{{500, false}, {3000, true}, {1500, false}, {3000, true}, {500, false}};

TEST_F(CloudEngine, TranscribesThroughTheRelayAndAnswersTheRerunFromTheCache) {
  const auto audio = wav(kTwoBursts);
  relay_.on([](const RelayUpload&, std::size_t) {
    // "mundo" at 3.5 s of the uploaded audio: past the shrunk pause, about 5 s in the session.
    return RelayReply{200, R"({"text":"hola mundo","language":"es","segments":[{"start":0.0,"end":6.5,"text":"hola mundo"}],)"
                           R"("words":[{"word":"hola","start":0.3,"end":0.8},{"word":"mundo","start":3.5,"end":4.0}]})"};
  });
  auto e = engine();
  analysis_test::RecordingSink sink;
  const auto t = e->transcribe("ses1", audio, 2'000'000'000, options(), sink);
  ASSERT_TRUE(t) << t.error().log_text();

  const auto ups = relay_.uploads();
  ASSERT_EQ(ups.size(), 1u);
  EXPECT_EQ(ups[0].headers.at("x-lumivale-task"), "TRANSCRIPTION");
  EXPECT_EQ(ups[0].file_name, "audio.ogg");
  EXPECT_EQ(ups[0].audio.substr(0, 4), "OggS");
  // The form fields are a list in which a name may repeat, so a multimap keeps duplicates and the
  // count below can prove there is exactly one.
  std::multimap<std::string, std::string> fields(ups[0].fields.begin(), ups[0].fields.end());
  EXPECT_EQ(fields.find("language")->second, "es");
  EXPECT_EQ(fields.find("prompt")->second, "dolor torácico");
  EXPECT_EQ(fields.count("timestamp_granularities[]"), 1u);

  const auto summary = e->last_run();
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->total_ms, 8500);
  EXPECT_EQ(summary->chunks, 1u);
  EXPECT_EQ(summary->requests, 1u);
  EXPECT_EQ(summary->cache_hits, 0u);
  // Shrinking the 1.5 s pause to 360 ms removes about 1140 ms, so 1000 leaves some room for speech
  // edges that are not detected to the millisecond.
  EXPECT_LT(summary->sent_ms, summary->planned_ms - 1000);
  // Seconds are rounded up: 7001 ms is declared as 8, 7000 ms as 7. The header and the summary
  // have to agree on this.
  EXPECT_EQ(ups[0].headers.at("x-lumivale-audio-seconds"), std::to_string((summary->sent_ms + 999) / 1000));
  EXPECT_EQ(summary->uploaded_seconds, (summary->sent_ms + 999) / 1000);
  const auto stored = last_run_text();
  ASSERT_TRUE(stored);
  // The detected lengths vary slightly, so the test compares just the fixed start and end of the
  // stored JSON. This also pins the order of its keys.
  EXPECT_TRUE(stored->starts_with("{\"total_ms\":8500,\"speech_ms\":")) << *stored;
  EXPECT_NE(stored->find("\"good_takes_only\":false,\"good_takes\":0,\"skipped_takes_ms\":0}"), std::string::npos);

  EXPECT_EQ(t->engine, "lumivale-cloud");
  EXPECT_EQ(t->model, "transcribe");
  EXPECT_EQ(t->language, "es");
  EXPECT_EQ(t->session_id, "ses1");
  std::vector<contracts::media::Word> words;
  for (const auto& s : t->segments) words.insert(words.end(), s.words.begin(), s.words.end());
  ASSERT_EQ(words.size(), 2u);
  // The offset moves every word 2 s; "mundo" lies in the second burst of the session.
  EXPECT_GE(words[1].start_ns, 2'000'000'000 + 4'700'000'000LL);
  // Traced: 3.5 s of upload, plus roughly 0.3 s cut before the first burst, plus 1.14 s of skipped
  // pause gives about 4.94 s, inside the window of 4.7 to 5.2 s before the offset is added.
  EXPECT_LE(words[1].start_ns, 2'000'000'000 + 5'200'000'000LL);

  const auto reports = sink.snapshot();
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[0], std::make_pair(std::optional<float>(0.02f), std::string("Preparando los tramos de audio")));
  EXPECT_EQ(reports[1].second, "Transcribiendo en la nube (0 de 1 tramos)");
  // One chunk done of one gives 0.95. The sum is spelled out in float operations because the pair
  // is compared for exact equality.
  EXPECT_EQ(reports[2], std::make_pair(std::optional<float>(1.0f * 0.91f / 1.0f + 0.04f),
                                       std::string("Transcribiendo en la nube (1 de 1 tramos)")));
  EXPECT_EQ(reports[3].second, "Componiendo la transcripción");
  EXPECT_FALSE(work_folders_left());

  auto log = ctx_->egress->recent_log(10);
  ASSERT_TRUE(log);
  // One upload must leave one entry in the egress log. The limit of 10 above is wide enough to
  // show an unwanted second one.
  ASSERT_EQ(log->size(), 1u);
  EXPECT_EQ(log->front().origin, "analysis.cloud");

  // A second run sends nothing: the chunk comes from the cache.
  auto again = engine();
  analysis_test::RecordingSink sink2;
  // This is a new engine object with the same audio and options, so a hit shows that the cached
  // answer outlives the engine that fetched it.
  const auto t2 = again->transcribe("ses1", audio, 2'000'000'000, options(), sink2);
  ASSERT_TRUE(t2) << t2.error().log_text();
  EXPECT_EQ(relay_.count(), 1u);
  // The summary describes this run alone; the request of the first run is not carried over.
  EXPECT_EQ(again->last_run()->requests, 0u);
  EXPECT_EQ(again->last_run()->cache_hits, 1u);
  EXPECT_EQ(again->last_run()->uploaded_seconds, 0);
  EXPECT_EQ(t2->segments.size(), t->segments.size());
}

TEST_F(CloudEngine, HalvesAChunkAfterTwoGatewayTimeouts) {
  // About 28 s of speech with one pause in the middle: one chunk, too long for this relay.
  const auto audio = wav({{14'000, true}, {400, false}, {14'000, true}});
  // The relay refuses by declared length: the whole chunk of about 28 s gets 504, while halves of
  // about 14 s, cut in the 400 ms pause, stay under 20 and succeed.
  relay_.on([](const RelayUpload& up, std::size_t) {
    if (std::stoi(up.headers.at("x-lumivale-audio-seconds")) > 20) return RelayReply{504};
    return RelayReply{200, R"({"text":"tramo"})"};
  });
  auto e = engine();
  analysis_test::RecordingSink sink;
  const auto t = e->transcribe("ses1", audio, 0, options(), sink);
  ASSERT_TRUE(t) << t.error().log_text();
  EXPECT_EQ(relay_.count(), 4u);  // 504, 504, then the two halves
  // Exactly one wait is expected for four requests, so an extra back-off before the halves would
  // fail here.
  EXPECT_EQ(waits_, (std::vector<std::chrono::milliseconds>{2s}));
  EXPECT_EQ(e->last_run()->chunks, 1u);
  // The relay saw four requests but the summary counts two: the timed-out tries are left out.
  // Likewise chunks stays at 1, since it counts planned chunks and not halves.
  EXPECT_EQ(e->last_run()->requests, 2u);
  // The replies hold text without word times, so the times are spread by estimate and the model
  // name says so.
  EXPECT_EQ(t->model, "transcribe · tiempos por palabra estimados");
  std::vector<std::string> texts;
  for (const auto& s : t->segments)
    for (const auto& w : s.words) texts.push_back(w.text);
  // Both halves answer with the same word, and joining them must not mistake the second for a
  // repetition at the seam.
  EXPECT_EQ(texts, (std::vector<std::string>{"tramo", "tramo"}));
}

TEST_F(CloudEngine, CancellationDuringASlowAnswer) {
  const auto audio = wav(kTwoBursts);
  relay_.on([](const RelayUpload&, std::size_t) { return RelayReply{200, "{}", {}, 20s}; });
  // A known value is stored first, so the check at the end can tell that a cancelled run did not
  // overwrite the last summary.
  ASSERT_TRUE(core::settings::set(*ctx_->db, "cloud.last_run", std::string("antes")));
  auto e = engine();
  analysis_test::PolledSink sink;
  // Cancelling waits until the relay has the upload, plus 100 ms, so that the engine is then
  // waiting for the answer and not still preparing audio.
  std::thread canceller([&] {
    while (relay_.count() == 0) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(100ms);
    sink.cancelled = true;
  });
  const auto t0 = std::chrono::steady_clock::now();
  const auto t = e->transcribe("ses1", audio, 0, options(), sink);
  // The join comes before the first ASSERT: an early return with a joinable thread would end the
  // whole test program.
  canceller.join();
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().code, ErrorCode::Cancelled);
  // The answer takes 20 s, so finishing within 5 s shows that the wait itself was interrupted.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  // This leaves time for a late retry to reach the relay before the count is checked.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(relay_.count(), 1u);
  EXPECT_FALSE(work_folders_left());
  EXPECT_EQ(last_run_text(), "\"antes\"");
  EXPECT_FALSE(e->last_run());
}

TEST_F(CloudEngine, SilenceSendsNothing) {
  const auto audio = wav({{3000, false}});
  auto e = engine();
  analysis_test::RecordingSink sink;
  const auto t = e->transcribe("ses1", audio, 0, options(), sink);
  ASSERT_TRUE(t) << t.error().log_text();
  EXPECT_EQ(relay_.count(), 0u);
  EXPECT_TRUE(t->segments.empty());
  EXPECT_EQ(e->last_run()->chunks, 0u);
  const auto reports = sink.snapshot();
  ASSERT_EQ(reports.size(), 3u);
  // With no chunks the progress stays at the base value of 0.04; the share of zero out of zero
  // must not turn into NaN.
  EXPECT_EQ(reports[1].first, 0.04f);
  EXPECT_EQ(reports[1].second, "Transcribiendo en la nube (0 de 0 tramos)");
  EXPECT_EQ(reports[2].first, 0.96f);
}

TEST_F(CloudEngine, GoodTakesReduceThePlannedSpeech) {
  // Two takes about 4 s apart; a marker in the pause after the first selects it.
  const auto audio = wav({{500, false}, {3000, true}, {4000, false}, {3000, true}, {500, false}});
  relay_.on([](const RelayUpload&, std::size_t) { return RelayReply{200, R"({"text":"toma"})"}; });
  struct Case {
    std::vector<std::int64_t> marks;
    bool only;
    std::uint32_t takes;
  };
  // The pause runs from 3500 to 7500 ms, so the mark at 5000 selects the take before it. The mark
  // at 100 precedes speech and selects nothing, and then the whole speech is sent.
  for (const Case& c : {Case{{5000}, true, 1}, Case{{100}, false, 0}}) {
    auto e = engine();
    // The cache is off so that an earlier answer cannot stand in for a run.
    e->use_cache = false;
    e->good_take_marks = c.marks;
    analysis_test::RecordingSink sink;
    const auto t = e->transcribe("ses1", audio, 0, options(), sink);
    ASSERT_TRUE(t) << t.error().log_text();
    const auto summary = *e->last_run();
    EXPECT_EQ(summary.good_takes_only, c.only);
    EXPECT_EQ(summary.good_takes, c.takes);
    if (c.only) {
      // The second take of about 3000 ms is skipped. The first, with 200 ms of margin on either
      // side, plans about 3400 ms.
      EXPECT_GT(summary.skipped_takes_ms, 2500);
      EXPECT_LT(summary.planned_ms, 4000);
    } else {
      EXPECT_EQ(summary.skipped_takes_ms, 0);
    }
  }
}

TEST_F(CloudEngine, FailuresPointToTranscribingOnThisComputer) {
  // The program search is replaced so that the result does not depend on what is installed on the
  // test machine.
  const auto no_program = [](std::string_view) { return std::optional<fs::path>(); };
  const std::string hint =
      "Para transcribir sin conexión, instala un modelo en Ajustes › Transcripción y elige «En este equipo (sin "
      "conexión)».";
  auto timeout = analysis::cloud::actionable(
      *ctx_, AppError::make(ErrorCode::Timeout, "lento").with_detail("relay:sin_tipo (HTTP 504)").with_recovery("Espera."),
      no_program);
  // An existing detail is kept and extended; an error without one gets "cloud" in its place, as
  // the next case shows. The hint follows any earlier recovery text after a space.
  EXPECT_EQ(timeout.detail, "relay:sin_tipo (HTTP 504); local_ready=false");
  EXPECT_EQ(timeout.recovery, "Espera. " + hint);
  EXPECT_EQ(timeout.message, "lento");
  auto bare = analysis::cloud::actionable(*ctx_, AppError::make(ErrorCode::EgressBlocked, "bloqueado"), no_program);
  EXPECT_EQ(bare.detail, "cloud; local_ready=false");
  EXPECT_EQ(bare.recovery, hint);
  const auto cancelled = AppError::cancelled();
  // A cancellation is the user's own choice, so it passes through unchanged, with no advice added.
  EXPECT_EQ(analysis::cloud::actionable(*ctx_, cancelled, no_program), cancelled);
}

TEST_F(CloudEngine, ClosedContextAndRefusedAddress) {
  std::weak_ptr<core::context::AppContext> gone;
  CloudTranscriptionEngine orphan(gone);
  EXPECT_EQ(orphan.capability().note, "Contexto cerrado.");
  analysis_test::RecordingSink sink;
  // The file does not exist either, but the closed context is what gets reported.
  const auto r = orphan.transcribe("ses1", "x.wav", 0, options(), sink);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::Internal);
  EXPECT_EQ(r.error().detail, "contexto cerrado");
  // A relay on another host is allowed for audio and saved.
  auto lease = ctx_->db->acquire();
  ASSERT_TRUE((*lease)->exec_script("UPDATE ai_providers SET base_url = 'https://relay.example.org' WHERE id = 'lumivale'"));
  // Resolving the endpoint has a side effect: the host is written to the setting that lists the
  // hosts allowed to receive audio.
  const auto endpoint = analysis::cloud::cloud_endpoint(*ctx_);
  ASSERT_TRUE(endpoint);
  auto hosts = core::settings::detail::get_text(*ctx_->db, "egress.audio_hosts");
  // The first test is for a failed read, the second for a missing setting; both must pass before
  // the text is searched.
  ASSERT_TRUE(hosts && *hosts);
  EXPECT_NE((*hosts)->find("relay.example.org"), std::string::npos);
}

}  // namespace

}  // namespace cloud_engine_test
