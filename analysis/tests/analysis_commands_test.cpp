// The analysis area's thin commands through the router on a real context and SQLite file: the
// status report and the platform rows with and without the speech program and its models, the
// transcript read and save (no-op save, history, re-evaluation), the vocabulary's clean-up, the
// transcription mode and the cut commands with the re-evaluation of the candidates they touch.
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/commands/commands.hpp"
#include "analysis/models/catalogue.hpp"
#include "analysis/pipeline/pipeline.hpp"
#include "contracts/capture_records.hpp"
#include "core/store/stored_capture.hpp"
#include "analysis/register.hpp"
#include "analysis/tests/analysis_fixture.hpp"
#include "contracts/media_records.hpp"
#include "core/router/router.hpp"
#include "core/settings/settings.hpp"
#include "core/store/db.hpp"
#include "core/store/stored_media.hpp"

namespace analysis_commands_test {

namespace {

namespace fs = std::filesystem;
using contracts::ErrorCode;
using contracts::media::ClipCandidate;
using contracts::media::TimecodedTranscript;
using contracts::media::TranscriptSegment;
using contracts::media::Word;
using nlohmann::json;

// Times in the records are whole nanoseconds, so the tests write seconds as multiples of this: `3
// * kSec` is 3,000,000,000.
constexpr std::int64_t kSec = 1'000'000'000;

// Turns a record into JSON through the contracts' own conversion, so a command's answer can be
// compared with a stored record as a whole instead of field by field.
template <class T>
json J(const T& value) {
  return contracts::json::to_value(value);
}

// Runs commands by name through a router of its own and collects the events they cause in `rx_`.
// Tests put records straight into the store, call a command, then check three things: the answer,
// what the store holds and which ids were announced.
class AnalysisCommands : public analysis_test::ContextTest {
 protected:
  // The base set-up goes first because `ctx_` comes from it. PATH is kept before any test can call
  // `worker(false)`, which overwrites it, and the receiver is subscribed last, once the area is
  // registered.
  void SetUp() override {
    ContextTest::SetUp();
    if (const char* p = ::getenv("PATH")) path_ = p;
    analysis::register_area(ctx_, router_, [](std::string_view) { return false; });
    rx_ = std::make_unique<core::events::EventReceiver>(ctx_->events.subscribe());
  }
  // Environment variables belong to the whole process, so the override and PATH are put back here
  // or the next test would inherit them. Then come up to 20 seconds for background jobs, while the
  // context still exists, and the receiver is released before the base class tears down.
  void TearDown() override {
    ::unsetenv("LUMIVALE_LUMIVALE_ASR");
    ::setenv("PATH", path_.c_str(), 1);
    if (ctx_) ctx_->jobs->wait_idle(std::chrono::seconds(20));
    rx_.reset();
    ContextTest::TearDown();
  }

  // Arguments travel as JSON text, as `dump()` writes them. A default `json()` therefore arrives
  // as `null` and `json::object()` as `{}`; the status test sends one and then the other, and both
  // must be accepted.
  contracts::Result<json> call(std::string_view name, const json& args) {
    return router_.dispatch(ctx_, name, args.dump());
  }
  // For commands that should succeed. The streamed `got.error()` is evaluated only when the
  // expectation fails, so it is not read on a success. After a failure the helper returns JSON
  // null and the test carries on, with the command's log text in the report.
  json ok(std::string_view name, const json& args) {
    auto got = call(name, args);
    EXPECT_TRUE(got) << name << ": " << got.error().log_text();
    return got ? *got : json();
  }
  // The ASSERT leaves this helper only, not the test that called it; it is there so that
  // `got.error()` is not read when the command succeeded. The message is compared in full, so any
  // change to a user-facing text must be made here too.
  void expect_error(std::string_view name, const json& args, ErrorCode code, std::string_view message) {
    auto got = call(name, args);
    ASSERT_FALSE(got) << name << " " << args.dump() << " -> " << got->dump();
    EXPECT_EQ(got.error().code, code) << got.error().log_text();
    EXPECT_EQ(got.error().message, message);
  }

  // The speech program found (a plain file through its override) or not found anywhere.
  void worker(bool present) {
    // The file gets no execute permission: that it exists is enough for these tests, which never
    // start it. This branch leaves PATH alone. The other one needs both changes, since a program
    // installed on the test machine could otherwise still be found through PATH.
    if (present) {
      const auto file = dir_.path() / "bin" / "lumivale-asr";
      fs::create_directories(file.parent_path());
      std::ofstream(file) << "#!/bin/sh\n";
      ::setenv("LUMIVALE_LUMIVALE_ASR", file.c_str(), 1);
    } else {
      ::setenv("LUMIVALE_LUMIVALE_ASR", (dir_.path() / "nada").c_str(), 1);
      ::setenv("PATH", (dir_.path() / "vacio").c_str(), 1);
    }
  }
  // A sparse model file of the catalogue's exact size in the writable model folder.
  void install(std::string_view id) {
    // The id has to be one the catalogue knows, because the looked-up entry is dereferenced
    // without a check.
    const auto& entry = **analysis::models::spec(id);
    const auto path = analysis::models::models_folder(*ctx_->paths) / entry.file_name;
    fs::create_directories(path.parent_path());
    std::ofstream(path).close();
    // `resize_file` works only on an existing file, hence the empty one created and closed just
    // before. Extending it gives the full length without writing any model data.
    fs::resize_file(path, entry.size_bytes);
  }

