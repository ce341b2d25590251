// AI drafting on the running development host, as a user goes through it: an own provider on a
// chat-completions server on 127.0.0.1 serves drafts and openings; both status commands name it;
// a publication draft is prepared, authorised and run once; an answer citing a source outside the
// library is refused and the publication stays as it was; openings with a figure the text does not
// hold are marked misleading; and a script draft goes the same way.
#include <deque>
#include <mutex>

#include "desktop/tests/devhost_chat_fixture.hpp"

namespace devhost_ai_drafting_test {

namespace {

using nlohmann::json;

class DevHostAiDrafting : public devhost_test::DevHostChat {
 protected:
  std::string reply_content(const httplib::Request& req) override {
    std::lock_guard lock(mu_);
    bodies_.push_back(json::parse(req.body, nullptr, false));
    if (contents_.empty()) return "{}";
    std::string content = contents_.front().dump();
    contents_.pop_front();
    return content;
  }

  void answer_with(json content) {
    std::lock_guard lock(mu_);
    contents_.push_back(std::move(content));
  }
  std::size_t sent() {
    std::lock_guard lock(mu_);
    return bodies_.size();
  }
  json last_body() {
    std::lock_guard lock(mu_);
    return bodies_.empty() ? json() : bodies_.back();
  }
  // Prepares, checks the preview can be sent, and authorises this one operation.
  std::string prepared(const std::string& cmd, const json& args) {
    json pending = data(cmd, args);
    EXPECT_EQ(pending["preview"]["destination_host"], "127.0.0.1") << pending.dump();
    EXPECT_EQ(pending["preview"]["sendable"], true) << pending.dump();
    const std::string token = pending["token"];
    data("ai.authorize", {{"token", token}, {"scope", "OPERATION"}});
    return token;
  }

