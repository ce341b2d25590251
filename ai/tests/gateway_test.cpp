// The gateway on a real context: preparing, the pending table's purge, previews and their block
// reasons, sending with its refusals (egress rows, audit lines, nothing reaching the adapter),
// consents and authorisations, answer checks, complete and provider_for.
#include <gtest/gtest.h>

#include <thread>

#include "ai/tests/gateway_fixture.hpp"
#include "core/audit/audit.hpp"

namespace ai_test::gateway_test {
namespace {

using contracts::ErrorCode;
using contracts::ai::AiTask;
using contracts::privacy::EgressVerdict;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Also used for counts: a text holding it once must give one critical finding, and
// PatientDataTexts adds a second, different number to reach two.
constexpr const char* kDni = "DNI 12345678Z";

// Shared by the sends that are not meant to be cancelled; the cancellation test brings its own
// sink.
contracts::traits::NoProgress no_progress;

TEST_F(GatewayTest, PrepareChoosesTheFirstQualifyingRowBeforeCheckingText) {
  // No row at all, a blank request: UNSUPPORTED comes first.
  auto none = gateway_->prepare(request("  \n "));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, ErrorCode::Unsupported);
  EXPECT_EQ(none.error().message, "Lumivale no está conectado para esta tarea.");

  // Each of these rows fails one condition only: disabled, no key, or not assigned to SUMMARY.
  // Together they still leave the request without a provider.
  add_row({.id = "a-disabled", .enabled = false});
  add_row({.id = "b-nokey", .key = false});
  add_row({.id = "c-other", .tasks = R"(["REWRITE"])"});
  EXPECT_EQ(gateway_->prepare(request()).error().code, ErrorCode::Unsupported);

  // Inserted in the reverse of the expected order, so insertion order cannot explain the result.
  // 'z-later' loses by one second of created_at; 'y-first' and 'x-first' share the same time, and
  // the smaller id decides, giving 'el-menor'.
  add_row({.id = "z-later", .model = "tarde", .created_at = "2026-01-01T00:00:01Z"});
  add_row({.id = "y-first", .model = "primero"});
  add_row({.id = "x-first", .model = "el-menor"});
  auto ok = gateway_->prepare(request());
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(ok->preview.model, "el-menor");
  // The length of a UUID in its usual text form, hyphens included.
  EXPECT_EQ(ok->token.size(), 36u);
}

TEST_F(GatewayTest, BlankTextAndConsentIdOfTheArea) {
  add_row({});
  auto blank = request(" \n\t ");
  // An instruction alone does not count as text to send: the request is still refused as blank,
  // and nothing is stored.
  blank.instruction = "Haz algo";
  auto refused = gateway_->prepare(blank);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::InvalidInput);
  EXPECT_EQ(refused.error().message, "No hay texto que enviar.");
  EXPECT_EQ(gateway_->pending_count(), 0u);

  // Untrusted material does count as content, so the same blank user_text is now accepted.
  blank.untrusted = {{"fuente", "texto de fuera"}};
  // The gateway decides which consent applies. An id filled in by the calling area is dropped on
  // preparation, so a caller cannot authorise its own request.
  blank.consent_id = "puesto-por-el-area";
  auto ok = gateway_->prepare(blank);
  ASSERT_TRUE(ok);
  auto entry = gateway_->entry(ok->token);
  ASSERT_TRUE(entry);
  EXPECT_FALSE(entry->request->consent_id.has_value());
}