  // Takes everything waiting in the receiver and returns the ids changed for one entity, in order
  // of arrival and with repeats. Events of other entities are consumed and lost as well, so ask
  // once per step. Tests also call it and ignore the result, to drop events from their own
  // preparation.
  std::vector<std::string> entity_ids(std::string_view entity) {
    std::vector<std::string> out;
    for (auto got = rx_->try_recv(); std::holds_alternative<contracts::events::AppEvent>(got); got = rx_->try_recv()) {
      const auto& ev = std::get<contracts::events::AppEvent>(got);
      if (const auto* changed = std::get_if<contracts::events::EntityChanged>(&ev.payload)) {
        if (changed->entity == entity) out.push_back(changed->id);
      }
    }
    return out;
  }

  // Gives the first column of the first row, so it serves any query with a single integer result,
  // not just COUNT. The query must return a row.
  std::int64_t count(const std::string& sql) {
    auto lease = ctx_->db->acquire();
    auto stmt = core::store::Statement::prepare(**lease, sql);
    EXPECT_TRUE(stmt);
    auto row = stmt->step();
    EXPECT_TRUE(row && *row);
    return stmt->column_int64(0);
  }

  // A stored transcript of two segments: "hola a todos" (0-3 s) and "hoy hablamos del sueño" (3-8 s).
  TimecodedTranscript store_transcript(const std::string& session = "ses-1") {
    TimecodedTranscript t;
    t.id = "tr-1";
    t.session_id = session;
    t.language = "es";
    t.engine = "whisper.cpp";
    t.created_at = t.updated_at = "2026-01-01T00:00:00.000Z";
    // Builds a segment whose words share its time equally, so `words` must not be empty. With 3
    // words over 0-3 s and 5 words over 3-8 s the step is 1 s in both, and word `i` of the second
    // segment starts at 3 + i seconds. Every word gets confidence 0.9.
    auto seg = [](std::string id, std::int64_t a, std::int64_t b, std::vector<std::string> words) {
      TranscriptSegment s;
      s.id = std::move(id);
      s.start_ns = a;
      s.end_ns = b;
      const std::int64_t step = (b - a) / static_cast<std::int64_t>(words.size());
      for (std::size_t i = 0; i < words.size(); ++i) {
        if (!s.text.empty()) s.text += ' ';
        s.text += words[i];
        const std::int64_t ws = a + step * static_cast<std::int64_t>(i);
        s.words.push_back(Word{words[i], ws, ws + step, 0.9f});
      }
      return s;
    };
    t.segments = {seg("s1", 0, 3 * kSec, {"hola", "a", "todos"}),
                  seg("s2", 3 * kSec, 8 * kSec, {"hoy", "hablamos", "del", "sueño", "profundo"})};
    EXPECT_TRUE(ctx_->store->put(t));
    return t;
  }

  // Writes the candidate directly, without any evaluation. "texto viejo" is a marker: evaluating a
  // candidate replaces `source_text` with what the transcript says, so a test can tell from this
  // field whether a command evaluated the candidate again.
  ClipCandidate store_candidate(std::string id, std::int64_t a, std::int64_t b) {
    ClipCandidate c;
    c.id = std::move(id);
    c.session_id = "ses-1";
    c.title = "Clip";
    c.range = {a, b};
    c.source_text = "texto viejo";
    c.proposed_by = "rules";
    c.editorial_safety.passed = true;
    c.created_at = "2026-01-01T00:00:00.000Z";
    EXPECT_TRUE(ctx_->store->put(c));
    return c;
  }

