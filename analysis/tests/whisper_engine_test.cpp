// The local engine: the speech program's lines read through a stand-in program (progress, results,
// errors, malformed output, cancellation by report and by polling, the prompt file, nice, the
// memory limit), the model choice, the digest a transcript names, and one real run of lumivale-asr
// on a generated model of catalogue size.
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/engine/whisper_engine.hpp"
#include "analysis/engine/words.hpp"
#include "analysis/models/catalogue.hpp"
#include "analysis/pipeline/pipeline.hpp"
#include "analysis/tests/analysis_fixture.hpp"
#include "analysis/tests/model_generator.hpp"
#include "contracts/ai.hpp"
#include "core/paths/paths.hpp"
#include "core/settings/settings.hpp"
#include "contracts/testing/dirs.hpp"

namespace whisper_engine_test {

namespace {

namespace fs = std::filesystem;
namespace engine = analysis::engine;
namespace models = analysis::models;
using contracts::ErrorCode;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class EngineTest : public analysis_test::ContextTest {
 protected:
  void SetUp() override {
    ContextTest::SetUp();
    ::unsetenv("LUMIVALE_LUMIVALE_ASR");
  }
  void TearDown() override {
    ::unsetenv("LUMIVALE_LUMIVALE_ASR");
    ContextTest::TearDown();
  }
  // A stand-in speech program: records its arguments, its niceness, its address-space limit and
  // its prompt file, then runs `body` (shell).
  void fake(const std::string& body) {
    const auto script = dir_.path() / "fake-asr";
    std::ofstream(script) << "#!/bin/sh\n"
                          << "printf '%s\\n' \"$@\" > '" << (dir_.path() / "args").string() << "'\n"
                          << "nice > '" << (dir_.path() / "nice").string() << "'\n"
                          << "ulimit -v > '" << (dir_.path() / "limit").string() << "'\n"
                          << "while [ $# -gt 0 ]; do if [ \"$1\" = --prompt-file ]; then cp \"$2\" '"
                          << (dir_.path() / "prompt").string() << "'; fi; shift; done\n"
                          << body << "\n";
    ::chmod(script.c_str(), 0755);
    ::setenv("LUMIVALE_LUMIVALE_ASR", script.c_str(), 1);
  }
  std::vector<std::string> args() {
    std::vector<std::string> out;
    std::istringstream in(slurp(dir_.path() / "args"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // A file of exactly the catalogue size for `id` in the own model folder.
  void install(std::string_view id) {
    const auto& e = **models::spec(id);
    const auto path = models::models_folder(*ctx().paths) / e.file_name;
    fs::create_directories(path.parent_path());
    std::ofstream(path).close();
    fs::resize_file(path, e.size_bytes);
  }
  contracts::Result<contracts::media::TimecodedTranscript> transcribe(contracts::traits::TranscriptionOptions options,
                                                                     contracts::traits::ProgressSink& sink) {
    engine::WhisperCppEngine eng(ctx_);
    return eng.transcribe("ses1", dir_.path() / "a.wav", 0, options, sink);
  }
  contracts::Result<contracts::media::TimecodedTranscript> transcribe(contracts::traits::TranscriptionOptions options = {}) {
    analysis_test::RecordingSink sink;
    return transcribe(std::move(options), sink);
  }
  fs::path work_dir() { return ctx().paths->cache_dir / "analysis"; }
};

const char* kResult =
    R"({"type":"result","id":"","language":"es","duration_ms":2000,"elapsed_ms":5,"segments":[{"t0_ms":0,"t1_ms":1000,"text":"hola mundo.","no_speech_prob":0,"words":[{"text":" hola","t0_ms":0,"t1_ms":400,"p":0.9},{"text":" mundo.","t0_ms":400,"t1_ms":1000,"p":1.3}]}]})";

TEST_F(EngineTest, ResultBecomesATranscriptAndTheCommandLineIsTheOneShotForm) {
  install("whisper-base");
  fake(std::string("echo '") + kResult + "'");
  contracts::traits::TranscriptionOptions o;
  o.language = "  en ";
  o.vocabulary = {"  ", "ácido fólico", "TSH"};
  o.replacements = {{"hola", "Ola"}};
  auto t = transcribe(o);
  ASSERT_TRUE(t) << t.error().log_text();
  EXPECT_EQ(t->session_id, "ses1");
  EXPECT_EQ(t->engine, "whisper.cpp");
  EXPECT_EQ(t->language, "es");  // the program's, not the request's
  const auto& base = **models::spec("whisper-base");
  // A file of the catalogue's size but not its contents: used, and not vouched for by a digest.
  EXPECT_EQ(t->model, "whisper-base");
  EXPECT_EQ(t->created_at, t->updated_at);
  ASSERT_EQ(t->segments.size(), 1u);
  EXPECT_EQ(t->segments[0].text, "Ola mundo.");
  EXPECT_EQ(t->segments[0].words[1].end_ns, 1'000'000'000);
  EXPECT_EQ(t->segments[0].words[1].confidence, 1.0f);

  const auto a = args();
  const auto model = (models::models_folder(*ctx().paths) / base.file_name).string();
  ASSERT_GE(a.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(a.begin(), a.begin() + 7),
            (std::vector<std::string>{"transcribe", "--model", model, "--wav", (dir_.path() / "a.wav").string(),
                                      "--language", "en"}));
  EXPECT_EQ(a[7], "--prompt-file");
  EXPECT_EQ(fs::path(a[8]).parent_path(), work_dir());
  EXPECT_EQ(slurp(dir_.path() / "prompt"), "Vocabulario: ácido fólico, TSH.");
  EXPECT_EQ(a.size(), 9u);  // no thread count
  EXPECT_FALSE(fs::exists(a[8]));  // the prompt file is gone after the run
  // Ten steps nicer than this test, whatever niceness the suite itself runs at.
  errno = 0;
  const int own = ::getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(errno, 0);
  EXPECT_EQ(slurp(dir_.path() / "nice"), std::to_string(std::min(own + 10, 19)) + "\n");
  // The catalogue's memory figure bounds the program (no audio file here); a sanitized build sets
  // no limit, and the program has the one this test has.
  std::string limit = "unlimited\n";
  if (const auto figure = models::address_space_limit(base, 0)) {
    limit = std::to_string(*figure / 1024) + "\n";
  } else {
    rlimit inherited{};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &inherited), 0);
    if (inherited.rlim_cur != RLIM_INFINITY) limit = std::to_string(inherited.rlim_cur / 1024) + "\n";
  }
  EXPECT_EQ(slurp(dir_.path() / "limit"), limit);
}

// The voice-activity run is bounded like a transcription: the catalogue's memory figure for the
// Silero model and the audio's share (a sanitized build sets no limit: the program has this
// test's).
TEST_F(EngineTest, VoiceActivityRunsUnderTheModelsMemoryLimit) {
  fake(R"(echo '{"type":"vad","id":"vad","duration_ms":1000,"regions":[{"t0_ms":0,"t1_ms":500}]}')");
  const auto wav = dir_.path() / "a.wav";
  std::ofstream(wav).close();
  fs::resize_file(wav, 64'000);
  const auto model = dir_.path() / "silero.bin";
  std::ofstream(model).close();
  auto speech = analysis::pipeline::detect_speech_silero(model, wav, std::chrono::seconds(20));
  ASSERT_TRUE(speech) << speech.error().message;
  EXPECT_EQ(*speech, (std::vector<analysis::vad::MsRange>{{0, 500}}));
  std::string limit = "unlimited\n";
  if (const auto figure = models::address_space_limit(**models::spec(models::kVadModelId), 64'000)) {
    limit = std::to_string(*figure / 1024) + "\n";
  } else {
    rlimit inherited{};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &inherited), 0);
    if (inherited.rlim_cur != RLIM_INFINITY) limit = std::to_string(inherited.rlim_cur / 1024) + "\n";
  }
  EXPECT_EQ(slurp(dir_.path() / "limit"), limit);
}

// The digest in a transcript's model vouches for the file the transcript was made with: the
// entry's digest only when the file has it, checked again after a rewrite of the same size (the
// digest is remembered by the file's state), and not when the file changed during the run.
TEST_F(EngineTest, TranscriptNamesTheDigestOnlyOfTheFileItWasMadeWith) {
  const std::string content = "un modelo de prueba";
  const std::string digest = contracts::ai::sha256_hex(content);
  models::ModelSpec entry = **models::spec("whisper-base");
  entry.sha256 = digest;
  entry.size_bytes = content.size();
  const auto file = models::models_folder(*ctx().paths) / entry.file_name;
  fs::create_directories(file.parent_path());
  engine::WhisperCppEngine eng(ctx_, [&](std::string_view id) -> contracts::Result<const models::ModelSpec*> {
    if (id == entry.id) return &entry;
    return models::spec(id);
  });
  struct Case {
    const char* name;
    std::string installed;
    std::string during_run;  // shell, before the result line
    bool named;
  };
  const Case cases[] = {
      {"the entry's file", content, "", true},
      {"another file of the same size in its place", "un modelo de prueva", "", false},
      // After a later tick of the file system's clock than the write before the run.
      {"rewritten while the program runs", content,
       "sleep 0.05; printf U | dd of='" + file.string() + "' conv=notrunc status=none\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.installed;
    fake(c.during_run + "echo '" + kResult + "'");
    contracts::traits::TranscriptionOptions o;
    o.model = "whisper-base";
    analysis_test::RecordingSink sink;
    auto t = eng.transcribe("ses1", dir_.path() / "a.wav", 0, o, sink);
    ASSERT_TRUE(t) << t.error().log_text();
    EXPECT_EQ(t->model, c.named ? "whisper-base · sha256:" + digest.substr(0, 16) : std::string("whisper-base"));
  }
}

TEST_F(EngineTest, BlankLanguageIsSpanishAndNoTermsMeansNoPromptFile) {
  install("whisper-base");
  fake(std::string("echo '") + kResult + "'");
  contracts::traits::TranscriptionOptions o;
  o.language = "   ";
  ASSERT_TRUE(transcribe(o));
  const auto a = args();
  ASSERT_EQ(a.size(), 7u);
  EXPECT_EQ(a[6], "es");
  EXPECT_FALSE(fs::exists(work_dir()) && !fs::is_empty(work_dir()));
}

TEST_F(EngineTest, ProgressIsClampedAndNeverReachesOne) {
  install("whisper-base");
  fake(R"(echo '{"type":"progress","id":"","percent":150}'
echo '{"type":"progress","id":"","percent":-5}'
echo '{"type":"progress","id":"","percent":50}'
echo ')" + std::string(kResult) + "'");
  analysis_test::RecordingSink sink;
  ASSERT_TRUE(transcribe({}, sink));
  const auto r = sink.snapshot();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].first, 0.99f);
  EXPECT_EQ(r[1].first, 0.0f);
  EXPECT_EQ(r[2].first, 0.5f);
  for (const auto& [p, step] : r) EXPECT_EQ(step, "Transcribiendo en este equipo");
}

TEST_F(EngineTest, OutcomeOfTheProgramsOutput) {
  install("whisper-base");
  const std::string second =
      R"({"type":"result","id":"","language":"ca","duration_ms":1,"elapsed_ms":1,"segments":[]})";
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> language;  // success with this language
    std::string detail;                   // else the failure's detail
  };
  const Case cases[] = {
      {"second result wins", "echo '" + std::string(kResult) + "'\necho '" + second + "'", "ca", ""},
      {"result then a failing exit", "echo '" + std::string(kResult) + "'\nexit 3", "es", ""},
      {"malformed lines, last stderr line", "echo '{nope'\necho '{\"type\":\"what\"}'\necho uno >&2\necho 'dos\r' >&2\nexit 1",
       std::nullopt, "dos"},
      {"nothing at all", "exit 0", std::nullopt, "sin salida"},
      {"a result line missing a field", R"(echo '{"type":"result","id":"","segments":[]}')", std::nullopt,
       "sin salida"},
      {"error message wins over stderr",
       "echo '{\"type\":\"error\",\"message\":\"modelo roto\"}'\necho otra cosa >&2\nexit 1", std::nullopt,
       "modelo roto"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake(c.body);
    auto t = transcribe();
    if (c.language) {
      ASSERT_TRUE(t) << t.error().log_text();
      EXPECT_EQ(t->language, *c.language);
    } else {
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error().code, ErrorCode::ExternalTool);
      EXPECT_EQ(t.error().message, "La transcripción local ha fallado.");
      EXPECT_EQ(t.error().detail, c.detail);
      EXPECT_EQ(t.error().recovery,
                "Comprueba que el modelo está íntegro en Ajustes › Transcripción (verificar) y vuelve a intentarlo.");
    }
  }
}

TEST_F(EngineTest, InvalidUtf8OutputIsAnInputOutputError) {
  install("whisper-base");
  fake("printf '\\377\\376\\n'\necho '" + std::string(kResult) + "'");
  auto t = transcribe();
  ASSERT_FALSE(t);
  EXPECT_NE(t.error().code, ErrorCode::ExternalTool);
}

TEST_F(EngineTest, CancelledThroughTheNextProgressReport) {
  install("whisper-base");
  fake(R"(i=0; while [ $i -lt 300 ]; do echo '{"type":"progress","id":"","percent":1}'; sleep 0.1; i=$((i+1)); done)");
  analysis_test::RecordingSink sink;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sink.cancel();
  });
  contracts::traits::TranscriptionOptions o;
  o.vocabulary = {"término"};
  const auto t0 = std::chrono::steady_clock::now();
  auto t = transcribe(o, sink);
  stopper.join();
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().code, ErrorCode::Cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  EXPECT_TRUE(fs::is_empty(work_dir()));  // the prompt file is gone
}

TEST_F(EngineTest, CancelledWhileTheProgramIsSilentThroughPolling) {
  install("whisper-base");
  fake("sleep 30");
  analysis_test::PolledSink sink;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sink.cancelled = true;
  });
  const auto t0 = std::chrono::steady_clock::now();
  auto t = transcribe({}, sink);
  stopper.join();
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().code, ErrorCode::Cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

