// An own AI provider on the running development host, end to end: the host admits loopback
// destinations, a provider is saved and keyed through the commands, the connection test is
// authorised and answered by a chat-completions server on 127.0.0.1, and the egress row holds the
// consent. The relay row, aimed at the same server, is covered by the AI terms.
#include <httplib.h>
#include <sqlite3.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "desktop/tests/devhost_chat_fixture.hpp"

namespace devhost_ai_provider_test {

namespace {

using nlohmann::json;

constexpr const char* kKey = "sk-local-prueba-12345";

class DevHostAiProvider : public devhost_test::DevHostFake {
 protected:
  void routes(httplib::Server& server) override {
    server.Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mu_);
        authorizations_.push_back(req.get_header_value("Authorization"));
        bodies_.push_back(json::parse(req.body, nullptr, false));
      }
      res.set_content(R"({"model":"modelo-falso","choices":[{"message":{"role":"assistant","content":" OK "},)"
                      R"("finish_reason":"stop"}],"usage":{"prompt_tokens":120,"completion_tokens":1}})",
                      "application/json");
    });
  }

  // "verdict|host|consent|status" of every AI row of the egress log, oldest first.
  std::vector<std::string> ai_egress_rows() {
    return query_texts(
        "SELECT verdict || '|' || host || '|' || coalesce(consent_id, '-') || '|' || "
        "coalesce(status, '-') FROM egress_log WHERE category = 'AI_TEXT' ORDER BY rowid");
  }
  bool key_on_disk() {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (bytes.find(kKey) != std::string::npos) return true;
    }
    return false;
  }

  std::mutex mu_;
  std::vector<std::string> authorizations_;
  std::vector<json> bodies_;
};

TEST_F(DevHostAiProvider, OwnProviderAnswersTheConnectionTest) {
  // The start seeded the relay row for every task.
  json providers = data("ai.providers");
  ASSERT_EQ(providers.size(), 1u);
  EXPECT_EQ(providers[0]["config"]["id"], "lumivale");
  EXPECT_EQ(providers[0]["config"]["tasks"].size(), 12u);

  json saved = data("ai.provider_save", {{"kind", "OPENAI_COMPATIBLE"},
                                         {"label", "Servidor local"},
                                         {"base_url", fake_base() + "/v1/"},
                                         {"model", "modelo-local"},
                                         {"enabled", true},
                                         {"tasks", {"SUMMARY"}}});
  const std::string id = saved["config"]["id"];
  EXPECT_EQ(saved["config"]["base_url"], fake_base() + "/v1");
  EXPECT_EQ(saved["host"], "127.0.0.1");
  EXPECT_EQ(saved["loopback"], true);
  EXPECT_EQ(saved["config"]["has_key"], false);
  json keyed = data("ai.key_set", {{"provider_id", id}, {"key", std::string("  ") + kKey + " "}});
  EXPECT_EQ(keyed["config"]["has_key"], true);
  EXPECT_EQ(keyed.dump().find(kKey), std::string::npos);

  json routing = data("ai.task_routing");
  EXPECT_EQ(routing[10]["task"], "SUMMARY");
  EXPECT_EQ(routing[10]["provider_id"], id);
  EXPECT_EQ(routing[10]["ready"], true);
  EXPECT_EQ(routing[0]["provider_id"], "lumivale");

  json pending = data("ai.test_prepare", {{"provider_id", id}});
  EXPECT_EQ(pending["preview"]["destination_host"], "127.0.0.1");
  EXPECT_EQ(pending["preview"]["sendable"], true);
  const std::string token = pending["token"];
  json refused = rpc("ai.test_run", {{"token", token}});
  EXPECT_EQ(refused["error"]["code"], "CONSENT_REQUIRED");
  json decision = data("ai.authorize", {{"token", token}, {"scope", "OPERATION"}});
  const std::string consent = decision["id"];
  json answer = data("ai.test_run", {{"token", token}});
  EXPECT_EQ(answer["reply"], "OK");
  EXPECT_EQ(answer["model"], "modelo-falso");
  EXPECT_EQ(answer["input_tokens"], 120);
  {
    std::lock_guard lock(mu_);
    ASSERT_EQ(authorizations_.size(), 1u);
    EXPECT_EQ(authorizations_[0], std::string("Bearer ") + kKey);
    EXPECT_EQ(bodies_[0]["model"], "modelo-local");
  }
  EXPECT_EQ(ai_egress_rows(), (std::vector<std::string>{"BLOCKED_NO_CONSENT|127.0.0.1|-|-",
                                                        "ALLOWED|127.0.0.1|" + consent + "|200"}));
  EXPECT_FALSE(key_on_disk());

  // The relay row aimed at the same server; the terms cover it for every task, no project needed.
  json relay = data("ai.provider_save", {{"id", "lumivale"},
                                         {"kind", "OPENAI_COMPATIBLE"},
                                         {"label", "Lumivale Cloud"},
                                         {"base_url", fake_base()},
                                         {"model", "balanced"},
                                         {"enabled", true},
                                         {"tasks", {"SCRIPT_DRAFT"}}});
  EXPECT_EQ(relay["config"]["has_key"], true);
  json terms = data("ai.terms_accept");
  EXPECT_EQ(terms["provider"], "lumivale");
  EXPECT_EQ(terms["destination_host"], "127.0.0.1");
  EXPECT_EQ(terms["task"], "*");
  EXPECT_EQ(terms["scope"], "PROJECT");
  EXPECT_EQ(data("ai.terms_accept")["id"], terms["id"]);
  json covered = data("ai.test_prepare", {{"provider_id", "lumivale"}});
  EXPECT_EQ(covered["preview"]["covered_by_consent_id"], terms["id"]);
  data("ai.pending_cancel", {{"token", covered["token"]}});

  // Deleting the own provider drops its key; the relay still points at the host, which stays.
  EXPECT_TRUE(data("ai.provider_delete", {{"provider_id", id}}).is_null());
  EXPECT_EQ(data("ai.providers").size(), 1u);
}

}  // namespace

}  // namespace devhost_ai_provider_test