  core::router::CommandRouter router_;
  // A pointer because the receiver can only be made once the context exists and has to go before
  // the context does.
  std::unique_ptr<core::events::EventReceiver> rx_;
  // PATH as it was before the test; empty if it was not set.
  std::string path_;
};

// ---- status and platform rows ---------------------------------------------------------------------

TEST_F(AnalysisCommands, PlatformRowsFollowProgramAndRecognitionModels) {
  struct Case {
    bool worker;
    std::vector<std::string_view> models;
    std::string local_availability, local_note, prompter_availability, prompter_note;
  };
  // The four cases cross the two requirements: neither, program with a model that does not count,
  // model without program, and both. When both are missing or only the program is, the note names
  // the program; the download hint appears only once the program is there.
  const Case cases[] = {
      {false, {}, "MISSING_REQUIREMENT", "Falta el motor de transcripción local (lumivale-asr).",
       "MISSING_REQUIREMENT", "Necesita la transcripción local; mientras tanto el teleprompter va a velocidad fija."},
      // The voice detector's model is not a recognition model.
      {true, {"silero-vad-v5"}, "MISSING_REQUIREMENT",
       "Descarga un modelo en Ajustes › Transcripción para transcribir en este equipo.", "MISSING_REQUIREMENT",
       "Necesita la transcripción local; mientras tanto el teleprompter va a velocidad fija."},
      // A model without the program still leaves both rows missing.
      {false, {"whisper-tiny"}, "MISSING_REQUIREMENT", "Falta el motor de transcripción local (lumivale-asr).",
       "MISSING_REQUIREMENT", "Necesita la transcripción local; mientras tanto el teleprompter va a velocidad fija."},
      {true, {"whisper-large-v3-turbo-q5"}, "AVAILABLE",
       "Transcripción sin conexión con whisper.cpp y un modelo descargado.", "UNTESTED",
       "Probado solo con voz sintética; falta validarlo con micrófono real. Degrada a velocidad fija si falla."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "worker " << c.worker << ", " << c.models.size() << " models");
    // All cases share one context and one model folder. Without this, a model installed for one
    // case would still be there for the next: "whisper-tiny" from the third would count in the
    // fourth.
    fs::remove_all(analysis::models::models_folder(*ctx_->paths));
    worker(c.worker);
    for (auto id : c.models) install(id);
    const auto rows = J(analysis::commands::capability_rows(ctx_));
    ASSERT_EQ(rows.size(), 5u);
    std::vector<std::string> ids;
    for (const auto& r : rows) ids.push_back(r["id"]);
    // The order is part of the check, and the lines below rely on it: index 1 is local
    // transcription and index 2 the voice prompter.
    EXPECT_EQ(ids, (std::vector<std::string>{"asr.cloud", "asr.local", "prompter.voice", "vad.local",
                                             "asr.diarization"}));
    EXPECT_EQ(rows[1]["availability"], c.local_availability);
    EXPECT_EQ(rows[1]["note"], c.local_note);
    EXPECT_EQ(rows[1]["label"], "Transcripción en este equipo");
    EXPECT_EQ(rows[1]["implementation"], "whisper.cpp (proceso lumivale-asr)");
    EXPECT_EQ(rows[2]["availability"], c.prompter_availability);
    EXPECT_EQ(rows[2]["note"], c.prompter_note);
  }
  // The rows are also in the registry's report, and a released context gives none.
  bool seen = false;
  for (const auto& cap : ctx_->services.capabilities()) seen = seen || cap.id == "prompter.voice";
  EXPECT_TRUE(seen);
  std::weak_ptr<core::context::AppContext> gone;
  {
    // The only owner of this context is `tmp`, so `gone` has expired once the block ends. Asking
    // for rows then must give an empty list and not touch the dead context.
    auto tmp = std::make_shared<core::context::AppContext>();
    gone = tmp;
  }
  EXPECT_TRUE(analysis::commands::capability_rows(gone).empty());
}

TEST_F(AnalysisCommands, StatusWithoutProgramRepeatsTheEngineNote) {
  worker(false);
  const json s = ok("analysis.status", json());
  // Fixes the number of top-level fields, so adding one to the status report means changing this
  // test.
  EXPECT_EQ(s.size(), 9u);
  EXPECT_EQ(s["asr"]["id"], "asr.local");
  EXPECT_EQ(s["asr"]["availability"], "MISSING_REQUIREMENT");
  EXPECT_EQ(s["prompter"]["availability"], "MISSING_REQUIREMENT");
  // In the status report the prompter's note contains the local engine's note word for word. The
  // platform row for the same state uses a fixed sentence instead, so the two texts have to be
  // kept up separately.
  EXPECT_EQ(s["prompter"]["note"], "Necesita la transcripción local. " + s["asr"]["note"].get<std::string>() +
                                       " El teleprompter funciona a velocidad fija.");
  // Audio stays on this computer until the user picks the cloud.
  EXPECT_EQ(s["transcription_mode"], "local");
  EXPECT_EQ(s["worker_present"], false);
  EXPECT_EQ(s["remote_ai_for_clips"], false);
  EXPECT_EQ(s["asr_cloud"]["id"], "asr.cloud");
  EXPECT_EQ(s["diarization"]["availability"], "UNSUPPORTED");
  EXPECT_TRUE(s["default_model_id"].is_null());

  // Program and model appear while the same context is running, and the next status call must
  // already show them; a result remembered from the first call would fail here.
  worker(true);
  install("whisper-tiny");
  // Choosing the cloud changes only the mode: below, the local row is still AVAILABLE and the
  // default model is still reported.
  ASSERT_TRUE(call("analysis.transcription_mode_set", json{{"mode", "cloud"}}));
  const json t = ok("analysis.status", json::object());
  EXPECT_EQ(t["worker_present"], true);
  EXPECT_EQ(t["default_model_id"], "whisper-tiny");
  EXPECT_EQ(t["transcription_mode"], "cloud");
  EXPECT_EQ(t["asr"]["availability"], "AVAILABLE");
  EXPECT_EQ(t["prompter"]["availability"], "UNTESTED");
}

// ---- transcription mode -------------------------------------------------------------------------

TEST_F(AnalysisCommands, ModeIsStoredAsGivenAndUnreadableValuesReadLocal) {
  // Nothing has been stored yet, so this reads the default. The mode and the readiness of the
  // local engine are separate answers: "local" is reported together with `local_ready` false.
  worker(false);
  json info = ok("analysis.transcription_mode", json());
  EXPECT_EQ(info["mode"], "local");
  EXPECT_EQ(info["local_ready"], false);
  EXPECT_EQ(info["local"]["id"], "asr.local");
  EXPECT_FALSE(info["cloud_host"].get<std::string>().empty());

  info = ok("analysis.transcription_mode_set", json{{"mode", "cloud"}});
  EXPECT_EQ(info["mode"], "cloud");
  EXPECT_EQ(ok("analysis.transcription_mode", json())["mode"], "cloud");
  // Setting the local mode without program or model still succeeds.
  info = ok("analysis.transcription_mode_set", json{{"mode", "local"}});
  EXPECT_EQ(info["mode"], "local");
  EXPECT_EQ(info["local_ready"], false);

  // The mode's name must match exactly, capitals included, and it may not be left out. All three
  // are refused as bad arguments, and the stored mode stays as the last successful call left it.
  for (const json& bad : {json{{"mode", "Cloud"}}, json{{"mode", "nube"}}, json::object()}) {
    expect_error("analysis.transcription_mode_set", bad, ErrorCode::InvalidInput,
                 "Los argumentos del comando no son válidos.");
  }
  EXPECT_EQ(ok("analysis.transcription_mode", json())["mode"], "local");
  // Writes the setting behind the command's back, since the command itself would refuse such a
  // value. Reading it must fall back to "local" and not fail.
  ASSERT_TRUE(core::settings::set(*ctx_->db, "transcription.mode", std::string("satélite")));
  EXPECT_EQ(ok("analysis.transcription_mode", json())["mode"], "local");
}

// ---- vocabulary ---------------------------------------------------------------------------------

TEST_F(AnalysisCommands, VocabularyIsCleanedAndReplacedWhole) {
  // The length limit of a term counts characters, not bytes. `a80` has 80 of both and stays, `a80
  // + "b"` has 81 and is dropped, and `acc80` stays with 80 letters although it takes 160 bytes.
  const std::string a80(80, 'a');
  std::string acc80;
  for (int i = 0; i < 80; ++i) acc80 += "é";
  // Terms are trimmed, inner white space (no-break spaces too) becomes one space, and of terms
  // equal in lower case the first spelling stays, so "Melatonina" beats "MELATONINA". Of the
  // corrections three go: "dos palabras" because its source is more than one word, "vacio" because
  // its target is blank, and "MELATONIA" because it repeats "melatonia".
  const json sent{
      {"terms",
       {"  apnea \u00a0  obstructiva\t", "Melatonina", "MELATONINA", "melatonina", a80, a80 + "b", acc80, "   ", "İzmir",
        "i\u0307zmir", "izmir"}},
      {"replacements",
       {{{"from", "melatonia"}, {"to", "melatonina"}},
        {{"from", "dos palabras"}, {"to", "x"}},
        {{"from", "vacio"}, {"to", "   "}},
        {{"from", "MELATONIA"}, {"to", "otra"}},
        {{"from", "polisomno"}, {"to", "  poli   somnografía "}},
        {{"from", "Melatonina"}, {"to", "la melatonina"}}}}};
  const json got = ok("analysis.vocabulary_set", sent);
  // Root-locale lower case: "İ" lowers to "i" with a combining dot, which is not "i".
  EXPECT_EQ(got["terms"], (json{"apnea obstructiva", "Melatonina", a80, acc80, "İzmir", "izmir"}));
  EXPECT_EQ(got["replacements"], (json{{{"from", "melatonia"}, {"to", "melatonina"}},
                                       {{"from", "polisomno"}, {"to", "poli somnografía"}},
                                       {{"from", "Melatonina"}, {"to", "la melatonina"}}}));
  // What was answered is what was stored: reading gives back the cleaned lists, not the ones sent.
  EXPECT_EQ(ok("analysis.vocabulary", json()), got);
  // One event for the whole replacement. The vocabulary has no id per entry, so the event carries
  // the fixed id "analysis".
  EXPECT_EQ(entity_ids("vocabulary"), std::vector<std::string>{"analysis"});

  // Limits count the lists as sent; a refusal leaves the stored list alone.
  json many{{"terms", json::array()}, {"replacements", json::array()}};
  // Blank terms would all be dropped by the clean-up, yet 501 of them are refused: the limit is
  // checked before cleaning.
  for (int i = 0; i < 501; ++i) many["terms"].push_back("   ");
  expect_error("analysis.vocabulary_set", many, ErrorCode::InvalidInput,
               "El vocabulario admite como máximo 500 términos y 500 correcciones.");
  // Exactly 500 is still allowed. All of them are blank, so the stored list ends up empty.
  many["terms"].erase(0);
  EXPECT_EQ(ok("analysis.vocabulary_set", many)["terms"], json::array());
  // A missing list is an error and not taken as empty, which matters because saving replaces both
  // lists: a caller that forgot one would otherwise wipe it.
  expect_error("analysis.vocabulary_set", json{{"terms", json::array()}}, ErrorCode::InvalidInput,
               "Los argumentos del comando no son válidos.");
  EXPECT_EQ(ok("analysis.vocabulary", json()), (json{{"terms", json::array()}, {"replacements", json::array()}}));
}

// ---- transcript ---------------------------------------------------------------------------------

TEST_F(AnalysisCommands, TranscriptReadAndNoOpSave) {
  // A session without a transcript is a normal state, answered with null and not with an error.
  EXPECT_TRUE(ok("analysis.transcript", json{{"session_id", "nadie"}}).is_null());
  const auto stored = store_transcript();
  const json loaded = ok("analysis.transcript", json{{"session_id", "ses-1"}});
  ASSERT_EQ(loaded, J(stored));
  // Empties the receiver, so that the check for no events further down speaks only for the two
  // saves.
  entity_ids("transcript");

  // Back as loaded, and with extra spaces only: nothing is written, versioned or announced.
  json spaced = loaded;
  spaced["segments"][1]["text"] = "  hoy   hablamos del\tsueño profundo ";
  // Even with the word list left out, the answer must equal `loaded`, stored words and timings
  // included. Whether something changed is decided by the text after its white space is
  // normalised, not by the words sent.
  spaced["segments"][1]["words"] = json::array();
  for (const json& edit : {loaded, spaced}) {
    EXPECT_EQ(ok("analysis.transcript_save", edit), loaded);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM entity_history WHERE entity_type = 'transcript'"), 0);
  EXPECT_TRUE(entity_ids("transcript").empty());
  EXPECT_EQ(J(**ctx_->store->find<TimecodedTranscript>("tr-1")), loaded);
}

TEST_F(AnalysisCommands, TranscriptSaveKeepsHistoryAndReevaluatesCandidates) {
  const auto stored = store_transcript();
  // Covers exactly the second segment, the one edited below.
  store_candidate("c-1", 3 * kSec, 8 * kSec);
  entity_ids("transcript");
  json edit = J(stored);
  // Only the fourth word changes, "sueño" to "ronquido". The words are sent empty, so the command
  // has to work out their times from the stored ones.
  edit["segments"][1]["text"] = "hoy hablamos del ronquido profundo";
  edit["segments"][1]["words"] = json::array();
  edit["segments"][1]["edited"] = true;
  const json saved = ok("analysis.transcript_save", edit);
  const auto& seg = saved["segments"][1];
  EXPECT_EQ(seg["text"], "hoy hablamos del ronquido profundo");
  EXPECT_EQ(seg["edited"], true);
  ASSERT_EQ(seg["words"].size(), 5u);
  // The new word takes over the start of the one it replaces, 3 + 3 = 6 s. It has no confidence
  // because it was typed and not recognised, while an unchanged word such as "del" keeps its 0.9.
  EXPECT_EQ(seg["words"][3]["start_ns"], stored.segments[1].words[3].start_ns);
  EXPECT_TRUE(seg["words"][3]["confidence"].is_null());
  EXPECT_EQ(seg["words"][2]["confidence"], stored.segments[1].words[2].confidence.value());
  EXPECT_NE(saved["updated_at"], stored.updated_at);

  auto history = ctx_->store->history("transcript", "tr-1");
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 1u);
  // A version holds the state that a save replaced, not the one it wrote. After the first save,
  // version 1 is therefore the transcript as first stored.
  EXPECT_EQ((*history)[0].version, 1u);
  EXPECT_EQ((*history)[0].summary, "Edición manual");
  EXPECT_EQ(*ctx_->store->history_snapshot<TimecodedTranscript>("transcript", "tr-1", 1), stored);
  EXPECT_EQ(entity_ids("transcript"), std::vector<std::string>{"tr-1"});
  // The candidate over the edited segment now says what the transcript says.
  const auto cand = **ctx_->store->find<ClipCandidate>("c-1");
  EXPECT_NE(cand.source_text.find("ronquido"), std::string::npos) << cand.source_text;

  // A second effective save is version 2.
  edit["segments"][0]["text"] = "hola a todas";
  // `edit` still has the `updated_at` of the first load, although the transcript has been saved
  // since. The save goes through all the same: an older copy is not refused.
  ok("analysis.transcript_save", edit);
  EXPECT_EQ(ctx_->store->history("transcript", "tr-1")->size(), 2u);
}

TEST_F(AnalysisCommands, SavesOfOneTranscriptAtOnceEachKeepTheStateTheyReplace) {
  // Each save comes from the transcript as first loaded and rewrites the first segment its own way.
  constexpr int kSaves = 4;
  const auto stored = store_transcript();
  // Sized beforehand, so each thread writes to an element of its own and no lock is needed. The
  // elements are read only after the joins.
  std::vector<contracts::Result<json>> answers(kSaves);
  // Holds every thread until all four have their edit ready and then lets them go together, which
  // makes the saves likely to overlap.
  std::latch start(kSaves);
  std::vector<std::thread> threads;
  for (int i = 0; i < kSaves; ++i) {
    threads.emplace_back([&, i] {
      json edit = J(stored);
      edit["segments"][0]["text"] = "hola a todos " + std::to_string(i);
      edit["segments"][0]["words"] = json::array();
      edit["segments"][0]["edited"] = true;
      start.arrive_and_wait();
      answers[static_cast<std::size_t>(i)] = call("analysis.transcript_save", edit);
    });
  }
  for (auto& t : threads) t.join();
  std::vector<TimecodedTranscript> saved;
  for (int i = 0; i < kSaves; ++i) {
    const auto& got = answers[static_cast<std::size_t>(i)];
    ASSERT_TRUE(got) << got.error().log_text();
    saved.push_back(*contracts::json::from_value<TimecodedTranscript>(*got));
    // Each answer must carry the text of its own save, not that of another one running at the same
    // time.
    EXPECT_EQ(saved.back().segments[0].text, "hola a todos " + std::to_string(i));
  }

  // One version per save, in save order: the original first, then each answer but the last, which
  // is what the store holds now.
  auto history = ctx_->store->history("transcript", "tr-1");
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), static_cast<std::size_t>(kSaves));
  std::vector<TimecodedTranscript> versions;
  for (std::uint32_t v = 1; v <= kSaves; ++v) {
    versions.push_back(*ctx_->store->history_snapshot<TimecodedTranscript>("transcript", "tr-1", v));
  }
  EXPECT_EQ(versions[0], stored);
  const auto current = **ctx_->store->find<TimecodedTranscript>("tr-1");
  // The order in which the saves got through is unknown, so versions are matched by content. Each
  // of versions 2 to 4 must equal an answer, which is then removed so that it cannot match twice;
  // the one left over must be the current transcript. Had two saves started from the same state,
  // that state would appear twice in the history and the second search would fail.
  auto unversioned = saved;
  for (std::size_t v = 1; v < versions.size(); ++v) {
    const auto at = std::find(unversioned.begin(), unversioned.end(), versions[v]);
    // Has to stop the test here, because erasing at `end()` is undefined.
    ASSERT_NE(at, unversioned.end()) << "version " << v + 1 << " is no save's answer: "
                                     << versions[v].segments[0].text;
    unversioned.erase(at);
  }
  ASSERT_EQ(unversioned.size(), 1u);
  EXPECT_EQ(unversioned[0], current);
}