TEST_F(EngineTest, ModelIsChosenBeforeTheProgramIsLookedUp) {
  // Neither a model nor the program: the no-model error.
  auto t = transcribe();
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().code, ErrorCode::ModelMissing);
  EXPECT_EQ(t.error().message, "No hay ningún modelo de transcripción instalado en este equipo.");

  // The voice-activity model is refused before any process.
  fake("exit 0");
  contracts::traits::TranscriptionOptions vad;
  vad.model = "silero-vad-v5";
  t = transcribe(vad);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message, "Ese modelo no es de transcripción.");
  EXPECT_FALSE(fs::exists(dir_.path() / "args"));

  // A named model that is not installed.
  contracts::traits::TranscriptionOptions small;
  small.model = "whisper-small";
  t = transcribe(small);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().code, ErrorCode::ModelMissing);

  // An unknown model id: the catalogue's error.
  small.model = "whisper-enorme";
  t = transcribe(small);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().code, ErrorCode::NotFound);

  // A model but no program.
  ::unsetenv("LUMIVALE_LUMIVALE_ASR");
  install("whisper-base");
  t = transcribe();
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), engine::worker_missing());
  EXPECT_EQ(t.error().recovery,
            "Reinstala Lumivale o compila el motor (cmake --build build --target lumivale-asr). La grabación, el "
            "corte manual y la exportación siguen disponibles.");
}

