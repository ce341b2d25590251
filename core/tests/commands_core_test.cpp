// Bootstrap, platform, interface settings, authorised folders, jobs, audit and egress commands
// through the router on a real data directory.
#include <fstream>
#include <string>

#include "contracts/ids.hpp"
#include "core/commands/args.hpp"
#include "core/tests/commands_fixture.hpp"

namespace commands_core_test {

namespace {

using commands_test::CommandsTest;
using contracts::ErrorCode;
using nlohmann::json;
namespace fs = std::filesystem;

// Bootstrap may be called many times on one data directory: the first call creates the identity
// and the default project, and every later call in this test must hand back the same two ids.
TEST_F(CommandsTest, BootstrapCreatesIdentityAndDefaultProjectOnce) {
  json first = ok("app.bootstrap");
  EXPECT_EQ(first["schema_version"], 1);
  EXPECT_EQ(first["identity"]["display_name"], "");
  EXPECT_EQ(first["default_project"]["name"], "Sesiones rápidas");
  EXPECT_TRUE(first.contains("local_base_url"));
  EXPECT_TRUE(first["local_base_url"].is_null());  // the server is not bound here
  EXPECT_GE(first["local_token"].get<std::string>().size(), 32u);
  EXPECT_EQ(first["data_dir"], ctx_->paths->data_dir.string());
  EXPECT_EQ(first["offline_mode"], false);
  EXPECT_EQ(first["interrupted_jobs"], 0);
  // Null, an empty object, an object with an unknown key and an empty array all count as no
  // arguments, so none of them may be refused or create anything new.
  for (json args : {json(nullptr), json::object(), json{{"otra", 1}}, json::array()}) {
    json again = ok("app.bootstrap", args);
    EXPECT_EQ(again["identity"]["id"], first["identity"]["id"]);
    EXPECT_EQ(again["default_project"]["id"], first["default_project"]["id"]);
  }
  // Five bootstraps have run by now, so a single project shows that the four repeats added none.
  EXPECT_EQ(ok("projects.list").size(), 1u);
}

// Scalars are refused, and so is an array with an element in it, although the empty array passes
// in the test above.
TEST_F(CommandsTest, BootstrapRefusesScalarArgumentsAndCreatesNothing) {
  for (json args : {json("texto"), json(5), json(true), json::array({1})}) expect_invalid_args("app.bootstrap", args);
  // Listing projects does not create the default one, so zero shows both that the refused calls
  // stopped before any write and that opening the context alone makes no project.
  EXPECT_EQ(ok("projects.list").size(), 0u);
}

TEST_F(CommandsTest, BootstrapCountsInterruptedJobsAndReplacesTrashedDefault) {
  const char* states[] = {"INTERRUPTED", "INTERRUPTED", "INTERRUPTED", "FAILED", "SUCCEEDED"};
  int i = 0;
  for (const char* state : states) {
    // The counter names the rows j0 to j4 in the order of the states, so j0, j1 and j2 are the
    // interrupted ones and j0 can be cancelled by name below.
    sql("INSERT INTO jobs(id, kind, class, title, state, created_at) VALUES ('j" + std::to_string(i++) +
        "', 'prueba', 'LIGHT', 't', '" + state + "', '2024-01-01T00:00:00.000Z')");
  }
  json boot = ok("app.bootstrap");
  EXPECT_EQ(boot["interrupted_jobs"], 3);
  // Cancelling j0 takes it out of the INTERRUPTED state, so the next bootstrap counts 2 instead of
  // 3: the number follows the jobs table at each call and is not fixed when the context opens.
  ok("jobs.cancel", {{"id", "j0"}});
  EXPECT_EQ(ok("app.bootstrap")["interrupted_jobs"], 2);

  // A project with deleted_at set no longer serves as the default. Bootstrap then makes another
  // one with the same name and a new id instead of reviving the trashed row.
  sql("UPDATE projects SET deleted_at = '2024-01-01T00:00:00.000Z' WHERE id = '" +
      boot["default_project"]["id"].get<std::string>() + "'");
  json replaced = ok("app.bootstrap");
  EXPECT_NE(replaced["default_project"]["id"], boot["default_project"]["id"]);
  EXPECT_EQ(replaced["default_project"]["name"], "Sesiones rápidas");
}

TEST_F(CommandsTest, PlatformMatchesBootstrapReport) {
  json platform = ok("app.platform");
  json boot = ok("app.bootstrap");
  // The fixture opens the context as a browser development host unless told otherwise, which is
  // where this value comes from.
  EXPECT_EQ(platform["host"], "BROWSER_DEV");
  EXPECT_EQ(platform["os"], "linux");
  EXPECT_EQ(platform["capabilities"], boot["platform"]["capabilities"]);
  auto caps = platform["capabilities"];
  // Neighbours are compared from index 1, so a list with no entries or one entry passes and k - 1
  // cannot wrap below zero. Equal ids would pass too, as the check is only for ascending order.
  for (std::size_t k = 1; k < caps.size(); ++k) EXPECT_LE(caps[k - 1]["id"], caps[k]["id"]);
}

// A key is accepted when it starts with lower-case "ui." at its first byte and is at most 120
// bytes long. Reading and writing must apply the same rule, so each key goes through both
// commands.
TEST_F(CommandsTest, InterfaceSettingsKeyRule) {
  struct Case {
    std::string key;
    bool accepted;
  };
  // The limit counts bytes: the prefix takes 3, so 117 letters reach 120 and 118 reach 121. The
  // key ending in ñ has 3 + 58 + 30 + 2 = 93 bytes in UTF-8 and shows that letters beyond ASCII
  // are allowed. The bare prefix passes, while "u" is shorter than the prefix.
  const Case cases[] = {
      {"ui.", true},
      {"ui.plato.config", true},
      {"ui." + std::string(117, 'a'), true},   // 120 bytes
      {"ui." + std::string(118, 'a'), false},  // 121 bytes
      {"ui." + std::string(58, 'a') + std::string(30, 'a') + "ñ", true},
      {"UI.x", false},
      {" ui.x", false},
      {"uix", false},
      {"core.authorized_roots", false},
      {"u", false},
  };
  for (const auto& c : cases) {
    // The write comes before the read, so for an accepted key the read must return what this same
    // turn stored.
    auto set = call("settings.set", {{"key", c.key}, {"value", {{"a", 1}}}});
    auto get = call("settings.get", {{"key", c.key}});
    EXPECT_EQ(bool(set), c.accepted) << c.key;
    EXPECT_EQ(bool(get), c.accepted) << c.key;
    if (c.accepted) {
      // The extra parentheses keep the preprocessor from splitting the macro's arguments at the
      // comma inside the braces.
      EXPECT_EQ(*get, (json{{"a", 1}})) << c.key;
    } else {
      EXPECT_EQ(set.error().message, core::commands::kUiKeyOnly);
      EXPECT_EQ(get.error().code, ErrorCode::InvalidInput);
    }
  }
}

TEST_F(CommandsTest, SettingsValuesAndArguments) {
  // A key that was never stored reads as null and not as an error. A stored null reads the same
  // way, so a caller cannot tell the two apart from the answer.
  EXPECT_TRUE(ok("settings.get", {{"key", "ui.nunca"}}).is_null());
  ok("settings.set", {{"key", "ui.x"}, {"value", json::array({1, "dos"})}});
  ok("settings.set", {{"key", "ui.x"}, {"value", nullptr}});
  EXPECT_TRUE(ok("settings.get", {{"key", "ui.x"}}).is_null());
  EXPECT_TRUE(ok("settings.set", json::array({"ui.y", 3})).is_null());  // positional form
  EXPECT_EQ(ok("settings.get", {{"key", "ui.y"}}), 3);
  // Leaving the value out is an argument error, while the explicit null above is a value like any
  // other: what counts is whether the field is present.
  expect_invalid_args("settings.set", {{"key", "ui.x"}});
  expect_invalid_args("settings.get", json::object());
  expect_invalid_args("settings.get", {{"key", 4}});
  // A value beyond 256 KiB is refused and the earlier one stays.
  auto big = call("settings.set", {{"key", "ui.y"}, {"value", std::string(256 * 1024, 'x')}});
  // The 262144 letters plus their two quotes make 262146 bytes of JSON text, two over the limit.
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().code, ErrorCode::InvalidInput);
  EXPECT_EQ(ok("settings.get", {{"key", "ui.y"}}), 3);
}

// The value's text is measured as it came, before it is parsed: a value over 256 KiB is refused
// with the size error whatever it holds, also when parsing it would have failed (too deep, a
// number out of range), and nothing is stored.
TEST_F(CommandsTest, SettingValueSizeIsCheckedOnItsTextBeforeParsing) {
  ok("settings.set", {{"key", "ui.y"}, {"value", "antes"}});
  // The arguments are sent as raw text through dispatch, because the fixture's call takes a value
  // that is already parsed. Such a value could not carry blanks, 1e999 or the original spelling of
  // a number to the size check.
  auto set_text = [&](const std::string& value_text) {
    return router_.dispatch(ctx_, "settings.set", R"({"key":"ui.y","value":)" + value_text + "}");
  };
  const std::size_t limit = core::commands::kMaxSettingBytes;
  std::string numbers = "[";
  while (numbers.size() < 32u * 1024 * 1024) numbers += "0,";
  // The last element has no comma after it, so the text is well-formed JSON and only its size can
  // be the reason for the refusal.
  numbers += "0]";
  // This text stays under the limit: 1 + 65534 * 4 + 2 = 262139 bytes. Its stored form, with each
  // 1e9 written out in full, is larger than the limit, so the size has to be checked again after
  // parsing.
  std::string nines = "[";
  while (nines.size() < limit - 8) nines += "1e9,";
  nines += "1]";
  struct Case {
    const char* what;
    std::string value;
  };
  // Each case must give the same size error whatever else is wrong with it. In the second, limit -
  // 1 letters and two quotes make 262145 bytes; in the third, the brackets alone make 400000.
  const Case too_large[] = {
      {"32 MiB of numbers", numbers},
      {"one byte over", '"' + std::string(limit - 1, 'x') + '"'},
      {"deeper than the reader's nesting limit", std::string(200000, '[') + std::string(200000, ']')},
      {"a number out of range", "[1e999,\"" + std::string(limit, 'x') + "\"]"},
      {"blanks count", "[" + std::string(limit, ' ') + "1]"},
      {"stored form larger than its text", nines},
  };
  for (const auto& c : too_large) {
    auto r = set_text(c.value);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().code, ErrorCode::InvalidInput) << c.what;
    EXPECT_EQ(r.error().message, "El valor de la preferencia es demasiado grande.") << c.what;
    EXPECT_EQ(r.error().detail.value_or(""), "máximo 262144 bytes") << c.what;
  }
  EXPECT_EQ(ok("settings.get", {{"key", "ui.y"}}), "antes");

