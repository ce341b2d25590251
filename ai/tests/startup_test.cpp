// The AI area's start-up on a real database: seeding the relay row from each stored version, the
// relay row kept in line, the terms acceptance, the providers' hosts, the capability and the
// commands it registers.
#include <gtest/gtest.h>

#include <set>

#include "ai/commands.hpp"
#include "ai/connection.hpp"
#include "ai/endpoints.hpp"
#include "ai/tests/gateway_fixture.hpp"
#include "core/audit/audit.hpp"
#include "core/settings/settings.hpp"

namespace ai_test::startup_test {
namespace {

using contracts::ErrorCode;
using contracts::ai::AiTask;
using contracts::events::AuditKind;
using nlohmann::json;

// Runs the AI area's start-up code against the fixture's database and reads the outcome back,
// largely as raw column text. Seeding depends on the stored ai.seed_version: with none it makes
// the relay row, from 1 it may add a task to an existing row, and from 2 on it leaves the rows
// alone. The helpers put a known state in place, then a test calls ai::connection directly or
// register_area, which seeds before it registers commands. Prepared settings and relay rows carry
// the kOld stamp, so a new update time stands out.
constexpr const char* kOld = "2026-01-01T00:00:00Z";
// Compared as exact text, so the order matters as well as the twelve names.
const std::string kAllTasks =
    R"(["SCRIPT_DRAFT","HOOK_ALTERNATIVES","REWRITE","PLATFORM_ADAPTATION","CLIP_PROPOSAL","CLAIM_EXTRACTION",)"
    R"("CLAIM_CHECK","HARD_QUESTIONS","COMMENT_REPLY","TOPIC_ANALYSIS","SUMMARY","EDIT_ASSISTANT"])";
// Keys are in alphabetical order, as the stored JSON writes them, not in the order of kAllTasks.
const std::string kTiers =
    R"({"CLAIM_CHECK":"best","CLAIM_EXTRACTION":"fast","CLIP_PROPOSAL":"fast","COMMENT_REPLY":"balanced",)"
    R"("EDIT_ASSISTANT":"best","HARD_QUESTIONS":"balanced","HOOK_ALTERNATIVES":"fast","PLATFORM_ADAPTATION":"fast",)"
    R"("REWRITE":"balanced","SCRIPT_DRAFT":"balanced","SUMMARY":"fast","TOPIC_ANALYSIS":"fast"})";

class Startup : public GatewayTest {
 protected:
  std::string column(const std::string& id, const std::string& col) {
    auto v = texts("SELECT " + col + " FROM ai_providers WHERE id = '" + id + "'");
    return v.empty() ? "<none>" : v.front();
  }
  // Joins the value and its time, as in "2 2026-01-01T00:00:00Z", so one comparison shows both the
  // version and whether the setting was written again.
  std::string setting() {
    auto v = texts("SELECT value || ' ' || updated_at FROM settings WHERE key = 'ai.seed_version'");
    return v.empty() ? "<none>" : v.front();
  }
  // Takes raw JSON text, so a test can store values that are not valid versions. The text goes
  // between single quotes in the statement and must not contain one.
  void set_version(const std::string& json_text) {
    sql("INSERT OR REPLACE INTO settings(key, value, updated_at) VALUES ('ai.seed_version', '" + json_text +
        "', '" + kOld + "')");
  }
  bool allowed(const std::string& host) {
    for (const auto& [h, cat] : ctx_->egress->allowed_hosts()) {
      if (h == host) return true;
    }
    return false;
  }
  // The default empty model map makes it visible when a call fills in the tiers.
  void relay_row(const std::string& tasks, const std::string& models = "{}") {
    add_row({.id = "lumivale", .kind = "OPENAI_COMPATIBLE", .base_url = ai::endpoints::relay_base_url(),
             .model = "balanced", .key = false, .tasks = tasks, .task_models = models, .created_at = kOld});
  }
};

TEST_F(Startup, SeedingFromNothing) {
  ASSERT_TRUE(ai::connection::ensure_seed(*ctx_));
  EXPECT_EQ(column("lumivale", "tasks"), kAllTasks);
  EXPECT_EQ(column("lumivale", "task_models"), kTiers);
  EXPECT_EQ(column("lumivale", "label"), "Lumivale Cloud");
  EXPECT_EQ(column("lumivale", "kind"), "OPENAI_COMPATIBLE");
  EXPECT_EQ(column("lumivale", "model"), "balanced");
  EXPECT_EQ(column("lumivale", "base_url"), "https://" + std::string(core::egress::kRelayAudioHost));
  EXPECT_EQ(column("lumivale", "timeout_secs") + "/" + column("lumivale", "max_output_tokens"), "120/8000");
  EXPECT_EQ(column("lumivale", "input_price_per_mtok"), "NULL");
  EXPECT_EQ(*core::settings::get<std::uint32_t>(*ctx_->db, "ai.seed_version"), 2u);
  EXPECT_TRUE(allowed(std::string(core::egress::kRelayAudioHost)));
}

// A task already held by another row is not given to the relay, even when that row is disabled, as
// a is. Twelve tasks less SCRIPT_DRAFT and SUMMARY leave 10, and the first is now
// HOOK_ALTERNATIVES.
TEST_F(Startup, SeedingFromNothingLeavesOtherRowsTheirTasks) {
  add_row({.id = "a", .enabled = false, .tasks = R"(["SCRIPT_DRAFT"])"});
  add_row({.id = "b", .tasks = R"(["SUMMARY"])"});
  ASSERT_TRUE(ai::connection::ensure_seed(*ctx_));
  auto relay = ai::connection::cloud_row(*ctx_);
  // Two checks: the read may fail, or it may succeed and find no relay row.
  ASSERT_TRUE(relay && *relay);
  EXPECT_EQ((*relay)->config.tasks.size(), 10u);
  EXPECT_EQ((*relay)->config.tasks.front(), AiTask::HookAlternatives);
  EXPECT_EQ((*relay)->config.tasks.back(), AiTask::EditAssistant);
  EXPECT_EQ(column("a", "tasks"), R"(["SCRIPT_DRAFT"])");
}

// From version 1 the relay row gains EDIT_ASSISTANT at the end of its list, but only if the row
// exists and no other row serves that task. A missing relay row is not made again. The version
// moves to 2 in all three cases, including those where no row changed.
TEST_F(Startup, SeedingFromVersionOne) {
  struct Case {
    bool relay;
    bool other_serves_edit;
    const char* relay_tasks_after;
  };
  const Case cases[] = {
      {true, false, R"(["SUMMARY","REWRITE","EDIT_ASSISTANT"])"},
      {true, true, R"(["SUMMARY","REWRITE"])"},
      {false, false, "<none>"},
  };
  for (const auto& c : cases) {
    // Clears the rows of the previous case, since the loop shares one database.
    sql("DELETE FROM ai_providers");
    set_version("1");
    if (c.relay) relay_row(R"(["SUMMARY","REWRITE"])");
    if (c.other_serves_edit) add_row({.id = "b", .tasks = R"(["EDIT_ASSISTANT"])"});
    ASSERT_TRUE(ai::connection::ensure_seed(*ctx_));
    EXPECT_EQ(column("lumivale", "tasks"), c.relay_tasks_after);
    if (c.relay) {
      // The update time must change exactly when the task was added, so the two conditions are
      // compared with each other.
      EXPECT_EQ(column("lumivale", "updated_at") != kOld, !c.other_serves_edit);
      EXPECT_EQ(column("lumivale", "task_models"), "{}");  // version 1 does not ensure the row
    }
    EXPECT_TRUE(setting().starts_with("2 "));
  }
}

TEST_F(Startup, CurrentOrLaterVersionsChangeNothing) {
  // A version above the current one is accepted and not lowered to 2.
  for (const char* v : {"2", "5"}) {
    set_version(v);
    ASSERT_TRUE(ai::connection::ensure_seed(*ctx_));
    EXPECT_EQ(count("ai_providers"), 0) << v;  // a relay row the user deleted stays deleted
    EXPECT_EQ(setting(), std::string(v) + " " + kOld);
  }
  // A string, a negative number, a fraction and 2^32, one more than a 32-bit unsigned value can
  // hold. Each gives InvalidInput and leaves the stored text and its time as they were.
  for (const char* bad : {R"("2")", "-1", "2.5", "4294967296"}) {
    set_version(bad);
    auto st = ai::connection::ensure_seed(*ctx_);
    ASSERT_FALSE(st) << bad;
    EXPECT_EQ(st.error().code, ErrorCode::InvalidInput);
    EXPECT_EQ(setting(), std::string(bad) + " " + kOld);
  }
}

TEST_F(Startup, EnsuringTheRelayRow) {
  // Kept as it is: ensuring rewrites the per-task models without an event or a new update time.
  relay_row(R"(["SUMMARY"])", R"({"SUMMARY":"best"})");
  sql("UPDATE ai_providers SET label = 'Mi nube', model = 'best', enabled = 0 WHERE id = 'lumivale'");
  // Subscribed before the call, so that an event sent during it would be waiting in rx.
  auto rx = ctx_->events.subscribe();
  auto row = ai::connection::ensure_cloud_provider(*ctx_);
  ASSERT_TRUE(row);
  // The incomplete map is replaced as a whole, not merged: SUMMARY was best and is fast in kTiers.
  // The label, model, enabled flag and tasks keep the stored values.
  EXPECT_EQ(row->task_models, ai::connection::tier_models());
  EXPECT_EQ(column("lumivale", "task_models"), kTiers);
  EXPECT_EQ(column("lumivale", "updated_at"), kOld);
  EXPECT_EQ(column("lumivale", "label") + "/" + column("lumivale", "model") + "/" + column("lumivale", "enabled"),
            "Mi nube/best/0");
  EXPECT_EQ(column("lumivale", "tasks"), R"(["SUMMARY"])");
  EXPECT_FALSE(std::holds_alternative<contracts::events::AppEvent>(rx.try_recv()));
  // A complete map: nothing is written.
  sql("UPDATE ai_providers SET updated_at = 'x' WHERE id = 'lumivale'");
  ASSERT_TRUE(ai::connection::ensure_cloud_provider(*ctx_));
  EXPECT_EQ(column("lumivale", "updated_at"), "x");
}

// An acceptance is a consent for the provider's host as a whole: task *, no project and no payload
// figures. Accepting again returns the same record and adds neither a row nor an audit entry. The
// record's scope is Project, yet with no project id the audit detail says GENERAL.
TEST_F(Startup, AcceptingTheTerms) {
  auto first = ai::connection::accept_terms(*ctx_);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->scope, contracts::privacy::ConsentScope::Project);
  EXPECT_EQ(first->task, "*");
  EXPECT_FALSE(first->project_id);
  EXPECT_TRUE(first->granted);
  EXPECT_EQ(first->payload_chars, 0);
  EXPECT_FALSE(first->payload_sha256);
  EXPECT_EQ(first->provider, "lumivale");
  EXPECT_EQ(first->destination_host, core::egress::kRelayAudioHost);
  auto second = ai::connection::accept_terms(*ctx_);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(count("consent_decisions"), 1);
  auto audited = core::audit::list(*ctx_->db, AuditKind::ConsentGranted, std::nullopt);
  ASSERT_TRUE(audited);
  ASSERT_EQ(audited->size(), 1u);
  EXPECT_EQ((*audited)[0].subject, "consent:" + first->id);
  EXPECT_EQ((*audited)[0].detail,
            (json{{"scope", "GENERAL"}, {"task", "*"}, {"host", std::string(core::egress::kRelayAudioHost)}}));

