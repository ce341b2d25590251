// The AI gateway's commands on the running development host, with provider rows written into its
// data directory: the connection test's exact preview, block reasons, the refusals with their
// egress rows, authorising, revoking and cancelling. No request leaves the computer.
#include <sqlite3.h>

#include "desktop/tests/devhost_fixture.hpp"

namespace devhost_ai_test {

namespace {

using devhost_test::DevHost;
using nlohmann::json;

class DevHostAi : public DevHost {
 protected:
  void SetUp() override {
    DevHost::SetUp();
    if (HasFatalFailure()) return;
    data("app.bootstrap");  // the schema exists once the program answers
    // The relay needs no key of its own; "sin-clave" has none in the host's secret store. The relay
    // row the start seeded is replaced by one aimed at a host of its own.
    sql("INSERT OR REPLACE INTO ai_providers (id, kind, label, base_url, model, enabled, tasks, task_models, "
        "created_at, updated_at) VALUES "
        "('lumivale','ANTHROPIC','Lumivale Cloud','https://nube.lumivale.example','modelo-prueba',1,'[\"SUMMARY\"]',"
        "'{}','2026-01-01T00:00:00Z','2026-01-01T00:00:00Z'),"
        "('sin-clave','MISTRAL','Mistral','https://api.mistral.example','mistral-small',1,'[\"SUMMARY\"]','{}',"
        "'2026-01-01T00:00:00Z','2026-01-01T00:00:00Z')");
  }

  // Runs `text` on a connection of its own to the host's database, as a second writer would.
  void sql(const std::string& text) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "lumivale.sqlite").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 10000);
    char* err = nullptr;
    const int rc = sqlite3_exec(db, text.c_str(), nullptr, nullptr, &err);
    const std::string message = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << message;
  }
  // The AI rows of the egress log, oldest first: "verdict|host|consent".
  std::vector<std::string> ai_egress_rows() {
    return query_texts(
        "SELECT verdict || '|' || host || '|' || coalesce(consent_id, '-') FROM egress_log "
        "WHERE category = 'AI_TEXT' ORDER BY rowid");
  }
};

