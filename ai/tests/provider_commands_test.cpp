// Saving providers and the provider, key and routing commands through the router, on the real
// database file with the memory secret store, a store that always fails and the real firewall.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "ai/commands.hpp"
#include "ai/config.hpp"
#include "ai/endpoints.hpp"
#include "ai/tests/gateway_fixture.hpp"
#include "core/audit/audit.hpp"
#include "core/egress/url_parts.hpp"
#include "core/store/db.hpp"
#include "core/secrets/secrets.hpp"

namespace ai_test::provider_commands_test {
namespace {

using contracts::ErrorCode;
using contracts::ai::AiTask;
using nlohmann::json;

// Runs the provider, key and routing commands through a router and checks the traces they leave:
// the returned view, the ai_providers columns, the firewall's allow list, the audit log, the
// change events and the secret store. The fixture registers the commands and subscribes to events
// before a test acts; ok() and err() both dispatch through call() and expect success or failure.
// column() reads the stored row itself, so a correct view cannot hide a wrong row.
// provider_events() empties the queue, so tests also call it between steps to drop earlier events.
constexpr const char* kArgs = "Los argumentos del comando no son válidos.";
constexpr const char* kBadKey = "La clave no tiene un formato válido.";
// The same text is expected from ai.key_set, ai.key_delete and ai.provider_delete when the id has
// no row.
constexpr const char* kNoProvider = "No se ha encontrado: proveedor de IA";

// Every call fails as an unreachable keychain does.
class FailingStore final : public contracts::traits::SecretStore {
 public:
  contracts::Status set(std::string_view, std::string_view) override { return contracts::fail(err()); }
  contracts::Result<std::optional<std::string>> get(std::string_view) override { return contracts::fail(err()); }
  contracts::Status remove(std::string_view) override { return contracts::fail(err()); }
  std::string backend() const override { return "os-keychain"; }
  // Built with the secrets module's own keychain_err(), so the tests check the code and message
  // that this function gives and not ones made up here.
  static contracts::AppError err() { return core::secrets::keychain_err("sin servicio de secretos"); }
};

class ProviderCommands : public GatewayTest {
 protected:
  void SetUp() override {
    GatewayTest::SetUp();
    ai::register_provider_commands(router_);
    // Subscribed before the test's first command, so that its events are already in the queue when
    // provider_events() looks.
    rx_.emplace(ctx_->events.subscribe());
  }
  contracts::Result<json> call(std::string_view name, const json& args) {
    return router_.dispatch_value(ctx_, name, args);
  }
  // A failure is recorded with its message and detail, and the caller goes on with a null value,
  // because a helper that returns json cannot use a fatal assertion.
  json ok(std::string_view name, const json& args) {
    auto r = call(name, args);
    EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error().display() + " " + r.error().detail.value_or(""));
    return r ? *r : json();
  }
  // The reverse of ok(): an unexpected success is recorded and gives an empty error, so the code
  // and message checks that follow have something to compare.
  contracts::AppError err(std::string_view name, const json& args) {
    auto r = call(name, args);
    EXPECT_FALSE(r) << name;
    return r ? contracts::AppError{} : r.error();
  }
  // The blanks around label and model are deliberate: a save must trim them, which the checks for
  // "Mi servidor" and "modelo-x" rely on. The default empty task list takes no task from another
  // row.
  static json provider(std::string id, std::string base_url, json tasks = json::array()) {
    return {{"id", std::move(id)}, {"kind", "OPENAI_COMPATIBLE"}, {"label", " Mi servidor "},
            {"base_url", std::move(base_url)}, {"model", " modelo-x "}, {"enabled", true}, {"tasks", std::move(tasks)}};
  }
  std::string column(const std::string& id, const std::string& col) {
    auto v = texts("SELECT " + col + " FROM ai_providers WHERE id = '" + id + "'");
    return v.empty() ? "<none>" : v.front();
  }
  // True only if the host is listed under AiText; a host listed under another category counts as
  // not allowed. The name must match exactly and carries no port.
  bool allowed(const std::string& host) {
    for (const auto& [h, cat] : ctx_->egress->allowed_hosts()) {
      if (h == host) return cat == contracts::privacy::EgressCategory::AiText;
    }
    return false;
  }
  // Entity ids of the "ai_provider" change events sent since the last call.
  std::vector<std::string> provider_events() {
    std::vector<std::string> ids;
    for (;;) {
      // Anything other than an AppEvent ends the loop. Events about other entities are taken off
      // the queue too and dropped, so they cannot be read later in the test.
      auto got = rx_->try_recv();
      auto* ev = std::get_if<contracts::events::AppEvent>(&got);
      if (!ev) break;
      if (auto* ch = std::get_if<contracts::events::EntityChanged>(&ev->payload); ch && ch->entity == "ai_provider") {
        ids.push_back(ch->id);
      }
    }
    return ids;
  }
  std::vector<contracts::events::AuditEvent> audits(contracts::events::AuditKind kind) {
    auto a = core::audit::list(*ctx_->db, kind, std::nullopt);
    EXPECT_TRUE(a);
    return a ? *a : std::vector<contracts::events::AuditEvent>{};
  }
  std::vector<std::string> task_codes(const json& view) {
    std::vector<std::string> out;
    for (const auto& t : view["config"]["tasks"]) out.push_back(t.get<std::string>());
    return out;
  }
  // Whether the bytes appear in any file of the data directory (database, its log, settings).
  bool on_disk(const std::string& needle) {
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      if (!entry.is_regular_file()) continue;
      // Binary mode with a whole-file read, so the search sees the bytes as stored, in database
      // pages as well as in text files.
      std::ifstream in(entry.path(), std::ios::binary);
      // The extra parentheses around the first iterator matter: without them the line would
      // declare a function named bytes.
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (bytes.find(needle) != std::string::npos) return true;
    }
    return false;
  }