// The age limit is ten minutes and is reached at exactly 600.0 s. Two entries 100 ms apart let one
// step of the clock expire the older while the younger, at 599.9 s, stays.
TEST_F(GatewayTest, PurgeByAgeAndCount) {
  add_row({});
  auto old = gateway_->prepare(request());
  now_ += milliseconds(100);
  auto young = gateway_->prepare(request());
  ASSERT_TRUE(old && young);
  now_ += milliseconds(599'800);  // old: 599.9 s
  gateway_->purge_expired();
  EXPECT_TRUE(gateway_->entry(old->token));
  now_ += milliseconds(100);  // old: 600.0 s, young 599.9 s
  gateway_->purge_expired();
  EXPECT_FALSE(gateway_->entry(old->token));
  EXPECT_TRUE(gateway_->entry(young->token));
  // In flight, an entry outlives its age.
  ASSERT_TRUE(gateway_->with_entry(young->token, [](auto& e) -> contracts::Status {
    e.in_flight = true;
    return {};
  }));
  // An hour is six times the limit, so only the in_flight flag can be what keeps the entry.
  now_ += seconds(3600);
  gateway_->purge_expired();
  EXPECT_TRUE(gateway_->entry(young->token));
}

// The purge runs inside prepare before the new entry is added, so the table can hold one more than
// the 64 it keeps. The 65th prepare finds 64, removes nothing and leaves 65; the 66th first drops
// the oldest, tokens[0], and then adds its own, leaving 65 again.
TEST_F(GatewayTest, PurgeKeepsSixtyFourAndSkipsEntriesInFlight) {
  add_row({});
  std::vector<std::string> tokens;
  for (int i = 0; i < 64; ++i) {
    // Gives each entry its own time, so which one is the oldest is never a tie.
    now_ += milliseconds(1);
    tokens.push_back(gateway_->prepare(request())->token);
  }
  now_ += milliseconds(1);
  tokens.push_back(gateway_->prepare(request())->token);
  EXPECT_EQ(gateway_->pending_count(), 65u);
  now_ += milliseconds(1);
  tokens.push_back(gateway_->prepare(request())->token);
  EXPECT_EQ(gateway_->pending_count(), 65u);
  EXPECT_FALSE(gateway_->entry(tokens[0]));
  EXPECT_TRUE(gateway_->entry(tokens[1]));

  // 70 entries, all in flight: nothing goes.
  for (int i = 0; i < 5; ++i) tokens.push_back(gateway_->prepare(request())->token);
  // The list also holds tokens that have been purged by now. with_entry fails for those, which is
  // why its result is ignored.
  for (const auto& t : tokens) {
    (void)gateway_->with_entry(t, [](auto& e) -> contracts::Status {
      e.in_flight = true;
      return {};
    });
  }
  // Marking does not change the table, so the count taken here is what the purge must leave. It is
  // above 64, yet being in flight also protects entries from the limit on their number.
  const auto before = gateway_->pending_count();
  gateway_->purge_expired();
  EXPECT_EQ(gateway_->pending_count(), before);
}

TEST_F(GatewayTest, ConnectionTestPreviewFigures) {
  add_row({.input_price = "3.0", .output_price = "15.0"});
  contracts::ai::AiTextRequest r;
  r.task = AiTask::Summary;
  r.system = "Eres el asistente de comprobación de conexión de Lumivale.";
  r.user_text = "Prueba de conexión de Lumivale. Responde únicamente con la palabra: OK";
  r.max_output_tokens = 256;
  auto p = gateway_->prepare(r);
  ASSERT_TRUE(p) << p.error().display();
  // These figures and the digest are pinned to this exact request. A change in how the payload is
  // put together, even by one character, shows up here, and it would also detach existing
  // authorisations and overrides from their text, since both are bound to the digest.
  EXPECT_EQ(p->preview.payload_chars, 953);
  EXPECT_EQ(p->preview.estimated_input_tokens, 283u);
  EXPECT_EQ(p->preview.payload_sha256, "5771fe5063363ab40ede4e5cd12b12a93df18a465c2d8a4217c846e8130a1b88");
  EXPECT_EQ(p->preview.destination_host, "api.example.com");
  ASSERT_TRUE(p->preview.estimated_cost);
  // Prices are per million tokens, and the output side assumes the full max_output_tokens: 283 *
  // 3.0 + 256 * 15.0 = 4689, so the estimate is 0.004689.
  EXPECT_DOUBLE_EQ(*p->preview.estimated_cost, (283 * 3.0 + 256 * 15.0) / 1e6);
  // A missing consent is not a block reason. The preview is sendable with no covering consent;
  // only the send itself asks for one.
  EXPECT_TRUE(p->preview.sendable);
  EXPECT_FALSE(p->preview.covered_by_consent_id);
}

// An estimate needs the input price. With only an output price there is none; with only an input
// price the output side adds nothing and the estimate is a lower one, not an absent one.
TEST_F(GatewayTest, CostNeedsTheInputPrice) {
  add_row({.id = "a", .output_price = "15.0"});
  EXPECT_FALSE(gateway_->prepare(request())->preview.estimated_cost);
  sql("UPDATE ai_providers SET input_price_per_mtok = 2.0, output_price_per_mtok = NULL");
  auto p = gateway_->prepare(request());
  EXPECT_DOUBLE_EQ(*p->preview.estimated_cost, p->preview.estimated_input_tokens * 2.0 / 1e6);
}

TEST_F(GatewayTest, BlockReasonsInOrderAndRefreshReadsTheRowFlags) {
  add_row({});
  auto p = gateway_->prepare(request(std::string("Paciente ") + kDni));
  ASSERT_TRUE(p);
  // At this point the finding is the only obstacle. The steps below add the other four one by one,
  // without preparing again.
  EXPECT_EQ(p->preview.critical_findings_pending, 1u);
  ASSERT_TRUE(ctx_->egress->set_offline_mode(true));
  sql("UPDATE ai_providers SET enabled = 0");
  ASSERT_TRUE(ctx_->secrets->remove(ai::config::key_entry("p1")));
  sql("UPDATE ai_providers SET enabled = 0");
  // The request is shared as const, so it cannot be edited in place: copy it, change the copy and
  // put a new pointer in the entry. Anyone still holding the old pointer keeps the old text. The
  // padding of 0x1F0000 is 2,031,616 characters, enough for the length reason.
  ASSERT_TRUE(gateway_->with_entry(p->token, [&](auto& e) -> contracts::Status {
    auto r = *e.request;
    r.user_text += " " + std::string(0x1F0000, 'a');
    e.request = std::make_shared<const contracts::ai::AiTextRequest>(std::move(r));
    return {};
  }));
  auto fresh = gateway_->refreshed(p->token);
  ASSERT_TRUE(fresh) << fresh.error().display();
  // The order is part of the check: findings, offline mode, key, disabled provider, length. All
  // the reasons are given at once, not just the first.
  EXPECT_EQ(fresh->preview.block_reasons,
            (std::vector<std::string>{
                "Este texto parece contener 1 dato identificativo de una persona. Corrígelo, indica que no lo es o "
                "decide enviarlo igualmente.",
                "El modo sin conexión está activado: no sale ninguna petición del equipo.",
                "Falta la clave del proveedor. Añádela en Ajustes › Otros proveedores.",
                "El proveedor está desactivado en Ajustes.",
                "El texto es demasiado largo para enviarlo de una vez. Divide la operación."}));
  EXPECT_FALSE(fresh->preview.sendable);
  // The entry itself keeps the flags read at preparation.
  EXPECT_TRUE(gateway_->entry(p->token)->row.config.enabled);
  // The row deleted: the old flags again.
  sql("DELETE FROM ai_providers");
  ASSERT_TRUE(ctx_->egress->set_offline_mode(false));
  // With no row left to read, the flags stored at preparation apply again. They say enabled and
  // with a key, so those two reasons vanish; offline mode was turned off by hand.
  fresh = gateway_->refreshed(p->token);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->preview.block_reasons.size(), 2u);  // patient data and length
}