  // A revoked acceptance no longer counts, so the next call adds a new record and keeps the old
  // one: two rows.
  sql("UPDATE consent_decisions SET revoked_at = '2026-03-01T00:00:00Z'");
  auto third = ai::connection::accept_terms(*ctx_);
  ASSERT_TRUE(third);
  EXPECT_NE(third->id, first->id);
  EXPECT_EQ(count("consent_decisions"), 2);

  // The relay row moved to a local server: the acceptance follows its host.
  sql("UPDATE ai_providers SET base_url = 'http://127.0.0.1:9' WHERE id = 'lumivale'");
  // The first acceptance made the relay row, so the update above has a row to change. Another host
  // needs its own record, which brings the count to three.
  auto local = ai::connection::accept_terms(*ctx_);
  ASSERT_TRUE(local);
  EXPECT_EQ(local->destination_host, "127.0.0.1");
  sql("UPDATE ai_providers SET base_url = 'http://fuera.example.com' WHERE id = 'lumivale'");
  auto refused = ai::connection::accept_terms(*ctx_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "La URL base debe usar https://.");
  EXPECT_EQ(count("consent_decisions"), 3);
}

// Stores that only name their backend.
class NamedStore final : public contracts::traits::SecretStore {
 public:
  explicit NamedStore(std::string name) : name_(std::move(name)) {}
  contracts::Status set(std::string_view, std::string_view) override { return {}; }
  // Success with an empty optional: the key is absent, which is not an error.
  contracts::Result<std::optional<std::string>> get(std::string_view) override { return std::optional<std::string>(); }
  contracts::Status remove(std::string_view) override { return {}; }
  std::string backend() const override { return name_; }