  // Optional because it can only be filled once the context exists, which is in SetUp().
  std::optional<core::events::EventReceiver> rx_;
};

TEST_F(ProviderCommands, ValidationComesFirstAndWritesNothing) {
  struct Case {
    json patch;
    const char* message;
  };
  // The first case blanks both label and model and expects the label's message, which fixes the
  // order of those two checks. The price of -0.01 sits just below zero, and StoredValues shows
  // that 0 itself is accepted.
  const Case cases[] = {
      {{{"label", "   "}, {"model", " "}}, "El proveedor necesita un nombre."},
      {{{"model", "\t"}}, "Indica el modelo que se usará."},
      {{{"base_url", "https://"}}, "La URL base del proveedor no es válida."},  // the kind's own default
      {{{"base_url", nullptr}}, "La URL base del proveedor no es válida."},
      {{{"base_url", "http://api.example.com"}}, "La URL base debe usar https://."},
      {{{"input_price_per_mtok", -0.01}}, "El precio por millón de tokens debe ser un número positivo."},
      {{{"output_price_per_mtok", -1}}, "El precio por millón de tokens debe ser un número positivo."},
  };
  for (const auto& c : cases) {
    json args = provider("p", "https://api.example.com/v1");
    args.merge_patch(c.patch);
    // merge_patch() removes a member whose patch value is null, so without this line the case
    // would test a missing base_url and not an explicit null.
    if (c.patch.contains("base_url") && c.patch["base_url"].is_null()) args["base_url"] = nullptr;
    auto e = err("ai.provider_save", args);
    EXPECT_EQ(e.code, ErrorCode::InvalidInput) << c.patch;
    EXPECT_EQ(e.message, c.message) << c.patch;
  }
  // No case may leave a row, an audit entry, an allowed host or an event, so the state is checked
  // once after all of them.
  EXPECT_EQ(count("ai_providers"), 0);
  EXPECT_TRUE(audits(contracts::events::AuditKind::ModelChanged).empty());
  EXPECT_FALSE(allowed("api.example.com"));
  EXPECT_TRUE(provider_events().empty());

  // Arguments the reader refuses never reach the save.
  for (const json& bad : {json{{"kind", "OTRO"}}, json{{"timeout_secs", 4294967296}}, json{{"tasks", {"summary"}}},
                          json{{"enabled", "sí"}}}) {
    // Each patch spoils one argument: an unknown kind, a timeout of 2^32, which is one more than
    // an unsigned 32-bit number can hold, a task code in lower case, and text in place of a
    // boolean.
    json args = provider("p", "https://api.example.com/v1");
    args.merge_patch(bad);
    EXPECT_EQ(err("ai.provider_save", args).message, kArgs) << bad;
  }
  json no_label = provider("p", "https://api.example.com/v1");
  // A missing label is refused by the argument reader with kArgs, while a blank one above gets as
  // far as the save and its own message.
  no_label.erase("label");
  EXPECT_EQ(err("ai.provider_save", no_label).message, kArgs);
}