TEST_F(GatewayTest, PatientDataTexts) {
  const struct {
    const char* name;
    std::uint32_t n;
    const char* text;
  } cases[] = {{"one", 1, "dato identificativo de una persona. Corrígelo, indica que no lo es"},
               {"two", 2, "2 datos identificativos de una persona. Corrígelo, indica que no lo son"}};
  // Singular and plural differ in more than the noun, since the advice after it has to agree as
  // well; hence whole phrases are compared.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(ai::gateway::patient_data_reason(c.n).find(c.text), std::string::npos);
  }
  add_row({});
  // Two different numbers in the user text make two findings. The third, in the system prompt,
  // must not raise the count: that part comes from the application, and the last check shows a
  // number there alone counts as zero.
  auto r = request(std::string("Paciente ") + kDni + ", otro DNI 87654321X");
  r.system = std::string("Sistema con ") + kDni;  // not scanned
  auto two = gateway_->prepare(r);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->preview.critical_findings_pending, 2u);
  auto only_system = request("nada");
  only_system.system = kDni;
  EXPECT_EQ(gateway_->prepare(only_system)->preview.critical_findings_pending, 0u);
}

// Offline mode blocks only what would leave the machine. The two loopback addresses stay sendable,
// whether given as a name or as a number, and the remote one does not.
TEST_F(GatewayTest, OfflineSparesLoopbackHosts) {
  ASSERT_TRUE(ctx_->egress->set_offline_mode(true));
  for (const std::string url : {"http://localhost:8080/v1", "http://127.0.0.1:9/v1", "https://api.example.com"}) {
    SCOPED_TRACE(url);
    // Starts each round with a single row. It keeps the id p1, so a leftover row would clash with
    // the new one.
    sql("DELETE FROM ai_providers");
    add_row({.base_url = url});
    auto p = gateway_->prepare(request());
    ASSERT_TRUE(p) << p.error().display();
    // The scheme tells the cases apart only because this list uses http for its loopback hosts
    // alone; a new case has to keep to that.
    EXPECT_EQ(p->preview.sendable, url.starts_with("http://")) << p->preview.destination_host;
  }
}