  // Within the limit the parse judges as the argument reader would have.
  auto deep = set_text(std::string(200, '[') + std::string(200, ']'));
  // Two hundred levels take only 400 bytes, so the size check lets the text through and the
  // nesting limit refuses it.
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, core::router::kInvalidArguments);
  // Asking rfind for a match at position 0 makes this a starts-with test; whatever the parser adds
  // after the prefix is left open.
  EXPECT_EQ(deep.error().detail.value_or("").rfind("settings.set: recursion limit exceeded", 0), 0u)
      << deep.error().detail.value_or("");
  // The number does not fit a double. It is an argument error and is not stored as infinity or
  // null.
  auto huge_number = set_text("[1e999]");
  ASSERT_FALSE(huge_number);
  EXPECT_EQ(huge_number.error().message, core::router::kInvalidArguments);
  EXPECT_EQ(ok("settings.get", {{"key", "ui.y"}}), "antes");

  // The largest text is stored, compacted.
  const std::string largest = '"' + std::string(limit - 2, 'x') + '"';
  // With its two quotes the text has exactly 262144 bytes, so the limit itself is still allowed.
  ASSERT_TRUE(set_text(largest));
  EXPECT_EQ(ok("settings.get", {{"key", "ui.y"}}), std::string(limit - 2, 'x'));
  // The blanks, the key order and the trailing zero are there to be normalised: the stored text
  // has sorted keys, no spaces and 2.5 for 2.50.
  ASSERT_TRUE(set_text(R"( { "b" : [1, 2.50] , "a" : null } )"));
  // The column is read straight from the table because settings.get answers with a parsed value,
  // which would hide how the text was stored.
  auto lease = ctx_->db->acquire();
  ASSERT_TRUE(lease);
  auto st = core::store::Statement::prepare(**lease, "SELECT value FROM settings WHERE key = 'ui.y'");
  ASSERT_TRUE(st);
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(*st->column_text(0), R"({"a":null,"b":[1,2.5]})");
}