TEST_F(ProviderCommands, StoredValues) {
  // An ANTHROPIC provider given "https://" gets the kind's default address.
  auto a = ok("ai.provider_save", {{"kind", "ANTHROPIC"}, {"label", "Claude"}, {"base_url", " https:// "},
                                   {"model", "m"}, {"enabled", false}, {"tasks", {"SUMMARY", "SUMMARY"}}});
  // The arguments carried no id, so the save made one; 36 characters is the length of a UUID in
  // text form.
  const std::string id = a["config"]["id"];
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(a["config"]["base_url"], ai::endpoints::kAnthropicBaseUrl);
  EXPECT_EQ(a["host"], "api.anthropic.com");
  // The repeated task is stored as sent: a save does not remove duplicates.
  EXPECT_EQ(column(id, "tasks"), R"(["SUMMARY","SUMMARY"])");
  EXPECT_EQ(column(id, "enabled"), "0");
  // A price that was not given is stored as SQL NULL, not as 0, so an unknown price stays distinct
  // from a free one.
  EXPECT_EQ(column(id, "input_price_per_mtok"), "NULL");

  struct Clamp {
    json value;
    const char* timeout;
    const char* tokens;
  };
  // One value goes into both fields, so each row tests two ranges: 10 to 600 for the timeout and
  // 256 to 64000 for the tokens. For example, 5 is raised to 10 and 256, while 1000 is cut to 600
  // but kept as 1000 tokens. Null gives the defaults, 120 and 8000.
  const Clamp clamps[] = {{5, "10", "256"}, {10, "10", "256"}, {1000, "600", "1000"},
                          {100000, "600", "64000"}, {nullptr, "120", "8000"}};
  for (const auto& c : clamps) {
    json args = provider("c", "https://api.example.com/v1");
    args["timeout_secs"] = c.value;
    args["max_output_tokens"] = c.value;
    // The id stays "c", so the first round inserts the row and the later ones update it; the
    // clamping holds on both paths.
    ok("ai.provider_save", args);
    EXPECT_EQ(column("c", "timeout_secs"), c.timeout) << c.value;
    EXPECT_EQ(column("c", "max_output_tokens"), c.tokens) << c.value;
  }
  EXPECT_EQ(column("c", "label"), "Mi servidor");
  EXPECT_EQ(column("c", "model"), "modelo-x");

  // The host in capitals and the final slash test normalising: the stored address has a lower-case
  // host and no slash at the end.
  json args = provider("c", "https://API.example.com/v1/");
  args["task_models"] = {{"summary", "x"}, {"OTRA", "y"}, {"REWRITE", "  "}, {"CLAIM_CHECK", " grande "},
                         {"HOOK_ALTERNATIVES", "h"}};
  args["input_price_per_mtok"] = 0;
  args["output_price_per_mtok"] = 15.5;
  auto v = ok("ai.provider_save", args);
  // Two of the five entries are left. "summary" and "OTRA" are not task codes and the model for
  // REWRITE is blank, so all three are dropped, and " grande " is trimmed.
  EXPECT_EQ(column("c", "task_models"), R"({"CLAIM_CHECK":"grande","HOOK_ALTERNATIVES":"h"})");
  EXPECT_EQ(column("c", "base_url"), "https://api.example.com/v1");
  EXPECT_EQ(v["capabilities"]["input_price_per_mtok"], 0.0);
  EXPECT_EQ(v["capabilities"]["output_price_per_mtok"], 15.5);
  EXPECT_EQ(v["config"]["has_key"], false);
}

TEST_F(ProviderCommands, TasksMoveAndTimesFollow) {
  // The order matters: after SUMMARY and REWRITE move to b, the two tasks left must keep their
  // places.
  add_row({.id = "a", .tasks = R"(["SCRIPT_DRAFT","SUMMARY","CLAIM_CHECK","REWRITE"])"});
  add_row({.id = "c", .enabled = false, .tasks = R"(["HOOK_ALTERNATIVES"])"});
  // A task list that cannot be read must neither make another row's save fail nor be rewritten by
  // it.
  add_row({.id = "d", .tasks = "not json"});
  // The time the rows from add_row() start with, so a row that still has it was not written by the
  // save.
  const auto old = std::string("2026-01-01T00:00:00Z");

  // Both tasks belong to a. Rows c and d hold neither, so their update times must stay as they
  // were.
  ok("ai.provider_save", provider("b", "https://api.example.com/v1", {"SUMMARY", "REWRITE"}));
  EXPECT_EQ(column("a", "tasks"), R"(["SCRIPT_DRAFT","CLAIM_CHECK"])");
  const auto b_created = column("b", "created_at");
  EXPECT_EQ(column("a", "updated_at"), column("b", "updated_at"));  // one time for the whole save
  EXPECT_EQ(b_created, column("b", "updated_at"));
  EXPECT_EQ(column("c", "updated_at"), old);
  EXPECT_EQ(column("d", "updated_at"), old);

  // Disabled rows lose tasks too; an empty list touches no other row.
  ok("ai.provider_save", provider("b", "https://api.example.com/v1", {"HOOK_ALTERNATIVES"}));
  EXPECT_EQ(column("c", "tasks"), "[]");
  const auto a_time = column("a", "updated_at");
  ok("ai.provider_save", provider("e", "https://api.example.com/v1"));
  EXPECT_EQ(column("e", "tasks"), "[]");
  EXPECT_EQ(column("a", "updated_at"), a_time);
  EXPECT_EQ(column("b", "created_at"), b_created);  // an update keeps the creation time
}

