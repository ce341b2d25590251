// Cloud transcription on the running development host: with loopback destinations admitted and the
// "lumivale" relay row aimed at a fake relay on 127.0.0.1, an imported talk transcribed without a
// mode on a fresh installation stays on this computer (nothing reaches the relay); asked for the
// cloud, its speech goes up as Ogg/Opus with the long pause shrunk, and the relay's word times come
// back mapped onto the talk's own clock.
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "desktop/tests/devhost_talks_fixture.hpp"

namespace devhost_cloud_transcription_test {

namespace {

using analysis_test::RelayReply;
using analysis_test::RelayUpload;
using nlohmann::json;
namespace fs = std::filesystem;

class DevHostCloudTranscription : public devhost_test::DevHostWithTalks {};

TEST_F(DevHostCloudTranscription, LocalByDefaultAndCloudWhenAskedWithTimesThroughTheShrunkPause) {
  relay_.on([](const RelayUpload&, std::size_t) {
    // "mundo" at 3.5 s of the uploaded audio: past the shrunk pause, about 5 s into the talk.
    return RelayReply{200, R"({"text":"hola mundo","language":"es","segments":[{"start":0.0,"end":6.5,"text":"hola mundo"}],)"
                           R"("words":[{"word":"hola","start":0.3,"end":0.8},{"word":"mundo","start":3.5,"end":4.0}]})"};
  });
  const json relay = save_relay_provider();
  EXPECT_EQ(relay["host"], "127.0.0.1") << relay.dump();

  // Tone from 0.5 to 3.5 s and from 5 to 8 s: one pause of 1.5 s between two stretches of speech.
  const fs::path talk = make_talk("Charla de sueño.wav",
                                  "aevalsrc=if(gte(t\\,0.5)*lt(t\\,3.5)+gte(t\\,5)*lt(t\\,8)\\,0.3*sin(2*PI*440*t)\\,0):s=16000:d=8.5");
  ASSERT_FALSE(talk.empty());
  const json session = data("analysis.import_talk", {{"path", talk.string()}});
  ASSERT_EQ(session["title"], "Charla de sueño") << session.dump();
  const std::string session_id = session["id"];

  // No mode and nothing chosen in settings: this computer, and the relay hears nothing.
  const json local = rpc("analysis.transcribe_start", {{"session_id", session_id}});
  if (local["ok"] == true) {
    const json job = finished_job(local["data"]["id"]);
    EXPECT_NE(job["state"], "SUCCEEDED") << "no speech model is installed: " << job.dump();
    EXPECT_FALSE(job["result"].is_object() && job["result"].value("engine", "") == "lumivale-cloud") << job.dump();
  }
  EXPECT_EQ(relay_.count(), 0u);
  EXPECT_TRUE(query_texts("SELECT 'fila' FROM analysis_cloud_transcripts").empty());

  // Asked for the cloud: one chunk up, the words back on the talk's clock.
  const json started = data("analysis.transcribe_start", {{"session_id", session_id}, {"mode", "cloud"}});
  const json job = finished_job(started["id"]);
  ASSERT_EQ(job["state"], "SUCCEEDED") << job.dump();
  EXPECT_EQ(job["result"]["engine"], "lumivale-cloud") << job.dump();
  const auto ups = relay_.uploads();
  ASSERT_EQ(ups.size(), 1u);
  EXPECT_EQ(ups[0].headers.at("x-lumivale-task"), "TRANSCRIPTION");
  EXPECT_EQ(ups[0].audio.substr(0, 4), "OggS");
  // 8.5 s of talk, the 1.5 s pause sent as 0.36 s: under 8 s go up.
  EXPECT_LE(std::stoi(ups[0].headers.at("x-lumivale-audio-seconds")), 8) << ups[0].headers.at("x-lumivale-audio-seconds");

  const json transcripts = data("store.transcripts", {{"key", "session_id"}, {"value", session_id}});
  ASSERT_EQ(transcripts.size(), 1u) << transcripts.dump();
  EXPECT_EQ(transcripts[0]["id"], job["result"]["transcript_id"]);
  EXPECT_EQ(transcripts[0]["engine"], "lumivale-cloud");
  std::vector<json> words;
  for (const auto& s : transcripts[0]["segments"])
    for (const auto& w : s["words"]) words.push_back(w);
  ASSERT_EQ(words.size(), 2u) << transcripts[0].dump();
  EXPECT_EQ(words[0]["text"], "hola");
  EXPECT_EQ(words[1]["text"], "mundo");
  // Uploaded at 3.5 s, "mundo" lies in the second stretch of the talk (5 to 8 s), not 1.1 s early.
  const auto mundo = words[1]["start_ns"].get<std::int64_t>();
  EXPECT_GE(mundo, 4'700'000'000LL) << transcripts[0].dump();
  EXPECT_LE(mundo, 5'200'000'000LL) << transcripts[0].dump();
  EXPECT_LT(words[0]["start_ns"].get<std::int64_t>(), 1'000'000'000LL) << transcripts[0].dump();
}

}  // namespace

}  // namespace devhost_cloud_transcription_test