TEST_F(EngineTest, CapabilityRows) {
  engine::WhisperCppEngine eng(ctx_);
  EXPECT_EQ(eng.name(), "whisper.cpp");
  auto row = eng.capability();
  EXPECT_EQ(row.id, "asr.local");
  EXPECT_EQ(row.availability, contracts::capability::Availability::MissingRequirement);
  EXPECT_EQ(row.note.rfind("Falta el motor de transcripción (lumivale-asr).", 0), 0u);
  fake("exit 0");
  row = eng.capability();
  EXPECT_EQ(row.note.rfind("No hay ningún modelo descargado.", 0), 0u);
  install("whisper-base");
  row = eng.capability();
  EXPECT_EQ(row.availability, contracts::capability::Availability::Available);
  EXPECT_EQ(row.note, "Transcripción en este equipo con " + std::string((*models::spec("whisper-base"))->label) +
                          " (CPU), sin conexión. La transcripción puede contener errores: revísala.");
  engine::WhisperCppEngine orphan{std::weak_ptr<core::context::AppContext>()};
  EXPECT_EQ(orphan.capability().availability, contracts::capability::Availability::Unsupported);
  analysis_test::RecordingSink sink;
  auto gone = orphan.transcribe("s", "a.wav", 0, {}, sink);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().detail, "contexto cerrado");
}