// Works on a second context in its own directory, because the fixture's context admits loopback
// and would accept some of these addresses.
TEST_F(ProviderCommands, TheDesktopProgramRefusesAnAddressOnThisComputer) {
  // A context as the desktop program builds it: loopback not admitted.
  auto desk = core::context::AppContext::init(
      {dir_ / "escritorio", std::make_shared<core::secrets::MemorySecretStore>(), false, false});
  ASSERT_TRUE(desk) << desk.error().display();
  // The context is passed at each dispatch, so this router needs no link to the fixture's.
  core::router::CommandRouter router;
  ai::register_provider_commands(router);
  auto save = [&](const std::string& url) {
    return router.dispatch_value(*desk, "ai.provider_save", provider("p", url));
  };
  for (const char* url :
       {"https://127.0.0.1/v1", "https://127.0.0.1:8443/v1", "https://127.1/v1", "https://0x7f000001/v1",
        "https://2130706433", "https://0177.0.0.1", "https://127.0.0.1./v1", "https://%31%32%37.0.0.1",
        "https://localhost/v1", "https://LOCALHOST./v1", "https://api.localhost", "https://[::1]/v1",
        "https://[0:0:0:0:0:0:0:1]", "https://[::ffff:127.0.0.1]/v1", "https://[::ffff:7f00:1]", "https://[::]",
        "https://0.0.0.0/v1", "https://0", "https://169.254.169.254/latest", "https://[fe80::1]/v1",
        "https://[::ffff:169.254.169.254]", "http://127.0.0.1:9/v1", "http://localhost:11434/v1"}) {
    SCOPED_TRACE(url);
    auto r = save(url);
    // Fatal, because the lines below read r.error(), which exists only when the save failed.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::InvalidInput);
    EXPECT_EQ(r.error().message, "La URL base apunta a este mismo equipo o a una dirección local, y Lumivale no "
                                 "envía texto a esas direcciones.");
    EXPECT_EQ(r.error().recovery, "Indica la dirección https:// del servicio del proveedor.");
  }
  // Queries the second context's database; the fixture's count() and column() look at the
  // fixture's own.
  auto rows = [&] {
    // Declared before the statement so that it outlives it: locals are destroyed in reverse order,
    // and the statement needs the leased connection until its end.
    auto lease = (*desk)->db->acquire();
    auto st = core::store::Statement::prepare(**lease, "SELECT count(*) FROM ai_providers WHERE id = 'p'");
    EXPECT_TRUE(st && st->step().value_or(false));
    return st->column_int64(0);
  };
  EXPECT_EQ(rows(), 0);
  // A refused save must not leave its host on the firewall's list either, in whatever form it was
  // written.
  for (const auto& [host, cat] : (*desk)->egress->allowed_hosts()) {
    EXPECT_FALSE(core::egress::is_local_address(host)) << host;
  }
  // Addresses elsewhere, a local network's included, are saved.
  for (const char* url : {"https://api.example.com/v1", "https://10.0.0.5/v1", "https://127.example.com/v1",
                          "https://localhost.example.com/v1"}) {
    SCOPED_TRACE(url);
    EXPECT_TRUE(save(url));
  }
  // The four saves share the id "p", so they update one row and the count is 1, not 4.
  EXPECT_EQ(rows(), 1);
  (*desk).reset();
  // The development host and the tests, with loopback admitted, keep their local servers.
  EXPECT_EQ(ok("ai.provider_save", provider("l", "https://127.0.0.1:8443/v1"))["host"], "127.0.0.1");
}

TEST_F(ProviderCommands, HostsFollowTheRows) {
  // This row and the next share a host but differ in path, so the host has to stay allowed until
  // neither points there.
  ok("ai.provider_save", provider("a", "https://uno.example.com/v1"));
  ok("ai.provider_save", provider("b", "https://uno.example.com/otra"));
  ok("ai.provider_save", provider("l", "http://127.0.0.1:9/v1"));
  EXPECT_TRUE(allowed("uno.example.com"));
  EXPECT_TRUE(allowed("127.0.0.1"));

  ok("ai.provider_save", provider("a", "https://dos.example.com/v1"));
  EXPECT_TRUE(allowed("dos.example.com"));
  EXPECT_TRUE(allowed("uno.example.com"));  // b still points there
  ok("ai.provider_save", provider("b", "https://uno.example.com/v2"));  // path only
  EXPECT_TRUE(allowed("uno.example.com"));
  ok("ai.provider_save", provider("b", "https://dos.example.com/v2"));
  // b was the last row on this host, so moving it away releases the host just as deleting it
  // would.
  EXPECT_FALSE(allowed("uno.example.com"));

  // Deleting one of two rows on a host keeps it; deleting the last releases it.
  ok("ai.provider_delete", {{"provider_id", "a"}});
  EXPECT_TRUE(allowed("dos.example.com"));
  EXPECT_EQ(ok("ai.provider_delete", {{"provider_id", "b"}}), json());
  EXPECT_FALSE(allowed("dos.example.com"));
}