// A covering consent must match host, provider, task, project and scope, and must not be revoked.
// Each row added before the first check misses on one of these, so a condition that is dropped by
// mistake makes that check fail.
TEST_F(GatewayTest, CoveringConsent) {
  add_row({});
  add_consent("c-other-host", "SUMMARY", "p1", "otro.example.com");
  add_consent("c-other-provider", "SUMMARY", "p2");
  add_consent("c-other-task", "REWRITE");
  add_consent("c-project", "SUMMARY", "p1", "api.example.com", "'proj-1'");
  add_consent("c-general", "SUMMARY", "p1", "api.example.com", "NULL", "GENERAL");
  EXPECT_FALSE(gateway_->prepare(request())->preview.covered_by_consent_id);
  // The project consent applies only to a request from that project; the same text without a
  // project stayed uncovered above.
  auto in_project = request();
  in_project.project_id = "proj-1";
  EXPECT_EQ(gateway_->prepare(in_project)->preview.covered_by_consent_id, "c-project");
  // A star stands for any task, and a null project covers a request that has none.
  add_consent("c-star", "*");
  EXPECT_EQ(gateway_->prepare(request())->preview.covered_by_consent_id, "c-star");
  sql("UPDATE consent_decisions SET revoked_at = '2026-01-03T00:00:00Z' WHERE id = 'c-star'");
  EXPECT_FALSE(gateway_->prepare(request())->preview.covered_by_consent_id);
}

TEST_F(GatewayTest, NoScannerMeansBlockedNotZero) {
  TearDown();
  open(false);
  add_row({});
  // No scanner gives an empty result, which must not be confused with a result of zero findings.
  EXPECT_FALSE(ai::gateway::Gateway::critical_pending(*ctx_, "t", request()));
  auto p = gateway_->prepare(request());
  ASSERT_TRUE(p);
  // The preview has to show a number, so it shows 0. The block reason is what tells this apart
  // from a clean scan, so callers must not judge by the count alone.
  EXPECT_EQ(p->preview.critical_findings_pending, 0u);
  EXPECT_EQ(p->preview.block_reasons,
            std::vector<std::string>{
                "El detector de datos de pacientes no está disponible: sin esa comprobación no se envía texto."});
  auto sent = gateway_->complete_pending(p->token, no_progress);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().code, ErrorCode::InvalidInput);
  // Only some refusals are written to the egress log. This one is reported as InvalidInput and
  // leaves no row.
  EXPECT_TRUE(egress_rows().empty());
}

// ---- sending ----------------------------------------------------------------------------------

TEST_F(GatewayTest, RefusalsLeaveOneRowAndReachNoAdapter) {
  add_row({});
  // No consent.
  auto p = gateway_->prepare(request());
  // Offline mode is off and the text has no findings, so the missing consent is the only thing
  // that can stop this send.
  auto e = gateway_->complete_pending(p->token, no_progress);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().code, ErrorCode::ConsentRequired);
  EXPECT_EQ(e.error().message, "Falta tu autorización para enviar este texto a los servicios en la nube.");
  EXPECT_EQ(e.error().recovery, "Acepta las condiciones de uso en Ajustes › Lumivale Cloud o autoriza este envío.");
  auto rows = egress_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].verdict, EgressVerdict::BlockedNoConsent);
  EXPECT_EQ(rows[0].origin, "ai.gateway");
  EXPECT_EQ(rows[0].method, "POST");
  EXPECT_EQ(rows[0].host, "api.example.com");
  EXPECT_EQ(rows[0].category, contracts::privacy::EgressCategory::AiText);
  // A refusal must clear the flag, or the entry could never be sent again and would also escape
  // the purge.
  EXPECT_FALSE(gateway_->entry(p->token)->in_flight);

  // Patient data, with a standing consent and offline mode on: the privacy refusal wins.
  add_consent("c1");
  ASSERT_TRUE(ctx_->egress->set_offline_mode(true));
  auto pd = request(std::string("Paciente ") + kDni);
  pd.project_id = "proj-9";
  auto q = gateway_->prepare(pd);
  // Three states meet here: consent given, offline mode on and a finding in the text. The finding
  // decides the error, the verdict in the egress row and the audit line.
  e = gateway_->complete_pending(q->token, no_progress);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().code, ErrorCode::PrivacyBlocked);
  EXPECT_EQ(e.error().message, "No se ha enviado nada: el texto parece contener datos identificativos de una persona.");
  rows = egress_rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].verdict, EgressVerdict::BlockedPrivacy);
  auto audits = core::audit::list(*ctx_->db, contracts::events::AuditKind::PrivacyBlocked, std::nullopt);
  ASSERT_TRUE(audits);
  ASSERT_EQ(audits->size(), 1u);
  EXPECT_EQ(audits->front().subject, "ai_request");
  EXPECT_EQ(audits->front().project_id, "proj-9");
  // The audit line holds the count and the host, but none of the text that was found.
  EXPECT_EQ(audits->front().detail,
            (nlohmann::json{{"task", "SUMMARY"}, {"critical_pending", 1}, {"host", "api.example.com"}}));

  // Offline only.
  auto r = gateway_->prepare(request());
  // Consent c1 still stands and the text is clean, so offline mode is the only reason left.
  e = gateway_->complete_pending(r->token, no_progress);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().code, ErrorCode::EgressBlocked);
  EXPECT_EQ(e.error().message, "No se ha enviado nada.");
  EXPECT_EQ(e.error().recovery, "El modo sin conexión está activado: no sale ninguna petición del equipo.");
  rows = egress_rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].verdict, EgressVerdict::BlockedOfflineMode);

  // Disabled after preparation (offline off): INVALID_INPUT, no row, the entry stays.
  ASSERT_TRUE(ctx_->egress->set_offline_mode(false));
  sql("UPDATE ai_providers SET enabled = 0");
  // The same token again: the offline refusal kept the entry. The row is read afresh at the send,
  // so a provider disabled after preparation is noticed.
  e = gateway_->complete_pending(r->token, no_progress);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().code, ErrorCode::InvalidInput);
  EXPECT_EQ(e.error().recovery, "El proveedor está desactivado en Ajustes.");
  // Still the three rows from the earlier refusals: a disabled provider is reported to the caller
  // but not logged as blocked traffic.
  EXPECT_EQ(egress_rows().size(), 3u);
  EXPECT_TRUE(gateway_->entry(r->token));
  EXPECT_EQ(anthropic_->calls(), 0u);
}