TEST_F(AnalysisCommands, TranscriptSaveRefusals) {
  const auto stored = store_transcript();
  // The id decides which transcript is meant. An unknown one is not stored as a new transcript,
  // even though its session has one.
  json other = J(stored);
  other["id"] = "tr-x";
  expect_error("analysis.transcript_save", other, ErrorCode::NotFound, "No se ha encontrado: transcript");
  // The id exists but the session does not match the stored one. The text differs as well, so this
  // is a real edit and not a save without changes.
  json foreign = J(stored);
  foreign["session_id"] = "ses-2";
  foreign["segments"][0]["text"] = "otra cosa";
  expect_error("analysis.transcript_save", foreign, ErrorCode::InvalidInput,
               "La transcripción no pertenece a esa sesión.");
  json reversed = J(stored);
  // A new segment with an empty id that starts at 9 s and ends at 8 s. One bad segment refuses the
  // whole save, as the unchanged transcript and empty history below show.
  reversed["segments"].push_back(json{{"id", ""}, {"start_ns", 9 * kSec}, {"end_ns", 8 * kSec}, {"text", "nuevo"},
                                      {"words", json::array()}, {"edited", true}, {"speaker", nullptr}});
  expect_error("analysis.transcript_save", reversed, ErrorCode::InvalidInput, "Una frase tiene tiempos no válidos.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM entity_history"), 0);
  EXPECT_EQ(**ctx_->store->find<TimecodedTranscript>("tr-1"), stored);
}