TEST_F(ProviderCommands, FailuresInsideAndAfterTheTransaction) {
  add_row({.id = "a", .tasks = R"(["SUMMARY","REWRITE"])"});
  // Empties the queue, so the checks for no events below speak only of the failed saves.
  provider_events();
  // The upsert fails after the task moves: both are rolled back, nothing after them runs.
  sql("CREATE TRIGGER refuse_x BEFORE INSERT ON ai_providers WHEN NEW.id = 'x' BEGIN SELECT RAISE(ABORT, 'no'); END");
  auto e = err("ai.provider_save", provider("x", "https://x.example.com/v1", {"SUMMARY"}));
  EXPECT_EQ(e.code, ErrorCode::Database);
  EXPECT_EQ(column("a", "tasks"), R"(["SUMMARY","REWRITE"])");
  // The old time is back along with the old tasks, which shows a rollback and not a second write
  // that restored the list.
  EXPECT_EQ(column("a", "updated_at"), "2026-01-01T00:00:00Z");
  EXPECT_FALSE(allowed("x.example.com"));
  EXPECT_TRUE(audits(contracts::events::AuditKind::ModelChanged).empty());
  EXPECT_TRUE(provider_events().empty());

  // The firewall keeps a built-in host's own category: the committed row stays, with no audit
  // entry and no event for that save.
  e = err("ai.provider_save", provider("c", "https://api.crossref.org/v1", {"REWRITE"}));
  EXPECT_EQ(e.code, ErrorCode::Conflict);
  EXPECT_EQ(column("c", "base_url"), "https://api.crossref.org/v1");
  // REWRITE is gone from a although the command failed: the conflict comes after the commit, so
  // unlike the trigger's error it does not undo the task move.
  EXPECT_EQ(column("a", "tasks"), R"(["SUMMARY"])");
  EXPECT_TRUE(audits(contracts::events::AuditKind::ModelChanged).empty());
  EXPECT_TRUE(provider_events().empty());
}

// Four threads save and delete two rows while their hosts change. If the row write and the
// allow-list update of different calls could mix, a host might stay allowed with no row, or be
// released while a row still uses it.
TEST_F(ProviderCommands, ConcurrentMovesLeaveTheAllowListRight) {
  const std::vector<std::string> hosts = {"uno.example.com", "dos.example.com", "tres.example.com"};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < 12; ++i) {
        // Each worker starts one host further on, so two writers of the same row usually aim at
        // different hosts: in round 0, workers 0 and 2 take the first and the third.
        const auto& host = hosts[(w + i) % hosts.size()];
        // Workers 0 and 2 share p0, and workers 1 and 3 share p1.
        const std::string id = "p" + std::to_string(w % 2);  // two writers per row
        auto r = ai::config::save(*ctx_, contracts::json::from_value<ai::config::ProviderSaveArgs>(
                                             provider(id, "https://" + host + "/v1"))
                                             .value());
        EXPECT_TRUE(r) << r.error().display();
        // Runs at i = 4 and i = 9. The result is ignored because the other writer may have removed
        // the row already, which is not an error here.
        if (i % 5 == 4) (void)ai::config::remove(*ctx_, id);
      }
    });
  }
  // The rows and the allow list can be compared only when no worker is still changing them.
  for (auto& t : workers) t.join();
  auto rows = ai::config::list_rows(*ctx_);
  ASSERT_TRUE(rows);
  // Which hosts are in use at the end depends on timing, so the expected answer is worked out from
  // the rows that are left, not fixed in advance.
  for (const auto& host : hosts) {
    bool used = false;
    for (const auto& r : *rows) used = used || ai::config::parse_base_url(r.row.config.base_url)->host == host;
    EXPECT_EQ(allowed(host), used) << host;
  }
}

TEST_F(ProviderCommands, AuditAndEventOfASave) {
  auto v = ok("ai.provider_save", provider("p", "https://api.example.com/v1", {"SUMMARY", "REWRITE", "SUMMARY"}));
  const auto entries = audits(contracts::events::AuditKind::ModelChanged);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].subject, "ai_provider:p");
  // The tasks figure is the length of the list as sent, so the repeated SUMMARY makes it 3. The
  // model appears trimmed, and the address is reduced to its host.
  EXPECT_EQ(entries[0].detail,
            (json{{"host", "api.example.com"}, {"kind", "OPENAI_COMPATIBLE"}, {"model", "modelo-x"}, {"tasks", 3}}));
  EXPECT_EQ(provider_events(), std::vector<std::string>{"p"});
  EXPECT_EQ(v["config"]["label"], "Mi servidor");
}