TEST_F(GatewayTest, OfflineRefusalOnlyForTheOfflineReason) {
  // A loopback provider without a key while offline: the missing key is the reason, no offline row.
  add_row({.base_url = "http://127.0.0.1:9"});
  ASSERT_TRUE(ctx_->egress->set_offline_mode(true));
  auto p = gateway_->prepare(request());
  ASSERT_TRUE(p) << p.error().display();
  // Removed after prepare, because a row without its key would not have been chosen in the first
  // place.
  ASSERT_TRUE(ctx_->secrets->remove(ai::config::key_entry("p1")));
  auto e = gateway_->complete_pending(p->token, no_progress);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().code, ErrorCode::InvalidInput);
  EXPECT_TRUE(egress_rows().empty());
}

TEST_F(GatewayTest, AuthorisationConsentAndDigest) {
  add_row({});
  add_consent("auth-1", "SUMMARY", "p1", "api.example.com", "NULL", "REQUEST");
  auto p = gateway_->prepare(request());
  // Sets the authorisation directly on the entry, as ai.authorize would, but with a digest the
  // test picks. The consent row auth-1 has a scope that does not cover requests by itself, so a
  // send that succeeds with it proves the authorisation was used.
  auto authorise = [&](const std::string& token, const std::string& digest) {
    ASSERT_TRUE(gateway_->with_entry(token, [&](auto& e) -> contracts::Status {
      e.authorization = ai::gateway::Authorization{"auth-1", digest};
      return {};
    }));
  };
  // Authorised for a digest the user did not see: no consent.
  authorise(p->token, "0000");
  // The consent row is valid; only the digest differs. The refused entry stays, so the right
  // digest can be set on the same token next.
  EXPECT_EQ(gateway_->complete_pending(p->token, no_progress).error().code, ErrorCode::ConsentRequired);
  authorise(p->token, p->preview.payload_sha256);
  auto sent = gateway_->complete_pending(p->token, no_progress);
  ASSERT_TRUE(sent) << sent.error().display();
  ASSERT_EQ(anthropic_->calls(), 1u);
  // The adapter receives the id of the consent that allowed the send, even though the prepared
  // request carried none.
  EXPECT_EQ(anthropic_->requests[0].consent_id, "auth-1");
  EXPECT_EQ(anthropic_->providers[0].model, "modelo-prueba");
  // Success removes the entry, so a second send with the same token cannot repeat the request.
  EXPECT_FALSE(gateway_->entry(p->token));
  EXPECT_EQ(gateway_->complete_pending(p->token, no_progress).error().code, ErrorCode::NotFound);

  // Revoked between authorisation and send.
  auto q = gateway_->prepare(request());
  authorise(q->token, q->preview.payload_sha256);
  sql("UPDATE consent_decisions SET revoked_at = '2026-01-05T00:00:00Z' WHERE id = 'auth-1'");
  // The digest matches this time, but the consent row is looked up again at the send and is now
  // revoked.
  EXPECT_EQ(gateway_->complete_pending(q->token, no_progress).error().code, ErrorCode::ConsentRequired);
  // A standing consent then covers it, without any authorisation of its own.
  add_consent("standing");
  // The entry still carries the dead authorisation. It does not stand in the way: the send falls
  // back to a standing consent.
  sent = gateway_->complete_pending(q->token, no_progress);
  ASSERT_TRUE(sent);
  EXPECT_EQ(anthropic_->requests.back().consent_id, "standing");

  // Redacted after authorisation: the digest changes and the standing consent carries it.
  sql("UPDATE consent_decisions SET revoked_at = NULL WHERE id = 'auth-1'");
  // The consent auth-1 is valid again, so what rules it out below is the changed text and nothing
  // else.
  auto r = gateway_->prepare(request());
  authorise(r->token, r->preview.payload_sha256);
  ASSERT_TRUE(gateway_->with_entry(r->token, [](auto& e) -> contracts::Status {
    auto copy = *e.request;
    copy.user_text = "Texto corregido.";
    e.request = std::make_shared<const contracts::ai::AiTextRequest>(std::move(copy));
    return {};
  }));
  sent = gateway_->complete_pending(r->token, no_progress);
  ASSERT_TRUE(sent);
  EXPECT_EQ(anthropic_->requests.back().consent_id, "standing");
  EXPECT_EQ(anthropic_->requests.back().user_text, "Texto corregido.");
}