 private:
  std::string name_;
};

TEST_F(Startup, CapabilityNamesWhereKeysAreKept) {
  const std::pair<const char*, const char*> cases[] = {
      {"os-keychain", "el llavero del sistema operativo."},
      {"memory", "memoria (modo de desarrollo: se pierden al cerrar)."},
      {"kwallet", "un almacén de secretos no identificado."},
  };
  for (const auto& [backend, ending] : cases) {
    // The store is swapped before each call because the note is built from the backend's name; a
    // name it does not know, such as kwallet, gets the unidentified wording.
    ctx_->secrets = std::make_shared<NamedStore>(backend);
    const auto c = ai::connection::remote_capability(ctx_);
    EXPECT_EQ(c.id, "ai.remote");
    EXPECT_EQ(c.label, "IA de texto en la nube (Lumivale Cloud)");
    EXPECT_EQ(c.availability, contracts::capability::Availability::Available);
    EXPECT_TRUE(c.note.ends_with(ending)) << c.note;
    EXPECT_NE(c.note.find(" Antes de cada envío se comprueba si el texto parece contener datos de pacientes. "
                          "Configuración avanzada: Anthropic (probado con clave propia), Mistral y compatible con "
                          "OpenAI (no probados contra el servicio real). El servicio Lumivale Cloud aún no se ha "
                          "probado desplegado. "),
              std::string::npos);
    EXPECT_TRUE(c.implementation);
  }
  // With an expired context there is no store to ask, and the note falls back to the same wording
  // as for an unknown backend.
  const auto gone = ai::connection::remote_capability(std::weak_ptr<core::context::AppContext>());
  EXPECT_TRUE(gone.note.ends_with("un almacén de secretos no identificado.")) << gone.note;
}

// Each row tests one rule for hosts. A disabled provider's host is still allowed, and so is http
// on 127.0.0.1. Plain http elsewhere is left out, and neither that row nor the one with a leading
// dot makes the start fail. A host the firewall already lists keeps its category.
TEST_F(Startup, RegisteringTheArea) {
  set_version("2");
  add_row({.id = "apagado", .base_url = "https://apagado.example.com/v1", .enabled = false});
  add_row({.id = "viejo", .base_url = "http://viejo.example.com"});
  add_row({.id = "punto", .base_url = "https://.punto.example.com"});  // stored before addresses were checked
  add_row({.id = "local", .base_url = "http://127.0.0.1:9/v1"});
  add_row({.id = "biblio", .base_url = "https://api.crossref.org/v1"});  // the firewall keeps its own rule
  core::router::CommandRouter router;
  auto st = ai::register_area(ctx_, router);
  ASSERT_TRUE(st) << st.error().display();
  EXPECT_TRUE(allowed("apagado.example.com"));
  EXPECT_TRUE(allowed("127.0.0.1"));
  EXPECT_FALSE(allowed("viejo.example.com"));
  for (const auto& [h, cat] : ctx_->egress->allowed_hosts()) {
    if (h == "api.crossref.org") {
      EXPECT_EQ(cat, contracts::privacy::EgressCategory::Bibliography);
    }
  }
  EXPECT_EQ(count("ai_providers"), 5);  // version 2: no relay row is made

  for (const auto name : ai::kCommandNames) EXPECT_TRUE(router.contains(name)) << name;
  const std::set<std::string_view> distinct(ai::kCommandNames.begin(), ai::kCommandNames.end());
  // Counting distinct names catches a command listed twice; the positions checked below pin the
  // order of the list.
  EXPECT_EQ(distinct.size(), 18u);
  EXPECT_EQ(ai::kCommandNames[0], "ai.providers");
  EXPECT_EQ(ai::kCommandNames[8], "ai.authorize");
  EXPECT_EQ(ai::kCommandNames[15], "ai.terms_accept");
  EXPECT_EQ(ai::kCommandNames[17], "ai.test_run");

  // Without this flag the loop would pass even if the capability had not been registered.
  bool found = false;
  for (const auto& c : ctx_->services.capabilities()) {
    if (c.id != "ai.remote") continue;
    found = true;
    EXPECT_TRUE(c.note.ends_with("memoria (modo de desarrollo: se pierden al cerrar)."));
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(ctx_->services.ai());

  auto accepted = router.dispatch(ctx_, "ai.terms_accept", "");
  ASSERT_TRUE(accepted) << accepted.error().display();
  EXPECT_EQ((*accepted)["task"], "*");
  // Five prepared rows and the relay row. The stored version 2 stops seeding from making that row,
  // but not accept_terms.
  EXPECT_EQ(count("ai_providers"), 6);  // accepting ensures the relay row
}

TEST_F(Startup, ASeedingFailureStopsTheStart) {
  // A JSON string is not a version, so seeding fails. register_area passes that error on and
  // leaves ai.providers unregistered, which depends on seeding coming before registration.
  set_version("\"uno\"");
  core::router::CommandRouter router;
  auto st = ai::register_area(ctx_, router);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, ErrorCode::InvalidInput);
  EXPECT_FALSE(router.contains("ai.providers"));
}

}  // namespace
}  // namespace ai_test::startup_test