TEST_F(ProviderCommands, KeysLiveOnlyInTheStore) {
  ok("ai.provider_save", provider("p", "https://api.example.com/v1"));
  provider_events();
  EXPECT_EQ(ok("ai.providers", json::object())[0]["config"]["has_key"], false);

  // The first two keys have 7 characters, the second once trimmed; the others hold a blank or
  // control character inside, some of them outside ASCII. "\x01" and "def0" are separate literals
  // because a hex escape would take the following d, e, f and 0 as more digits, and the same goes
  // for "\x7f".
  for (const std::string bad : {"1234567", "  1234567  ", "sk-abc def0", "sk-abc\tdef0", "sk-abc\x01" "def0",
                                "sk-abc\x7f" "def0", "sk-abc\u0085def0", "sk-abc\u00a0def0", "sk-abc\u2028def0",
                                "sk-abc\u009bdef0"}) {
    auto e = err("ai.key_set", {{"provider_id", "p"}, {"key", bad}});
    EXPECT_EQ(e.code, ErrorCode::InvalidInput);
    EXPECT_EQ(e.message, kBadKey) << bad;
    // With neither detail nor recovery, the error holds only the fixed message, so no part of the
    // key can appear in it.
    EXPECT_FALSE(e.detail);
    EXPECT_FALSE(e.recovery);
  }
  // The format is checked before the provider is looked up.
  EXPECT_EQ(err("ai.key_set", {{"provider_id", "nadie"}, {"key", "corta"}}).message, kBadKey);
  EXPECT_EQ(err("ai.key_set", {{"provider_id", "nadie"}, {"key", "sk-secreta-123"}}).message, kNoProvider);
  // A well-formed key for an unknown provider leaves no entry behind in the store.
  EXPECT_EQ(*ctx_->secrets->get(ai::config::key_entry("nadie")), std::nullopt);
  EXPECT_TRUE(provider_events().empty());

  // The ñ shows that letters outside ASCII are allowed within a key; only blanks and control
  // characters are not.
  const std::string key = "sk-secreta-ñ-123";
  // U+3000 is a wide Unicode space. It and the newline at the end are trimmed, so the store must
  // hold exactly the key.
  auto v = ok("ai.key_set", {{"provider_id", "p"}, {"key", " \u3000" + key + "\n"}});
  EXPECT_EQ(v["config"]["has_key"], true);
  EXPECT_EQ(*ctx_->secrets->get(ai::config::key_entry("p")), key);
  EXPECT_EQ(provider_events(), std::vector<std::string>{"p"});
  // Null arguments work for a command that needs none, the same as an empty object.
  const auto listed = ok("ai.providers", nullptr);
  EXPECT_EQ(listed[0]["config"]["has_key"], true);
  // Looks for a part of the key and not all of it, so a shortened or masked copy that keeps this
  // part would fail too.
  EXPECT_EQ(listed.dump().find("secreta"), std::string::npos);
  EXPECT_EQ(v.dump().find("secreta"), std::string::npos);
  // The secret store here lives in memory, so a match in any file would mean that the key had been
  // written somewhere else.
  EXPECT_FALSE(on_disk("sk-secreta"));

  EXPECT_EQ(ok("ai.key_delete", {{"provider_id", "p"}})["config"]["has_key"], false);
  EXPECT_EQ(ok("ai.key_delete", {{"provider_id", "p"}})["config"]["has_key"], false);  // never set: fine
  provider_events();
  // Kept as it is: an unknown id is announced, then reported missing.
  EXPECT_EQ(err("ai.key_delete", {{"provider_id", "nadie"}}).message, kNoProvider);
  EXPECT_EQ(provider_events(), std::vector<std::string>{"nadie"});
  // The one entry comes from the save at the start of the test.
  EXPECT_TRUE(audits(contracts::events::AuditKind::ModelChanged).size() == 1u);  // keys are never audited
}

TEST_F(ProviderCommands, ListingAndDefaults) {
  EXPECT_EQ(ok("ai.providers", json::object()), json::array());
  // Added first but created a month later than the next row, so the order checked below comes from
  // the creation time and not from insertion.
  add_row({.id = "lumivale", .kind = "OPENAI_COMPATIBLE", .base_url = "https://api.lumivale.app", .key = false,
           .created_at = "2026-02-01T00:00:00Z"});
  add_row({.id = "viejo", .base_url = "ftp://viejo.example.com"});
  const auto list = ok("ai.providers", json::object());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["config"]["id"], "viejo");
  // An address that does not parse gives an empty host; the row is still listed, so it can be seen
  // and repaired or deleted.
  EXPECT_EQ(list[0]["host"], "");
  // This row was added with no key of its own, yet it reports one: for the relay row, has_key does
  // not depend on a stored key.
  EXPECT_EQ(list[1]["config"]["has_key"], true);
  // The relay row reports the chat-completions note, as configured.
  EXPECT_EQ(list[1]["capabilities"]["data_handling_note"],
            "Se envía solo el texto que ves en la vista previa al servidor que indiques. Lumivale no conoce su "
            "política de datos: compruébala con tu proveedor.");
  EXPECT_EQ(ok("ai.provider_defaults", {{"kind", "MISTRAL"}})["model"], "mistral-large-latest");
  EXPECT_EQ(err("ai.provider_defaults", {{"kind", "GEMINI"}}).message, kArgs);
  // The kind is required; without it there is no default to choose.
  EXPECT_EQ(err("ai.provider_defaults", json::object()).message, kArgs);
}