TEST_F(CommandsTest, AuthorizeDirInBrowserDevelopment) {
  // The folder lies beside the data directory and not inside it; only the link to it is created
  // inside.
  fs::path outside = dir_.parent_path() / (dir_.filename().string() + "-fuera");
  fs::create_directories(outside / "sub");
  fs::create_directory_symlink(outside, dir_ / "enlace");
  { std::ofstream(outside / "archivo.txt") << "x"; }
  // An empty path, a path that does not exist and a regular file all give the same message.
  for (std::string bad : {std::string(), (outside / "falta").string(), (outside / "archivo.txt").string()}) {
    auto e = err("paths.authorize_dir", {{"dir", bad}});
    EXPECT_EQ(e.code, ErrorCode::InvalidInput) << bad;
    EXPECT_EQ(e.message, core::commands::kFolderMissing) << bad;
  }
  const std::string canonical = fs::canonical(outside).string();
  // The answer is the canonical path, so a symbolic link and a path with ".." both come back as
  // the one real folder.
  EXPECT_EQ(ok("paths.authorize_dir", {{"dir", (dir_ / "enlace").string()}}), canonical);
  EXPECT_EQ(ok("paths.authorize_dir", {{"dir", (outside / "sub" / "..").string()}}), canonical);
  auto roots = call("settings.get", {{"key", "core.authorized_roots"}});
  EXPECT_FALSE(roots);  // not an interface key
  auto lease = ctx_->db->acquire();
  ASSERT_TRUE(lease);
  // The key is closed to settings.get, so the stored list is read from the table. Two successful
  // calls for the same folder must leave one entry in it.
  auto st = core::store::Statement::prepare(**lease, "SELECT value FROM settings WHERE key = 'core.authorized_roots'");
  ASSERT_TRUE(st);
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(json::parse(*st->column_text(0)), json::array({canonical}));
  // The file-system root is never authorised.
  EXPECT_EQ(err("paths.authorize_dir", {{"dir", "/"}}).code, ErrorCode::PermissionDenied);
  // The dir argument is required, so null is refused here although bootstrap takes it.
  expect_invalid_args("paths.authorize_dir", json(nullptr));
  // TearDown removes only dir_, so this sibling folder is deleted by the test itself.
  fs::remove_all(outside);
}

