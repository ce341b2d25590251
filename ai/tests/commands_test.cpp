// The gateway's commands through the router: authorisation and consents, the send dialog's
// pending-request commands, the connection test and the task route listing.
#include <gtest/gtest.h>

#include "ai/commands.hpp"
#include "ai/tests/gateway_fixture.hpp"
#include "core/audit/audit.hpp"

namespace ai_test::commands_test {
namespace {

using contracts::ErrorCode;
using nlohmann::json;

// The tests that use it count on exactly one critical finding, so it has to stay a well-formed
// number: 12345678 mod 23 is 14, whose check letter is Z.
constexpr const char* kDni = "DNI 12345678Z";

// Puts the gateway's commands on the fixture's router, so each test calls them by name with JSON
// arguments and then checks the effect directly: the entry held by gateway_, the database rows and
// the audit list. Commands are registered against one gateway, so router_ and gateway_ must come
// from the same open().
class CommandsTest : public GatewayTest {
 protected:
  void SetUp() override {
    GatewayTest::SetUp();
    // Has to follow the base SetUp, which replaces router_ and creates the gateway_ passed here.
    ai::register_gateway_commands(router_, gateway_);
  }
  contracts::Result<json> call(std::string_view name, const json& args) {
    return router_.dispatch_value(ctx_, name, args);
  }
  // For calls that must succeed. The check is EXPECT because an ASSERT needs a function returning
  // void; after a failure the test goes on with a null JSON value.
  json ok(std::string_view name, const json& args) {
    auto r = call(name, args);
    EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error().display() + " " + r.error().detail.value_or(""));
    return r ? *r : json();
  }
  contracts::AppError err(std::string_view name, const json& args) {
    auto r = call(name, args);
    EXPECT_FALSE(r) << name;
    return r ? contracts::AppError{} : r.error();
  }
  // Passing no project returns events whatever their project: the override test finds one filed
  // under proj-2 this way.
  std::vector<contracts::events::AuditEvent> audits(contracts::events::AuditKind kind) {
    auto a = core::audit::list(*ctx_->db, kind, std::nullopt);
    EXPECT_TRUE(a);
    return a ? *a : std::vector<contracts::events::AuditEvent>{};
  }
  // Prepares a request straight on the gateway and returns its token, the key the commands take.
  // It is empty if preparing failed, which has been reported by then. Call add_row first, or
  // prepare finds no provider.
  std::string prepared(std::optional<std::string> project = std::nullopt, std::string user = "Resume esto.") {
    auto r = request(std::move(user));
    r.project_id = std::move(project);
    auto p = gateway_->prepare(r);
    EXPECT_TRUE(p);
    return p ? p->token : std::string();
  }
};

TEST_F(CommandsTest, AuthorizeScopes) {
  add_row({});
  const auto token = prepared();
  auto e = err("ai.authorize", {{"token", token}, {"scope", "PROJECT"}});
  EXPECT_EQ(e.code, ErrorCode::InvalidInput);
  EXPECT_EQ(e.message, "Esta operación no pertenece a un proyecto: solo se puede autorizar este envío concreto.");
  EXPECT_EQ(count("consent_decisions"), 0);
  // Scopes are matched by exact case, and a missing scope gives the same argument error as an
  // unknown one.
  EXPECT_EQ(err("ai.authorize", {{"token", token}, {"scope", "project"}}).message,
            "Los argumentos del comando no son válidos.");
  EXPECT_EQ(err("ai.authorize", {{"token", token}}).message, "Los argumentos del comando no son válidos.");

  // Read before authorising, so the reply, the entry and the audit line are all compared with the
  // payload as it was previewed.
  const auto preview = gateway_->refreshed(token)->preview;
  auto d = ok("ai.authorize", {{"token", token}, {"scope", "OPERATION"}});
  EXPECT_EQ(d["scope"], "OPERATION");
  EXPECT_TRUE(d["project_id"].is_null());
  EXPECT_EQ(d["payload_sha256"], preview.payload_sha256);
  EXPECT_EQ(d["payload_chars"], preview.payload_chars);
  EXPECT_EQ(d["task"], "SUMMARY");
  EXPECT_EQ(d["provider"], "p1");
  EXPECT_EQ(d["destination_host"], "api.example.com");
  // The entry pairs the consent row's id with the digest that was authorised; a send needs both to
  // match.
  EXPECT_EQ(gateway_->entry(token)->authorization,
            (ai::gateway::Authorization{d["id"].get<std::string>(), preview.payload_sha256}));
  auto granted = audits(contracts::events::AuditKind::ConsentGranted);
  ASSERT_EQ(granted.size(), 1u);
  EXPECT_EQ(granted[0].subject, "consent:" + d["id"].get<std::string>());
  EXPECT_EQ(granted[0].detail, (json{{"scope", "OPERATION"}, {"task", "SUMMARY"}, {"host", "api.example.com"},
                                     {"payload_chars", preview.payload_chars},
                                     {"payload_sha256", preview.payload_sha256}}));

  const auto in_project = prepared("proj-1");
  auto p = ok("ai.authorize", {{"token", in_project}, {"scope", "PROJECT"}});
  // A project consent is not limited to one payload, so its row has no digest. The authorisation
  // on the entry is still tied to the current payload.
  EXPECT_TRUE(p["payload_sha256"].is_null());
  EXPECT_EQ(p["project_id"], "proj-1");
  EXPECT_EQ(gateway_->entry(in_project)->authorization->payload_sha256, gateway_->refreshed(in_project)->preview.payload_sha256);
  // Twice: two rows, the entry holds the second.
  auto again = ok("ai.authorize", {{"token", in_project}, {"scope", "PROJECT"}});
  EXPECT_EQ(count("consent_decisions"), 3);
  EXPECT_EQ(gateway_->entry(in_project)->authorization->consent_id, again["id"]);
  EXPECT_EQ(err("ai.authorize", {{"token", "desconocido"}, {"scope", "OPERATION"}}).code, ErrorCode::NotFound);
}

TEST_F(CommandsTest, AuthorizeRefusesABlockedPreview) {
  add_row({});
  const auto token = prepared(std::nullopt, std::string("Paciente ") + kDni);
  auto e = err("ai.authorize", {{"token", token}, {"scope", "OPERATION"}});
  EXPECT_EQ(e.code, ErrorCode::PrivacyBlocked);
  EXPECT_EQ(e.message, "Este texto todavía no se puede enviar.");
  EXPECT_EQ(e.detail, "1 motivo(s) de bloqueo");
  EXPECT_EQ(count("consent_decisions"), 0);
}

TEST_F(CommandsTest, ConsentsAndRevoke) {
  add_consent("general", "*", "lumivale", "api.lumivale.app");
  add_consent("proj", "SUMMARY", "p1", "api.example.com", "'proj-1'");
  add_consent("op", "SUMMARY", "p1", "api.example.com", "NULL", "OPERATION");
  auto ids = [](const json& list) {
    std::vector<std::string> out;
    for (const auto& d : list) out.push_back(d["id"]);
    std::sort(out.begin(), out.end());
    return out;
  };
  // The OPERATION row is left out of the list. Null arguments and a null project_id both mean no
  // filter.
  EXPECT_EQ(ids(ok("ai.consents", nullptr)), (std::vector<std::string>{"general", "proj"}));
  EXPECT_EQ(ids(ok("ai.consents", {{"project_id", nullptr}})), (std::vector<std::string>{"general", "proj"}));
  // The filter is exact, so the row without a project drops out; an empty string is a filter as
  // well and matches nothing.
  EXPECT_EQ(ids(ok("ai.consents", {{"project_id", "proj-1"}})), (std::vector<std::string>{"proj"}));
  EXPECT_TRUE(ok("ai.consents", {{"project_id", ""}}).empty());

  // An OPERATION consent can be revoked although it is never listed. The second attempt is not
  // found and adds no audit line.
  EXPECT_TRUE(ok("ai.consent_revoke", {{"id", "op"}}).is_null());
  auto e = err("ai.consent_revoke", {{"id", "op"}});
  EXPECT_EQ(e.code, ErrorCode::NotFound);
  EXPECT_EQ(e.message, "No se ha encontrado: autorización");
  auto revoked = audits(contracts::events::AuditKind::ConsentRevoked);
  ASSERT_EQ(revoked.size(), 1u);
  EXPECT_EQ(revoked[0].subject, "consent:op");
  EXPECT_EQ(revoked[0].detail, json::object());
  EXPECT_FALSE(revoked[0].project_id);
  ok("ai.consent_revoke", {{"id", "proj"}});
  EXPECT_EQ(ids(ok("ai.consents", nullptr)), (std::vector<std::string>{"general"}));
}

TEST_F(CommandsTest, RowToConsentReadsGrantedAndRefusesUnknownScopes) {
  // A granted value of 2 checks that a non-zero number other than 1 still reads as true.
  sql("INSERT INTO consent_decisions (id, scope, task, provider, destination_host, granted, decided_at) VALUES "
      "('g2', 'PROJECT', 'SUMMARY', 'p', 'h', 2, 't'), ('bad', 'GLOBAL', 'SUMMARY', 'p', 'h', 1, 't')");
  // Declared before the statement so that it is released after it, since the statement runs on the
  // leased connection.
  auto lease = ctx_->db->acquire();
  ASSERT_TRUE(lease);
  auto st = core::store::Statement::prepare(**lease, "SELECT * FROM consent_decisions ORDER BY id");
  ASSERT_TRUE(st);
  // Ordering by id puts 'bad' first and 'g2' second, so the unknown scope is read before the good
  // row.
  ASSERT_TRUE(*st->step());
  auto bad = ai::gateway::row_to_consent(*st);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, ErrorCode::InvalidInput);
  EXPECT_EQ(bad.error().message, "Los datos no tienen el formato esperado.");
  ASSERT_TRUE(*st->step());
  auto g2 = ai::gateway::row_to_consent(*st);
  ASSERT_TRUE(g2);
  EXPECT_TRUE(g2->granted);
}