TEST_F(DevHostAi, ConnectionTestPreviewRefusalsAndConsents) {
  // The exact preview of the connection test through the relay.
  json pending = data("ai.test_prepare", {{"provider_id", "lumivale"}});
  const std::string token = pending["token"];
  const json& preview = pending["preview"];
  EXPECT_EQ(preview["provider"], "ANTHROPIC");
  EXPECT_EQ(preview["model"], "modelo-prueba");
  EXPECT_EQ(preview["destination_host"], "nube.lumivale.example");
  EXPECT_EQ(preview["payload_chars"], 953);
  EXPECT_EQ(preview["estimated_input_tokens"], 283);
  EXPECT_EQ(preview["payload_sha256"], "5771fe5063363ab40ede4e5cd12b12a93df18a465c2d8a4217c846e8130a1b88");
  EXPECT_NE(preview["payload_text"].get<std::string>().find("Responde únicamente con la palabra: OK"), std::string::npos);
  EXPECT_EQ(preview["critical_findings_pending"], 0);
  EXPECT_EQ(preview["sendable"], true);
  EXPECT_EQ(preview["block_reasons"], json::array());
  EXPECT_TRUE(preview["covered_by_consent_id"].is_null());

  // No consent: refused, one BLOCKED_NO_CONSENT row.
  json refused = rpc("ai.test_run", {{"token", token}});
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"]["code"], "CONSENT_REQUIRED");
  EXPECT_EQ(ai_egress_rows(), std::vector<std::string>{"BLOCKED_NO_CONSENT|nube.lumivale.example|-"});

  // Without a key the preview names the missing key, and running it sends nothing and logs nothing.
  json keyless = data("ai.test_prepare", {{"provider_id", "sin-clave"}});
  EXPECT_EQ(keyless["preview"]["sendable"], false);
  EXPECT_EQ(keyless["preview"]["block_reasons"],
            json::array({"Falta la clave del proveedor. Añádela en Ajustes › Otros proveedores."}));
  json no_key = rpc("ai.test_run", {{"token", keyless["token"]}});
  EXPECT_EQ(no_key["error"]["message"], "No se ha enviado nada.");
  EXPECT_EQ(ai_egress_rows().size(), 1u);
  EXPECT_EQ(rpc("ai.authorize", {{"token", keyless["token"]}, {"scope", "OPERATION"}})["error"]["code"],
            "PRIVACY_BLOCKED");

  // Offline: the reason is shown, running it is refused with a BLOCKED_OFFLINE_MODE row.
  data("egress.set_offline", {{"offline", true}});
  json offline = data("ai.pending_refresh", {{"token", token}});
  EXPECT_EQ(offline["preview"]["block_reasons"],
            json::array({"El modo sin conexión está activado: no sale ninguna petición del equipo."}));
  EXPECT_EQ(rpc("ai.test_run", {{"token", token}})["error"]["code"], "EGRESS_BLOCKED");
  EXPECT_EQ(ai_egress_rows().back(), "BLOCKED_OFFLINE_MODE|nube.lumivale.example|-");
  data("egress.set_offline", {{"offline", false}});

  // Authorised for this payload: the gateway hands it to the relay, whose host was written into the
  // table behind the start's back and so never allowed: the firewall refuses it and logs the refusal
  // with the consent.
  json decision = data("ai.authorize", {{"token", token}, {"scope", "OPERATION"}});
  EXPECT_EQ(decision["scope"], "OPERATION");
  EXPECT_EQ(decision["provider"], "lumivale");
  EXPECT_EQ(decision["destination_host"], "nube.lumivale.example");
  EXPECT_EQ(decision["payload_sha256"], preview["payload_sha256"]);
  json unlisted = rpc("ai.test_run", {{"token", token}});
  EXPECT_EQ(unlisted["error"]["code"], "EGRESS_BLOCKED");
  EXPECT_EQ(unlisted["error"]["message"],
            "El destino «nube.lumivale.example» no está en la lista de destinos permitidos.");
  EXPECT_EQ(ai_egress_rows().back(), "BLOCKED_HOST|nube.lumivale.example|" + decision["id"].get<std::string>());

  // A project-wide consent needs a project.
  EXPECT_EQ(rpc("ai.authorize", {{"token", token}, {"scope", "PROJECT"}})["error"]["code"], "INVALID_INPUT");

  // Only standing consents are listed: a project-wide one written beside the host covers the next
  // connection test, is listed, and once revoked covers and lists nothing.
  EXPECT_EQ(data("ai.consents", json::object()), json::array());
  sql("INSERT INTO consent_decisions (id, scope, project_id, task, provider, destination_host, granted, decided_at) "
      "VALUES ('c-proyecto','PROJECT',NULL,'SUMMARY','lumivale','nube.lumivale.example',1,'2026-01-02T00:00:00Z')");
  json covered = data("ai.test_prepare", {{"provider_id", "lumivale"}});
  EXPECT_EQ(covered["preview"]["covered_by_consent_id"], "c-proyecto");
  json consents = data("ai.consents", json::object());
  ASSERT_EQ(consents.size(), 1u);
  EXPECT_EQ(consents[0]["id"], "c-proyecto");
  data("ai.consent_revoke", {{"id", "c-proyecto"}});
  EXPECT_EQ(data("ai.consents", json::object()), json::array());
  EXPECT_TRUE(data("ai.pending_refresh", {{"token", covered["token"]}})["preview"]["covered_by_consent_id"].is_null());
  EXPECT_EQ(rpc("ai.consent_revoke", {{"id", "no-existe"}})["error"]["code"], "NOT_FOUND");

  // Cancelled: the token is gone.
  data("ai.pending_cancel", {{"token", token}});
  data("ai.pending_cancel", {{"token", covered["token"]}});
  json gone = rpc("ai.pending_refresh", {{"token", token}});
  EXPECT_EQ(gone["error"]["code"], "NOT_FOUND");
  EXPECT_EQ(gone["error"]["message"], "La petición preparada ya no existe o ha caducado.");
}

}  // namespace

}  // namespace devhost_ai_test