// An override is stored as a digest, so it lifts the block only while the payload is the one the
// user saw. The finding is still counted and shown; only sendable changes. Consent is needed
// besides, hence c1.
TEST_F(GatewayTest, OverrideLiftsTheBlockForItsDigestOnly) {
  add_row({});
  add_consent("c1");
  auto p = gateway_->prepare(request(std::string("Paciente ") + kDni));
  ASSERT_TRUE(gateway_->with_entry(p->token, [&](auto& e) -> contracts::Status {
    e.override_sha256 = p->preview.payload_sha256;
    return {};
  }));
  auto fresh = gateway_->refreshed(p->token);
  EXPECT_TRUE(fresh->preview.sendable);
  EXPECT_EQ(fresh->preview.critical_findings_pending, 1u);
  auto sent = gateway_->complete_pending(p->token, no_progress);
  ASSERT_TRUE(sent) << sent.error().display();
}

TEST_F(GatewayTest, AdapterChoice) {
  // The row's id sends it to the relay although its kind is ANTHROPIC, and it qualifies without a
  // key. Its own model choice, 'best', is overruled by the relay's tier for the task.
  add_row({.id = "lumivale", .base_url = "https://api.lumivale.app", .key = false, .tasks = R"(["SUMMARY"])",
           .task_models = R"({"SUMMARY":"best"})"});
  add_consent("c-relay", "*", "lumivale", "api.lumivale.app");
  auto sent = gateway_->complete(request(), no_progress);
  ASSERT_TRUE(sent) << sent.error().display();
  ASSERT_EQ(relay_->calls(), 1u);
  EXPECT_EQ(relay_->providers[0].model, "fast");  // the relay's tier for SUMMARY

  // The old row has to go first, or being older it would be chosen again. Consents name the
  // provider, so each new row needs its own.
  sql("DELETE FROM ai_providers");
  add_row({.id = "m", .kind = "MISTRAL", .created_at = "2026-02-01T00:00:00Z"});
  add_consent("c-m", "*", "m");
  ASSERT_TRUE(gateway_->complete(request(), no_progress));
  EXPECT_EQ(mistral_->calls(), 1u);
  sql("DELETE FROM ai_providers");
  add_row({.id = "o", .kind = "OPENAI_COMPATIBLE"});
  add_consent("c-o", "*", "o");
  ASSERT_TRUE(gateway_->complete(request(), no_progress));
  EXPECT_EQ(openai_->calls(), 1u);
  EXPECT_EQ(anthropic_->calls(), 0u);
}