TEST_F(CommandsTest, RedactOverrideCancel) {
  add_row({});
  const auto token = prepared("proj-2", std::string("Paciente ") + kDni);
  EXPECT_EQ(err("ai.pending_refresh", {{"token", "nadie"}}).code, ErrorCode::NotFound);
  EXPECT_EQ(err("ai.pending_refresh", nullptr).message, "Los argumentos del comando no son válidos.");

  // Override: bound to this digest, one audit line per call.
  auto over = ok("ai.pending_override", {{"token", token}});
  // An override does not clear the finding: the count stays at 1 while the preview becomes
  // sendable.
  EXPECT_TRUE(over["preview"]["sendable"]);
  EXPECT_EQ(over["preview"]["critical_findings_pending"], 1);
  auto approved = audits(contracts::events::AuditKind::UserApproved);
  ASSERT_EQ(approved.size(), 1u);
  EXPECT_EQ(approved[0].subject, "ai_request");
  EXPECT_EQ(approved[0].project_id, "proj-2");
  EXPECT_EQ(approved[0].detail, (json{{"decision", "send_despite_privacy_warning"}, {"task", "SUMMARY"},
                                      {"critical_pending", 1}, {"host", "api.example.com"},
                                      {"payload_sha256", over["preview"]["payload_sha256"]}}));
  ok("ai.authorize", {{"token", token}, {"scope", "OPERATION"}});

  // Redaction: text replaced, authorisation and override gone.
  auto red = ok("ai.pending_redact", {{"token", token}});
  const auto entry = gateway_->entry(token);
  EXPECT_EQ(entry->request->user_text.find("12345678Z"), std::string::npos);
  EXPECT_NE(entry->request->user_text.find("Paciente"), std::string::npos);
  EXPECT_FALSE(entry->authorization);
  EXPECT_FALSE(entry->override_sha256);
  EXPECT_EQ(red["preview"]["critical_findings_pending"], 0);
  // New text gives a new digest, which is why approvals tied to the old one cannot stand.
  EXPECT_NE(red["preview"]["payload_sha256"], over["preview"]["payload_sha256"]);
  // Nothing to override any more: no audit line.
  ok("ai.pending_override", {{"token", token}});
  EXPECT_EQ(audits(contracts::events::AuditKind::UserApproved).size(), 1u);

  EXPECT_TRUE(ok("ai.pending_cancel", {{"token", token}}).is_null());
  EXPECT_TRUE(ok("ai.pending_cancel", {{"token", token}}).is_null());
  EXPECT_EQ(err("ai.pending_refresh", {{"token", token}}).recovery,
            "Vuelve a lanzar la acción para revisar de nuevo el texto que se enviaría.");
}