TEST_F(CommandsTest, AuthorizeDirIsRefusedOnTheDesktop) {
  // SetUp has already opened a browser context. It is closed and its directory deleted first,
  // because open overwrites dir_ and the old path would be lost. The framework calls TearDown
  // again at the end for the desktop context.
  TearDown();
  open(false);
  // The folder exists, so the refusal comes from the host and not from the path.
  auto e = err("paths.authorize_dir", {{"dir", dir_.string()}});
  EXPECT_EQ(e.code, ErrorCode::Unsupported);
  EXPECT_EQ(e.message, core::commands::kDesktopPicksFolders);
  EXPECT_EQ(ok("app.platform")["host"], "DESKTOP");
}

TEST_F(CommandsTest, JobCommands) {
  sql("INSERT INTO jobs(id, kind, class, title, state, created_at, finished_at) VALUES "
      "('a', 'prueba', 'LIGHT', 't', 'SUCCEEDED', '2024-01-01T00:00:01.000Z', '2024-01-01T00:00:02.000Z'),"
      "('b', 'prueba', 'LIGHT', 't', 'INTERRUPTED', '2024-01-01T00:00:02.000Z', NULL),"
      "('c', 'desconocido', 'LIGHT', 't', 'FAILED', '2024-01-01T00:00:03.000Z', NULL)");
  json all = ok("jobs.list");
  ASSERT_EQ(all.size(), 3u);
  // The list runs from the newest created_at to the oldest, which puts c first.
  EXPECT_EQ(all[0]["id"], "c");
  // A limit of 0 is raised to 1 instead of giving an empty list, and a null limit acts as if it
  // were left out.
  EXPECT_EQ(ok("jobs.list", {{"limit", 0}}).size(), 1u);
  EXPECT_EQ(ok("jobs.list", {{"limit", nullptr}}).size(), 3u);
  // None of the three states, SUCCEEDED, INTERRUPTED and FAILED, counts as active.
  EXPECT_EQ(ok("jobs.list", {{"only_active", true}}).size(), 0u);
  // This argument takes a real boolean only: the text "true" is refused, and so is null, unlike
  // the null limit above.
  expect_invalid_args("jobs.list", {{"only_active", "true"}});
  expect_invalid_args("jobs.list", {{"only_active", nullptr}});
  expect_invalid_args("jobs.get", json::object());

  auto missing = err("jobs.get", {{"id", "nada"}});
  EXPECT_EQ(missing.code, ErrorCode::NotFound);
  EXPECT_EQ(missing.message, "No se ha encontrado: trabajo");
  EXPECT_EQ(err("jobs.cancel", {{"id", "nada"}}).code, ErrorCode::NotFound);

  // The subscription starts just before the cancels, so the count below holds only the events
  // published from here on.
  auto rx = ctx_->events.subscribe();
  // Cancelling a finished job is not an error; the job comes back with its state unchanged.
  EXPECT_EQ(ok("jobs.cancel", {{"id", "a"}})["state"], "SUCCEEDED");
  // An interrupted job can still be cancelled, and doing so fills the finished_at that was
  // inserted as NULL.
  json cancelled = ok("jobs.cancel", {{"id", "b"}});
  EXPECT_EQ(cancelled["state"], "CANCELLED");
  EXPECT_FALSE(cancelled["finished_at"].is_null());
  int updates = 0;
  while (std::holds_alternative<contracts::events::AppEvent>(rx.try_recv())) ++updates;
  // The loop above stops at the first answer that is not an event, so it drains the queue without
  // waiting. The two cancels together publish two.
  EXPECT_EQ(updates, 2);

  // A succeeded job cannot be retried. Job c has failed but its kind is one the program does not
  // know, so it gets a different error and must stay FAILED.
  EXPECT_EQ(err("jobs.retry", {{"id", "a"}}).code, ErrorCode::Conflict);
  auto unknown_kind = err("jobs.retry", {{"id", "c"}});
  EXPECT_EQ(unknown_kind.code, ErrorCode::Internal);
  EXPECT_EQ(ok("jobs.get", {{"id", "c"}})["state"], "FAILED");
}