TEST_F(GatewayTest, StructuredAnswersAndCost) {
  add_row({.input_price = "3.0", .output_price = "15.0"});
  add_consent("c1");
  auto with_schema = request();
  with_schema.json_schema = nlohmann::json::parse(R"({"type":"object","required":["a"]})");
  with_schema.allowed_source_ids = {"s1"};

  // The code fence is stripped for parsing only: json holds the parsed object while text keeps the
  // answer as it came.
  anthropic_->answer.text = "```json\n{\"a\":1,\"source_id\":\"s1\"}\n```";
  auto ok = gateway_->complete(with_schema, no_progress);
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(ok->json, (nlohmann::json{{"a", 1}, {"source_id", "s1"}}));
  EXPECT_EQ(ok->text, anthropic_->answer.text);
  ASSERT_TRUE(ok->cost);
  // From the adapter's token counts: 1000 * 3.0 + 500 * 15.0 = 10500 per million, that is 0.0105.
  EXPECT_DOUBLE_EQ(*ok->cost, 0.0105);

  // Each case breaks one rule. 'cut' is complete JSON that fits the schema, yet max_tokens alone
  // gets it refused; 'prose' shows that JSON is not dug out of surrounding text; 'schema' lacks
  // the required a; 'source' cites s9 when only s1 is allowed.
  const struct {
    const char* name;
    std::string text;
    std::string stop;
    ErrorCode code;
    std::string message;
  } cases[] = {
      {"cut", "{\"a\":1}", "max_tokens", ErrorCode::ProviderError,
       "La respuesta del proveedor llegó incompleta y se ha descartado."},
      {"prose", "Aquí tienes: {\"a\":1}", "end_turn", ErrorCode::ProviderError,
       "La respuesta del proveedor no es JSON válido."},
      {"schema", "{\"b\":1}", "end_turn", ErrorCode::ProviderError,
       "La respuesta del proveedor no cumple el formato esperado y se ha descartado."},
      {"source", "{\"a\":1,\"source_id\":\"s9\"}", "end_turn", ErrorCode::ProviderError,
       "La respuesta citaba fuentes que no están en tu biblioteca verificada y se ha descartado."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    anthropic_->answer.text = c.text;
    anthropic_->answer.stop_reason = c.stop;
    auto e = gateway_->complete(with_schema, no_progress);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().code, c.code);
    EXPECT_EQ(e.error().message, c.message);
    // The adapter was reached and answered, but complete() still has to remove the entry it
    // prepared itself, as no caller knows its token.
    EXPECT_EQ(gateway_->pending_count(), 0u);
  }
  // Without a schema a cut answer passes as it came; one price only gives no cost.
  sql("UPDATE ai_providers SET output_price_per_mtok = NULL");
  anthropic_->answer.text = "cortado";
  auto plain = gateway_->complete(request(), no_progress);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->text, "cortado");
  EXPECT_FALSE(plain->json);
  // The real cost wants both prices, unlike the estimate in the preview, which makes do with the
  // input price.
  EXPECT_FALSE(plain->cost);
}

// complete() prepares, sends and cleans up in one call. Without consent it refuses before the
// finding is considered and logs nothing, whereas complete_pending logs a row for the same
// refusal. Once consent exists, the finding blocks the send and is logged once.
TEST_F(GatewayTest, CompleteLeavesNothingBehind) {
  add_row({});
  auto r = request(std::string("Paciente ") + kDni);
  auto e = gateway_->complete(r, no_progress);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().code, ErrorCode::ConsentRequired);
  EXPECT_EQ(gateway_->pending_count(), 0u);
  EXPECT_TRUE(egress_rows().empty());  // no row for this refusal
  add_consent("c1");
  e = gateway_->complete(r, no_progress);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().code, ErrorCode::PrivacyBlocked);
  EXPECT_EQ(gateway_->pending_count(), 0u);
  EXPECT_EQ(egress_rows().size(), 1u);
}

TEST_F(GatewayTest, OneSendAtATimeAndFailuresKeepTheEntry) {
  add_row({});
  add_consent("c1");
  auto p = gateway_->prepare(request());
  // Set before the thread starts, so the call cannot slip through before the test has looked at
  // it.
  anthropic_->hold = true;
  std::thread first([&] {
    auto r = gateway_->complete_pending(p->token, no_progress);
    EXPECT_FALSE(r);
    if (!r) {
      EXPECT_EQ(r.error().code, ErrorCode::ProviderError);
    }
  });
  // Without this wait the second send could arrive first, and the conflict would depend on timing.
  anthropic_->wait_entered();
  // Refused at once rather than queued. The count of one adapter call below confirms that it never
  // got through.
  auto second = gateway_->complete_pending(p->token, no_progress);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, ErrorCode::Conflict);
  EXPECT_EQ(second.error().message, "Esta petición ya se está enviando.");
  // A long call is never purged.
  now_ += seconds(3600);
  gateway_->purge_expired();
  EXPECT_TRUE(gateway_->entry(p->token));
  // Written while the first call is still held. release() then takes the adapter's mutex, so the
  // call is sure to see the error once it wakes.
  anthropic_->error = contracts::AppError::make(ErrorCode::ProviderError, "fallo");
  anthropic_->release();
  first.join();
  EXPECT_EQ(anthropic_->calls(), 1u);
  auto kept = gateway_->entry(p->token);
  ASSERT_TRUE(kept);
  // A failed send hands the entry back unlocked, so the user can try again without preparing anew.
  EXPECT_FALSE(kept->in_flight);
}

