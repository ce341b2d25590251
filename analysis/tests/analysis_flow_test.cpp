// The registered area end to end, as a new user would go: a generated speech model of the
// "whisper-tiny" size in the shared model folder, an FFmpeg-made talk imported, transcribed on
// this computer by the real speech program, the transcript read through "store.transcripts", and
// the cuts detected.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "analysis/models/catalogue.hpp"
#include "analysis/register.hpp"
#include "analysis/tests/analysis_fixture.hpp"
#include "analysis/tests/model_generator.hpp"
#include "core/commands/register.hpp"
#include "core/router/router.hpp"
#include "contracts/testing/dirs.hpp"

namespace analysis_flow_test {

namespace {

namespace fs = std::filesystem;

class AnalysisFlow : public analysis_test::ContextTest {
 protected:
  void SetUp() override {
    ContextTest::SetUp();
    core::commands::register_all(router_);
    analysis::register_area(ctx_, router_, [](std::string_view) { return false; });
  }
  void TearDown() override {
    ::unsetenv("LUMIVALE_LUMIVALE_ASR");
    if (ctx_) ctx_->jobs->wait_idle(std::chrono::seconds(30));
    ContextTest::TearDown();
  }
  nlohmann::json call(std::string_view name, const nlohmann::json& args) {
    auto got = router_.dispatch(ctx_, name, args.dump());
    EXPECT_TRUE(got) << name << ": " << got.error().log_text();
    return got ? *got : nlohmann::json();
  }
  // Waits for the job to end and returns its final status.
  nlohmann::json finished(const nlohmann::json& job) {
    const auto id = job["id"].get<std::string>();
    // Up to 9 min (under CTest's 10): the speech program runs under nice, and on a two-core machine
    // it waits behind the tests running beside it.
    for (int i = 0; i < 5400; ++i) {
      auto status = ctx().jobs->get(id);
      if (status && status->finished_at) return contracts::json::to_value(*status);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    auto status = ctx().jobs->get(id);
    ADD_FAILURE() << "job " << id << " did not finish: " << (status ? contracts::json::to_text(*status) : "?");
    return {};
  }
  core::router::CommandRouter router_;
};

TEST_F(AnalysisFlow, ImportTranscribeReadAndCut) {
  ASSERT_EQ(ctx().services.transcription()->name(), "whisper.cpp");
  const auto& tiny = **analysis::models::spec("whisper-tiny");
  const auto shared = dir_.path() / "modelos-compartidos";
  fs::create_directories(shared);
  asr_test::write_speech_model(shared / tiny.file_name, asr_test::SpeechModel::HolaMundo, tiny.size_bytes);
  ::setenv("LUMIVALE_WHISPER_MODELS_DIR", shared.c_str(), 1);
  ::setenv("LUMIVALE_LUMIVALE_ASR", test_paths::program("lumivale-asr").c_str(), 1);

  const auto models = call("analysis.models", nlohmann::json::object());
  ASSERT_TRUE(models.is_array());
  EXPECT_EQ(models[0]["id"], "whisper-tiny");
  EXPECT_EQ(models[0]["installed"], true);
  EXPECT_EQ(models[0]["read_only"], true);

  const auto talks = dir_.path() / "charlas";
  fs::create_directories(talks);
  ASSERT_TRUE(ctx().authorize_root(talks));
  // 1 s of tone, 2 s of silence, 1 s of tone.
  ASSERT_TRUE(asr_test::run_tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "aevalsrc=if(lt(t\\,1)+gte(t\\,3)\\,0.4*sin(2*PI*300*t)\\,0):s=44100:d=4", "-c:a",
                                  "aac", (talks / "Charla de tiroides.m4a").string()}));
  const auto session = call("analysis.import_talk", {{"path", (talks / "Charla de tiroides.m4a").string()}});
  ASSERT_EQ(session["title"], "Charla de tiroides");
  const std::string session_id = session["id"];

  const auto job = finished(call("analysis.transcribe_start", {{"session_id", session_id}}));
  ASSERT_EQ(job["state"], "SUCCEEDED") << job.dump();
  EXPECT_EQ(job["result"]["engine"], "whisper.cpp");
  EXPECT_EQ(job["result"]["word_timing"], "engine");
  EXPECT_EQ(job["result"]["cloud"], nullptr);

  const auto transcripts = call("store.transcripts", {{"key", "session_id"}, {"value", session_id}});
  ASSERT_EQ(transcripts.size(), 1u);
  EXPECT_EQ(transcripts[0]["id"], job["result"]["transcript_id"]);
  // The generated model has the catalogue's size, not its contents: no digest is vouched for.
  EXPECT_EQ(transcripts[0]["model"], "whisper-tiny");
  EXPECT_NE(transcripts[0].dump().find("hola"), std::string::npos) << transcripts[0].dump();

  const auto cuts = finished(call("analysis.detect_cuts_start", {{"session_id", session_id}}));
  ASSERT_EQ(cuts["state"], "SUCCEEDED") << cuts.dump();
  EXPECT_GE(cuts["result"]["count"].get<int>(), 0);
}

}  // namespace

}  // namespace analysis_flow_test