// open() swaps in a fresh router and gateway, so the commands must be registered again. The token
// is unknown, yet the answer is Unsupported and not NotFound, which shows that the scanner is
// checked first.
TEST_F(CommandsTest, RedactWithoutScannerFailsBeforeTheLookup) {
  TearDown();
  open(false);
  ai::register_gateway_commands(router_, gateway_);
  auto e = err("ai.pending_redact", {{"token", "nadie"}});
  EXPECT_EQ(e.code, ErrorCode::Unsupported);
  EXPECT_EQ(e.message, "El análisis local de privacidad no está disponible.");
}

TEST_F(CommandsTest, ConnectionTest) {
  auto e = err("ai.test_prepare", {{"provider_id", "nadie"}});
  EXPECT_EQ(e.message, "No se ha encontrado: proveedor de IA");
  EXPECT_EQ(gateway_->pending_count(), 0u);

  // The row is disabled and names another model for SUMMARY. The connection test still finds it by
  // id, previews the row's default model and reports the disabled state as a block reason, not as
  // a failure to prepare.
  add_row({.enabled = false, .task_models = R"({"SUMMARY":"otro"})"});
  auto p = ok("ai.test_prepare", {{"provider_id", "p1"}});
  EXPECT_EQ(p["preview"]["model"], "modelo-prueba");
  // The same figures as in the gateway's own ConnectionTestPreviewFigures, so a change to the
  // connection test's wording touches both tests.
  EXPECT_EQ(p["preview"]["payload_chars"], 953);
  EXPECT_EQ(p["preview"]["estimated_input_tokens"], 283);
  EXPECT_EQ(p["preview"]["block_reasons"], json::array({"El proveedor está desactivado en Ajustes."}));
  EXPECT_EQ(err("ai.test_run", {{"token", p["token"]}}).code, ErrorCode::InvalidInput);
  EXPECT_EQ(anthropic_->calls(), 0u);

  sql("UPDATE ai_providers SET enabled = 1");
  add_consent("c1");
  // Replies are trimmed first and then cut to 120 characters. The third case shows the order:
  // cutting first would count the two leading spaces and leave only 118 letters.
  const struct {
    std::string answer;
    std::string reply;
  } cases[] = {{"  OK\n", "OK"}, {std::string(500, 'x'), std::string(120, 'x')}, {"  " + std::string(130, 'n') + "ñ", std::string(120, 'n')}};
  for (const auto& c : cases) {
    anthropic_->answer.text = c.answer;
    anthropic_->answer.latency_ms = 42;
    auto q = ok("ai.test_prepare", {{"provider_id", "p1"}});
    EXPECT_EQ(q["preview"]["covered_by_consent_id"], "c1");
    auto r = ok("ai.test_run", {{"token", q["token"]}});
    EXPECT_EQ(r, (json{{"model", "m"}, {"reply", c.reply}, {"input_tokens", 1000}, {"output_tokens", 500},
                       {"latency_ms", 42}}));
    // A successful run uses up its token, so each round has to prepare a new one.
    EXPECT_EQ(err("ai.test_run", {{"token", q["token"]}}).message, "La petición preparada ya no existe o ha caducado.");
  }
}