// Reports cancellation from the start and keeps the step texts, so a test can see how far the send
// got before it stopped.
class CancelledSink final : public contracts::traits::ProgressSink {
 public:
  bool report(std::optional<float>, std::string_view step) override {
    steps.emplace_back(step);
    return false;
  }
  bool is_cancelled() const override { return true; }
  std::vector<std::string> steps;
};

TEST_F(GatewayTest, CancelledThroughTheSinkKeepsTheEntry) {
  add_row({});
  add_consent("c1");
  auto p = gateway_->prepare(request());
  CancelledSink sink;
  auto e = gateway_->complete_pending(p->token, sink);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().code, ErrorCode::Cancelled);
  // The send announces its step before calling the adapter; the adapter then sees the cancellation
  // and answers with it.
  EXPECT_EQ(sink.steps, std::vector<std::string>{"Esperando al proveedor de IA"});
  // Cancelling the send is not the same as cancel(): the entry is still there, and a second try
  // goes through.
  EXPECT_TRUE(gateway_->complete_pending(p->token, no_progress));
}

TEST_F(GatewayTest, CancelDeletesOnlyTheRequestsFindings) {
  add_row({});
  auto p = gateway_->prepare(request());
  auto scan = [&](const std::string& type) {
    auto r = router_.dispatch_value(ctx_, "privacy.scan_text",
                                    {{"subject_type", type}, {"subject_id", p->token}, {"text", kDni}, {"persist", true}});
    ASSERT_TRUE(r) << r.error().display();
  };
  // The same token is used under two subject types. Deleting by id alone would take both findings;
  // the gateway must match the type as well and leave the one for 'script'.
  scan("ai_request");
  scan("script");
  EXPECT_EQ(count("privacy_findings"), 2);
  EXPECT_TRUE(gateway_->cancel(p->token));
  EXPECT_EQ(count("privacy_findings WHERE subject_type = 'script'"), 1);
  EXPECT_EQ(count("privacy_findings"), 1);
  EXPECT_FALSE(gateway_->entry(p->token));
  // Cancelling a token that is gone, or was never issued, succeeds, so a dialog can call it on
  // closing without knowing the state.
  EXPECT_TRUE(gateway_->cancel(p->token));
  EXPECT_TRUE(gateway_->cancel("desconocido"));
  EXPECT_EQ(gateway_->refreshed(p->token).error().code, ErrorCode::NotFound);
}

// Findings stored under the token have no further use once the entry is gone, so a successful send
// removes them just as cancel() does.
TEST_F(GatewayTest, SuccessDeletesTheFindings) {
  add_row({});
  add_consent("c1");
  auto p = gateway_->prepare(request());
  // The scan stores a finding for this token without touching the prepared text, so the send is
  // not blocked by it.
  ASSERT_TRUE(router_.dispatch_value(ctx_, "privacy.scan_text",
                                     {{"subject_type", "ai_request"}, {"subject_id", p->token}, {"text", kDni}, {"persist", true}}));
  ASSERT_TRUE(gateway_->complete_pending(p->token, no_progress));
  EXPECT_EQ(count("privacy_findings"), 0);
}

TEST_F(GatewayTest, ProviderFor) {
  // No provider is an ordinary answer here: the call succeeds with an empty optional, where
  // prepare would fail with Unsupported.
  EXPECT_FALSE(*gateway_->provider_for(AiTask::Summary));
  add_row({.id = "off", .enabled = false});
  EXPECT_FALSE(*gateway_->provider_for(AiTask::Summary));
  // The returned model is already settled for the task: SUMMARY has its own, and the blank one for
  // REWRITE falls back to the row's model.
  add_row({.id = "on", .tasks = R"(["SUMMARY","REWRITE"])", .task_models = R"({"SUMMARY":"pequeno","REWRITE":"  "})"});
  auto found = gateway_->provider_for(AiTask::Summary);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->id, "on");
  EXPECT_EQ((*found)->model, "pequeno");
  EXPECT_EQ((*gateway_->provider_for(AiTask::Rewrite))->model, "modelo-prueba");
}

TEST_F(GatewayTest, ContextGone) {
  // This copy keeps the gateway alive past TearDown. The context still goes away, which shows that
  // the gateway does not own it and has to check for it on each call.
  auto gw = gateway_;
  TearDown();
  auto e = gw->prepare(request());
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().code, ErrorCode::Internal);
  EXPECT_EQ(e.error().message, "Se ha producido un error interno.");
  EXPECT_EQ(e.error().detail, "el contexto de la aplicación ya no existe");
  EXPECT_EQ(gw->cancel("x").error().detail, "el contexto de la aplicación ya no existe");
  // Leaves the fixture with a live context again for its closing TearDown.
  open(true);
}

}  // namespace
}  // namespace ai_test::gateway_test
