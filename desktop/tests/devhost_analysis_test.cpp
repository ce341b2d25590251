// A session's analysis on the running development host, as a new user: a talk recorded as a WAV
// file in an authorised folder is imported; transcribing it without choosing anything stays on
// this computer and fails for want of a speech model, with nothing sent anywhere; asked for the
// cloud, a fake relay on 127.0.0.1 gives the words. Then the hesitation is found as a cut and
// accepted, clips are proposed, one is marked by hand where it cuts a negation off and cannot be
// accepted, two are merged and a range is checked. Last, a speech model cannot be downloaded
// without consent, and with consent in offline mode the job stops at the firewall.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "desktop/tests/devhost_talks_fixture.hpp"

namespace devhost_analysis_test {

namespace {

using analysis_test::RelayReply;
using analysis_test::RelayUpload;
using nlohmann::json;
namespace fs = std::filesystem;

// Twelve sentences of 4.5 s each: a hesitation opens the first, a negation the second.
const std::vector<std::string> kSentences = {
    "Eh hoy hablamos de la vacuna de la gripe.",
    "No recomendamos este fármaco en niños pequeños.",
    "La vacuna de la gripe protege a los mayores.",
    "Según los estudios reduce los ingresos en invierno.",
    "Conviene vacunarse cada otoño porque el virus cambia.",
    "La vacuna se adapta cada año a las cepas que circulan.",
    "Los efectos adversos suelen ser leves y pasajeros.",
    "Consulta con tu centro de salud cuándo te toca.",
    "Las embarazadas también pueden vacunarse sin problema.",
    "El personal sanitario se vacuna para proteger a sus pacientes.",
    "La protección empieza unas dos semanas después.",
    "Por último recuerda lavarte las manos con frecuencia."};

// The relay's answer for the talk: each sentence over its 4.5 s, its words spread evenly.
std::string relay_answer() {
  json segments = json::array();
  json words = json::array();
  std::string all;
  for (std::size_t i = 0; i < kSentences.size(); ++i) {
    const double start = 4.5 * static_cast<double>(i);
    segments.push_back({{"start", start}, {"end", start + 4.5}, {"text", kSentences[i]}});
    std::vector<std::string> parts;
    std::string word;
    for (char c : kSentences[i] + " ") {
      if (c == ' ') {
        if (!word.empty()) parts.push_back(word);
        word.clear();
      } else {
        word.push_back(c);
      }
    }
    const double step = 4.5 / static_cast<double>(parts.size());
    for (std::size_t k = 0; k < parts.size(); ++k) {
      words.push_back({{"word", parts[k]}, {"start", start + step * k}, {"end", start + step * (k + 1)}});
    }
    all += (all.empty() ? "" : " ") + kSentences[i];
  }
  return json{{"text", all}, {"language", "es"}, {"segments", segments}, {"words", words}}.dump();
}

class DevHostAnalysis : public devhost_test::DevHostWithTalks {
 protected:
  json refused(const std::string& cmd, const json& args) {
    const json env = rpc(cmd, args);
    EXPECT_EQ(env["ok"], false) << cmd << " " << env.dump();
    return env["error"];
  }
};

TEST_F(DevHostAnalysis, ASessionFromImportToCheckedClips) {
  // ---- import ----------------------------------------------------------------------------------
  const fs::path talk = make_talk("Charla de la gripe.wav", "sine=frequency=440:sample_rate=16000:duration=55");
  ASSERT_FALSE(talk.empty());
  const json session = data("analysis.import_talk", {{"path", talk.string()}});
  ASSERT_EQ(session["title"], "Charla de la gripe") << session.dump();
  const std::string sid = session["id"];

  // ---- transcription: on this computer unless the user picks the cloud -------------------------
  EXPECT_EQ(data("analysis.transcription_mode")["mode"], "local");
  EXPECT_EQ(data("analysis.status")["transcription_mode"], "local");
  const json local = rpc("analysis.transcribe_start", {{"session_id", sid}});
  if (local["ok"] == true) {
    const json job = finished_job(local["data"]["id"]);
    EXPECT_EQ(job["state"], "FAILED") << "no speech model is installed: " << job.dump();
  }
  EXPECT_EQ(relay_.count(), 0u);
  EXPECT_TRUE(query_texts("SELECT id FROM egress_log").empty());
  EXPECT_EQ(data("analysis.transcript", {{"session_id", sid}}), nullptr);
  // Nothing to propose from yet: the job says why.
  const json early = finished_job(data("analysis.propose_clips_start", {{"session_id", sid}})["id"]);
  EXPECT_EQ(early["state"], "FAILED");
  EXPECT_EQ(early["error"]["message"], "Aún no hay transcripción de esta sesión: no se pueden proponer clips.");

  relay_.on([](const RelayUpload&, std::size_t) { return RelayReply{200, relay_answer()}; });
  save_relay_provider();
  const json cloud = finished_job(data("analysis.transcribe_start", {{"session_id", sid}, {"mode", "cloud"}})["id"]);
  ASSERT_EQ(cloud["state"], "SUCCEEDED") << cloud.dump();
  EXPECT_EQ(relay_.count(), 1u);  // 55 s of talk: one chunk
  const json transcript = data("analysis.transcript", {{"session_id", sid}});
  ASSERT_TRUE(transcript.is_object());

  // The stored words by text, to aim ranges at them.
  std::vector<json> words;
  for (const auto& s : transcript["segments"])
    for (const auto& w : s["words"]) words.push_back(w);
  const auto word = [&](const std::string& text) {
    for (const auto& w : words)
      if (w["text"] == text) return w;
    ADD_FAILURE() << "no word " << text << " in " << transcript.dump();
    return json{{"start_ns", 0}, {"end_ns", 0}};
  };

  // ---- cuts ------------------------------------------------------------------------------------
  const json detected = finished_job(data("analysis.detect_cuts_start", {{"session_id", sid}})["id"]);
  ASSERT_EQ(detected["state"], "SUCCEEDED") << detected.dump();
  const json cuts = data("analysis.cuts", {{"session_id", sid}});
  ASSERT_GE(cuts.size(), 1u) << cuts.dump();
  json filler;
  for (const auto& c : cuts)
    if (c["reason"] == "FILLER") filler = c;
  ASSERT_TRUE(filler.is_object()) << cuts.dump();
  // The cut lies over the hesitation.
  const json eh = word("Eh");
  const std::int64_t eh_mid = (eh["start_ns"].get<std::int64_t>() + eh["end_ns"].get<std::int64_t>()) / 2;
  EXPECT_LE(filler["range"]["start_ns"].get<std::int64_t>(), eh_mid) << filler.dump();
  EXPECT_GE(filler["range"]["end_ns"].get<std::int64_t>(), eh_mid) << filler.dump();
  const json accepted = data("analysis.cut_update", {{"id", filler["id"]}, {"accepted", true}});
  EXPECT_EQ(accepted["accepted"], true);

  // ---- clips -------------------------------------------------------------------------------------
  const json proposed = finished_job(data("analysis.propose_clips_start", {{"session_id", sid}})["id"]);
  ASSERT_EQ(proposed["state"], "SUCCEEDED") << proposed.dump();
  const std::size_t count = proposed["result"]["count"];
  ASSERT_GE(count, 1u) << proposed.dump();
  json listed = data("analysis.candidates", {{"session_id", sid}});
  ASSERT_EQ(listed.size(), count) << listed.dump();
  EXPECT_EQ(listed[0]["proposed_by"], "rules");
  // The accepted cut is left out of what the first clip says.
  EXPECT_EQ(listed[0]["source_text"].get<std::string>().find("Eh "), std::string::npos) << listed[0].dump();

  // A clip from "este" to the end of the second sentence leaves its "No" out: it cannot be accepted.
  const json range{{"start_ns", word("este")["start_ns"]}, {"end_ns", word("pequeños.")["end_ns"]}};
  const json added = data("analysis.candidate_add", {{"session_id", sid}, {"range", range}, {"title", "Fármacos"}});
  EXPECT_EQ(added["status"], "EDITED");
  EXPECT_EQ(added["editorial_safety"]["passed"], false) << added.dump();
  const json blocked = refused("analysis.candidate_update", {{"id", added["id"]}, {"status", "ACCEPTED"}});
  EXPECT_EQ(blocked["code"], "REVIEW_REQUIRED") << blocked.dump();
  EXPECT_EQ(blocked["message"], "Este clip no puede aceptarse: tiene un problema de seguridad editorial bloqueante.");

  // Merged with the first proposal: one clip over both, the two marked MERGED.
  const json merged = data("analysis.candidates_merge", {{"ids", {listed[0]["id"], added["id"]}}});
  EXPECT_EQ(merged["range"]["start_ns"], listed[0]["range"]["start_ns"]);
  std::size_t merged_count = 0;
  for (const auto& c : data("analysis.candidates", {{"session_id", sid}}))
    if (c["status"] == "MERGED") ++merged_count;
  EXPECT_EQ(merged_count, 2u);

  // The same range checked with nothing removed and with the accepted cuts.
  const json check = data("analysis.safety_check", {{"session_id", sid}, {"range", range}, {"removed", json::array()}});
  EXPECT_EQ(check["has_transcript"], true);
  EXPECT_EQ(check["editorial_safety"], added["editorial_safety"]);
  const json whole{{"start_ns", word("No")["start_ns"]}, {"end_ns", word("pequeños.")["end_ns"]}};
  const json fine = data("analysis.safety_check", {{"session_id", sid}, {"range", whole}});
  EXPECT_EQ(fine["editorial_safety"]["passed"], true) << fine.dump();
  EXPECT_EQ(fine["source_text"], kSentences[1]);

  // ---- a speech model: consent first, and offline nothing leaves ---------------------------------
  const std::size_t egress_before = query_texts("SELECT id FROM egress_log WHERE verdict = 'ALLOWED'").size();
  for (const json& args : {json{{"id", "whisper-tiny"}}, json{{"id", "whisper-tiny"}, {"consent", false}}}) {
    EXPECT_EQ(refused("analysis.model_download", args)["code"], "CONSENT_REQUIRED") << args.dump();
  }
  data("egress.set_offline", {{"offline", true}});
  const json download = finished_job(data("analysis.model_download", {{"id", "whisper-tiny"}, {"consent", true}})["id"]);
  EXPECT_EQ(download["state"], "FAILED") << download.dump();
  EXPECT_EQ(download["error"]["code"], "EGRESS_BLOCKED") << download.dump();
  EXPECT_EQ(download["error"]["message"], "El modo sin conexión está activado: no sale ninguna petición del equipo.");
  std::error_code ec;
  EXPECT_TRUE(fs::is_empty(dir_ / "modelos" / "whisper", ec) || ec);
  // The firewall logged its refusal; nothing more was let out.
  EXPECT_EQ(query_texts("SELECT verdict FROM egress_log WHERE verdict = 'BLOCKED_OFFLINE_MODE'").size(), 1u);
  EXPECT_EQ(query_texts("SELECT verdict FROM egress_log WHERE verdict = 'ALLOWED'").size(), egress_before);
}

}  // namespace

}  // namespace devhost_analysis_test