TEST_F(ProviderCommands, Deleting) {
  add_row({.id = "roto", .base_url = "http://fuera.example.com"});
  // Allowed by hand, so the delete has a host that it could release, and the check below can show
  // that it does not.
  ASSERT_TRUE(ctx_->egress->allow_host("fuera.example.com", contracts::privacy::EgressCategory::AiText));
  ok("ai.provider_delete", {{"provider_id", "roto"}});
  EXPECT_EQ(count("ai_providers"), 0);
  // Deleting a provider also removes its key, so no secret stays behind without a row.
  EXPECT_EQ(*ctx_->secrets->get(ai::config::key_entry("roto")), std::nullopt);
  EXPECT_TRUE(allowed("fuera.example.com"));  // an address that no longer parses releases nothing
  EXPECT_EQ(provider_events(), std::vector<std::string>{"roto"});
  // A second delete reports the row as missing, unlike ai.key_delete, which succeeds again as long
  // as the provider exists.
  EXPECT_EQ(err("ai.provider_delete", {{"provider_id", "roto"}}).message, kNoProvider);

  // The relay row is not protected.
  add_row({.id = "lumivale", .kind = "OPENAI_COMPATIBLE", .key = false});
  ok("ai.provider_delete", {{"provider_id", "lumivale"}});
  EXPECT_EQ(count("ai_providers"), 0);
}

TEST_F(ProviderCommands, AFailingStore) {
  add_row({.id = "p"});
  // Swapped in after add_row(), so the row is set up with the working store and only the commands
  // meet the failing one.
  ctx_->secrets = std::make_shared<FailingStore>();
  // Reading treats a failing store as no key, silently.
  EXPECT_EQ(ok("ai.providers", json::object())[0]["config"]["has_key"], false);
  auto e = err("ai.provider_delete", {{"provider_id", "p"}});
  EXPECT_EQ(e.code, ErrorCode::Unsupported);
  EXPECT_EQ(e.message, "No se ha podido acceder al llavero del sistema.");
  // The row survives when its key cannot be removed. Otherwise the key would be left in the store
  // with no provider to delete it through.
  EXPECT_EQ(count("ai_providers"), 1);
  EXPECT_EQ(err("ai.key_set", {{"provider_id", "p"}, {"key", "sk-secreta-123"}}).code, ErrorCode::Unsupported);
  EXPECT_EQ(err("ai.key_delete", {{"provider_id", "p"}}).code, ErrorCode::Unsupported);
  // None of the three failed commands may announce a change, since nothing changed.
  EXPECT_TRUE(provider_events().empty());
  // Saving does not need the store.
  EXPECT_EQ(ok("ai.provider_save", provider("q", "https://api.example.com"))["config"]["has_key"], false);
}