  std::mutex mu_;
  std::deque<json> contents_;
  std::vector<json> bodies_;
};

TEST_F(DevHostAiDrafting, DraftsAndOpeningsThroughAnOwnProvider) {
  // The provider saved, keyed and routed for drafts and openings.
  json saved = data("ai.provider_save", {{"kind", "OPENAI_COMPATIBLE"},
                                         {"label", "Servidor local"},
                                         {"base_url", chat_base()},
                                         {"model", "modelo-local"},
                                         {"enabled", true},
                                         {"tasks", {"SCRIPT_DRAFT", "HOOK_ALTERNATIVES"}}});
  const std::string provider = saved["config"]["id"];
  data("ai.key_set", {{"provider_id", provider}, {"key", "sk-local-prueba-999"}});
  json routing = data("ai.task_routing");
  for (const auto& row : routing) {
    if (row["task"] == "SCRIPT_DRAFT" || row["task"] == "HOOK_ALTERNATIVES") {
      EXPECT_EQ(row["provider_id"], provider) << row.dump();
      EXPECT_EQ(row["ready"], true) << row.dump();
    }
  }

  // Both status commands name it for the tasks it serves.
  json pub_status = data("editorial.publication_ai_status");
  ASSERT_EQ(pub_status["tasks"].size(), 4u);
  EXPECT_EQ(pub_status["available"], true);
  EXPECT_EQ(pub_status["offline"], false);
  EXPECT_EQ(pub_status["tasks"][0]["kind"], "DRAFT");
  EXPECT_EQ(pub_status["tasks"][0]["provider_label"], "Servidor local");
  EXPECT_EQ(pub_status["tasks"][0]["model"], "modelo-local");
  EXPECT_EQ(pub_status["tasks"][3]["kind"], "HOOKS");
  EXPECT_EQ(pub_status["tasks"][3]["provider_label"], "Servidor local");
  json script_status = data("editorial.ai_status");
  ASSERT_EQ(script_status["tasks"].size(), 6u);
  EXPECT_EQ(script_status["available"], true);
  EXPECT_EQ(script_status["tasks"][0]["kind"], "HOOKS");
  EXPECT_EQ(script_status["tasks"][0]["provider_label"], "Servidor local");
  EXPECT_EQ(script_status["tasks"][2]["kind"], "DRAFT");
  EXPECT_EQ(script_status["tasks"][2]["model"], "modelo-local");

  // A LinkedIn post with starting notes and a first text.
  json pub = data("editorial.publication_create",
                  {{"kind", "POST_LINKEDIN"}, {"title", "Sueño y atención"}, {"brief", "Notas: dormir bien ayuda."}});
  const std::string piece_id = pub["piece"]["id"];
  json units = pub["units"];
  ASSERT_GE(units.size(), 1u);
  units[0]["text"] = "Dormir 7 horas mejora la atención en adultos.";
  pub = data("editorial.publication_save", {{"piece_id", piece_id},
                                            {"title", pub["piece"]["title"]},
                                            {"audience", pub["audience"]},
                                            {"length_goal", pub["length_goal"]},
                                            {"brief", pub["brief"]},
                                            {"include_references", true},
                                            {"include_coi", true},
                                            {"number_units", true},
                                            {"units", units}});

  // DRAFT: prepared, nothing sent before the run; authorised and run once.
  const std::string token = prepared("editorial.publication_ai_prepare", {{"kind", "DRAFT"}, {"piece_id", piece_id}});
  EXPECT_EQ(sent(), 0u);
  answer_with({{"units", {{{"text", "Dormir 7 horas mejora la atención, según 2 estudios."}, {"source_ids", json::array()}}}}});
  json draft = data("editorial.publication_ai_run", {{"token", token}});
  EXPECT_EQ(draft["type"], "DRAFT");
  EXPECT_EQ(draft["model"], "modelo-falso");
  ASSERT_EQ(draft["units"].size(), 1u);
  EXPECT_EQ(draft["units"][0]["role"], "BODY");
  EXPECT_EQ(draft["unsupported_numbers"], json::array({"2"}));
  ASSERT_EQ(sent(), 1u);
  const std::string wire = last_body().dump();
  EXPECT_NE(wire.find("Eres el asistente de redacción"), std::string::npos);
  EXPECT_NE(wire.find("Notas: dormir bien ayuda."), std::string::npos);
  json again = rpc("editorial.publication_ai_run", {{"token", token}});
  EXPECT_EQ(again["ok"], false);
  EXPECT_EQ(again["error"]["code"], "NOT_FOUND");
  EXPECT_EQ(again["error"]["message"], "La propuesta ha caducado o ya se ha usado.");
  EXPECT_EQ(sent(), 1u);

  // An answer citing a source outside the library: refused, the publication unchanged.
  const json before = data("editorial.publication_get", {{"piece_id", piece_id}});
  const std::string outside = prepared("editorial.publication_ai_prepare", {{"kind", "DRAFT"}, {"piece_id", piece_id}});
  answer_with({{"units", {{{"text", "Texto nuevo."}, {"source_ids", {"fuente-ajena"}}}}}});
  json refused = rpc("editorial.publication_ai_run", {{"token", outside}});
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"]["code"], "PROVIDER_ERROR") << refused.dump();
  EXPECT_EQ(data("editorial.publication_get", {{"piece_id", piece_id}}), before);

  // HOOKS: an opening with a figure the text does not hold is marked misleading.
  const std::string hooks = prepared("editorial.publication_ai_prepare", {{"kind", "HOOKS"}, {"piece_id", piece_id}});
  answer_with({{"hooks", {"Un 90 % de los adultos duerme mal.", "Dormir 7 horas mejora la atención."}}});
  json openings = data("editorial.publication_ai_run", {{"token", hooks}});
  EXPECT_EQ(openings["type"], "HOOKS");
  ASSERT_EQ(openings["hooks"].size(), 2u);
  bool flagged = false;
  for (const auto& h : openings["hooks"]) {
    EXPECT_EQ(h["origin"], "modelo-falso");
    if (h["text"] == "Un 90 % de los adultos duerme mal.") {
      flagged = true;
      EXPECT_EQ(h["misleading"], true);
      EXPECT_LE(h["clarity"].get<double>(), 45.0);
      EXPECT_EQ(h["reasons"].back(), "Incluye cifras que no están en tu texto (90%).");
    }
  }
  EXPECT_TRUE(flagged);

  // A script draft the same way.
  const std::string script = prepared("editorial.ai_prepare", {{"kind", "DRAFT"}, {"text", "Notas sobre el sueño."}});
  answer_with({{"blocks", {{{"kind", "HOOK"}, {"text", "Dormir bien importa."}, {"source_ids", json::array()}}}}});
  json blocks = data("editorial.ai_run", {{"token", script}});
  EXPECT_EQ(blocks["type"], "DRAFT");
  ASSERT_EQ(blocks["blocks"].size(), 1u);
  EXPECT_EQ(blocks["blocks"][0]["kind"], "HOOK");
  EXPECT_EQ(rpc("editorial.ai_run", {{"token", script}})["error"]["code"], "NOT_FOUND");
  EXPECT_EQ(sent(), 4u);
}

}  // namespace

}  // namespace devhost_ai_drafting_test