// ---- cuts ---------------------------------------------------------------------------------------

TEST_F(AnalysisCommands, CutCommandsWriteAnnounceAndReevaluate) {
  EXPECT_EQ(ok("analysis.cuts", json{{"session_id", "nadie"}}), json::array());
  // An empty range, a reversed one and one that starts before zero. The end must lie strictly
  // after the start.
  for (const json& range : {json{{"start_ns", 5}, {"end_ns", 5}}, json{{"start_ns", 6}, {"end_ns", 5}},
                            json{{"start_ns", -1}, {"end_ns", 5}}}) {
    expect_error("analysis.cut_add", json{{"session_id", "ses-1"}, {"range", range}}, ErrorCode::InvalidInput,
                 "El intervalo del corte no es válido.");
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM analysis_cuts"), 0);

  store_transcript();
  // The cut added below, 4-5 s, lies inside "c-in" (3-8 s) and does not reach "c-out" (0-2 s).
  store_candidate("c-in", 3 * kSec, 8 * kSec);
  store_candidate("c-out", 0, 2 * kSec);
  entity_ids("cut");

  const json cut = ok("analysis.cut_add", json{{"session_id", "ses-1"},
                                                {"range", {{"start_ns", 4 * kSec}, {"end_ns", 5 * kSec}}}});
  EXPECT_EQ(cut["reason"], "MANUAL");
  EXPECT_EQ(cut["detector"], "manual");
  EXPECT_EQ(cut["accepted"], true);
  EXPECT_EQ(cut["confidence"], 1.0);
  // Reads two flags in one query: 1 * 10 + 1 = 11 means both `user_modified` and `accepted` are
  // set. It also relies on the cut being the only row.
  EXPECT_EQ(count("SELECT user_modified * 10 + accepted FROM analysis_cuts"), 11);
  EXPECT_EQ(entity_ids("cut"), std::vector<std::string>{"ses-1"});
  // Only the candidate overlapping the cut was weighed again.
  EXPECT_NE((**ctx_->store->find<ClipCandidate>("c-in")).source_text, "texto viejo");
  EXPECT_EQ((**ctx_->store->find<ClipCandidate>("c-out")).source_text, "texto viejo");

  const std::string id = cut["id"];
  expect_error("analysis.cut_update", json{{"id", "nada"}}, ErrorCode::NotFound, "No se ha encontrado: corte");
  const json moved = ok("analysis.cut_update",
                        json{{"id", id}, {"accepted", false}, {"range", {{"start_ns", 0}, {"end_ns", 1 * kSec}}}});
  EXPECT_EQ(moved["accepted"], false);
  EXPECT_EQ(moved["range"]["end_ns"], kSec);
  // The list contains the rejected cut too, with its new range: `accepted` false does not hide or
  // remove it.
  EXPECT_EQ(ok("analysis.cuts", json{{"session_id", "ses-1"}}), json::array({moved}));
  EXPECT_EQ(entity_ids("cut"), std::vector<std::string>{"ses-1"});

  // Deleting weighs every candidate of the session again.
  ASSERT_TRUE(ctx_->store->put([&] {
    // The update moved the cut to 0-1 s, inside this candidate, so its text may already have been
    // replaced. Putting the marker back makes the check after the deletion speak for the deletion
    // alone.
    auto c = **ctx_->store->find<ClipCandidate>("c-out");
    c.source_text = "texto viejo";
    return c;
  }()));
  EXPECT_EQ(ok("analysis.cut_delete", json{{"id", id}}), true);
  EXPECT_EQ(entity_ids("cut"), std::vector<std::string>{"ses-1"});
  EXPECT_NE((**ctx_->store->find<ClipCandidate>("c-out")).source_text, "texto viejo");
  // Deleting a cut that is already gone is no error: the answer is false and nothing is announced.
  EXPECT_EQ(ok("analysis.cut_delete", json{{"id", id}}), false);
  EXPECT_TRUE(entity_ids("cut").empty());
}

// ---- candidates ---------------------------------------------------------------------------------

class CandidateCommands : public AnalysisCommands {
 protected:
  // Adding a candidate requires a stored session, so both are created here. The second one serves
  // the test that refuses to merge across sessions.
  void SetUp() override {
    AnalysisCommands::SetUp();
    for (const char* id : {"ses-1", "ses-2"}) {
      contracts::capture::RecordingSession s;
      s.id = id;
      s.title = "Charla";
      s.started_at = "2026-01-01T00:00:00.000Z";
      ASSERT_TRUE(ctx_->store->put(s));
    }
  }
  // One sentence holding a negation over 0-6 s: a clip that leaves its start out is blocked.
  void store_negation() {
    TimecodedTranscript t;
    t.id = "tr-n";
    t.session_id = "ses-1";
    t.language = "es";
    t.engine = "whisper.cpp";
    t.created_at = t.updated_at = "2026-01-01T00:00:00.000Z";
    TranscriptSegment seg;
    seg.id = "s1";
    seg.start_ns = 0;
    seg.end_ns = 6 * kSec;
    seg.text = "No recomendamos este fármaco en niños.";
    // The word times come from the pipeline's own function, spread over the whole 6 s, so "No"
    // falls at the beginning and a clip from 2 s on misses it.
    seg.words = analysis::pipeline::spread_words(seg.text, 0, 6 * kSec);
    t.segments = {seg};
    ASSERT_TRUE(ctx_->store->put(t));
  }
  // Goes through the command, unlike `store_candidate`, so the candidate is evaluated. The default
  // title is sent as JSON null, which asks for the standard title.
  json add(std::int64_t a, std::int64_t b, const json& title = nullptr, const std::string& session = "ses-1") {
    return ok("analysis.candidate_add",
              json{{"session_id", session}, {"range", {{"start_ns", a}, {"end_ns", b}}}, {"title", title}});
  }
};

TEST_F(CandidateCommands, AddWithoutTranscriptAndTitles) {
  const json c = add(kSec, 3 * kSec);
  EXPECT_EQ(c["title"], "Clip manual");
  EXPECT_EQ(c["status"], "EDITED");
  EXPECT_EQ(c["proposed_by"], "manual");
  EXPECT_EQ(c["confidence"], 1.0);
  // With no transcript there is nothing to check, so the review counts as passed. The rationale
  // says so to the user, and it is also why the candidate can be accepted further down.
  EXPECT_EQ(c["editorial_safety"], (json{{"passed", true}, {"issues", json::array()}}));
  EXPECT_EQ(c["rationale"],
            "Clip marcado a mano. Sin transcripción no hay puntuaciones ni comprobación de seguridad editorial: "
            "revísalo tú.");
  EXPECT_EQ(add(0, 1, "  \u00a0 ")["title"], "Clip manual");
  std::string long_title;
  for (int i = 0; i < 200; ++i) long_title += "ñ";
  // White space is trimmed before the title is cut; otherwise the two leading spaces would count
  // and only 138 letters remain. The limit counts characters, so no letter is split.
  EXPECT_EQ(add(0, 1, "  " + long_title)["title"], long_title.substr(0, 280));  // 140 two-byte letters
  // Without transcript the candidate can be accepted at once.
  EXPECT_EQ(ok("analysis.candidate_update", json{{"id", c["id"]}, {"status", "ACCEPTED"}})["status"], "ACCEPTED");

  expect_error("analysis.candidate_add",
               json{{"session_id", "nadie"}, {"range", {{"start_ns", 0}, {"end_ns", 1}}}}, ErrorCode::NotFound,
               "No se ha encontrado: session");
  expect_error("analysis.candidate_add",
               json{{"session_id", "ses-1"}, {"range", {{"start_ns", 5}, {"end_ns", 5}}}}, ErrorCode::InvalidInput,
               "El intervalo del clip no es válido.");
}

TEST_F(CandidateCommands, ListIsByStartKeepingTheStoreOrderOnTies) {
  EXPECT_EQ(ok("analysis.candidates", json{{"session_id", "nadie"}}), json::array());
  const json late = add(10 * kSec, 12 * kSec);
  const json first = add(2 * kSec, 3 * kSec);
  // Creation times are written in milliseconds. The pause gives the two candidates that start at 2
  // s different ones, so their order is settled: the newer comes first. `late` was created before
  // both and still ends last, because the start counts first.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const json second = add(2 * kSec, 4 * kSec);
  std::vector<std::string> ids;
  for (const auto& c : ok("analysis.candidates", json{{"session_id", "ses-1"}})) ids.push_back(c["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{second["id"], first["id"], late["id"]}));
}

TEST_F(CandidateCommands, UpdateGatesAcceptanceOnTheSafetyReview) {
  store_negation();
  const json c = add(2 * kSec, 6 * kSec, "Fármacos");
  EXPECT_EQ(c["editorial_safety"]["passed"], false);
  // With a transcript present the rationale is just this sentence, without the warning that
  // nothing could be checked.
  EXPECT_EQ(c["rationale"], "Clip marcado a mano.");

  // Refused whole: the title of the same call is not stored either.
  auto refused = call("analysis.candidate_update", json{{"id", c["id"]}, {"status", "ACCEPTED"}, {"title", "Otro"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::ReviewRequired);
  EXPECT_EQ(refused.error().message,
            "Este clip no puede aceptarse: tiene un problema de seguridad editorial bloqueante.");
  // The message is general; the detail names the problem found, here the negation left out of the
  // clip.
  EXPECT_NE(refused.error().detail.value_or("").find("CUT_NEGATION"), std::string::npos);
  EXPECT_EQ((**ctx_->store->find<ClipCandidate>(c["id"].get<std::string>())).title, "Fármacos");

  // A new range is evaluated before the gate: the whole sentence passes.
  json ok_range = ok("analysis.candidate_update",
                     json{{"id", c["id"]}, {"status", "ACCEPTED"}, {"range", {{"start_ns", 0}, {"end_ns", 6 * kSec}}}});
  EXPECT_EQ(ok_range["status"], "ACCEPTED");
  EXPECT_EQ(ok_range["editorial_safety"]["passed"], true);
  // An accepted candidate whose range is changed back becomes EDITED; rejected stays rejected.
  EXPECT_EQ(ok("analysis.candidate_update",
               json{{"id", c["id"]}, {"range", {{"start_ns", 2 * kSec}, {"end_ns", 6 * kSec}}}})["status"],
            "EDITED");
  // Only acceptance depends on the review. This clip fails it again since its range went back to
  // 2-6 s, and it can still be rejected.
  ok("analysis.candidate_update", json{{"id", c["id"]}, {"status", "REJECTED"}});
  EXPECT_EQ(ok("analysis.candidate_update",
               json{{"id", c["id"]}, {"range", {{"start_ns", 3 * kSec}, {"end_ns", 6 * kSec}}}})["status"],
            "REJECTED");

  // Handles are clamped to 0..5 s; bad titles and ranges are refused.
  const json h =
      ok("analysis.candidate_update", json{{"id", c["id"]}, {"handle_before_ns", -3}, {"handle_after_ns", 7 * kSec}});
  EXPECT_EQ(h["handle_before_ns"], 0);
  EXPECT_EQ(h["handle_after_ns"], 5 * kSec);
  // Here a blank title is refused, whereas adding a candidate with one falls back to "Clip
  // manual".
  expect_error("analysis.candidate_update", json{{"id", c["id"]}, {"title", " \t "}}, ErrorCode::InvalidInput,
               "El clip necesita un título.");
  expect_error("analysis.candidate_update",
               json{{"id", c["id"]}, {"range", {{"start_ns", 5 * kSec}, {"end_ns", 5 * kSec}}}},
               ErrorCode::InvalidInput, "El intervalo del clip no es válido.");
  expect_error("analysis.candidate_update", json{{"id", "nada"}}, ErrorCode::NotFound,
               "No se ha encontrado: clip_candidate");
}

TEST_F(CandidateCommands, UpdateWithOnlyIdDemotesAnAcceptedCandidateThatNoLongerPasses) {
  store_negation();
  ClipCandidate c = store_candidate("c-acc", 2 * kSec, 6 * kSec);
  // Stored directly as accepted and with a passed review, a state the command would refuse for
  // this range because it leaves out "No". The update with nothing but the id evaluates it again,
  // finds the problem and takes the acceptance back.
  c.status = contracts::media::CandidateStatus::Accepted;
  ASSERT_TRUE(ctx_->store->put(c));
  entity_ids("clip_candidate");
  const json got = ok("analysis.candidate_update", json{{"id", "c-acc"}});
  EXPECT_EQ(got["status"], "EDITED");
  EXPECT_NE(got["source_text"], "texto viejo");
  EXPECT_EQ(entity_ids("clip_candidate"), std::vector<std::string>{"c-acc"});
}

TEST_F(CandidateCommands, MergeJoinsRangesHandlesAndClaims) {
  ClipCandidate a = store_candidate("c-a", 10 * kSec, 20 * kSec);
  a.handle_before_ns = a.handle_after_ns = kSec;
  a.title = "A";
  a.claim_ids = {"k3", "k1"};
  ClipCandidate b = store_candidate("c-b", 5 * kSec, 12 * kSec);
  b.handle_before_ns = 2 * kSec;
  b.handle_after_ns = 3 * kSec;
  b.title = "B";
  b.rationale = "Buen gancho.";
  b.claim_ids = {"k1", "k2"};
  // The changes above were made to local copies, so both candidates must be written again before
  // the merge can see them.
  ASSERT_TRUE(ctx_->store->put(a));
  ASSERT_TRUE(ctx_->store->put(b));
  entity_ids("clip_candidate");

  const json m = ok("analysis.candidates_merge", json{{"ids", {"c-a", "c-b"}}});
  // The ranges 10-20 s and 5-12 s join to 5-20 s. Each handle comes from the clip that supplies
  // that edge: 2 s before from "c-b", which starts first, and 1 s after from "c-a", which ends
  // last, although "c-b" has a longer one. The title is that of the earlier clip, whatever the
  // order of the ids, and the claims are joined without repeats and sorted.
  EXPECT_EQ(m["range"], (json{{"start_ns", 5 * kSec}, {"end_ns", 20 * kSec}}));
  EXPECT_EQ(m["handle_before_ns"], 2 * kSec);
  EXPECT_EQ(m["handle_after_ns"], kSec);
  EXPECT_EQ(m["title"], "B");
  EXPECT_EQ(m["claim_ids"], (json{"k1", "k2", "k3"}));
  EXPECT_EQ(m["rationale"], "Unión de 2 propuestas. Buen gancho.");
  EXPECT_EQ(m["status"], "EDITED");
  EXPECT_EQ(J(**ctx_->store->find<ClipCandidate>(m["id"].get<std::string>())), m);
  for (const char* id : {"c-a", "c-b"}) {
    EXPECT_EQ((**ctx_->store->find<ClipCandidate>(id)).status, contracts::media::CandidateStatus::Merged);
  }
  const std::string mid = m["id"];
  // The order is fixed: the new clip twice, then its sources by start time, not in the order they
  // were asked for.
  EXPECT_EQ(entity_ids("clip_candidate"), (std::vector<std::string>{mid, mid, "c-b", "c-a"}));

  // The same id twice counts twice.
  const json twice = ok("analysis.candidates_merge", json{{"ids", {"c-a", "c-a"}}});
  // "c-a" already has the status Merged from the first call and can still be merged again.
  EXPECT_EQ(twice["range"], (json{{"start_ns", 10 * kSec}, {"end_ns", 20 * kSec}}));
  // `rfind` with position 0 finds the text only at the very beginning, so this checks the prefix
  // and leaves the rest open.
  EXPECT_EQ(twice["rationale"].get<std::string>().rfind("Unión de 2 propuestas. ", 0), 0u);
}

TEST_F(CandidateCommands, MergeRefusalsWriteNothing) {
  store_candidate("c-a", 0, kSec);
  ClipCandidate other = store_candidate("c-o", 0, kSec);
  other.session_id = "ses-2";
  ASSERT_TRUE(ctx_->store->put(other));
  const auto before = count("SELECT COUNT(*) FROM clip_candidates");
  expect_error("analysis.candidates_merge", json{{"ids", {"c-a"}}}, ErrorCode::InvalidInput,
               "Elige al menos dos clips para unirlos.");
  expect_error("analysis.candidates_merge", json{{"ids", {"c-a", "c-o"}}}, ErrorCode::InvalidInput,
               "Solo se pueden unir clips de la misma sesión.");
  // The first id is valid and the second is not. "c-a" must keep its status, so no source may be
  // marked as merged before every id has been found.
  expect_error("analysis.candidates_merge", json{{"ids", {"c-a", "nada"}}}, ErrorCode::NotFound,
               "No se ha encontrado: clip_candidate");
  EXPECT_EQ(count("SELECT COUNT(*) FROM clip_candidates"), before);
  EXPECT_EQ((**ctx_->store->find<ClipCandidate>("c-a")).status, contracts::media::CandidateStatus::Proposed);
}

}  // namespace

}  // namespace analysis_commands_test