TEST_F(ProviderCommands, Routing) {
  // With no providers there is still one line per task, with null fields and ready false, so a
  // caller can show every task without filling gaps.
  auto routing = ok("ai.task_routing", nullptr);
  ASSERT_EQ(routing.size(), 12u);
  for (const auto& line : routing) {
    EXPECT_TRUE(line["provider_id"].is_null());
    EXPECT_TRUE(line["provider_label"].is_null());
    EXPECT_TRUE(line["model"].is_null());
    EXPECT_EQ(line["ready"], false);
  }
  EXPECT_EQ(routing[0]["task"], "SCRIPT_DRAFT");
  EXPECT_EQ(routing[11]["task"], "EDIT_ASSISTANT");

  // Kept as it is: a disabled first row is shown, while requests go to the later ready row.
  add_row({.id = "a", .enabled = false, .tasks = R"(["SUMMARY","CLAIM_CHECK","SUMMARY"])",
           .created_at = "2026-01-01T00:00:00Z"});
  // b has a model for CLAIM_CHECK, a task it does not serve yet; the entry has no effect until the
  // task moves here further down.
  add_row({.id = "b", .model = "base", .tasks = R"(["SUMMARY"])",
           .task_models = R"({"CLAIM_CHECK":"grande","REWRITE":"  "})", .created_at = "2026-01-02T00:00:00Z"});
  routing = ok("ai.task_routing", json::object());
  // The routing lines follow the order of the enum, so a task's numeric value is its index in the
  // list.
  const auto summary = static_cast<int>(AiTask::Summary);
  EXPECT_EQ(routing[summary]["provider_id"], "a");
  EXPECT_EQ(routing[summary]["ready"], false);
  auto served = ai::config::provider_for(*ctx_, AiTask::Summary);
  ASSERT_TRUE(served && *served);
  EXPECT_EQ((*served)->row.config.id, "b");

  // Moving SUMMARY to b saves a without both copies and leaves b as it is.
  const auto b_time = column("b", "updated_at");
  routing = ok("ai.task_assign", {{"task", "SUMMARY"}, {"provider_id", "b"}});
  EXPECT_EQ(column("a", "tasks"), R"(["CLAIM_CHECK"])");
  // b already listed SUMMARY, so it must not get a second copy.
  EXPECT_EQ(column("b", "tasks"), R"(["SUMMARY"])");
  EXPECT_EQ(routing[summary]["provider_id"], "b");
  // b has no model of its own for SUMMARY, so the provider's general model is shown.
  EXPECT_EQ(routing[summary]["model"], "base");
  EXPECT_EQ(routing[summary]["ready"], true);
  EXPECT_EQ(routing[summary]["provider_label"], "Etiqueta b");

  // To the row that already serves it: nothing is saved.
  const auto saves = audits(contracts::events::AuditKind::ModelChanged).size();
  EXPECT_EQ(ok("ai.task_assign", {{"task", "SUMMARY"}, {"provider_id", "b"}}), routing);
  // Saves are counted through the audit log, where a successful save adds one ModelChanged entry.
  EXPECT_EQ(audits(contracts::events::AuditKind::ModelChanged).size(), saves);

  // CLAIM_CHECK appended to b takes b's model for it; the task keeps its model.
  routing = ok("ai.task_assign", {{"task", "CLAIM_CHECK"}, {"provider_id", "b"}});
  // The moved task goes to the end of the list, after the ones b already had.
  EXPECT_EQ(column("b", "tasks"), R"(["SUMMARY","CLAIM_CHECK"])");
  EXPECT_EQ(routing[static_cast<int>(AiTask::ClaimCheck)]["model"], "grande");
  EXPECT_EQ(column("b", "task_models"), R"({"CLAIM_CHECK":"grande"})");  // saving drops the blank entry
  EXPECT_NE(column("b", "updated_at"), b_time);

  // No provider, or one that does not exist: the task is left without one, without an error.
  for (const json& target : {json(nullptr), json("nadie")}) {
    // Gives SUMMARY back to b in each round, because the round before took it away.
    ok("ai.task_assign", {{"task", "SUMMARY"}, {"provider_id", "b"}});
    json args = {{"task", "SUMMARY"}};
    // For the null target the argument is left out, so this round tests a missing provider_id and
    // the next one an id without a row.
    if (!target.is_null()) args["provider_id"] = target;
    routing = ok("ai.task_assign", args);
    EXPECT_TRUE(routing[summary]["provider_id"].is_null()) << target;
    // Only SUMMARY is taken away; the other task of b stays.
    EXPECT_EQ(column("b", "tasks"), R"(["CLAIM_CHECK"])");
  }
  EXPECT_EQ(err("ai.task_assign", {{"task", "summary"}}).message, kArgs);
  EXPECT_EQ(err("ai.task_assign", {{"provider_id", "b"}}).message, kArgs);
  EXPECT_EQ(err("ai.task_assign", {{"task", "SUMMARY"}, {"provider_id", 3}}).message, kArgs);

  // A row whose stored address no longer passes cannot be saved: the move stops with its error.
  // The first failing save ends the move; the saves before it stay (b's save already took REWRITE
  // from c, whose own save then fails on its stored address).
  add_row({.id = "c", .base_url = "http://fuera.example.com", .tasks = R"(["REWRITE"])",
           .created_at = "2026-01-03T00:00:00Z"});
  // The creation times put d first and c last, with a and b between them. The row that cannot be
  // saved is therefore reached after d and b have been saved.
  add_row({.id = "d", .tasks = R"(["REWRITE"])", .created_at = "2025-12-01T00:00:00Z"});
  EXPECT_EQ(err("ai.task_assign", {{"task", "REWRITE"}, {"provider_id", "b"}}).message,
            "La URL base debe usar https://.");
  EXPECT_EQ(column("d", "tasks"), "[]");
  // REWRITE ends up on b although the command returned an error, so a caller that sees the failure
  // has to read the routing again.
  EXPECT_EQ(column("b", "tasks"), R"(["CLAIM_CHECK","REWRITE"])");
  EXPECT_EQ(column("c", "tasks"), "[]");
  // Taking a task from a row leaves its address unchecked and unchanged; only saving the row
  // itself tests the address.
  EXPECT_EQ(column("c", "base_url"), "http://fuera.example.com");
}

}  // namespace
}  // namespace ai_test::provider_commands_test