TEST_F(EngineTest, RealProgramOnAGeneratedModelOfCatalogueSize) {
  const auto& tiny = **models::spec("whisper-tiny");
  const auto shared = dir_.path() / "compartidos";
  fs::create_directories(shared);
  asr_test::write_speech_model(shared / tiny.file_name, asr_test::SpeechModel::HolaMundo, tiny.size_bytes);
  ASSERT_EQ(fs::file_size(shared / tiny.file_name), tiny.size_bytes);
  ::setenv("LUMIVALE_WHISPER_MODELS_DIR", shared.c_str(), 1);
  ::setenv("LUMIVALE_LUMIVALE_ASR", test_paths::program("lumivale-asr").c_str(), 1);
  ASSERT_TRUE(analysis_test::make_tone(dir_.path() / "a.wav", 2.0, 440, 16000));
  auto t = transcribe();
  ASSERT_TRUE(t) << t.error().log_text();
  EXPECT_EQ(t->language, "es");
  // Padded to the catalogue's size, the generated model is installed and used, but it is not the
  // catalogue's file: the transcript names no digest.
  EXPECT_EQ(t->model, "whisper-tiny");
  ASSERT_FALSE(t->segments.empty());
  EXPECT_NE(t->segments[0].text.find("hola"), std::string::npos) << t->segments[0].text;
}

}  // namespace

}  // namespace whisper_engine_test