TEST_F(CommandsTest, AuditList) {
  // Both rows have the same time, so the order checked below depends on the tie-break, and the
  // second row has a detail that is not JSON.
  sql("INSERT INTO audit_events(id, schema_version, kind, at, project_id, subject, detail) VALUES "
      "('1', 1, 'BACKUP_CREATED', '2024-01-01T00:00:00.000Z', NULL, NULL, '{\"a\":1}'),"
      "('2', 1, 'BACKUP_CREATED', '2024-01-01T00:00:00.000Z', NULL, NULL, 'no es json')");
  json all = ok("audit.list");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["id"], "2");
  // A detail that does not parse is shown as null, so one bad row does not fail the whole list.
  EXPECT_TRUE(all[0]["detail"].is_null());
  // A negative limit is raised to 1, as a zero limit is for jobs.
  EXPECT_EQ(ok("audit.list", {{"limit", -5}}).size(), 1u);
  EXPECT_EQ(ok("audit.list", {{"kind", "BACKUP_CREATED"}, {"limit", nullptr}}).size(), 2u);
  // An unknown spelling of the kind is an argument error and not an empty list; the limit has to
  // be a whole number.
  expect_invalid_args("audit.list", {{"kind", "backup_created"}});
  expect_invalid_args("audit.list", {{"limit", 1.5}});
}

TEST_F(CommandsTest, EgressOfflineSwitch) {
  json status = ok("egress.status");
  EXPECT_EQ(status["offline_mode"], false);
  EXPECT_FALSE(status["allowed_hosts"].empty());
  EXPECT_TRUE(status["recent"].empty());

  auto rx = ctx_->events.subscribe();
  // The value true is sent twice on purpose: a repeat that changes nothing must still publish its
  // event.
  for (bool offline : {true, true, false}) {
    EXPECT_EQ(ok("egress.set_offline", {{"offline", offline}}), offline);
    EXPECT_EQ(ok("egress.status")["offline_mode"], offline);
    EXPECT_EQ(ok("app.bootstrap")["offline_mode"], offline);
    auto got = rx.try_recv();
    // This has to be a fatal check, because std::get below throws when the variant holds anything
    // else.
    ASSERT_TRUE(std::holds_alternative<contracts::events::AppEvent>(got));
    auto text = core::events::event_text(std::get<contracts::events::AppEvent>(got));
    // The event reports online, the opposite of the argument, hence the negation.
    EXPECT_EQ(json::parse(*text)["payload"]["online"], !offline);
  }
  expect_invalid_args("egress.set_offline", json::object());
  expect_invalid_args("egress.set_offline", {{"offline", "true"}});
}

TEST_F(CommandsTest, FailedOfflineWriteLeavesTheProgramOffline) {
  // Going offline first makes sure the settings row exists. The trigger fires only on UPDATE, so a
  // first insert would slip past it.
  ok("egress.set_offline", {{"offline", true}});
  // Every later settings write fails.
  sql("CREATE TRIGGER no_settings BEFORE UPDATE ON settings BEGIN SELECT RAISE(ABORT, 'bloqueado'); END;");
  // Subscribing after the first switch keeps that switch's event out of the queue, so the final
  // check can expect it to be empty.
  auto rx = ctx_->events.subscribe();
  EXPECT_EQ(err("egress.set_offline", {{"offline", false}}).code, ErrorCode::Database);
  // When the write fails, the switch keeps its earlier value, and no event announces a change that
  // did not take place.
  EXPECT_EQ(ok("egress.status")["offline_mode"], true);
  EXPECT_TRUE(std::holds_alternative<core::rt::Empty>(rx.try_recv()));
}

}  // namespace

}  // namespace commands_core_test
