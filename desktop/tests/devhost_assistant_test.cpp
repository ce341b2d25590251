// The editing assistant on the running development host, as a new user meets it: the synthetic
// tutorial session and its first edit, the screen map read from the recorded frames, offline
// proposals, a request prepared without a route and then through an own provider on a
// chat-completions server on 127.0.0.1, authorised and run into proposals and refusals, and a run
// cancelled while the server holds its answer.
#include <condition_variable>
#include <future>
#include <mutex>

#include "desktop/tests/devhost_chat_fixture.hpp"

namespace devhost_assistant_test {

namespace {

using nlohmann::json;

constexpr std::int64_t kS = 1'000'000'000;

class DevHostAssistant : public devhost_test::DevHostChat {
 protected:
  std::string reply_content(const httplib::Request& req) override {
    std::unique_lock lock(mu_);
    bodies_.push_back(json::parse(req.body, nullptr, false));
    changed_.notify_all();
    // A held reply waits until the test lets it go (bounded, so the server never hangs).
    if (hold_) changed_.wait_for(lock, std::chrono::seconds(30), [&] { return !hold_; });
    return content_;
  }
  void TearDown() override {
    release();
    DevHostChat::TearDown();
  }
  void release() {
    {
      std::lock_guard lock(mu_);
      hold_ = false;
    }
    changed_.notify_all();
  }
  std::size_t sent() {
    std::lock_guard lock(mu_);
    return bodies_.size();
  }
  // Prepares the edit's request, checks what it would send and authorises this one operation.
  std::string authorised(const std::string& edl_id) {
    json prepared = data("media.assistant_prepare", {{"edl_id", edl_id}});
    EXPECT_EQ(prepared["available"], true) << prepared.dump();
    const json& pending = prepared["pending"];
    EXPECT_EQ(pending["preview"]["destination_host"], "127.0.0.1") << prepared.dump();
    EXPECT_EQ(pending["preview"]["sendable"], true) << prepared.dump();
    const std::string token = pending["token"];
    data("ai.authorize", {{"token", token}, {"scope", "OPERATION"}});
    return token;
  }

  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<json> bodies_;
  std::string content_ = R"({"operations":[]})";
  bool hold_ = false;
};

TEST_F(DevHostAssistant, TutorialEditThroughOfflineAndAiProposals) {
  // The tutorial session (screen with labels and clicks, the example transcript) and its edit.
  json session = data("media.dev_fixture_session", {{"seconds", 10}, {"tutorial", true}});
  const std::string session_id = session["id"];
  json created = data("media.edl_create", {{"session_id", session_id},
                                           {"range", {{"start_ns", 0}, {"end_ns", 10 * kS}}},
                                           {"aspect", "HORIZONTAL16X9"},
                                           {"title", "Tutorial de informes"}});
  const std::string edl_id = created["edl"]["id"];
  const std::string piece_id = created["piece"]["id"];
  EXPECT_EQ(created["edl"]["piece_id"], piece_id);

  // The screen map, read by the local OCR from the recorded frames.
  json map = data("media.assistant_screen_map", {{"edl_id", edl_id}});
  EXPECT_EQ(map["available"], true) << map.dump();
  EXPECT_GT(map["frames_read"].get<int>(), 0);
  bool export_seen = false;
  bool record_flagged = false;
  for (const auto& e : map["elements"]) {
    const std::string text = e["text"];
    export_seen = export_seen || text.find("Exportar informe") != std::string::npos;
    record_flagged = record_flagged || (text.find("12345678Z") != std::string::npos && e["sensitive"] == true);
  }
  EXPECT_TRUE(export_seen) << map.dump();
  EXPECT_TRUE(record_flagged) << map.dump();  // the record number on screen, seen and marked
  ASSERT_GE(map["clicks"].size(), 1u);
  EXPECT_EQ(map["clicks"][0]["id"], "c1");

  // Offline: rules of the computer only, nothing sent, no refusals shown.
  json offline = data("media.assistant_offline", {{"edl_id", edl_id}});
  EXPECT_EQ(offline["mode"], "OFFLINE");
  EXPECT_TRUE(offline["model"].is_null());
  EXPECT_EQ(offline["edl_id"], edl_id);
  EXPECT_EQ(offline["rejected"], json::array());
  ASSERT_FALSE(offline["notes"].empty());
  EXPECT_EQ(offline["notes"][0].get<std::string>().rfind("Modo sin conexión: propuestas por reglas del equipo", 0), 0u);
  EXPECT_EQ(sent(), 0u);

  // With the seeded relay row switched off, no provider serves the assistant: not an error, an
  // answer saying so.
  json relay = data("ai.providers")[0]["config"];
  ASSERT_EQ(relay["id"], "lumivale");
  data("ai.provider_save", {{"id", "lumivale"},
                            {"kind", relay["kind"]},
                            {"label", relay["label"]},
                            {"base_url", relay["base_url"]},
                            {"model", relay["model"]},
                            {"enabled", false},
                            {"tasks", relay["tasks"]}});
  json none = data("media.assistant_prepare", {{"edl_id", edl_id}});
  EXPECT_EQ(none["available"], false);
  EXPECT_TRUE(none["pending"].is_null());
  EXPECT_EQ(none["sentences"], 0);
  EXPECT_EQ(none["reason"],
            "Lumivale Cloud no está conectado y ningún otro proveedor atiende el asistente de montaje. Conéctalo en "
            "Ajustes \u203a Lumivale Cloud o usa el modo sin conexión, que no envía nada.");
  EXPECT_EQ(rpc("media.assistant_prepare", {{"edl_id", "nadie"}})["error"]["message"], "No se ha encontrado: edl");

  // An own provider for the assistant on the local server.
  json saved = data("ai.provider_save", {{"kind", "OPENAI_COMPATIBLE"},
                                         {"label", "Servidor local"},
                                         {"base_url", chat_base()},
                                         {"model", "modelo-local"},
                                         {"enabled", true},
                                         {"tasks", {"EDIT_ASSISTANT"}}});
  data("ai.key_set", {{"provider_id", saved["config"]["id"]}, {"key", "sk-local-prueba-777"}});

  json prepared = data("media.assistant_prepare", {{"edl_id", edl_id}});
  EXPECT_EQ(prepared["available"], true) << prepared.dump();
  EXPECT_GT(prepared["sentences"].get<int>(), 0);
  EXPECT_GT(prepared["screen_elements"].get<int>(), 0);
  EXPECT_GE(prepared["clicks"].get<int>(), 1);
  const std::string token = prepared["pending"]["token"];
  // The sensitive line on the screen is withheld from what would be sent.
  const std::string payload = prepared["pending"]["preview"]["payload_text"];
  EXPECT_EQ(payload.find("12345678Z"), std::string::npos);
  EXPECT_EQ(sent(), 0u);
  EXPECT_EQ(rpc("media.assistant_run", {{"token", token}})["error"]["code"], "CONSENT_REQUIRED");
  // The token was spent by that run.
  EXPECT_EQ(rpc("media.assistant_run", {{"token", token}})["error"]["message"], "La petición ha caducado o ya se ha usado.");

  // Authorised and run: a fade-in that holds and a chapter whose title is too short.
  {
    std::lock_guard lock(mu_);
    content_ = json{{"operations",
                     {{{"type", "TRANSITION"}, {"start_ms", 0}, {"end_ms", 0}, {"reason", "Entrada suave"}, {"style", "FADE"}},
                      {{"type", "CHAPTER"}, {"start_ms", 0}, {"end_ms", 0}, {"reason", "Inicio"}, {"title", "Ab"}}}}}
                   .dump();
  }
  const std::string run_token = authorised(edl_id);
  json result = data("media.assistant_run", {{"token", run_token}});
  EXPECT_EQ(result["mode"], "AI");
  EXPECT_EQ(result["model"], "modelo-falso");
  EXPECT_EQ(result["edl_id"], edl_id);
  ASSERT_EQ(result["proposals"].size(), 1u) << result.dump();
  EXPECT_EQ(result["proposals"][0]["kind"], "TRANSITION");
  ASSERT_EQ(result["rejected"].size(), 1u) << result.dump();
  EXPECT_EQ(result["rejected"][0]["kind"], "CHAPTER");
  EXPECT_EQ(result["rejected"][0]["rule"], "INVALID_PARAMS");
  EXPECT_EQ(result["notes"].back(), "Son propuestas: el asistente no ve la imagen, trabaja con lo que se dice.");
  EXPECT_EQ(sent(), 1u);
  EXPECT_EQ(rpc("media.assistant_run", {{"token", run_token}})["error"]["code"], "NOT_FOUND");

  // A run cancelled while the server holds its answer.
  {
    std::lock_guard lock(mu_);
    hold_ = true;
  }
  const std::string held = authorised(edl_id);
  auto running = std::async(std::launch::async, [&] { return rpc("media.assistant_run", {{"token", held}}); });
  {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return bodies_.size() == 2; });
  }
  EXPECT_EQ(data("media.assistant_cancel", {{"token", held}})["in_flight"], true);
  json cancelled = running.get();
  EXPECT_EQ(cancelled["ok"], false);
  EXPECT_EQ(cancelled["error"]["code"], "CANCELLED") << cancelled.dump();
  EXPECT_EQ(cancelled["error"]["message"], "Operación cancelada.");
  release();
  EXPECT_EQ(data("media.assistant_cancel", {{"token", held}})["in_flight"], false);
}

}  // namespace

}  // namespace devhost_assistant_test