TEST_F(CommandsTest, Routes) {
  auto empty = ai::routes(*ctx_);
  ASSERT_TRUE(empty);
  // With no provider rows the 12 tasks are still listed, with empty fields and not ready.
  ASSERT_EQ(empty->size(), 12u);
  EXPECT_EQ((*empty)[0].task, contracts::ai::AiTask::ScriptDraft);
  EXPECT_EQ((*empty)[11].task, contracts::ai::AiTask::EditAssistant);
  for (const auto& r : *empty) {
    EXPECT_FALSE(r.provider_id || r.provider_label || r.model || r.ready);
  }
  // Row 'a' dates from January and 'b' from March, and 'a' takes SUMMARY although it is disabled.
  // Unlike prepare, the listing does not skip unusable rows; it shows them with ready false.
  add_row({.id = "b", .tasks = R"(["SUMMARY"])", .created_at = "2026-03-01T00:00:00Z"});
  add_row({.id = "a", .enabled = false, .tasks = R"(["SUMMARY","REWRITE"])", .task_models = R"({"REWRITE":"  "})"});
  add_row({.id = "c", .key = false, .tasks = R"(["CLAIM_CHECK"])"});
  auto routes = ai::routes(*ctx_);
  ASSERT_TRUE(routes);
  const auto& summary = (*routes)[10];
  EXPECT_EQ(summary.provider_id, "a");
  EXPECT_EQ(summary.provider_label, "Etiqueta a");
  EXPECT_FALSE(summary.ready);
  // A blank model override counts as none, so REWRITE falls back to the row's own model.
  EXPECT_EQ((*routes)[2].model, "modelo-prueba");
  EXPECT_EQ((*routes)[6].provider_id, "c");
  EXPECT_FALSE((*routes)[6].ready);
  const auto as_json = contracts::json::to_value((*routes)[0]);
  EXPECT_TRUE(as_json["provider_id"].is_null());
  EXPECT_TRUE(as_json.contains("model"));
}

}  // namespace
}  // namespace ai_test::commands_test
